// Local re-meshing of a cavity in the quad optimiser's mixed mesh: when nodes leave the
// mesh (an edge collapsed, a node merged into a neighbour) the elements round them must be
// replaced. The re-mesher proposes the replacement and scores it; it never writes the
// mesh, the caller compares the score with the quality to beat and commits the result.
//
// Proposals: the cavity's outline re-meshed by its best quad template, when the outline
// has fewer than 9 nodes and the merge keeps one of the merged nodes; else (or when no
// template qualifies) the cavity's own elements with the merged nodes relabelled (a and b
// become c; an element holding c twice is dropped, a quadrangle that loses a corner becomes
// a triangle), improved by re-pairing two consecutive triangles at c into a quadrangle
// where that scores better. Scores follow score_patch_Q4 (edge_choice.h).
#pragma once

#include <cstdint>
#include <span>

#include "optim/edge_choice.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Outlines from this size on are re-meshed by relabelling, never by a template.
inline constexpr std::size_t QUAD_TEMPLATE_RING_LIMIT = 9;

// The columns of `elements` (4 rows) after the merge of a and b into c, in place.
void merge_nodes_in_elements_Q4(std::uint32_t a, std::uint32_t b, std::uint32_t c, zorv::dense2D<unsigned>& elements);

// The proposal for the cavity `old` (its elements in the order in which they surround the
// merged nodes) when a and b merge into c; `ring` is the cavity's outline, counter-clockwise.
// Every new element must exceed floor; all_quad refuses a result with more triangles than
// old. `out`, `qualities` and `score` receive the proposal (score 0 when there is none);
// true when a template was chosen or the proposal scores above 1e-12.
bool remesh_cavity_Q4(optimizer_Q4& opt, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                      std::span<const std::uint32_t> ring, bool all_quad, double floor,
                      const zorv::dense2D<unsigned>& old, zorv::dense2D<unsigned>& out,
                      zorv::dense1D<double>& qualities, double& score);

}  // namespace brindor
