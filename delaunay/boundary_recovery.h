// Boundary and hard-edge recovery of the triangle kernel: after the initial triangulation
// every hard node should be a node of the triangulation and every boundary edge one of its
// edges; the recovery makes up the difference, and records what it cannot honour.
//
// Method: the missing hard nodes and edges are listed, every hard entity is ranked by the
// order in which the caller gave it (recovery_records.h), and rounds of three methods run
// while the number of missing edges goes down: the front pass re-inserts missing nodes
// after taking nearby lower-ranked nodes out, the node removal takes out the nodes lying on
// the segment of a missing edge (blocking_nodes.h), and the swap method flips the edges
// crossed by a missing edge (edge_recovery.h). Every round that goes on removes at least
// one missing edge, so there are at most (missing edges at the start) + 1 rounds.
//
// The nodes that stay out and the edges that stay missing, with the hard entities found in
// conflict with higher-ranked ones, end in the store's second hard-entity marker
// (`kernel_marks`), from which the drivers raise the node and edge warnings and errors.
#pragma once

#include <cstdint>

#include "delaunay/delaunay_mgr.h"
#include "delaunay/recovery_records.h"
#include "felmora/delaunay_t3.h"
#include "mesh/edge_pair_set.h"
#include "mesh/element_types.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Line of the memory message of the recovery (unit delaunay_t3).
inline constexpr unsigned RECOVERY_MEMORY_LINE = 839;
// Answer of the recovery when its node table cannot be sized.
inline constexpr std::int32_t RECOVERY_MEMORY_ERROR = -199;

// The Boundary step of the triangle mesher's drivers: nothing (0) after a data or settings
// error in the record or when the run is interrupted; otherwise recover_hard_entities_T3
// on the record's connectB and isolated_nodes. When that runs out of memory, -199
// "SYSTEM MEMORY ERROR" "Insufficient memory." (line 839) is recorded through the engine's
// task (the record's fields when the engine has no task) and the answer is 0. Returns the
// number of edges recovered.
std::int32_t recover_boundary_T3(durmont::Delaunay_T3& engine, durmont::mesher::data_type& data);

// The recovery proper (see the header comment). The second marker is emptied first; when
// nothing is missing the answer is 0 and nothing else happens. Returns the number of edges
// recovered (missing at the start minus missing at the end, 0 when not positive), or
// RECOVERY_MEMORY_ERROR when the node table cannot be sized (the marker then stays empty).
// Throws std::bad_alloc when a list cannot grow (the mesh is valid then).
std::int32_t recover_hard_entities_T3(delaunay_mgr& kernel, const zorv::dense2D<unsigned>& connectB,
                                      const zorv::dense1D<unsigned>& isolated_nodes);

// Empties both lists, lists the missing edges (collect_missing_edges_T3), then appends the
// isolated nodes that are not in the mesh and, with_edge_nodes, the ends of the missing
// edges that are not in the mesh (a, then b), each node once in first-seen order.
void collect_missing_hard_entities_T3(delaunay_mgr& kernel, const zorv::dense2D<unsigned>& connectB,
                                      const zorv::dense1D<unsigned>& isolated_nodes, bool with_edge_nodes,
                                      zorv::dense1D<durev::edge2>& missing_edges,
                                      zorv::dense1D<unsigned>& missing_nodes, edge_pair_set& edge_set);

// Empties the edge set, then appends to the list (not emptied) every column of connectB in
// order that is not present (also when an id is not a node slot), each unordered pair once,
// in the orientation of its first column.
void collect_missing_edges_T3(delaunay_mgr& kernel, const zorv::dense2D<unsigned>& connectB,
                              zorv::dense1D<durev::edge2>& missing_edges, edge_pair_set& edge_set);

// Ranks the hard entities: `node_entity` gets one entry per node slot, the first entity in
// index order that uses the node (column i of connectB: i; entry j of isolated_nodes:
// E + j), NO_ENTITY elsewhere; the edge map sends every pair to its first column. Ids that
// are not node slots are left out of `node_entity`. Returns 0, or RECOVERY_MEMORY_ERROR
// when `node_entity` cannot be sized. Throws std::bad_alloc when the map cannot be built.
std::int32_t index_hard_entities_T3(delaunay_mgr& kernel, const zorv::dense2D<unsigned>& connectB,
                                    const zorv::dense1D<unsigned>& isolated_nodes,
                                    zorv::dense1D<unsigned>& node_entity, hard_edge_map& edge_map);

}  // namespace brindor
