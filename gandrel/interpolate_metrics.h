// Metrics of listed nodes interpolated from a triangle mesh (stand-in for the family's
// zorv::gandrel2d::interpolate_metrics).
//
// Method chosen for the stand-in: each listed node is located in the triangulation by a
// walk across the edges that separate the current triangle from the node (start: the
// triangle found for the previous node, else the node's own ancestor, else the first
// triangle), with the exhaustive scan of all triangles when the walk leaves the mesh or
// spends its budget (so non-convex meshes are handled too). The node's metric is then the
// library's barycentric metric interpolation in the located triangle (sizes varying linearly
// along the common directions of the corner metrics); a node on a corner takes a bit copy of
// that corner's metric. Nodes outside the triangulation keep their metric.
#pragma once

#include <cstdint>

#include "gandrel/element_type.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace zorv {
namespace gandrel2d {

// With a triangle mesh (kind T3; connectivity and neighbour table 3 x T, side k opposite
// node k; ancestors one triangle per node or all ones, may be short or empty) sets the metric
// of every listed node that lies in a triangle (within a relative tolerance of 1e-12 on its
// edges) to the interpolation of that triangle's corner metrics. The bool argument is
// accepted for the callers and not read. Returns the number of nodes set, or -1 (nothing
// changed) when the kind or the row counts do not fit or an id is not a column of `pos` or
// `metrics`, -199 (nothing changed) when memory runs out.
int interpolate_metrics(const dense2D<double>& pos, const dense2D<std::uint32_t>& connectivity,
                        const dense2D<std::uint32_t>& neighbors, const dense1D<std::uint32_t>& ancestors,
                        dense2D<double>& metrics, const dense1D<std::uint32_t>& nodes, bool, element_type kind);

}  // namespace gandrel2d
}  // namespace zorv
