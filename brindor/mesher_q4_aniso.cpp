// The run entry `mesher::run`: clock, clearing, the settings and data checks, the route
// decision, the guarded meshing with its mapping of escaped exceptions into status codes,
// and the timing of the run.
#include <cfloat>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>

#include "brindor/coordinate_scale.h"
#include "brindor/mesher.h"
#include "brindor/run_core.h"
#include "brindor/status_record.h"

namespace brindor {
namespace {

// Lines of this unit's messages (their location suffix names unit mesher_q4_aniso).
constexpr unsigned LINE_SETTINGS_ERROR = 108;
constexpr unsigned LINE_EMPTY_INPUT_MESH = 110;
constexpr unsigned LINE_DATA_ERROR = 113;
constexpr unsigned LINE_MEMORY_ERROR = 150;
constexpr unsigned LINE_INTERNAL_ERROR = 154;

constexpr std::uint32_t MODE_INPUT_MESH = 1;

// The one way `run` records its own codes.
void record_run_status(mesher::data_type& data, status_id id, unsigned line) noexcept {
  record_status(status_fields::of(data), id, source_unit::mesher_q4_aniso, line);
}

// Seconds with millisecond resolution, from a clock that never steps back (a wall clock
// set back during a run would make the run time negative).
double clock_seconds() noexcept {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<double>(ms / 1000) + static_cast<double>(ms % 1000) * 0.001;
}

// After an exception escaped the meshing, the record may hold a half-written mesh. Outside
// mode 1 (whose mesh is the caller's and is returned as far as it got) a failed run returns
// no elements: the element outputs are emptied and pos and metrics lose the columns the run
// appended to the caller's.
void discard_partial_mesh(mesher::data_type& data, std::uint32_t mode, std::size_t pos_cols,
                          std::size_t metric_cols) noexcept {
  if (mode == MODE_INPUT_MESH) return;
  data.nefs = data.nefs_Q4 = data.nefs_T3 = data.nods = 0;
  if (data.pos.cols() > pos_cols) (void)data.pos.resize(data.pos.rows(), pos_cols);
  if (data.metrics.cols() > metric_cols)
    (void)data.metrics.resize(data.metrics.rows(), metric_cols);
  data.nods_total = static_cast<std::uint32_t>(data.pos.cols());
  try {
    data.connectM.clear_hard();
    data.neighbors.clear_hard();
    data.colors.clear_hard();
    data.ancestors.clear_hard();
    data.shape_qualities.clear_hard();
  } catch (...) {
    // Emptying without a new body: storage kept, nothing reachable.
    data.connectM.clear();
    data.neighbors.clear();
    data.colors.clear();
    data.ancestors.clear();
    data.shape_qualities.clear();
  }
}

}  // namespace

void mesher::run(data_type& data) const {
  const std::uint32_t mode = settings.mode;
  double start = 0.0;
  std::size_t pos_cols = data.pos.cols(), metric_cols = data.metrics.cols();
  detail::coordinate_scale scale(data);
  try {
    start = clock_seconds();
    data.clear_data_out();
    if (mode != MODE_INPUT_MESH) {
      data.connectM.clear_hard();
      data.colors.clear_hard();
    }
    // Early returns leave total_time and speed at 0.
    if (settings.check() != 0) {
      record_run_status(data, status_id::settings_error, LINE_SETTINGS_ERROR);
      return;
    }
    if (mode == MODE_INPUT_MESH && data.connectM.rows() * data.connectM.cols() == 0) {
      record_run_status(data, status_id::data_error, LINE_EMPTY_INPUT_MESH);
      return;
    }
    if (data.check() != 0) {
      record_run_status(data, detail::has_finite_coordinates(data) ? status_id::data_error : status_id::illegal_coordinates,
                        LINE_DATA_ERROR);
      return;
    }
    const bool route = detail::subdomain_route_applies(settings, data);
    pos_cols = data.pos.cols();
    metric_cols = data.metrics.cols();
    scale = detail::coordinate_scale(data);
    settings_type run_settings = settings;
    scale.apply(run_settings, data);
    const detail::guarded_call_hook hook = detail::get_guarded_call_hook();
    if (!hook || !hook(run_settings, data, route)) detail::run_core(run_settings, data, route);
  } catch (const std::bad_alloc&) {
    record_run_status(data, status_id::memory_error, LINE_MEMORY_ERROR);
    discard_partial_mesh(data, mode, pos_cols, metric_cols);
  } catch (...) {
    record_run_status(data, status_id::internal_error, LINE_INTERNAL_ERROR);
    discard_partial_mesh(data, mode, pos_cols, metric_cols);
  }
  scale.undo(data);

  data.total_time = clock_seconds() - start;
  if (data.nefs != 0) data.speed = data.total_time > 0.0 ? data.nefs / data.total_time : DBL_MAX;
}

}  // namespace brindor
