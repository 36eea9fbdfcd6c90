// The mesh store that both engines are built on, in its triangle variant (`mesh_store_T3`,
// element tables of 3 rows) and its quad variant (`mesh_store_Q4`, 4 rows holding
// quadrangles and triangles, a triangle's fourth node being NONE): node positions and
// metrics, connectivity and neighbours in pooled tables whose freed slots are reused last
// freed first, colours, qualities and creation tags per element slot, the node-to-element
// table, the two hard-entity markers, the visit stamps, the node quadtree and the scratch
// tables of the local commits. Construction, clearing, reservation and the node
// operations live here; element operations, compaction and rebuilds are in
// element_ops.h and compaction.h, the queries in topology.h.
//
// Invariants (checked by the tests' store checker after every operation):
// - node slots = columns of `pos` = entries of `node_element` = columns of `metrics`
//   (3 rows); a free node slot has node_element NONE and the metric (0, 0, 0);
// - element slots = columns of `connectivity` = columns of `neighbors` = entries of
//   `colors`, `qualities` and `element_tag`; the two pools free and take the same slots
//   (same flags); the connectivity pool lists the free slots, the neighbour pool follows
//   it with flags only (its free list stays empty); a free element slot has colour
//   FREE_SLOT, quality 0 and tag REMOVED_TAG;
// - `stamps` covers every node id and every element id;
// - the ids held by live elements refer to live nodes and live elements.
//
// Every adding operation reserves all the parallel arrays it will grow before it takes a
// slot, so it either completes or fails (NONE / false) with the store as it was.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "measures/face_kinds.h"
#include "measures/shape_quality.h"
#include "mesh/edge_hash_table.h"
#include "mesh/hard_entity_marker.h"
#include "mesh/node_quadtree.h"
#include "mesh/pooled_dense2d.h"
#include "mesh/stamp_marks.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Sentinel ids, colours and tags of the mesh store.
struct store_ids {
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;          // no node, element or neighbour
  static constexpr std::uint32_t FREE_SLOT = 0xFFFFFFFEu;     // colour of a removed element
  static constexpr std::uint32_t NO_SUBDOMAIN = 0xFFFFFFFFu;  // colour of an element of no sub-domain
  // Element tags are generations: one per refinement step and optimisation sweep, so a run
  // stays far below 2^32 - 1 of them and 32 bits a slot hold every tag.
  using tag_type = std::uint32_t;
  static constexpr tag_type REMOVED_TAG = 0xFFFFFFFFu;        // element tag of a free slot
};

// A colour below FREE_SLOT marks a live element of a sub-domain.
constexpr bool is_subdomain_color(std::uint32_t c) noexcept { return c < store_ids::FREE_SLOT; }

template <unsigned R>
struct mesh_store : store_ids {
  static_assert(R == 3 || R == 4, "a mesh store has 3-row or 4-row element tables");
  static constexpr unsigned ROWS = R;
  static constexpr std::size_t INITIAL_WORK_CAPACITY = 128;  // work stack and lists
  static constexpr std::size_t PATCH_HASH_SIZE = 16;          // entries and buckets of patch_hash

  using face_type = std::conditional_t<R == 4, durev::face_mix, durev::faceT3>;
  using element_pool = pooled_dense2D<unsigned, R>;
  using position_pool = pooled_dense2D<double, 2>;

  std::array<std::uint32_t, R> null_row;  // an element row of NONE ids
  hard_entity_marker hard_marks;          // hard nodes and edges of the run
  hard_entity_marker kernel_marks;        // conflicts left by the triangle kernel
  position_pool pos;                      // 2 x node slots
  element_pool connectivity;              // R node ids per element slot, counter-clockwise
  element_pool neighbors;                 // R neighbour ids per element slot
  zorv::dense1D<unsigned> node_element;   // per node slot: one element holding it, or NONE
  zorv::dense1D<unsigned> colors;         // per element slot
  zorv::dense2D<double> metrics;          // 3 x node slots (m11, m12, m22)
  zorv::dense1D<double> qualities;        // per element slot
  shape_quality_measure_anisotropic<face_type> shape_work;
  zorv::dense1D<tag_type> element_tag;       // per element slot: creation generation
  tag_type current_tag = 0;                  // generation given to new elements
  stamp_marks stamps;                        // visit marks over node and element ids
  node_quadtree quadtree;                    // spatial index over `pos`
  zorv::dense1D<unsigned> work_stack;        // scratch of the topology walks
  zorv::dense1D<std::uint64_t> work_list1;   // scratch of the commits
  zorv::dense1D<std::uint64_t> work_list2;
  edge_hash_context patch_hash;              // side hash of the commits
  zorv::dense2D<unsigned> patch_elements;
  zorv::dense2D<unsigned> patch_neighbors;
  zorv::dense1D<double> spare_qualities;

  // Throws std::bad_alloc when the first allocations fail.
  mesh_store();
  // The quadtree and the hash context point into the store: it is neither copied nor moved.
  mesh_store(const mesh_store&) = delete;
  mesh_store& operator=(const mesh_store&) = delete;
  ~mesh_store() = default;

  std::size_t node_slots() const noexcept { return pos.cols(); }
  std::size_t element_slots() const noexcept { return connectivity.cols(); }
  bool is_free_node(std::size_t n) const noexcept { return pos.is_free(n); }
  bool is_free_element(std::size_t e) const noexcept { return connectivity.is_free(e); }
  // The R node ids of element slot e.
  const unsigned* element_nodes(std::size_t e) const noexcept { return connectivity.matrix.col(e); }
};

using mesh_store_T3 = mesh_store<3>;
using mesh_store_Q4 = mesh_store<4>;

extern template struct mesh_store<3>;
extern template struct mesh_store<4>;

// ---- clearing and reservation ----

// Back to the constructed state (the current tag and the stamp value stay).
void clear_mesh_store_T3(mesh_store_T3& store);
void clear_mesh_store_Q4(mesh_store_Q4& store);

// Room for n node slots: free flags of `pos`, `pos` (2 x n), `metrics` (3 x n),
// `node_element` and the stamps (factor 1). Stops at the first failure (false).
bool reserve_nodes(mesh_store_T3& store, std::size_t n) noexcept;
bool reserve_nodes_Q4(mesh_store_Q4& store, std::size_t n) noexcept;
// Room for n element slots: both pools (flags and tables), `colors`, `qualities`,
// `element_tag` and the stamps. Stops at the first failure (false).
bool reserve_elements_T3(mesh_store_T3& store, std::size_t n) noexcept;
bool reserve_elements_Q4(mesh_store_Q4& store, std::size_t n) noexcept;

// Cuts the storage of the per-element tables (both pools' tables, `colors`, `qualities`,
// `element_tag`) to the slots in use plus a sixteenth, and releases the storage of empty
// free lists (first, before any cut copy is made): a mesh that lost many elements (the
// pairing of triangles halves their count) gives back the room of the larger one. The
// stamps are cut the same way to the larger of the node and element slot counts.
// Contents and slot ids are unchanged; the next growth doubles from the cut room. False
// when memory for a cut copy runs out (the tables not cut yet keep their storage).
bool fit_element_tables_Q4(mesh_store_Q4& store) noexcept;

// Cell columns the triangle kernel's quadtree reserves for n nodes: with m = floor(2n/3)
// and k the smallest integer with 4^k >= m (0 when m <= 1), c = (4^k - 1)/3 + m cells,
// plus the four fixed cells.
std::size_t quadtree_cells_for_nodes(std::size_t n) noexcept;

// ---- nodes ----

// Adds a node at p with metric m: the most recently freed node slot, else a new one. Its
// node_element is NONE. NONE when memory runs out, the store then as it was.
std::uint32_t add_node_T3(mesh_store_T3& store, const double p[2], const double m[3]) noexcept;
std::uint32_t add_node_Q4(mesh_store_Q4& store, const double p[2], const double m[3]) noexcept;

// Adds the columns of `positions` (2 x n) as nodes in order, node i with metric column i
// of `metrics` for i below its column count and (0, 0, 0) after. All or nothing: false,
// with the store as it was, when memory runs out or `positions` has fewer than 2 rows.
bool add_nodes_T3(mesh_store_T3& store, const zorv::dense2D<double>& positions, const zorv::dense2D<double>& metrics);
bool add_nodes_Q4(mesh_store_Q4& store, const zorv::dense2D<double>& positions, const zorv::dense2D<double>& metrics);
// The same with the nodes taken in the order of an id list holding one entry per position
// column: node i is column ids[i] of the record's positions and metrics. False, adding
// nothing, when the list is shorter than the position columns or names a column that does
// not exist.
bool add_nodes_by_ids_T3(mesh_store_T3& store, const zorv::dense2D<double>& positions,
                         const zorv::dense2D<double>& metrics, const zorv::dense1D<unsigned>& ids);
bool add_nodes_by_ids_Q4(mesh_store_Q4& store, const zorv::dense2D<double>& positions,
                         const zorv::dense2D<double>& metrics, const zorv::dense1D<unsigned>& ids);

// Appends the metric m as a new column of a 3-row matrix (an empty one becomes 3-row),
// doubling a full capacity to at least 4 columns. False for another row count or when
// memory runs out (matrix unchanged).
bool push_back_metric(zorv::dense2D<double>& metrics, const double m[3]) noexcept;

// Frees node slot n: node_element NONE, the slot on the free list (once), metric zero.
// Ids beyond the slots are ignored. Returns 0. Throws std::bad_alloc (store unchanged)
// when the free list cannot grow.
template <unsigned R>
int remove_node(mesh_store<R>& store, std::uint32_t n);
// The triangle engine's removal: the engine also takes n out of its locator's quadtree;
// the store part is remove_node.
void remove_node_T3(mesh_store_T3& store, std::uint32_t n);
// remove_node for every id of [first, last), all or nothing on memory failure.
void remove_nodes_T3(mesh_store_T3& store, const std::uint32_t* first, const std::uint32_t* last);
// Frees every node slot from `first` on that is live and held by no element; the count.
template <unsigned R>
std::size_t remove_orphan_nodes(mesh_store<R>& store, std::uint32_t first);
// NONE for a limit of NONE; else the limit minus the live nodes, 0 when they reach it.
template <unsigned R>
std::uint32_t remaining_nodes_budget(const mesh_store<R>& store, std::uint32_t limit) noexcept;

// ---- shared internals of the store operations ----
namespace store_detail {
// True when the pool's next slot taking reuses a freed slot (a free-list entry below the
// column count lies on the way down from the top).
template <class Pool>
bool has_reusable_slot(const Pool& pool) noexcept {
  const std::size_t n = pool.cols();
  for (std::size_t i = pool.free_list.size(); i > 0; --i)
    if (pool.free_list[i - 1] < n) return true;
  return false;
}
// Makes room for one appended column the way the pool's own append would (capacity
// doubled, at least MIN_APPEND_COLUMNS columns), so that the append cannot fail.
template <class Pool>
bool reserve_pool_append(Pool& pool) noexcept {
  const std::size_t n = pool.cols();
  if (n < pool.col_capacity()) return true;
  const std::size_t cols = 2 * n > Pool::MIN_APPEND_COLUMNS ? 2 * n : Pool::MIN_APPEND_COLUMNS;
  pool.matrix.reserve(Pool::ROWS, cols, 1);
  return n < pool.col_capacity();
}
// Room for n element releases: the connectivity pool's list and flags, the neighbour
// pool's flags (it keeps no list).
template <unsigned R>
bool reserve_element_releases(mesh_store<R>& s, std::size_t n) noexcept {
  return s.connectivity.reserve_releases(n) && s.neighbors.reserve_flags();
}
// Room for n node slots in every node array (factor 1).
template <unsigned R>
bool reserve_node_slots(mesh_store<R>& s, std::size_t n) noexcept {
  return s.pos.free_flags.reserve(n) && s.pos.matrix.reserve(2, n, 1) && s.metrics.reserve(3, n, 1) &&
         s.node_element.reserve(n, 1) && s.stamps.reserve(n);
}
// Room for n element slots in every element array (factor 1).
template <unsigned R>
bool reserve_element_slots(mesh_store<R>& s, std::size_t n) noexcept {
  return s.connectivity.free_flags.reserve(n) && s.connectivity.matrix.reserve(R, n, 1) &&
         s.neighbors.free_flags.reserve(n) && s.neighbors.matrix.reserve(R, n, 1) && s.colors.reserve(n, 1) &&
         s.qualities.reserve(n, 1) && s.element_tag.reserve(n, 1) && s.stamps.reserve(n);
}
// True when every array reserve_element_slots reserves has room for n slots already, so
// that the call would change nothing: a cheap test for the hot paths that nearly always
// find the room there. Kept beside reserve_element_slots: the two list the same arrays.
template <unsigned R>
bool element_slots_ready(const mesh_store<R>& s, std::size_t n) noexcept {
  const std::size_t entries = std::size_t(R) * n;
  return s.connectivity.free_flags.capacity() >= n && s.connectivity.matrix.capacity() >= entries &&
         s.neighbors.free_flags.capacity() >= n && s.neighbors.matrix.capacity() >= entries &&
         s.colors.capacity() >= n && s.qualities.capacity() >= n && s.element_tag.capacity() >= n &&
         s.stamps.marks().capacity() >= n;
}
}  // namespace store_detail

}  // namespace brindor
