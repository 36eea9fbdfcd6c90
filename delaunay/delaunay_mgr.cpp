// The kernel record: construction, clearing between runs, node reservation and node
// removal through the kernel's locator.
#include "delaunay/delaunay_mgr.h"

#include <new>

namespace brindor {

void background_mesh_T3::clear() {
  pos.clear();
  connectivity.clear();
  neighbors.clear();
  node_element.clear();
  element_filter.clear();
  metrics.clear();
  locator.quadtree.clear();
}

// The store base is built before any member, so its tables exist when the locator receives them;
// generator must stay declared ahead of walk_draw, which is constructed from it.
delaunay_mgr::delaunay_mgr() : locator(static_cast<const mesh_store_T3&>(*this)), walk_draw(generator) {}

// Settings such as cavity_limit, list_hints and zero_metrics keep their values here, so a run
// needing others sets them itself.
void clear_kernel_T3(delaunay_mgr& kernel) {
  kernel.hard_check_flag = 0;
  kernel.box_corner_nodes.clear();
  kernel.locator.quadtree.clear();
  kernel.cavity.node = cavity_record::NO_NODE;
  kernel.cavity.elements.clear();
  kernel.cavity.qualities.clear();
  kernel.cavity.boundary.clear_hard();
  kernel.generator.seed(mt19937_engine::DEFAULT_SEED);
  kernel.walk_draw = edge_draw(kernel.generator);
  // A kept hint would name a triangle of the previous mesh.
  kernel.location_hint = store_ids::NONE;
  kernel.defer_star_qualities = false;
  kernel.background.clear();
  kernel.work_seeds.clear();
}

bool reserve_nodes_T3(delaunay_mgr& kernel, std::size_t n) noexcept {
  // When the store fails the tree is not asked, so false can come from either step.
  if (!reserve_nodes(kernel, n)) return false;
  return kernel.locator.quadtree.reserve_cells(quadtree_cells_for_nodes(n));
}

void remove_node_T3(delaunay_mgr& kernel, std::uint32_t n) {
  (void)kernel.locator.remove_node(n);
  remove_node(static_cast<mesh_store_T3&>(kernel), n);
}

void remove_nodes_T3(delaunay_mgr& kernel, const std::uint32_t* first, const std::uint32_t* last) {
  for (const std::uint32_t* p = first; p != last; ++p) (void)kernel.locator.remove_node(*p);
  // The cast selects the store's overload; without it this function would call itself endlessly.
  remove_nodes_T3(static_cast<mesh_store_T3&>(kernel), first, last);
}

}  // namespace brindor
