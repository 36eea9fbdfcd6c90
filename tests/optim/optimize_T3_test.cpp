// The triangle optimiser on a triangle engine loaded with a mesh: node insertion (the
// metric of a new node, the budget with its unlimited value, locks and replaced
// triangles), the rule of the longest free edge, the hard-triangle filter, the budget of
// whole runs, and the guarantees of a run: a valid mesh, shape weight 1 without
// insertion never lowering the worst quality, and two runs giving the same bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "felmora/delaunay_t3.h"
#include "measures/store_qualities.h"
#include "mesh/hard_entity_marker.h"
#include "optim/node_insertion_T3.h"
#include "optim/optimizer_T3.h"
#include "optim/regularize.h"
#include "optim_test_meshes.h"

namespace {

using brindor::insertion_candidate_T3;
using brindor::optimizer_T3;
using durmont::Delaunay_T3;
using optim_test::mesh_input;
constexpr std::uint32_t INSIDE = brindor::INSIDE_ELEMENT;
constexpr std::uint64_t UNLIMITED = brindor::UNLIMITED_NODES;

// A jittered nx x ny grid with a metric turning over the domain, in a fresh engine.
void load_grid(Delaunay_T3& engine, unsigned nx, unsigned ny, double jitter, bool turning) {
  mesh_input in = optim_test::jittered_grid(nx, ny, jitter);
  if (turning) in.metrics = optim_test::turning_metrics(in.points, 1.0, 0.5, 0.3);
  optim_test::load(engine, in);
}

bool positive_definite(const Delaunay_T3& s, std::uint32_t n) {
  const double a = s.metrics(0, n), b = s.metrics(1, n), c = s.metrics(2, n);
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && a > 0.0 && a * c - b * b > 0.0;
}

double domain_area(unsigned nx, unsigned ny) { return double(nx - 1) * double(ny - 1); }

brindor_test::check_report check(const Delaunay_T3& s, unsigned nx, unsigned ny) {
  const mesh_input in = optim_test::jittered_grid(nx, ny, 0.0);
  return optim_test::check_live_mesh(s, optim_test::boundary_edges(in), {}, domain_area(nx, ny));
}

// Interior triangle ids of the grid: triangles with no boundary neighbour.
std::vector<std::uint32_t> interior_triangles(const Delaunay_T3& s) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t e = 0; e < s.element_slots(); ++e) {
    bool inner = !s.is_free_element(e);
    for (unsigned k = 0; k < 3 && inner; ++k) inner = s.neighbors.matrix(k, e) != brindor::store_ids::NONE;
    if (inner) out.push_back(e);
  }
  return out;
}

zorv::dense1D<insertion_candidate_T3> candidates(std::initializer_list<insertion_candidate_T3> c) {
  zorv::dense1D<insertion_candidate_T3> out;
  for (const auto& x : c) out.push_back(x);
  return out;
}

TEST(TriangleNodeInsertion, NewNodesGetAnInterpolatedMetricWhateverTheWeight) {
  // Centroid and edge midpoint, measured by shape alone (w = 1) and blended (w = 0.6).
  for (const double w : {1.0, 0.6})
    for (const std::uint32_t k : {INSIDE, 0u, 1u, 2u}) {
      SCOPED_TRACE(testing::Message() << "w " << w << ", edge " << k);
      Delaunay_T3 engine;
      load_grid(engine, 6, 6, 0.2, true);
      optimizer_T3 opt(engine, {}, true, nullptr, false);
      opt.measurer.w = w;
      const std::uint32_t e = interior_triangles(engine).front();
      std::uint64_t budget = 5;
      zorv::dense1D<unsigned> made;
      EXPECT_EQ(brindor::insert_nodes_T3(opt, candidates({{e, k}}), &budget, made), 1u);
      ASSERT_EQ(made.size(), 1u);
      EXPECT_EQ(budget, 4u);
      EXPECT_TRUE(positive_definite(engine, made[0]));
      EXPECT_NE(engine.node_element[made[0]], brindor::store_ids::NONE);
      const auto r = check(engine, 6, 6);
      EXPECT_TRUE(r.ok()) << r.text();
    }
}

TEST(TriangleNodeInsertion, UnlimitedBudgetIsNeverLowered) {
  Delaunay_T3 engine;
  load_grid(engine, 6, 6, 0.2, false);
  optimizer_T3 opt(engine, {}, true, nullptr, false);
  const std::vector<std::uint32_t> inner = interior_triangles(engine);
  std::uint64_t budget = UNLIMITED;
  zorv::dense1D<unsigned> made;
  EXPECT_EQ(brindor::insert_nodes_T3(opt, candidates({{inner[0], INSIDE}, {inner[3], INSIDE}}), &budget, made), 2u);
  EXPECT_EQ(budget, UNLIMITED);
}

TEST(TriangleNodeInsertion, BudgetLockedAndReplacedTrianglesStopOrSkip) {
  Delaunay_T3 engine;
  load_grid(engine, 6, 6, 0.2, false);
  optimizer_T3 opt(engine, {}, true, nullptr, false);
  const std::vector<std::uint32_t> inner = interior_triangles(engine);
  zorv::dense1D<unsigned> made;
  // Budget 1: the second candidate waits.
  std::uint64_t budget = 1;
  EXPECT_EQ(brindor::insert_nodes_T3(opt, candidates({{inner[0], INSIDE}, {inner[3], INSIDE}}), &budget, made), 1u);
  EXPECT_EQ(budget, 0u);
  // A triangle replaced earlier in the same call is skipped.
  budget = 10;
  made.clear();
  const std::uint32_t e = inner[5];
  EXPECT_EQ(brindor::insert_nodes_T3(opt, candidates({{e, INSIDE}, {e, INSIDE}}), &budget, made), 1u);
  // A locked seed triangle is skipped.
  ASSERT_TRUE(opt.locked_elements.resize(engine.element_slots()));
  const std::uint32_t f = interior_triangles(engine).back();
  opt.locked_elements.set(f);
  const std::size_t nodes = engine.node_slots();
  EXPECT_EQ(brindor::insert_nodes_T3(opt, candidates({{f, INSIDE}}), &budget, made), 0u);
  EXPECT_EQ(engine.node_slots(), nodes);
  const auto r = check(engine, 6, 6);
  EXPECT_TRUE(r.ok()) << r.text();
}

TEST(TriangleOptimizer, LongestFreeEdgeAndHardTriangles) {
  Delaunay_T3 engine;
  mesh_input in;
  in.points = {{0, 0}, {4, 0}, {0, 1}, {4, 1}};
  in.triangles = {{0, 1, 2}, {1, 3, 2}};
  optim_test::load(engine, in);
  // Triangle 0 = (0, 1, 2): edge 0 = (1, 2) is the longest, edge 2 = (0, 1) next.
  EXPECT_EQ(brindor::longest_free_edge_T3(engine, 0, 1.0, 0.0), 0u);
  EXPECT_EQ(brindor::longest_edge_T3(engine, 0, 1.0), 17.0);  // squared length
  // Half of the longest squared length (4.25) still leaves edge 0 and edge 2 (16).
  EXPECT_EQ(brindor::longest_free_edge_T3(engine, 0, 1.0, 0.25 * 17.0), 0u);
  EXPECT_EQ(brindor::longest_free_edge_T3(engine, 0, 1.0, 17.0), INSIDE);
  // Hard edges are never chosen: with (1, 2) hard, edge 2 wins.
  brindor::mark_edge(engine.hard_marks, 1, 2, false);
  EXPECT_EQ(brindor::longest_free_edge_T3(engine, 0, 1.0, 0.0), 2u);
  // Only the triangles whose three nodes are hard stay.
  zorv::dense1D<unsigned> list;
  list.push_back(0);
  list.push_back(1);
  brindor::keep_hard_triangles_T3(engine, list);
  EXPECT_TRUE(list.empty());
  for (std::uint32_t n : {0u, 1u, 2u}) brindor::mark_node(engine.hard_marks, n);
  list.push_back(1);
  list.push_back(0);
  brindor::keep_hard_triangles_T3(engine, list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], 0u);
}

struct budget_case {
  bool inserting;
  std::uint64_t budget;
  bool expect_unchanged;  // the budget comes back as given
  bool expect_zero;
};

TEST(TriangleOptimizer, BudgetOfARunTable) {
  const budget_case cases[] = {
      {true, UNLIMITED, true, false},   // unlimited stays unlimited
      {false, UNLIMITED, false, true},  // no insertion: the run sets it to 0
      {false, 50, false, true},
      {true, 0, false, true},  // nothing to spend but what the collapses free
  };
  for (const budget_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "inserting " << c.inserting << ", budget " << c.budget);
    Delaunay_T3 engine;
    load_grid(engine, 8, 8, 0.35, true);
    optimizer_T3 opt(engine, {}, true, nullptr, true);
    opt.measurer.w = 0.6;
    std::uint64_t budget = c.budget;
    const std::size_t nodes_before = engine.node_slots();
    const std::uint64_t room_before = brindor::remaining_nodes_budget(engine, 1000);
    // Swapping off: the swaps would mend the bad triangles the insertion is to find.
    brindor::optimize_T3(opt, 3, &budget, true, c.inserting, true, false, false, 1);
    if (c.expect_unchanged) {
      EXPECT_EQ(budget, c.budget);
    }
    if (c.expect_zero) {
      // Set to 0 at the start; each node the collapses free gives one back.
      const std::uint64_t room_after = brindor::remaining_nodes_budget(engine, 1000);
      ASSERT_GE(room_after, room_before);
      EXPECT_EQ(budget, room_after - room_before);
    }
    // Nodes are added only with insertion on and something to spend.
    EXPECT_EQ(engine.node_slots() > nodes_before, c.inserting && c.budget > 0);
    const auto r = check(engine, 8, 8);
    EXPECT_TRUE(r.ok()) << r.text();
  }
  // A finite budget falls by exactly the nodes added.
  Delaunay_T3 engine;
  load_grid(engine, 8, 8, 0.35, true);
  optimizer_T3 opt(engine, {}, true, nullptr, true);
  opt.measurer.w = 0.6;
  const std::uint64_t live_before = brindor::remaining_nodes_budget(engine, 1000);
  std::uint64_t budget = 7;
  brindor::optimize_T3(opt, 3, &budget, true, true, true, true, false, 1);
  const std::uint64_t added = live_before - brindor::remaining_nodes_budget(engine, 1000);
  EXPECT_EQ(budget, 7u - added);
}

TEST(TriangleOptimizer, ShapeWeightOneWithoutInsertionNeverLowersTheWorstQuality) {
  for (const double jitter : {0.2, 0.4}) {
    SCOPED_TRACE(jitter);
    Delaunay_T3 engine;
    load_grid(engine, 9, 7, jitter, false);
    const double before = brindor::qmin_live_elements(engine);
    optimizer_T3 opt(engine, {}, true, nullptr, true);
    std::uint64_t budget = UNLIMITED;
    brindor::optimize_T3(opt, 4, &budget, true, false, true, true, false, 1);
    EXPECT_GE(brindor::qmin_live_elements(engine), before);
    const auto r = check(engine, 9, 7);
    EXPECT_TRUE(r.ok()) << r.text();
  }
}

TEST(TriangleOptimizer, OneTriangleIsLeftAloneWithoutForcedSplits) {
  Delaunay_T3 engine;
  mesh_input in;
  in.points = {{0, 0}, {1, 0}, {0.1, 0.2}};
  in.triangles = {{0, 1, 2}};
  optim_test::load(engine, in);
  optimizer_T3 opt(engine, {}, true, nullptr, true);
  std::uint64_t budget = UNLIMITED;
  brindor::optimize_T3(opt, 5, &budget, true, true, true, true, false, 1);
  EXPECT_EQ(engine.node_slots(), 3u);
  EXPECT_EQ(optim_test::live_count(engine), 1u);
  // With the forced splits the single triangle of three hard nodes and hard sides gets a
  // node inside it.
  for (std::uint32_t n : {0u, 1u, 2u}) {
    brindor::mark_node(engine.hard_marks, n);
    brindor::mark_edge(engine.hard_marks, n, (n + 1) % 3, false);
  }
  brindor::optimize_T3(opt, 5, &budget, true, true, true, true, true, 1);
  EXPECT_EQ(optim_test::live_count(engine), 3u);
}

// The final stage of the forced splits: with an unlimited budget it repeats until no edge
// joining two hard nodes is left inside the domain (hard edges are never cut), and ends;
// with a finite budget it stops when the budget is spent, each node costing exactly one.
// The mesh stays valid and keeps its boundary either way.
TEST(TriangleOptimizer, ForcedSplitStageEndsWithNoInteriorEdgeBetweenHardNodes) {
  constexpr unsigned NX = 7, NY = 6;
  for (const std::uint64_t limit : {UNLIMITED, std::uint64_t{3}}) {
    SCOPED_TRACE(limit);
    Delaunay_T3 engine;
    load_grid(engine, NX, NY, 0.25, false);
    const mesh_input plain = optim_test::jittered_grid(NX, NY, 0.0);
    const std::vector<std::uint32_t> boundary = optim_test::boundary_edges(plain);
    for (const std::uint32_t n : boundary) brindor::mark_node(engine.hard_marks, n);
    for (std::size_t i = 0; i + 1 < boundary.size(); i += 2)
      brindor::mark_edge(engine.hard_marks, boundary[i], boundary[i + 1], false);
    for (const std::uint32_t n : {8u, 9u, 15u, 23u, 24u}) brindor::mark_node(engine.hard_marks, n);
    optimizer_T3 opt(engine, {}, true, nullptr, true);
    opt.measurer.w = 0.6;
    std::uint64_t budget = limit;
    const std::uint64_t room_before = brindor::remaining_nodes_budget(engine, 1000);
    brindor::optimize_T3(opt, 2, &budget, true, true, true, true, true, 1);
    const auto r = check(engine, NX, NY);
    EXPECT_TRUE(r.ok()) << r.text();
    const brindor_test::check_report store = brindor_test::check_store(engine);
    EXPECT_TRUE(store.ok()) << store.text();
    if (limit != UNLIMITED) {
      EXPECT_EQ(budget, 0u) << "the stage runs while the budget lasts";
      const std::uint64_t room_after = brindor::remaining_nodes_budget(engine, 1000);
      EXPECT_EQ(room_before - room_after, limit);
      continue;
    }
    EXPECT_EQ(budget, UNLIMITED);
    for (std::uint32_t e = 0; e < engine.element_slots(); ++e) {
      if (engine.is_free_element(e)) continue;
      const unsigned* c = engine.element_nodes(e);
      for (unsigned k = 0; k < 3; ++k) {
        const std::uint32_t a = c[(k + 1) % 3], b = c[(k + 2) % 3];
        if (engine.neighbors.matrix(k, e) == brindor::store_ids::NONE || brindor::is_hard_edge(engine.hard_marks, a, b))
          continue;
        EXPECT_FALSE(brindor::is_hard_node(engine.hard_marks, a) && brindor::is_hard_node(engine.hard_marks, b))
            << "interior edge " << a << " " << b;
      }
    }
  }
}

TEST(TriangleOptimizer, TwoRunsGiveTheSameBits) {
  auto run = [](Delaunay_T3& engine) {
    load_grid(engine, 10, 8, 0.35, true);
    optimizer_T3 opt(engine, {}, true, nullptr, true);
    opt.measurer.w = 0.6;
    std::uint64_t budget = UNLIMITED;
    brindor::optimize_T3(opt, 5, &budget, true, true, true, true, false, 1);
  };
  Delaunay_T3 a, b;
  run(a);
  run(b);
  EXPECT_EQ(optim_test::live_triangles(a), optim_test::live_triangles(b));
  ASSERT_EQ(a.node_slots(), b.node_slots());
  std::vector<double> pa(a.pos.matrix.data(), a.pos.matrix.data() + 2 * a.node_slots());
  std::vector<double> pb(b.pos.matrix.data(), b.pos.matrix.data() + 2 * b.node_slots());
  EXPECT_TRUE(brindor_test::bitwise_equal(pa, pb));
}

}  // namespace

namespace {

// The triangle engine's regularisation with its metric sources.
struct regularize_case {
  std::uint32_t level;
  bool background;
};

TEST(TriangleRegularizationWrapper, LevelZeroLeavesTheMeshAndBackgroundInstalledIsCut) {
  const regularize_case cases[] = {{0, false}, {0, true}, {3, false}, {3, true}};
  for (const regularize_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << ", background " << c.background);
    Delaunay_T3 engine;
    load_grid(engine, 7, 6, 0.35, true);
    engine.settings.optim_level = c.level;
    brindor::metric_sources_T3 sources(engine.metrics, engine.locator, engine.colors);
    if (c.background) {
      zorv::dense2D<std::uint32_t> triangles;
      ASSERT_TRUE(triangles.copy(engine.connectivity.matrix));
      zorv::dense1D<unsigned> marks(triangles.cols(), 0u);
      const double lo[2] = {0.0, 0.0}, hi[2] = {6.0, 5.0};
      ASSERT_EQ(brindor::build_background_mesh_T3(sources, engine, triangles, marks, lo, hi),
                brindor::BACKGROUND_INSTALLED);
      ASSERT_NE(sources.level()->manager.next_level, nullptr);
    }
    const std::vector<std::uint32_t> before = optim_test::live_triangles(engine);
    const std::vector<double> pos_before(engine.pos.matrix.data(), engine.pos.matrix.data() + 2 * engine.node_slots());
    brindor::regularize_T3(engine, c.background, sources);
    const std::vector<double> pos_after(engine.pos.matrix.data(), engine.pos.matrix.data() + 2 * engine.node_slots());
    if (c.level == 0) {
      EXPECT_EQ(optim_test::live_triangles(engine), before);
      EXPECT_TRUE(brindor_test::bitwise_equal(pos_before, pos_after));
    } else {
      EXPECT_FALSE(brindor_test::bitwise_equal(pos_before, pos_after));  // the jittered nodes move
    }
    // The background no longer falls back to the engine's own mesh once regularised.
    if (c.background) {
      EXPECT_EQ(sources.level()->manager.next_level == nullptr, c.level > 0);
    }
    for (std::uint32_t n = 0; n < engine.node_slots(); ++n)
      if (engine.node_element[n] != brindor::store_ids::NONE) {
        EXPECT_TRUE(positive_definite(engine, n)) << "node " << n;
      }
    const auto r = check(engine, 7, 6);
    EXPECT_TRUE(r.ok()) << r.text();
  }
}

}  // namespace

namespace {

// The diagonal swap of the triangle optimiser's edge operation: the long diagonal of a
// thin rhombus is replaced by the short one and the worst quality rises; a threshold no
// swap beats, a locked triangle and a boundary edge leave the store bit for bit.
TEST(EdgeOperationT3, BadDiagonalIsSwapped) {
  struct row {
    const char* name;
    double threshold;
    bool lock;
    unsigned k;  // local edge of triangle 0 (1: the diagonal, 0: a boundary side)
    bool swaps;
  };
  for (const row r : {row{"swap", 1.001, false, 1, true}, row{"threshold", 1e9, false, 1, false},
                      row{"locked", 1.001, true, 1, false}, row{"boundary", 1.001, false, 0, false}}) {
    Delaunay_T3 engine;
    mesh_input in;
    in.points = {{0.0, 0.0}, {1.0, -0.3}, {2.0, 0.0}, {1.0, 0.3}};
    in.triangles = {{0, 1, 2}, {0, 2, 3}};
    optim_test::load(engine, in);
    optimizer_T3 opt(engine, {}, true, nullptr, false);
    opt.measurer.w = 1.0;
    brindor::setup_locks_T3(opt);
    if (r.lock) opt.locked_elements.set(1);
    const double before = std::min(engine.qualities[0], engine.qualities[1]);
    const brindor_test::store_snapshot snap = brindor_test::snapshot(engine);
    brindor::edge_op_params p;
    p.swap = true;
    p.quality_factor = 0.25;
    p.gain_threshold = r.threshold;
    std::uint64_t budget = 5;
    zorv::dense1D<unsigned> fresh;
    double gain = 0.0;
    EXPECT_EQ(brindor::edge_operation_T3(opt, 0, r.k, p, &budget, fresh, gain), r.swaps) << r.name;
    EXPECT_EQ(budget, 5u);
    EXPECT_TRUE(fresh.empty());
    if (r.swaps) {
      EXPECT_GT(gain, 1.001);
      EXPECT_GT(std::min(engine.qualities[0], engine.qualities[1]), before);
      for (std::uint32_t e = 0; e < 2; ++e) {
        const unsigned* c = engine.element_nodes(e);
        EXPECT_FALSE((c[0] == 0 || c[1] == 0 || c[2] == 0) && (c[0] == 2 || c[1] == 2 || c[2] == 2)) << "diagonal 0-2 gone";
      }
      const brindor_test::check_report rep = brindor_test::check_store(engine);
      EXPECT_TRUE(rep.ok()) << rep.text();
    } else {
      EXPECT_TRUE(brindor_test::snapshot(engine) == snap) << r.name;
    }
  }
}

}  // namespace
