// Grouping by value, permutations, id maps and neighbour-table shifts; the all-ones id is
// never renumbered.
#include <gtest/gtest.h>

#include <vector>

#include "gandrel/index_tools.h"
#include "test_arrays.h"

namespace {

using namespace gandrel_test;
using zorv::dense1D;
using zorv::dense2D;
namespace g = zorv::gandrel;
using u32 = std::uint32_t;

// Group v of the result is order[offsets[v]] up to, but not including, order[offsets[v + 1]], so
// offsets has the largest value plus two entries. Here the largest value is 4, which gives 6
// entries; value 2 takes places 3 and 4 and holds indices 0 and 2 in input order.
TEST(SortedOrder, GroupsByValueKeepingIndexOrder) {
  dense1D<u32> order, offsets;
  ASSERT_EQ(g::get_sorted_order(vec<u32>({2, 0, 2, 1, 0, 4}), order, offsets), 0);
  EXPECT_EQ(to_vector(order), (std::vector<u32>{1, 4, 3, 0, 2, 5}));
  // Colour 3 has no element: an empty group.
  EXPECT_EQ(to_vector(offsets), (std::vector<u32>{0, 2, 3, 5, 5, 6}));
}

TEST(SortedOrder, EmptyInputAndEngineMarks) {
  // The old entry 7 shows that an empty input clears the order and does not just leave it alone.
  dense1D<u32> order = vec<u32>({7}), offsets;
  ASSERT_EQ(g::get_sorted_order(dense1D<u32>(), order, offsets), 0);
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(to_vector(offsets), (std::vector<u32>{0}));
  // The free-slot and no-sub-domain marks are no colours: refused, outputs untouched.
  for (const u32 mark : {0xFFFFFFFEu, N}) {
    // Both outputs start with known contents, made anew for each mark, so that a write before the
    // refusal would show.
    dense1D<u32> o = vec<u32>({7}), f = vec<u32>({8});
    EXPECT_EQ(g::get_sorted_order(vec<u32>({0, mark}), o, f), g::INVALID_INPUT);
    EXPECT_EQ(to_vector(o), (std::vector<u32>{7}));
    EXPECT_EQ(to_vector(f), (std::vector<u32>{8}));
  }
}

TEST(Permutation, MovesValuesAndDropsAllOnes) {
  // Entry i goes to position p[i]; the all-ones entry drops its value.
  dense1D<u32> colors = vec<u32>({10, 11, 12, 13});
  // Three entries are kept, so the array shrinks from 4 to 3: 10 goes to position 2, 11 to 0, 13
  // to 1, and 12 is lost.
  ASSERT_EQ(g::permutation(colors, vec<u32>({2, 0, N, 1})), 0);
  EXPECT_EQ(to_vector(colors), (std::vector<u32>{11, 13, 10}));

  dense1D<double> q = vec<double>({0.1, 0.2, 0.3});
  // Copying a dense1D shares its storage, so the reordering is seen through both names.
  dense1D<double> shared = q;
  ASSERT_EQ(g::permutation(q, vec<u32>({2, 1, 0})), 0);
  EXPECT_EQ(to_vector(q), (std::vector<double>{0.3, 0.2, 0.1}));
  EXPECT_EQ(to_vector(shared), (std::vector<double>{0.3, 0.2, 0.1}));  // rewritten in place
}

TEST(Permutation, RefusesMapsThatAreNotOneToOne) {
  struct row {
    const char* what;
    dense1D<u32> p;
  };
  // Targets must fill 0 up to the number of kept entries without gaps. In the last row one entry
  // is dropped and two are kept, so target 2 is refused although it is below the array's own
  // length of 3.
  const row rows[] = {
      {"shorter than the values", vec<u32>({0, 1})},
      {"repeated target", vec<u32>({0, 0, 1})},
      {"target beyond the kept count", vec<u32>({0, 1, 3})},
      {"target beyond with a drop", vec<u32>({0, N, 2})},
  };
  for (const row& r : rows) {
    dense1D<u32> v = vec<u32>({5, 6, 7});
    EXPECT_EQ(g::permutation(v, r.p), g::INVALID_INPUT) << r.what;
    EXPECT_EQ(to_vector(v), (std::vector<u32>{5, 6, 7})) << r.what;
  }
}

TEST(ChangeIndices, MapsIdsBelowTheMapSizeOnly) {
  const dense1D<u32> map = vec<u32>({3, 2, 1, 0});
  // The map has 4 entries, so id 4 and the all-ones id lie outside it and pass through unchanged.
  dense1D<u32> ancestors = vec<u32>({0, N, 3, 4, 1});
  g::change_indices(ancestors, map);
  EXPECT_EQ(to_vector(ancestors), (std::vector<u32>{3, N, 0, 4, 2}));

  dense2D<u32> conn = ids(4, {{0, 1, 2, N}, {3, 2, 1, 0}});
  g::change_indices(conn, map);
  EXPECT_EQ(column(conn, 0), (std::vector<u32>{3, 2, 1, N}));
  EXPECT_EQ(column(conn, 1), (std::vector<u32>{0, 1, 2, 3}));
}

TEST(ChangeIndices, MatrixViewChangesOnlyItsOwnEntries) {
  dense2D<u32> conn = ids(4, {{0, 1, 2, 3}, {1, 2, 3, 0}});
  // The view writes through to conn. Its columns are 4 entries apart while it covers 3 rows, so
  // row 3 must keep 3 and 0, which the map would have turned into 0 and 1.
  dense2D<u32> tri = conn.sub_matrix(0, 0, 3, 2);  // rows 0-2, leading dimension 4
  g::change_indices(tri, vec<u32>({1, 2, 3, 0}));
  EXPECT_EQ(column(conn, 0), (std::vector<u32>{1, 2, 3, 3}));
  EXPECT_EQ(column(conn, 1), (std::vector<u32>{2, 3, 0, 0}));
}

TEST(ShiftIndices, KeepsAllOnesAndRefusesOverflow) {
  dense2D<u32> nb = ids(4, {{1, N, N, 0}, {N, 0, N, N}});
  ASSERT_EQ(g::shift_indices(nb, 10, zorv::element_type::mixed), 0);
  EXPECT_EQ(column(nb, 0), (std::vector<u32>{11, N, N, 10}));
  EXPECT_EQ(column(nb, 1), (std::vector<u32>{N, 10, N, N}));

  // 0xFFFFFFF0 + 15 would become the all-ones id: refused, table unchanged.
  dense2D<u32> big = ids(4, {{0, 0xFFFFFFF0u, N, 1}});
  EXPECT_EQ(g::shift_indices(big, 15, zorv::element_type::mixed), g::INVALID_INPUT);
  EXPECT_EQ(column(big, 0), (std::vector<u32>{0, 0xFFFFFFF0u, N, 1}));
  // A shift of 14 gives 0xFFFFFFFE, the highest id below all-ones. It also shows that the refused
  // call had added nothing to the table.
  EXPECT_EQ(g::shift_indices(big, 14, zorv::element_type::mixed), 0);
  EXPECT_EQ(big(1, 0), 0xFFFFFFFEu);
}

}  // namespace
