// The quad-dominant conversion driver on engines built by hand: what it converts, the
// early stops (empty mesh, quad weight 0, interruption before the pass), an interruption
// after the pass, and its progress bookkeeping.
#include <gtest/gtest.h>

#include <cstdint>

#include "brindor/progress_bar.h"
#include "convert/converter_meshes.h"
#include "convert/quad_dominant_driver.h"
#include "support/store_checker.h"

namespace {

using namespace brindor;
using namespace converter_test;

// Counts the handler's calls and answers true at call `stop_at` (0: never).
struct interrupt_log {
  int calls = 0;
  int stop_at = 0;
  double last = 0.0;
  bool decreased = false;
};
bool count_calls(void* p, double v) {
  interrupt_log& log = *static_cast<interrupt_log*>(p);
  if (v < log.last) log.decreased = true;
  log.last = v;
  return ++log.calls == log.stop_at;
}

struct driver_run {
  Delaunay_Q4 engine;
  mesher::data_type data;
  interrupt_log log;
  zorv::Ptr<zorv::progress_bar> root = zorv::progress_bar::make(1, 0.0, 1.0);
  std::uint64_t quads = 99;

  explicit driver_run(int stop_at, double quad_weight = 0.7) {
    fill_jittered_grid(engine, 10, 8, 0.25, 5);
    engine.settings.quad_weight = quad_weight;
    engine.settings.interrupt_hdl = &count_calls;
    engine.settings.pass_thru = &log;
    log.stop_at = stop_at;
    engine.task = task_Q4::make_root(engine.settings, root, data);
  }
  void run(bool all_quad = false) { convert_quad_dominant(engine, all_quad, false, quads, engine.task); }
};

TEST(QuadDominantDriver, ConvertsCompactsAndCountsTheQuadrangles) {
  driver_run r(0);
  const std::size_t trias = count_live(r.engine).triangles;
  r.run();
  const live_counts after = count_live(r.engine);
  EXPECT_EQ(r.quads, after.quadrangles);
  EXPECT_GT(after.quadrangles, 0u);
  EXPECT_EQ(after.triangles + 2 * after.quadrangles, trias);
  EXPECT_EQ(r.engine.element_slots(), after.triangles + after.quadrangles);  // compacted
  EXPECT_EQ(r.data.warning_code, 0);
  check_engine(r.engine, 63.0, "driver");
  // Both sub-task bars are gone again and the progress never went back.
  EXPECT_EQ(r.root->child_count(), 0u);
  EXPECT_FALSE(r.log.decreased);
  EXPECT_EQ(r.log.calls, 4);  // two interruption checks, two closings
}

TEST(QuadDominantDriver, InterruptionBeforeThePassLeavesTheTriangles) {
  driver_run r(1);
  const auto before = brindor_test::snapshot(r.engine);
  r.run();
  EXPECT_EQ(r.data.warning_code, -10);
  EXPECT_EQ(r.quads, 0u);
  EXPECT_TRUE(brindor_test::snapshot(r.engine) == before);
}

TEST(QuadDominantDriver, InterruptionAfterThePassKeepsTheConvertedMesh) {
  driver_run r(3);
  r.run(true);
  EXPECT_EQ(r.data.warning_code, -10);
  const live_counts after = count_live(r.engine);
  EXPECT_GT(after.quadrangles, 0u);
  EXPECT_EQ(r.quads, after.quadrangles);
  check_engine(r.engine, 63.0, "interrupted after the pass");
}

TEST(QuadDominantDriver, NothingToDoForAnEmptyMeshOrAZeroWeight) {
  {
    driver_run r(0, 0.0);
    const auto before = brindor_test::snapshot(r.engine);
    r.run();
    EXPECT_EQ(r.quads, 0u);
    EXPECT_TRUE(brindor_test::snapshot(r.engine) == before);
    EXPECT_EQ(r.log.calls, 0);
  }
  {
    Delaunay_Q4 engine;
    mesher::data_type data;
    engine.task = task_Q4::make_root(engine.settings, zorv::progress_bar::make(1, 0.0, 1.0), data);
    std::uint64_t quads = 5;
    convert_quad_dominant(engine, false, false, quads, engine.task);
    EXPECT_EQ(quads, 0u);
    EXPECT_EQ(engine.element_slots(), 0u);
  }
}

// The merge bonus is w / (1 - w) with w kept within [0.01, 0.99].
TEST(QuadDominantDriver, QuadWeightBonusTables) {
  struct c {
    double weight, merge_bonus;
  };
  for (const c& k : {c{0.7, 0.7 / 0.3}, c{0.5, 1.0}, c{1.0, 99.0}, c{0.001, 0.01 / 0.99}, c{0.3, 0.3 / 0.7}}) {
    bonus_tq b;
    set_quad_weight_bonus(b, k.weight);
    EXPECT_EQ(b.T1.width, 2u);
    EXPECT_EQ(b.T2.width, 2u);
    EXPECT_NEAR(b.T1.at(-2), k.merge_bonus, 1e-12 * k.merge_bonus) << k.weight;
    for (int d = -2; d <= 2; ++d) EXPECT_EQ(b.T2.at(d), 1.0);
  }
}

}  // namespace
