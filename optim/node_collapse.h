// Node removal of the quad optimiser: a node n is taken out by merging it into one of the
// nodes of its link (the outline of its ball); the ball is replaced by the re-meshed cavity
// (local_remesher_Q4.h). The link nodes are tried nearest first (metric length when the
// blend exponent is below 1, else squared Euclidean distance; ties by node id), and the
// first merge scoring above the bar is taken. Nothing is written to the mesh.
#pragma once

#include <cstdint>
#include <span>

#include "optim/edge_choice.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Collapse-target trial: at most `tries` link nodes of n (`ring`), `old` the columns of n's
// ball; all_quad refuses an odd ring at once and results with more triangles. The bonus
// references are set from old. A merge is accepted when its cavity re-meshing scores above
// `best` (raised to it); `out`, `qualities` receive it and `target` the node n went to.
// True when `out` is not empty, and also when old is empty; false at once for tries 0.
bool collapse_to_neighbor_Q4(optimizer_Q4& opt, std::uint32_t n, std::span<const std::uint32_t> ring,
                             std::uint32_t tries, bool all_quad, double floor, const zorv::dense2D<unsigned>& old,
                             zorv::dense2D<unsigned>& out, zorv::dense1D<double>& qualities, double& best,
                             std::uint32_t& target);

}  // namespace brindor
