// Candidate points of a refinement iteration, and the split of the long edges that ends
// the refinement.
//
// Method. For every front side (a, b) of a front triangle e, two points are placed, one
// beside each end, so that the side and the two points make a good quadrangle in the
// metric (quad_completion.h), or, when no quadrangle is found, at the metric size across
// the side along its left normal. A point is accepted when it has a metric and lies in an
// unfrozen triangle of e's sub-domain. Where a front node is shared by several front
// sides, the points proposed for it by all its sides are averaged, weighted by the sides'
// quadrangle areas, into one candidate for the node, which replaces them when it lies in
// an unfrozen triangle of the sub-domain, leaves the node at an angle strictly between 60
// and 120 degrees to every front side of the node, and lies strictly between
// `half_length_factor` and `length_factor` from it in the metric. Node candidates come
// first; the candidates are merged in clusters and thinned by metric distance
// (candidate_clusters.h, candidate_filter.h) and then become nodes, within the node
// budget.
//
// In the last iteration, when no front is left, the long edges recorded behind the front
// (metric length at least 2) are cut into pieces of equal metric length instead, longest
// first, with at most the per-edge budget of pieces each.
#pragma once

#include <cstdint>

#include "felmora/delaunay_t3.h"
#include "felmora/refinement/quad_refiner.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace durmont {

// Smallest metric length of a long edge that is split, and the smallest number of pieces.
inline constexpr double LONG_EDGE_SPLIT_LENGTH = 2.0;
inline constexpr std::uint32_t LONG_EDGE_MIN_PIECES = 2;
// Share of the radius h with which the node candidates are merged (1/sqrt(2)).
inline constexpr double NODE_CLUSTER_RADIUS_SHARE = 0.7071067811865476;

// The candidates of the front (see the header comment) become nodes; their ids go to
// `new_nodes` (emptied first) and the budget is lowered. Nothing when the budget is 0 or
// the front is empty. Throws std::bad_alloc when memory runs out.
void refine_points_T3(quad_refiner& refiner, Delaunay_T3& engine, const zorv::dense1D<std::uint64_t>& front,
                      std::uint64_t& nodes_budget, double h, zorv::dense1D<unsigned>& new_nodes);

// The four passes that place and validate the edge and node candidates of the front into
// the refiner's edge_points / node_points (with edge_metrics / node_metrics) and their
// kept bits.
void place_front_points_T3(quad_refiner& refiner, Delaunay_T3& engine, const zorv::dense1D<std::uint64_t>& front);

// The first min(candidates, budget) candidates become nodes (no element yet), in order;
// their ids go to `new_nodes` and the budget is lowered (unless unlimited). Throws
// std::bad_alloc when a node cannot be stored; the nodes added before stay, are listed
// and count against the budget.
void append_candidate_nodes_T3(Delaunay_T3& engine, const zorv::dense2D<double>& points,
                               const zorv::dense2D<double>& metrics, std::uint64_t& nodes_budget,
                               zorv::dense1D<unsigned>& new_nodes);

// The split of the recorded long edges of metric length at least `min_length` that are
// still mesh edges, each into at most `per_edge_budget` pieces, the points filtered with
// the spacing h and added within the budget.
void refine_long_edges_T3(quad_refiner& refiner, Delaunay_T3& engine, double min_length, double h,
                          std::uint64_t per_edge_budget, std::uint64_t& nodes_budget,
                          zorv::dense1D<unsigned>& new_nodes);

}  // namespace durmont
