// Records shared by the three methods of the boundary and hard-edge recovery of the
// triangle kernel (boundary_recovery.h, blocking_nodes.h, edge_recovery.h): the entity
// ranks, the index of the hard edges, the presence tests of nodes and edges in the
// triangulation, and the entering of an edge into the conflict sets of the store's second
// hard-entity marker (`kernel_marks`).
//
// Hard entities are ranked by the order in which the caller gave them: column i of the
// boundary table has index i, entry j of the isolated-node list has index E + j (E the
// number of columns); a smaller index ranks higher. A node's entity is the first entity,
// in index order, that uses it; nodes of no entity carry NO_ENTITY and so rank after
// every hard node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh/element_types.h"
#include "mesh/hard_entity_marker.h"
#include "mesh/mesh_store.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Entity of a node that belongs to no hard entity, and index of an edge that is no hard
// edge.
inline constexpr std::uint32_t NO_ENTITY = 0xFFFFFFFFu;

// The hard edges as a map from an unordered node pair to the index of the first column of
// the boundary table that holds it. Method: the columns' keys (smaller id, larger id)
// sorted once, the first column kept for a repeated pair; a lookup is a binary search.
// The map is only ever looked up, so no iteration order can reach a result.
class hard_edge_map {
 public:
  // Empties the map.
  void clear() noexcept { entries_.clear(); }
  bool empty() const noexcept { return entries_.empty(); }
  // Number of distinct pairs.
  std::size_t size() const noexcept { return entries_.size(); }
  // Replaces the content by the columns of a 2-row edge table: each unordered pair maps to
  // the first column holding it. Throws std::bad_alloc when memory runs out.
  void build(const zorv::dense2D<unsigned>& edges);
  // The index of the pair (a, b), in either order; NO_ENTITY when it is not a hard edge.
  std::uint32_t find(std::uint32_t a, std::uint32_t b) const noexcept;

 private:
  struct entry {
    std::uint64_t key;
    std::uint32_t index;
  };
  static std::uint64_t key_of(std::uint32_t a, std::uint32_t b) noexcept {
    return a < b ? (std::uint64_t(a) << 32) | b : (std::uint64_t(b) << 32) | a;
  }
  std::vector<entry> entries_;  // sorted by key, one entry per key
};

// The entity of node v; NO_ENTITY for a node of no entity or an id beyond the list.
inline std::uint32_t entity_of(const zorv::dense1D<unsigned>& node_entity, std::uint32_t v) noexcept {
  return v < node_entity.size() ? node_entity[v] : NO_ENTITY;
}

// A node is in the mesh when its id is below the node count and it has an element.
inline bool node_in_mesh_T3(const mesh_store_T3& store, std::uint32_t v) noexcept {
  return v < store.node_slots() && store.node_element[v] != store_ids::NONE;
}

// A triangle holding the edge (a, b): the common node_element entry of a and b when they
// name the same triangle, else the search of a's ball from its entry; NONE when no
// triangle holds the edge or an id has no node slot.
std::uint32_t element_of_edge_T3(mesh_store_T3& store, std::uint32_t a, std::uint32_t b);

// The edge (a, b) is present: both ids are node slots and a triangle holds it.
inline bool edge_present_T3(mesh_store_T3& store, std::uint32_t a, std::uint32_t b) {
  return element_of_edge_T3(store, a, b) != store_ids::NONE;
}

// Enters (a, b) into the conflict sets of a marker: into its first edge set, and into its
// second edge set as well when the first held the same edge stored as (b, a). Nothing for
// a == b or an id NONE; the node marks are not touched. Throws std::bad_alloc when a set
// cannot grow.
void enter_conflict_edge(hard_entity_marker& marker, std::uint32_t a, std::uint32_t b);

}  // namespace brindor
