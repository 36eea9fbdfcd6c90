// Inline kernel of the isotropic triangle shape quality, shared by the shape measures
// (measures/shape_quality.cpp) and the Delaunay kernel's evaluation of the triangles of a
// new star (delaunay/cavity_correction.cpp), so that both give bitwise equal values.
//
// Method: q = 2 sqrt(3) (a x b) / (Lmax (La + Lb + Lc)) for the edge vectors a and b
// leaving one corner, the cross product taken on the two edges that include the shortest,
// clamped to [-1, 1]; a NaN (non-finite input) counts as 0.
#pragma once

#include <algorithm>
#include <cmath>

namespace brindor {
namespace shape_kernels {

inline constexpr double TWO_SQRT3 = 3.4641016151377544;  // makes the equilateral triangle 1

inline double clamp_quality(double q) noexcept {
  q = std::min(q, 1.0);
  q = std::max(q, -1.0);
  return q == q ? q : 0.0;  // NaN (non-finite input) counts as degenerate
}

inline double triangle_quality(double ax, double ay, double bx, double by) noexcept {
  const double cx = bx - ax, cy = by - ay;
  const double la = std::sqrt(ax * ax + ay * ay);
  const double lb = std::sqrt(bx * bx + by * by);
  const double lc = std::sqrt(cx * cx + cy * cy);
  const double cross = lc > std::min(la, lb) ? ax * by - ay * bx : ax * cy - ay * cx;
  const double lmax = std::max(std::max(la, lb), lc);
  const double d = lmax * (la + lb + lc);
  const double q = d > 0.0 ? TWO_SQRT3 * cross / d : 0.0;
  return clamp_quality(q);
}

}  // namespace shape_kernels
}  // namespace brindor
