// Edge tables of a mesh: the boundary edges, and the edges that separate sub-domains,
// collected into a two-row table of node pairs (one column per edge, the nodes in the
// element's orientation) from the connectivity and neighbour tables.
//
// Side k of a triangle joins n[(k+1) mod 3] and n[(k+2) mod 3]; side k of a quadrangle
// joins n[k] and n[(k+1) mod 4]; in a four-row table a fourth id NONE marks a triangle.
// Neighbour entry k is the element across side k, NONE on the mesh boundary.
//
// The boundary tables read every column (they are meant for tables without free slots).
// The interface tables know the colours: they pass over columns of the free-slot colour
// (0xFFFFFFFE) and columns beyond the colour list, which hold no element.
//
// Appending: the table must be empty or have two rows; a full table reserves room for
// max(2 x columns, 4) columns. A refused or failed append ends the operation with
// EDGE_TABLE_OUT_OF_MEMORY; the pairs appended before it stay.
#pragma once

#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

inline constexpr int EDGE_TABLE_OK = 0;
inline constexpr int EDGE_TABLE_OUT_OF_MEMORY = -199;

// Appends (n[(k+1) mod 3], n[(k+2) mod 3]) for every column e and side k = 0, 1, 2 whose
// neighbour is NONE, columns in order.
int get_boundary_edges_T3(const zorv::dense2D<unsigned>& connectivity, const zorv::dense2D<unsigned>& neighbors,
                          zorv::dense2D<unsigned>& edges) noexcept;
// The same on a four-row table: sides 0 .. 3 of a quadrangle, 0 .. 2 of a triangle.
int get_boundary_edges_mixed(const zorv::dense2D<unsigned>& connectivity, const zorv::dense2D<unsigned>& neighbors,
                             zorv::dense2D<unsigned>& edges) noexcept;

// Appends every side whose neighbour is NONE or of another colour. With `both_sides`
// false an interface between two elements is listed once, from the lower-numbered one;
// with it true from both sides. Every boundary edge is listed.
int get_color_interfaces_T3(const zorv::dense2D<unsigned>& connectivity, const zorv::dense2D<unsigned>& neighbors,
                            const zorv::dense1D<unsigned>& colors, bool both_sides,
                            zorv::dense2D<unsigned>& edges) noexcept;
int get_color_interfaces_mixed(const zorv::dense2D<unsigned>& connectivity, const zorv::dense2D<unsigned>& neighbors,
                               const zorv::dense1D<unsigned>& colors, bool both_sides,
                               zorv::dense2D<unsigned>& edges) noexcept;

}  // namespace brindor
