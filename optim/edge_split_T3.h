// Edge split of the triangle optimiser: one new node at the metric midpoint of an edge
// (the Euclidean midpoint for a shape weight of 1 or more; the background metric there when
// the optimiser has one), both triangles of the edge cut into two at it (the cut of
// edge_split.h, shared with the quad side); the fan of four triangles is the candidate.
#pragma once

#include <cstdint>

#include "optim/edge_work.h"
#include "optim/optimizer_T3.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Cuts the old triangles (columns) at node c on (a, b): true when every new triangle's
// shape quality is above `floor`, `score` receiving the smallest of them, blended with the
// folded metric lengths of the new node's edges when w < 1 (without the bonus).
// Otherwise the outputs are emptied.
bool trial_split_T3(optimizer_T3& opt, std::uint32_t a, std::uint32_t b, std::uint32_t c, double floor,
                    const zorv::dense2D<unsigned>& old_columns, zorv::dense2D<unsigned>& out,
                    zorv::dense1D<double>& qualities, double& score);

// The point and metric of a node placed in the middle of edge (a, b): the metric midpoint
// with its interpolated metric, or with a shape weight of 1 or more the Euclidean midpoint
// with that same metric; the background metric there when the optimiser has a background
// and it answers (the regularisation cuts the background's fall-back to the mesh being
// changed). False when no positive definite metric is found.
bool edge_midpoint_node_T3(optimizer_T3& opt, std::uint32_t a, std::uint32_t b, double p[2], double m[3]);

// The split of edge (a, b) of the old triangles: true when the fan, scored with the
// optimiser's bonus, beats t (t raised to its score, `out` and `qualities` receiving the
// fan); the new node then stays in the store as `node` (not yet in the locator's
// quadtree). Otherwise the store is as it was, bit for bit, and node.id is NONE.
bool split_edge_T3(optimizer_T3& opt, std::uint32_t a, std::uint32_t b, double floor,
                   const zorv::dense2D<unsigned>& old_columns, zorv::dense2D<unsigned>& out,
                   zorv::dense1D<double>& qualities, double& t, trial_node& node);

}  // namespace brindor
