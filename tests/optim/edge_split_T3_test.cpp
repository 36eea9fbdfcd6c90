// The split of the triangle optimiser's edge operation: a table of fixtures on a flat
// rhombus (a long diagonal splits and the budget falls by exactly one, an unlimited budget
// stays unlimited, refusals leave the store bit for bit, an edge joining two hard nodes is
// forced apart) and a property run on a jittered graded mesh with the store and mesh
// checkers after every committed operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "felmora/delaunay_t3.h"
#include "mesh/hard_entity_marker.h"
#include "optim/optimizer_T3.h"
#include "optim_test_meshes.h"

namespace {

using brindor::optimizer_T3;
using durmont::Delaunay_T3;
using optim_test::mesh_input;
constexpr std::uint64_t UNLIMITED = brindor::UNLIMITED_NODES;
constexpr std::uint32_t NONE = brindor::store_ids::NONE;

std::size_t live_nodes(const Delaunay_T3& s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.node_slots(); ++i) n += s.node_element[i] != NONE ? 1u : 0u;
  return n;
}

std::size_t live_triangle_count(const Delaunay_T3& s) {
  std::size_t n = 0;
  for (std::uint32_t e = 0; e < s.element_slots(); ++e) n += s.is_free_element(e) ? 0u : 1u;
  return n;
}

TEST(EdgeSplitT3, LongEdgeSplitsAndRefusalsLeaveTheStore) {
  struct row {
    const char* name;
    double threshold;
    double lmax;
    std::uint64_t budget;
    bool lock;
    bool hard_edge;   // the diagonal 0-2 is a hard edge
    bool hard_nodes;  // nodes 0 and 2 are hard, with the hard-split flag
    bool splits;
  };
  constexpr double BIG = brindor::LARGEST_DOUBLE;
  for (const row r : {row{"split", 1.001, 0.5, 5, false, false, false, true},
                      row{"unlimited budget", 1.001, 0.5, UNLIMITED, false, false, false, true},
                      row{"last node of budget", 1.001, 0.5, 1, false, false, false, true},
                      row{"threshold", 1e9, 0.5, 5, false, false, false, false},
                      row{"no budget", 1.001, 0.5, 0, false, false, false, false},
                      row{"not long", 1.001, BIG, 5, false, false, false, false},
                      row{"locked", 1.001, 0.5, 5, true, false, false, false},
                      row{"hard edge", 1.001, 0.5, 5, false, true, false, false},
                      row{"hard nodes forced", 1e-6, BIG, 5, false, false, true, true},
                      row{"hard nodes, no budget", 1e-6, BIG, 0, false, false, true, false}}) {
    Delaunay_T3 engine;
    mesh_input in;
    in.points = {{0.0, 0.0}, {2.0, -0.4}, {4.0, 0.0}, {2.0, 0.4}};
    in.triangles = {{0, 1, 2}, {0, 2, 3}};
    optim_test::load(engine, in);
    optimizer_T3 opt(engine, {}, true, nullptr, false);
    opt.measurer.w = 0.5;
    if (r.hard_edge) brindor::mark_edge(engine.hard_marks, 0, 2, false);
    if (r.hard_nodes)
      for (const std::uint32_t n : {0u, 2u}) brindor::mark_node(engine.hard_marks, n);
    brindor::setup_locks_T3(opt);
    if (r.lock) opt.locked_elements.set(1);
    const brindor_test::store_snapshot snap = brindor_test::snapshot(engine);
    brindor::edge_op_params p;
    p.split = true;
    p.hard_split = r.hard_nodes;
    p.lmax = r.lmax;
    p.quality_factor = 0.25;
    p.gain_threshold = r.threshold;
    std::uint64_t budget = r.budget;
    zorv::dense1D<unsigned> fresh;
    double gain = 0.0;
    const double before = std::min(engine.qualities[0], engine.qualities[1]);
    EXPECT_EQ(brindor::edge_operation_T3(opt, 0, 1, p, &budget, fresh, gain), r.splits) << r.name;
    if (!r.splits) {
      EXPECT_EQ(budget, r.budget) << r.name;
      EXPECT_TRUE(fresh.empty()) << r.name;
      EXPECT_EQ(gain, r.threshold) << r.name;
      EXPECT_TRUE(brindor_test::snapshot(engine) == snap) << r.name;
      continue;
    }
    EXPECT_EQ(budget, r.budget == UNLIMITED ? UNLIMITED : r.budget - 1) << r.name;
    ASSERT_EQ(fresh.size(), 1u) << r.name;
    const std::uint32_t c = fresh[0];
    EXPECT_EQ(live_nodes(engine), 5u) << r.name;
    EXPECT_EQ(live_triangle_count(engine), 4u) << r.name;
    EXPECT_NEAR(engine.pos.matrix(0, c), 2.0, 1e-12) << r.name;
    EXPECT_NEAR(engine.pos.matrix(1, c), 0.0, 1e-12) << r.name;
    EXPECT_GT(engine.metrics(0, c), 0.0) << r.name;
    if (!r.hard_nodes) {
      EXPECT_GT(gain, r.threshold) << r.name;
      double after = 1.0;
      for (std::uint32_t e = 0; e < engine.element_slots(); ++e)
        if (!engine.is_free_element(e)) after = std::min(after, engine.qualities[e]);
      EXPECT_GT(after, before) << r.name;
    }
    const brindor_test::check_report rep = brindor_test::check_store(engine);
    EXPECT_TRUE(rep.ok()) << r.name << rep.text();
    const brindor_test::check_report mesh =
        optim_test::check_live_mesh(engine, optim_test::boundary_edges(in), {}, 4.0 * 0.4);
    EXPECT_TRUE(mesh.ok()) << r.name << mesh.text();
  }
}

// Every interior edge of a jittered graded mesh offered in turn (split and swap on, a
// small length bound, a limited budget): after every commit the store and the mesh pass
// their checkers; the budget falls by exactly the nodes created and never past 0; no node
// of the mesh leaves it.
TEST(EdgeSplitT3, JitteredMeshPropertyRun) {
  for (const double w : {0.5, 1.0})
    for (const std::uint64_t limit : {std::uint64_t{7}, UNLIMITED}) {
      constexpr unsigned NX = 7, NY = 6;
      Delaunay_T3 engine;
      mesh_input in = optim_test::jittered_grid(NX, NY, 0.3);
      in.metrics = optim_test::turning_metrics(in.points, 0.4, 1.2, 0.3);
      optim_test::load(engine, in);
      const mesh_input plain = optim_test::jittered_grid(NX, NY, 0.0);
      const std::vector<std::uint32_t> boundary = optim_test::boundary_edges(plain);
      optimizer_T3 opt(engine, {}, true, nullptr, true);
      opt.measurer.w = w;
      brindor::setup_locks_T3(opt);
      brindor::edge_op_params p;
      p.split = true;
      p.swap = true;
      p.lmax = 1.2;
      p.quality_factor = 0.5;
      p.gain_threshold = 1.0;
      std::uint64_t budget = limit;
      zorv::dense1D<unsigned> fresh;
      const std::size_t old_nodes = engine.node_slots();
      std::size_t commits = 0;
      for (unsigned round = 0; round < 2; ++round)
        for (std::uint32_t e = 0; e < engine.element_slots(); ++e)
          for (unsigned k = 0; k < 3; ++k) {
            if (engine.is_free_element(e)) break;
            const std::size_t made_before = fresh.size();
            const std::uint64_t budget_before = budget;
            const brindor_test::store_snapshot snap = brindor_test::snapshot(engine);
            double gain = 0.0;
            const bool done = brindor::edge_operation_T3(opt, e, k, p, &budget, fresh, gain);
            const std::size_t made = fresh.size() - made_before;
            ASSERT_LE(made, 1u);
            EXPECT_EQ(budget, limit == UNLIMITED ? UNLIMITED : budget_before - made);
            if (!done) {
              EXPECT_EQ(made, 0u);
              EXPECT_TRUE(brindor_test::snapshot(engine) == snap) << "refusal at " << e << " " << k;
              continue;
            }
            ++commits;
            const brindor_test::check_report rep = brindor_test::check_store(engine);
            ASSERT_TRUE(rep.ok()) << rep.text();
            const brindor_test::check_report mesh =
                optim_test::check_live_mesh(engine, boundary, {}, double(NX - 1) * double(NY - 1));
            ASSERT_TRUE(mesh.ok()) << mesh.text();
          }
      // With the size term the long edges split; with shape alone a split rarely beats the
      // jittered triangles, so only the bookkeeping is checked there.
      if (w < 1.0) {
        EXPECT_GT(fresh.size(), 0u);
        EXPECT_GT(commits, 0u);
      }
      if (limit != UNLIMITED) {
        EXPECT_EQ(budget + fresh.size(), limit);
      }
      for (std::uint32_t n = 0; n < old_nodes; ++n) EXPECT_NE(engine.node_element[n], NONE) << "node " << n;
    }
}

}  // namespace
