// The quad engine `Delaunay_Q4`: the working object of every run. It is a mixed
// quadrangle/triangle mesh store with the run's copy of the settings, the run's task
// manager and the metric source of the background mesh (set up by the drivers).
//
// `run_Q4` runs one mesh job on a record: it adjusts a copy of the settings for the run,
// clears the record's outputs and the store, builds the six-step progress tree and the
// root task, dispatches on `mode` to a driver, and then restores the settings, finishes the
// progress and calls the interrupt handler once with the final value.
#pragma once

#include <cstdint>
#include <memory>

#include "brindor/mesher.h"
#include "brindor/progress_bar.h"
#include "brindor/task_mgr.h"
#include "measures/background_mesh.h"
#include "mesh/mesh_store.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

using task_Q4 = zorv::task_mgr<mesher>;

class Delaunay_Q4 : public mesh_store_Q4 {
 public:
  Delaunay_Q4();
  Delaunay_Q4(const Delaunay_Q4&) = delete;
  Delaunay_Q4& operator=(const Delaunay_Q4&) = delete;
  ~Delaunay_Q4();

  // The run's settings: `run` copies the mesher's in; the run core and the drivers adjust
  // this copy during a run.
  mesher::settings_type settings;
  // Allows the node renumbering of the boundary driver.
  bool renumber_flag = true;
  // The run's root task while `run_Q4` runs; empty otherwise.
  zorv::Ptr<task_Q4> task;

  // The metric source of a background mesh: set up by the background-mesh step (it holds
  // its own copy of the background arrays and their locator) and released by the clean-up
  // step or with the engine.
  background_source_Q4 background_source;

  // Frees the background metric source when present.
  void release_background_source() noexcept;
};

// Progress weights of the six steps of a run, by mode (any other mode: all 0).
struct run_step_weights {
  double w[6];
};
run_step_weights step_weights_for_mode(std::uint32_t mode) noexcept;

// Settings of the run from the caller's: weights brought into [0, 1] (NaN counts as 0),
// all-quad runs at quad weight 1, a boundary metric clears the uniform metric, and mode 0
// without refinement inserts no nodes in the regularisation.
void adjust_settings_for_run(mesher::settings_type& s) noexcept;

// Runs one mesh job on the record with the engine's settings; the outcome is in the record.
void run_Q4(Delaunay_Q4& engine, mesher::data_type& data);

// The mode drivers run by `run_Q4`.
void mesh_from_boundary_Q4(Delaunay_Q4& engine, mesher::data_type& data);
void mesh_from_input_Q4(Delaunay_Q4& engine, mesher::data_type& data);
void mesh_point_cloud_Q4(Delaunay_Q4& engine, mesher::data_type& data);

}  // namespace brindor
