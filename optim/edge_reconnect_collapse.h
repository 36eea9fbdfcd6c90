// Reconnection of the quad optimiser: the elements on both sides of an edge (or the
// quadrangle of a diagonal) are re-meshed without changing the nodes, by the best quad
// template of their outline polygon and, unless only quadrangles may replace quadrangles,
// by its best triangulation. Template variant 0 is the present configuration (the polygon
// starts at the second node of the shared edge in the first element), so it is excluded
// where it would reproduce the old elements.
//
// Collapse: a short edge disappears by merging its end nodes into a new node at its metric
// midpoint or by removing one of them onto a node of its link (node_collapse.h); hard,
// locked and boundary nodes (whose ball does not close) never take part.
#pragma once

#include <cstdint>

#include "optim/edge_choice.h"
#include "optim/edge_work.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Re-meshes the polygon (4, 5 or 6 nodes, counter-clockwise) of the elements of an edge,
// nq of which are quadrangles; every new element must exceed floor; kq keeps to
// quadrangle-only variants. True when a candidate scoring above t was kept (t raised to
// its score, `out` and `qualities` receiving its elements).
bool reconnect_edge_Q4(optimizer_Q4& opt, const zorv::dense1D<unsigned>& polygon, unsigned nq, double floor, bool kq,
                       zorv::dense2D<unsigned>& out, zorv::dense1D<double>& qualities, double& t);

}  // namespace brindor

namespace brindor {

// The collapse of local edge k of e, whose size quality is s. An end node may take part
// when it is not locked, not hard and its ball closes (boundary nodes never do). First,
// when `merge` is set and both may, the two are merged into a new node at the edge's
// metric midpoint, provided the union of their balls is a disk round them; then each free
// end node, a first, is tried for removal onto the nearest `tries` nodes of its link. New
// elements must reach r times the worst old quality. A candidate is taken when its score
// beats the old blended quality times `gain`, which is raised to the ratio. Outputs on
// success: the old elements and columns, the new elements, `target` (the merge node or the
// neighbour that received the end node) and, for a merge, the trial node `merged`, which
// the caller keeps or takes back. The mesh's elements are not written; a refusal leaves
// the store as it was.
bool collapse_edge_Q4(optimizer_Q4& opt, std::uint32_t e, unsigned k, double s, double r, std::uint32_t tries,
                      bool merge, bool keep_quads, zorv::dense1D<unsigned>& old_elements,
                      zorv::dense2D<unsigned>& old_columns, zorv::dense2D<unsigned>& out,
                      zorv::dense1D<double>& qualities, double& gain, std::uint32_t& target, trial_node& merged);

}  // namespace brindor
