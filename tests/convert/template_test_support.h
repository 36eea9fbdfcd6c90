// Shared fixtures of the template evaluation tests: a polygon's nodes with positions and
// metrics, regular and random polygons, and small bonus policies with the interface the
// evaluations ask for (counts, or the trial patch itself).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "convert/template_evaluation.h"
#include "measures/shape_quality.h"
#include "mesh/random.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace template_test {

inline constexpr double PI = 3.141592653589793;

using point = std::array<double, 2>;

// Node positions and metrics of a polygon whose node i is point i; an extra node (the
// centre of a fan) may follow the polygon's nodes.
template <class Face>
struct nodes {
  zorv::dense2D<double> pos;
  zorv::dense2D<double> metrics;
  std::vector<std::uint32_t> ids;  // the polygon's ids, 0 .. n-1
  brindor::shape_quality_measure_anisotropic<Face> shape;

  nodes(const std::vector<point>& points, std::array<double, 3> m = {1.0, 0.0, 1.0}, std::size_t polygon_size = 0)
      : pos(2, points.size()), metrics(3, points.size()) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      pos(0, i) = points[i][0];
      pos(1, i) = points[i][1];
      for (unsigned r = 0; r < 3; ++r) metrics(r, i) = m[r];
    }
    const std::size_t n = polygon_size ? polygon_size : points.size();
    for (std::size_t i = 0; i < n; ++i) ids.push_back(std::uint32_t(i));
  }
  brindor::template_measure<Face> measure(double w = 1.0) { return {pos, metrics, shape, w}; }
};

using mixed_nodes = nodes<durev::face_mix>;

// Regular n-gon of radius r, counter-clockwise, node 0 at angle a0.
inline std::vector<point> regular(unsigned n, double r = 1.0, double a0 = 0.0) {
  std::vector<point> p;
  for (unsigned i = 0; i < n; ++i) p.push_back({r * std::cos(a0 + 2 * PI * i / n), r * std::sin(a0 + 2 * PI * i / n)});
  return p;
}

// Random star-shaped polygon (convex or not) of n nodes around the origin.
inline std::vector<point> random_polygon(brindor::mt19937_engine& rng, unsigned n) {
  std::vector<point> p;
  for (unsigned i = 0; i < n; ++i) {
    const double a = (i + 0.8 * (double(rng()) / 4294967295.0 - 0.5)) * 2.0 * PI / n;
    const double r = 0.5 + double(rng()) / 4294967295.0;
    p.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return p;
}

// Count bonus: every triangle of a trial weighs `per_triangle`, every quadrangle
// `per_quad` (as a bonus_tq with references 0 would).
struct count_bonus {
  double per_triangle = 1.0;
  double per_quad = 1.0;
  double bonus_tq_value(std::uint64_t t, std::uint64_t q) const {
    return std::pow(per_triangle, double(t)) * std::pow(per_quad, double(q));
  }
};

// Patch bonus: a factor read off the trial patch (by its element count and a fixed
// per-variant table keyed by the first column), recording the patches it was asked about.
struct patch_bonus {
  std::vector<std::vector<unsigned>> seen;  // every patch, column after column
  std::vector<double> factor_by_columns = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  double record(const zorv::dense2D<unsigned>& patch) {
    std::vector<unsigned> flat;
    for (std::size_t j = 0; j < patch.cols(); ++j)
      for (std::size_t i = 0; i < patch.rows(); ++i) flat.push_back(patch(i, j));
    seen.push_back(flat);
    return factor_by_columns[patch.cols()];
  }
  double bonus_prod3_of_mesh_Q4(const zorv::dense2D<unsigned>& patch) { return record(patch); }
  double bonus_prod3_of_mesh_T3(const zorv::dense2D<unsigned>& patch) { return record(patch); }
};

// With w = 1 a score does not depend on the inner edges: scaling every metric by 16 keeps
// the shapes (and the choice and score) while every edge becomes 4 times longer; below 1
// the longer inner edges lower the score. evaluate(nodes, w) gives (best, score).
template <class Face, class Evaluate>
void expect_size_term_only_below_weight_one(const std::vector<point>& points, Evaluate&& evaluate) {
  nodes<Face> unit(points), scaled(points, {16.0, 0.0, 16.0});
  const auto a = evaluate(unit, 1.0), b = evaluate(scaled, 1.0);
  EXPECT_EQ(a.first, b.first);
  EXPECT_NEAR(a.second, b.second, 1e-12);
  const auto c = evaluate(unit, 0.5), d = evaluate(scaled, 0.5);
  ASSERT_NE(d.first, brindor::NO_VARIANT);
  EXPECT_LT(d.second, 0.9 * c.second);
}

}  // namespace template_test
