// The run core of the internal triangle mesher: `run_T3` runs one job of the triangle
// mesher on an engine and a data record. It clears the record's outputs and the engine,
// adjusts the engine's settings for the run (restored at the end), builds the run's
// progress bar with its six weighted steps and the task manager, brings the positions to
// two rows, dispatches on `mode` to a driver (0 from a boundary, 1 from an input mesh, 2
// from a point cloud; any other mode meshes nothing), and finally reports the end of the
// progress once to the interrupt handler.
//
// The metric sources of the engine (its own triangulation and, once installed, a
// background mesh) live for the run and are handed to the driver.
#pragma once

#include <cstdint>

#include "felmora/delaunay_t3.h"
#include "felmora/triangle_mesher_records.h"

namespace durmont {

// Progress weights of the six steps of a triangle run, by mode (any other mode: all 0).
struct run_step_weights_T3 {
  double w[6];
};
run_step_weights_T3 step_weights_T3(std::uint32_t mode) noexcept;

// The settings of the run from the caller's: `shape_quality_weight` brought into [0, 1]
// (not a number counts as 0), a boundary metric zeroes the uniform metric, mode 0 without
// refinement inserts no nodes in the regularisation.
void adjust_settings_T3(mesher::settings_type& s) noexcept;

// One complete run; results and codes in the record. Exceptions other than the memory
// failures the steps record pass to the caller; the engine's settings and task are put back
// in any case.
void run_T3(Delaunay_T3& engine, mesher::data_type& data);

}  // namespace durmont
