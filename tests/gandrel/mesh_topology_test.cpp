// Id checks, neighbour tables, boundaries and node-to-element tables of the mesh tools.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "gandrel/mesh_topology.h"
#include "test_arrays.h"

namespace {

using namespace gandrel_test;
using zorv::dense1D;
using zorv::dense2D;
using zorv::element_type;
namespace g = zorv::gandrel;

using u32 = std::uint32_t;

// 2 x 2 quadrangles over a 3 x 3 grid of nodes numbered row by row, counter-clockwise.
dense2D<u32> quad_grid() {
  // Elements 0 and 1 form the lower row, 2 and 3 the upper one. Node 4 is the middle node and
  // belongs to all four.
  return ids(4, {{0, 1, 4, 3}, {1, 2, 5, 4}, {3, 4, 7, 6}, {4, 5, 8, 7}});
}

TEST(CheckIDs, Table) {
  struct row {
    const char* what;
    dense2D<u32> c;
    element_type kind;
    u32 n;
    bool ok;
  };
  // An empty table passes before its row count matters. Otherwise the rows must fit the kind, and
  // each id must be below n. The all-ones id is accepted in one place, row 3 of a mixed table,
  // where it marks a triangle.
  const row rows[] = {
      {"empty 0 x 0", dense2D<u32>(), element_type::E2, 0, true},
      {"empty of the wrong shape", dense2D<u32>(3, 0), element_type::E2, 0, true},
      {"edges below n", ids(2, {{0, 1}, {1, 2}}), element_type::E2, 3, true},
      {"edge id equal to n", ids(2, {{0, 3}}), element_type::E2, 3, false},
      {"edge list of 3 rows", ids(3, {{0, 1, 2}}), element_type::E2, 3, false},
      {"all-ones in an edge", ids(2, {{0, N}}), element_type::E2, 3, false},
      {"triangles", ids(3, {{0, 1, 2}}), element_type::T3, 3, true},
      {"triangle id n", ids(3, {{0, 1, 3}}), element_type::T3, 3, false},
      {"triangles of 4 rows", ids(4, {{0, 1, 2, N}}), element_type::T3, 3, false},
      {"mixed: quad and triangle", ids(4, {{0, 1, 2, 3}, {0, 2, 4, N}}), element_type::mixed, 5,
       true},
      {"mixed: all-ones in row 2", ids(4, {{0, 1, N, 3}}), element_type::mixed, 5, false},
      {"mixed: all-ones in row 0", ids(4, {{N, 1, 2, 3}}), element_type::mixed, 5, false},
      {"mixed: row 3 id equal to n", ids(4, {{0, 1, 2, 5}}), element_type::mixed, 5, false},
      {"mixed of 3 rows", ids(3, {{0, 1, 2}}), element_type::mixed, 5, false},
      {"any id against n = 0", ids(2, {{0, 0}}), element_type::E2, 0, false},
  };
  for (const row& r : rows) EXPECT_EQ(g::check_IDs(r.c, r.kind, r.n), r.ok) << r.what;
}

TEST(EdgeNeighbors, ClosedLoopsHaveNoFreeEnd) {
  struct row {
    const char* what;
    dense2D<u32> edges;
  };
  const row rows[] = {
      {"square", ids(2, {{0, 1}, {1, 2}, {2, 3}, {3, 0}})},
      {"square listed out of order", ids(2, {{2, 3}, {0, 1}, {3, 0}, {1, 2}})},
      {"one edge reversed", ids(2, {{0, 1}, {2, 1}, {2, 3}, {3, 0}})},
      {"two loops", ids(2, {{0, 1}, {1, 2}, {2, 0}, {5, 6}, {6, 7}, {7, 5}})},
  };
  // The links are checked by their meaning and not against fixed columns, since the cases list
  // their edges in different orders and directions. In a closed loop each end of an edge meets
  // exactly one other edge, so no end may be all-ones.
  for (const row& r : rows) {
    dense2D<u32> nb;
    ASSERT_EQ(g::get_neighbors(r.edges, element_type::E2, true, nb), 0) << r.what;
    ASSERT_EQ(nb.rows(), 2u);
    ASSERT_EQ(nb.cols(), r.edges.cols());
    for (std::size_t e = 0; e < nb.cols(); ++e) {
      for (std::size_t end = 0; end < 2; ++end) {
        const u32 f = nb(end, e);
        ASSERT_NE(f, N) << r.what;
        // An edge contains its own end nodes, so a search by node alone would also find the edge
        // itself.
        ASSERT_NE(f, e) << r.what;
        // The neighbour really meets edge e at that end.
        const u32 node = r.edges(end, e);
        EXPECT_TRUE(r.edges(0, f) == node || r.edges(1, f) == node) << r.what;
      }
    }
  }
}

// At a node with several edges, an end prefers an edge that starts there, and a start prefers one
// that ends there. Edge 2 therefore names edge 0 and not edge 1, which also starts at node 1.
// Links at such a node need not be mutual: edge 0 names edge 1, while both 1 and 2 name edge 0.
TEST(EdgeNeighbors, ChainOrderIsPreferred) {
  // Node 1 has three edges: 0 -> 1 (column 0), 1 -> 2 (column 1) and 1 -> 5 (column 2).
  const dense2D<u32> e = ids(2, {{0, 1}, {1, 2}, {1, 5}});
  dense2D<u32> nb;
  ASSERT_EQ(g::get_neighbors(e, element_type::E2, true, nb), 0);
  EXPECT_EQ(column(nb, 0), (std::vector<u32>{N, 1}));  // edge 0 goes on with edge 1
  EXPECT_EQ(column(nb, 1), (std::vector<u32>{0, N}));  // edge 1 comes from edge 0
  EXPECT_EQ(column(nb, 2), (std::vector<u32>{0, N}));
}

TEST(EdgeNeighbors, OpenChainHasAllOnesAtItsTwoFreeEnds) {
  // The ids start at 4, so node numbers need not begin at 0. Row 0 of the result belongs to the
  // start node of an edge, row 1 to its end node.
  const dense2D<u32> chain = ids(2, {{4, 5}, {5, 6}, {6, 7}});
  dense2D<u32> nb;
  ASSERT_EQ(g::get_neighbors(chain, element_type::E2, true, nb), 0);
  EXPECT_EQ(column(nb, 0), (std::vector<u32>{N, 1}));
  EXPECT_EQ(column(nb, 1), (std::vector<u32>{0, 2}));
  EXPECT_EQ(column(nb, 2), (std::vector<u32>{1, N}));
}

TEST(EdgeNeighbors, RefusesWrongShapes) {
  // The output holds a recognisable column before the two refusals. The second case has a valid
  // edge list but asks for the mixed kind, which needs 4 rows.
  dense2D<u32> nb = ids(2, {{7, 7}});
  EXPECT_EQ(g::get_neighbors(ids(3, {{0, 1, 2}}), element_type::E2, true, nb), g::INVALID_INPUT);
  EXPECT_EQ(g::get_neighbors(ids(2, {{0, 1}}), element_type::mixed, false, nb), g::INVALID_INPUT);
  EXPECT_EQ(column(nb, 0), (std::vector<u32>{7, 7}));  // output left as it was
}

// Every neighbour link is symmetric and joins elements that share the side's two nodes in
// opposite orientations.
void expect_consistent(const dense2D<u32>& c, const dense2D<u32>& nb) {
  ASSERT_EQ(nb.rows(), c.rows());
  ASSERT_EQ(nb.cols(), c.cols());
  // A column is a quadrangle when the table has 4 rows and row 3 holds a real id; otherwise three
  // sides are looked at.
  auto sides = [&](std::size_t e) { return (c.rows() == 4 && c(3, e) != N) ? 4u : 3u; };
  // The two kinds number their sides differently. Side k of a quadrangle runs from node k to node
  // k + 1; side k of a triangle lies opposite node k and runs from k + 1 to k + 2. For triangle
  // (1, 5, 4), side 1 is the pair (4, 1).
  auto side = [&](std::size_t e, unsigned k) {
    return sides(e) == 4 ? std::make_pair(c(k, e), c((k + 1) % 4, e))
                         : std::make_pair(c((k + 1) % 3, e), c((k + 2) % 3, e));
  };
  for (std::size_t e = 0; e < c.cols(); ++e) {
    for (unsigned k = 0; k < sides(e); ++k) {
      const u32 f = nb(k, e);
      if (f == N) continue;
      const auto [a, b] = side(e, k);
      bool back = false;
      // The neighbour must name e on one of its own sides, and that side must hold the same nodes
      // in reverse. Two elements of equal orientation run along their common side in opposite
      // directions.
      for (unsigned m = 0; m < sides(f); ++m)
        if (nb(m, f) == e) {
          back = true;
          EXPECT_EQ(side(f, m), std::make_pair(b, a));
        }
      EXPECT_TRUE(back) << "element " << e << " side " << k;
    }
    // A triangle in a 4-row table has no fourth side, so that row must be all-ones.
    if (sides(e) == 3 && c.rows() == 4) {
      EXPECT_EQ(nb(3, e), N);
    }
  }
}

TEST(ElementNeighbors, QuadGrid) {
  const dense2D<u32> c = quad_grid();
  dense2D<u32> nb;
  ASSERT_EQ(g::get_neighbors(c, element_type::mixed, false, nb), 0);
  expect_consistent(c, nb);
  // Element 0 (0, 1, 4, 3): side 1 (1-4) borders element 1, side 2 (4-3) element 2.
  EXPECT_EQ(column(nb, 0), (std::vector<u32>{N, 1, 2, N}));
  // Element 3 is (4, 5, 8, 7). Its side 0 (4-5) borders element 1 and its side 3 (7-4) element 2;
  // the other two lie on the outer boundary.
  EXPECT_EQ(column(nb, 3), (std::vector<u32>{1, N, N, 2}));
}

TEST(ElementNeighbors, MixedAndTriangleTables) {
  // A quadrangle (0, 1, 4, 3) and two triangles over (1, 2, 5, 4).
  const dense2D<u32> mixed = ids(4, {{0, 1, 4, 3}, {1, 2, 5, N}, {1, 5, 4, N}});
  dense2D<u32> nb;
  ASSERT_EQ(g::get_neighbors(mixed, element_type::mixed, false, nb), 0);
  expect_consistent(mixed, nb);
  // Triangle (1, 5, 4): side 0 (5-4) none, side 1 (4-1) the quad, side 2 (1-5) triangle 1.
  EXPECT_EQ(column(nb, 2), (std::vector<u32>{N, 0, 1, N}));

  // The shared side is 1-2. It is side 0 of the first triangle, as (1, 2), and side 2 of the
  // second, as (2, 1). The output still has 4 rows from the mixed call and must come back with 3.
  const dense2D<u32> tri = ids(3, {{0, 1, 2}, {2, 1, 3}});
  ASSERT_EQ(g::get_neighbors(tri, element_type::T3, false, nb), 0);
  expect_consistent(tri, nb);
  EXPECT_EQ(column(nb, 0), (std::vector<u32>{1, N, N}));
  EXPECT_EQ(column(nb, 1), (std::vector<u32>{N, N, 0}));
}

TEST(ElementNeighbors, ThirdElementOnAnEdgeStaysUnpairedAndNonElementsHaveNone) {
  // All three triangles have nodes 0 and 1 on their side 2. The first two pair up in column order,
  // which leaves the third without a neighbour there.
  const dense2D<u32> c = ids(3, {{0, 1, 2}, {1, 0, 3}, {1, 0, 4}});
  dense2D<u32> nb;
  ASSERT_EQ(g::get_neighbors(c, element_type::T3, false, nb), 0);
  EXPECT_EQ(nb(2, 0), 1u);
  EXPECT_EQ(nb(2, 1), 0u);
  EXPECT_EQ(nb(2, 2), N);

  // A dropped column keeps its place in the numbering, so the element after it is still number 2.
  const dense2D<u32> dropped = ids(4, {{0, 1, 4, 3}, {N, N, N, N}, {1, 2, 5, 4}});
  ASSERT_EQ(g::get_neighbors(dropped, element_type::mixed, false, nb), 0);
  EXPECT_EQ(column(nb, 1), (std::vector<u32>{N, N, N, N}));
  EXPECT_EQ(nb(1, 0), 2u);
}

TEST(MeshBoundaries, QuadGridGivesOneCounterClockwiseLoop) {
  const dense2D<u32> c = quad_grid();
  dense2D<u32> nb, edges;
  ASSERT_EQ(g::get_neighbors(c, element_type::mixed, false, nb), 0);
  // A side with an all-ones neighbour becomes a boundary edge and keeps the node order of its
  // element. The four quadrangles have 16 sides; the 4 inner edges use up 8 of them, which leaves
  // 8.
  ASSERT_EQ(g::get_mesh_boundaries(c, nb, element_type::mixed, edges), 0);
  ASSERT_EQ(edges.rows(), 2u);
  ASSERT_EQ(edges.cols(), 8u);
  // Each boundary node starts exactly one edge and ends exactly one: one closed loop.
  std::map<u32, u32> next;
  for (std::size_t e = 0; e < edges.cols(); ++e) {
    // The insertion fails if the node already starts another edge, so a node where the boundary
    // branches would be caught here.
    EXPECT_TRUE(next.emplace(edges(0, e), edges(1, e)).second);
  }
  u32 node = 0;
  std::vector<u32> loop;
  // The walk follows the nodes, so the order of the edge columns does not matter. A node that
  // starts no edge makes at() throw, which fails the test; a loop that closes early would repeat
  // nodes in the list.
  for (int i = 0; i < 8; ++i) {
    loop.push_back(node);
    node = next.at(node);
  }
  EXPECT_EQ(node, 0u);
  EXPECT_EQ(loop, (std::vector<u32>{0, 1, 2, 5, 8, 7, 6, 3}));  // counter-clockwise
}

TEST(MeshBoundaries, RefusesMismatchedNeighbourTable) {
  const dense2D<u32> c = quad_grid();
  dense2D<u32> edges;
  // The three refusals are a neighbour table with a column too few, one with a row too few, and
  // one of the right shape used with an element kind that does not fit 4 rows.
  EXPECT_EQ(g::get_mesh_boundaries(c, dense2D<u32>(4, 3, N), element_type::mixed, edges),
            g::INVALID_INPUT);
  EXPECT_EQ(g::get_mesh_boundaries(c, dense2D<u32>(3, 4, N), element_type::mixed, edges),
            g::INVALID_INPUT);
  EXPECT_EQ(g::get_mesh_boundaries(c, dense2D<u32>(4, 4, N), element_type::E2, edges),
            g::INVALID_INPUT);
}

TEST(Ancestors, FirstElementWinsAndNodesOfNoElementAreAllOnes) {
  // Node 3 is in no element; node 6 (beyond the ids) only appears through the pre-size.
  const dense2D<u32> c = ids(4, {{0, 1, 2, N}, {2, 1, 4, 5}});
  dense1D<u32> anc;
  // An empty output grows to the highest id plus one, here 6. Nodes 1 and 2 are in both elements
  // and keep the lower number, 0; the all-ones mark in row 3 is not taken for a node.
  ASSERT_EQ(g::get_ancestors(c, anc), 0);
  EXPECT_EQ(to_vector(anc), (std::vector<u32>{0, 0, 0, N, 1, 1}));

  // A longer output keeps its length of 8. Its old values are replaced, so nodes 6 and 7 become
  // all-ones and not 42.
  dense1D<u32> sized(8, 42u);
  ASSERT_EQ(g::get_ancestors(c, sized), 0);
  EXPECT_EQ(to_vector(sized), (std::vector<u32>{0, 0, 0, N, 1, 1, N, N}));

  dense1D<u32> none;
  ASSERT_EQ(g::get_ancestors(dense2D<u32>(), none), 0);
  EXPECT_TRUE(none.empty());
}

TEST(Ancestors, OutputNeverWritesIntoSharedStorage) {
  dense1D<u32> caller(4, 9u);
  dense1D<u32> anc = caller;  // shares the caller's storage
  // The length of 4 is taken over from the shared array, but the results must go to storage of
  // their own. Otherwise the caller's nines would change as well.
  ASSERT_EQ(g::get_ancestors(ids(3, {{0, 1, 2}}), anc), 0);
  EXPECT_EQ(to_vector(caller), (std::vector<u32>{9, 9, 9, 9}));
  EXPECT_EQ(to_vector(anc), (std::vector<u32>{0, 0, 0, N}));
}

}  // namespace
