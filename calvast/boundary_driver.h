// The quad driver from a boundary (mode 0 of the run core): meshes the domain bounded by
// `connectB`, with the hard nodes of `isolated_nodes`, into quadrangles and triangles.
//
// Phases, each reported to `display_hdl` where the text says so:
// - Initialization ("Initialization.\n", level 0): the caller's points enter the store in
//   a better order (boundary graph renumbering) when the boundary has at least 5 edges, the
//   hard nodes and edges are marked, a background mesh is installed, every node gets an
//   initial metric, and the boundary is analysed (one closed loop? four-sided? pairs of
//   edges for the coarse all-quad boundary).
// - Structured grid: a four-sided domain is first meshed by a grid, which is the result at
//   once when its score reaches 0.5 ("(grid mesh)\n", level 1).
// - Unstructured mesh: the internal triangle mesher meshes the domain through the bridge;
//   when every element must be a quadrangle and triangles remain, a second triangle run
//   meshes the coarse boundary and the all-quad conversion splits that mesh into
//   quadrangles through the caller's boundary nodes (the driver owns the split map it
//   fills). A grid scoring above 1e-12 then replaces that mesh when it scores higher or
//   when the mesh is degenerate.
// - Common end: the all-quad parity test, the regularisation ("Regularize mesh.\n", level
//   0: the stepwise relocation of the all-quad middle nodes and the final regularisation),
//   the final quality tests ("Finalize mesh.\n", level 0, only when no error stands), the
//   clean-up, the export into the record and the renumbering back into the caller's ids. A
//   run that ends with an error returns no elements, but its counts, times and hard-entity
//   figures are filled.
//
// Every code is recorded through the engine's task (status_record.h holds the rules). The
// driver tests `interrupted` before each costly phase; an interruption keeps what was
// built and passes it through the common end.
#pragma once

#include "brindor/mesher.h"
#include "calvast/delaunay_q4.h"

namespace brindor {

// Lines of the driver's own messages (unit delaunay_q4).
struct boundary_driver_lines {
  static constexpr unsigned BOUNDARY_PARITY = 269;       // -107 "BOUNDARY PARITY ERROR"
  static constexpr unsigned DEGENERATED_ELEMENT = 336;   // -109 "DEGENERATED ELEMENT"
  static constexpr unsigned SHAPE_QUALITY = 337;         // -15 "SHAPE QUALITY WARNING"
  static constexpr unsigned EXPORT_MEMORY = 367;         // -199, the export
  static constexpr unsigned NODES_MEMORY = 576;          // -199, the caller's points
  static constexpr unsigned METRICS_BACK_MEMORY = 1633;  // -199, metrics back in caller order
};

// The driver's display texts.
struct boundary_driver_texts {
  static constexpr const char* INITIALIZATION = "Initialization.\n";
  static constexpr const char* GRID_MESH = "(grid mesh)\n";
  static constexpr const char* REGULARIZE = "Regularize mesh.\n";
  static constexpr const char* FINALIZE = "Finalize mesh.\n";
  static constexpr unsigned STEP_LEVEL = 0;
  static constexpr unsigned GRID_LEVEL = 1;
};

// Mode 0 on an engine prepared by the run core (settings adjusted, root task with its six
// progress steps). An empty `connectB` leaves the record as the run core cleared it, and so
// does an engine without a task. Throws std::bad_alloc when memory runs out in a step that
// reports no code of its own (the run entry maps it to -199).
void mesh_from_boundary_Q4_impl(Delaunay_Q4& engine, mesher::data_type& data);

}  // namespace brindor
