// Two-dimensional mesh tools (stand-in for the family's zorv::gandrel2d): the
// signed area of a mesh and the reversal of element orientation.
//
// Element conventions are those of the mesh tools (gandrel/element_type.h): 3-row
// connectivities hold triangles; in 4-row ones a column with the all-ones id in row 3 is a
// triangle and any other column a quadrangle.
#pragma once

#include <cstdint>

#include "pexum/dense2d.h"

namespace zorv {
namespace gandrel2d {

// Total signed area of the elements (positive for counter-clockwise ones): half the cross
// product of two sides for a triangle, half the cross product of the diagonals for a
// quadrangle, summed in column order. Columns that are no element (an all-ones id among
// the first three) are skipped. Returns 0 with the sum in `result`, or -1 (result unchanged) when
// the connectivity does not have 3 or 4 rows, `pos` has fewer than 2 rows, or an id is not a column
// of `pos`.
int area(const dense2D<double>& pos, const dense2D<std::uint32_t>& connectivity, double& result);

// Reverses the orientation of every element in place: a triangle (a, b, c) becomes
// (a, c, b), a quadrangle (a, b, c, d) becomes (a, d, c, b) and an edge (a, b) becomes
// (b, a). Under the side conventions of 3-row tables (side k opposite node k) the same row
// exchange turns a triangle neighbour table into the table of the flipped triangles, so it
// may be applied to both; a 4-row neighbour table must not be flipped with it. Returns 0,
// or -1 (nothing changed) for a row count other than 2, 3 or 4.
int flip(dense2D<std::uint32_t>& connectivity);

}  // namespace gandrel2d
}  // namespace zorv
