// Node insertion in a triangle mesh: the triangle optimiser's insertions at the centroid
// of a triangle or at the midpoint of one of its edges.
//
// Method: each node goes in by a Delaunay insertion in the metric. The cavity of the
// triangles whose circumscribed ellipse in the metric holds the new point is grown from
// the triangles that hold it (the triangle for a centroid, the one or two triangles of
// the edge for a midpoint) without crossing hard edges, corrected into a star-shaped disc
// and replaced by the star of the new node. The new node's metric is interpolated at its
// position (over the triangle, or along the edge at the metric midpoint when the blend
// exponent is below 1), or taken from the background mesh when one is in use and covers
// the point.
#pragma once

#include <cstdint>
#include <utility>

#include "optim/optimizer_T3.h"
#include "pexum/dense1d.h"

namespace brindor {

// One insertion candidate: a triangle and the local edge (0, 1, 2: the edge opposite that
// node) at whose midpoint the node goes, or INSIDE_ELEMENT for the centroid.
struct insertion_candidate_T3 {
  std::uint32_t element;
  std::uint32_t edge;
};

// Inserts the candidates' nodes in order while the budget lasts; the budget is lowered by
// one per inserted node unless it is UNLIMITED_NODES, and the new nodes are appended to
// new_nodes. A candidate is skipped when its triangle was replaced earlier in the call,
// when a seed triangle is locked, when no metric can be found for the point, or when its
// cavity is refused (the node is then freed again); a node that cannot be added (no
// memory) ends the call. Nothing is done after an interruption. The engine's hard-edge
// mode is set for the call and restored afterwards. The number of nodes inserted.
std::uint64_t insert_nodes_T3(optimizer_T3& opt, const zorv::dense1D<insertion_candidate_T3>& candidates,
                              std::uint64_t* budget, zorv::dense1D<unsigned>& new_nodes);

}  // namespace brindor
