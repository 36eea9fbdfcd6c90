// The state of the triangle mesher's quad-oriented refinement (`quad_refiner`), shared by
// the refinement step (refine_step.h), the candidate generation (candidate_points.h), the
// candidate filters (candidate_filter.h, candidate_clusters.h), the quad completion
// (quad_completion.h) and the refinement loop (refine_driver.h) for one Refine step.
//
// The members up to `node_point_weights` are the refinement's own state, in order; the
// members after them are work storage of this implementation: the metric sources the
// refinement reads, the bookkeeping that lets an iteration visit only what the previous
// one changed instead of sweeping the whole mesh, and scratch tables kept from iteration
// to iteration so that the steady state allocates nothing.
//
// Local updates. Three per-iteration sweeps over every live element are replaced by
// updates of what changed (`incremental`, on by default; off runs the sweeps, which the
// tests keep as the reference the local updates must match bit for bit):
// - the front is collected from `active`, the unfrozen elements of `live_elements` in
//   that list's order (kept in order by sequence numbers, `live_seq`), instead of from
//   the whole list;
// - the elements created since the last step are known from the stars the insertions
//   returned (`touched`), so the step unfreezes them without testing every tag;
// - the metric update of the new nodes builds the node graph of the new nodes' balls in
//   the numbering the whole-patch graph would give them, and refreshes the qualities of
//   the elements whose nodes or corners changed since the last refresh (`dirty`).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

#include "felmora/refinement/candidate_grid.h"
#include "felmora/refinement/core_helpers.h"
#include "felmora/triangle_mesher_records.h"
#include "measures/background_mesh.h"
#include "measures/metric_algebra.h"
#include "measures/metric_gradation.h"
#include "measures/shape_quality.h"
#include "mesh/bit_vector.h"
#include "mesh/node_quadtree.h"
#include "mesh/pooled_dense2d.h"
#include "mesh/random.h"
#include "mesh/vector_fast.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace durmont {

// Sort key of a front half-edge: the smaller node id of its side, then the half-edge.
struct front_key {
  std::uint64_t node;
  std::uint64_t half_edge;
};

// A pair of triangles that may be frozen: minus its quadrangle's quality, and the
// half-edge 3 e + k of the side the two triangles share (seen from e).
struct pair_candidate {
  double minus_quality;
  std::uint64_t half_edge;
};

// An unordered node pair of the long-edge map, the smaller id first.
using node_pair = std::pair<std::uint32_t, std::uint32_t>;

// The 2-d tree of the cluster merge (candidate_clusters.h): nodes (point id, left child,
// right child) in a pooled table whose slot 0 is the root, over the columns of a point
// matrix. Nodes split on x at even depths and on y at odd depths; a point whose
// coordinate is at least the node's goes right.
struct point_kd_tree {
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;
  static constexpr std::uint32_t ROOT = 0;

  const zorv::dense2D<double>* points = nullptr;
  brindor::pooled_dense2D<unsigned, 3> nodes;
  zorv::dense1D<unsigned> stack;  // pending slots and axes of a box query

  bool empty() const noexcept { return nodes.cols() == nodes.free_count(); }
};

// The bucket grid that answers the cluster merge's box queries with the same point sets
// as the 2-d tree (the merge orders them by length and id): the columns of a point matrix
// sorted by square cell, nx x ny cells of side `cell` from (x0, y0).
struct point_grid {
  const zorv::dense2D<double>* points = nullptr;
  double x0 = 0.0, y0 = 0.0, cell = 1.0;
  std::size_t nx = 0, ny = 0;
  zorv::dense1D<unsigned> start;  // nx * ny + 1 offsets into items
  zorv::dense1D<unsigned> items;  // point ids by cell
  zorv::dense1D<double> widths;   // scratch of the cell size
};

struct quad_refiner {
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;
  // The node budget that sets no limit; it is never decremented.
  static constexpr std::uint64_t UNLIMITED_BUDGET = 0xFFFFFFFFu;
  // Sequence numbers of live_elements, 32 bits a slot; the list is numbered again from 0
  // when they run out (see list_element).
  using seq_type = std::uint32_t;
  // The sequence number of an element that is not in live_elements.
  static constexpr seq_type NOT_LISTED = ~seq_type(0);

  // ---- the refinement state ----
  std::uint8_t collect_long_edges = 1;  // record over-long edges behind the front
  std::uint8_t merge_clusters = 1;      // merge candidate clusters before insertion
  std::uint8_t hard_edge_fronts = 1;    // hard edges between unfrozen triangles count as front
  double length_factor;                 // bound of quad sides and node-to-point distances
  double half_length_factor;            // spacing h of the candidate points
  double shape_quality_weight;          // exponent of the quad completion's blended score
  brindor::metric uniform_metric;       // metric of new nodes outside the background mesh
  double max_gradation;
  std::uint64_t nodes_budget;           // nodes that may still be created
  std::uint32_t step_count = 0;         // iterations done
  std::uint64_t step_tag = 0;           // elements tagged above it were created since
  zorv::dense1D<unsigned> freed_elements;  // free element slots at the end of the last step
  zorv::dense1D<unsigned> live_elements;   // every live element of the domain
  // Scratch of the metric update and of set_new_node_metrics: its `ball_elements` and
  // `gradation_flags` (one entry per local node).
  brindor::new_node_metric_scratch gradation_scratch;
  brindor::bit_vector frozen;                   // per element slot: paired, given up or outside
  zorv::dense1D<std::uint64_t> front_edges;     // front half-edges 3 e + i
  zorv::dense1D<unsigned> patch_graph_offsets;  // node adjacency of the patch (CSR)
  zorv::dense1D<unsigned> patch_graph_nodes;
  zorv::dense1D<unsigned> patch_to_node;        // local numbering of the patch's nodes
  zorv::dense1D<unsigned> patch_listed_by;      // per local node: the last new node (its
                                                // position in the order, from 1) whose
                                                // adjacency took it
  zorv::dense1D<unsigned> node_to_patch;
  zorv::dense2D<unsigned> patch_connectivity;   // the live elements, renumbered locally
  std::map<node_pair, double> long_edges;       // over-long edges behind the front
  brindor::vector_fast kept_nodes;              // nodes set_new_node_metrics keeps (insertion order)
  brindor::shape_measure_mix quad_measure;      // work record of the quad completion
  std::array<std::uint32_t, 9> quad_template = {0, 1, 0, 1, 2, 3, 3, 2, 3};
  brindor::mt19937_engine generator;            // shuffles the cluster tree's insertion order
  brindor::edge_draw draw_pool;                 // walks of the candidate generation
  zorv::dense1D<front_key> front_keys;
  brindor::shape_measure_mix pair_measure;      // quality of triangle pairs
  zorv::dense1D<pair_candidate> pair_candidates;
  zorv::dense2D<double> edge_points;            // 2 x (2 front sides): a point beside each end
  zorv::dense2D<double> node_points;            // 2 x (front nodes): one averaged point each
  brindor::bit_vector edge_point_kept;
  brindor::bit_vector node_point_kept;
  brindor::vector_fast front_nodes;             // front nodes, first seen first
  zorv::dense1D<double> node_point_weights;

  // ---- metric sources (never null while the refinement runs) ----
  brindor::metric_sources_T3* sources = nullptr;

  // ---- bookkeeping of the local updates ----
  bool incremental = true;
  zorv::dense1D<seq_type> live_seq;       // per element slot: its rank in live_elements
  seq_type next_seq = 0;
  zorv::dense1D<unsigned> active;         // unfrozen elements of live_elements, in its order
  brindor::bit_vector active_mark;
  zorv::dense1D<unsigned> touched;        // elements written by the insertions since the step
  brindor::bit_vector touched_mark;
  zorv::dense1D<unsigned> dirty;          // elements whose quality may be stale
  brindor::bit_vector dirty_mark;
  bool qualities_refreshed = false;       // a whole refresh of the live qualities was made
  zorv::dense1D<double> metrics_before;   // the new nodes' metrics before the metric update
  // Debug aid: after every step the loop checks the bookkeeping (refiner_lists_consistent)
  // and counts the steps that fail it.
  bool verify_lists = false;
  std::uint64_t list_check_failures = 0;

  // ---- scratch kept between iterations ----
  zorv::dense1D<unsigned> list_a;                     // general id lists
  zorv::dense1D<unsigned> vertex_nodes;               // new nodes of the local node graph
  zorv::dense1D<unsigned> vertex_order;               // ... in the whole patch's numbering
  zorv::dense1D<unsigned> ball_start;                 // their balls in list_a
  zorv::dense1D<unsigned> ball_scratch;
  zorv::dense1D<std::uint64_t> sort_keys;
  zorv::dense1D<unsigned> element_graph_offsets;      // element-to-node graph of the patch
  zorv::dense1D<unsigned> element_graph_nodes;
  brindor::vector_fast ball_set;                      // hash set of the quality refresh
  zorv::dense2D<double> edge_metrics;                 // 3 x columns of edge_points
  zorv::dense2D<double> node_metrics;                 // 3 x columns of node_points
  zorv::dense1D<unsigned> node_point_hints;           // per front node: its first front triangle, then
                                                      // the element holding its candidate
  zorv::dense1D<unsigned> side_end_nodes;             // per front side end (2 i + u): its node's
                                                      // position in front_nodes
  zorv::dense2D<double> candidates;                   // 2 x candidate positions
  zorv::dense2D<double> candidate_metrics;            // 3 x candidate metrics
  zorv::dense2D<double> merged_points;                // outputs of the cluster merge
  zorv::dense2D<double> merged_metrics;
  zorv::dense1D<unsigned> cluster_markers;
  zorv::dense1D<double> neighbour_lengths;            // (length, id) lists of the merge
  zorv::dense1D<unsigned> neighbour_ids;
  zorv::dense1D<unsigned> neighbour_order;
  zorv::dense1D<unsigned> cluster_members;
  point_kd_tree kd_tree;
  point_grid cluster_grid;                            // the same searches by buckets
  brindor::node_quadtree filter_tree;                 // kept candidates of the proximity filter
  kept_candidate_grid filter_grid;                    // ... the same in buckets
  zorv::dense1D<unsigned> filter_tree_pending;        // kept candidates not yet in filter_tree
  zorv::dense1D<double> filter_box_sides;             // search box sides of the candidates
  zorv::dense1D<unsigned> query_result;               // result list of the distance tests
  zorv::dense1D<unsigned> new_nodes;                  // nodes of one iteration

  // ---- helper nodes of the core (core_helpers.h) ----
  core_helper_set helpers;

  // The state for one Refine step under the given settings: members 4 to 9 from them
  // (nodes_budget is the settings' nodes_limit widened), the others as listed. Throws
  // std::bad_alloc when memory runs out.
  explicit quad_refiner(const mesher::settings_type& settings);
  quad_refiner(const quad_refiner&) = delete;
  quad_refiner& operator=(const quad_refiner&) = delete;
  ~quad_refiner() = default;
};

// Whether element e is listed in live_elements.
inline bool is_listed(const quad_refiner& r, std::uint32_t e) noexcept {
  return e < r.live_seq.size() && r.live_seq[e] != quad_refiner::NOT_LISTED;
}

// Whether node v is a helper of the refinement.
inline bool is_core_helper(const quad_refiner& r, std::uint32_t v) noexcept { return r.helpers.marks.test(v); }

}  // namespace durmont
