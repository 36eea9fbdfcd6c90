// The preparation and clean-up steps that the quad drivers (from a boundary, from an input
// mesh) share around the meshing proper: loading the caller's nodes into the engine's store,
// optionally in a better order, marking the hard nodes and edges, giving every node an
// initial metric, and at the end freeing the work nodes and the background metric source.
//
// Renumbering lists have one entry per caller's point: `order` is new-to-old (new id k is
// the caller's node order[k]) and `rank` old-to-new (rank[order[k]] = k). The new order
// puts first the nodes on no boundary edge and in no isolated list (in increasing id),
// then the boundary nodes in the graph renumbering's order (node_graphs.h, renumbering.h),
// then the isolated nodes not on the boundary, in list order.
//
// Every step records its codes through the engine's task (none in tests without one) and
// records -199 only when no error stands; the drivers go on and end with the error.
#pragma once

#include <cstdint>

#include "brindor/mesher.h"
#include "calvast/delaunay_q4.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Lines of the steps' messages (unit delaunay_q4).
struct driver_step_lines {
  static constexpr unsigned COPY_INPUT_MEMORY = 569;
  static constexpr unsigned HARD_NODES_LIMIT = 594;
  static constexpr unsigned METRICS_MEMORY = 612;
  static constexpr unsigned RENUMBER_MEMORY = 1562;
  static constexpr unsigned NODE_GRAPH_MEMORY = 1566;
};

// Adds every column of the record's `pos` to the store in order, node i with metric column
// i of `metrics` (shared, not copied) or (0, 0, 0) past its columns. On failure (nothing
// added): -199 "SYSTEM MEMORY ERROR" "Insufficient memory." (line 569) and false.
bool copy_input_Q4(Delaunay_Q4& engine, mesher::data_type& record, const zorv::dense2D<double>& metrics);

// Fills `order` and `rank` for the record's N points from the node graph of `connectB` and
// the isolated nodes (ids not below N are passed over). When a list or the store's stamps
// cannot be sized (-199, line 1562) or the graph cannot be built (-199, line 1566), both
// lists are left empty, so no later step can apply a partial map, and false is returned.
bool renumber_nodes_Q4(Delaunay_Q4& engine, mesher::data_type& record, std::uint64_t N,
                       zorv::dense1D<unsigned>& order, zorv::dense1D<unsigned>& rank);

// Every node id v below the map's length becomes map[v] in `connectM`, `connectB`,
// `isolated_nodes`, `repulsive_points`, `background_mesh` and `discarded_nodes`; `ancestors`
// is reordered (entry i moves to map[i]). An array that other holders share is renumbered in
// storage of its own, so the caller's own matrices never hold engine ids and an array
// given twice is renumbered once. With `rank` it turns the caller's ids into the engine's,
// with `order` back. Throws std::bad_alloc when memory runs out.
void renumber_data_nodes_Q4(Delaunay_Q4& engine, mesher::data_type& record, const zorv::dense1D<unsigned>& map);

// Unless interrupted: the hard marks are reset to the isolated nodes and the boundary
// edges (both ends hard, the edges hard; with `with_reverse_set` an edge given again in the
// opposite orientation enters the reverse set; ids that name no node of the store are not
// marked, as in the triangle mesher's twin step); `box_min`/`box_max` = the bounding box of
// the hard nodes (inverted when there is none), `hard_nodes_in`, `hard_edges_in`. More hard
// nodes than `nodes_limit`: -103 "INSUFFICIENT NODES LIMIT" (line 594).
void setup_hard_entities_Q4(Delaunay_Q4& engine, mesher::data_type& record, bool with_reverse_set);
// `box_min`/`box_max` = the bounding box of the nodes marked hard (inverted when none is).
void set_hard_box_Q4(const Delaunay_Q4& engine, mesher::data_type& record);

// Unless interrupted: the store's metrics become a fresh 3 x node-slot table of zeros
// (failure: -199 "Insufficient memory.", line 612), then isotropic sizes from the boundary
// edges not listed in `discarded_edges` (variation bound 4.0), the record's valid metrics
// through `ids` (empty: column k for node k), and with `background` the background metric
// at the hard nodes that are not background nodes. The background source is the one given,
// or the engine's own when none is given.
void init_node_metrics_Q4(Delaunay_Q4& engine, mesher::data_type& record, const zorv::dense1D<unsigned>& ids,
                          bool background, background_mesh_mgr* source = nullptr);

// Frees every node from `first` on that belongs to no element, compacts the store and frees
// the background metric source.
void release_work_Q4(Delaunay_Q4& engine, std::uint64_t first);

}  // namespace brindor
