// Hard entities that cannot all be honoured: crossing hard edges, hard nodes on hard edges
// and coincident hard nodes. The higher-ranked entity (given first) is kept, the mesh stays
// valid, and the conflict is recorded in the store's second hard-entity marker, which the
// drivers turn into the node and edge errors and warnings.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "delaunay/blocking_nodes.h"
#include "delaunay/boundary_recovery.h"
#include "recovery_test_domains.h"

namespace {

using recovery_test::domain;
using recovery_test::edge;
using recovery_test::polygon;
using recovery_test::side;
using brindor::store_ids;
using pair_set = std::set<std::pair<std::uint32_t, std::uint32_t>>;

// The unit square with one edge per side: nodes 0 to 3, edges 0 to 3.
domain unit_square() {
  return polygon({0.0, 0.0}, {side{{1.0, 0.0}}, side{{1.0, 1.0}}, side{{0.0, 1.0}}, side{{0.0, 0.0}}});
}

std::pair<std::uint32_t, std::uint32_t> key(std::uint32_t a, std::uint32_t b) { return {std::min(a, b), std::max(a, b)}; }

// Two hard edges inside the square that cross: whichever the Delaunay triangulation holds,
// the one given first ends as a mesh edge, the other stays missing, and both are in the
// second marker's first edge set.
TEST(RecoveryConflicts, CrossingHardEdgesKeepTheFirstAndRecordBoth) {
  const edge horizontal = {4, 5}, vertical = {6, 7};
  for (const bool horizontal_first : {true, false}) {
    SCOPED_TRACE(horizontal_first ? "horizontal first" : "vertical first");
    domain dom = unit_square();
    dom.nodes.push_back({0.3, 0.5});
    dom.nodes.push_back({0.7, 0.5});
    dom.nodes.push_back({0.5, 0.25});
    dom.nodes.push_back({0.5, 0.7});
    const edge first = horizontal_first ? horizontal : vertical;
    const edge second = horizontal_first ? vertical : horizontal;
    dom.edges.push_back(first);
    dom.edges.push_back(second);
    durmont::Delaunay_T3 k;
    durmont::mesher::data_type d = recovery_test::record_of(dom);
    ASSERT_EQ(recovery_test::triangulate(k, d), 0);
    ASSERT_EQ(recovery_test::missing_count(k, dom.edges), 1u);

    (void)brindor::recover_boundary_T3(k, d);
    const auto edges = recovery_test::mesh_edges(k);
    EXPECT_TRUE(recovery_test::has_edge(edges, first[0], first[1]));
    EXPECT_FALSE(recovery_test::has_edge(edges, second[0], second[1]));
    std::vector<edge> kept(dom.edges.begin(), dom.edges.end() - 1);
    EXPECT_EQ(recovery_test::check_recovered(k, kept), "");
    EXPECT_EQ(recovery_test::conflict_edges(k.kernel_marks),
              (pair_set{key(first[0], first[1]), key(second[0], second[1])}));
    EXPECT_EQ(k.kernel_marks.marked_count, 0u);
  }
}

// An isolated hard node exactly on a boundary edge: the node is taken out (it ranks after
// the edge), the edge is recovered, and the node and the edge are both recorded.
TEST(RecoveryConflicts, IsolatedNodeOnABoundaryEdgeGivesWay) {
  domain dom = unit_square();
  dom.nodes.push_back({0.5, 0.0});
  dom.isolated.push_back(4);
  durmont::Delaunay_T3 k;
  durmont::mesher::data_type d = recovery_test::record_of(dom);
  ASSERT_EQ(recovery_test::triangulate(k, d), 0);
  ASSERT_EQ(recovery_test::missing_count(k, dom.edges), 1u);

  EXPECT_EQ(brindor::recover_boundary_T3(k, d), 1);
  EXPECT_EQ(recovery_test::missing_count(k, dom.edges), 0u);
  EXPECT_EQ(recovery_test::check_recovered(k, dom.edges), "");
  EXPECT_EQ(k.node_element[4], store_ids::NONE);
  EXPECT_FALSE(k.is_free_node(4));  // taken out, not freed
  EXPECT_EQ(recovery_test::conflict_nodes(k.kernel_marks, k.node_slots()), (std::vector<std::uint32_t>{4}));
  EXPECT_EQ(recovery_test::conflict_edges(k.kernel_marks), (pair_set{key(0, 1)}));
}

// A hard node of a higher-ranked edge lies on a lower-ranked boundary edge: nothing is
// removed, the boundary edge stays missing and the node and the edge are recorded.
TEST(RecoveryConflicts, HigherRankedNodeOnAnEdgeIsKept) {
  domain dom;
  dom.nodes = {{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}, {0.5, 0.0}, {0.5, 0.5}};
  dom.edges = {{4, 5}, {0, 1}, {1, 2}, {2, 3}, {3, 0}};
  durmont::Delaunay_T3 k;
  durmont::mesher::data_type d = recovery_test::record_of(dom);
  ASSERT_EQ(recovery_test::triangulate(k, d), 0);
  const brindor_test::store_snapshot before = brindor_test::snapshot(k);

  EXPECT_EQ(brindor::recover_boundary_T3(k, d), 0);
  const auto edges = recovery_test::mesh_edges(k);
  EXPECT_FALSE(recovery_test::has_edge(edges, 0, 1));
  EXPECT_TRUE(recovery_test::has_edge(edges, 4, 5));
  EXPECT_NE(k.node_element[4], store_ids::NONE);
  EXPECT_EQ(brindor_test::snapshot(k).connectivity, before.connectivity);
  EXPECT_EQ(recovery_test::conflict_nodes(k.kernel_marks, k.node_slots()), (std::vector<std::uint32_t>{4}));
  EXPECT_EQ(recovery_test::conflict_edges(k.kernel_marks).count(key(0, 1)), 1u);
  EXPECT_EQ(recovery_test::check_recovered(k, {{4, 5}, {1, 2}, {2, 3}, {3, 0}}), "");
}

// Two isolated hard nodes at one point: whichever the kernel inserted, the one given first
// ends in the mesh, the other stays out, and both are recorded (the one left out together
// with its nearest hard node).
TEST(RecoveryConflicts, CoincidentHardNodesKeepTheFirstGiven) {
  struct coincident_case {
    std::vector<std::uint32_t> isolated;
    std::uint32_t in_mesh;
    std::uint32_t left_out;
  };
  const coincident_case cases[] = {{{5, 4}, 5, 4}, {{4, 5}, 4, 5}};
  for (const coincident_case& c : cases) {
    SCOPED_TRACE(c.in_mesh);
    domain dom = unit_square();
    dom.nodes.push_back({0.5, 0.5});
    dom.nodes.push_back({0.5, 0.5});
    dom.isolated = c.isolated;
    durmont::Delaunay_T3 k;
    durmont::mesher::data_type d = recovery_test::record_of(dom);
    ASSERT_EQ(recovery_test::triangulate(k, d), 0);
    ASSERT_NE(k.node_element[4], store_ids::NONE);  // the kernel took the first id
    ASSERT_EQ(k.node_element[5], store_ids::NONE);

    EXPECT_EQ(brindor::recover_boundary_T3(k, d), 0);
    EXPECT_NE(k.node_element[c.in_mesh], store_ids::NONE);
    EXPECT_EQ(k.node_element[c.left_out], store_ids::NONE);
    EXPECT_EQ(recovery_test::conflict_nodes(k.kernel_marks, k.node_slots()), (std::vector<std::uint32_t>{4, 5}));
    EXPECT_EQ(k.kernel_marks.hard_edge_count(), 0u);
    EXPECT_EQ(recovery_test::check_recovered(k, dom.edges), "");
  }
}

// The node conflicts found by the node removal survive a later front pass that rebuilds
// the node set, when the recovery hands them in.
TEST(RecoveryConflicts, NodeRemovalConflictsSurviveTheFrontPass) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    domain dom = unit_square();
    dom.nodes.push_back({0.5, 0.0});
    dom.isolated.push_back(4);
    durmont::Delaunay_T3 k;
    durmont::mesher::data_type d = recovery_test::record_of(dom);
    ASSERT_EQ(recovery_test::triangulate(k, d), 0);
    brindor::clear_hard_entity_marker(k.kernel_marks);

    zorv::dense1D<durev::edge2> missing_edges;
    brindor::crossing_work work;
    zorv::dense1D<unsigned> missing_nodes, node_entity, conflicts;
    brindor::edge_pair_set set;
    brindor::hard_edge_map map;
    brindor::collect_missing_hard_entities_T3(k, d.connectB, d.isolated_nodes, true, missing_edges, missing_nodes,
                                              set);
    ASSERT_EQ(brindor::index_hard_entities_T3(k, d.connectB, d.isolated_nodes, node_entity, map), 0);
    EXPECT_EQ(brindor::remove_nodes_on_missing_edges_T3(k, missing_edges, missing_nodes, node_entity, map, work,
                                                        &conflicts),
              1u);
    EXPECT_EQ(conflicts.size(), 1u);
    ASSERT_EQ(missing_nodes.size(), 1u);
    EXPECT_TRUE(brindor::is_hard_node(k.kernel_marks, 4));

    // The front pass puts node 4 back (after taking out and putting back its nearest node,
    // a corner of the square: one node out, two in); the conflict stays only when handed in.
    EXPECT_EQ(brindor::insert_missing_nodes_T3(k, missing_nodes, node_entity, keep ? &conflicts : nullptr), 3u);
    EXPECT_TRUE(missing_nodes.empty());
    for (std::uint32_t v = 0; v <= 4; ++v) EXPECT_NE(k.node_element[v], store_ids::NONE) << v;
    EXPECT_EQ(brindor::is_hard_node(k.kernel_marks, 4), keep);
    EXPECT_EQ(recovery_test::check_recovered(k, {}), "");
  }
}

// A blocker on the hull (open ball) is never taken out by the front pass; the missing node
// that coincides with it stays out and both are recorded.
TEST(RecoveryConflicts, HullBlockerIsNeverTakenOut) {
  durmont::Delaunay_T3 k;
  kernel_test::build_fixture(k, {{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}}, {{0, 1, 3}, {0, 3, 2}});
  const std::uint32_t v = kernel_test::add_free_node(k, 0.0, 0.0);
  for (std::uint32_t n = 0; n <= v; ++n) (void)brindor::mark_node(k.hard_marks, n);
  zorv::dense1D<unsigned> node_entity(k.node_slots(), 1u);
  node_entity[v] = 0;  // the new node ranks first, node 0 after it
  const brindor_test::store_snapshot before = brindor_test::snapshot(k);
  zorv::dense1D<unsigned> missing(1, v);

  EXPECT_EQ(brindor::insert_missing_nodes_T3(k, missing, node_entity), 0u);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0], v);
  EXPECT_EQ(brindor_test::snapshot(k).connectivity, before.connectivity);
  EXPECT_NE(k.node_element[0], store_ids::NONE);
  EXPECT_EQ(recovery_test::conflict_nodes(k.kernel_marks, k.node_slots()), (std::vector<std::uint32_t>{0, v}));
  EXPECT_TRUE(brindor_test::check_store(k).ok()) << brindor_test::check_store(k).text();
}

}  // namespace
