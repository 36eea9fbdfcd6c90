// The collapse of the triangle optimiser's edge operation: a table of fixtures on a grid
// with one short edge (a free end node removed onto a neighbour, or both merged into a new
// node; hard, locked and boundary nodes never removed; a threshold no candidate beats
// leaves the store bit for bit), a union of balls that is not a disk never merged, and a
// property run on a jittered graded mesh with the store and mesh checkers after every
// committed operation and exact node budget accounting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "felmora/delaunay_t3.h"
#include "mesh/hard_entity_marker.h"
#include "optim/optimizer_T3.h"
#include "optim_test_meshes.h"

namespace {

using brindor::optimizer_T3;
using durmont::Delaunay_T3;
using optim_test::mesh_input;
using u32 = std::uint32_t;
constexpr std::uint64_t UNLIMITED = brindor::UNLIMITED_NODES;
constexpr u32 NONE = brindor::store_ids::NONE;

std::size_t live_nodes(const Delaunay_T3& s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.node_slots(); ++i) n += s.node_element[i] != NONE ? 1u : 0u;
  return n;
}

// The triangle and local edge holding the edge a -> b (in that direction), else b -> a.
std::pair<u32, unsigned> edge_of(const Delaunay_T3& s, u32 a, u32 b) {
  for (const bool forward : {true, false})
    for (u32 e = 0; e < s.element_slots(); ++e) {
      if (s.is_free_element(e)) continue;
      const unsigned* c = s.element_nodes(e);
      for (unsigned k = 0; k < 3; ++k)
        if (c[(k + 1) % 3] == (forward ? a : b) && c[(k + 2) % 3] == (forward ? b : a)) return {e, k};
    }
  return {NONE, 0};
}

brindor::edge_op_params collapse_only(double lmin) {
  brindor::edge_op_params p;
  p.lmin = lmin;
  p.quality_factor = 0.25;
  p.gain_threshold = 1.001;
  return p;
}

struct collapse_row {
  const char* name;
  double w;
  u32 a, b;           // the short edge, b moved next to a
  bool merge;         // the merge of both ends allowed (the split flag)
  bool hard_a, hard_b;
  bool lock_b;        // b locked
  double threshold;
  bool lock_triangle;  // the triangle across the edge locked
  bool commits;
};

// Grid ids of the 6 x 6 grid: node 14 is (2, 2), 15 is (3, 2), 20 is (2, 3), 2 is (2, 0)
// on the boundary and 8 is (2, 1).
class EdgeCollapseT3 : public ::testing::TestWithParam<collapse_row> {};

TEST_P(EdgeCollapseT3, ShortEdgeInAGradedMesh) {
  const collapse_row& row = GetParam();
  constexpr unsigned NX = 6, NY = 6;
  mesh_input in = optim_test::jittered_grid(NX, NY, 0.0);
  // A graded mesh: b pulled towards a, so that the edge (a, b) is short and its triangles
  // are thin.
  in.points[row.b][0] = 0.85 * in.points[row.a][0] + 0.15 * in.points[row.b][0];
  in.points[row.b][1] = 0.85 * in.points[row.a][1] + 0.15 * in.points[row.b][1] + 0.02;
  Delaunay_T3 engine;
  optim_test::load(engine, in);
  const std::vector<u32> boundary = optim_test::boundary_edges(optim_test::jittered_grid(NX, NY, 0.0));
  auto [e, k] = edge_of(engine, row.a, row.b);
  ASSERT_NE(e, NONE) << row.name;
  if (row.hard_a) brindor::mark_node(engine.hard_marks, row.a);
  if (row.hard_b) brindor::mark_node(engine.hard_marks, row.b);
  optimizer_T3 opt(engine, {}, true, nullptr, false);
  opt.measurer.w = row.w;
  brindor::setup_locks_T3(opt);
  if (row.lock_b) opt.locked_nodes.set(row.b);
  if (row.lock_triangle) opt.locked_elements.set(engine.neighbors.matrix(k, e));
  const brindor_test::store_snapshot before = brindor_test::snapshot(engine);
  const std::size_t nodes = live_nodes(engine);
  const std::size_t slots = engine.node_slots();
  brindor::edge_op_params p = collapse_only(2.0);
  p.split = row.merge;
  p.gain_threshold = row.threshold;
  std::uint64_t budget = 3;
  zorv::dense1D<unsigned> fresh;
  double gain = 0.0;
  const bool done = brindor::edge_operation_T3(opt, e, k, p, &budget, fresh, gain);
  EXPECT_EQ(done, row.commits) << row.name;
  EXPECT_TRUE(fresh.empty()) << "a collapse reports no new node";
  if (!done) {
    EXPECT_EQ(budget, 3u);
    EXPECT_EQ(gain, row.threshold);
    EXPECT_TRUE(brindor_test::snapshot(engine) == before) << row.name;
    return;
  }
  EXPECT_GT(gain, row.threshold);
  EXPECT_EQ(live_nodes(engine), nodes - 1) << row.name;
  EXPECT_EQ(budget, 4u) << "one node less in the mesh, one more in the budget";
  const bool a_gone = engine.node_element[row.a] == NONE, b_gone = engine.node_element[row.b] == NONE;
  const bool a_inside = std::find(boundary.begin(), boundary.end(), row.a) == boundary.end();
  if (row.merge && a_inside && !row.hard_a && !row.hard_b && !row.lock_b) {
    EXPECT_TRUE(a_gone && b_gone) << "the merge comes first";
    EXPECT_EQ(engine.node_slots(), slots + 1);
  } else {
    EXPECT_TRUE(a_gone != b_gone);
    EXPECT_EQ(engine.node_slots(), slots);
  }
  if (row.hard_a) {
    EXPECT_FALSE(a_gone);
  }
  if (row.hard_b || row.lock_b) {
    EXPECT_FALSE(b_gone);
  }
  const brindor_test::check_report rep = brindor_test::check_store(engine);
  EXPECT_TRUE(rep.ok()) << row.name << rep.text();
  const brindor_test::check_report mesh =
      optim_test::check_live_mesh(engine, boundary, {}, double(NX - 1) * double(NY - 1));
  EXPECT_TRUE(mesh.ok()) << row.name << mesh.text();
  // Every mesh boundary node keeps its triangles.
  for (const u32 n : boundary) EXPECT_NE(engine.node_element[n], NONE) << "boundary node " << n;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, EdgeCollapseT3,
    ::testing::Values(collapse_row{"removal", 0.6, 14, 15, false, false, false, false, 1.001, false, true},
                      collapse_row{"removal_shape", 1.0, 14, 15, false, false, false, false, 1.001, false, true},
                      collapse_row{"merge", 0.6, 14, 15, true, false, false, false, 1.001, false, true},
                      collapse_row{"merge_shape", 1.0, 14, 15, true, false, false, false, 1.001, false, true},
                      collapse_row{"first_end_hard", 0.6, 14, 15, true, true, false, false, 1.001, false, true},
                      collapse_row{"second_end_locked", 0.6, 14, 15, true, false, false, true, 1.001, false, true},
                      collapse_row{"both_ends_hard", 0.6, 14, 15, true, true, true, false, 1.001, false, false},
                      collapse_row{"boundary_end_kept", 0.6, 2, 8, true, false, false, false, 1.001, false, true},
                      collapse_row{"boundary_end_and_hard", 0.6, 2, 8, true, false, true, false, 1.001, false, false},
                      collapse_row{"threshold", 0.6, 14, 15, true, false, false, false, 1e9, false, false},
                      collapse_row{"locked_triangle", 0.6, 14, 15, true, false, false, false, 1.001, true, false}),
    [](const ::testing::TestParamInfo<collapse_row>& i) { return std::string(i.param.name); });

// The edge (a, b) whose end nodes share a third neighbour x besides the two nodes across
// the edge: the union of their balls holds the node c inside (a, b, x), so it is not a
// disk round a and b alone and the merge is refused; at most one end node goes, and the
// merge node is taken back.
TEST(EdgeCollapseT3, UnionThatIsNotADiskIsNeverMerged) {
  for (const double w : {0.6, 1.0}) {
    SCOPED_TRACE(w);
    Delaunay_T3 engine;
    mesh_input in;
    in.points = {{0.0, 0.0}, {1.0, 0.0}, {0.5, 0.4}, {0.5, 1.2}, {-1.0, 0.0}, {2.0, 0.0}, {0.5, -1.0}};
    const u32 a = 0, b = 1, c = 2, x = 3, l = 4, r = 5, d = 6;
    in.triangles = {{a, b, c}, {b, x, c}, {x, a, c}, {a, x, l}, {b, r, x}, {a, d, b}, {a, l, d}, {b, d, r}};
    optim_test::load(engine, in);
    for (const u32 n : {x, l, r, d}) brindor::mark_node(engine.hard_marks, n);
    optimizer_T3 opt(engine, {}, true, nullptr, false);
    opt.measurer.w = w;
    brindor::setup_locks_T3(opt);
    brindor::edge_op_params p = collapse_only(2.0);
    p.split = true;
    std::uint64_t budget = 3;
    zorv::dense1D<unsigned> fresh;
    double gain = 0.0;
    const std::size_t slots = engine.node_slots();
    const bool done = brindor::edge_operation_T3(opt, 0, 2, p, &budget, fresh, gain);
    EXPECT_FALSE(engine.node_element[a] == NONE && engine.node_element[b] == NONE) << "no merge";
    EXPECT_EQ(live_nodes(engine), done ? 6u : 7u);
    EXPECT_EQ(budget, done ? 4u : 3u);
    EXPECT_EQ(engine.node_slots(), slots) << "a refused merge takes its node back";
    const brindor_test::check_report rep = brindor_test::check_store(engine);
    EXPECT_TRUE(rep.ok()) << rep.text();
    const brindor_test::check_report mesh =
        optim_test::check_live_mesh(engine, optim_test::boundary_edges(in), {}, optim_test::area_of(in));
    EXPECT_TRUE(mesh.ok()) << mesh.text();
  }
}

// Every edge of a jittered graded mesh offered in turn with the collapse, the swap and
// the split on: after every commit the store and the mesh pass their checkers, the budget
// moves by exactly the nodes freed minus the nodes created (never below 0, an unlimited
// budget never), refusals leave the store bit for bit, and no boundary or hard node
// leaves the mesh.
TEST(EdgeCollapseT3, JitteredMeshPropertyRun) {
  for (const double w : {0.5, 1.0})
    for (const std::uint64_t limit : {std::uint64_t{2}, UNLIMITED}) {
      SCOPED_TRACE(testing::Message() << "w " << w << ", limit " << limit);
      constexpr unsigned NX = 8, NY = 7;
      Delaunay_T3 engine;
      mesh_input in = optim_test::jittered_grid(NX, NY, 0.35);
      in.metrics = optim_test::turning_metrics(in.points, 0.6, 1.8, 0.3);
      optim_test::load(engine, in);
      const std::vector<u32> boundary = optim_test::boundary_edges(optim_test::jittered_grid(NX, NY, 0.0));
      const std::vector<u32> hard = {19, 20, 28};
      for (const u32 n : hard) brindor::mark_node(engine.hard_marks, n);
      optimizer_T3 opt(engine, {}, true, nullptr, true);
      opt.measurer.w = w;
      brindor::setup_locks_T3(opt);
      brindor::edge_op_params p;
      p.lmin = w < 1.0 ? 0.9 : 2.0;
      p.lmax = 1.6;
      p.split = true;
      p.swap = true;
      p.quality_factor = 0.5;
      p.gain_threshold = 1.0;
      std::uint64_t budget = limit;
      zorv::dense1D<unsigned> fresh;
      std::size_t commits = 0;
      const std::size_t first_live = live_nodes(engine);
      for (unsigned round = 0; round < 2; ++round)
        for (u32 e = 0; e < engine.element_slots(); ++e)
          for (unsigned k = 0; k < 3; ++k) {
            if (engine.is_free_element(e)) break;
            const std::uint64_t budget_before = budget;
            const std::size_t live_before = live_nodes(engine);
            const brindor_test::store_snapshot snap = brindor_test::snapshot(engine);
            double gain = 0.0;
            const bool done = brindor::edge_operation_T3(opt, e, k, p, &budget, fresh, gain);
            if (!done) {
              EXPECT_EQ(budget, budget_before);
              EXPECT_TRUE(brindor_test::snapshot(engine) == snap) << "refusal at " << e << " " << k;
              continue;
            }
            ++commits;
            const std::size_t live_after = live_nodes(engine);
            if (limit == UNLIMITED) {
              EXPECT_EQ(budget, UNLIMITED);
            } else {
              EXPECT_EQ(std::int64_t(budget) - std::int64_t(budget_before),
                        std::int64_t(live_before) - std::int64_t(live_after));
            }
            const brindor_test::check_report rep = brindor_test::check_store(engine);
            ASSERT_TRUE(rep.ok()) << rep.text();
            const brindor_test::check_report mesh =
                optim_test::check_live_mesh(engine, boundary, {}, double(NX - 1) * double(NY - 1));
            ASSERT_TRUE(mesh.ok()) << mesh.text();
          }
      EXPECT_GT(commits, 0u);
      if (w < 1.0) {
        EXPECT_LT(live_nodes(engine), first_live + fresh.size()) << "short edges were collapsed";
      }
      for (const u32 n : boundary) EXPECT_NE(engine.node_element[n], NONE) << "boundary node " << n;
      for (const u32 n : hard) EXPECT_NE(engine.node_element[n], NONE) << "hard node " << n;
    }
}

}  // namespace
