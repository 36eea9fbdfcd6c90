// The upper Cholesky factor R of a metric M = R^T R as the shape and Delaunay measures take
// it (r11 > 0, r22 > 0, every entry finite), and a record of it for the loops that
// evaluate many elements sharing one metric, which factor it once.
#pragma once

#include <cmath>

#include "measures/metric_algebra.h"

namespace brindor {

// Upper factor (r11, r12, r22) of the metric (m11, m12, m22) into f; true when it is
// usable. A metric with m11 = m12 = 0 gives r11 = r12 = 0 and r22 = sqrt(m22) (0 for a
// negative m22); other unusable metrics leave f as it was.
inline bool upper_metric_factor(const double* m, double* f) noexcept {
  const double m11 = m[0], m12 = m[1], m22 = m[2];
  if (m11 == 0.0 && m12 == 0.0) {
    f[0] = 0.0;
    f[1] = 0.0;
    f[2] = m22 >= 0.0 ? std::sqrt(m22) : 0.0;
    return false;  // r11 = 0
  }
  if (!(m11 > 0.0)) return false;
  const double det = m11 * m22 - m12 * m12;
  if (!(det >= 0.0)) return false;
  const double r11 = std::sqrt(m11);
  f[0] = r11;
  f[1] = m12 / r11;
  f[2] = std::sqrt(det) / r11;
  // A factor that overflowed would map the element to infinities and NaNs.
  return f[0] > 0.0 && f[2] > 0.0 && f[0] < LARGEST_DOUBLE && f[2] < LARGEST_DOUBLE &&
         std::fabs(f[1]) < LARGEST_DOUBLE;
}

// A metric's factor computed once.
struct metric_factor_T3 {
  double r[3] = {0.0, 0.0, 0.0};  // r11, r12, r22
  bool usable = false;
};

inline metric_factor_T3 metric_factor_of(const double* m) noexcept {
  metric_factor_T3 f;
  f.usable = upper_metric_factor(m, f.r);
  return f;
}

}  // namespace brindor
