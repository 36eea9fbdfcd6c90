// A cheap filter in front of the in-circle ratio of the Delaunay measure: bounds of the
// ratio from the in-circle determinant with an error bound, for the cavity growth, which
// needs only the side of its threshold on which the measure lies.
//
// Method: with the first corner at the origin, the ratio |p - c|^2 / R^2 is
// 1 + 4 D o / (|b|^2 |c|^2 |b - c|^2), D being the in-circle determinant of (b, c, p) and
// o = b x c twice the signed area: no circumcentre and no division before the comparison.
// Its floating-point value has a bound on its rounding from the absolute terms of D; on
// top of that the bounds leave a relative margin far above the error of the measure's own
// ratio (measures/circumcircle_kernels.h) on the triangles they accept. A decision taken
// from the bounds is therefore the decision the measure itself gives; near the threshold,
// or for a triangle too flat, the filter gives no bounds and the measure decides.
//
// Flat triangles. With s = o^2 / (sum of squared sides)^2 (at most 1/27; about 1/aspect^2
// for a needle), the measure's centre solves a 2x2 normal system whose condition is at most
// 1/s, so its computed centre is off by at most K u s^-1.5 R (u = 2^-53, K a small constant
// from Cramer's rule and the residual refinement) and its ratio by about 4 times that,
// relative to 1 + |x|. Measured over random triangles down to s = 1e-9, the ratio's error
// stays below 3 u / s. The margin is MARGIN down to s = SHAPE_FLOOR and grows as
// (SHAPE_FLOOR / s)^2 below it, down to s = FLAT_FLOOR: it stays far above both figures
// (by a factor that grows as s falls), while the needles of a front's coarse core, whose
// measures mostly lie 1e-3 to 1e-1 from the threshold, are decided.
//
// Near-equal metrics: where the corners' metrics differ from the point's only slightly
// (node metrics derived from boundary edge lengths differ in their last bits), the
// anisotropic measure's four ratios lie within a proven distance of the ratio in the
// point's metric, so the bounds of that one ratio, widened by it, bound their geometric
// mean (derivation at close_metric_spread below).
#pragma once

#include <cmath>

namespace brindor {
namespace incircle_filter {

inline constexpr double SHAPE_FLOOR = 1e-4;  // least o^2 / (sum of squared sides)^2 at MARGIN
inline constexpr double FLAT_FLOOR = 1e-6;   // least o^2 / (sum of squared sides)^2 with bounds
inline constexpr double ROUNDING = 1e-14;    // relative rounding of D's terms (about 45 ulps)
inline constexpr double MARGIN = 1e-6;       // relative allowance for the measure's own error
inline constexpr double TINY = 1e-90;        // sums of squared sides in (TINY, HUGE) keep every
inline constexpr double HUGE_SUM = 1e90;     // product below normal and finite

// Bounds lo <= ratio <= hi of the in-circle ratio of p against the circle through the
// origin, b and c, valid for the value the measure's ratio gives on the same points; false
// (bounds not set) for a triangle flatter than FLAT_FLOOR or values out of range.
// `well_shaped` tells whether the triangle reaches SHAPE_FLOOR (the bounds then have the
// margin MARGIN, and the near-equal-metric widening below applies to them).
inline bool ratio_bounds(const double* b, const double* c, const double* p, double& lo, double& hi,
                         bool& well_shaped) noexcept {
  const double bb = b[0] * b[0] + b[1] * b[1];
  const double cc = c[0] * c[0] + c[1] * c[1];
  const double ex = b[0] - c[0], ey = b[1] - c[1];
  const double ee = ex * ex + ey * ey;
  const double pp = p[0] * p[0] + p[1] * p[1];
  const double sum = bb + cc + ee;
  if (!(sum > TINY && sum < HUGE_SUM && pp < HUGE_SUM)) return false;  // NaN too
  const double bc1 = b[0] * c[1], bc2 = b[1] * c[0];
  const double o = bc1 - bc2;
  const double oo = o * o;
  double margin = MARGIN;
  well_shaped = oo >= SHAPE_FLOOR * sum * sum;
  if (!well_shaped) {
    if (!(oo >= FLAT_FLOOR * sum * sum)) return false;
    const double flatness = SHAPE_FLOOR * sum * sum / oo;  // about (1, SHAPE_FLOOR / FLAT_FLOOR]
    margin = MARGIN * (flatness * flatness);
  }
  const double cp1 = c[0] * p[1], cp2 = c[1] * p[0];
  const double bp1 = b[0] * p[1], bp2 = b[1] * p[0];
  const double d = bb * (cp1 - cp2) - cc * (bp1 - bp2) + pp * o;
  const double terms = bb * (std::fabs(cp1) + std::fabs(cp2)) + cc * (std::fabs(bp1) + std::fabs(bp2)) +
                       pp * (std::fabs(bc1) + std::fabs(bc2));
  const double l = bb * cc * ee;
  const double x = 4.0 * d * o / l;  // ratio - 1
  const double err = 4.0 * std::fabs(o) * ROUNDING * terms / l + margin * (1.0 + std::fabs(x));
  lo = 1.0 + x - err;
  hi = 1.0 + x + err;
  return true;
}

inline bool ratio_bounds(const double* b, const double* c, const double* p, double& lo, double& hi) noexcept {
  bool well_shaped;
  return ratio_bounds(b, c, p, lo, hi, well_shaped);
}

// For points that ratio_bounds gave lo and hi, well shaped: |x| + 4 |o| Q / L with x = ratio - 1 (at most
// the larger of |lo - 1| and |hi - 1|), o = b x c, L = |b|^2 |c|^2 |b - c|^2 and
// Q = |b|^2 |c|^2 + |p|^2 (|b|^2 + |c|^2): the scale of how far the ratio moves when the
// four points move a little (see close_metric_spread).
inline double ratio_spread(const double* b, const double* c, const double* p, double lo, double hi) noexcept {
  const double bb = b[0] * b[0] + b[1] * b[1];
  const double cc = c[0] * c[0] + c[1] * c[1];
  const double ex = b[0] - c[0], ey = b[1] - c[1];
  const double ee = ex * ex + ey * ey;
  const double pp = p[0] * p[0] + p[1] * p[1];
  const double o = b[0] * c[1] - b[1] * c[0];
  const double x = std::fmax(std::fabs(lo - 1.0), std::fabs(hi - 1.0));
  return x + 4.0 * std::fabs(o) * (bb * cc + pp * (bb + cc)) / (bb * cc * ee);
}

// Corners whose metrics are close to the point's.
//
// Closeness: every entry of a corner's metric (m11, m12, m22) within tau = DELTA det / tr
// of the point's M (det, tr its determinant and trace), for a point metric with
// kappa = tr^2 / det <= CONDITION_LIMIT and tr in [TRACE_MIN, TRACE_MAX]. Then
// |M_i - M|_F <= 2 tau <= 2 DELTA lambda_min(M) (lambda_min >= det / tr), and M_i is
// positive definite with a determinant far from cancellation, so the measure factors
// it (its factor is usable).
//
// Bound. Take the point's mapped vectors b, c, p (corner 0 at the origin) and
// x = ratio - 1 = 4 D o / L (the filter's form). The ratio is invariant under rotations,
// so the ratio in a corner's metric is the ratio of these vectors in the metric
// G = R^-T M_i R^-1 (R the point's factor). With G = I + E, |E|_2 <= eps <= 1e-3, the
// determinant form gives exactly o' = sqrt(det G) o for the oriented area, each squared
// length v'v' = v.v (1 + th_v) with |th_v| <= eps, and
//   D' = sqrt(det G) (D + (b'Eb)(c x p) - (c'Ec)(b x p) + (p'Ep) o),
// whose added part Delta is at most eps T (T the filter's sum of absolute terms, T <= Q
// of ratio_spread).
// So x' = k x + k 4 Delta o / L with k = det G / ((1 + th_b)(1 + th_c)(1 + th_b-c)) in
// [(1 - eps)^2 / (1 + eps)^3, (1 + eps)^2 / (1 - eps)^3], |k - 1| <= 5.02 eps, and
//   |x' - x| <= 5.02 eps |x| + 1.006 eps 4 |o| T / L <= 5.1 eps spread.
// Rounding. The measure maps the vectors by computed factors, then rounds the products:
// (a) a computed factor R~ of M satisfies R~'R~ = M + dM, |dM|_F <= 24 u tr (u = 2^-53),
// which adds 48.2 u kappa to eps for the two factors (with lambda_min(M) >= det / tr);
// (b) each rounded mapped vector is off the exact R~ v by at most eta |R~ v|, with
// eta = 2.02 u sqrt(kappa). Moving each of b, c, p by at most eta times its length moves x by
// at most 720 eta spread: o^2 >= SHAPE_FLOOR / 2 sum^2 gives |b - c| >= 0.0035 (|b| + |c|)
// and |b| |c| <= 71 |o|, and |b|^2 |c| |p| + |c|^2 |b| |p| + |p|^2 |b| |c| <= Q; 1000 eta is
// taken, once for the point's vectors and once for the corner's.
// Each of the four ratios the measure computes therefore lies in [lo - w, hi + w] with
//   w = spread * 2 (5.1 * 1.001 (2 DELTA + 48.2 u kappa) + 2000 * 2.02 u sqrt(kappa)),
// the factor 2 covering spread taken at the point's vectors instead of the moved ones,
// the measure's own error on the corner's (slightly moved) triangle within the filter's
// margin, and second-order terms; so does their geometric mean.
inline constexpr double CLOSE_DELTA = 1e-9;       // DELTA above
inline constexpr double CONDITION_LIMIT = 1e8;    // largest tr^2 / det (keeps eps, eta small)
inline constexpr double TRACE_MIN = 1e-100;       // metric traces out of [TRACE_MIN, TRACE_MAX]
inline constexpr double TRACE_MAX = 1e100;        // are left to the present path
inline constexpr double UNIT_ROUNDOFF = 0x1p-53;

// The point metric's closeness tolerance tau and widening factor (w = factor * spread);
// tolerance < 0 when the metric is outside the conditions above (no corner is then close).
struct close_metric_bound {
  double tolerance = -1.0;
  double factor = 0.0;
};

inline close_metric_bound close_metric_spread(const double* m) noexcept {
  close_metric_bound bound;
  const double tr = m[0] + m[2];
  const double det = m[0] * m[2] - m[1] * m[1];
  if (!(m[0] > 0.0 && m[2] > 0.0 && tr >= TRACE_MIN && tr <= TRACE_MAX && det > 0.0 &&
        tr * tr <= CONDITION_LIMIT * det))
    return bound;  // NaN too
  const double kappa = 1.001 * (tr * tr / det);  // covers the rounding of tr and det
  bound.tolerance = CLOSE_DELTA * det / tr;
  bound.factor = 2.0 * (5.1 * 1.001 * (2.0 * CLOSE_DELTA + 48.2 * UNIT_ROUNDOFF * kappa) +
                        2000.0 * 2.02 * UNIT_ROUNDOFF * std::sqrt(kappa));
  return bound;
}

// Every entry of `corner` within the tolerance of the point's metric `m` (false for NaNs
// and for a negative tolerance).
inline bool close_metric(const double* m, const double* corner, double tolerance) noexcept {
  return std::fabs(corner[0] - m[0]) <= tolerance && std::fabs(corner[1] - m[1]) <= tolerance &&
         std::fabs(corner[2] - m[2]) <= tolerance;
}

}  // namespace incircle_filter
}  // namespace brindor
