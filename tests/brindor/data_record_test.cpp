// The data record: the empty record, the input check, clearing, extraction, grouping by
// colour, and deep against shallow copies (with a copy that runs out of memory).
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>

#include "brindor/mesher.h"
#include "pexum/vector_num.h"
#include "records_test_util.h"

namespace {

using namespace records_test;
using data_type = brindor::mesher::data_type;
using zorv::dense1D;
using zorv::dense2D;
using u32 = std::uint32_t;

// The cases build small records from literal tables, run one operation and read the affected
// fields back. The valid_record helper gives a passing baseline that the check, clearing and copy
// cases alter, and expect_outputs_cleared holds the state that construction, clear_data_out and
// clear must all leave behind. Sharing is judged by overlapping storage, because equal contents
// cannot tell a deep copy from a shared one. The allocation failure hook is global state, so the
// case that arms it holds a guard whose destructor disarms it however the test ends.
struct failure_guard {
  ~failure_guard() { zorv::pexum::clear_allocation_failure(); }
};

// Looks at outputs only, so it also holds after clear_data_out, when the inputs are still filled.
// The histograms must keep their 11 and 20 bins and lose just their hits; a default-constructed
// histogram without bounds would fail here.
void expect_outputs_cleared(const data_type& d) {
  EXPECT_EQ(d.error_code, 0);
  EXPECT_EQ(d.warning_code, 0);
  EXPECT_STREQ(d.error_name, "");
  EXPECT_STREQ(d.error_msg, "");
  EXPECT_FALSE(d.error_raised());
  EXPECT_FALSE(d.warning_raised());
  for (const u32 v : {d.nefs, d.nefs_Q4, d.nefs_T3, d.nods, d.nods_total, d.hard_nodes_in,
                      d.hard_edges_in, d.hard_nodes_out, d.hard_edges_out, d.subdomains})
    EXPECT_EQ(v, 0u);
  for (const double v : {d.area, d.area_Q4, d.area_T3, d.Qmin_in, d.Qmin, d.box_min[0],
                         d.box_min[1], d.box_max[0], d.box_max[1], d.mesh_time, d.optim_time,
                         d.total_time, d.speed})
    EXPECT_EQ(v, 0.0);
  EXPECT_EQ(d.orientation, 0);
  EXPECT_TRUE(d.discarded_edges.empty());
  EXPECT_TRUE(d.discarded_nodes.empty());
  EXPECT_TRUE(d.bad_edges.empty());
  EXPECT_TRUE(d.neighbors.empty());
  EXPECT_TRUE(d.ancestors.empty());
  EXPECT_TRUE(d.shape_qualities.empty());
  EXPECT_EQ(d.histo_Qs.bin_count(), 11u);
  EXPECT_EQ(d.histo_Qh.bin_count(), 20u);
  EXPECT_EQ(d.histo_Qs.total_hits(), 0u);
  EXPECT_EQ(d.histo_Qh.total_hits(), 0u);
}

TEST(DataRecord, EmptyRecordPassesAndHasBothHistograms) {
  const data_type d;
  expect_outputs_cleared(d);
  EXPECT_EQ(d.check(), 0);
  EXPECT_TRUE(d.valid());
  const double qs[] = {0, 0.01, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};
  for (std::size_t k = 0; k < 12; ++k) EXPECT_EQ(d.histo_Qs.lower_bin_bound(k), qs[k]);
  // These 21 bounds make 20 bins. The last one runs from 10 to DBL_MAX, so no finite value from 0
  // up falls outside.
  const double qh[] = {0,    0.1,  0.2,  0.3,  0.4, 0.5, 0.6,  0.7, 0.8,  0.9,    1.0,
                       1.11, 1.25, 1.43, 1.67, 2.0, 2.5, 3.33, 5.0, 10.0, DBL_MAX};
  for (std::size_t k = 0; k < 21; ++k) EXPECT_EQ(d.histo_Qh.lower_bin_bound(k), qh[k]);
}

// A valid record with 4 nodes and every input filled.
data_type valid_record() {
  data_type d;
  d.pos = points({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  d.connectB = ids(2, {{0, 1}, {1, 2}, {2, 3}, {3, 0}});
  d.isolated_nodes = vec<u32>({3});
  d.repulsive_points = vec<u32>({2});
  d.background_mesh = ids(3, {{0, 1, 2}, {0, 2, 3}});
  // The first column is a quadrangle; the second is a triangle, marked by all-ones in its fourth
  // row. Two elements need two colours, or check gives -11.
  d.connectM = ids(4, {{0, 1, 2, 3}, {0, 2, 3, N}});
  d.colors = vec<u32>({0, 1});
  return d;
}

TEST(DataRecord, CheckTable) {
  struct row {
    const char* what;
    std::function<void(data_type&)> edit;
    std::int32_t code;
  };
  // The code reported is that of the first test that fails. An empty pos makes every id invalid,
  // yet the result is -2, because connectB is tested before the other id lists.
  const row rows[] = {
      {"valid record", [](data_type&) {}, 0},
      {"pos with 1 row", [](data_type& d) { d.pos = dense2D<double>(1, 5); }, -1},
      {"pos with 4 rows", [](data_type& d) { d.pos = dense2D<double>(4, 4); }, -1},
      {"pos with 3 rows", [](data_type& d) { d.pos = dense2D<double>(3, 4); }, 0},
      {"pos with a NaN coordinate",
       [](data_type& d) { d.pos(1, 2) = std::numeric_limits<double>::quiet_NaN(); }, -1},
      {"pos with an infinite coordinate",
       [](data_type& d) { d.pos(0, 3) = -std::numeric_limits<double>::infinity(); }, -1},
      {"pos with the largest finite coordinate",
       [](data_type& d) { d.pos(0, 3) = std::numeric_limits<double>::max(); }, 0},
      {"pos with a subnormal coordinate", [](data_type& d) { d.pos(0, 3) = 5e-324; }, 0},
      {"pos 2 x 0: every id list fails against no node",
       [](data_type& d) { d.pos = dense2D<double>(2, 0); }, -2},
      {"pos 0 x 4 holds no node", [](data_type& d) { d.pos = dense2D<double>(0, 4); }, -2},
      {"connectB id equal to the node count",
       [](data_type& d) { d.connectB = ids(2, {{0, 4}}); }, -2},
      {"connectB with 3 rows", [](data_type& d) { d.connectB = ids(3, {{0, 1, 2}}); }, -2},
      {"connectB with all-ones", [](data_type& d) { d.connectB = ids(2, {{0, N}}); }, -2},
      {"isolated {N}", [](data_type& d) { d.isolated_nodes = vec<u32>({1, 4}); }, -3},
      {"isolated {N - 1}", [](data_type& d) { d.isolated_nodes = vec<u32>({3}); }, 0},
      {"repulsive {N}", [](data_type& d) { d.repulsive_points = vec<u32>({4}); }, -4},
      {"background id N", [](data_type& d) { d.background_mesh = ids(3, {{0, 1, 4}}); }, -5},
      {"background with 4 rows",
       [](data_type& d) { d.background_mesh = ids(4, {{0, 1, 2, 3}}); }, -5},
      {"connectM with 3 rows and valid ids",
       [](data_type& d) {
         // The ids are in range and the colours are emptied, which leaves the row count as the one
         // thing to reject: a connectM with elements needs 4 rows here.
         d.connectM = ids(3, {{0, 1, 2}, {0, 2, 3}});
         d.colors = dense1D<u32>();
       },
       -7},
      {"empty connectM with 3 rows",
       [](data_type& d) {
         // Without columns the wrong row count is accepted. The colours must go too, since two
         // colours against no element would give -11.
         d.connectM = dense2D<u32>(3, 0);
         d.colors = dense1D<u32>();
       },
       0},
      {"connectM: all-ones in row 3 is a triangle", [](data_type& d) {
         // All-ones is accepted in the fourth row only, where it marks a triangle; the next case
         // puts it in row 1 and gets -7.
         d.connectM = ids(4, {{0, 1, 2, N}, {0, 2, 3, N}});
       },
       0},
      {"connectM: all-ones in row 1",
       [](data_type& d) { d.connectM = ids(4, {{0, N, 2, 3}, {0, 2, 3, N}}); }, -7},
      {"connectM id equal to N",
       [](data_type& d) { d.connectM = ids(4, {{0, 1, 2, 4}, {0, 2, 3, N}}); }, -7},
      {"colors size 3 with 2 elements", [](data_type& d) { d.colors = vec<u32>({0, 0, 0}); },
       -11},
      {"colors empty with elements", [](data_type& d) { d.colors = dense1D<u32>(); }, 0},
      {"colors without connectM",
       [](data_type& d) {
         d.connectM = dense2D<u32>();
         d.colors = vec<u32>({0});
       },
       -11},
      {"metrics are not examined", [](data_type& d) { d.metrics = dense2D<double>(1, 9); }, 0},
      {"-2 before -3", [](data_type& d) {
         // Id 9 is out of range for 4 nodes in both lists, so either edit alone would fail and the
         // result shows which test runs first.
         d.connectB = ids(2, {{0, 9}});
         d.isolated_nodes = vec<u32>({9});
       },
       -2},
      {"-5 before -7", [](data_type& d) {
         // The background id alone gives -5 and the 3-row connectM alone gives -7; the baseline's
         // two colours no longer match its single element either. The background mesh is tested
         // before both.
         d.background_mesh = ids(3, {{0, 1, 9}});
         d.connectM = ids(3, {{0, 1, 2}});
       },
       -5},
  };
  for (const row& r : rows) {
    // Each row edits a fresh record, so no edit carries over to the next row.
    data_type d = valid_record();
    r.edit(d);
    EXPECT_EQ(d.check(), r.code) << r.what;
    EXPECT_EQ(d.valid(), r.code == 0) << r.what;
  }
}

TEST(DataRecord, ClearDataOutKeepsInputsAndClearReleasesThem) {
  data_type d = valid_record();
  d.metrics = dense2D<double>(3, 4, 1.0);
  // Outputs of several kinds are set first, from arrays and codes to text, times and a histogram
  // hit, so that clearing has something to undo.
  d.neighbors = dense2D<u32>(4, 2, N);
  d.ancestors = vec<u32>({0, 0, 0, 0});
  d.shape_qualities = vec<double>({0.5, 0.7});
  d.discarded_edges = vec<u32>({1});
  d.error_code = -109;
  d.warning_code = -12;
  std::strcpy(d.error_name, "DEGENERATED ELEMENT");
  d.nefs = 2;
  d.total_time = 3.0;
  d.box_max[1] = 5.0;
  d.histo_Qs.process(0.5);

  d.clear_data_out();
  expect_outputs_cleared(d);
  EXPECT_EQ(d.pos.cols(), 4u);
  EXPECT_EQ(d.connectB.cols(), 4u);
  EXPECT_EQ(d.isolated_nodes.size(), 1u);
  EXPECT_EQ(d.repulsive_points.size(), 1u);
  EXPECT_EQ(d.background_mesh.cols(), 2u);
  EXPECT_EQ(d.metrics.cols(), 4u);
  // The mesh and its colours count as inputs: they survive clear_data_out and go only with clear.
  EXPECT_EQ(d.connectM.cols(), 2u);
  EXPECT_EQ(d.colors.size(), 2u);

  d.clear();
  expect_outputs_cleared(d);
  EXPECT_TRUE(d.pos.empty());
  EXPECT_TRUE(d.connectB.empty());
  EXPECT_TRUE(d.isolated_nodes.empty());
  EXPECT_TRUE(d.repulsive_points.empty());
  EXPECT_TRUE(d.background_mesh.empty());
  EXPECT_TRUE(d.metrics.empty());
  EXPECT_TRUE(d.connectM.empty());
  EXPECT_TRUE(d.colors.empty());
}

TEST(DataRecord, ClearReleasesWithoutTouchingSharedStorage) {
  const dense2D<double> caller_pos = points({{0, 0}, {1, 0}});
  // The constructor shares the caller's array, so clear may drop the record's hold on it but must
  // not write to it or free it under the caller.
  data_type d(caller_pos, ids(2, {{0, 1}}));
  EXPECT_TRUE(d.pos.reserved_overlaps(caller_pos));
  d.clear();
  EXPECT_EQ(caller_pos.cols(), 2u);
  EXPECT_EQ(caller_pos(0, 1), 1.0);
}

TEST(DataRecord, ExtractGivesViewsOfTheQuadsAndTheTriangles) {
  data_type d;
  d.pos = points({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 0}});
  // Quadrangles come first and triangles after them. The split relies on this order and on the two
  // counts, not on the all-ones marks.
  d.connectM = ids(4, {{0, 1, 2, 3}, {1, 4, 2, 0}, {0, 1, 2, 4}, {0, 1, 2, N}, {1, 4, 2, N}});
  d.nefs_Q4 = 3;
  d.nefs_T3 = 2;
  dense2D<double> p;
  dense2D<u32> q, t;
  d.extract(p, q, t);
  EXPECT_TRUE(p.reserved_overlaps(d.pos));
  EXPECT_EQ(q.rows(), 4u);
  EXPECT_EQ(q.cols(), 3u);
  EXPECT_EQ(t.rows(), 3u);
  EXPECT_EQ(t.cols(), 2u);
  EXPECT_TRUE(t.reserved_overlaps(d.connectM));
  // Triangle 0 is column 3 of connectM, right after the 3 quadrangles, and its view leaves out the
  // fourth row.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(t(i, 0), d.connectM(i, 3));
  t(0, 1) = 4;  // a view: writes reach the record
  EXPECT_EQ(d.connectM(0, 4), 4u);

  dense2D<u32> m;
  // The form with two arguments hands out the whole table, both kinds together.
  d.extract(p, m);
  EXPECT_TRUE(m.reserved_overlaps(d.connectM));
  EXPECT_EQ(m.cols(), 5u);
}

TEST(DataRecord, ExtractCutsCountsThatReachPastConnectM) {
  data_type d;
  d.connectM = ids(4, {{0, 1, 2, 3}, {0, 1, 2, N}});
  // The counts claim 12 elements where the table has 2 columns. The quadrangles are cut to 2 and
  // leave no column for triangles; with one quadrangle, the 7 triangles are cut to the 1 column
  // left.
  d.nefs_Q4 = 5;
  d.nefs_T3 = 7;
  dense2D<double> p;
  dense2D<u32> q, t;
  d.extract(p, q, t);
  EXPECT_EQ(q.cols(), 2u);
  EXPECT_EQ(t.cols(), 0u);
  d.nefs_Q4 = 1;
  d.extract(p, q, t);
  EXPECT_EQ(q.cols(), 1u);
  EXPECT_EQ(t.cols(), 1u);

  data_type tri;  // a triangle-only table of 3 rows (mode 2)
  tri.connectM = ids(3, {{0, 1, 2}});
  tri.nefs_T3 = 1;
  // A table of 3 rows cannot hold quadrangles, so this count is ignored and the triangles start at
  // column 0 instead of column 4.
  tri.nefs_Q4 = 4;
  tri.extract(p, q, t);
  EXPECT_EQ(q.cols(), 0u);
  EXPECT_EQ(t.cols(), 1u);
}

TEST(DataRecord, IDsSortedByColor) {
  data_type d;
  d.colors = vec<u32>({1, 0, 1, 2, 0});
  dense1D<u32> IDs, offsets;
  d.IDs_sorted_by_color(IDs, offsets);
  // Elements of one colour keep their ascending order. Colour c takes the positions from
  // offsets[c] up to, not including, offsets[c + 1]: colour 1 has positions 2 and 3, which are
  // elements 0 and 2. The last offset is the element count.
  EXPECT_EQ(to_vector(IDs), (std::vector<u32>{1, 4, 0, 2, 3}));
  EXPECT_EQ(to_vector(offsets), (std::vector<u32>{0, 2, 4, 5}));
}

TEST(DataRecord, AssignmentIsDeepAndShallowCopyShares) {
  data_type src = valid_record();
  // The baseline fills 7 arrays and the lines below fill the other 7, so each of the 14 has
  // storage whose sharing can be tested.
  src.metrics = dense2D<double>(3, 4, 2.0);
  src.neighbors = dense2D<u32>(4, 2, N);
  src.ancestors = vec<u32>({0, 0, 1, 1});
  src.shape_qualities = vec<double>({0.9, 0.4});
  src.discarded_nodes = vec<u32>({3});
  src.discarded_edges = vec<u32>({2});
  src.bad_edges = vec<u32>({1});
  src.nefs = 2;
  src.box_min[1] = -1.5;
  src.error_code = -109;
  std::strcpy(src.error_name, "DEGENERATED ELEMENT");
  std::strcpy(src.error_msg, "msg");
  src.histo_Qs.process(0.95);

  data_type copy;
  copy = src;
  const data_type constructed(src);
  data_type shallow;
  shallow.shallow_copy(src);
  const std::initializer_list<const data_type*> all = {&copy, &constructed, &shallow};
  for (const data_type* d : all) {
    EXPECT_EQ(d->check(), 0);
    EXPECT_EQ(d->nefs, 2u);
    EXPECT_EQ(d->box_min[1], -1.5);
    EXPECT_EQ(d->error_code, -109);
    EXPECT_STREQ(d->error_name, "DEGENERATED ELEMENT");
    EXPECT_STREQ(d->error_msg, "msg");
    EXPECT_EQ(d->histo_Qs.hits(10), 1u);
    EXPECT_EQ(d->pos(0, 2), 1.0);
    EXPECT_EQ(d->ancestors[3], 1u);
  }
  // Gives one flag per array, so a single array copied the wrong way breaks the comparison. An
  // array added to the record needs an entry here and a higher count in the three checks below.
  auto shares = [&](const data_type& d) {
    return std::vector<bool>{d.pos.reserved_overlaps(src.pos),
                             d.connectB.reserved_overlaps(src.connectB),
                             d.isolated_nodes.reserved_overlaps(src.isolated_nodes),
                             d.repulsive_points.reserved_overlaps(src.repulsive_points),
                             d.background_mesh.reserved_overlaps(src.background_mesh),
                             d.metrics.reserved_overlaps(src.metrics),
                             d.connectM.reserved_overlaps(src.connectM),
                             d.discarded_edges.reserved_overlaps(src.discarded_edges),
                             d.discarded_nodes.reserved_overlaps(src.discarded_nodes),
                             d.bad_edges.reserved_overlaps(src.bad_edges),
                             d.colors.reserved_overlaps(src.colors),
                             d.neighbors.reserved_overlaps(src.neighbors),
                             d.ancestors.reserved_overlaps(src.ancestors),
                             d.shape_qualities.reserved_overlaps(src.shape_qualities)};
  };
  EXPECT_EQ(shares(copy), std::vector<bool>(14, false));
  EXPECT_EQ(shares(constructed), std::vector<bool>(14, false));
  EXPECT_EQ(shares(shallow), std::vector<bool>(14, true));

  // Histograms are values in both forms.
  src.histo_Qs.process(0.95);
  // The source now has two hits in bin 10, while even the shallow copy stays at the one it took
  // over.
  EXPECT_EQ(shallow.histo_Qs.hits(10), 1u);

  // An assignment that released the target's arrays before reading the source would lose the data
  // here.
  copy = copy;  // self-assignment keeps everything
  EXPECT_EQ(copy.pos(0, 2), 1.0);
  EXPECT_STREQ(copy.error_name, "DEGENERATED ELEMENT");
}

TEST(DataRecord, AssignmentThatRunsOutOfMemoryLeavesTheTargetUnchanged) {
  failure_guard guard;
  const data_type src = valid_record();
  data_type dst;
  dst.pos = points({{7, 7}});
  dst.nefs = 9;
  // The hook counts from the moment it is armed, so k = 1 fails the very next allocation and k = 8
  // lets seven succeed first. The assignment must therefore make at least eight allocations, or
  // the last rounds would not throw.
  for (std::uint64_t k = 1; k <= 8; ++k) {
    zorv::pexum::fail_allocation_at(k);
    EXPECT_THROW(dst = src, std::bad_alloc) << "allocation " << k;
    // Disarms the hook even if the assignment did not reach allocation k; a failure left pending
    // would strike some later allocation.
    zorv::pexum::clear_allocation_failure();
    EXPECT_EQ(dst.pos.cols(), 1u);
    EXPECT_EQ(dst.pos(0, 0), 7.0);
    EXPECT_EQ(dst.nefs, 9u);
    // An assignment that replaced the arrays one by one would leave some of them filled in the
    // later rounds. All the copies have to succeed before the target changes.
    EXPECT_TRUE(dst.connectB.empty());
  }
}

TEST(DataRecord, ConstructionFromPosAndConnectBShares) {
  const dense2D<double> pos = points({{0, 0}, {1, 0}, {0, 1}});
  const dense2D<u32> edges = ids(2, {{0, 1}, {1, 2}, {2, 0}});
  const data_type d(pos, edges);
  EXPECT_TRUE(d.pos.reserved_overlaps(pos));
  EXPECT_TRUE(d.connectB.reserved_overlaps(edges));
  // Apart from the two shared arrays, the record starts out like an empty one.
  expect_outputs_cleared(d);
  EXPECT_EQ(d.check(), 0);
}

TEST(DataRecord, TextsAreCopiedUpToTheirTerminator) {
  data_type src;
  // Each byte is filled before the terminator goes in at index 255, so the text is 255 characters
  // long and a copy that stopped early would come out shorter.
  std::memset(src.error_msg, 'x', sizeof src.error_msg);
  src.error_msg[255] = '\0';
  std::strcpy(src.error_name, "NAME");
  data_type d;
  d.shallow_copy(src);
  EXPECT_EQ(std::strlen(d.error_msg), 255u);
  EXPECT_STREQ(d.error_name, "NAME");
}

}  // namespace
