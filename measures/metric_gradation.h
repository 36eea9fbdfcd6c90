// Metric gradation: how fast the prescribed size changes along an edge, the correction of a
// node's metric from a neighbour so that their edge respects a gradation limit, the
// propagation of such corrections over a node graph, and the estimate of the number of
// triangles a metric field asks for.
//
// Method.
// - Gradation of an edge: with L the metric length of the edge under linearly varying sizes
//   and Li, Lj its end lengths, exp(ln(max(Li, Lj) / min(Li, Lj)) / L) - 1; for sizes
//   varying linearly along the edge this is exp(|hj - hi| / |e|) - 1, so a limit g bounds the
//   size difference by |e| ln(1 + g).
// - Correction of node i from node j: the part t of the way from Mi to Mj (sizes
//   interpolated along the common directions of the pair) that brings the size difference
//   down to |e| ln(1 + g), then the union (towards larger sizes) or the intersection
//   (towards smaller sizes) with Mi. A node keeps the direction of its first correction,
//   so every node changes monotonically. When the node has fixed neighbours, t is chosen by
//   sampling and interval halving on the squared excess gradation over those neighbours.
// - Propagation: a binary max-heap of edge violations keyed by their gradation in single
//   precision, with lazy deletion through per-vertex stamps; a corrected vertex pushes its
//   edges again.
// - Element count: per triangle, the number of unit equilateral triangles of the centroid
//   metric that fit in it, blended towards the uniform metric's count, then the per-area
//   densities of neighbouring triangles bounded to a ratio of 1.5 by the same heap method.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "measures/background_mesh.h"
#include "measures/metric_algebra.h"
#include "mesh/mesh_store.h"
#include "mesh/vector_fast.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Vertex mark of a vertex whose metric is never changed by the propagation.
inline constexpr std::uint32_t GRADATION_FIXED = 0xFFFFFFFFu;
// Status of the propagation and the estimate when memory runs out.
inline constexpr std::int32_t GRADATION_OUT_OF_MEMORY = -199;
// The largest single-precision value, the cap of the heap keys.
inline constexpr double LARGEST_FLOAT = 3.4028234663852886e38;

// Gradation of the edge from pos[i] to pos[j] with the metrics mi and mj. 0 for equal metrics
// on coincident nodes, LARGEST_DOUBLE for different metrics there (or any end length that is
// not positive).
double edge_metric_gradation(const double pi[2], const double pj[2], const metric& mi, const metric& mj) noexcept;
// The same for nodes i and j of the position and metric matrices.
double edge_metric_gradation(const zorv::dense2D<double>& pos, const zorv::dense2D<double>& metrics,
                             std::uint32_t i, std::uint32_t j) noexcept;

// Direction (+1 when the size of j along the edge is larger than that of i, else -1) and
// the parameter t of the correction of i from j under the limit g.
void edge_gradation_param(const zorv::dense2D<double>& pos, const zorv::dense2D<double>& metrics, std::uint32_t i,
                          std::uint32_t j, double g, std::int8_t& direction, double& t) noexcept;

// What the penalty of a trial metric of node i reads.
struct gradation_penalty_record {
  const zorv::dense2D<double>* pos = nullptr;
  const zorv::dense2D<double>* metrics = nullptr;
  std::uint32_t node = 0;                         // i, the node being corrected
  metric old_metric{0.0, 0.0, 0.0};               // A, the metric of i
  metric neighbor_metric{0.0, 0.0, 0.0};          // B, the metric it is corrected from
  double limit = 0.0;                             // g
  std::span<const std::uint32_t> fixed_neighbors; // node ids
  std::int8_t direction = 0;                      // direction of i
};

// Sum over the fixed neighbours k of the squared excess (gradation of (i, k) - g) where it is
// positive, for the trial metric T(t) of i (the pair interpolation of A and B at t, then its
// union or intersection with A by the direction). 0 when T cannot be formed or there is no
// fixed neighbour; LARGEST_DOUBLE as soon as one excess reaches 1.3407807929942596e154 (its
// square would overflow).
double metric_gradation_penalty(const gradation_penalty_record& record, double t) noexcept;

// Interval halving for the smallest penalty on [a, b]: x receives the best point found and
// fx its penalty; a and b come back as the final bracket.
void minimize_on_interval(double& a, double& x, double& b, const gradation_penalty_record& record, double ftol,
                          double xtol, double& fx) noexcept;

// Corrects the metric of node i from node j under the limit g, given i's fixed neighbours;
// `direction` is i's direction (0 before its first correction; adopted here on the first
// attempt with t > 1e-12, even when that attempt is rejected). True when the metric of i was
// written.
bool bound_edge_metric_gradation(const zorv::dense2D<double>& pos, zorv::dense2D<double>& metrics, std::uint32_t i,
                                 std::uint32_t j, std::span<const std::uint32_t> fixed_neighbors, double g,
                                 std::int8_t& direction) noexcept;

// Propagation over a node graph of n = offsets.size() - 1 vertices (CSR offsets and
// adjacency over local vertices, vertex v being node local_to_node[v]). `marks` is resized to
// n (new entries fixed): GRADATION_FIXED = fixed, otherwise the stamp of the last change (0 =
// free, not changed yet). Every direction starts at dir0. Returns the number of vertices
// changed, 0 at once for n = 0 or g = LARGEST_DOUBLE, or GRADATION_OUT_OF_MEMORY.
std::int32_t bound_node_metric_gradations(const zorv::dense2D<double>& pos, const zorv::dense1D<unsigned>& offsets,
                                          const zorv::dense1D<unsigned>& adjacency,
                                          const zorv::dense1D<unsigned>& local_to_node, zorv::dense1D<unsigned>& marks,
                                          std::int8_t dir0, double g, zorv::dense2D<double>& metrics);

// The refinement's scratch for set_new_node_metrics (members of its quad refiner).
struct new_node_metric_scratch {
  zorv::dense1D<unsigned> ball_elements;    // node list of step 1 (emptied on entry)
  zorv::dense1D<unsigned> gradation_flags;  // per local vertex (emptied before returning)
};

// Answers whether a node's position lies in the first level of the engine's background mesh
// (false when the engine has none); the refinement passes its background look-up.
struct background_cover {
  bool (*covers)(void* context, const double p[2]) = nullptr;
  void* context = nullptr;
  bool operator()(const double p[2]) const { return covers != nullptr && covers(context, p); }
};

// The triangle engine's cover test: an installed background level holds p (located from
// its nearest node, as the refinement asks). The sources must outlive the result.
background_cover background_cover_T3(metric_sources_T3& sources) noexcept;

// Metrics of the refinement's new nodes: each new node, then each node kept from earlier
// steps, keeps its metric when the background covers it and otherwise receives the uniform
// metric U and becomes free; the gradation limit g is then enforced around the free ones over
// the patch graph. `kept_nodes` is reduced to its nodes of the patch that have an element.
// Returns the number of nodes given U, or a negative code of the propagation.
std::int32_t set_new_node_metrics(const zorv::dense2D<double>& pos, zorv::dense2D<double>& metrics,
                                  const zorv::dense1D<unsigned>& node_element,
                                  const zorv::dense1D<unsigned>& patch_graph_offsets,
                                  const zorv::dense1D<unsigned>& patch_graph_nodes,
                                  const zorv::dense1D<unsigned>& patch_to_node,
                                  const zorv::dense1D<unsigned>& node_to_patch,
                                  const zorv::dense1D<unsigned>& new_nodes, vector_fast& kept_nodes,
                                  new_node_metric_scratch& scratch, const metric& uniform, double g,
                                  const background_cover& cover);

// Bounds the ratio of the per-area values v[k] / A_k (A_k the doubled signed area) between
// neighbouring triangles to r by lowering the larger values. Slots with v = 0, a non-finite
// value or no positive finite area take no part. Throws std::bad_alloc when the heap cannot
// grow.
void bound_size_gradation_T3(const mesh_store_T3& store, double r, zorv::dense1D<double>& values);

// Number of triangles the metric field asks for over the live triangles of the store, with
// the gradation g and the uniform metric U; 0, or GRADATION_OUT_OF_MEMORY with count 0.
std::int32_t estimate_element_count(const mesh_store_T3& store, double g, const metric& uniform,
                                    std::uint64_t& count);

// Number of triangles the field asks for when the finest metric of each triangle's corners
// spreads over the whole triangle, as it does when no uniform metric takes over the nodes
// the refinement creates (they take the metrics of the nodes they grow from): the sum over
// the live triangles of the count of the densest of their corner and centroid metrics, with
// no bound on the size ratio between neighbours. Saturates at the largest 64-bit value.
std::uint64_t estimate_spread_element_count(const mesh_store_T3& store) noexcept;

}  // namespace brindor
