// Edge collapse of the triangle optimiser: a short edge disappears by merging its end
// nodes into a new node at its metric midpoint, or by removing one of them onto a node of
// its link (node_removal_T3.h); the cavity is re-meshed by the optimiser's local re-mesher
// and scored with its bonus. The algorithm is shared with the quad optimiser
// (edge_collapse.h); hard, locked and boundary nodes never take part.
#pragma once

#include <cstdint>

#include "optim/edge_work.h"
#include "optim/optimizer_T3.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// The collapse of local edge k of triangle e, whose size quality is s (see collapse_edge
// in edge_collapse.h; there is no keep-quads flag). On success the old triangles and
// columns, the new triangles and qualities, `target` (the merge node or the neighbour that
// received the end node) and, for a merge, the trial node `merged` (in the store, not yet
// in the locator's quadtree) are set, and `gain` is raised; on refusal the store is as it
// was, bit for bit.
bool collapse_edge_T3(optimizer_T3& opt, std::uint32_t e, unsigned k, double s, double r, std::uint32_t tries,
                      bool merge, zorv::dense1D<unsigned>& old_elements, zorv::dense2D<unsigned>& old_columns,
                      zorv::dense2D<unsigned>& out, zorv::dense1D<double>& qualities, double& gain,
                      std::uint32_t& target, trial_node& merged);

}  // namespace brindor
