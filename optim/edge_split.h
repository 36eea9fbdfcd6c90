// Edge split of the quad optimiser: one new node is put on an edge (or on a quadrangle's
// diagonal), every element round the edge is cut into a fan of triangles at that node, and
// the fan is re-paired into quadrangles where that scores better.
//
// Method. The edge is cut into m + 1 pieces of equal metric length (m = 2n + 1); the m
// interior points are tried middle first, then alternately either side of it, reusing one
// trial node whose position, metric and angle record are rewritten per point. The fan of
// p = 4, 5 or 6 triangles (two triangles or a quadrangle cut on its diagonal, a quadrangle
// and a triangle, two quadrangles) has the ring r_0 .. r_(p-1) counter-clockwise round the
// new node c; tiling quadrangle j = (c, r_j, r_(j+1), r_(j+2)) joins fan triangles j and
// j + 1. Besides the fan itself, fixed three-element tilings are scored: for p = 4 one
// quadrangle across an end node of the edge and two triangles, for p = 5 two quadrangles
// and a triangle (five rotations), for p = 6 three quadrangles (two rotations). The best
// candidate beating the quality to beat is kept; the caller commits it.
#pragma once

#include <cstdint>

#include "optim/edge_choice.h"
#include "optim/edge_work.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Appends to `out` (4 rows, fourth id NONE) the fan of one element (node ids `element`, a
// quadrangle or, with a fourth id of NONE, a triangle) cut at node c on its side or
// diagonal (a, b). Nothing when a or b is not a node of the element (or, for a quadrangle,
// they are neither a side nor a diagonal). Throws std::bad_alloc when `out` cannot grow.
void split_element_at_node(const std::uint32_t element[4], std::uint32_t a, std::uint32_t b, std::uint32_t c,
                           zorv::dense2D<unsigned>& out);

// Re-pairs the fan round c (its triangles in fan order in `fan`, their qualities in
// `qualities`): the fan itself (unless kq) and the tilings are scored; the best replaces
// fan and qualities and its score is returned in `score`. False when nothing scores above
// 0 (every element of a tiling must reach floor, every fan triangle exceed it).
bool best_split_tiling_Q4(optimizer_Q4& opt, std::uint32_t c, double floor, bool kq, zorv::dense2D<unsigned>& fan,
                          zorv::dense1D<double>& qualities, double& score);

// Cuts the old elements (columns, the quadrangle first) at node c on (a, b) and re-pairs
// the fan; false when a fan triangle is degenerate (shape quality not above 1e-12) or no
// tiling qualifies.
bool trial_split_Q4(optimizer_Q4& opt, std::uint32_t a, std::uint32_t b, std::uint32_t c, double floor, bool kq,
                    const zorv::dense2D<unsigned>& old_columns, zorv::dense2D<unsigned>& out,
                    zorv::dense1D<double>& qualities, double& score);

// The split of edge (a, b) of the old elements with 2n + 1 candidate positions: true when
// a candidate scoring above t was found (t raised to its score, `out` and `qualities`
// receiving its elements); the new node then stays in the store as `node`. Otherwise the
// store is as it was and node.id is NONE.
bool split_edge_Q4(optimizer_Q4& opt, std::uint32_t a, std::uint32_t b, double floor, unsigned n, bool kq,
                   const zorv::dense2D<unsigned>& old_columns, zorv::dense2D<unsigned>& out,
                   zorv::dense1D<double>& qualities, double& t, trial_node& node);

}  // namespace brindor
