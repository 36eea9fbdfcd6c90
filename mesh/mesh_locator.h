// The point locator of a triangle mesh: references to the mesh's positions, three-row
// connectivity, neighbour table and node_element list, a node quadtree over the positions
// holding the nodes that may start a walk, and the node filter of its nearest-node
// searches (by default node_element, so that only nodes of an element qualify).
//
// The walks themselves are in point_location.h; this file holds the locator record and its
// quadtree operations (start node, node removal, rebuild from the connectivity). The
// locator does not own the mesh tables: they must outlive it and keep their addresses
// (the container handles may change their storage; the locator reads through them).
#pragma once

#include <cstdint>

#include "mesh/mesh_store.h"
#include "mesh/node_quadtree.h"
#include "mesh/vector_fast.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

struct mesh_locator {
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;

  // Throws std::bad_alloc when the quadtree or the scratch set cannot be allocated.
  mesh_locator(const zorv::dense2D<double>& positions, const zorv::dense2D<unsigned>& connectivity,
               const zorv::dense2D<unsigned>& neighbors, const zorv::dense1D<unsigned>& node_element);
  // The locator of a triangle store's own tables.
  explicit mesh_locator(const mesh_store_T3& store);
  mesh_locator(const mesh_locator&) = delete;
  mesh_locator& operator=(const mesh_locator&) = delete;
  ~mesh_locator() = default;

  const zorv::dense2D<double>& positions() const noexcept { return *pos; }
  const zorv::dense2D<unsigned>& connectivity() const noexcept { return *conn; }
  const zorv::dense2D<unsigned>& neighbors() const noexcept { return *neigh; }
  const zorv::dense1D<unsigned>& node_elements() const noexcept { return *node_element; }
  const zorv::dense1D<unsigned>& node_filter() const noexcept { return *filter; }
  // Another filter list for the nearest-node searches (it must outlive the locator).
  void set_node_filter(const zorv::dense1D<unsigned>& list) noexcept { filter = &list; }

  // Start node of a walk: NONE when the tree is empty or p lies outside its box; else the
  // close acceptable node that node_quadtree::find_close gives from an unbounded start
  // (NONE when no node is acceptable).
  std::uint32_t find_close_node(const double p[2]) const;
  // Takes node n out of the tree, found by its current position: only when the tree is
  // not empty and pos(n) lies in its box. The count drops by one on success.
  bool remove_node(std::uint32_t n);
  // Rebuilds the tree over the box [min, max] from the distinct node ids of rows 0 to 2 of
  // the connectivity, in first-seen order; returns how many were inserted. Throws
  // std::bad_alloc when the id list cannot be built.
  std::uint32_t build_quadtree(const double min[2], const double max[2]);

  // Members, in order.
  const zorv::dense2D<double>* pos;
  const zorv::dense2D<unsigned>* conn;
  const zorv::dense2D<unsigned>* neigh;
  const zorv::dense1D<unsigned>* node_element;
  node_quadtree quadtree;  // nodes that may start a walk
  const zorv::dense1D<unsigned>* filter;

  // Scratch of the exhaustive fallback of the robust walks (the nearest node's ball), kept
  // so that repeated fallbacks reuse their storage.
  zorv::dense1D<unsigned> ball;
  zorv::dense1D<unsigned> ball_stack;
  vector_fast ball_visited;
};

}  // namespace brindor
