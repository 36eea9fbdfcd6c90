// Topology queries on small hand-traced meshes: local numbering, the exact visiting order
// of the search and walk balls (interior and boundary nodes), edge elements, the node and
// element sets, and the bounds that stop walks over broken links.
//
// The 3 x 3 grid (nodes j*3 + i) as a triangle store: T0 (0,1,4), T1 (0,4,3), T2 (1,2,5),
// T3 (1,5,4), T4 (3,4,7), T5 (3,7,6), T6 (4,5,8), T7 (4,8,7). As a quad store: Q0 (0,1,4,3),
// Q1 (1,2,5,4), T2 (3,4,7), T3 (3,7,6), Q4 (4,5,8,7).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mesh/append_helpers.h"
#include "mesh/topology.h"
#include "support/store_checker.h"
#include "store_test_meshes.h"

namespace {

using namespace brindor;
// Checks the topology queries against grids small enough to trace by hand, comparing results in
// order and not just as sets. The search balls spread from a seed element over the neighbour
// links, using the store's work stack with stamps or a visited list, while the walk balls turn
// round the node in one direction. Both cover an interior node completely; on the boundary the
// walk stops at the first missing neighbour, so its result depends on the seed. Further tests
// cover local edge numbering, edge lookups and gathering nodes or elements from a set.
constexpr std::uint32_t NONE = store_ids::NONE;

std::vector<unsigned> values(const zorv::dense1D<unsigned>& v) { return std::vector<unsigned>(v.begin(), v.end()); }

// In a triangle edge i lies opposite vertex i and joins vertices i + 1 and i + 2 modulo 3: in (9,
// 4, 5) the edge (5, 9) is opposite 4, so its index is 1. In a quadrangle edge i joins vertices i
// and i + 1 modulo 4, so (4, 1) is edge 3. The order of the two nodes asked for does not matter.
TEST(StoreTopology, LocalNumbering) {
  const std::uint32_t t[3] = {9, 4, 5};
  EXPECT_EQ(local_edge_index_T3(5, 9, t), 1);
  EXPECT_EQ(local_edge_index_T3(9, 4, t), 2);
  EXPECT_EQ(local_edge_index_T3(5, 5, t), NO_LOCAL_INDEX);
  EXPECT_EQ(local_edge_index_T3(5, 6, t), NO_LOCAL_INDEX);

  const std::uint32_t q[4] = {1, 2, 3, 4};
  EXPECT_EQ(local_edge_index_mixed(2, 3, q), 1);
  EXPECT_EQ(local_edge_index_mixed(3, 2, q), 1);
  EXPECT_EQ(local_edge_index_mixed(4, 1, q), 3);
  EXPECT_EQ(local_edge_index_mixed(1, 3, q), NO_LOCAL_INDEX);  // a diagonal
  const std::uint32_t tm[4] = {7, 8, 9, NONE};
  // A NONE fourth id makes the row a triangle, so triangle numbering applies: the edge (9, 7) lies
  // opposite 8 and has index 1.
  EXPECT_EQ(local_edge_index_mixed(9, 7, tm), 1);

  std::uint32_t out[2] = {0, 0};
  // The return value points past the last node written: out + 2 for an existing edge, and out
  // itself when the element has no edge of that index.
  EXPECT_EQ(local_edge_nodes_mixed(0, tm, out), out + 2);
  EXPECT_EQ(out[0], 8u);
  EXPECT_EQ(out[1], 9u);
  EXPECT_EQ(local_edge_nodes_mixed(3, tm, out), out);
  EXPECT_EQ(local_edge_nodes_mixed(3, q, out), out + 2);
  EXPECT_EQ(out[0], 4u);
  EXPECT_EQ(out[1], 1u);
  // The diagonal variant extends the quadrangle's edges 0 to 3 with its diagonals; index 5 joins
  // vertices 1 and 3, here nodes 2 and 4. Triangles have no diagonals, and the plain function
  // refuses index 4.
  EXPECT_EQ(local_edge_nodes_diag_mixed(5, q, out), out + 2);
  EXPECT_EQ(out[0], 2u);
  EXPECT_EQ(out[1], 4u);
  EXPECT_EQ(local_edge_nodes_diag_mixed(4, tm, out), out);
  EXPECT_EQ(local_edge_nodes_mixed(4, q, out), out);
}

// One node and seed with the ball expected from the search and from the walk; they are kept apart
// because the two differ when a boundary node is seeded in the middle of its fan.
struct ball_case {
  std::uint32_t node, seed;
  std::vector<unsigned> search;
  std::uint8_t search_closed;
  std::vector<unsigned> walk;
  std::uint8_t walk_closed;
};

// From T3 the walk round node 1 crosses edge (1, 4) into T0, then meets the boundary edge (0, 1)
// and stops, so it misses T2. The search spreads both ways and finds it. Seeded with T2, at the
// other end of the fan, the walk sees all three. A NONE seed is no error: it gives an empty, open
// ball.
TEST(StoreTopology, TriangleBallsVisitInTheirOrder) {
  mesh_store_T3 s;
  brindor_test::fill_grid(s, 3, 3);
  const auto& conn = s.connectivity.matrix;
  const auto& neigh = s.neighbors.matrix;
  const std::vector<ball_case> cases = {
      {4, 0, {0, 3, 6, 7, 4, 1}, 1, {0, 3, 6, 7, 4, 1}, 1},  // interior node
      {1, 3, {3, 0, 2}, 0, {3, 0}, 0},                       // boundary node, seed in the middle
      {1, 2, {2, 3, 0}, 0, {2, 3, 0}, 0},
      {8, NONE, {}, 0, {}, 0},
  };
  for (const auto& c : cases) {
    zorv::dense1D<unsigned> ball;
    // The value 9 is neither open nor closed, so the check fails if the call leaves the flag
    // unwritten.
    std::uint8_t closed = 9;
    EXPECT_EQ(get_node_ball_T3(c.node, c.seed, conn, neigh, ball, closed, s.work_stack, s.stamps), BALL_OK);
    EXPECT_EQ(values(ball), c.search) << "node " << c.node;
    EXPECT_EQ(closed, c.search_closed);
    vector_fast visited;
    zorv::dense1D<unsigned> ball2;
    EXPECT_EQ(get_node_ball_set_T3(c.node, c.seed, conn, neigh, ball2, closed, s.work_stack, visited), BALL_OK);
    EXPECT_EQ(values(ball2), c.search);
    vector_fast unique;
    // With 0 in the list beforehand, the ball 3, 0, 2 must give 0, 3, 2: the old entry keeps its
    // place and the rest follow in search order.
    unique.back_insert_unique_hashed(0);  // already there: not appended again
    EXPECT_EQ(get_node_ball_hashed_T3(c.node, c.seed, conn, neigh, unique, closed, s.work_stack, s.stamps), BALL_OK);
    std::vector<unsigned> expected_unique = {0};
    for (unsigned e : c.search)
      if (e != 0) expected_unique.push_back(e);
    EXPECT_EQ(values(unique.values()), expected_unique);
    // The walk replaces the contents of ball, which still holds the search result here.
    EXPECT_EQ(get_node_ball_walk_T3(c.node, c.seed, conn, neigh, ball, closed), BALL_OK);
    EXPECT_EQ(values(ball), c.walk) << "node " << c.node;
    EXPECT_EQ(closed, c.walk_closed);
  }
  // A seed that does not hold the node.
  zorv::dense1D<unsigned> ball;
  std::uint8_t closed = 0;
  // T2 is (1, 2, 5) and has no node 4, so there is nothing to turn round; both methods report this
  // through the return code.
  EXPECT_EQ(get_node_ball_T3(4, 2, conn, neigh, ball, closed, s.work_stack, s.stamps), BALL_BROKEN);
  EXPECT_EQ(get_node_ball_walk_T3(4, 2, conn, neigh, ball, closed), BALL_BROKEN);
}

TEST(StoreTopology, MixedBallsVisitInTheirOrder) {
  mesh_store_Q4 s;
  brindor_test::fill_grid(s, 3, 3);
  // Cells 0, 1 and 3 stay quadrangles and cell 2 is split, which gives 3 + 2 = 5 elements.
  ASSERT_EQ(s.element_slots(), 5u);
  const auto& conn = s.connectivity.matrix;
  const auto& neigh = s.neighbors.matrix;
  zorv::dense1D<unsigned> ball;
  std::uint8_t closed = 0;
  EXPECT_EQ(get_node_ball_mixed(4, 0, conn, neigh, ball, closed, s.work_stack, s.stamps), BALL_OK);
  EXPECT_EQ(values(ball), (std::vector<unsigned>{0, 1, 4, 2}));
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(get_node_ball_walk_mixed(4, 0, conn, neigh, ball, closed), BALL_OK);
  EXPECT_EQ(values(ball), (std::vector<unsigned>{0, 1, 4, 2}));
  EXPECT_EQ(closed, 1);
  // Node 3 on the left side: Q0, T2, T3 round it.
  ball.clear();
  EXPECT_EQ(get_node_ball_mixed(3, 2, conn, neigh, ball, closed, s.work_stack, s.stamps), BALL_OK);
  EXPECT_EQ(values(ball), (std::vector<unsigned>{2, 3, 0}));
  EXPECT_EQ(closed, 0);
  // From T2 the walk enters T3 and stops at the boundary edge (6, 3). Q0 lies on the other side of
  // T2, so the search finds it and the walk does not.
  EXPECT_EQ(get_node_ball_walk_mixed(3, 2, conn, neigh, ball, closed), BALL_OK);
  EXPECT_EQ(values(ball), (std::vector<unsigned>{2, 3}));
  EXPECT_EQ(closed, 0);
}

TEST(StoreTopology, WalksOverBrokenLinksStop) {
  mesh_store_T3 s;
  brindor_test::fill_grid(s, 3, 3);
  // Round node 4 the walk goes T0, T3, T6, T7, T4; send T7 back to T3 instead: a cycle
  // that never returns to the seed.
  s.neighbors.matrix(1, 7) = 3;
  zorv::dense1D<unsigned> ball;
  std::uint8_t closed = 0;
  EXPECT_EQ(get_node_ball_walk_T3(4, 0, s.connectivity.matrix, s.neighbors.matrix, ball, closed), BALL_BROKEN);
  // The length is bounded by the number of element slots, here 8 + 1, since a valid ball cannot
  // hold more elements than exist.
  EXPECT_LE(ball.size(), s.element_slots() + 1);
}

TEST(StoreTopology, EdgeElements) {
  mesh_store_T3 s;
  brindor_test::fill_grid(s, 3, 3);
  zorv::dense1D<unsigned> list;
  std::uint8_t interior = 7;
  // Edge (0, 1) lies on the boundary and belongs to T0 alone, so interior is 0; edge (4, 1) below
  // is shared by T3 and T0 and gives 1.
  get_edge_elements_T3(s, 0, 1, list, interior);
  EXPECT_EQ(values(list), (std::vector<unsigned>{0}));
  EXPECT_EQ(interior, 0);
  list.clear();
  get_edge_elements_T3(s, 4, 1, list, interior);
  EXPECT_EQ(values(list), (std::vector<unsigned>{3, 0}));
  EXPECT_EQ(interior, 1);
  list.clear();
  get_edge_elements_T3(s, 0, 8, list, interior);  // no such edge
  EXPECT_TRUE(list.empty());
  // A hint that does not hold p: the search still ends on an element holding both nodes.
  std::uint32_t seed = 5;
  find_element_of_edge_T3(4, 5, seed, s.connectivity.matrix, s.neighbors.matrix, s.work_stack, s.stamps);
  ASSERT_NE(seed, NONE);
  EXPECT_NE(local_edge_index_T3(4, 5, s.element_nodes(seed)), NO_LOCAL_INDEX);
  elements_of_edge_T3(s, 5, 4, list);
  EXPECT_EQ(values(list), (std::vector<unsigned>{6, 3}));

  mesh_store_Q4 q;
  brindor_test::fill_grid(q, 3, 3);
  list.clear();
  get_edge_elements_Q4(q, 4, 5, list, interior);
  EXPECT_EQ(values(list), (std::vector<unsigned>{4, 1}));
  EXPECT_EQ(interior, 1);
  list.clear();
  get_edge_elements_Q4(q, 0, 4, list, interior);  // the diagonal of Q0
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(interior, 0);
  list.clear();
  get_edge_elements_Q4(q, 6, 3, list, interior, 3);
  EXPECT_EQ(values(list), (std::vector<unsigned>{3}));
  EXPECT_EQ(interior, 0);
}

TEST(StoreTopology, SetsOfElementsAndNodes) {
  mesh_store_Q4 s;
  brindor_test::fill_grid(s, 3, 3);
  zorv::dense1D<unsigned> out;
  const std::uint32_t q1[1] = {1};
  // The ring holds the given elements and their neighbours over edges, in ascending order. T2
  // touches Q1 at node 4 alone and is left out.
  element_ring_Q4(s, q1, out);
  EXPECT_EQ(values(out), (std::vector<unsigned>{0, 1, 4}));
  const std::uint32_t pair[2] = {2, 3};
  element_ring_Q4(s, pair, out);
  EXPECT_EQ(values(out), (std::vector<unsigned>{0, 2, 3, 4}));
  // Q1 lies across Q0's local edge 1, the edge (1, 4). Q4 shares just node 4 with Q0, so it has no
  // local index there.
  EXPECT_EQ(neighbor_local_index(s, 0, 1), 1u);
  EXPECT_EQ(neighbor_local_index(s, 0, 4), NOT_A_NEIGHBOR);
  // An empty set counts as having one colour.
  EXPECT_TRUE(all_same_color(s, std::span<const std::uint32_t>()));
  EXPECT_TRUE(all_same_color(s, pair));
  s.colors[3] = 5;
  EXPECT_FALSE(all_same_color(s, pair));

  zorv::dense1D<unsigned> nodes;
  // Nodes are appended element by element with repeats, and the NONE fourth ids of both triangles
  // are skipped, so six ids come out.
  append_element_nodes_mixed(s.connectivity.matrix, pair, nodes);
  EXPECT_EQ(values(nodes), (std::vector<unsigned>{3, 4, 7, 3, 7, 6}));
  nodes.clear();
  // A new stamp comes before each stamped pass so that marks left by earlier queries do not hide
  // nodes from this one.
  s.stamps.next_stamp(1);
  unique_element_nodes_mixed(s.connectivity.matrix, pair, back_insert_unique_stamped(nodes, s.stamps));
  EXPECT_EQ(values(nodes), (std::vector<unsigned>{3, 4, 7, 6}));
  // This overload reads the whole connectivity and replaces the four ids still in the list with
  // each used node once, ascending.
  unique_nodes_mixed(s.connectivity.matrix, nodes);
  EXPECT_EQ(values(nodes), (std::vector<unsigned>{0, 1, 2, 3, 4, 5, 6, 7, 8}));

  mesh_store_T3 t;
  brindor_test::fill_grid(t, 3, 2);
  nodes.clear();
  t.stamps.next_stamp(1);
  const std::uint32_t tris[2] = {1, 0};
  // The order of the given elements decides the result: T1 contributes 0, 4, 3, and T0 then adds
  // just node 1.
  insert_element_nodes_T3(t.connectivity.matrix, tris, back_insert_unique_stamped(nodes, t.stamps));
  EXPECT_EQ(values(nodes), (std::vector<unsigned>{0, 4, 3, 1}));
  unique_nodes_T3(t.connectivity.matrix, nodes);
  EXPECT_EQ(values(nodes), (std::vector<unsigned>{0, 1, 2, 3, 4, 5}));
  zorv::dense1D<durev::edge2> edges;
  const std::uint32_t one[1] = {0};
  // The edges come out by local index, each directed along the counter-clockwise outline of T0 =
  // (0, 1, 4).
  collect_element_edges_T3(t.connectivity.matrix, one, edges);
  ASSERT_EQ(edges.size(), 3u);
  EXPECT_EQ(edges[0], (durev::edge2{1, 4}));
  EXPECT_EQ(edges[1], (durev::edge2{4, 0}));
  EXPECT_EQ(edges[2], (durev::edge2{0, 1}));
}

TEST(StoreTopology, MergeBitsOr) {
  bit_vector a, b;
  ASSERT_TRUE(a.resize(40));
  ASSERT_TRUE(b.resize(10));
  a.set(3);
  a.set(35);
  b.set(1);
  // The first argument is merged into the second, which keeps its length: bit 3 of a arrives in b,
  // while bit 35 lies past b's 10 bits and is dropped.
  merge_bits_or(a, b);
  EXPECT_TRUE(b.test(1));
  EXPECT_TRUE(b.test(3));
  EXPECT_EQ(b.size(), 10u);  // only below the shorter length
  EXPECT_EQ(b.count(), 2u);
}

}  // namespace
