// Element operations of the mesh store: creating and removing elements in pooled slots,
// emptying the element tables, removing the elements of no sub-domain, rebuilding
// `node_element` and the neighbour table from the connectivity, and two small node-list
// helpers.
//
// Side convention: side k of a triangle is opposite node k (nodes k+1 and k+2 modulo 3);
// side k of a quadrangle joins nodes k and k+1 modulo 4; neighbour entry k is the element
// across side k, NONE on the boundary. A triangle of the quad store keeps entry 3 at NONE.
//
// The neighbour rebuild hashes the sides of the live elements only and then gives the
// neighbour pool the connectivity pool's free state, so the two pools stay in step on
// stores with free slots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mesh/mesh_store.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Status codes of compute_neighbors_T3.
inline constexpr int NEIGHBORS_OK = 0;
inline constexpr int NEIGHBORS_NON_CONFORMING = -1;
inline constexpr int NEIGHBORS_OUT_OF_MEMORY = -199;

// A new element with the given nodes, colour and quality, tagged with the current tag and
// with NONE neighbours, in the most recently freed slot or a new one. NONE when memory
// runs out, the store then as it was.
std::uint32_t new_element_T3(mesh_store_T3& store, const std::uint32_t nodes[3], std::uint32_t color,
                             double quality) noexcept;
// The same with four node ids (the fourth NONE for a triangle).
std::uint32_t new_element_Q4(mesh_store_Q4& store, const std::uint32_t nodes[4], std::uint32_t color,
                             double quality) noexcept;

// One element per column of `elements` (4 rows) with colour colors[i] and quality 0; their
// ids go to `out` (emptied first). All or nothing: false, with the store as it was, when
// memory runs out, `elements` has another row count or fewer colours than columns are
// given.
bool add_elements_Q4(mesh_store_Q4& store, const zorv::dense2D<unsigned>& elements,
                     const zorv::dense1D<unsigned>& colors, zorv::dense1D<unsigned>& out);

// Frees element slot e in both pools (once), with quality 0, colour FREE_SLOT and tag
// REMOVED_TAG. Its node and neighbour ids stay; nothing outside the element changes.
// Ids beyond the slots are ignored. Throws std::bad_alloc (store unchanged) when a free
// list cannot grow.
void remove_element_T3(mesh_store_T3& store, std::uint32_t e);
void remove_element_Q4(mesh_store_Q4& store, std::uint32_t e);
// remove_element_T3 for every id of [first, last); all or nothing on memory failure.
void remove_elements_T3(mesh_store_T3& store, const std::uint32_t* first, const std::uint32_t* last);

// Empties the element tables (pools with their storage, flags and lists; colours,
// qualities, tags); every node_element entry becomes NONE, the node slots stay.
void clear_elements_T3(mesh_store_T3& store);
void clear_elements_Q4(mesh_store_Q4& store);

// Removes every live element of no sub-domain (colour NO_SUBDOMAIN), in increasing order,
// first unlinking it from its sub-domain neighbours; rebuilds node_element when one was
// removed. Returns the number removed.
std::size_t remove_uncolored_elements_T3(mesh_store_T3& store);

// node_element of the three nodes of every element of a sub-domain becomes that element,
// in increasing element order.
void set_node_elements_T3(const zorv::dense2D<unsigned>& connectivity, const zorv::dense1D<unsigned>& colors,
                          zorv::dense1D<unsigned>& node_element) noexcept;
// node_element of the three nodes of each listed element becomes it, in list order.
void set_node_elements_by_ids_T3(mesh_store_T3& store, const std::uint32_t* first, const std::uint32_t* last) noexcept;

// node_element from scratch: every node refers to the highest-numbered element of a
// sub-domain that holds it, else to the highest-numbered live element of no sub-domain,
// else NONE. Throws std::bad_alloc when the table cannot be sized.
void build_node_elements_T3(mesh_store_T3& store);
void build_node_elements_Q4(mesh_store_Q4& store);

// Neighbour table (3 x E) of a triangle connectivity by strict side pairing: 0, -1 for a
// table of another row count or a non-conforming mesh (a side met twice in the same
// orientation, or three times), -199 when memory runs out. `out` is emptied first and is
// filled only on success.
int compute_neighbors_T3(const zorv::dense2D<unsigned>& connectivity, zorv::dense2D<unsigned>& out) noexcept;

// Rebuilds the store's neighbour table from the live elements; the free columns get NONE
// entries and the neighbour pool takes the connectivity pool's free flags and list. False
// (neighbours unchanged) for a non-conforming mesh; std::bad_alloc when memory runs out.
bool build_neighbors_T3(mesh_store_T3& store);
bool build_neighbors_Q4(mesh_store_Q4& store);

// Element slots of the quad store whose fourth node is NONE (triangles; free slots count
// by their stored ids).
std::uint64_t count_triangle_slots(const mesh_store_Q4& store) noexcept;

// Keeps, in their order, the listed nodes that exist and whose node_element is a live
// element of a sub-domain; the others are moved behind them and cut off.
template <unsigned R>
void keep_live_nodes(const mesh_store<R>& store, zorv::dense1D<unsigned>& nodes) noexcept;

// Gathers the listed metric columns, in list order, into columns 0 .. k-1 (k = list
// length) of a 3-row metric matrix, which first grows to max(columns, largest id + 1, k)
// columns (new entries 0.0). Nothing happens for an empty matrix or list. False (matrix
// unchanged) for another row count, an id from FREE_SLOT up, or when memory runs out.
bool gather_metrics_by_ids(zorv::dense2D<double>& metrics, const zorv::dense1D<unsigned>& ids) noexcept;

}  // namespace brindor
