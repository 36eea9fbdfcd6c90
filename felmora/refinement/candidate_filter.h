// Proximity filter of the refinement's candidate points, and the metric distance tests it
// shares with the optimisers (node smoothing and element moves).
//
// Method: every search first takes the nodes in a box that bounds the unit ellipse of the
// point's metric, scaled by a fixed factor (1.5 for the filter, 4.0 for the repulsive
// points), from a spatial tree; only those get an exact metric length, and a test stops
// at the first node found too close. "Far" means a metric length strictly above the
// spacing h. A node whose metric is zero has none and takes no part.
//
// Candidates are a 2-row matrix of positions and a 3-row matrix of metrics, one column
// per candidate, in priority order: the filter keeps a candidate when it is far from the
// candidates kept before it, from the nodes of the triangulation that have an element,
// and from the repulsive points.
#pragma once

#include <cstdint>

#include "felmora/delaunay_t3.h"
#include "felmora/refinement/quad_refiner.h"
#include "measures/background_mesh.h"
#include "measures/metric_algebra.h"
#include "mesh/node_quadtree.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace durmont {

// Box factors of the searches and the result room of the filter.
inline constexpr double FILTER_BOX_FACTOR = 1.5;
inline constexpr double REPULSIVE_BOX_FACTOR = 4.0;
inline constexpr double CLUSTER_BOX_FACTOR = 1.0;
inline constexpr std::size_t FILTER_RESULT_ROOM = 512;

// Parameters of the distance tests: the spacing h, the box factor and the result list
// the tests overwrite. is_far_from_listed_nodes reads only h.
struct distance_test_params {
  double h = 0.0;
  double box_factor = 1.0;
  zorv::dense1D<unsigned>* result = nullptr;
};

// The box of the unit ellipse of M around p, scaled by `factor`: half-widths
// factor sqrt(m22 / det) along x and factor sqrt(m11 / det) along y, both 0 when
// det <= 0.
void metric_search_box(const double p[2], const brindor::metric& M, double factor, double min[2],
                       double max[2]) noexcept;

// A metric of three zero entries: the node has none.
inline bool is_zero_metric(const double* m) noexcept { return m[0] == 0.0 && m[1] == 0.0 && m[2] == 0.0; }

// True when p (metric M) is farther than h from every listed node j of the position and
// metric matrices: end-metric length in direct mode, otherwise traced through the
// background from p's location (a failed sampling counts as the largest length).
bool is_far_from_listed_nodes(const distance_test_params& params, const double p[2], const brindor::metric& M,
                              const zorv::dense2D<double>& positions, const zorv::dense2D<double>& metrics,
                              brindor::background_mesh_mgr& source, const zorv::dense1D<unsigned>& list);

// True when p is farther than h (end-metric lengths) from every node of the tree in p's
// search box; true at once for an empty tree. The tree's own positions are read. Throws
// std::bad_alloc when the result list cannot grow.
bool is_far_from_nodes(const distance_test_params& params, const double p[2], const brindor::metric& M,
                       const zorv::dense2D<double>& metrics, const brindor::node_quadtree& tree);

// is_far_from_nodes for node `node` at its position in the tree's matrix with its metric
// column (a node the tree holds, with a metric, is never far: its own distance is 0).
bool is_node_far_from_nodes(const distance_test_params& params, std::uint32_t node,
                            const zorv::dense2D<double>& metrics, const brindor::node_quadtree& tree);

// Compacts the candidates to those far (more than h) from the earlier kept candidates
// (level >= 1), from the triangulation's nodes and the repulsive points (level != 1).
// The refinement passes level 2. Throws std::bad_alloc when memory runs out.
void filter_close_candidates_T3(quad_refiner& refiner, Delaunay_T3& engine, zorv::dense2D<double>& positions,
                                zorv::dense2D<double>& metrics, double h, std::int32_t level);

}  // namespace durmont
