// Construction, clearing and capacity reservation of the mesh store (both variants).
#include "mesh/mesh_store.h"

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

}  // namespace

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
