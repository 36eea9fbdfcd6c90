// Edge tables of node lists, signed areas and orientation reversal.
#include <gtest/gtest.h>

#include <vector>

#include "gandrel/mesh_tools_1d.h"
#include "gandrel/mesh_tools_2d.h"
#include "gandrel/mesh_topology.h"
#include "test_arrays.h"

namespace {

using namespace gandrel_test;
using zorv::dense1D;
using zorv::dense2D;
namespace g = zorv::gandrel;
namespace g2 = zorv::gandrel2d;
using u32 = std::uint32_t;

TEST(IndicesToConnectE2, OrderedAndClosedLists) {
  dense2D<u32> e;
  // A list of n nodes gives n - 1 edges, one for each consecutive pair. The loop closes because
  // the list repeats its first node: (4, 7), (7, 9), (9, 4).
  ASSERT_EQ(zorv::gandrel1d::indices_to_connectE2(vec<u32>({4, 7, 9, 4}), e), 0);
  ASSERT_EQ(e.rows(), 2u);
  ASSERT_EQ(e.cols(), 3u);
  EXPECT_EQ(column(e, 0), (std::vector<u32>{4, 7}));
  EXPECT_EQ(column(e, 2), (std::vector<u32>{9, 4}));
  // Fewer than two nodes make no edge. The table still gets its 2 rows, and the three columns of
  // the call before must be gone.
  for (const dense1D<u32>& short_list : {dense1D<u32>(), vec<u32>({3})}) {
    ASSERT_EQ(zorv::gandrel1d::indices_to_connectE2(short_list, e), 0);
    EXPECT_EQ(e.rows(), 2u);
    EXPECT_EQ(e.cols(), 0u);
  }
}

// Unit square nodes 0-3 counter-clockwise, its centre 4.
dense2D<double> square_pos() {
  // With these nodes, each triangle of two neighbouring corners and the centre has area 0.25, and
  // half the square has 0.5. The expected sums below are built from these values.
  return columns<double>(2, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}});
}

TEST(Area, SignedSumOverTrianglesAndQuadrangles) {
  struct row {
    const char* what;
    dense2D<u32> c;
    double area;
  };
  // Areas add up even where elements overlap: the mixed row is 0.5 + 0.5 + 1.0 = 2.0. Clockwise
  // elements count as negative.
  const row rows[] = {
      {"quadrangle", ids(4, {{0, 1, 2, 3}}), 1.0},
      {"clockwise quadrangle", ids(4, {{0, 3, 2, 1}}), -1.0},
      {"two triangles of 3 rows", ids(3, {{0, 1, 2}, {0, 2, 3}}), 1.0},
      {"triangles in a 4-row table", ids(4, {{0, 1, 4, N}, {1, 2, 4, N}}), 0.5},
      {"mixed", ids(4, {{0, 1, 2, N}, {0, 2, 3, N}, {0, 1, 2, 3}}), 2.0},
      {"a dropped column is skipped", ids(4, {{N, N, N, N}, {0, 1, 2, 3}}), 1.0},
      {"no element", dense2D<u32>(4, 0), 0.0},
  };
  for (const row& r : rows) {
    // No row expects -99, so the output must have been written, also for the table without
    // elements.
    double a = -99.0;
    ASSERT_EQ(g2::area(square_pos(), r.c, a), 0) << r.what;
    EXPECT_DOUBLE_EQ(a, r.area) << r.what;
  }
}

TEST(Area, ViewOfTheTriangleColumnsOfAMixedTable) {
  const dense2D<u32> mixed = ids(4, {{0, 1, 2, 3}, {0, 1, 4, N}, {1, 2, 4, N}});
  // The view starts at column 1 and leaves out row 3, so the quadrangle and the all-ones marks are
  // not seen. The two triangles give 0.25 + 0.25.
  const dense2D<u32> tri = mixed.sub_matrix(0, 1, 3, 2);
  double a = 0.0;
  ASSERT_EQ(g2::area(square_pos(), tri, a), 0);
  EXPECT_DOUBLE_EQ(a, 0.5);
}

TEST(Area, RefusesIdsBeyondThePositions) {
  // The same variable goes through four refusals: a triangle id of 5 with positions 0 to 4, that
  // id in row 3 of a quadrangle, positions of one row, and a connectivity of two rows. It must
  // still hold 7 at the end.
  double a = 7.0;
  EXPECT_EQ(g2::area(square_pos(), ids(3, {{0, 1, 5}}), a), g::INVALID_INPUT);
  EXPECT_EQ(g2::area(square_pos(), ids(4, {{0, 1, 2, 5}}), a), g::INVALID_INPUT);
  EXPECT_EQ(g2::area(dense2D<double>(1, 5), ids(3, {{0, 1, 2}}), a), g::INVALID_INPUT);
  EXPECT_EQ(g2::area(square_pos(), ids(2, {{0, 1}}), a), g::INVALID_INPUT);
  EXPECT_EQ(a, 7.0);
}

TEST(Flip, ReversesEveryKindOfElement) {
  dense2D<u32> mixed = ids(4, {{0, 1, 2, 3}, {0, 1, 4, N}});
  // Row 0 stays in place. A quadrangle exchanges rows 1 and 3, a triangle rows 1 and 2, so the
  // all-ones mark of a triangle remains in row 3.
  ASSERT_EQ(g2::flip(mixed), 0);
  EXPECT_EQ(column(mixed, 0), (std::vector<u32>{0, 3, 2, 1}));
  EXPECT_EQ(column(mixed, 1), (std::vector<u32>{0, 4, 1, N}));
  double a = 0.0;
  ASSERT_EQ(g2::area(square_pos(), mixed, a), 0);
  // The sum is -1 for the quadrangle and -0.25 for the triangle.
  EXPECT_DOUBLE_EQ(a, -1.25);

  dense2D<u32> edges = ids(2, {{5, 6}});
  ASSERT_EQ(g2::flip(edges), 0);
  EXPECT_EQ(column(edges, 0), (std::vector<u32>{6, 5}));
  dense2D<u32> five(5, 1, 0u);
  EXPECT_EQ(g2::flip(five), g::INVALID_INPUT);
}

// Side k of a triangle lies opposite its node k, so exchanging nodes 1 and 2 exchanges the
// neighbours in the same two rows. This does not carry over to quadrangles, whose side k starts at
// node k: reversing one also exchanges its sides 0 and 3.
TEST(Flip, SameExchangeFlipsATriangleNeighbourTable) {
  dense2D<u32> tri = ids(3, {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}});
  dense2D<u32> nb, expected;
  ASSERT_EQ(g::get_neighbors(tri, zorv::element_type::T3, false, nb), 0);
  ASSERT_EQ(g2::flip(tri), 0);
  ASSERT_EQ(g2::flip(nb), 0);
  ASSERT_EQ(g::get_neighbors(tri, zorv::element_type::T3, false, expected), 0);
  for (std::size_t e = 0; e < tri.cols(); ++e) EXPECT_EQ(column(nb, e), column(expected, e));
}

}  // namespace
