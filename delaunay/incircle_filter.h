// A cheap filter in front of the in-circle ratio of the Delaunay measure: bounds of the
// ratio from the in-circle determinant with an error bound, for the cavity growth, which
// needs only the side of its threshold on which the measure lies.
//
// Method: with the first corner at the origin, the ratio |p - c|^2 / R^2 is
// 1 + 4 D o / (|b|^2 |c|^2 |b - c|^2), D being the in-circle determinant of (b, c, p) and
// o = b x c twice the signed area: no circumcentre and no division before the comparison.
// Its floating-point value has a bound on its rounding from the absolute terms of D; on
// top of that the bounds leave a relative margin far above the error of the measure's own
// ratio (measures/circumcircle_kernels.h) on the triangles they accept (no angle so small
// that the centre's system is ill conditioned). A decision taken from the bounds is
// therefore the decision the measure itself gives; near the threshold, or for a flat
// triangle, the filter gives no bounds and the measure decides.
#pragma once

#include <cmath>

namespace brindor {
namespace incircle_filter {

inline constexpr double SHAPE_FLOOR = 1e-4;  // least o^2 / (sum of squared sides)^2
inline constexpr double ROUNDING = 1e-14;    // relative rounding of D's terms (about 45 ulps)
inline constexpr double MARGIN = 1e-6;       // relative allowance for the measure's own error
inline constexpr double TINY = 1e-90;        // sums of squared sides in (TINY, HUGE) keep every
inline constexpr double HUGE_SUM = 1e90;     // product below normal and finite

// Bounds lo <= ratio <= hi of the in-circle ratio of p against the circle through the
// origin, b and c, valid for the value the measure's ratio gives on the same points; false
// (bounds not set) for a triangle too flat or values out of range.
inline bool ratio_bounds(const double* b, const double* c, const double* p, double& lo, double& hi) noexcept {
  const double bb = b[0] * b[0] + b[1] * b[1];
  const double cc = c[0] * c[0] + c[1] * c[1];
  const double ex = b[0] - c[0], ey = b[1] - c[1];
  const double ee = ex * ex + ey * ey;
  const double pp = p[0] * p[0] + p[1] * p[1];
  const double sum = bb + cc + ee;
  if (!(sum > TINY && sum < HUGE_SUM && pp < HUGE_SUM)) return false;  // NaN too
  const double bc1 = b[0] * c[1], bc2 = b[1] * c[0];
  const double o = bc1 - bc2;
  if (!(o * o >= SHAPE_FLOOR * sum * sum)) return false;
  const double cp1 = c[0] * p[1], cp2 = c[1] * p[0];
  const double bp1 = b[0] * p[1], bp2 = b[1] * p[0];
  const double d = bb * (cp1 - cp2) - cc * (bp1 - bp2) + pp * o;
  const double terms = bb * (std::fabs(cp1) + std::fabs(cp2)) + cc * (std::fabs(bp1) + std::fabs(bp2)) +
                       pp * (std::fabs(bc1) + std::fabs(bc2));
  const double l = bb * cc * ee;
  const double x = 4.0 * d * o / l;  // ratio - 1
  const double err = 4.0 * std::fabs(o) * ROUNDING * terms / l + MARGIN * (1.0 + std::fabs(x));
  lo = 1.0 + x - err;
  hi = 1.0 + x + err;
  return true;
}

}  // namespace incircle_filter
}  // namespace brindor
