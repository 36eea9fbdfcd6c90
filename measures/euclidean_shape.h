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

#include <cstddef>
#include <cstdint>
#include <cstring>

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

}  // namespace brindor
