// Compaction of the mesh store: closing the gaps that removals leave in the pooled element
// and node tables and renumbering every table that refers to the moved slots.
//
// An old-to-new map has one entry per old slot: the new slot, or NONE for a slot that was
// dropped. Surviving slots keep their relative order, so map[i] <= i. The free flags of a
// pool mark exactly its listed free slots, so the map is read from the flags.
//
// Besides the connectivity, node_element and metrics, a node compaction renumbers the
// store's hard-entity markers and its quadtree, so that hard nodes, hard edges and the
// indexed points keep naming the same nodes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mesh/mesh_store.h"
#include "mesh/pooled_dense2d.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// The map of a pool's compaction and the new column count, without changing the pool.
// Throws std::bad_alloc when the map cannot be sized.
template <class T, std::size_t R>
std::size_t compaction_map(const pooled_dense2D<T, R>& pool, zorv::dense1D<unsigned>& map);
// Moves the surviving columns down as the map says, cuts the table to new_count columns
// and empties the free flags and list. An identity map leaves the pool untouched; a pool
// left without columns becomes 0 x 0. Allocates nothing.
template <class T, std::size_t R>
void apply_compaction(pooled_dense2D<T, R>& pool, const zorv::dense1D<unsigned>& map, std::size_t new_count) noexcept;

// compaction_map then apply_compaction; the new column count.
std::size_t compact_pool_T3(pooled_dense2D<unsigned, 3>& pool, zorv::dense1D<unsigned>& map);
std::size_t compact_pool_mixed(pooled_dense2D<unsigned, 4>& pool, zorv::dense1D<unsigned>& map);
std::size_t compact_pool_pos(pooled_dense2D<double, 2>& pool, zorv::dense1D<unsigned>& map);

// Every entry x of the table with x below the map's size becomes map[x].
void renumber_entries(zorv::dense2D<unsigned>& table, const zorv::dense1D<unsigned>& map) noexcept;

// Compacts the element slots: connectivity and neighbours (links to removed elements
// become NONE), node_element, colours, tags and qualities. `map` receives the element map
// (the identity when no slot is free).
void compact_elements_T3(mesh_store_T3& store, zorv::dense1D<unsigned>& map);
void compact_elements_Q4(mesh_store_Q4& store, zorv::dense1D<unsigned>& map);

// Moves metric column i to map[i] and resizes to 3 x n (new entries 0.0). Throws
// std::bad_alloc when growing runs out of memory.
void compact_metrics(zorv::dense2D<double>& metrics, const zorv::dense1D<unsigned>& map, std::size_t n);

// Compacts the element slots, then the node slots (connectivity, node_element, metrics,
// hard-entity markers and quadtree renumbered).
void compact_mesh_Q4(mesh_store_Q4& store);
// The triangle store's compaction: removes the elements of no sub-domain, frees the node
// slots from `first` on that no element holds, then compacts the element slots (with
// compact_elements) and the node slots (with compact_nodes).
void compact_mesh_T3(mesh_store_T3& store, std::uint32_t first, bool compact_elements, bool compact_nodes);

}  // namespace brindor
