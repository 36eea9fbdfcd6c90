// The two node methods of the boundary and hard-edge recovery: the front pass, which brings
// missing hard nodes into the triangulation after taking out the nearby nodes that rank
// after them, and the removal of the nodes that lie on the segment of a missing hard edge.
//
// Method. Front pass: for every missing node, the nearest node that ranks after it and the
// nearest node of all (two quadtree searches) are blockers; blockers with a closed ball
// are taken out by re-triangulating their ball without them (try_remove_node_T3), in
// passes until a pass takes nothing out; then every missing hard node, the blockers that
// have an entity included, is inserted again in rank order with the retrying cavity
// insertion, so a node taken out goes back after the node that needed its place. Node
// removal: the nodes met by the segment of a missing edge are taken out when every one of
// them ranks after the edge; otherwise the edge is in conflict with them. Both change the
// mesh only through try_remove_node_T3 and insert_node_T3, so every step leaves a valid
// triangulation; a node taken out keeps its slot, position and metric.
//
// What cannot be placed, and the hard nodes found in conflict, are marked in the node set
// of the store's second hard-entity marker (`kernel_marks`).
#pragma once

#include <cstdint>

#include "delaunay/delaunay_mgr.h"
#include "delaunay/edge_recovery.h"
#include "delaunay/recovery_records.h"
#include "mesh/element_types.h"
#include "pexum/dense1d.h"

namespace brindor {

// Shape quality every triangle of a removal's re-triangulation must exceed.
inline constexpr double BLOCKER_REMOVAL_FLOOR = 1e-12;

// The front pass over the missing nodes (in: the nodes to bring in; out: those that could
// not be inserted). Only nodes with an entity that are not in the mesh are kept; when none
// is, the answer is 0 and nothing changes. Otherwise the blockers are taken out, every
// missing hard node is inserted in (entity, id) order with hard_check_flag off (restored
// afterwards), and the node set of kernel_marks is rebuilt: the nodes of `kept_marks`
// first (conflicts found by the node removal, which must survive the pass; may be null),
// then every node that stays missing together with its nearest node of the mesh when that
// node is hard in hard_marks. Returns the blockers taken out or dropped plus the nodes
// inserted. Throws std::bad_alloc when a list cannot grow (the mesh is valid then).
std::uint64_t insert_missing_nodes_T3(delaunay_mgr& kernel, zorv::dense1D<unsigned>& missing_nodes,
                                      const zorv::dense1D<unsigned>& node_entity,
                                      const zorv::dense1D<unsigned>* kept_marks = nullptr);

// The node removal over the missing edges that are not present and whose two nodes are in
// the mesh: every node on an edge's segment is a blocker. A hard node there is marked in
// kernel_marks (and appended to `conflict_nodes` when newly marked and the list is given),
// the edge is entered into the conflict sets, and so is every hard edge that meets the
// segment at a node. When every blocker ranks after the edge they are taken out, nodes of
// no entity first, then the hard nodes from the largest entity down; each node taken out
// is appended to the missing nodes and leaves the locator's quadtree. Returns the number
// of nodes taken out. Throws std::bad_alloc when a list cannot grow.
std::uint64_t remove_nodes_on_missing_edges_T3(delaunay_mgr& kernel, const zorv::dense1D<durev::edge2>& missing_edges,
                                               zorv::dense1D<unsigned>& missing_nodes,
                                               const zorv::dense1D<unsigned>& node_entity,
                                               const hard_edge_map& edge_map, crossing_work& work,
                                               zorv::dense1D<unsigned>* conflict_nodes = nullptr);

}  // namespace brindor
