// Element operations of the mesh store: pooled creation and removal, emptying, removal of
// the elements of no sub-domain, and the rebuilds of node_element and of the neighbour
// table (strict pairing of the live elements' sides grouped by node, or through the edge
// hash table where the ids are too large or too sparse for the grouping).
#include "mesh/element_ops.h"

#include <algorithm>
#include <cassert>
#include <new>

#include "mesh/edge_hash_table.h"
#include "mesh/side_pairing.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = store_ids::NONE;
constexpr std::uint32_t FREE_SLOT = store_ids::FREE_SLOT;
constexpr std::uint32_t NO_SUBDOMAIN = store_ids::NO_SUBDOMAIN;
constexpr store_ids::tag_type REMOVED_TAG = store_ids::REMOVED_TAG;
// Bucket hint of the neighbour builds: rows x elements x this factor, truncated.
constexpr double NEIGHBOR_BUCKET_FACTOR = 0.67;

// Gives slot s, just taken from a pool that had `old_cols` columns, back to it (to its
// list as well when the pool lists its free slots).
template <class Pool>
void untake_slot(Pool& pool, std::uint32_t s, std::size_t old_cols, bool listed) noexcept {
  if (s >= old_cols) {
    pool.matrix.resize(Pool::ROWS, old_cols);  // shrinking never allocates
    return;
  }
  if (listed) pool.free_list.push_back_n(s, 1);  // the list keeps the capacity it had before the pop
  pool.free_flags.set(s);
}
// Both pools' taking of slot s undone.
template <unsigned R>
void untake_element_slot(mesh_store<R>& s, std::uint32_t slot, std::size_t old_cols) noexcept {
  untake_slot(s.neighbors, slot, old_cols, false);
  untake_slot(s.connectivity, slot, old_cols, true);
}

// Room for one appended element slot in every parallel array.
template <unsigned R>
bool element_append_room(mesh_store<R>& s) noexcept {
  const std::size_t e = s.element_slots();
  if (e + 1 >= FREE_SLOT) return false;  // ids from FREE_SLOT up are not element ids
  if (!store_detail::reserve_pool_append(s.connectivity) || !store_detail::reserve_pool_append(s.neighbors))
    return false;
  if (!s.colors.reserve(e + 1, 2) || !s.qualities.reserve(e + 1, 2) || !s.element_tag.reserve(e + 1, 2)) return false;
  if (s.stamps.size() < e + 1 && !s.stamps.marks().reserve(e + 1, 2)) return false;
  return true;
}

template <unsigned R>
std::uint32_t new_element(mesh_store<R>& s, const std::uint32_t* nodes, std::uint32_t color, double quality) noexcept {
  const std::size_t old = s.element_slots();
  if (!store_detail::has_reusable_slot(s.connectivity) && !element_append_room(s)) return NONE;
  unsigned ids[R];
  for (unsigned k = 0; k < R; ++k) ids[k] = nodes[k];
  const std::uint32_t slot = s.connectivity.pop_free_column(ids);
  if (slot == NONE) return NONE;
  if (!s.neighbors.take_slot(slot, s.null_row.data())) {
    // The neighbour pool takes the same slot; it could not (out of step or out of
    // memory): give the slot back.
    assert(!"neighbour pool out of step");
    untake_slot(s.connectivity, slot, old, true);
    return NONE;
  }
  if (slot < s.colors.size()) {
    s.colors[slot] = color;
    s.qualities[slot] = quality;
  } else if (!s.colors.push_back_n(color, 1) || !s.qualities.push_back_n(quality, 1) || !s.stamps.cover(slot + 1)) {
    // Room was made above, so this does not happen; should it, every array is cut back.
    s.colors.resize(old);
    s.qualities.resize(old);
    untake_element_slot(s, slot, old);
    return NONE;
  }
  if (slot < s.element_tag.size()) {
    s.element_tag[slot] = s.current_tag;
  } else if (!s.element_tag.push_back_n(s.current_tag, 1)) {
    s.colors.resize(old);
    s.qualities.resize(old);
    untake_element_slot(s, slot, old);
    return NONE;
  }
  return slot;
}

template <unsigned R>
void remove_element(mesh_store<R>& s, std::uint32_t e) {
  if (e >= s.element_slots()) return;
  if (!store_detail::reserve_element_releases(s, 1)) throw std::bad_alloc();
  s.connectivity.release_slot(e);
  s.neighbors.flag_free(e);
  s.qualities[e] = 0.0;
  s.colors[e] = FREE_SLOT;
  s.element_tag[e] = REMOVED_TAG;
}

template <unsigned R>
void clear_elements(mesh_store<R>& s) {
  s.connectivity.clear_hard();
  s.neighbors.clear_hard();
  s.qualities.clear();
  s.colors.clear();
  s.element_tag.clear();
  s.node_element = NONE;
}

template <unsigned R>
void build_node_elements(mesh_store<R>& s) {
  const std::size_t n = s.node_slots();
  if (!s.node_element.resize(n)) throw std::bad_alloc();
  s.node_element = NONE;
  const std::size_t e_count = std::min(s.element_slots(), s.colors.size());
  unsigned* ne = s.node_element.data();
  // Pass 1: every live element; pass 2: the elements of a sub-domain, which so win.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t e = 0; e < e_count; ++e) {
      const std::uint32_t c = s.colors[e];
      if (pass == 0 ? c == FREE_SLOT : !is_subdomain_color(c)) continue;
      const unsigned* col = s.connectivity.matrix.col(e);
      for (unsigned k = 0; k < R; ++k)
        if (col[k] < n) ne[col[k]] = static_cast<unsigned>(e);
    }
  }
}

// Inserts the sides of the live columns of `m` (R rows) into the context's table: sides
// 0 to 2 of every element and side 3 of a quadrangle, codes R * e + k, columns in order.
template <unsigned R>
bool hash_live_sides(edge_hash_context& ctx, const zorv::dense2D<unsigned>& m, const bit_vector& free_flags) noexcept {
  const std::size_t e_count = m.cols();
  for (std::size_t e = 0; e < e_count; ++e) {
    if (free_flags.test(e)) continue;
    const std::size_t sides = (R == 4 && m(3, e) != NONE) ? 4 : 3;
    for (std::size_t k = 0; k < sides; ++k) {
      std::uint32_t a, b;
      half_edge_nodes(m, e, k, a, b);
      if (!ctx.table.insert(edge_hash_table::side_key(a, b), std::uint64_t(R) * e + k)) return false;
    }
  }
  return true;
}

// Neighbour table of an R-row connectivity into `out` by strict pairing; columns flagged
// in `free_flags` (when given) take no part and keep NONE entries.
template <unsigned R>
int compute_neighbors(const zorv::dense2D<unsigned>& m, const bit_vector* free_flags,
                      zorv::dense2D<unsigned>& out) noexcept {
  out.clear();
  if (!m.empty() && m.rows() != R) return NEIGHBORS_NON_CONFORMING;
  const std::size_t e_count = m.cols();
  const std::uint64_t sides = std::uint64_t(R) * e_count;
  const auto hint = static_cast<std::uint64_t>(double(sides) * NEIGHBOR_BUCKET_FACTOR);
  try {
    zorv::dense2D<unsigned> table;
    if (!table.resize(R, e_count, NONE)) return NEIGHBORS_OUT_OF_MEMORY;
    switch (pair_sides_by_node<R>(m, free_flags, table)) {
      case side_pairing_result::ok:
        out = table;
        return NEIGHBORS_OK;
      case side_pairing_result::non_conforming:
        return NEIGHBORS_NON_CONFORMING;
      case side_pairing_result::out_of_memory:
        return NEIGHBORS_OUT_OF_MEMORY;
      case side_pairing_result::not_applicable:
        break;
    }
    edge_hash_context ctx;
    if (!ctx.table.init(sides, hint)) return NEIGHBORS_OUT_OF_MEMORY;
    ctx.matrix = &m;
    if (e_count == 0) {
      out = table;
      return NEIGHBORS_OK;
    }
    bool hashed;
    if (free_flags && free_flags->find_next(0) < free_flags->size())
      hashed = hash_live_sides<R>(ctx, m, *free_flags);
    else if constexpr (R == 3)
      hashed = hash_half_edges_T3(ctx, e_count, 0);
    else
      hashed = hash_half_edges_mixed(ctx, e_count, 0);
    // A side that could not be hashed would pass for a boundary side.
    if (!hashed) return NEIGHBORS_OUT_OF_MEMORY;
    if (!match_half_edges(ctx, table)) return NEIGHBORS_NON_CONFORMING;
    out = table;
    return NEIGHBORS_OK;
  } catch (const std::bad_alloc&) {
    return NEIGHBORS_OUT_OF_MEMORY;
  }
}

template <unsigned R>
bool build_neighbors(mesh_store<R>& s) {
  zorv::dense2D<unsigned> table;
  const int code = compute_neighbors<R>(s.connectivity.matrix, &s.connectivity.free_flags, table);
  if (code == NEIGHBORS_OUT_OF_MEMORY) throw std::bad_alloc();
  if (code != NEIGHBORS_OK) return false;
  // The neighbour pool takes the connectivity pool's free flags (not its list: it follows
  // that pool's takings), so both keep taking and freeing the same slots.
  bit_vector flags(s.connectivity.free_flags);
  s.neighbors.matrix = table;
  s.neighbors.free_flags.swap(flags);
  s.neighbors.free_list.clear();
  return true;
}

}  // namespace

std::uint32_t new_element_T3(mesh_store_T3& store, const std::uint32_t nodes[3], std::uint32_t color,
                             double quality) noexcept {
  return new_element(store, nodes, color, quality);
}
std::uint32_t new_element_Q4(mesh_store_Q4& store, const std::uint32_t nodes[4], std::uint32_t color,
                             double quality) noexcept {
  return new_element(store, nodes, color, quality);
}

bool add_elements_Q4(mesh_store_Q4& store, const zorv::dense2D<unsigned>& elements,
                     const zorv::dense1D<unsigned>& colors, zorv::dense1D<unsigned>& out) {
  out.clear();
  const std::size_t reusable = store.connectivity.free_count();
  if (elements.rows() * elements.cols() == 0) return true;
  const std::size_t n = elements.cols();
  if (elements.rows() != mesh_store_Q4::ROWS || colors.size() < n) return false;
  const std::size_t old = store.element_slots();
  const std::size_t need = old - reusable + n;
  if (need >= FREE_SLOT) return false;
  const std::size_t cap = store.connectivity.col_capacity();
  if (need > cap && !reserve_elements_Q4(store, std::max(need, 2 * cap))) return false;
  // Every array gets its room, so no creation below can fail.
  if (!reserve_elements_Q4(store, need) || !out.reserve(n)) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t id = new_element_Q4(store, elements.col(i), colors[i], 0.0);
    if (id == NONE) {
      // Cannot happen after the reservation; undo the elements made so far, newest first.
      for (std::size_t j = out.size(); j > 0; --j) {
        const std::uint32_t e = out[j - 1];
        if (e >= old) continue;
        remove_element_Q4(store, e);
      }
      store.connectivity.matrix.resize(mesh_store_Q4::ROWS, old);
      store.neighbors.matrix.resize(mesh_store_Q4::ROWS, old);
      store.colors.resize(old);
      store.qualities.resize(old);
      store.element_tag.resize(old);
      out.clear();
      return false;
    }
    out.push_back_n(id, 1);
  }
  return true;
}

void remove_element_T3(mesh_store_T3& store, std::uint32_t e) { remove_element(store, e); }
void remove_element_Q4(mesh_store_Q4& store, std::uint32_t e) { remove_element(store, e); }

void remove_elements_T3(mesh_store_T3& store, const std::uint32_t* first, const std::uint32_t* last) {
  const std::size_t n = static_cast<std::size_t>(last - first);
  if (!store_detail::reserve_element_releases(store, n)) throw std::bad_alloc();
  for (const std::uint32_t* p = first; p != last; ++p) remove_element(store, *p);
}

void clear_elements_T3(mesh_store_T3& store) { clear_elements(store); }
void clear_elements_Q4(mesh_store_Q4& store) { clear_elements(store); }

std::size_t remove_uncolored_elements_T3(mesh_store_T3& store) {
  const std::size_t e_count = std::min(store.element_slots(), store.colors.size());
  std::size_t doomed = 0;
  for (std::size_t e = 0; e < e_count; ++e)
    if (store.colors[e] == NO_SUBDOMAIN) ++doomed;
  if (doomed == 0) return 0;
  if (!store_detail::reserve_element_releases(store, doomed)) throw std::bad_alloc();
  std::size_t removed = 0;
  for (std::size_t e = 0; e < e_count; ++e) {
    if (store.colors[e] != NO_SUBDOMAIN) continue;
    for (unsigned k = 0; k < 3; ++k) {
      const std::uint32_t f = store.neighbors.matrix(k, e);
      if (f >= e_count || !is_subdomain_color(store.colors[f])) continue;
      unsigned* back = store.neighbors.matrix.col(f);
      for (unsigned j = 0; j < 3; ++j)
        if (back[j] == e) {
          back[j] = NONE;
          break;
        }
    }
    remove_element(store, static_cast<std::uint32_t>(e));
    ++removed;
  }
  build_node_elements_T3(store);
  return removed;
}

void set_node_elements_T3(const zorv::dense2D<unsigned>& connectivity, const zorv::dense1D<unsigned>& colors,
                          zorv::dense1D<unsigned>& node_element) noexcept {
  const std::size_t e_count = std::min(connectivity.cols(), colors.size());
  const std::size_t n = node_element.size();
  for (std::size_t e = 0; e < e_count; ++e) {
    if (!is_subdomain_color(colors[e])) continue;
    for (unsigned k = 0; k < 3; ++k) {
      const unsigned v = connectivity(k, e);
      if (v < n) node_element[v] = static_cast<unsigned>(e);
    }
  }
}

void set_node_elements_by_ids_T3(mesh_store_T3& store, const std::uint32_t* first, const std::uint32_t* last) noexcept {
  const std::size_t n = store.node_element.size();
  for (const std::uint32_t* p = first; p != last; ++p) {
    if (*p >= store.element_slots()) continue;
    const unsigned* col = store.connectivity.matrix.col(*p);
    for (unsigned k = 0; k < 3; ++k)
      if (col[k] < n) store.node_element[col[k]] = *p;
  }
}

void build_node_elements_T3(mesh_store_T3& store) { build_node_elements(store); }
void build_node_elements_Q4(mesh_store_Q4& store) { build_node_elements(store); }

int compute_neighbors_T3(const zorv::dense2D<unsigned>& connectivity, zorv::dense2D<unsigned>& out) noexcept {
  return compute_neighbors<3>(connectivity, nullptr, out);
}

bool build_neighbors_T3(mesh_store_T3& store) { return build_neighbors(store); }
bool build_neighbors_Q4(mesh_store_Q4& store) { return build_neighbors(store); }

template <unsigned R>
void keep_live_nodes(const mesh_store<R>& store, zorv::dense1D<unsigned>& nodes) noexcept {
  const std::size_t n = store.node_element.size();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const unsigned v = nodes[i];
    if (v >= n) continue;
    const unsigned e = store.node_element[v];
    if (e == NONE || e >= store.colors.size() || !is_subdomain_color(store.colors[e])) continue;
    std::swap(nodes[kept], nodes[i]);
    ++kept;
  }
  nodes.resize(kept);
}

template void keep_live_nodes(const mesh_store<3>&, zorv::dense1D<unsigned>&) noexcept;
template void keep_live_nodes(const mesh_store<4>&, zorv::dense1D<unsigned>&) noexcept;

bool gather_metrics_by_ids(zorv::dense2D<double>& metrics, const zorv::dense1D<unsigned>& ids) noexcept {
  constexpr std::size_t ROWS = 3;
  if (metrics.empty() || ids.empty()) return true;
  if (metrics.rows() != ROWS) return false;
  const std::size_t k = ids.size();
  std::size_t top = 0;
  for (std::size_t i = 0; i < k; ++i) {
    if (ids[i] >= FREE_SLOT) return false;
    top = std::max(top, std::size_t(ids[i]) + 1);
  }
  const std::size_t old_cols = metrics.cols();
  // Enough columns for the largest id and for every gathered column (a list with repeats
  // can be longer than the matrix).
  const std::size_t cols = std::max({old_cols, top, k});
  try {
    zorv::dense2D<double> gathered;
    if (!gathered.resize(ROWS, k)) return false;
    for (std::size_t i = 0; i < k; ++i)
      for (std::size_t r = 0; r < ROWS; ++r) gathered(r, i) = ids[i] < old_cols ? metrics(r, ids[i]) : 0.0;
    if (!metrics.resize(ROWS, cols, 0.0)) return false;
    for (std::size_t i = 0; i < k; ++i)
      for (std::size_t r = 0; r < ROWS; ++r) metrics(r, i) = gathered(r, i);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

std::uint64_t count_triangle_slots(const mesh_store_Q4& store) noexcept {
  std::uint64_t t = 0;
  for (std::size_t e = 0; e < store.element_slots(); ++e)
    if (store.element_nodes(e)[3] == store_ids::NONE) ++t;
  return t;
}

}  // namespace brindor
