// The run core: settings adjusted for the run and restored after it, the progress
// window, the final handler call and the shape of pos and metrics before meshing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "brindor/mesher.h"
#include "calvast/delaunay_q4.h"

namespace {

using brindor::mesher;

// Checks the run from three entry points: adjust_settings_for_run and step_weights_for_mode are
// called directly, run_Q4 works on an engine the test keeps, so its settings can be read back, and
// mesher::run is called the way a user calls it. Tables hold the inputs beside the expected
// results, and a row's text or index is printed when it fails. The runs use modes 5 and 7, for
// which the step weight table has no row. The progress handler writes into a log through
// pass_thru, so the log has to live as long as the run.
struct adjust_case {
  const char* what;
  double shape_weight, quad_weight;
  bool all_quad, boundary_metric, refine;
  std::uint32_t mode;
  double expect_shape, expect_quad;
  bool expect_inserting;
  bool expect_uniform_cleared;
};

TEST(RunCore, SettingsAdjustedForTheRun) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const adjust_case cases[] = {
      {"weights above 1", 1.5, 1.2, false, false, true, 0, 1.0, 1.0, true, false},
      {"NaN and negative weights", nan, -0.5, false, false, true, 0, 0.0, 0.0, true, false},
      {"all-quad forces quad weight 1", 0.6, 0.3, true, false, true, 0, 0.6, 1.0, true, false},
      {"boundary metric clears the uniform metric", 0.6, 0.7, false, true, true, 0, 0.6, 0.7, true, true},
      {"mode 0 without refinement inserts no nodes", 0.6, 0.7, false, false, false, 0, 0.6, 0.7, false, false},
      {"mode 1 without refinement keeps insertion", 0.6, 0.7, false, false, false, 1, 0.6, 0.7, true, false},
  };
  for (const adjust_case& c : cases) {
    mesher::settings_type s;
    s.shape_quality_weight = c.shape_weight;
    s.quad_weight = c.quad_weight;
    s.all_quad_flag = c.all_quad;
    s.boundary_metric_flag = c.boundary_metric;
    s.refine_flag = c.refine;
    s.mode = c.mode;
    // The start value is not zero, so a cleared metric can be told from an untouched one in every
    // row.
    s.uniform_metric = zorv::symmetric_fixed<double, 2>(4.0, 1.0, 9.0);
    brindor::adjust_settings_for_run(s);
    // Exact comparison works because a weight is either passed through unchanged or replaced by 0
    // or 1.
    EXPECT_EQ(s.shape_quality_weight, c.expect_shape) << c.what;
    EXPECT_EQ(s.quad_weight, c.expect_quad) << c.what;
    EXPECT_EQ(s.node_inserting_flag, c.expect_inserting) << c.what;
    const bool cleared = s.uniform_metric == zorv::symmetric_fixed<double, 2>(0.0, 0.0, 0.0);
    EXPECT_EQ(cleared, c.expect_uniform_cleared) << c.what;
  }
}

TEST(RunCore, EngineSettingsAreRestoredAfterTheRun) {
  brindor::Delaunay_Q4 engine;
  // 1.2 is above the range and is cut to 1 for the run, so reading 1.2 afterwards proves the
  // restore.
  engine.settings.quad_weight = 1.2;
  engine.settings.all_quad_flag = false;
  engine.settings.mode = 7;
  mesher::data_type data;
  brindor::run_Q4(engine, data);
  EXPECT_EQ(engine.settings.quad_weight, 1.2);
  EXPECT_FALSE(engine.task);  // the task manager is released
}

struct handler_log {
  std::vector<double> values;
};
bool log_progress(void* p, double v) {
  // p is the settings' pass_thru pointer, so the cast holds only while that points to a
  // handler_log.
  static_cast<handler_log*>(p)->values.push_back(v);
  return false;
}

TEST(RunCore, OtherModeCallsTheHandlerOnceWithTheEndOfItsWindow) {
  // The last window has no width, yet the handler is still called once, with 0.5 + 0 = 0.5.
  const double windows[][2] = {{0.0, 1.0}, {0.2, 0.3}, {0.5, 0.0}};
  for (const auto& w : windows) {
    handler_log log;
    mesher m;
    m.settings.mode = 5;
    m.settings.progress_start = w[0];
    m.settings.progress_range = w[1];
    m.settings.interrupt_hdl = log_progress;
    m.settings.pass_thru = &log;
    mesher::data_type data;
    data.pos = zorv::dense2D<double>(2, 3, 0.0);
    m.run(data);
    ASSERT_EQ(log.values.size(), 1u);
    EXPECT_DOUBLE_EQ(log.values[0], w[0] + w[1]);
    EXPECT_EQ(data.nefs, 0u);
    EXPECT_EQ(data.error_code, 0);
  }
}

TEST(RunCore, PositionsAreCutToTwoRowsAndMetricsToTheirColumns) {
  brindor::Delaunay_Q4 engine;
  engine.settings.mode = 5;
  mesher::data_type data;
  data.pos = zorv::dense2D<double>(3, 4, 0.0);
  // Row 0 holds j and row 1 holds 10j, so entries moved to a wrong place by the cut show up: (0,
  // 3) must stay 3 and (1, 2) must stay 20.
  for (std::size_t j = 0; j < 4; ++j) {
    data.pos(0, j) = double(j);
    data.pos(1, j) = double(10 * j);
  }
  // Six metric columns for four nodes: the last two are surplus and must go.
  data.metrics = zorv::dense2D<double>(3, 6, 1.0);
  brindor::run_Q4(engine, data);
  ASSERT_EQ(data.pos.rows(), 2u);
  ASSERT_EQ(data.pos.cols(), 4u);
  EXPECT_EQ(data.pos(0, 3), 3.0);
  EXPECT_EQ(data.pos(1, 2), 20.0);
  EXPECT_EQ(data.metrics.cols(), 4u);

  mesher::data_type fewer;
  fewer.pos = zorv::dense2D<double>(2, 4, 0.0);
  fewer.metrics = zorv::dense2D<double>(3, 2, 1.0);
  brindor::run_Q4(engine, fewer);
  EXPECT_EQ(fewer.metrics.cols(), 2u);  // fewer columns: unchanged
}

TEST(RunCore, StepWeightsByMode) {
  // Row = mode, column = step. The rows of modes 0 to 2 each add up to 1, and mode 3 has no
  // weighted step.
  const double expected[4][6] = {{0.01, 0, 0.29, 0.30, 0.40, 0},
                                 {0.05, 0, 0, 0, 0.90, 0.05},
                                 {0.05, 0.85, 0, 0, 0, 0.10},
                                 {0, 0, 0, 0, 0, 0}};
  for (std::uint32_t mode = 0; mode < 4; ++mode) {
    const brindor::run_step_weights w = brindor::step_weights_for_mode(mode);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(w.w[i], expected[mode][i]) << "mode " << mode << " step " << i;
  }
}

}  // namespace
