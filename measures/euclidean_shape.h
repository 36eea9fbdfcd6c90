// The triangle shape quality of a store whose nodes carry no usable metric (a point cloud,
// whose nodes all have the zero metric), without the metric loads of the anisotropic
// measure.
//
// When no corner of a triangle has a usable metric factor, the anisotropic measure
// evaluates the first corner isotropically on the offsets (p0 - p2, p1 - p2) and skips the
// others, so its value is the isotropic kernel q of those offsets, or 0 when q * q is not
// positive (q = 0, or q so small that its square underflows). `euclidean_shape_T3` is that
// value, bit for bit; `metrics_unusable` says once for a whole store whether it applies.
// `metrics_all_zero` tells the stricter case of a point cloud, every metric the zero one.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "measures/metric_factor.h"
#include "measures/shape_kernels.h"
#include "pexum/dense2d.h"

namespace brindor {

// True when the 3-row metric matrix has a column for each of `nodes` node slots and no
// column has a usable factor, so that every triangle's anisotropic shape quality is
// euclidean_shape_T3.
inline bool metrics_unusable(const zorv::dense2D<double>& metrics, std::size_t nodes) noexcept {
  if (metrics.rows() < 3 || metrics.cols() < nodes) return false;
  double f[3];
  for (std::size_t j = 0; j < metrics.cols(); ++j) {
    const double* m = metrics.col(j);
    if (m[0] == 0.0 && m[1] == 0.0) continue;  // the zero metric and its kin: never usable
    if (upper_metric_factor(m, f)) return false;
  }
  return true;
}

// True when the 3-row metric matrix has a column for each of `nodes` node slots and each
// of those columns is the zero metric, every entry +0.0 bit for bit: then every metric
// has the same bits and none has a usable factor.
inline bool metrics_all_zero(const zorv::dense2D<double>& metrics, std::size_t nodes) noexcept {
  if (metrics.rows() != 3 || metrics.cols() < nodes) return false;
  for (std::size_t j = 0; j < nodes; ++j) {
    const double* m = metrics.col(j);
    std::uint64_t bits[3];
    std::memcpy(bits, m, sizeof bits);
    if ((bits[0] | bits[1] | bits[2]) != 0) return false;
  }
  return true;
}

// The anisotropic shape quality of triangle `ids` over 2-row positions when none of its
// corners has a usable metric.
inline double euclidean_shape_T3(const zorv::dense2D<double>& pos, const std::uint32_t ids[3]) noexcept {
  const double* p0 = pos.col(ids[0]);
  const double* p1 = pos.col(ids[1]);
  const double* p2 = pos.col(ids[2]);
  const double q = shape_kernels::triangle_quality(p0[0] - p2[0], p0[1] - p2[1], p1[0] - p2[0], p1[1] - p2[1]);
  return q * q > 0.0 ? q : 0.0;
}

// An upper bound of euclidean_shape_T3(pos, ids) without roots, from the same edge
// vectors a = p0 - p2, b = p1 - p2, c = b - a. With A = a x b (twice the area) the quality
// is 2 sqrt(3) A / (Lmax (La + Lb + Lc)), and the perimeter is at least 2 Lmax, so it is at
// most sqrt(3) A / Lmax^2. The quality's own cross product is off A by at most
// 2u La Lb <= 2u Lmax^2 (u = 2^-53), the other steps of both evaluations by a few ulps of
// their values, all far inside the margin taken: the value returned is at least the
// computed quality. That holds while the squared longest side is a normal number well away
// from overflow; below, the products lose their relative precision (subnormal values carry
// an absolute rounding), above they may overflow. There, and for positions that are not
// finite, the answer is not a number: no bound.
inline double euclidean_shape_bound_T3(const zorv::dense2D<double>& pos, const std::uint32_t ids[3]) noexcept {
  constexpr double SQRT3 = 1.7320508075688772;
  constexpr double RELATIVE_MARGIN = 1e-9, ABSOLUTE_MARGIN = 1e-9;
  constexpr double SMALLEST_SQUARE = 0x1p-960, LARGEST_SQUARE = 0x1p960;
  const double* p0 = pos.col(ids[0]);
  const double* p1 = pos.col(ids[1]);
  const double* p2 = pos.col(ids[2]);
  const double ax = p0[0] - p2[0], ay = p0[1] - p2[1];
  const double bx = p1[0] - p2[0], by = p1[1] - p2[1];
  const double cx = bx - ax, cy = by - ay;
  const double lmax2 = std::max(std::max(ax * ax + ay * ay, bx * bx + by * by), cx * cx + cy * cy);
  if (!(lmax2 >= SMALLEST_SQUARE && lmax2 <= LARGEST_SQUARE)) return std::numeric_limits<double>::quiet_NaN();
  const double cross = std::fabs(ax * by - ay * bx);
  return SQRT3 * cross / lmax2 * (1.0 + RELATIVE_MARGIN) + ABSOLUTE_MARGIN;
}

}  // namespace brindor
