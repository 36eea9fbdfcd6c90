// Structured grids of four-sided domains and the split of poor quadrangles into triangles
// (stand-ins for the family's zorv::gandrel2d::mesh_struct_Q4, mesh_struct_T3,
// metrics_struct and split_Q4_into_T3).
//
// A four-sided boundary is given as a closed loop of node ids (first id repeated at the end)
// that starts at a corner, with m = 2(a + b) edges: a edges from corner 0 to corner 1, b from
// corner 1 to corner 2, a from corner 2 to corner 3 and b back to corner 0, b being the side
// count passed in. The corners lie at loop positions 0, a, a + b and 2a + b. Grid node (i, j),
// 0 <= i <= a, 0 <= j <= b, is on the boundary when i or j is at an end of its range:
//   (i, 0) = loop[i], (a, j) = loop[a + j], (i, b) = loop[2a + b - i], (0, j) = loop[m - j];
// the (a - 1)(b - 1) interior nodes are appended to the position matrix row by row:
// node (i, j) gets column c0 + (j - 1)(a - 1) + (i - 1), c0 being the columns before.
//
// Layout: transfinite interpolation of the four sides (discrete Coons patch). Every side is
// parametrised by its normalised arc length (uniformly when it has no length); the
// parameters (u, v) of an interior node are where the grid line joining the i-th nodes of
// the sides 1 and 3 crosses the line joining the j-th nodes of sides 4 and 2, and the node is
//   (1 - v) B(i) + v T(i) + (1 - u) L(j) + u R(j) - bilinear blend of the four corners,
// B, R, T and L being the nodes of sides 1, 2, 3 (walked back) and 4 (walked back). The
// interior thus follows curved sides (a quarter annulus gives its polar grid exactly) and
// the boundary nodes are reproduced. Cell (i, j) is the quadrangle
// ((i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1)), column j a + i: it turns the way the
// loop turns.
//
// Statuses: 0 (or a count) on success, OUT_OF_MEMORY (-199) when memory runs out,
// INVALID_INPUT (-1) for input that describes no grid. On failure the outputs are as they
// were.
#pragma once

#include <cstdint>

#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace zorv {
namespace gandrel2d {

// Triangle patterns of mesh_struct_T3.
inline constexpr int PATTERN_DIAGONAL_02 = 0;   // every cell cut by (c0, c2)
inline constexpr int PATTERN_DIAGONAL_13 = 1;   // every cell cut by (c1, c3)
inline constexpr int PATTERN_ALTERNATING = 2;   // (c0, c2) when i + j is even, else (c1, c3)
// Any other pattern: per cell the diagonal whose smaller triangle quality is larger.

// Option of split_Q4_into_T3 that chooses the better diagonal of each quadrangle; any other
// value always cuts along (c0, c2).
inline constexpr int SPLIT_BEST_DIAGONAL = 1;

// The quadrangle grid of the loop with n edges on its second side: appends the interior
// nodes to `pos` (2 or more rows; rows past the second are set to 0) and sets
// `connectivity` to 4 x (a b) cells. INVALID_INPUT when `pos` has fewer than 2 rows, the loop
// is not closed or has fewer than 5 entries, m is odd, n is 0 or not below m / 2, or an id
// is not a column of `pos`.
int mesh_struct_Q4(dense2D<double>& pos, const dense1D<std::uint32_t>& loop, std::uint32_t n,
                   dense2D<std::uint32_t>& connectivity);

// The same grid cut into triangles: 3 x (2 a b), the two triangles of each cell next to each
// other, cells in the order of mesh_struct_Q4; the cut follows `pattern`.
int mesh_struct_T3(dense2D<double>& pos, const dense1D<std::uint32_t>& loop, std::uint32_t n, int pattern,
                   dense2D<std::uint32_t>& connectivity);

// Extends the 3-row metric table by the grid's interior nodes, in mesh_struct_Q4's
// numbering (the table must have one column per node before the grid). The metric of node
// (i, j) is the mean of the linear interpolations between the j-th nodes of sides 4 and 2
// (weights 1 - i/a, i/a) and between the i-th nodes of sides 1 and 3 (weights 1 - j/b, j/b),
// componentwise: all weights are non-negative, so positive-definite boundary metrics give
// positive-definite interior ones. INVALID_INPUT for a table without 3 rows, a loop as
// above, or an id that is not a column of the table.
int metrics_struct(const dense1D<std::uint32_t>& loop, std::uint32_t n, dense2D<double>& metrics);

// Splits every quadrangle (a 4-row column with a fourth id other than all-ones) whose
// isotropic shape quality is below `quality_bound` (a quality that is not a number counts as
// 0) into two triangles. With SPLIT_BEST_DIAGONAL the diagonal whose smaller triangle
// quality is larger is used (ties: (c0, c2)), else (c0, c2); a quadrangle whose cut would
// give a triangle of quality not above `tolerance` is kept whole. `kept` lists the element
// columns kept (triangles and unsplit quadrangles) and `split` the split quadrangles, both in
// column order; `out` (4 rows) holds the kept columns in list order followed by the two
// triangles of each split quadrangle, fourth id all-ones. Columns with an all-ones id among
// their first three are no element and are dropped. The isotropic measure is used because
// no metrics are given; it is the library's Euclidean shape quality. Returns the number of
// quadrangles split, INVALID_INPUT when `connectivity` does not have 4 rows, `pos` has fewer
// than 2 rows or an id is not a column of `pos`, OUT_OF_MEMORY when memory runs out.
int split_Q4_into_T3(const dense2D<double>& pos, const dense2D<std::uint32_t>& connectivity, double tolerance,
                     double quality_bound, int option, dense1D<std::uint32_t>& kept,
                     dense1D<std::uint32_t>& split, dense2D<std::uint32_t>& out);

}  // namespace gandrel2d
}  // namespace zorv
