// Point location in a triangle mesh by a visibility walk with a random first edge.
//
// Method: from a start triangle the walk tests the triangle's edges against the point and
// crosses the first edge that separates the triangle from it, until the point lies inside
// every edge of the current triangle. The first edge tested in each triangle comes from an
// `edge_draw` (one draw per triangle tested), which breaks the cycles that a walk with a
// fixed edge order can enter on non-Delaunay meshes. Edge tests are relative: the point is
// beyond edge k when twice the signed area of (P, a, b) is below -tolerance times twice
// the triangle's area (callers pass EDGE_TOLERANCE). Every walk is bounded by the number
// of element slots.
//
// Around the walk, the robust variants take their start from the locator's nearest-node
// tree when the caller has no hint, and, when asked, fall back on the ball of the exactly
// nearest node when the walk leaves the mesh.
//
// Side k of a triangle (n0, n1, n2) joins n[(k+1) mod 3] and n[(k+2) mod 3]; neighbour
// entry k is the triangle across it, NONE on the mesh boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "mesh/geometric_solvers.h"
#include "mesh/mesh_locator.h"
#include "mesh/random.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// The relative edge tolerance every caller passes.
inline constexpr double EDGE_TOLERANCE = 1e-12;

// Results of find_exit_edge_T3 beside the exit edges 0 .. 2.
inline constexpr int EXIT_EDGE_INSIDE = -1;      // inside, points on an edge within the tolerance included
inline constexpr int EXIT_EDGE_DEGENERATE = -2;  // twice the area is not positive or not finite

// Outcome of a walk. Unless it is `found`, the element comes back as NONE.
enum class locate_result : std::int32_t {
  found = 1,          // the point lies in the triangle returned (its edges within the tolerance)
  left_mesh = 0,      // the walk crossed a boundary edge, or had no start triangle
  degenerate = -1,    // a triangle whose doubled signed area is not positive or not finite
  budget_spent = -2,  // the step budget was spent
};

// Exit edge of point P from the triangle `nodes` (three ids into the 2-row positions):
// with A twice the triangle's signed area, EXIT_EDGE_DEGENERATE when A is not positive or
// not finite; else the edges are tested in the order (s+1) mod 3, (s+2) mod 3, s and the
// first edge k with cross(pos(a) - P, pos(b) - P) < -(A * tolerance) is returned
// (a point with a non-finite coordinate is beyond every edge); EXIT_EDGE_INSIDE when none.
int find_exit_edge_T3(const zorv::dense2D<double>& positions, const double P[2], const std::uint32_t nodes[3],
                      double tolerance, unsigned s) noexcept;

// find_exit_edge_T3 on raw positions (column j of the 2-row positions at pos + ld * j,
// s < 3), inline for the loops that test many triangles.
inline int exit_edge_T3(const double* pos, std::size_t ld, const double P[2], const std::uint32_t nodes[3],
                        double tolerance, unsigned s) noexcept {
  // Edges in the order tested for each first edge s, and the ends of each edge.
  constexpr unsigned ORDER[3][3] = {{1, 2, 0}, {2, 0, 1}, {0, 1, 2}};
  constexpr unsigned FIRST_END[3] = {1, 2, 0};
  constexpr unsigned SECOND_END[3] = {2, 0, 1};
  const double* p0 = pos + ld * nodes[0];
  const double* p1 = pos + ld * nodes[1];
  const double* p2 = pos + ld * nodes[2];
  // Twice the signed area, as signed_area_T3 computes it: (p0 - p2) x (p1 - p2).
  const double area = robust_cross_2D(p0[0] - p2[0], p0[1] - p2[1], p1[0] - p2[0], p1[1] - p2[1]);
  if (!(area > 0.0) || !(area <= std::numeric_limits<double>::max())) return EXIT_EDGE_DEGENERATE;
  const double limit = -(area * tolerance);
  const double dx[3] = {p0[0] - P[0], p1[0] - P[0], p2[0] - P[0]};
  const double dy[3] = {p0[1] - P[1], p1[1] - P[1], p2[1] - P[1]};
  for (unsigned step = 0; step < 3; ++step) {
    const unsigned k = ORDER[s][step];
    const unsigned a = FIRST_END[k];
    const unsigned b = SECOND_END[k];
    const double c = robust_cross_2D(dx[a], dy[a], dx[b], dy[b]);
    // Written so that a NaN (a non-finite point) counts as beyond the edge, never inside.
    if (!(c >= limit)) return static_cast<int>(k);
  }
  return EXIT_EDGE_INSIDE;
}

// Walks from triangle `element` towards P. At most one triangle per element slot is
// tested: each test takes one draw from `draw` for its first edge (a draw of 3 counts as
// 0). At a boundary exit edge the same triangle is tried at most twice more from the next
// first edge (no draw, no budget), for an exit that has a neighbour. `element` becomes
// the triangle found, or NONE unless the result is `found`. A start of NONE and a point
// with a non-finite coordinate give `left_mesh` without a draw; so does a start or a
// neighbour id beyond the table (after the budget test). The start must be a live
// triangle (a free slot is not detected).
locate_result locate_point_T3(const zorv::dense2D<double>& positions, const zorv::dense2D<unsigned>& connectivity,
                              const zorv::dense2D<unsigned>& neighbors, const double P[2], std::uint32_t& element,
                              double tolerance, edge_draw& draw) noexcept;
// The same, with the number of triangles tested in `steps`.
locate_result locate_point_T3(const zorv::dense2D<double>& positions, const zorv::dense2D<unsigned>& connectivity,
                              const zorv::dense2D<unsigned>& neighbors, const double P[2], std::uint32_t& element,
                              double tolerance, edge_draw& draw, std::size_t& steps) noexcept;

// Location through a locator. Without a hint (element NONE) the walk starts at the
// node_element of the locator's close node (false when there is none, or that node has
// no element). With `exhaustive` set and a walk that left the mesh, each triangle of the
// ball of the nearest acceptable node is tried in turn as a start while the walks keep
// leaving the mesh. True when found (`element` is the triangle), else element NONE.
// A degenerate triangle or a spent budget in the first walk ends the search. The ball
// search allocates only in the locator's scratch; std::bad_alloc escapes when it cannot.
bool locate_point_robust_T3(mesh_locator& locator, const double P[2], std::uint32_t& element, double tolerance,
                            bool exhaustive, edge_draw& draw);

// The same, accepting a found triangle e only when it is below the size of `filter` and
// filter[e] is below FREE_SLOT (0xFFFFFFFE); a rejected find counts as having left the
// mesh, so the fallback (when exhaustive) goes on with the next ball triangle.
bool locate_point_filtered_T3(mesh_locator& locator, const double P[2], std::uint32_t& element, double tolerance,
                              bool exhaustive, edge_draw& draw, const zorv::dense1D<unsigned>& filter);

}  // namespace brindor
