// Cluster merge of the refinement's candidate points, the small 2-d tree it searches and
// the bucket grid that answers the same searches faster.
//
// Method: neighbouring front sides propose points close to each other. The candidates go
// into a 2-d tree in an order shuffled with the refiner's generator (seeded with 1 at the
// start of the Refine step), so that the tree is balanced whatever the front order. Each
// candidate not yet absorbed then looks up its neighbours within the radius d in its end
// metric, and grows a cluster from the nearest ones while the cluster's score rises. The
// neighbours are ordered by length and id, so only the set a box search returns counts:
// where every coordinate is finite, a grid of square cells (a counting sort of the
// candidates) returns that set instead of the tree; the shuffle is drawn either way. The
// score of a cluster of k + 1 points around their centroid c is the sum over the points
// of d^2 / (L^2 + d^2), L the metric length from c (above 0.5 per point while every point
// is closer than d, at most 1). A cluster that scores above 0.85 (k + 1) replaces its
// points by its centroid; a weaker one still moves its first point to the centroid and
// leaves the others to be processed themselves.
#pragma once

#include <cstdint>

#include "felmora/delaunay_t3.h"
#include "felmora/refinement/quad_refiner.h"
#include "measures/background_mesh.h"
#include "measures/metric_algebra.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace durmont {

// Share of the largest score a cluster must exceed to absorb its members.
inline constexpr double CLUSTER_ABSORB_SHARE = 0.85;

// ---- the 2-d tree ----

// Empties the tree and points it at a point matrix (2 rows, not owned).
void reset_point_kd_tree(point_kd_tree& tree, const zorv::dense2D<double>& points) noexcept;
// Inserts the point ids of [first, last) in order; an id that is not a column of the
// matrix, or that the tree holds already, is refused. Returns the number inserted.
// Throws std::bad_alloc when the node table cannot grow.
std::uint64_t insert_points(point_kd_tree& tree, const std::uint32_t* first, const std::uint32_t* last);
// Appends (0.0 in `lengths`, the point id in `ids`) for every point of the tree in the
// closed box (xmin, ymin, xmax, ymax), visiting each node before its left and then its
// right subtree. Throws std::bad_alloc when a list cannot grow.
void box_query(point_kd_tree& tree, const double box[4], zorv::dense1D<double>& lengths,
               zorv::dense1D<unsigned>& ids);

// The points of the tree within metric length d of p (end metrics M and M_j), in query
// order, with their lengths; points whose metric is zero are skipped. The lists are
// emptied first.
void metric_neighbours(double d, double factor, const double p[2], const brindor::metric& M,
                       const zorv::dense2D<double>& metrics, point_kd_tree& tree, zorv::dense1D<double>& lengths,
                       zorv::dense1D<unsigned>& ids);

// ---- the bucket grid ----

// Sorts the columns of `points` into square cells sized from the query boxes the merge
// will ask (the median extent of the boxes of factor `factor` of the points' metrics), at
// most about two cells per point. False, with the grid left empty, when a coordinate is
// not finite (the 2-d tree then answers). Throws std::bad_alloc when a list cannot grow.
bool build_point_grid(point_grid& grid, const zorv::dense2D<double>& points, const zorv::dense2D<double>& metrics,
                      double factor);
// Appends (0.0, id) for every point of the grid in the closed box (xmin, ymin, xmax, ymax):
// the set box_query gives on a tree of the same points, in cell order.
void grid_box_query(const point_grid& grid, const double box[4], zorv::dense1D<double>& lengths,
                    zorv::dense1D<unsigned>& ids);
// metric_neighbours over the grid.
void metric_neighbours(double d, double factor, const double p[2], const brindor::metric& M,
                       const zorv::dense2D<double>& metrics, const point_grid& grid, zorv::dense1D<double>& lengths,
                       zorv::dense1D<unsigned>& ids);

// ---- the merge ----

// Score of the cluster of p (metric M) and its first k members; the centre and its metric
// are returned with it. The score is 0 when the centre has no background metric, a length
// cannot be obtained, or a point lies d or farther from the centre. `hint` is a background
// element near the centre (in/out).
void cluster_score_T3(quad_refiner& refiner, const zorv::dense2D<double>& positions,
                      const zorv::dense2D<double>& metrics, double d2, const double p[2], const brindor::metric& M,
                      const unsigned* members, std::uint32_t k, double& score, double centre[2],
                      brindor::metric& centre_metric, std::uint32_t& hint);

// Replaces the candidates by the merged ones (see the header comment). Throws
// std::bad_alloc when memory runs out.
void merge_candidate_clusters_T3(quad_refiner& refiner, zorv::dense2D<double>& positions,
                                 zorv::dense2D<double>& metrics, double d);

}  // namespace durmont
