// The rule that scores every candidate of the quad optimiser's edge operations: the
// blended minimum shape quality of the new elements times the bonus of the new patch
// against the old one (the references set from the old elements beforehand), and the
// bound on that bonus that lets the operations skip hopeless candidates.
#pragma once

#include <cstdint>

#include "optim/optimizer_Q4.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Qualities below or at this count as degenerate throughout the edge operations.
inline constexpr double EDGE_OP_MIN_QUALITY = 1e-12;

// An upper bound of the product bonus for a patch of the given triangle and quadrangle
// counts: the count bonus times, for each topological term, (1 / reference)^exponent, times
// the constraint-rate base to the power (1 for a base of at least 1, else 0) minus the
// reference rate.
double bonus_bound_Q4(optimizer_Q4& opt, std::uint64_t triangles, std::uint64_t quadrangles);

// Score of a patch of new elements around `node`: 0 unless every shape quality exceeds
// floor (the qualities are written to `qualities`, stopping at the first that does not);
// else the smallest quality q, blended as s (q / s)^w when w < 1 (s the smallest folded
// length of the node's edges in the patch when it has two elements or more, else 1),
// times the bonus of the patch.
void score_patch_Q4(optimizer_Q4& opt, const zorv::dense2D<unsigned>& columns, std::uint32_t node, double floor,
                    zorv::dense1D<double>& qualities, double& score);

// The same score for a patch whose shape qualities (every one above the floor, one per
// column in order) are already in `qualities`.
void score_measured_patch_Q4(optimizer_Q4& opt, const zorv::dense2D<unsigned>& columns, std::uint32_t node,
                             const zorv::dense1D<double>& qualities, double& score);

// The metric of a new node at p: the background metric there when the optimiser has a
// background mesh and it answers, else `m` unchanged.
void new_node_metric_Q4(optimizer_Q4& opt, const double p[2], double m[3]);

}  // namespace brindor
