// The pieces of the recovery on small fixtures: the crossing test, the crossing search, a
// recovery by one flip, the entity ranks and the missing lists, and the memory paths.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "delaunay/boundary_recovery.h"
#include "delaunay/edge_recovery.h"
#include "mesh/random.h"
#include "pexum/vector_num.h"
#include "recovery_test_domains.h"

namespace {

using brindor::store_ids;
using recovery_test::domain;
using recovery_test::polygon;
using recovery_test::side;
constexpr std::uint32_t NONE = store_ids::NONE;

// The crossing test of the segment (0, 0) -> (1, 0) (nodes 0 and 1) against edges (c, d).
TEST(RecoveryMethods, SegmentCrossesEdgeTable) {
  struct crossing_case {
    const char* name;
    std::array<double, 2> c, d;  // positions; an id below 2 names a segment end instead
    int c_end, d_end;            // -1: a new node, 0 or 1: that end of the segment
    bool crosses;
    int node;                    // -1: none, 0: c, 1: d
  };
  const crossing_case cases[] = {
      {"proper crossing", {0.5, -1.0}, {0.5, 1.0}, -1, -1, true, -1},
      {"both ends above", {0.2, 0.5}, {0.8, 0.5}, -1, -1, false, -1},
      {"both ends just below", {0.2, -1e-3}, {0.8, -2e-3}, -1, -1, false, -1},
      {"end on the segment", {0.5, 0.0}, {0.5, 1.0}, -1, -1, true, 0},
      {"other end on the segment", {0.3, -1.0}, {0.25, 0.0}, -1, -1, true, 1},
      {"end on the line past b", {1.5, 0.0}, {1.5, 1.0}, -1, -1, false, -1},
      {"crossing near b", {0.999, -1e-3}, {0.9995, 1e-3}, -1, -1, true, -1},
      {"from a along the segment", {0, 0}, {0.5, 0.0}, 0, -1, true, 1},
      {"from a upwards", {0, 0}, {0.5, 0.5}, 0, -1, false, -1},
      {"from a backwards", {0, 0}, {-0.5, 0.0}, 0, -1, false, -1},
      {"into b along the segment", {0.4, 0.0}, {0, 0}, -1, 1, true, 0},
      {"from b upwards", {0, 0}, {0.5, 0.5}, 1, -1, false, -1},
  };
  for (const crossing_case& c : cases) {
    SCOPED_TRACE(c.name);
    brindor::mesh_store_T3 s;
    const double id[3] = {1.0, 0.0, 1.0};
    const double A[2] = {0.0, 0.0}, B[2] = {1.0, 0.0};
    ASSERT_EQ(brindor::add_node_T3(s, A, id), 0u);
    ASSERT_EQ(brindor::add_node_T3(s, B, id), 1u);
    const std::uint32_t ci = c.c_end >= 0 ? std::uint32_t(c.c_end) : brindor::add_node_T3(s, c.c.data(), id);
    const std::uint32_t di = c.d_end >= 0 ? std::uint32_t(c.d_end) : brindor::add_node_T3(s, c.d.data(), id);
    std::uint32_t node = 7;
    EXPECT_EQ(brindor::segment_crosses_edge_T3(s, 0, 1, ci, di, node), c.crosses);
    EXPECT_EQ(node, c.node < 0 ? NONE : (c.node == 0 ? ci : di));
  }
}

// The crossing search lists exactly the mesh edges that the segment crosses, each once,
// and counts the ones met at a node.
TEST(RecoveryMethods, CrossingSearchFollowsTheSegment) {
  struct search_case {
    unsigned nx, ny;
    std::uint32_t a, b;
    bool hits;
  };
  // Grid nodes j * nx + i at (i, j), each cell cut along its rising diagonal.
  const search_case cases[] = {
      {7, 5, 8, 25, false},   // (1, 1) -> (4, 3): interior ends, no node on the way
      {7, 5, 8, 26, true},    // (1, 1) -> (5, 3) passes through (3, 2)
      {7, 5, 22, 11, false},  // (1, 3) -> (4, 1), against the diagonals
      {7, 5, 25, 8, false},   // the first case from the other end
      {5, 3, 0, 13, false},   // (0, 0) -> (3, 2): ends on the mesh boundary
      {5, 3, 0, 14, true},    // (0, 0) -> (4, 2) passes through (2, 1)
      {5, 3, 10, 4, true},    // (0, 2) -> (4, 0) passes through (2, 1)
      {5, 3, 10, 8, false},   // (0, 2) -> (3, 1)
  };
  for (const search_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " -> " + std::to_string(c.b));
    durmont::Delaunay_T3 k;
    kernel_test::build_grid_fixture(k, c.nx, c.ny);
    brindor::crossing_list crossed;
    brindor::crossing_work work;
    std::uint64_t hits = 0;
    brindor::find_crossed_edges_T3(k, c.a, c.b, crossed, true, hits, work);
    EXPECT_EQ(hits > 0, c.hits);
    std::set<std::pair<std::uint32_t, std::uint32_t>> listed, expected;
    for (std::size_t i = 0; i < crossed.size(); ++i)
      EXPECT_TRUE(listed.insert({std::min(crossed[i].edge.a, crossed[i].edge.b), std::max(crossed[i].edge.a, crossed[i].edge.b)}).second);
    // Brute force: every mesh edge met by the segment away from a node.
    for (const auto& [p, q] : recovery_test::mesh_edges(k)) {
      if ((p == c.a && q == c.b) || (p == c.b && q == c.a)) continue;
      std::uint32_t node = 0;
      if (brindor::segment_crosses_edge_T3(k, c.a, c.b, p, q, node) && node == NONE) expected.insert({p, q});
    }
    EXPECT_EQ(listed, expected);
    EXPECT_FALSE(listed.empty());
  }
}

// A missing edge crossed by one edge of a convex quadrilateral is recovered by one flip,
// which takes one draw of the recovery generator; an edge present from the start counts.
TEST(RecoveryMethods, OneFlipRecoversAnEdge) {
  durmont::Delaunay_T3 k;
  kernel_test::build_fixture(k, {{0.0, 0.0}, {1.0, -0.2}, {2.0, 0.1}, {1.0, 1.0}}, {{0, 1, 3}, {1, 2, 3}});
  zorv::dense1D<durev::edge2> missing;
  brindor::crossing_work work;
  missing.push_back({0, 2});
  missing.push_back({0, 1});  // present
  zorv::dense2D<unsigned> connectB(2, 2);
  connectB(0, 0) = 0, connectB(1, 0) = 2, connectB(0, 1) = 0, connectB(1, 1) = 1;
  brindor::hard_edge_map map;
  map.build(connectB);
  brindor::mt19937_engine g(1), reference(1);
  EXPECT_EQ(brindor::recover_edges_by_swaps_T3(k, missing, map, work, g), 2u);
  EXPECT_TRUE(missing.empty());
  (void)reference();
  EXPECT_TRUE(g == reference);
  EXPECT_TRUE(brindor::edge_present_T3(k, 0, 2));
  EXPECT_FALSE(brindor::edge_present_T3(k, 1, 3));
  EXPECT_TRUE(brindor_test::check_store(k).ok()) << brindor_test::check_store(k).text();
  EXPECT_EQ(k.kernel_marks.hard_edge_count(), 0u);
}

// Two crossings, in whichever order the draws take them, end in the edge.
TEST(RecoveryMethods, SeveralFlipsRecoverAnEdge) {
  durmont::Delaunay_T3 k;
  kernel_test::build_fixture(k, {{0.0, 0.0}, {2.0, -1.0}, {4.0, 0.0}, {1.0, 1.0}, {3.0, 1.0}},
                             {{0, 1, 3}, {1, 4, 3}, {1, 2, 4}});
  zorv::dense1D<durev::edge2> missing;
  brindor::crossing_work work;
  missing.push_back({0, 2});
  zorv::dense2D<unsigned> connectB(2, 1);
  connectB(0, 0) = 0, connectB(1, 0) = 2;
  brindor::hard_edge_map map;
  map.build(connectB);
  brindor::mt19937_engine g(1), untouched(1);
  EXPECT_EQ(brindor::recover_edges_by_swaps_T3(k, missing, map, work, g), 1u);
  EXPECT_TRUE(missing.empty());
  EXPECT_FALSE(g == untouched);
  EXPECT_TRUE(brindor::edge_present_T3(k, 0, 2));
  EXPECT_TRUE(brindor_test::check_store(k).ok()) << brindor_test::check_store(k).text();
}

// A segment through a node (collinear within the tolerance) is a node hit: no flip is
// tried, no draw is taken, the edge stays listed and the mesh is unchanged.
TEST(RecoveryMethods, SegmentThroughANodeIsLeftToTheNodeRemoval) {
  durmont::Delaunay_T3 k;
  kernel_test::build_fixture(k, {{0.0, 0.0}, {1.0, -1e-14}, {2.0, 0.0}, {1.0, 1.0}}, {{0, 1, 3}, {1, 2, 3}});
  zorv::dense1D<durev::edge2> missing;
  brindor::crossing_work work;
  missing.push_back({0, 2});
  zorv::dense2D<unsigned> connectB(2, 1);
  connectB(0, 0) = 0, connectB(1, 0) = 2;
  brindor::hard_edge_map map;
  map.build(connectB);
  brindor::mt19937_engine g(1), untouched(1);
  const brindor_test::store_snapshot before = brindor_test::snapshot(k);
  EXPECT_EQ(brindor::recover_edges_by_swaps_T3(k, missing, map, work, g), 0u);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_TRUE(g == untouched);
  EXPECT_TRUE(brindor_test::snapshot(k) == before);
}

// Entity ranks and the edge map: first column wins, isolated entries follow the columns.
TEST(RecoveryMethods, EntitiesRankByInputOrder) {
  durmont::Delaunay_T3 k;
  domain dom;
  dom.nodes = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}, {0.2, 0.5}};
  dom.edges = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {2, 1}, {1, 2}};
  dom.isolated = {4, 5, 0};
  durmont::mesher::data_type d = recovery_test::record_of(dom);
  ASSERT_EQ(recovery_test::triangulate(k, d), 0);
  zorv::dense1D<unsigned> node_entity;
  brindor::hard_edge_map map;
  ASSERT_EQ(brindor::index_hard_entities_T3(k, d.connectB, d.isolated_nodes, node_entity, map), 0);
  ASSERT_EQ(node_entity.size(), k.node_slots());
  EXPECT_EQ(node_entity[0], 0u);
  EXPECT_EQ(node_entity[1], 0u);
  EXPECT_EQ(node_entity[2], 1u);
  EXPECT_EQ(node_entity[3], 2u);
  EXPECT_EQ(node_entity[4], 3u);  // used by edge 3 and isolated entry 0
  EXPECT_EQ(node_entity[5], 6u + 1u);  // isolated entry 1, no edge: E + 1
  for (std::size_t v = 6; v < node_entity.size(); ++v) EXPECT_EQ(node_entity[v], brindor::NO_ENTITY);
  EXPECT_EQ(map.size(), 4u);
  EXPECT_EQ(map.find(2, 1), 1u);
  EXPECT_EQ(map.find(1, 2), 1u);
  EXPECT_EQ(map.find(4, 3), 3u);
  EXPECT_EQ(map.find(0, 2), brindor::NO_ENTITY);
}

// A missing edge given twice (in either orientation) is listed once, in the orientation of
// its first column; ids that are not nodes make an edge missing without harm.
TEST(RecoveryMethods, MissingEdgesAreListedOnce) {
  durmont::Delaunay_T3 k;
  domain dom = polygon({0.0, 0.0}, {side{{1.0, 0.0}}, side{{1.0, 0.001}}, side{{0.0, 0.001}, 20}, side{{0.0, 0.0}}});
  dom.edges.push_back({1, 0});
  dom.edges.push_back({0, 1});
  dom.edges.push_back({3, 1000});
  durmont::mesher::data_type d = recovery_test::record_of(dom);
  ASSERT_EQ(recovery_test::triangulate(k, d), 0);
  zorv::dense1D<durev::edge2> missing;
  zorv::dense1D<unsigned> nodes;
  brindor::edge_pair_set set;
  brindor::collect_missing_hard_entities_T3(k, d.connectB, d.isolated_nodes, true, missing, nodes, set);
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0].a, 0u);
  EXPECT_EQ(missing[0].b, 1u);
  EXPECT_EQ(missing[1].a, 3u);
  EXPECT_EQ(missing[1].b, 1000u);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0], 1000u);

  // The recovery restores the real edge and records the impossible one.
  EXPECT_EQ(brindor::recover_boundary_T3(k, d), 1);
  EXPECT_TRUE(brindor::edge_present_T3(k, 0, 1));
  EXPECT_EQ(recovery_test::conflict_edges(k.kernel_marks), (std::set<std::pair<std::uint32_t, std::uint32_t>>{{3, 1000}}));
  EXPECT_EQ(k.kernel_marks.marked_count, 0u);
  EXPECT_TRUE(brindor_test::check_store(k).ok());
}

// The node table that cannot be sized gives -199 "SYSTEM MEMORY ERROR" at line 839 with an
// empty second marker; any other allocation failure escapes as std::bad_alloc. Either way
// the mesh stays a valid triangulation. Every allocation of one recovery is failed in turn.
TEST(RecoveryMethods, MemoryFailuresLeaveAValidMesh) {
  const domain dom = polygon({0.0, 0.0}, {side{{1.0, 0.0}}, side{{1.0, 0.001}}, side{{0.0, 0.001}, 30},
                                          side{{0.0, 0.0}}});
  std::uint64_t allocations = 0;
  {
    durmont::Delaunay_T3 k;
    durmont::mesher::data_type d = recovery_test::record_of(dom);
    ASSERT_EQ(recovery_test::triangulate(k, d), 0);
    const std::uint64_t start = zorv::pexum::allocation_count();
    ASSERT_EQ(brindor::recover_boundary_T3(k, d), 1);
    allocations = zorv::pexum::allocation_count() - start;
  }
  ASSERT_GT(allocations, 0u);
  bool saw_code = false, saw_throw = false;
  for (std::uint64_t n = 1; n <= allocations; ++n) {
    durmont::Delaunay_T3 k;
    durmont::mesher::data_type d = recovery_test::record_of(dom);
    ASSERT_EQ(recovery_test::triangulate(k, d), 0);
    zorv::pexum::fail_allocation_at(n);
    std::int32_t r = 0;
    bool threw = false;
    try {
      r = brindor::recover_boundary_T3(k, d);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    zorv::pexum::clear_allocation_failure();
    saw_throw = saw_throw || threw;
    EXPECT_TRUE(brindor_test::check_store(k).ok()) << "failing allocation " << n;
    EXPECT_EQ(k.hard_check_flag, 0u);
    if (d.error_code != 0) {
      saw_code = true;
      EXPECT_EQ(d.error_code, -199);
      EXPECT_STREQ(d.error_name, "SYSTEM MEMORY ERROR");
      EXPECT_NE(std::string(d.error_msg).find("Insufficient memory."), std::string::npos);
      EXPECT_NE(std::string(d.error_msg).find("felmora\\delaunay_t3, line = 839."), std::string::npos);
      EXPECT_EQ(r, 0);
      EXPECT_EQ(k.kernel_marks.marked_count, 0u);
      EXPECT_EQ(k.kernel_marks.hard_edge_count(), 0u);
    }
  }
  EXPECT_TRUE(saw_code);
  EXPECT_TRUE(saw_throw);
}

// Without memory for the node table the answer is -199 and the table is left empty.
TEST(RecoveryMethods, NodeTableFailureIsReported) {
  durmont::Delaunay_T3 k;
  const domain dom = polygon({0.0, 0.0}, {side{{1.0, 0.0}}, side{{1.0, 1.0}}, side{{0.0, 1.0}}, side{{0.0, 0.0}}});
  durmont::mesher::data_type d = recovery_test::record_of(dom);
  ASSERT_EQ(recovery_test::triangulate(k, d), 0);
  zorv::dense1D<unsigned> node_entity;
  brindor::hard_edge_map map;
  zorv::pexum::fail_allocation_at(1);
  const std::int32_t r = brindor::index_hard_entities_T3(k, d.connectB, d.isolated_nodes, node_entity, map);
  zorv::pexum::clear_allocation_failure();
  EXPECT_EQ(r, brindor::RECOVERY_MEMORY_ERROR);
  EXPECT_TRUE(node_entity.empty());
}

}  // namespace
