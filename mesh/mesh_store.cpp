// Construction, clearing and capacity reservation of the mesh store (both variants).
#include "mesh/mesh_store.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace brindor {

template <unsigned R>
mesh_store<R>::mesh_store() : quadtree(pos.matrix), patch_hash(PATCH_HASH_SIZE, PATCH_HASH_SIZE) {
  null_row.fill(NONE);
  if (!work_stack.reserve(INITIAL_WORK_CAPACITY) || !work_list1.reserve(INITIAL_WORK_CAPACITY) ||
      !work_list2.reserve(INITIAL_WORK_CAPACITY))
    throw std::bad_alloc();
}

template struct mesh_store<3>;
template struct mesh_store<4>;

namespace {

template <unsigned R>
void clear_store(mesh_store<R>& s) {
  clear_hard_entity_marker(s.hard_marks);
  clear_hard_entity_marker(s.kernel_marks);
  s.element_tag.clear();
  s.colors.clear();
  s.qualities.clear();
  s.connectivity.matrix.clear();
  s.connectivity.clear_free();
  s.neighbors.matrix.clear();
  s.neighbors.clear_free();
  s.node_element.clear();
  s.metrics.clear();
  s.pos.matrix.clear();
  s.pos.clear_free();
  s.quadtree.clear();
  s.work_stack.clear();
  s.work_list1.clear();
  s.work_list2.clear();
  s.patch_elements.clear();
  s.patch_neighbors.clear();
  s.spare_qualities.clear();
  s.stamps.clear();
  s.patch_hash.matrix = nullptr;
  s.patch_hash.node_a = store_ids::NONE;
  s.patch_hash.node_b = store_ids::NONE;
  if (!s.patch_hash.table.init(mesh_store<R>::PATCH_HASH_SIZE, mesh_store<R>::PATCH_HASH_SIZE))
    throw std::bad_alloc();
  if (!s.work_stack.reserve(mesh_store<R>::INITIAL_WORK_CAPACITY) ||
      !s.work_list1.reserve(mesh_store<R>::INITIAL_WORK_CAPACITY) ||
      !s.work_list2.reserve(mesh_store<R>::INITIAL_WORK_CAPACITY))
    throw std::bad_alloc();
}

// Room a cut table keeps beyond its size (a sixteenth): a mesh that grows a little
// afterwards (node insertion in the regularisation) does not copy every table at once.
constexpr std::size_t FIT_HEADROOM_DIVISOR = 16;

std::size_t fitted_room(std::size_t n) noexcept { return n + n / FIT_HEADROOM_DIVISOR; }

// A packed matrix in storage of its columns plus the headroom, when it holds more.
template <class T>
bool fit_storage(zorv::dense2D<T>& m) noexcept {
  const std::size_t rows = m.rows(), cols = m.cols();
  if (m.col_capacity() <= fitted_room(cols)) return true;
  zorv::dense2D<T> fitted;
  if (!fitted.reserve(rows, fitted_room(cols), 1) || !fitted.resize(rows, cols)) return false;
  for (std::size_t j = 0; j < cols; ++j) std::memcpy(fitted.col(j), m.col(j), rows * sizeof(T));
  m = fitted;
  return true;
}

template <class T>
bool fit_storage(zorv::dense1D<T>& v) noexcept {
  const std::size_t n = v.size();
  if (v.capacity() <= fitted_room(n)) return true;
  zorv::dense1D<T> fitted;
  if (!fitted.reserve(fitted_room(n), 1) || !fitted.resize(n)) return false;
  if (n) std::memcpy(fitted.data(), v.data(), n * sizeof(T));
  v = fitted;
  return true;
}

template <class Pool>
bool release_empty_free_list(Pool& pool) noexcept {
  if (!pool.free_list.empty()) return true;
  try {
    pool.free_list.clear_hard();
  } catch (...) {
    return false;
  }
  return true;
}

// The stamps cut to the larger of the node and element slot counts (the marks past them
// belong to no id), in storage of that size plus the headroom.
template <unsigned R>
bool fit_stamps(mesh_store<R>& store) noexcept {
  const std::size_t n = std::max(store.node_slots(), store.element_slots());
  zorv::dense1D<stamp_marks::mark_type>& marks = store.stamps.marks();
  if (marks.size() > n) (void)marks.resize(n);  // shrinking never allocates
  return fit_storage(marks);
}

}  // namespace

bool fit_element_tables_Q4(mesh_store_Q4& store) noexcept {
  // The free lists go first, so that no cut copy is made while they still hold storage.
  return release_empty_free_list(store.connectivity) && release_empty_free_list(store.neighbors) &&
         fit_storage(store.connectivity.matrix) && fit_storage(store.neighbors.matrix) && fit_storage(store.colors) &&
         fit_storage(store.qualities) && fit_storage(store.element_tag) && fit_stamps(store);
}

void clear_mesh_store_T3(mesh_store_T3& store) { clear_store(store); }
void clear_mesh_store_Q4(mesh_store_Q4& store) { clear_store(store); }

bool reserve_nodes(mesh_store_T3& store, std::size_t n) noexcept { return store_detail::reserve_node_slots(store, n); }
bool reserve_nodes_Q4(mesh_store_Q4& store, std::size_t n) noexcept { return store_detail::reserve_node_slots(store, n); }
bool reserve_elements_T3(mesh_store_T3& store, std::size_t n) noexcept { return store_detail::reserve_element_slots(store, n); }
bool reserve_elements_Q4(mesh_store_Q4& store, std::size_t n) noexcept { return store_detail::reserve_element_slots(store, n); }

std::size_t quadtree_cells_for_nodes(std::size_t n) noexcept {
  constexpr std::size_t FIXED_CELLS = 4;
  const std::size_t m = 2 * n / 3;
  std::size_t power = 1;  // 4^k
  while (m > 1 && power < m) power *= 4;
  return (power - 1) / 3 + m + FIXED_CELLS;
}

}  // namespace brindor
