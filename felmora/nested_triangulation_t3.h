// The triangulation of a node subset that the metric repair of the triangle engine
// interpolates over: a point-cloud run (mode 2) of a nested triangle engine with default
// settings except the optimisation level 6, on a record whose positions share the given
// matrix and whose isolated nodes are the listed nodes, so that only those are
// triangulated and every id of the result is an id of the given positions.
#pragma once

#include <cstdint>

#include "measures/node_metrics.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace durmont {

// Optimisation level of the nested run.
inline constexpr std::uint32_t NESTED_OPTIM_LEVEL = 6;

// Triangulates `nodes` (ids of columns of `pos`) as described above; `out` receives the
// nested record's positions, triangles (3 rows), neighbours and ancestors. True when the
// nested run ended without an error.
bool triangulate_node_subset_T3(const zorv::dense2D<double>& pos, const zorv::dense1D<unsigned>& nodes,
                                brindor::nested_triangulation& out);

// The hook of the metric repair that runs triangulate_node_subset_T3.
brindor::nested_point_triangulation point_cloud_triangulation_T3() noexcept;

}  // namespace durmont
