// The internal triangle mesher's engine `Delaunay_T3`: the Delaunay kernel (a triangle mesh
// store with the kernel's records, delaunay/delaunay_mgr.h) together with the mesher's
// settings, the renumbering switch and the task manager of the current run.
//
// An engine lives on the stack of the operation that runs it; that operation overwrites
// the settings it needs, runs it once on a data record and reads the results back.
//
// The background-mesh metric sources of the engine (its own source over the kernel's
// triangles and the installed one) belong to the background-mesh manager and are added
// with it; until then every metric comes from the nodes.
#pragma once

#include <cstdint>

#include "delaunay/delaunay_mgr.h"
#include "felmora/triangle_mesher_records.h"

namespace durmont {

class Delaunay_T3 : public brindor::delaunay_mgr {
 public:
  using settings_type = mesher::settings_type;
  using data_type = mesher::data_type;

  settings_type settings;        // the defaults of settings_type
  bool renumber_nodes = true;    // renumber the input nodes in mode 0
  brindor::task_T3_ref task;     // the run's task manager; null outside a run

  // Throws std::bad_alloc when memory runs out.
  Delaunay_T3() = default;
  Delaunay_T3(const Delaunay_T3&) = delete;
  Delaunay_T3& operator=(const Delaunay_T3&) = delete;
  ~Delaunay_T3() = default;

  // Drops the task manager reference (the destruction used when an exception passes an
  // engine: the rest goes with the destructor).
  void release() noexcept { task = brindor::task_T3_ref(); }
};

// Clears everything past the mesh store so that a run starts fresh; a cleared engine
// behaves as a new one once its store is cleared too.
void clear_engine_T3(Delaunay_T3& engine);

// The kernel alone on a node set, without boundary recovery: the record's outputs and the
// engine are cleared, every column of `pos` becomes a node with its metric column (the
// zero metric past the columns of `metrics`), and the nodes are triangulated inside a
// square `box_factor` times their extent with `random_points` extra ring points. The
// triangles that touch no box corner are written to `connectM` (3 rows) with colour 0 in
// `colors`; the full triangulation stays in the engine's store. Codes go into the record
// (-102, -106 from the kernel; -199 when memory runs out). Returns the error code.
std::int32_t triangulate_nodes_T3(Delaunay_T3& engine, mesher::data_type& data, double box_factor = 10.0,
                                  std::uint64_t random_points = 0);

}  // namespace durmont
