// Append and gather helpers: the reservation rules of bulk and single-column appends,
// row-count handling, selected columns, edge lists, the output inserters, the scans, and
// every out-of-memory path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "mesh/append_helpers.h"
#include "mesh/pooled_dense2d.h"

namespace {

using namespace brindor;
using zorv::dense1D;
using zorv::dense2D;
// All bits set marks a missing node or the absence of an id; the tests expect it as filler in
// short columns and as the answer of a scan over nothing.
constexpr std::uint32_t NONE = 0xFFFFFFFFu;

// Disarms the allocation failure when the scope ends, so an exception leaving a test early cannot
// leave it armed for the next test.
struct failure_guard {
  ~failure_guard() { zorv::pexum::clear_allocation_failure(); }
};

// Entries are pushed one at a time, so the resulting capacity is whatever growth leaves. Tests
// that depend on an exact capacity use the count constructor instead. T must be spelled out for
// unsigned lists, since plain integer literals would deduce int.
template <class T>
dense1D<T> vec(std::initializer_list<T> values) {
  dense1D<T> v;
  for (const T& x : values) v.push_back(x);
  return v;
}
// Copies into a std::vector so that EXPECT_EQ can compare whole lists and print both on a
// mismatch.
template <class T>
std::vector<T> entries(const dense1D<T>& v) {
  return std::vector<T>(v.begin(), v.end());
}
// Columns of a matrix, one vector per column.
template <class T>
std::vector<std::vector<T>> columns(const dense2D<T>& m) {
  // Reading through m(i, j) respects the leading dimension, so a strided view yields just its own
  // rows and not the gap between its columns.
  std::vector<std::vector<T>> out(m.cols());
  for (std::size_t j = 0; j < m.cols(); ++j)
    for (std::size_t i = 0; i < m.rows(); ++i) out[j].push_back(m(i, j));
  return out;
}
// Inverse of columns(). The row count is passed separately, and each inner list must hold at least
// that many entries because cols[j][i] is not bounds checked.
template <class T>
dense2D<T> matrix(std::size_t rows, const std::vector<std::vector<T>>& cols) {
  dense2D<T> m(rows, cols.size());
  for (std::size_t j = 0; j < cols.size(); ++j)
    for (std::size_t i = 0; i < rows; ++i) m(i, j) = cols[j][i];
  return m;
}

// The expected capacity is max(appended, held) + held. With 10 held and 2 appended that is 10 + 10
// = 20; with 4 held and 9 appended it is 9 + 4 = 13. Small appends therefore double the storage,
// and large ones fit exactly.
TEST(BulkAppend, ReservesMaxOfBothCountsPlusTheHeldCount) {
  struct reserve_case {
    std::size_t held;      // destination entries, capacity exactly that
    std::size_t appended;  // source entries
    std::size_t capacity;  // destination capacity afterwards
  };
  for (const reserve_case& c : {reserve_case{0, 3, 3}, reserve_case{10, 2, 20}, reserve_case{4, 9, 13},
                                reserve_case{10, 10, 20}}) {
    dense1D<unsigned> dst(c.held, 1u);
    // The rule only shows when the destination is full, so a spare slot here would make the
    // capacity check below meaningless.
    ASSERT_EQ(dst.capacity(), c.held);
    dense1D<unsigned> src(c.appended, 2u);
    ASSERT_TRUE(append_u32(src, dst));
    EXPECT_EQ(dst.capacity(), c.capacity) << c.held << " + " << c.appended;
    EXPECT_EQ(dst.size(), c.held + c.appended);
    // The first appended entry must sit directly behind the held ones, which are all 1.
    EXPECT_EQ(dst[c.held], 2u);
  }
  // Room left: no growth.
  dense1D<double> roomy;
  ASSERT_TRUE(roomy.reserve(10));
  ASSERT_TRUE(append_f64(vec({1.0, 2.0}), roomy));
  EXPECT_EQ(roomy.capacity(), 10u);
  // An empty source changes nothing.
  dense1D<std::uint64_t> d = vec<std::uint64_t>({5});
  ASSERT_TRUE(append_size_t(dense1D<std::uint64_t>(), d));
  EXPECT_EQ(entries(d), std::vector<std::uint64_t>{5});
}

// Source and destination are one object here. The helper must fix the source count before the size
// changes and must still read the old entries if growing moves the storage; otherwise the second
// half would be wrong or the copy would run on past it.
TEST(BulkAppend, AppendingAVectorToItself) {
  dense1D<unsigned> v = vec<unsigned>({1, 2, 3});
  ASSERT_TRUE(append_u32(v, v));
  EXPECT_EQ(entries(v), (std::vector<unsigned>{1, 2, 3, 1, 2, 3}));
  dense2D<unsigned> m = matrix<unsigned>(2, {{1, 2}, {3, 4}});
  ASSERT_TRUE(append_columns_u32(m, m));
  EXPECT_EQ(columns(m), (std::vector<std::vector<unsigned>>{{1, 2}, {3, 4}, {1, 2}, {3, 4}}));
}

TEST(BulkAppend, ColumnsFromBlocksAndStridedViews) {
  dense2D<unsigned> dst = matrix<unsigned>(3, {{1, 2, 3}});
  ASSERT_TRUE(append_columns_u32(matrix<unsigned>(3, {{4, 5, 6}, {7, 8, 9}}), dst));
  EXPECT_EQ(columns(dst), (std::vector<std::vector<unsigned>>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
  EXPECT_EQ(dst.col_capacity(), 3u);  // 1 held, 2 appended: max(2, 1) + 1
  // A view whose leading dimension exceeds its rows is copied column by column.
  const dense2D<unsigned> big = matrix<unsigned>(4, {{10, 11, 12, 13}, {20, 21, 22, 23}});
  // The view takes rows 1 to 3 of both columns, so its columns lie 4 entries apart while holding
  // 3. One flat copy of 6 entries would give 20, 21, 22 as the second column instead of 21, 22,
  // 23.
  ASSERT_TRUE(append_columns_u32(big.sub_matrix(1, 0, 3, 2), dst));
  EXPECT_EQ(columns(dst).back(), (std::vector<unsigned>{21, 22, 23}));
  dense2D<double> pts;
  // A default-constructed destination has no columns, so it takes over the row count of the
  // source.
  ASSERT_TRUE(append_columns_f64(matrix<double>(2, {{0.5, 1.5}}), pts));
  EXPECT_EQ(columns(pts), (std::vector<std::vector<double>>{{0.5, 1.5}}));
}

TEST(BulkAppend, RowCountsThatDifferTakeTheLargerAndFillTheRest) {
  // Triangles appended to a mixed table: the fourth row names no node.
  dense2D<unsigned> mixed = matrix<unsigned>(4, {{0, 1, 2, 3}});
  // The destination keeps its 4 rows, as the larger count, and the new column is padded.
  ASSERT_TRUE(append_columns_u32(matrix<unsigned>(3, {{4, 5, 6}}), mixed));
  EXPECT_EQ(columns(mixed), (std::vector<std::vector<unsigned>>{{0, 1, 2, 3}, {4, 5, 6, NONE}}));
  // Quadrangles appended to a triangle table: the table becomes 4 rows, entries kept.
  dense2D<unsigned> tri = matrix<unsigned>(3, {{0, 1, 2}});
  // Here the held columns are the short ones: growing from 3 to 4 rows changes the column spacing,
  // so the old entries must be moved to their new places and padded as well.
  ASSERT_TRUE(append_columns_u32(matrix<unsigned>(4, {{3, 4, 5, 6}}), tri));
  EXPECT_EQ(columns(tri), (std::vector<std::vector<unsigned>>{{0, 1, 2, NONE}, {3, 4, 5, 6}}));
  // Metrics: always 3 rows, missing entries 0.0.
  dense2D<double> metrics;
  ASSERT_TRUE(append_metrics(matrix<double>(3, {{1.0, 0.0, 2.0}}), metrics));
  // Two rows are widened to three even though the source is narrower than the table, and the
  // filler is 0.0 rather than an id marker.
  ASSERT_TRUE(append_metrics(matrix<double>(2, {{4.0, 0.5}}), metrics));
  EXPECT_EQ(columns(metrics), (std::vector<std::vector<double>>{{1.0, 0.0, 2.0}, {4.0, 0.5, 0.0}}));
}

TEST(BulkAppend, SelectedColumnsInListOrder) {
  dense2D<unsigned> src(2, 5);
  // Column j holds 10 * j in both rows, so a copied column reveals which id it came from.
  for (unsigned j = 0; j < 5; ++j) src(0, j) = src(1, j) = 10 * j;
  dense2D<unsigned> dst;
  // Id 4 is listed twice and yields two columns; the list is neither sorted nor made unique.
  ASSERT_TRUE(append_columns_by_ids(src, vec<unsigned>({4, 4, 1}), dst));
  EXPECT_EQ(columns(dst), (std::vector<std::vector<unsigned>>{{40, 40}, {40, 40}, {10, 10}}));
  // An id that is not a column is refused with the destination untouched.
  EXPECT_FALSE(append_columns_by_ids(src, vec<unsigned>({0, 5}), dst));
  EXPECT_EQ(dst.cols(), 3u);
  dense2D<double> pos = matrix<double>(2, {{0.0, 1.0}, {2.0, 3.0}});
  dense2D<double> out;
  ASSERT_TRUE(append_columns_by_ids_f64(pos, vec<unsigned>({1, 0}), out));
  EXPECT_EQ(columns(out), (std::vector<std::vector<double>>{{2.0, 3.0}, {0.0, 1.0}}));
}

TEST(BulkAppend, ElementsOfAStore) {
  // The append_elements helpers accept this local type, so a connectivity member is all they need
  // from a store.
  struct store_like {
    pooled_dense2D<unsigned, 4> connectivity;
  } store;
  for (unsigned e = 0; e < 6; ++e) {
    // Element e has nodes e, e + 1, e + 2, and a fourth node e + 3 only when e is even. Element 5
    // is thus the triangle 5, 6, 7, NONE and element 0 the quadrangle 0, 1, 2, 3.
    const unsigned q[4] = {e, e + 1, e + 2, e % 2 ? NONE : e + 3};
    // The checks below rely on columns being handed out in order, so that element e lands in
    // column e.
    store.connectivity.pop_free_column_u32(q);
  }
  dense2D<unsigned> dst;
  ASSERT_TRUE(append_elements_2(store, {5, 0}, dst));
  ASSERT_TRUE(append_elements_3(store, {1, 2, 3}, dst));
  ASSERT_TRUE(append_elements_4(store, {0, 0, 0, 0}, dst));
  ASSERT_TRUE(append_elements_5(store, {1, 2, 3, 4, 5}, dst));
  EXPECT_EQ(dst.rows(), 4u);
  // The four calls add 2 + 3 + 4 + 5 = 14 columns; repeated ids count each time.
  ASSERT_EQ(dst.cols(), 14u);
  EXPECT_EQ(columns(dst)[0], (std::vector<unsigned>{5, 6, 7, NONE}));
  EXPECT_EQ(columns(dst)[1], (std::vector<unsigned>{0, 1, 2, 3}));
  // Only elements 0 to 5 exist, so 6 is refused although the id before it is valid.
  EXPECT_FALSE(append_elements_2(store, {1, 6}, dst));
}

TEST(SingleColumnAppend, RequiredRowsAndReservation) {
  dense2D<unsigned> quads(4, 2, 1u);
  // A matrix that already holds columns keeps its row count, so a 3-node column is refused instead
  // of being padded as the bulk append would do.
  EXPECT_FALSE(push_back_T3({1, 2, 3}, quads));
  EXPECT_EQ(quads.rows(), 4u);
  EXPECT_EQ(quads.cols(), 2u);
  dense2D<unsigned> empty4(4, 0);
  // With no columns to preserve, the 4 rows are not binding and the matrix is reshaped to the 3
  // rows of the new column.
  ASSERT_TRUE(push_back_T3({1, 2, 3}, empty4));
  EXPECT_EQ(empty4.rows(), 3u);
  EXPECT_EQ(empty4.cols(), 1u);
  EXPECT_EQ(columns(empty4)[0], (std::vector<unsigned>{1, 2, 3}));

  struct reserve_case {
    std::size_t columns;  // full matrix of that many columns
    std::size_t capacity;
  };
  // The expected capacities follow max(4, twice the held columns): 3 gives 6 and 5 gives 10, while
  // 0 and 1 are lifted to the minimum of 4.
  for (const reserve_case& c : {reserve_case{3, 6}, reserve_case{0, 4}, reserve_case{1, 4}, reserve_case{5, 10}}) {
    dense2D<unsigned> m(4, c.columns, 0u);
    // The matrix must be full, or the append would not need to reserve.
    ASSERT_EQ(m.col_capacity(), c.columns);
    ASSERT_TRUE(push_back_Q4({1, 2, 3, 4}, m));
    EXPECT_EQ(m.col_capacity(), c.capacity) << c.columns;
    EXPECT_EQ(columns(m).back(), (std::vector<unsigned>{1, 2, 3, 4}));
  }
  dense2D<unsigned> edges;
  ASSERT_TRUE(push_back_E2({7, 8}, edges));
  ASSERT_TRUE(push_back_E2({8, 9}, edges));
  EXPECT_EQ(columns(edges), (std::vector<std::vector<unsigned>>{{7, 8}, {8, 9}}));
  // quads still has its 4 rows and 2 columns from the refused append above, so a 2-node column is
  // refused too.
  EXPECT_FALSE(push_back_E2({1, 2}, quads));
  dense2D<double> pts;
  ASSERT_TRUE(push_back_point({0.25, -1.0}, pts));
  EXPECT_EQ(columns(pts), (std::vector<std::vector<double>>{{0.25, -1.0}}));
  dense2D<double> metrics(3, 1, 0.0);
  // A point has two entries and this matrix has a column of three, so the same row rule refuses
  // it.
  EXPECT_FALSE(push_back_point({0.0, 0.0}, metrics));
}

TEST(SingleColumnAppend, SetOrAppendT3) {
  dense2D<unsigned> m;
  ASSERT_TRUE(set_or_append_T3(m, 0, {1, 2, 3}));  // appended
  // The first append reserves 8 columns here, a larger minimum than the 4 seen with push_back_Q4.
  EXPECT_EQ(m.col_capacity(), 8u);
  ASSERT_TRUE(set_or_append_T3(m, 1, {4, 5, 6}));
  ASSERT_TRUE(set_or_append_T3(m, 0, {7, 8, 9}));  // overwritten
  EXPECT_EQ(columns(m), (std::vector<std::vector<unsigned>>{{7, 8, 9}, {4, 5, 6}}));
  // Index 2 would append, being equal to the column count; index 3 would leave a gap at column 2
  // and is refused.
  EXPECT_FALSE(set_or_append_T3(m, 3, {1, 1, 1}));  // beyond the column count
  EXPECT_EQ(m.cols(), 2u);
  dense2D<unsigned> quads(4, 1, 0u);
  // The row count is checked on both paths: index 0 would overwrite and index 1 would append, and
  // neither may touch a 4-row table.
  EXPECT_FALSE(set_or_append_T3(quads, 0, {1, 2, 3}));
  EXPECT_FALSE(set_or_append_T3(quads, 1, {1, 2, 3}));
  EXPECT_EQ(quads.rows(), 4u);
}

// A set of node pairs listed through for_each, as the hard-edge sets are.
struct node_pair {
  std::uint32_t a, b;
};
// Offers size() and for_each but no begin() or end(), so append_edge_list has to visit the pairs
// through the callback and cannot treat them as a contiguous span.
struct pair_set {
  std::vector<node_pair> pairs;
  std::size_t size() const { return pairs.size(); }
  template <class F>
  void for_each(F&& f) const {
    for (const node_pair& p : pairs) f(p);
  }
};

TEST(EdgeList, AppendsEveryPairInOrder) {
  const std::vector<durev::edge2> list = {{1, 2}, {2, 3}, {3, 1}};
  dense2D<unsigned> table = matrix<unsigned>(2, {{9, 8}});
  // The result counts the pairs appended by this call, 3, and not the 4 columns the table then
  // has.
  EXPECT_EQ(append_edge_list(list, table), 3);
  EXPECT_EQ(columns(table), (std::vector<std::vector<unsigned>>{{9, 8}, {1, 2}, {2, 3}, {3, 1}}));
  const pair_set set{{{5, 6}, {6, 7}}};
  EXPECT_EQ(append_edge_list(set, table), 2);
  EXPECT_EQ(columns(table).back(), (std::vector<unsigned>{6, 7}));
  // An empty list is a success with 0 appended, which callers can tell apart from the -1 of a
  // refusal.
  EXPECT_EQ(append_edge_list(std::span<const durev::edge2>(), table), 0);
  dense2D<unsigned> tri(3, 1, 0u);
  // Edges need 2 rows and this table holds a 3-row column, so both the list and the set form
  // refuse it unchanged.
  EXPECT_EQ(append_edge_list(list, tri), -1);
  EXPECT_EQ(append_edge_list(set, tri), -1);
  EXPECT_EQ(tri.cols(), 1u);
}

TEST(Inserters, AppendWhatTheirRuleAllows) {
  const unsigned input[] = {4, 1, 4, 0, 1, 7};
  dense1D<unsigned> all;
  // The plain inserter filters nothing, so the repeated 4 and 1 are kept.
  append_range(std::begin(input), std::end(input), back_insert_u32(all));
  EXPECT_EQ(entries(all), (std::vector<unsigned>{4, 1, 4, 0, 1, 7}));

  stamp_marks marks;
  // Covers ids 0 to 7, just enough for the largest input id. The stamped inserter does not extend
  // this range itself.
  ASSERT_TRUE(marks.cover(8));
  dense1D<unsigned> stamped;
  // Each id is taken at its first occurrence, so the order of the input survives: 4, 1, 0, 7.
  append_range(std::begin(input), std::end(input), back_insert_unique_stamped(stamped, marks));
  EXPECT_EQ(entries(stamped), (std::vector<unsigned>{4, 1, 0, 7}));
  marks.next_stamp(1);  // a new visit takes every id again
  // Feeds only 4 and 1 again. Both are already in the list, but the marks decide and not the list
  // contents, so the size goes from 4 to 6.
  append_range(std::begin(input), std::begin(input) + 2, back_insert_unique_stamped(stamped, marks));
  EXPECT_EQ(entries(stamped).size(), 6u);
  back_insert_unique_stamped out(stamped, marks);
  // Id 8 is one past the covered range; it must throw before the list is extended, as the size
  // check after it confirms.
  EXPECT_THROW(*out = 8u, std::out_of_range);
  EXPECT_EQ(stamped.size(), 6u);

  bit_vector flags;
  dense1D<unsigned> flagged;
  // Unlike the stamped marks, the flags start out empty and are grown by the inserter as larger
  // ids arrive.
  append_range(std::begin(input), std::end(input), back_insert_unique_flagged(flagged, flags));
  EXPECT_EQ(entries(flagged), (std::vector<unsigned>{4, 1, 0, 7}));
  EXPECT_EQ(flags.size(), 8u);  // grown to cover the largest id
  EXPECT_TRUE(flags.test(7));

  dense1D<unsigned> bits;
  // Set bits come out in ascending order, whatever order the ids were inserted in.
  append_set_bits(flags, back_insert_u32(bits));
  EXPECT_EQ(entries(bits), (std::vector<unsigned>{0, 1, 4, 7}));
}

TEST(Scans, LargestIdAndIdRange) {
  struct id_case {
    std::vector<unsigned> values;
    std::uint32_t largest;
  };
  // NONE entries are skipped. A list holding nothing else gives 0, the same as a list of zeros,
  // while an empty list gives NONE; a result of 0 therefore does not prove that id 0 occurs.
  // 0xFFFFFFFE is still an ordinary id.
  for (const id_case& c : {id_case{{5, NONE, 3}, 5}, id_case{{NONE}, 0}, id_case{{}, NONE}, id_case{{0, 0}, 0},
                           id_case{{0xFFFFFFFEu, 2}, 0xFFFFFFFEu}}) {
    dense1D<unsigned> v;
    for (unsigned x : c.values) v.push_back(x);
    EXPECT_EQ(max_valid_id(v), c.largest);
  }
  const dense2D<unsigned> m = matrix<unsigned>(3, {{1, NONE, 2}, {9, 4, NONE}, {50, 51, 52}});
  EXPECT_EQ(max_valid_id_matrix(m), 52u);
  // The view covers the first two columns, so the 52 in the third must not be seen and 9 is the
  // largest.
  EXPECT_EQ(max_valid_id_matrix(m.sub_matrix(0, 0, 3, 2)), 9u);  // a view sees its own columns only
  EXPECT_EQ(max_valid_id_matrix(dense2D<unsigned>()), NONE);
  EXPECT_EQ(max_valid_id_matrix(matrix<unsigned>(1, {{NONE}})), 0u);

  std::uint32_t lo = 10, hi = 10;
  // NONE is numerically the largest value in the list, so it has to be skipped or it would become
  // the upper end in place of 12.
  id_range(vec<unsigned>({12, 3, NONE, 11}), lo, hi);
  EXPECT_EQ(lo, 3u);
  EXPECT_EQ(hi, 12u);
}

TEST(Scans, AllEqualScalePermuteCopy) {
  const double two[] = {2.0, 2.0};
  const double mixed[] = {2.0, 2.5};
  const double with_nan[] = {2.0, std::nan("")};
  // A count of zero answers false, not the vacuous true one might expect.
  EXPECT_FALSE(all_equal(two, 0, 2.0));
  EXPECT_TRUE(all_equal(two, 2, 2.0));
  EXPECT_FALSE(all_equal(mixed, 2, 2.0));
  // A NaN entry does not count as a difference, so callers cannot use this check to detect NaN.
  EXPECT_TRUE(all_equal(with_nan, 2, 2.0));

  const dense2D<double> original = matrix<double>(2, {{1.0, -2.0}, {0.5, 3.0}});
  // A factor of 1.0 or NaN leaves the matrix as it was; in particular, NaN does not spread into
  // the entries.
  for (double f : {1.0, std::nan("")}) {
    dense2D<double> m;
    ASSERT_TRUE(m.copy(original));
    scale_matrix(f, m);
    EXPECT_EQ(columns(m), columns(original));
  }
  dense2D<double> big = matrix<double>(3, {{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}});
  // The view shares storage with big but covers only its first two rows, so scaling it must step
  // over the third row: 3.0 and 6.0 stay.
  dense2D<double> view = big.sub_matrix(0, 0, 2, 2);
  scale_matrix(2.0, view);
  EXPECT_EQ(columns(big), (std::vector<std::vector<double>>{{2.0, 4.0, 3.0}, {8.0, 10.0, 6.0}}));

  struct permute_case {
    std::vector<unsigned> v, p, result;
  };
  // Entry i moves to position p[i]: with p = 2, 0, 1, the 10 goes to slot 2, 20 to slot 0 and 30
  // to slot 1. In the second case target 7 is out of range and is skipped, the surplus fourth
  // index is ignored, and slot 0, which nobody writes, keeps its old 10.
  for (const permute_case& c : {permute_case{{10, 20, 30}, {2, 0, 1}, {20, 30, 10}},
                                permute_case{{10, 20, 30}, {2, 7, 1, 0}, {10, 30, 10}},
                                permute_case{{10, 20, 30}, {0, 1}, {10, 20, 30}},
                                permute_case{{}, {1}, {}}}) {
    dense1D<unsigned> v;
    for (unsigned x : c.v) v.push_back(x);
    // A second handle on the same values, taken before the permutation, must still show the old
    // order afterwards.
    dense1D<unsigned> shared = v;
    dense1D<unsigned> p;
    for (unsigned x : c.p) p.push_back(x);
    ASSERT_EQ(permute_vector(v, p), 0);
    EXPECT_EQ(entries(v), c.result);
    EXPECT_EQ(entries(shared), c.v);  // v's new values live in storage of its own
  }

  dense2D<double> dst(2, 2, 0.0);
  ASSERT_TRUE(copy_values_f64(original, dst));
  EXPECT_EQ(columns(dst), columns(original));
  dense2D<double> wrong(2, 3, 0.0);
  // The shapes must match exactly; this helper does not resize its destination, and a refusal must
  // not write to it.
  EXPECT_FALSE(copy_values_f64(original, wrong));
  EXPECT_EQ(wrong(0, 0), 0.0);
}

// Every helper's answer when the first allocation it makes fails.
TEST(AppendHelpers, OutOfMemoryPaths) {
  failure_guard guard;
  struct failure_case {
    std::string name;
    // Each case builds its inputs before arming, because a setup allocation would otherwise use up
    // the failure meant for the helper.
    std::function<void()> run;  // arms the failure, calls, checks
  };
  // Makes the next allocation fail, once. Later ones succeed again, which the cases with a refused
  // reservation and the retry after a throw depend on.
  auto arm = [] { zorv::pexum::fail_allocation_at(1); };
  const std::vector<failure_case> cases = {
      {"append_u32",
       [&] {
         // The count constructor leaves no spare room, so the append is forced to allocate.
         dense1D<unsigned> dst(4, 1u);
         const dense1D<unsigned> src = vec<unsigned>({1, 2});
         arm();
         EXPECT_FALSE(append_u32(src, dst));
         EXPECT_EQ(entries(dst), std::vector<unsigned>(4, 1u));
       }},
      {"append_f64",
       [&] {
         dense1D<double> dst;
         const dense1D<double> src = vec({1.0});
         arm();
         EXPECT_FALSE(append_f64(src, dst));
         EXPECT_TRUE(dst.empty());
       }},
      {"append_size_t",
       [&] {
         dense1D<std::uint64_t> dst;
         const dense1D<std::uint64_t> src = vec<std::uint64_t>({1});
         arm();
         EXPECT_FALSE(append_size_t(src, dst));
       }},
      {"append_columns_u32",
       [&] {
         dense2D<unsigned> dst(3, 1, 1u);
         const dense2D<unsigned> src(3, 2, 2u);
         arm();
         EXPECT_FALSE(append_columns_u32(src, dst));
         EXPECT_EQ(dst.cols(), 1u);
       }},
      {"append_columns_f64",
       [&] {
         dense2D<double> dst;
         const dense2D<double> src(2, 2, 2.0);
         arm();
         EXPECT_FALSE(append_columns_f64(src, dst));
       }},
      {"append_metrics",
       [&] {
         dense2D<double> dst;
         const dense2D<double> src(3, 2, 2.0);
         arm();
         EXPECT_FALSE(append_metrics(src, dst));
       }},
      // The selected-column and single-column appends ignore a refused reservation and
      // grow exactly; they fail when that growth fails. A destination whose row count
      // changes, or an empty one of another row count, grows although it has room.
      {"append_columns_by_ids (reservation refused)",
       [&] {
         dense2D<unsigned> dst(3, 1, 1u);
         const dense2D<unsigned> src(3, 2, 2u);
         const dense1D<unsigned> ids = vec<unsigned>({1, 0});
         arm();
         EXPECT_TRUE(append_columns_by_ids(src, ids, dst));
         // One held column plus two selected ones is exactly 3, reached by the growth that follows
         // the refused reservation.
         EXPECT_EQ(dst.col_capacity(), 3u);
       }},
      {"append_columns_by_ids",
       [&] {
         dense2D<unsigned> dst(3, 1, 1u);
         // With room for 100 columns the reservation needs no allocation, so the failure hits the
         // change from 3 to 4 rows that the source demands.
         ASSERT_TRUE(dst.reserve(3, 100));
         const dense2D<unsigned> src(4, 2, 2u);
         const dense1D<unsigned> ids = vec<unsigned>({1});
         arm();
         EXPECT_FALSE(append_columns_by_ids(src, ids, dst));
         EXPECT_EQ(dst.rows(), 3u);
         EXPECT_EQ(dst.cols(), 1u);
       }},
      {"append_columns_by_ids_f64",
       [&] {
         dense2D<double> dst(2, 1, 1.0);
         ASSERT_TRUE(dst.reserve(2, 100));
         const dense2D<double> src(3, 2, 2.0);
         const dense1D<unsigned> ids = vec<unsigned>({1});
         arm();
         EXPECT_FALSE(append_columns_by_ids_f64(src, ids, dst));
         EXPECT_EQ(dst.rows(), 2u);
       }},
      {"push_back_T3 (reservation refused)",
       [&] {
         dense2D<unsigned> m(3, 2, 0u);
         arm();
         EXPECT_TRUE(push_back_T3({1, 2, 3}, m));
         // Exact growth gives 2 + 1 = 3 columns, where a granted reservation by the doubling rule
         // would have given 4.
         EXPECT_EQ(m.col_capacity(), 3u);
       }},
      // A strided view has column room to spare, but its append packs the columns first.
      {"push_back_E2",
       [&] {
         const dense2D<unsigned> big(3, 4, 0u);
         dense2D<unsigned> m = big.sub_matrix(0, 0, 2, 1);
         arm();
         EXPECT_FALSE(push_back_E2({1, 2}, m));
         EXPECT_EQ(m.cols(), 1u);
         // An unchanged leading dimension shows that the view was left as it was and not half
         // repacked.
         EXPECT_EQ(m.ld(), 3u);
       }},
      {"push_back_T3",
       [&] {
         const dense2D<unsigned> big(4, 4, 0u);
         dense2D<unsigned> m = big.sub_matrix(0, 0, 3, 2);
         arm();
         EXPECT_FALSE(push_back_T3({1, 2, 3}, m));
         EXPECT_EQ(m.cols(), 2u);
       }},
      {"push_back_Q4",
       [&] {
         const dense2D<unsigned> big(5, 4, 0u);
         dense2D<unsigned> m = big.sub_matrix(0, 0, 4, 1);
         arm();
         EXPECT_FALSE(push_back_Q4({1, 2, 3, 4}, m));
         EXPECT_EQ(m.cols(), 1u);
       }},
      {"push_back_point",
       [&] {
         const dense2D<double> big(3, 4, 0.0);
         dense2D<double> m = big.sub_matrix(0, 0, 2, 1);
         arm();
         EXPECT_FALSE(push_back_point({1.0, 2.0}, m));
         EXPECT_EQ(m.cols(), 1u);
       }},
      {"set_or_append_T3",
       [&] {
         const dense2D<unsigned> big(4, 4, 0u);
         dense2D<unsigned> m = big.sub_matrix(0, 0, 3, 2);
         arm();
         // Index 2 equals the column count, so this takes the append path; an overwrite would not
         // exercise the growth.
         EXPECT_FALSE(set_or_append_T3(m, 2, {1, 2, 3}));
         EXPECT_EQ(m.cols(), 2u);
       }},
      {"append_edge_list",
       [&] {
         dense2D<unsigned> m;
         const std::vector<durev::edge2> list = {{1, 2}};
         arm();
         EXPECT_EQ(append_edge_list(list, m), -1);
         EXPECT_EQ(m.cols(), 0u);
       }},
      {"append_edge_list (set)",
       [&] {
         dense2D<unsigned> m;
         const pair_set set{{{1, 2}, {2, 3}}};
         arm();
         EXPECT_EQ(append_edge_list(set, m), -1);
         EXPECT_EQ(m.cols(), 0u);
       }},
      {"permute_vector",
       [&] {
         dense1D<unsigned> v = vec<unsigned>({1, 2});
         const dense1D<unsigned> p = vec<unsigned>({1, 0});
         arm();
         // Failure is reported as -199 where success is 0, and the values keep their old order
         // because the new ones are not written over them in place.
         EXPECT_EQ(permute_vector(v, p), -199);
         EXPECT_EQ(entries(v), (std::vector<unsigned>{1, 2}));
       }},
      {"back_insert_u32",
       [&] {
         dense1D<unsigned> v;
         back_insert_u32 out(v);
         arm();
         // Assigning through an output iterator has no return value to report failure with, so the
         // inserters throw where the append helpers return false.
         EXPECT_THROW(*out = 1u, std::bad_alloc);
         EXPECT_TRUE(v.empty());
       }},
      {"back_insert_unique_stamped",
       [&] {
         stamp_marks marks;
         // Covering the ids before arming leaves the list's own growth as the allocation that
         // fails.
         ASSERT_TRUE(marks.cover(4));
         dense1D<unsigned> v;
         back_insert_unique_stamped out(v, marks);
         arm();
         EXPECT_THROW(*out = 1u, std::bad_alloc);
         EXPECT_FALSE(marks.is_marked(1));  // not marked, so a retry appends it
         *out = 1u;
         EXPECT_EQ(entries(v), std::vector<unsigned>{1});
       }},
      {"back_insert_unique_flagged (list)",
       [&] {
         bit_vector flags;
         // Sizing the flags first makes the list the one that fails; the bit must then stay clear,
         // or a later insert of 1 would be dropped as a duplicate.
         ASSERT_TRUE(flags.resize(4));
         dense1D<unsigned> v;
         back_insert_unique_flagged out(v, flags);
         arm();
         EXPECT_THROW(*out = 1u, std::bad_alloc);
         EXPECT_FALSE(flags.test(1));
       }},
      {"back_insert_unique_flagged (bits)",
       [&] {
         // The flags are left empty here, so bit 1 needs them to grow, and an id that cannot be
         // flagged must not be in the list.
         bit_vector flags;
         dense1D<unsigned> v;
         back_insert_unique_flagged out(v, flags);
         arm();
         EXPECT_THROW(*out = 1u, std::bad_alloc);
         EXPECT_TRUE(v.empty());
       }},
      {"back_insert_unique_hashed",
       [&] {
         vector_fast set;
         back_insert_unique_hashed out(set);
         arm();
         EXPECT_THROW(*out = 1u, std::bad_alloc);
         EXPECT_TRUE(set.empty());
       }},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
    // Disarms after each case, so a failure that a helper never reached cannot strike the setup of
    // the next one.
    zorv::pexum::clear_allocation_failure();
  }
}

}  // namespace
