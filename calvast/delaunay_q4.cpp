// The quad engine and its run core `run_Q4`.
#include "calvast/delaunay_q4.h"

#include <cmath>

namespace brindor {

namespace {

constexpr std::uint32_t MODE_BOUNDARY = 0;
constexpr std::uint32_t MODE_INPUT_MESH = 1;
constexpr std::uint32_t MODE_POINT_CLOUD = 2;
constexpr std::size_t RUN_STEPS = 6;

// A weight that is not at least 0 (NaN included) becomes 0; one above 1 becomes 1.
double clamp_weight(double w) noexcept {
  // The negated test catches NaN, since every comparison with NaN is false; a plain `w < 0.0`
  // would let it through.
  if (!(w >= 0.0)) return 0.0;
  return w > 1.0 ? 1.0 : w;
}

}  // namespace

Delaunay_Q4::Delaunay_Q4() = default;

Delaunay_Q4::~Delaunay_Q4() {
  release_background_source();
  task.reset();
}

void Delaunay_Q4::release_background_source() noexcept { background_source.release(); }

run_step_weights step_weights_for_mode(std::uint32_t mode) noexcept {
  switch (mode) {
    // Each known mode's weights add up to 1, here 0.01 + 0.29 + 0.30 + 0.40; a step at 0 takes no
    // share of the progress.
    case MODE_BOUNDARY: return {{0.01, 0.0, 0.29, 0.30, 0.40, 0.0}};
    case MODE_INPUT_MESH: return {{0.05, 0.0, 0.0, 0.0, 0.90, 0.05}};
    case MODE_POINT_CLOUD: return {{0.05, 0.85, 0.0, 0.0, 0.0, 0.10}};
    default: return {{0.0, 0.0, 0.0, 0.0, 0.0, 0.0}};
  }
}

void adjust_settings_for_run(mesher::settings_type& s) noexcept {
  s.shape_quality_weight = clamp_weight(s.shape_quality_weight);
  s.quad_weight = clamp_weight(s.quad_weight);
  // Comes after the clamping, so an all-quad run overrides whatever weight the caller gave, for
  // example 0.3.
  if (s.all_quad_flag) s.quad_weight = 1.0;
  if (s.boundary_metric_flag) s.uniform_metric = zorv::symmetric_fixed<double, 2>(0.0, 0.0, 0.0);
  if (s.mode == MODE_BOUNDARY && !s.refine_flag) s.node_inserting_flag = false;
}

void run_Q4(Delaunay_Q4& engine, mesher::data_type& data) {
  // A copy by value, because the adjustments below and those of the drivers change
  // `engine.settings` in place.
  const mesher::settings_type kept = engine.settings;

  data.clear_data_out();
  clear_mesh_store_Q4(engine);

  adjust_settings_for_run(engine.settings);
  const mesher::settings_type& s = engine.settings;

  zorv::Ptr<zorv::progress_bar> root = zorv::progress_bar::make(1, s.progress_start, s.progress_range);
  const run_step_weights weights = step_weights_for_mode(s.mode);
  zorv::dense1D<double> w(RUN_STEPS);
  for (std::size_t i = 0; i < RUN_STEPS; ++i) w[i] = weights.w[i];
  root->add_children(w);

  engine.task = task_Q4::make_root(engine.settings, root, data);

  // Positions keep their columns in 2 rows; a failed resize does not stop the run.
  if (data.pos.rows() != 2) (void)data.pos.resize(2, data.pos.cols());
  // Metrics are only cut, never padded: with 10 points, 12 metric columns become 10, while 8 stay
  // 8.
  if (data.metrics.cols() > data.pos.cols()) (void)data.metrics.resize(3, data.pos.cols(), 0.0);

  switch (s.mode) {
    case MODE_BOUNDARY: mesh_from_boundary_Q4(engine, data); break;
    case MODE_INPUT_MESH: mesh_from_input_Q4(engine, data); break;
    case MODE_POINT_CLOUD: mesh_point_cloud_Q4(engine, data); break;
    // An unknown mode runs no driver, so the outputs stay cleared, yet the progress still finishes
    // below.
    default: break;
  }

  // Restored before the last handler call, which therefore uses the caller's own settings; its
  // answer is dropped because no work is left to stop.
  engine.settings = kept;
  root->finish();
  if (engine.settings.interrupt_hdl)
    (void)engine.settings.interrupt_hdl(engine.settings.pass_thru, root->progress());
  engine.task.reset();
}

}  // namespace brindor
