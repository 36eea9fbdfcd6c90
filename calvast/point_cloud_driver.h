// The quad engine's point-cloud driver (mode 2): the caller's nodes are handed to the
// internal triangle mesher in its point-cloud mode, and its triangles, with their tables,
// counts and codes, come back into the caller's record. `connectM` and `neighbors` have three
// rows (triangles only), `colors` stays empty, no node is added and `pos` and `metrics` are
// left as given. With `strict_constraints_flag` the convex hull of the nodes ends `connectB`.
//
// The triangle run reports its progress within the part of the quad run's window that is
// still ahead (from the quad run's current value to the end of its window), so the values
// the interrupt handler receives never go back and never leave the caller's window.
//
// Also here: the nested point-cloud triangulation of the quad engine's metric repair (a
// quad run in mode 2 with optimisation level 6 on a subset of the engine's nodes).
#pragma once

#include <cstdint>

#include "brindor/mesher.h"
#include "calvast/delaunay_q4.h"
#include "measures/node_metrics.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// The mode-2 driver (the body of mesh_point_cloud_Q4).
void point_cloud_driver_Q4(Delaunay_Q4& engine, mesher::data_type& data);

// Optimisation level of the repair's nested run.
inline constexpr std::uint32_t NESTED_OPTIM_LEVEL_Q4 = 6;

// A quad run in mode 2 with default settings except the optimisation level 6, on a record
// whose `pos` shares the given positions and whose isolated nodes are the listed nodes, so
// only those are triangulated and every id of the result is a column of `pos`. `out`
// receives the nested record's positions, triangles (3 rows), neighbours and ancestors. True
// when the nested run ended without an error.
bool triangulate_node_subset_Q4(const zorv::dense2D<double>& pos, const zorv::dense1D<unsigned>& nodes,
                                nested_triangulation& out);

// The hook of the metric repair that runs triangulate_node_subset_Q4; the drivers of the
// quad engine put it into the metric fix-up context they build.
nested_point_triangulation point_cloud_triangulation_Q4() noexcept;

}  // namespace brindor
