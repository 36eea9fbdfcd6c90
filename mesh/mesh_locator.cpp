// The point locator record and its quadtree operations (see mesh_locator.h). The tree's
// searches and its rebuild from a connectivity are the quadtree's own; the locator binds
// them to its mesh and its node filter.
#include "mesh/mesh_locator.h"

namespace brindor {

mesh_locator::mesh_locator(const zorv::dense2D<double>& positions, const zorv::dense2D<unsigned>& connectivity,
                           const zorv::dense2D<unsigned>& neighbors, const zorv::dense1D<unsigned>& node_elements)
    : pos(&positions),
      conn(&connectivity),
      neigh(&neighbors),
      node_element(&node_elements),
      quadtree(positions),
      filter(&node_elements) {}

mesh_locator::mesh_locator(const mesh_store_T3& store)
    : mesh_locator(store.pos.matrix, store.connectivity.matrix, store.neighbors.matrix, store.node_element) {}

std::uint32_t mesh_locator::find_close_node(const double p[2]) const { return quadtree.find_close_node(p, *filter); }

bool mesh_locator::remove_node(std::uint32_t n) { return quadtree.remove(n); }

std::uint32_t mesh_locator::build_quadtree(const double min[2], const double max[2]) {
  return quadtree.build_from_connectivity(*conn, min, max);
}

}  // namespace brindor
