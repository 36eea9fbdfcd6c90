// The steps that the triangle mesher's three drivers share: the node copy, the marking of
// the hard nodes and edges with its checks, the initial node metrics, the reservation made
// before refinement, the hard-entity verdict at the end of the front (discarded and
// conflicting entities with their codes), the area of the mesh, and the small services of
// a run (phase texts, the clock, the interruption test, recording a status).
//
// Every step records its codes through the engine's run task with the recording rules of
// status_record.h, under the unit `delaunay_t3` and the line named here, and goes on: a
// later step sees a recorded error through the interruption test. An engine without a task
// (outside a run) records nothing and is never interrupted.
#pragma once

#include <cstdint>

#include "brindor/status_codes.h"
#include "felmora/delaunay_t3.h"
#include "felmora/triangle_mesher_records.h"
#include "measures/background_mesh.h"
#include "measures/node_metrics.h"
#include "mesh/hard_entity_marker.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace durmont {

// Lines of the triangle mesher's messages (unit delaunay_t3).
struct t3_lines {
  static constexpr unsigned DEGENERATED_BOUNDARY = 262;   // -107, mode 0
  static constexpr unsigned POOR_QUALITY_BOUNDARY = 263;  // -15, mode 0
  static constexpr unsigned EXPORT_BOUNDARY = 285;        // -199, mode 0 export
  static constexpr unsigned NON_CONFORMAL_INPUT = 328;    // -102, mode 1
  static constexpr unsigned DEGENERATED_INPUT = 399;      // -107, mode 1
  static constexpr unsigned POOR_QUALITY_INPUT = 400;     // -15, mode 1
  static constexpr unsigned EXPORT_INPUT = 416;           // -199, mode 1 export
  static constexpr unsigned EXPORT_POINT_CLOUD = 519;     // -199, mode 2 export
  static constexpr unsigned COPY_NODES = 532;             // -199, node copy
  static constexpr unsigned ADD_RENUMBERED_NODES = 539;   // -199, renumbered node copy
  static constexpr unsigned RESERVE_INPUT = 546;          // -199, mode 1 element reservation
  static constexpr unsigned HARD_NODES_LIMIT = 557;       // -103
  static constexpr unsigned METRICS = 575;                // -199, initial metrics
  static constexpr unsigned RESERVE_REFINEMENT = 717;     // -199, before refinement
  static constexpr unsigned NODE_ERROR = 891;             // -104
  static constexpr unsigned EDGE_ERROR = 893;             // -105
  static constexpr unsigned NODE_IN_ENTITY = 900;         // -12
  static constexpr unsigned EDGE_INTERSECTION = 902;      // -13
  static constexpr unsigned NOT_WATERTIGHT = 904;         // -14
  static constexpr unsigned NODE_OUTSIDE = 906;           // -12
  static constexpr unsigned EDGE_OUTSIDE = 908;           // -13
  static constexpr unsigned POORLY_ORIENTED = 910;        // -14
  static constexpr unsigned RENUMBER = 1132;              // -199, renumbering lists
  static constexpr unsigned NODE_GRAPH = 1136;            // -199, node graph of connectB
  static constexpr unsigned GATHER_METRICS = 1203;        // -199, metrics back to input ids
};

// Phase texts of the drivers.
inline constexpr const char* TEXT_INITIALIZATION = "Initialization.\n";
inline constexpr const char* TEXT_FRONT = "Front mesh.\n";
inline constexpr const char* TEXT_REFINE = "Refine mesh.\n";
inline constexpr const char* TEXT_REGULARIZE = "Regularize mesh.\n";
inline constexpr const char* TEXT_FINALIZE = "Finalize mesh.\n";

// Steps of the run's progress bar.
inline constexpr std::int32_t STEP_INITIALIZATION = 0;
inline constexpr std::int32_t STEP_FRONT = 1;
inline constexpr std::int32_t STEP_BOUNDARY = 2;
inline constexpr std::int32_t STEP_REFINE = 3;
inline constexpr std::int32_t STEP_REGULARIZE = 4;

// Seconds of a clock that never steps back.
double clock_seconds_T3() noexcept;

// Sends a phase text (level 0) to the display handler when one is set.
void send_text_T3(const Delaunay_T3& engine, const char* text);

// The run task's interruption test (true also once an error is recorded); false without
// a task.
bool interrupted_T3(Delaunay_T3& engine);

// Records a status of the table at (delaunay_t3, line) through the run task.
void record_T3(Delaunay_T3& engine, brindor::status_id id, unsigned line) noexcept;

// Closes step i of the run's bar and hands the progress to the interrupt handler.
void close_step_T3(Delaunay_T3& engine, std::int32_t i);

// Adds every column of the record's `pos` as a node, node i with column i of `metrics`
// (shared, not copied) and the zero metric past its columns. Failure (nothing added): -199
// "SYSTEM MEMORY ERROR" "Insufficient memory." (line 532) and false.
bool copy_nodes_T3(Delaunay_T3& engine, mesher::data_type& data, const zorv::dense2D<double>& metrics);

// The renumbering of the N input nodes from the node graph of `connectB`: `order` (new
// index to input id) and `map` (input id to new index). The nodes of no boundary edge and
// no isolated list come first in id order, then the boundary nodes in the graph's order,
// then the isolated nodes in list order. Failure: -199 "Insufficient memory." (line 1132
// for the lists, 1136 for the graph), both lists empty and false.
bool renumber_input_nodes_T3(Delaunay_T3& engine, mesher::data_type& data, std::uint64_t N,
                             zorv::dense1D<unsigned>& order, zorv::dense1D<unsigned>& map);

// Every id v below the map's length becomes map[v] in `connectM`, `connectB`,
// `background_mesh`, `isolated_nodes`, `repulsive_points` and `discarded_nodes`, each
// rewritten in storage of its own so no other holder of the caller's arrays sees engine ids;
// `ancestors` is permuted (entry i moves to map[i]). Throws std::bad_alloc when memory runs
// out.
void apply_node_renumbering(mesher::data_type& data, const zorv::dense1D<unsigned>& map);

// Resets the marker to the listed nodes and the edges of a 2-row table: every listed node
// is marked once; for each edge both ends are marked and, when they differ, the edge enters
// the edge set (with `with_reverse_set`, an edge given again in the opposite orientation
// also enters the reverse set). Only node ids below `node_count` are marked, and an edge is
// entered only when both its ends are; the bit set is sized for the largest such id plus
// 32, so no id from outside can ask for a huge bit set. Throws std::bad_alloc when memory
// runs out.
void mark_hard_entities(brindor::hard_entity_marker& marker, const zorv::dense1D<unsigned>& nodes,
                        const zorv::dense2D<unsigned>& edges, bool with_reverse_set, std::size_t node_count);

// Unless interrupted: the hard marks from `isolated_nodes` and `connectB`; `box_min` and
// `box_max` = the bounding box of the hard nodes (inverted when there is none);
// `hard_nodes_in` and `hard_edges_in`. More hard nodes than `nodes_limit`: -103
// "INSUFFICIENT NODES LIMIT" (line 557).
void prepare_hard_entities_T3(Delaunay_T3& engine, mesher::data_type& data, bool with_reverse_set);

// Unless interrupted: the store's metrics become a fresh 3 x node-slot table of zeros
// (failure: -199 "Insufficient memory.", line 575), then isotropic sizes from the columns of
// `connectB` not listed in `discarded_edges` (variation bound 4.0), the record's valid
// metrics through `order` (empty: column k for node k), and with `background` the metric of
// the background mesh at the hard nodes that are not background nodes.
void init_node_metrics_T3(Delaunay_T3& engine, mesher::data_type& data, const zorv::dense1D<unsigned>& order,
                          bool background, brindor::metric_sources_T3& sources);

// Unless interrupted: reserves the nodes and elements the refinement is expected to need
// (the element count the metric field asks for, with a second try at an unbounded
// gradation); `extra_nodes` more nodes. Failure: -199 "Insufficient memory." (line 717).
void reserve_for_refinement_T3(Delaunay_T3& engine, std::uint64_t extra_nodes);

// The hard-entity verdict after the front (nothing when the recorded error is -102, -101 or
// -199): `discarded_nodes` (hard nodes in no triangle of a sub-domain), `discarded_edges`
// (columns of `connectB` on no triangle of a sub-domain), `bad_edges` (columns in conflict
// by the kernel's marks); with `strict_constraints_flag` the errors -104 (lines 891) and
// -105 (893); then the first warning that applies: -12 (900), -13 (902), -14 not watertight
// (904), -12 outside (906), -13 outside (908), -14 poorly oriented (910). The two -14
// verdicts judge `connectB` as the boundary of the domain; `boundary_verdicts` off (a point
// cloud, whose domain is the hull of its nodes and whose hard edges bound nothing) leaves
// them out.
void check_hard_entities_T3(Delaunay_T3& engine, mesher::data_type& data, bool boundary_verdicts = true);

// The export of a compacted store from node N0, with the -199 of the given line on failure;
// an empty mesh keeps the three-row shape of the triangle record.
void export_triangles_T3(Delaunay_T3& engine, mesher::data_type& data, std::size_t N0, unsigned line);

// Twice the area of the triangles of a sub-domain.
double mesh_area2_T3(const Delaunay_T3& engine) noexcept;

// The metric fix-up context of the engine: its store, the first metric level of the
// sources, the uniform metric and gradation of its settings, its run task's interruption
// test and the nested point-cloud triangulation of the repair.
brindor::metric_fix_context<3> metric_fix_context_T3(Delaunay_T3& engine, brindor::metric_sources_T3& sources);

// When no error is recorded: the node quadtree rebuilt from the repulsive points that
// carry no element and have a valid metric.
void rebuild_repulsive_quadtree_T3(Delaunay_T3& engine, const mesher::data_type& data);

// Hard counts of the modes 1 and 2: the input counts minus the discarded entities.
void set_hard_counts_out_T3(mesher::data_type& data) noexcept;

}  // namespace durmont
