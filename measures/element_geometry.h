// Euclidean geometry of mesh elements and points: doubled areas of triangles and
// quadrangles (signed in 2-D, unsigned in 3-D), the total area of a triangle mesh, the
// centroid and bilinear point of a quadrangle, the angle at a triangle corner, the exit edge
// of a point seen from a triangle, node distances, the distance from a point to a segment,
// the sorted edge lengths of a 3-D triangle and the local index of a node in a quadrangle.
//
// Positions are columns of a position matrix; its row count selects the 2-D form (2 rows)
// or the 3-D form (3 or more rows). A matrix with fewer than 2 rows gives 0 throughout.
#pragma once

#include <cstdint>

#include "measures/face_kinds.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Results of find_exit_edge_bary_T3 beside the local edges 0..2.
inline constexpr std::int32_t EXIT_INSIDE = -1;      // the point lies in the triangle
inline constexpr std::int32_t EXIT_DEGENERATE = -3;  // the triangle has no positive area

// Doubled area of the triangle (n0, n1, n2): (p0 - p2) x (p1 - p2), robustly; unsigned in 3-D.
double signed_area_T3(const zorv::dense2D<double>& pos, std::uint32_t n0, std::uint32_t n1,
                      std::uint32_t n2) noexcept;
inline double signed_area_T3(const zorv::dense2D<double>& pos, const std::uint32_t ids[3]) noexcept {
  return signed_area_T3(pos, ids[0], ids[1], ids[2]);
}

// Doubled area of a quadrangle: the cross product of its diagonals in 2-D, area2_3D_Q4 in 3-D.
double signed_area_Q4(const zorv::dense2D<double>& pos, const std::uint32_t ids[4]) noexcept;

// Doubled area of a 3-D quadrangle (points of 3 doubles): the larger of its two splits.
double area2_3D_Q4(const double* p0, const double* p1, const double* p2, const double* p3) noexcept;

// Sum of the doubled areas (signed in 2-D) of the live triangles of a 3-row connectivity:
// the columns within the colour array whose colour is below REMOVED_COLOR.
double total_area_T3(const zorv::dense2D<double>& pos, const zorv::dense2D<std::uint32_t>& connectivity,
                     const zorv::dense1D<std::uint32_t>& colors) noexcept;

// Mean of the four corners (x, y).
void centroid_Q4(const zorv::dense2D<double>& pos, const std::uint32_t ids[4], double point[2]) noexcept;

// Bilinear image of the local point (xi, eta) in [-1, 1]^2, the corners at (-1,-1), (1,-1),
// (1,1), (-1,1); corners of weight exactly 0 are skipped.
void bilinear_point_Q4(const zorv::dense2D<double>& pos, const std::uint32_t ids[4], double xi, double eta,
                       double point[2]) noexcept;

// Angle at corner k (0..2) from p(k+1) - p(k) to p(k+2) - p(k): signed in (-pi, pi] in 2-D
// (positive counter-clockwise), unsigned in [0, pi] in 3-D.
double vertex_angle_T3(const zorv::dense2D<double>& pos, const std::uint32_t ids[3], unsigned k) noexcept;

// Local edge (0..2, edge i opposite corner i) through which the point leaves the triangle,
// EXIT_INSIDE when it lies inside within the tolerance, EXIT_DEGENERATE when the triangle
// has no positive area (or, in height mode, a zero-length side). `bary` receives the
// barycentric coordinates (l0, l1). In barycentric mode the coordinates are compared (the
// third scaled by sqrt(1/2)); otherwise the signed heights over the sides.
std::int32_t find_exit_edge_bary_T3(const zorv::dense2D<double>& pos, const std::uint32_t ids[3],
                                    const double point[2], double bary[2], double tolerance,
                                    bool barycentric_mode) noexcept;

// Squared Euclidean distance of two nodes, with 2 or 3 rows; 0 for any other row count.
double sqr_distance(const zorv::dense2D<double>& pos, std::uint32_t a, std::uint32_t b) noexcept;

// Squared distance from Q to the segment [S, E], measured from the end nearer to Q;
// t receives the parameter of the closest point (0 at S, 1 at E).
double sqr_distance_to_segment(const double s[2], const double e[2], const double q[2], double& t) noexcept;

// Lengths |a|, |b|, |b - a| of the 3-D triangle spanned by a and b, in decreasing order;
// returns |a x b| computed on the two edges that include the shortest.
double triangle_lengths_area_3D(const double a[3], const double b[3], double lengths[3]) noexcept;

// First position of the node among the four ids, durev::NO_NODE when absent.
std::uint32_t local_index_Q4(std::uint32_t node, const std::uint32_t ids[4]) noexcept;

}  // namespace brindor
