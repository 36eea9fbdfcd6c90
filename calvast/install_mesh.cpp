// Installation of a complete mesh into a mesh store, all or nothing.
#include "calvast/install_mesh.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "mesh/bit_vector.h"
#include "mesh/element_ops.h"
#include "mesh/pooled_dense2d.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = store_ids::NONE;
constexpr std::uint32_t FREE_SLOT = store_ids::FREE_SLOT;

// Exchanges two pools' tables, free lists and free flags without allocating.
template <class Pool>
void swap_pools(Pool& a, Pool& b) noexcept {
  auto matrix = a.matrix;
  a.matrix = b.matrix;
  b.matrix = matrix;
  auto list = a.free_list;
  a.free_list = b.free_list;
  b.free_list = list;
  a.free_flags.swap(b.free_flags);
}

template <class T>
void swap_handles(T& a, T& b) noexcept {
  T held = a;
  a = b;
  b = held;
}

// Element column e names R distinct nodes below n (a quad store's triangle three, with
// row 3 NONE), none of them flagged free in `free_nodes`.
template <unsigned R>
bool element_is_valid(const zorv::dense2D<unsigned>& c, std::size_t e, std::size_t n,
                      const bit_vector& free_nodes) noexcept {
  const unsigned* ids = c.col(e);
  const unsigned corners = (R == 4 && ids[3] == NONE) ? 3u : R;
  for (unsigned k = 0; k < corners; ++k) {
    if (ids[k] >= n || free_nodes.test(ids[k])) return false;
    for (unsigned l = 0; l < k; ++l)
      if (ids[l] == ids[k]) return false;
  }
  return true;
}

// Every entry of the table lies below `count` or is NONE.
bool ids_below(const zorv::dense2D<unsigned>& table, std::size_t count) noexcept {
  for (std::size_t j = 0; j < table.cols(); ++j) {
    const unsigned* c = table.col(j);
    for (std::size_t i = 0; i < table.rows(); ++i)
      if (c[i] != NONE && c[i] >= count) return false;
  }
  return true;
}

bool ids_below(const zorv::dense1D<unsigned>& list, std::size_t count) noexcept {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] != NONE && list[i] >= count) return false;
  return true;
}

// The element tables describe E elements over n nodes (the free ones flagged) that the
// store can hold.
template <unsigned R>
bool elements_are_valid(const mesh_install_tables& t, std::size_t n, std::size_t E,
                        const bit_vector& free_nodes) noexcept {
  if (!t.connectivity.empty() && t.connectivity.rows() != R) return false;
  if (n >= FREE_SLOT || E >= FREE_SLOT) return false;  // ids from FREE_SLOT up name nothing
  for (std::size_t e = 0; e < E; ++e)
    if (!element_is_valid<R>(t.connectivity, e, n, free_nodes)) return false;
  if (!t.colors.empty()) {
    if (t.colors.size() != E) return false;
    for (std::size_t e = 0; e < E; ++e)
      if (t.colors[e] == FREE_SLOT) return false;  // a live slot never carries it
  }
  if (!t.qualities.empty() && t.qualities.size() != E) return false;
  if (!t.element_tag.empty() && t.element_tag.size() != E) return false;
  for (std::size_t e = 0; e < t.element_tag.size(); ++e)
    if (t.element_tag[e] == store_ids::REMOVED_TAG) return false;
  if (!t.neighbors.empty() && (t.neighbors.rows() != R || t.neighbors.cols() != E || !ids_below(t.neighbors, E)))
    return false;
  return true;
}

// The node tables describe n nodes.
bool nodes_are_valid(const mesh_install_tables& t, std::size_t n, std::size_t E) noexcept {
  if (!t.pos.empty() && t.pos.rows() != 2) return false;
  if (!t.metrics.empty() && (t.metrics.rows() != 3 || t.metrics.cols() != n)) return false;
  if (!t.node_element.empty() && (t.node_element.size() != n || !ids_below(t.node_element, E))) return false;
  return true;
}

bool rebuild_neighbors(mesh_store_Q4& s) { return build_neighbors_Q4(s); }
bool rebuild_neighbors(mesh_store_T3& s) { return build_neighbors_T3(s); }
void rebuild_node_elements(mesh_store_Q4& s) { build_node_elements_Q4(s); }
void rebuild_node_elements(mesh_store_T3& s) { build_node_elements_T3(s); }

// The store's tables, or the tables waiting to replace them; exchanged as a whole, the
// node side only when it is installed too.
template <unsigned R>
struct store_tables {
  pooled_dense2D<double, 2> pos;
  pooled_dense2D<unsigned, R> connectivity;
  pooled_dense2D<unsigned, R> neighbors;
  zorv::dense1D<unsigned> node_element;
  zorv::dense1D<unsigned> colors;
  zorv::dense2D<double> metrics;
  zorv::dense1D<double> qualities;
  zorv::dense1D<store_ids::tag_type> element_tag;

  void swap_with(mesh_store<R>& s, bool nodes) noexcept {
    if (nodes) {
      swap_pools(s.pos, pos);
      swap_handles(s.metrics, metrics);
    }
    swap_pools(s.connectivity, connectivity);
    swap_pools(s.neighbors, neighbors);
    swap_handles(s.node_element, node_element);
    swap_handles(s.colors, colors);
    swap_handles(s.qualities, qualities);
    swap_handles(s.element_tag, element_tag);
  }
};

template <unsigned R>
int install(mesh_store<R>& s, const mesh_install_tables& t, bool with_nodes) noexcept {
  const std::size_t E = t.connectivity.empty() ? 0 : t.connectivity.cols();
  const std::size_t n = with_nodes ? (t.pos.empty() ? 0 : t.pos.cols()) : s.node_slots();
  const bool given_neighbors = !t.neighbors.empty();
  const bool given_node_element = with_nodes && !t.node_element.empty();
  const std::size_t marks = std::max(n, E);
  try {
    const bit_vector no_free_nodes;
    const bit_vector& free_nodes = with_nodes ? no_free_nodes : s.pos.free_flags;
    if (with_nodes && !nodes_are_valid(t, n, E)) return INSTALL_INVALID;
    if (!elements_are_valid<R>(t, n, E, free_nodes)) return INSTALL_INVALID;

    // Everything that allocates happens here, before the store is touched.
    store_tables<R> fresh;
    if (with_nodes) {
      fresh.pos.shallow_assign(pooled_dense2D<double, 2>(t.pos));
      fresh.metrics = t.metrics.empty() ? zorv::dense2D<double>(3, n, 0.0) : t.metrics;
    }
    fresh.connectivity.shallow_assign(pooled_dense2D<unsigned, R>(t.connectivity));
    if (given_neighbors) fresh.neighbors.shallow_assign(pooled_dense2D<unsigned, R>(t.neighbors));
    fresh.node_element = given_node_element ? t.node_element : zorv::dense1D<unsigned>(n, NONE);
    fresh.colors = t.colors.empty() ? zorv::dense1D<unsigned>(E, 0u) : t.colors;
    fresh.qualities = t.qualities.empty() ? zorv::dense1D<double>(E, 0.0) : t.qualities;
    fresh.element_tag = t.element_tag.empty() ? zorv::dense1D<store_ids::tag_type>(E, s.current_tag) : t.element_tag;
    const std::size_t old_marks = s.stamps.size();
    if (!s.stamps.cover(marks)) return INSTALL_OUT_OF_MEMORY;
    // Back to the previous tables, and the marks to their previous size (a cut).
    auto roll_back = [&](int code) {
      fresh.swap_with(s, with_nodes);
      (void)s.stamps.marks().resize(old_marks);
      return code;
    };

    fresh.swap_with(s, with_nodes);  // `fresh` now holds the previous tables
    try {
      if (!given_node_element) rebuild_node_elements(s);
      if (!given_neighbors && !rebuild_neighbors(s)) return roll_back(INSTALL_NON_CONFORMING);
    } catch (const std::bad_alloc&) {
      return roll_back(INSTALL_OUT_OF_MEMORY);
    }
    // The marks have the room already: emptying and refilling them cannot fail.
    s.stamps.clear();
    (void)s.stamps.cover(marks);
    return INSTALL_OK;
  } catch (const std::bad_alloc&) {
    return INSTALL_OUT_OF_MEMORY;
  }
}

}  // namespace

int install_mesh_Q4(mesh_store_Q4& store, const mesh_install_tables& tables) noexcept {
  return install(store, tables, true);
}

int install_mesh_T3(mesh_store_T3& store, const mesh_install_tables& tables) noexcept {
  return install(store, tables, true);
}

int install_elements_Q4(mesh_store_Q4& store, const mesh_install_tables& tables) noexcept {
  return install(store, tables, false);
}

}  // namespace brindor
