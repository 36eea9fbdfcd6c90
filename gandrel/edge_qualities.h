// Metric lengths of the edges of a mesh into a histogram (stand-in for the family's
// zorv::gandrel::edge_qualities).
//
// Method chosen for the stand-in: the edges are the listed ones, or, with an empty edge
// table, every distinct edge of the connectivity in increasing order of its node pair (rows
// of sides by their lower node, side_lists.h, so each edge counts once whatever its
// orientation); each adds its metric length under linearly varying sizes (the library's
// metric_length) to the histogram.
#pragma once

#include <cstdint>

#include "brask/histogram.h"
#include "gandrel/element_type.h"
#include "pexum/dense2d.h"

namespace zorv {
namespace gandrel {

// Adds the metric length of every edge to the histogram (its hits are not cleared first).
// `edges` is a 2-row edge list, or empty to take the edges of `connectivity` of the given
// kind (E2: its columns; T3: the three sides; mixed: the four sides of a quadrangle, the
// three of a triangle; columns with NONE among their first three ids are skipped).
// `metrics` has 3 rows, one column per node. Returns OK, INVALID_INPUT (histogram unchanged)
// when a shape or an id does not fit, or OUT_OF_MEMORY.
int edge_qualities(const dense2D<double>& pos, const dense2D<std::uint32_t>& connectivity, element_type kind,
                   const dense2D<double>& metrics, brask::histogram& histogram,
                   const dense2D<std::uint32_t>& edges);

}  // namespace gandrel
}  // namespace zorv
