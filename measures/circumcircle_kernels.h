// Inline kernels of the Delaunay measure: the upper Cholesky factor of a metric, the
// mapping of difference vectors by it, the circumcircle of three points and the in-circle
// ratio of a fourth. The measure (measures/delaunay_measure.cpp) and the cavity growth of
// the Delaunay kernel (delaunay/cavity.cpp), which evaluates it for every triangle met,
// both use these definitions, so the two give bitwise equal values.
//
// Method: the circumcentre solves the 2x2 normal system on the two edges that include the
// shortest, by Cramer's rule with two rounds of residual refinement (the inline
// solve_sym_2x2_refined of mesh/geometric_solvers.h).
#pragma once

#include <cmath>
#include <cstddef>

#include "measures/metric_algebra.h"
#include "measures/metric_factor.h"
#include "mesh/geometric_solvers.h"

namespace brindor {
namespace circumcircle_kernels {

inline constexpr double FLAT_RATIO = 1e-12;  // det below this times b^2: no circumcircle
inline constexpr unsigned REFINE_STEPS = 2;   // refinement rounds of the circumcentre

// Squared radius and centre of the circle through p0, p1 and p2. A flat triangle (also
// two coincident corners) gives the squared radius LARGEST_DOUBLE and a centre that is
// not meaningful; so does a circle too large to represent.
inline void circumcircle(const double* p0, const double* p1, const double* p2, double& radius2,
                         double centre[2]) noexcept {
  double ux = p0[0] - p2[0], uy = p0[1] - p2[1];
  double vx = p1[0] - p2[0], vy = p1[1] - p2[1];
  const double wx = p1[0] - p0[0], wy = p1[1] - p0[1];
  double uu = ux * ux + uy * uy;
  double vv = vx * vx + vy * vy;
  const double ww = wx * wx + wy * wy;
  const double* base = p2;
  if (ww < uu && ww < vv) {  // keep the shortest edge among the two used
    base = p0;
    ux = p2[0] - p0[0];
    uy = p2[1] - p0[1];
    vx = wx;
    vy = wy;
    uu = ux * ux + uy * uy;
    vv = ww;
  }
  const double b = ux * vx + uy * vy;
  const double det = uu * vv - b * b;
  // det = 0 also passes "det >= 1e-12 b^2" when b = 0, which is exactly the case of two
  // coincident corners: the solve would divide by zero and give a NaN measure.
  if (!(det > 0.0) || !(det >= FLAT_RATIO * b * b)) {
    radius2 = LARGEST_DOUBLE;
    centre[0] = base[0];
    centre[1] = base[1];
    return;
  }
  double s = 0.0, t = 0.0;
  (void)solve_sym_2x2_refined(uu, b, vv, 1.0 / det, uu, vv, s, t, REFINE_STEPS);
  s = s * 0.5;
  t = t * 0.5;
  const double cx = s * ux + t * vx;
  const double cy = s * uy + t * vy;
  radius2 = cx * cx + cy * cy;
  if (!(radius2 < LARGEST_DOUBLE)) radius2 = LARGEST_DOUBLE;
  centre[0] = base[0] + cx;
  centre[1] = base[1] + cy;
}

inline double squared_distance(const double* p, const double* c) noexcept {
  const double dx = p[0] - c[0], dy = p[1] - c[1];
  return dx * dx + dy * dy;
}

// |p - centre|^2 / R^2 for the circle through p0, p1, p2: 0 for a flat triangle,
// LARGEST_DOUBLE for a zero radius.
inline double incircle_ratio_of(const double* p0, const double* p1, const double* p2, const double* p) noexcept {
  double radius2, centre[2];
  circumcircle(p0, p1, p2, radius2, centre);
  if (radius2 == LARGEST_DOUBLE) return 0.0;
  if (radius2 == 0.0) return LARGEST_DOUBLE;
  return squared_distance(p, centre) / radius2;
}

// Upper factor (r11, r12, r22) of the metric into f; true when it is usable (see
// upper_metric_factor).
inline bool metric_factor(const double* m, double* f) noexcept { return upper_metric_factor(m, f); }

// R v for the upper factor f = (r11, r12, r22).
inline void map_by_factor(const double* f, const double* v, double* out) noexcept {
  out[0] = f[0] * v[0] + f[1] * v[1];
  out[1] = f[2] * v[1];
}

}  // namespace circumcircle_kernels
}  // namespace brindor
