// The quad optimiser runs and the quad regularisation: per-pass counts, the node budget,
// the second run, locks, the smoothing-only run, and the guarantees of a run: with shape
// weight 1 and no node insertion the worst quality never falls, a unit grid is a fixed
// point bit for bit, every run leaves a valid store and mesh, progress never goes back,
// an interruption stops the run cleanly, and two runs give the same bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "brindor/mesher.h"
#include "brindor/progress_bar.h"
#include "mesh/element_ops.h"
#include "optim/converter_step_Q4.h"
#include "optim/optimizer_Q4.h"
#include "optim/regularize.h"
#include "quad_test_meshes.h"

namespace {

using brindor::Delaunay_Q4;
using brindor::task_Q4;
using quad_test::u32;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A root task over a bar of one step for the engine, with a handler that records every
// progress value and answers true from its `stop_at`-th call on (0: never).
struct run_context {
  // After attach, the settings hold a raw pointer to this object and the engine holds its task.
  // The context must therefore stay at the same address and outlive the run; the tests declare it
  // after the store and never copy it.
  brindor::mesher::data_type data;
  brindor::mesher::settings_type settings;
  std::vector<double> progress;
  unsigned stop_at = 0;
  zorv::Ptr<task_Q4> root;

  // The value is recorded before the test, so the size of the list is the number of the current
  // call: with stop_at = 1 the very first call already answers true. The comparison is >=, so any
  // later call would answer true as well.
  static bool handler(void* p, double v) {
    auto* c = static_cast<run_context*>(p);
    c->progress.push_back(v);
    return c->stop_at != 0 && c->progress.size() >= c->stop_at;
  }
  // The handler and its context pointer go into the settings before the root task is built from
  // them. Storing the task in the engine is what lets the regularize helper below pass it on.
  void attach(Delaunay_Q4& engine) {
    settings.interrupt_hdl = &handler;
    settings.pass_thru = this;
    root = task_Q4::make_root(settings, zorv::progress_bar::make(1, 0.0, 1.0), data);
    engine.task = root;
  }
  // Equal neighbours are accepted, and an empty or one-entry list counts as monotone, so a test
  // that needs proof of reporting must check for emptiness separately.
  bool monotone() const {
    for (std::size_t i = 1; i < progress.size(); ++i)
      if (progress[i] < progress[i - 1]) return false;
    return true;
  }
};

// Engine settings of the quality guarantee: shape weight 1, no node insertion.
void shape_only(Delaunay_Q4& s) {
  s.settings.node_inserting_flag = false;
  s.settings.shape_quality_weight = 1.0;
}

// Both weights and the task are read from the store at the time of the call, so a test has to
// change its settings or attach a context before calling this.
void regularize(Delaunay_Q4& s, std::uint32_t level, bool all_quad = false, bool strict = false) {
  brindor::regularize_Q4(s, level, all_quad, strict, false, s.settings.shape_quality_weight, s.settings.quad_weight,
                         s.task);
}

TEST(OptimizerPasses, ElementCountsPerPass) {
  // Both rows fit the larger of 4k and 0.04 n 2^(k-1), capped at n. For n = 50, pass 3 gives
  // max(12, 8) = 12, pass 5 gives max(20, 32) = 32, and pass 6 would give 64 and is cut to 50. For
  // n = 1000 the second term leads from the first pass on.
  const std::vector<std::uint64_t> fifty = {4, 8, 12, 16, 32, 50, 50, 50, 50, 50};
  const std::vector<std::uint64_t> thousand = {40, 80, 160, 320, 640, 1000, 1000, 1000, 1000, 1000};
  for (std::uint32_t k = 1; k <= 10; ++k) {
    EXPECT_EQ(brindor::pass_element_count(k, 50), fifty[k - 1]) << k;
    EXPECT_EQ(brindor::pass_element_count(k, 1000), thousand[k - 1]) << k;
  }
  // A mesh smaller than the minimum of a pass is simply taken whole: 12 would be due in pass 3,
  // but there are only 5 elements.
  EXPECT_EQ(brindor::pass_element_count(3, 5), 5u);
}

TEST(Regularization, NodeBudgetTable) {
  Delaunay_Q4 s;
  quad_test::fill(s, {4, 4, 0.0, quad_test::cells::quads, true});  // 16 live nodes
  const double p[2] = {9.0, 9.0}, m[3] = {1.0, 0.0, 1.0};
  brindor::add_node_Q4(s, p, m);  // an element-less node is not live
  struct row {
    std::uint32_t limit;
    std::uint64_t budget;
  };
  // The limit bounds the total of live nodes, and the budget is what is left of it: 20 - 16 = 4,
  // where counting the loose node would give 3. Limits at or below the present count yield 0
  // instead of wrapping around in unsigned arithmetic. The largest 32-bit value stands for no
  // limit.
  for (const row r : {row{0xFFFFFFFFu, brindor::UNLIMITED_NODES}, row{16, 0}, row{10, 0}, row{0, 0}, row{20, 4}})
    EXPECT_EQ(brindor::optimisation_node_budget(s, r.limit), r.budget) << r.limit;
}

TEST(Regularization, SecondRunTable) {
  struct row {
    std::uint32_t level;
    double qmin;
    bool all_quad;
    std::uint64_t triangles;
    std::uint32_t second;
  };
  // Two causes ask for a second run: a worst quality below 0.01 (0.01 itself does not, NaN does),
  // or triangles left when all quadrangles were requested. The second run is two levels lower, so
  // 3 gives 1, 5 gives 3 and 10 gives 8, while levels 1 and 2 give 0, meaning none. Leftover
  // triangles without the all-quad request do not count.
  const row rows[] = {
      {3, 0.005, false, 0, 1}, {3, 0.01, false, 0, 0}, {3, NaN, false, 0, 1},   {2, 0.0, false, 0, 0},
      {1, 0.0, false, 0, 0},   {3, 0.5, true, 2, 1},   {3, 0.5, true, 0, 0},    {5, 0.001, false, 0, 3},
      {3, 0.5, false, 4, 0},   {10, 0.2, true, 1, 8},
  };
  for (const row& r : rows)
    EXPECT_EQ(brindor::second_run_level(r.level, r.qmin, r.all_quad, r.triangles), r.second)
        << r.level << " " << r.qmin << " " << r.all_quad << " " << r.triangles;
}

TEST(Regularization, UnitGridIsAFixedPointBitForBit) {
  for (const std::uint32_t level : {1u, 3u, 6u})
    for (const double w : {1.0, 0.6}) {
      Delaunay_Q4 s;
      quad_test::fill(s, {6, 5, 0.0, quad_test::cells::quads, true});
      s.settings.shape_quality_weight = w;
      // The snapshot is compared exactly, with no tolerance. A node moved away and put back with a
      // rounding error would already fail here, at either weight.
      const quad_test::mesh_state before = quad_test::state_of(s);
      regularize(s, level);
      EXPECT_TRUE(quad_test::state_of(s) == before) << level << " " << w;
    }
}

TEST(Regularization, ShapeWeightOneWithoutInsertionNeverLowersTheWorstQuality) {
  for (const quad_test::cells kind : {quad_test::cells::quads, quad_test::cells::mixed, quad_test::cells::triangles})
    for (const double jitter : {0.1, 0.3})
      for (const std::uint32_t level : {1u, 3u}) {
        SCOPED_TRACE(testing::Message() << int(kind) << " " << jitter << " " << level);
        Delaunay_Q4 s;
        const quad_test::grid_layout g{8, 7, jitter, kind, true};
        quad_test::fill(s, g);
        shape_only(s);
        // Both figures are recomputed from the mesh rather than read from the stored qualities, so
        // a stale stored value cannot hide a loss. The minimum may stay equal, since the worst
        // element may have no way to improve, but the mean has to rise on a jittered grid.
        const quad_test::quality_figures before = quad_test::recomputed(s);
        regularize(s, level);
        const quad_test::quality_figures after = quad_test::recomputed(s);
        EXPECT_GE(after.min, before.min);
        EXPECT_GT(after.mean, before.mean);
        quad_test::expect_valid(s, g);
      }
}

TEST(Regularization, ValidMeshStaysValidAtTheDefaults) {
  for (const quad_test::cells kind : {quad_test::cells::quads, quad_test::cells::mixed})
    for (const std::uint32_t level : {2u, 3u, 10u}) {
      Delaunay_Q4 s;
      const quad_test::grid_layout g{9, 9, 0.35, kind, true};
      quad_test::fill(s, g);
      regularize(s, level);
      // With the default settings the objective is not shape alone and nodes may be inserted, so
      // the worst quality may end below its starting value. What is demanded is only that it stays
      // above a tiny positive floor, meaning no element folds.
      EXPECT_GE(quad_test::recomputed(s).min, 1e-12);
      quad_test::expect_valid(s, g);
    }
}

TEST(Regularization, FoldedNodeIsUntangled) {
  Delaunay_Q4 s;
  const quad_test::grid_layout g{6, 6, 0.0, quad_test::cells::mixed, true};
  quad_test::fill(s, g);
  // The node leaves (2, 3) and passes its right neighbour at x = 3, which turns elements around it
  // over and gives them a negative quality. The assertion after it confirms the fold; without one
  // the rest of the test would prove nothing.
  quad_test::move_node(s, quad_test::node_id(g, 2, 3), 3.4, 3.2);
  ASSERT_LT(quad_test::recomputed(s).min, 0.0);
  regularize(s, 3);
  EXPECT_GT(quad_test::recomputed(s).min, 0.1);
  quad_test::expect_valid(s, g);
}

TEST(Regularization, LevelZeroChangesNothingAndDoesNotCompact) {
  Delaunay_Q4 s;
  const quad_test::grid_layout g{5, 5, 0.3, quad_test::cells::quads, true};
  quad_test::fill(s, g);
  // Five by five nodes make 16 cells, so this frees the last slot. A run that compacts would drop
  // it and lower the slot count, which is how the checks below can tell that level 0 returns
  // before compaction.
  brindor::remove_element_Q4(s, 15);
  const quad_test::mesh_state before = quad_test::state_of(s);
  const std::size_t slots = s.element_slots();
  regularize(s, 0);
  EXPECT_TRUE(quad_test::state_of(s) == before);
  EXPECT_EQ(s.element_slots(), slots);
  EXPECT_TRUE(s.is_free_element(15));
}

TEST(Regularization, BudgetAfterARunTable) {
  struct row {
    bool inserting;
    std::uint64_t budget_in;
    std::uint64_t budget_out;
  };
  // Switching insertion off forces the budget to 0 even if it came in unlimited; with insertion
  // on, the incoming value is kept.
  for (const row r : {row{false, brindor::UNLIMITED_NODES, 0}, row{true, 0, 0},
                      row{true, brindor::UNLIMITED_NODES, brindor::UNLIMITED_NODES}, row{true, 7, 7}}) {
    Delaunay_Q4 s;
    quad_test::fill(s, {5, 5, 0.3, quad_test::cells::mixed, true});
    brindor::optimizer_Q4 opt(s, zorv::Ptr<task_Q4>(), true, false, true, false);
    std::uint64_t budget = r.budget_in;
    // A node is live when some element refers to it. The count is signed because the balance below
    // can go either way: with a budget of 7 and three more live nodes after the run, 7 - 3 = 4
    // must remain, and freed nodes raise the budget again, even from 0.
    const auto live_nodes = [&s] {
      std::int64_t n = 0;
      for (std::size_t v = 0; v < s.node_slots(); ++v) n += s.node_element[v] != quad_test::NONE ? 1 : 0;
      return n;
    };
    const std::int64_t before = live_nodes();
    brindor::optimize_Q4(opt, 3, 0.7, &budget, true, r.inserting, true, true, false, 1);
    // The budget in effect (budget_out before any operation) follows the nodes the edge
    // operations add and free; the unlimited budget never changes.
    if (r.budget_out == brindor::UNLIMITED_NODES)
      EXPECT_EQ(budget, r.budget_out);
    else
      EXPECT_EQ(std::int64_t(budget), std::int64_t(r.budget_out) + before - live_nodes())
          << r.inserting << " " << r.budget_in;
  }
}

TEST(Regularization, LevelFifteenRunsAsLevelTen) {
  Delaunay_Q4 a, b;
  const quad_test::grid_layout g{7, 7, 0.3, quad_test::cells::mixed, true};
  quad_test::fill(a, g);
  quad_test::fill(b, g);
  // Identical bits from levels 15 and 10 show that a level above the highest is capped and not run
  // with extra passes.
  regularize(a, 15);
  regularize(b, 10);
  EXPECT_TRUE(quad_test::state_of(a) == quad_test::state_of(b));
}

TEST(Regularization, StrictQuadLocksEveryQuadrangleAndItsNodes) {
  Delaunay_Q4 s;
  const quad_test::grid_layout g{8, 8, 0.3, quad_test::cells::mixed, true};
  quad_test::fill(s, g);
  // Recorded before the run, because merging triangles creates new quadrangles whose nodes were
  // free to move and must not be held to their old positions.
  std::vector<bool> in_quad(s.node_slots(), false);
  for (std::size_t e = 0; e < s.element_slots(); ++e)
    if (s.connectivity.matrix(3, e) != quad_test::NONE)
      for (unsigned r = 0; r < 4; ++r) in_quad[s.connectivity.matrix(r, e)] = true;
  const quad_test::mesh_state before = quad_test::state_of(s);
  regularize(s, 3, false, true);
  const quad_test::mesh_state after = quad_test::state_of(s);
  for (std::size_t n = 0; n < s.node_slots(); ++n)
    if (in_quad[n]) {
      EXPECT_EQ(after.pos[2 * n], before.pos[2 * n]) << n;
      EXPECT_EQ(after.pos[2 * n + 1], before.pos[2 * n + 1]) << n;
    }
  quad_test::expect_valid(s, g);
}

TEST(Regularization, LocksTable) {
  Delaunay_Q4 s;
  quad_test::fill(s, {4, 3, 0.0, quad_test::cells::mixed, false});  // 0 quad, 1-2 triangles, 3 quad, ...
  // Three independent causes are set up on a grid of 3 x 2 cells: element 0 has no subdomain and
  // is locked in both rounds, the removed element 4 must not be locked in either, and node 11 is
  // locked by its hard mark without any help from an element.
  s.colors[0] = brindor::store_ids::NO_SUBDOMAIN;
  brindor::remove_element_Q4(s, 4);
  brindor::mark_node(s.hard_marks, 11);
  for (const bool lock_quads : {false, true}) {
    brindor::optimizer_Q4 opt(s, zorv::Ptr<task_Q4>(), true, false, true, lock_quads);
    brindor::setup_locks_Q4(opt);
    for (std::size_t e = 0; e < s.element_slots(); ++e) {
      const bool removed = s.is_free_element(e);
      const bool quad = s.connectivity.matrix(3, e) != quad_test::NONE;
      const bool expected = !removed && (e == 0 || (lock_quads && quad));
      EXPECT_EQ(opt.locked_elements.test(e), expected) << e << " " << lock_quads;
    }
    for (u32 n = 0; n < s.node_slots(); ++n) {
      // A node is expected to be locked if it carries the hard mark or is a corner of a locked
      // element. The fourth entry of a triangle is NONE, which equals no node number in range, so
      // it needs no special case.
      bool expected = n == 11;
      for (std::size_t e = 0; e < s.element_slots(); ++e) {
        if (!opt.locked_elements.test(e)) continue;
        for (unsigned r = 0; r < 4; ++r) expected = expected || s.connectivity.matrix(r, e) == n;
      }
      EXPECT_EQ(opt.locked_nodes.test(n), expected) << n << " " << lock_quads;
    }
  }
}

TEST(Regularization, SmoothingOnlyRunMovesOnlyNodesOfNoQuadrangle) {
  // In the mixed grid every interior node touches a quadrangle; in the triangle grid none does.
  Delaunay_Q4 s, t;
  const quad_test::grid_layout g{9, 9, 0.3, quad_test::cells::mixed, true};
  quad_test::fill(s, g);
  quad_test::fill(t, {9, 9, 0.3, quad_test::cells::triangles, true});
  for (Delaunay_Q4* m : {&s, &t}) {
    m->settings.shape_quality_weight = 1.0;
    std::vector<bool> in_quad(m->node_slots(), false);
    for (std::size_t e = 0; e < m->element_slots(); ++e)
      if (m->connectivity.matrix(3, e) != quad_test::NONE)
        for (unsigned r = 0; r < 4; ++r) in_quad[m->connectivity.matrix(r, e)] = true;
    const quad_test::mesh_state before = quad_test::state_of(*m);
    const double qmin = quad_test::recomputed(*m).min;
    brindor::smoothing_run_Q4(*m, false, zorv::Ptr<task_Q4>());
    const quad_test::mesh_state after = quad_test::state_of(*m);
    EXPECT_EQ(after.connectivity, before.connectivity);
    // The flag collects movement over all nodes, including those of quadrangles. The last check
    // then needs it true for the triangle grid, so a smoother that did nothing would fail, and
    // false for the mixed grid, where no node is eligible.
    bool moved = false;
    for (std::size_t n = 0; n < m->node_slots(); ++n) {
      const bool same = after.pos[2 * n] == before.pos[2 * n] && after.pos[2 * n + 1] == before.pos[2 * n + 1];
      if (in_quad[n]) {
        EXPECT_TRUE(same) << n;
      }
      moved = moved || !same;
    }
    EXPECT_EQ(moved, m == &t);
    EXPECT_GE(quad_test::recomputed(*m).min, qmin);
    quad_test::expect_valid(*m, g);
  }
}

TEST(Regularization, ProgressNeverGoesBackAndTheBarsAreRemoved) {
  Delaunay_Q4 s;
  quad_test::fill(s, {8, 8, 0.3, quad_test::cells::mixed, true});
  run_context c;
  c.attach(s);
  // The run adds bars of its own below the current one; an equal count afterwards shows that it
  // took them away again.
  const std::size_t children = c.root->current_bar()->child_count();
  regularize(s, 4);
  EXPECT_EQ(c.root->current_bar()->child_count(), children);
  EXPECT_FALSE(c.progress.empty());
  EXPECT_TRUE(c.monotone());
  for (const double v : c.progress) {
    EXPECT_GE(v, 0.0);
    EXPECT_LE(v, 1.0);
  }
}

TEST(Regularization, InterruptionAtEachCheckLeavesAValidMesh) {
  // The number of checks of an uninterrupted run.
  unsigned checks = 0;
  {
    Delaunay_Q4 s;
    quad_test::fill(s, {8, 8, 0.3, quad_test::cells::mixed, true});
    run_context c;
    c.attach(s);
    regularize(s, 3);
    // Each check records one progress value, so the list length is the number of checks. The runs
    // below start from the same mesh and are deterministic, so for every k up to this count a k-th
    // check does occur.
    checks = static_cast<unsigned>(c.progress.size());
  }
  ASSERT_GT(checks, 3u);
  for (unsigned k = 1; k <= checks; ++k) {
    SCOPED_TRACE(k);
    Delaunay_Q4 s;
    const quad_test::grid_layout g{8, 8, 0.3, quad_test::cells::mixed, true};
    quad_test::fill(s, g);
    run_context c;
    // Must be set before the run starts, as 0 would let it finish. Stopping at each check in turn
    // covers every place where the run can be cut short; a change left half done at one of them
    // would show up as a bad quality or an invalid store.
    c.stop_at = k;
    c.attach(s);
    regularize(s, 3);
    EXPECT_EQ(c.data.warning_code, -10);
    EXPECT_EQ(c.progress.size(), std::size_t(k));  // never asked again once interrupted
    EXPECT_TRUE(c.monotone());
    EXPECT_GT(quad_test::recomputed(s).min, 0.0);
    quad_test::expect_valid(s, g);
  }
}

TEST(Regularization, TwoRunsGiveTheSameBits) {
  Delaunay_Q4 a, b;
  const quad_test::grid_layout g{9, 8, 0.35, quad_test::cells::mixed, true};
  quad_test::fill(a, g);
  quad_test::fill(b, g);
  regularize(a, 5);
  regularize(b, 5);
  // Two separate stores are used, so a result that depended on memory addresses or on state left
  // by the first run would show up as a difference.
  EXPECT_TRUE(quad_test::state_of(a) == quad_test::state_of(b));
}

}  // namespace

namespace {

TEST(Regularization, BonusWeightsOfARun) {
  Delaunay_Q4 s;
  quad_test::fill(s, {3, 3, 0.0, quad_test::cells::triangles, false});
  brindor::optimizer_Q4 opt(s, zorv::Ptr<task_Q4>(), true, false, true, false);
  // Neutral until a run sets them.
  EXPECT_EQ(opt.tq.T1.at(-2), 1.0);
  EXPECT_EQ(opt.rate_bonus.base, 1.0);
  brindor::set_bonus_weights_Q4(opt, 0.6, 0.7);
  // With quad weight 0.7 this is 1.35714 - 0.95 = 0.40714. The index of T1 is the change in the
  // number of triangles and that of T2 the change in quadrangles: a merge reads T1 at -2, 1 /
  // 0.40714 = 2.456, and T2 at 1, 0.9747, whose product is 2.394. The entry at -5 equals the one
  // at -2, so larger drops earn no more.
  const double x = 0.95 / 0.7 - 0.95;
  EXPECT_NEAR(opt.tq.T1.at(-2), 1.0 / x, 1e-12);
  EXPECT_NEAR(opt.tq.T1.at(-5), 1.0 / x, 1e-12);
  EXPECT_NEAR(opt.tq.T1.at(1), std::sqrt(x), 1e-12);
  EXPECT_NEAR(opt.tq.T2.at(1), std::sqrt(0.95), 1e-12);
  // A merge of two triangles into a quadrangle is weighted about 2.39.
  EXPECT_NEAR(opt.tq.T1.at(-2) * opt.tq.T2.at(1), 2.3939, 1e-3);
  EXPECT_EQ(opt.topo_bonus.e_min, 0.6);
  EXPECT_DOUBLE_EQ(opt.topo_bonus.e_mean, 1.5);
  EXPECT_EQ(opt.rate_bonus.base, 0.4);
  // A quad weight that is not a number counts as 0.01.
  brindor::set_bonus_weights_Q4(opt, 1.0, NaN);
  // The fallback weight gives 95 - 0.95 = 94.05. Index 2 holds x itself, where index 1 holds its
  // square root.
  EXPECT_NEAR(opt.tq.T1.at(2), 0.95 / 0.01 - 0.95, 1e-9);
}

TEST(Regularization, TrianglePairsBecomeQuadrangles) {
  for (const bool all_quad : {false, true}) {
    Delaunay_Q4 s;
    const quad_test::grid_layout g{9, 9, 0.2, quad_test::cells::triangles, true};
    quad_test::fill(s, g);
    const std::size_t before = s.element_slots();
    regularize(s, 3, all_quad);
    std::size_t quads = 0, triangles = 0;
    for (std::size_t e = 0; e < s.element_slots(); ++e) {
      if (s.is_free_element(e)) continue;
      (s.connectivity.matrix(3, e) == quad_test::NONE ? triangles : quads) += 1;
    }
    EXPECT_GT(quads, 0u) << all_quad;
    // A merge replaces two triangles by one quadrangle, so this sum stays constant: from 128
    // triangles, 50 merges leave 28, and 100 + 28 = 128. Any operation that inserted or removed a
    // node would be likely to break it.
    EXPECT_EQ(2 * quads + triangles, before) << all_quad;  // pair merges only, compacted
    EXPECT_EQ(s.element_slots(), quads + triangles);
    EXPECT_GT(quad_test::recomputed(s).min, 0.0);
    quad_test::expect_valid(s, g);
  }
}

TEST(Regularization, StrictQuadKeepsEveryQuadrangleBitForBit) {
  Delaunay_Q4 s;
  const quad_test::grid_layout g{8, 8, 0.3, quad_test::cells::mixed, true};
  quad_test::fill(s, g);
  std::vector<std::array<u32, 4>> quads;
  for (std::size_t e = 0; e < s.element_slots(); ++e)
    if (s.connectivity.matrix(3, e) != quad_test::NONE) {
      const unsigned* c = s.connectivity.matrix.col(e);
      // The corners are kept in their stored order, so a quadrangle that came back rotated or with
      // renumbered nodes would count as lost. The search afterwards goes by content because
      // compaction may move an element to another slot.
      quads.push_back({c[0], c[1], c[2], c[3]});
    }
  regularize(s, 3, false, true);
  std::vector<std::array<u32, 4>> after;
  for (std::size_t e = 0; e < s.element_slots(); ++e)
    if (!s.is_free_element(e) && s.connectivity.matrix(3, e) != quad_test::NONE) {
      const unsigned* c = s.connectivity.matrix.col(e);
      after.push_back({c[0], c[1], c[2], c[3]});
    }
  // The locked quadrangles are all still there; merged triangle pairs may add new ones.
  for (const auto& q : quads) EXPECT_NE(std::find(after.begin(), after.end(), q), after.end());
  quad_test::expect_valid(s, g);
}

}  // namespace
