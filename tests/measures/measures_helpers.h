// Helpers of the measure tests: matrices built from lists, metrics from sizes and
// directions, seeded random metrics, and comparisons in units of relative error.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <utility>

#include "measures/metric_algebra.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace measures_test {

using brindor::metric;

// 2 x n position matrix from (x, y) pairs.
inline zorv::dense2D<double> positions(std::initializer_list<std::pair<double, double>> pts) {
  zorv::dense2D<double> p(2, pts.size());
  std::size_t j = 0;
  for (const auto& q : pts) {
    p(0, j) = q.first;
    p(1, j) = q.second;
    ++j;
  }
  return p;
}

// 3 x n metric matrix from metrics.
inline zorv::dense2D<double> metrics(std::initializer_list<metric> ms) {
  zorv::dense2D<double> m(3, ms.size());
  std::size_t j = 0;
  for (const auto& q : ms) {
    m(0, j) = q.m11;
    m(1, j) = q.m12;
    m(2, j) = q.m22;
    ++j;
  }
  return m;
}

// The same metric at n nodes.
inline zorv::dense2D<double> uniform_metrics(std::size_t n, const metric& q) {
  zorv::dense2D<double> m(3, n);
  for (std::size_t j = 0; j < n; ++j) {
    m(0, j) = q.m11;
    m(1, j) = q.m12;
    m(2, j) = q.m22;
  }
  return m;
}

inline zorv::dense2D<std::uint32_t> connectivity(std::size_t rows,
                                                  std::initializer_list<std::initializer_list<std::uint32_t>> cols) {
  zorv::dense2D<std::uint32_t> c(rows, cols.size());
  std::size_t j = 0;
  for (const auto& col : cols) {
    std::size_t i = 0;
    for (std::uint32_t id : col) c(i++, j) = id;
    ++j;
  }
  return c;
}

inline zorv::dense1D<std::uint32_t> colors(std::initializer_list<std::uint32_t> cs) {
  zorv::dense1D<std::uint32_t> c(cs.size());
  std::size_t j = 0;
  for (std::uint32_t v : cs) c[j++] = v;
  return c;
}

inline metric isotropic(double h) { return metric(1.0 / (h * h), 0.0, 1.0 / (h * h)); }

// Metric of size h1 along the unit direction angle theta and h2 across it.
inline metric oriented(double h1, double h2, double theta) {
  const double c = std::cos(theta), s = std::sin(theta);
  const double l1 = 1.0 / (h1 * h1), l2 = 1.0 / (h2 * h2);
  return metric(l1 * c * c + l2 * s * s, (l1 - l2) * c * s, l1 * s * s + l2 * c * c);
}

// Random SPD metric: sizes log-uniform in [1e-3, 1e3] with anisotropy ratio up to max_ratio.
inline metric random_metric(std::mt19937& rng, double max_ratio) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double h1 = std::pow(10.0, -3.0 + 6.0 * unit(rng));
  const double ratio = std::pow(max_ratio, unit(rng));
  const double theta = 3.141592653589793 * unit(rng);
  return oriented(h1, h1 * ratio, theta);
}

inline double rel_diff(double a, double b) {
  const double scale = std::fmax(std::fabs(a), std::fabs(b));
  return scale == 0.0 ? 0.0 : std::fabs(a - b) / scale;
}

// Largest entry difference relative to the largest entry of b.
inline double metric_rel_diff(const metric& a, const metric& b) {
  const double scale = std::fmax(std::fabs(b.m11), std::fmax(std::fabs(b.m12), std::fabs(b.m22)));
  const double d = std::fmax(std::fabs(a.m11 - b.m11), std::fmax(std::fabs(a.m12 - b.m12), std::fabs(a.m22 - b.m22)));
  return scale == 0.0 ? d : d / scale;
}

inline bool bit_equal(const metric& a, const metric& b) {
  return std::memcmp(&a, &b, sizeof(metric)) == 0;
}

}  // namespace measures_test
