// Bounds on the variation of node sizes and node metrics over a mesh (stand-ins for the
// family's zorv::gandrel::bound_metric_variations and bound_metric_gradations).
//
// Rules chosen for the stand-ins (the family leaves them to the implementer), both those of
// the library's own metric gradation (measures/metric_gradation.h), so every gradation bound
// of the system follows one rule:
// - Sizes: with the bound g, the size difference along an edge e may not exceed
//   |e| ln(1 + g), the isotropic form of "gradation exp(|hj - hi| / |e|) - 1 <= g". Sizes
//   only shrink: a Dijkstra sweep from the smallest size sets h_j = min(h_j, h_i + |e_ij|
//   ln(1 + g)) over the edges, so the result is the largest field below the input that meets
//   the bound. Sizes <= 0 (unknown) neither constrain nor change.
// - Metrics: the node graph of the element sides, the listed nodes free and every other node
//   fixed, and the heap propagation of bound_node_metric_gradations.
#pragma once

#include <cstdint>

#include "gandrel/element_type.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace zorv {
namespace gandrel {

// Bounds the variation of the per-node sizes along the edges of the connectivity (E2 edge
// lists; the sides of T3 or mixed elements) with the bound g (>= 0). With an empty id list
// every node may shrink; otherwise only the listed nodes. Positions of 2 or 3 rows. The
// bool and int arguments are accepted for the callers and not read. Returns 0, -1 (sizes
// unchanged) when the kind, the row counts, an id, g or the size count do not fit, -199 when
// memory runs out (sizes unchanged).
int bound_metric_variations(const dense2D<double>& pos, const dense2D<std::uint32_t>& connectivity,
                            element_type kind, const dense1D<std::uint32_t>& ids, bool, int, double g,
                            dense1D<double>& sizes);

// Bounds the gradation of the metrics over the sides of the elements of the connectivity (T3
// or mixed; E2 edges too) with the limit g: the listed nodes may change, every other node is
// fixed. Columns naming no element (all ones among the first three ids) are skipped: the
// caller passes the live elements only. The bool and int arguments are accepted for the
// callers and not read. Returns the number of nodes changed, -1 (nothing changed) when the
// kind, the row counts or an id do not fit, -199 when memory runs out.
int bound_metric_gradations(const dense2D<double>& pos, const dense2D<std::uint32_t>& connectivity,
                            element_type kind, const dense1D<std::uint32_t>& ids, bool, int, double g,
                            dense2D<double>& metrics);

}  // namespace gandrel
}  // namespace zorv
