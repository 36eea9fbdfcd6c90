// The triangle mesher's run core.
#include "felmora/run_t3.h"

#include <cstddef>

#include "brindor/progress_bar.h"
#include "felmora/drivers_t3.h"
#include "measures/background_mesh.h"
#include "mesh/mesh_store.h"

namespace durmont {

namespace {

constexpr std::uint32_t MODE_BOUNDARY = 0;
constexpr std::uint32_t MODE_INPUT_MESH = 1;
constexpr std::uint32_t MODE_POINT_CLOUD = 2;
constexpr std::size_t RUN_STEPS = 6;
constexpr std::size_t POSITION_ROWS = 2;
constexpr std::size_t METRIC_ROWS = 3;

// Puts the caller's settings back and removes the run's task, also when an exception
// passes.
class run_scope {
 public:
  // Keeps its own copy of the settings, so the restore does not depend on the argument outliving
  // the scope.
  run_scope(Delaunay_T3& engine, const mesher::settings_type& kept) : engine_(engine), kept_(kept) {}
  run_scope(const run_scope&) = delete;
  run_scope& operator=(const run_scope&) = delete;
  ~run_scope() {
    engine_.settings = kept_;
    engine_.release();
  }

 private:
  Delaunay_T3& engine_;
  mesher::settings_type kept_;
};

}  // namespace

// Fractions of the root bar, in step order; for each of the three known modes they sum to 1, e.g.
// mode 0: 0.01 + 0.09 + 0.05 + 0.60 + 0.25 + 0.0.
run_step_weights_T3 step_weights_T3(std::uint32_t mode) noexcept {
  switch (mode) {
    case MODE_BOUNDARY: return {{0.01, 0.09, 0.05, 0.60, 0.25, 0.0}};
    case MODE_INPUT_MESH: return {{0.10, 0.0, 0.0, 0.0, 0.90, 0.0}};
    case MODE_POINT_CLOUD: return {{0.10, 0.90, 0.0, 0.0, 0.0, 0.0}};
    default: return {{0.0, 0.0, 0.0, 0.0, 0.0, 0.0}};
  }
}

void adjust_settings_T3(mesher::settings_type& s) noexcept {
  // The negated test also catches NaN: NaN >= 0.0 is false, so NaN becomes 0.0 just as -0.2 does,
  // while 1.7 goes to 1.0 in the next branch.
  if (!(s.shape_quality_weight >= 0.0))
    s.shape_quality_weight = 0.0;
  else if (s.shape_quality_weight > 1.0)
    s.shape_quality_weight = 1.0;
  if (s.boundary_metric_flag) s.uniform_metric = zorv::symmetric_fixed<double, 2>(0.0, 0.0, 0.0);
  if (s.mode == MODE_BOUNDARY && !s.refine_flag) s.node_inserting_flag = false;
}

void run_T3(Delaunay_T3& engine, mesher::data_type& data) {
  // Must be copied before adjust_settings_T3 below overwrites engine.settings in place.
  const mesher::settings_type kept = engine.settings;
  run_scope scope(engine, kept);

  // Inputs survive this call, as do connectM and colors, so mode 1 still finds its mesh.
  data.clear_data_out();
  clear_engine_T3(engine);
  brindor::clear_mesh_store_T3(engine);

  adjust_settings_T3(engine.settings);
  // A reference, not a copy: it shows the adjusted values until engine.settings is reassigned near
  // the end.
  const mesher::settings_type& s = engine.settings;

  zorv::Ptr<zorv::progress_bar> root = zorv::progress_bar::make(1, s.progress_start, s.progress_range);
  const run_step_weights_T3 weights = step_weights_T3(s.mode);
  zorv::dense1D<double> w(RUN_STEPS);
  for (std::size_t i = 0; i < RUN_STEPS; ++i) w[i] = weights.w[i];
  root->add_children(w);

  engine.release();
  engine.task = brindor::task_T3::make_root(engine.settings, root, data);

  // Positions keep their columns in two rows; metrics beyond the positions are cut off.
  if (data.pos.rows() != POSITION_ROWS) (void)data.pos.resize(POSITION_ROWS, data.pos.cols());
  // With 10 positions and 12 metric columns the last two are dropped; a table with fewer columns
  // than positions is left as it is.
  if (data.metrics.cols() > data.pos.cols()) (void)data.metrics.resize(METRIC_ROWS, data.pos.cols(), 0.0);

  brindor::metric_sources_T3 sources(engine.metrics, engine.locator, engine.colors);
  switch (s.mode) {
    case MODE_BOUNDARY: mesh_from_boundary_T3(engine, data, sources); break;
    case MODE_INPUT_MESH: mesh_from_input_T3(engine, data, sources); break;
    case MODE_POINT_CLOUD: mesh_point_cloud_T3(engine, data, sources); break;
    // An unknown mode still reaches the final progress report, with outputs cleared and error_code
    // 0.
    default: break;
  }

  // Restored before the last callback, which therefore comes from the caller's own settings; the
  // scope's destructor assigns them again on exit.
  engine.settings = kept;
  root->finish();
  // The answer is ignored because no work remains to be stopped. An exception from a driver skips
  // this report.
  if (engine.settings.interrupt_hdl) (void)engine.settings.interrupt_hdl(engine.settings.pass_thru, root->progress());
}

}  // namespace durmont
