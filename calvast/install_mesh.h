// Installation of a complete mesh into a mesh store: node positions, element connectivity,
// colours, metrics and, when they are at hand, qualities, neighbours and the node-to-element
// table become the store's tables with no free slot in any pool. What is not given is
// derived: colours 0, zero metrics, qualities 0.0, the neighbours and `node_element`
// rebuilt from the connectivity (strict side pairing). The element tags are refilled with
// the current tag and the visit stamps emptied and sized to the larger of the node and
// element counts, with the next step 1.
//
// The store shares the given tables' storage (no copy is made), as the structured grid path
// and the inner triangle mesher's hand-over expect. The installation is all or nothing:
// the tables are checked first (shapes, node ids inside the positions, neighbour and
// node-to-element ids inside the elements, no element carrying the free-slot colour), the
// derived tables are made in storage of their own, and a failure while rebuilding puts the
// store's previous tables back. Hard-entity marks, the quadtree, the current tag and the
// scratch tables are left alone.
//
// The element side can be installed alone (install_elements_Q4): the store keeps its node
// slots, positions and metrics, free node slots included, and the new elements must name
// live nodes.
#pragma once

#include <cstdint>

#include "mesh/mesh_store.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Results of an installation.
inline constexpr int INSTALL_OK = 0;
inline constexpr int INSTALL_INVALID = -1;         // tables that do not describe a mesh
inline constexpr int INSTALL_NON_CONFORMING = -2;  // the neighbours cannot be paired
inline constexpr int INSTALL_OUT_OF_MEMORY = -199;

// The tables of a mesh to install; an empty optional table is derived.
struct mesh_install_tables {
  zorv::dense2D<double> pos;             // 2 x n node positions
  zorv::dense2D<unsigned> connectivity;  // R x E elements (a quad store's triangle: row 3 NONE)
  zorv::dense1D<unsigned> colors;        // E colours, or empty: colour 0
  zorv::dense2D<double> metrics;         // 3 x n metrics, or empty: (0, 0, 0)
  zorv::dense1D<double> qualities;       // E qualities, or empty: 0.0
  zorv::dense2D<unsigned> neighbors;     // R x E neighbours, or empty: rebuilt
  zorv::dense1D<unsigned> node_element;  // n entries, or empty: rebuilt
  zorv::dense1D<store_ids::tag_type> element_tag;  // E tags, or empty: the store's current tag
};

// INSTALL_OK with the mesh in the store, or one of the failures with the store as it was.
// Every element column must name R nodes (a quad store's triangle three, row 3 NONE).
int install_mesh_Q4(mesh_store_Q4& store, const mesh_install_tables& tables) noexcept;
int install_mesh_T3(mesh_store_T3& store, const mesh_install_tables& tables) noexcept;

// The element tables alone (connectivity, colours, qualities, neighbours, tags; `pos`,
// `metrics` and `node_element` of the tables are not read): the node side of the store
// stays, `node_element` is rebuilt. Elements must name live nodes of the store.
int install_elements_Q4(mesh_store_Q4& store, const mesh_install_tables& tables) noexcept;

}  // namespace brindor
