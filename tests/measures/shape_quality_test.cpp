// Shape quality: the isotropic kernels on reference elements, the anisotropic measure on
// constant and per-corner metrics, affine invariance (quality in M equals the isotropic
// quality of the element mapped by the symmetric square root of M), the fallbacks for
// unusable metrics, the reuse of a face_mix record, non-finite inputs, the mesh-wide
// figures over plain arrays, and the blend with a size quality.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "measures/quality_measurer.h"
#include "measures/shape_quality.h"
#include "measures_helpers.h"
#include "pexum/vector_num.h"

namespace {

using brindor::metric;
using namespace measures_test;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint32_t NO = durev::NO_NODE;

// Reference values worked out by hand from the measures' definitions.
// Triangle: 2 sqrt(3) (twice the area) / (longest edge x perimeter). Quadrangle: 4 sqrt(2)
// (smallest corner cross product) / (max(longest edge, longer diagonal) x perimeter). The
// anisotropic measure is the geometric mean of the corners' values, each taken in the
// corner's metric (an unusable metric gives one isotropic value, and is skipped after).
const double SQRT2 = std::sqrt(2.0), SQRT3 = std::sqrt(3.0), SQRT5 = std::sqrt(5.0);
// (0,0), (1,0), (0,1): area 1/2, edges 1, 1, sqrt 2.
const double RIGHT_ISOSCELES = SQRT3 / (1.0 + SQRT2);
// An a x b rectangle: corner products a b, diagonal sqrt(a^2 + b^2), perimeter 2 (a + b).
double rectangle(double a, double b) {
  return 4.0 * SQRT2 * a * b / (std::max(std::hypot(a, b), std::max(a, b)) * 2.0 * (a + b));
}
// (0,0), (2,0), (0.5,0.5), (0,2): smallest corner product -2 at the reflex corner, longer
// diagonal 2 sqrt 2, perimeter 4 + 2 sqrt 2.5.
const double DART = -4.0 * SQRT2 * 2.0 / (2.0 * SQRT2 * (4.0 + 2.0 * std::sqrt(2.5)));
// The right isosceles triangle in diag(4, 1): (0,0), (2,0), (0,1), edges 2, 1, sqrt 5.
const double RIGHT_ISOSCELES_IN_D41 = 2.0 * SQRT3 * 2.0 / (SQRT5 * (3.0 + SQRT5));

// Isotropic quality of a triangle or quadrangle given by its points in order.
double iso_quality(const std::vector<std::pair<double, double>>& p) {
  if (p.size() == 3)
    return brindor::shape_quality_T3(p[0].first - p[2].first, p[0].second - p[2].second, p[1].first - p[2].first,
                                     p[1].second - p[2].second);
  double packed[8];
  for (int i = 0; i < 4; ++i) {
    packed[2 * i] = p[i].first;
    packed[2 * i + 1] = p[i].second;
  }
  const std::uint32_t idx[4] = {0, 1, 2, 3};
  return brindor::shape_quality_Q4(packed, idx);
}

struct iso_case {
  const char* name;
  std::vector<std::pair<double, double>> points;
  double expected;
  double tolerance;
};

TEST(ShapeQuality, IsotropicTable) {
  const double h = std::sqrt(3.0) / 2.0;
  const iso_case cases[] = {
      {"equilateral", {{0, 0}, {1, 0}, {0.5, h}}, 1.0, 2.3e-16},
      {"equilateral clockwise", {{0, 0}, {0.5, h}, {1, 0}}, -1.0, 2.3e-16},
      {"collinear", {{0, 0}, {1, 0}, {3, 0}}, 0.0, 0.0},
      {"coincident corners", {{1, 1}, {1, 1}, {2, 0}}, 0.0, 0.0},
      {"all corners equal", {{1, 1}, {1, 1}, {1, 1}}, 0.0, 0.0},
      {"right isosceles", {{0, 0}, {1, 0}, {0, 1}}, RIGHT_ISOSCELES, 2.3e-16},
      {"unit square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 1.0, 2.3e-16},
      {"unit square clockwise", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, -1.0, 2.3e-16},
      {"1 x 2 rectangle", {{0, 0}, {1, 0}, {1, 2}, {0, 2}}, rectangle(1, 2), 2.3e-16},
      {"0.1 x 3 rectangle", {{0, 0}, {0.1, 0}, {0.1, 3}, {0, 3}}, rectangle(0.1, 3), 1e-15},
      {"dart (one reflex corner)", {{0, 0}, {2, 0}, {0.5, 0.5}, {0, 2}}, DART, 2.3e-16},
      {"collapsed quadrangle", {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, 0.0, 0.0},
      {"NaN corner", {{0, 0}, {NaN, 0}, {0, 1}}, 0.0, 0.0},
      {"infinite corner", {{0, 0}, {INF, 0}, {0, 1}}, 0.0, 0.0},
      {"NaN quadrangle corner", {{0, 0}, {1, 0}, {1, NaN}, {0, 1}}, 0.0, 0.0},
      {"overflowing lengths", {{-1e200, 0}, {1e200, 0}, {0, 1e200}}, 0.0, 0.0},
  };
  for (const auto& k : cases) EXPECT_NEAR(iso_quality(k.points), k.expected, k.tolerance) << k.name;
}

TEST(ShapeQuality, TriangleFromNodes) {
  const auto pos = positions({{0, 0}, {1, 0}, {0, 1}});
  EXPECT_NEAR(brindor::shape_quality_nodes_T3(pos, 0, 1, 2), RIGHT_ISOSCELES, 2.3e-16);
  EXPECT_NEAR(brindor::shape_quality_nodes_T3(pos, 0, 2, 1), -RIGHT_ISOSCELES, 2.3e-16);
  zorv::dense2D<double> pos3(3, 3, 0.0);
  pos3(0, 1) = 1.0;
  pos3(1, 2) = 1.0;
  EXPECT_NEAR(brindor::shape_quality_nodes_T3(pos3, 0, 2, 1), RIGHT_ISOSCELES, 2.3e-16);  // never negative
  EXPECT_EQ(brindor::shape_quality_nodes_T3(zorv::dense2D<double>(1, 3, 0.0), 0, 1, 2), 0.0);
}

double aniso(const zorv::dense2D<double>& pos, const zorv::dense2D<double>& ms, std::uint32_t a, std::uint32_t b,
             std::uint32_t c, std::uint32_t d = NO) {
  brindor::shape_measure_mix record;
  const std::uint32_t ids[4] = {a, b, c, d};
  return brindor::shape_quality_aniso_Q4(record, pos, ms, ids);
}

struct aniso_case {
  const char* name;
  zorv::dense2D<double> pos;
  zorv::dense2D<double> metrics;
  double expected;
};

TEST(ShapeQuality, AnisotropicTable) {
  const metric I(1, 0, 1), D41(4, 0, 1), Z(0, 0, 0);
  const double hx = 0.1, hy = 3.0;
  const metric rect(1 / (hx * hx), 0, 1 / (hy * hy));
  const auto square = positions({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  const aniso_case cases[] = {
      {"unit square in I", square, uniform_metrics(4, I), 1.0},
      {"hx x hy rectangle in diag(1/hx^2, 1/hy^2)", positions({{0, 0}, {hx, 0}, {hx, hy}, {0, hy}}),
       uniform_metrics(4, rect), 1.0},
      {"1 x 2 rectangle in diag(4, 1)", positions({{0, 0}, {1, 0}, {1, 2}, {0, 2}}), uniform_metrics(4, D41), 1.0},
      // Two corners see the unit square, two see a 2 x 1 rectangle.
      {"unit square, corners I, I, diag(4,1), diag(4,1)", square, metrics({I, I, D41, D41}),
       std::sqrt(rectangle(2, 1))},
      {"unit square, every metric unusable", square, uniform_metrics(4, Z), 1.0},
      {"unit square, NaN metrics", square, uniform_metrics(4, metric(NaN, NaN, NaN)), 1.0},
      {"unit square, overflowing factor", square, uniform_metrics(4, metric(1e300, 0, 1e300)), 1.0},
  };
  for (const auto& k : cases) EXPECT_NEAR(aniso(k.pos, k.metrics, 0, 1, 2, 3), k.expected, 4.5e-16) << k.name;

  const auto tri = positions({{0, 0}, {1, 0}, {0, 1}});
  const auto equi = positions({{0, 0}, {1, 0}, {0.5, std::sqrt(3.0) / 2.0}});
  const aniso_case triangles[] = {
      {"equilateral in I", equi, uniform_metrics(3, I), 1.0},
      // Corner 0 unusable: one isotropic evaluation; corner 2 unusable later: skipped.
      {"right isosceles, corners 0, diag(4,1), 0", tri, metrics({Z, D41, Z}),
       std::sqrt(RIGHT_ISOSCELES * RIGHT_ISOSCELES_IN_D41)},
      {"right isosceles in I", tri, uniform_metrics(3, I), RIGHT_ISOSCELES},
  };
  for (const auto& k : triangles) EXPECT_NEAR(aniso(k.pos, k.metrics, 0, 1, 2), k.expected, 4.5e-16) << k.name;
  // The same triangle through the three-corner record.
  brindor::shape_measure_T3 t3;
  const std::uint32_t ids[3] = {0, 1, 2};
  EXPECT_NEAR(brindor::shape_quality_aniso_T3(t3, tri, metrics({Z, D41, Z}), ids), std::sqrt(RIGHT_ISOSCELES * RIGHT_ISOSCELES_IN_D41), 4.5e-16);
  // Clockwise: negative.
  EXPECT_NEAR(aniso(tri, metrics({Z, D41, Z}), 0, 2, 1), -std::sqrt(RIGHT_ISOSCELES * RIGHT_ISOSCELES_IN_D41), 4.5e-16);
  EXPECT_NEAR(aniso(square, uniform_metrics(4, rect), 0, 3, 2, 1), -aniso(square, uniform_metrics(4, rect), 0, 1, 2, 3),
              1e-16);
  // A degenerate element stops at the first corner.
  EXPECT_EQ(aniso(positions({{0, 0}, {1, 0}, {2, 0}}), metrics({I, D41, I}), 0, 1, 2), 0.0);
  EXPECT_EQ(aniso(positions({{0, 0}, {1, 0}, {NaN, 0}}), metrics({I, D41, I}), 0, 1, 2), 0.0);
}

// Symmetric square root of an SPD 2x2 matrix.
void sqrt_spd(const metric& m, double f[4]) {
  const double s = std::sqrt(m.m11 * m.m22 - m.m12 * m.m12);
  const double t = std::sqrt(m.m11 + m.m22 + 2.0 * s);
  f[0] = (m.m11 + s) / t;
  f[1] = m.m12 / t;
  f[2] = m.m12 / t;
  f[3] = (m.m22 + s) / t;
}

std::vector<std::pair<double, double>> random_element(std::mt19937& rng, int corners, bool reflex) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::pair<double, double>> p;
  if (corners == 3) {
    for (int i = 0; i < 3; ++i) p.push_back({unit(rng), unit(rng)});
    return p;
  }
  double a[4];
  for (double& v : a) v = 6.283185307179586 * unit(rng);
  std::sort(a, a + 4);
  for (int i = 0; i < 4; ++i) {
    const double r = (reflex && i == 2) ? 0.05 : 0.5 + unit(rng);
    p.push_back({0.3 + r * std::cos(a[i]), -0.2 + r * std::sin(a[i])});
  }
  return p;
}

// aniso(element, M) = iso(F element) for a constant metric M with F its symmetric square
// root, for random triangles and quadrangles (convex and with a reflex corner) in both
// orientations.
TEST(ShapeQuality, AffineInvariance) {
  std::mt19937 rng(1);
  for (int n = 0; n < 2000; ++n) {
    const int corners = n % 2 ? 4 : 3;
    auto p = random_element(rng, corners, n % 4 == 3);
    if (n % 3 == 0) std::reverse(p.begin(), p.end());
    metric m = random_metric(rng, 100.0);
    const double scale = m.m11;  // keep the element near unit metric size
    m = metric(m.m11 / scale, m.m12 / scale, m.m22 / scale);
    double f[4];
    sqrt_spd(m, f);
    std::vector<std::pair<double, double>> mapped;
    zorv::dense2D<double> pos(2, corners);
    for (int i = 0; i < corners; ++i) {
      pos(0, i) = p[i].first;
      pos(1, i) = p[i].second;
      mapped.push_back({f[0] * p[i].first + f[2] * p[i].second, f[1] * p[i].first + f[3] * p[i].second});
    }
    const auto ms = uniform_metrics(corners, m);
    const double expected = iso_quality(mapped);
    const double q = corners == 3 ? aniso(pos, ms, 0, 1, 2) : aniso(pos, ms, 0, 1, 2, 3);
    EXPECT_NEAR(q, expected, 1e-12) << n;
    EXPECT_EQ(std::signbit(q), std::signbit(expected)) << n;
  }
}

// A triangle in a face_mix record right after a quadrangle equals the three-corner record's
// value, also when corner 0's metric is unusable; the packed variant equals both.
TEST(ShapeQuality, RecordReuseAndPackedVariant) {
  const auto pos = positions({{0, 0}, {2, 0.3}, {2.5, 2}, {-0.2, 1.5}, {0.7, 0.4}});
  const auto ms = metrics({metric(0, 0, 0), oriented(1.0, 2.0, 0.3), oriented(0.5, 1.5, 1.0), oriented(2.0, 1.0, 2.0),
                           oriented(0.8, 0.8, 0.0)});
  brindor::shape_measure_mix mix;
  brindor::shape_measure_T3 t3;
  const std::uint32_t quad[4] = {0, 1, 2, 3}, tri4[4] = {0, 1, 4, NO}, tri3[3] = {0, 1, 4};
  const double expected = brindor::shape_quality_aniso_T3(t3, pos, ms, tri3);
  brindor::shape_quality_aniso_Q4(mix, pos, ms, quad);
  EXPECT_EQ(brindor::shape_quality_aniso_Q4(mix, pos, ms, tri4), expected);
  EXPECT_EQ(mix.order[3], NO);
  EXPECT_EQ(mix.vectors[2][0], 0.0);
  EXPECT_EQ(mix(pos, ms, tri4), expected);

  double packed[10];
  metric packed_metrics[5];
  for (std::uint32_t i = 0; i < 5; ++i) {
    packed[2 * i] = pos(0, i);
    packed[2 * i + 1] = pos(1, i);
    packed_metrics[i] = brindor::metric_at(ms, i);
  }
  EXPECT_EQ(brindor::shape_quality_aniso_packed(mix, packed, packed_metrics, tri4), expected);
  EXPECT_EQ(brindor::shape_quality_aniso_packed(mix, packed, packed_metrics, quad),
            brindor::shape_quality_aniso_Q4(mix, pos, ms, quad));
}

// Mesh: slot 0 quad, 1 triangle, 2 removed, 3 outside every sub-domain, 4 flat, 5 with a
// NaN corner, 6 past the colour array.
struct small_mesh {
  zorv::dense2D<double> pos = positions({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 0}, {NaN, 0.5}, {3, 0}});
  zorv::dense2D<double> ms = uniform_metrics(7, metric(1, 0, 1));
  zorv::dense2D<std::uint32_t> conn =
      connectivity(4, {{0, 1, 2, 3}, {1, 4, 2, NO}, {0, 1, 2, 3}, {0, 1, 2, NO}, {0, 1, 4, NO}, {0, 1, 5, NO}, {0, 1, 3, NO}});
  zorv::dense1D<std::uint32_t> cols = colors({1, 1, durev::REMOVED_COLOR, durev::NO_SUBDOMAIN, 2, 2});
};

TEST(ShapeQuality, RefreshOfStoredQualities) {
  small_mesh m;
  brindor::shape_measure_mix record;
  zorv::dense1D<double> q;
  const double qmin = brindor::update_element_qualities_Q4(record, m.pos, m.ms, m.conn, m.cols, q, false);
  ASSERT_EQ(q.size(), 7u);
  EXPECT_EQ(qmin, 0.0);
  EXPECT_NEAR(q[0], 1.0, 2.3e-16);
  EXPECT_GT(q[1], 0.5);
  EXPECT_EQ(q[2], 0.0);  // removed
  EXPECT_NEAR(q[3], RIGHT_ISOSCELES, 2.3e-16);
  EXPECT_EQ(q[4], 0.0);  // flat
  EXPECT_EQ(q[5], 0.0);  // NaN corner: stored as 0, the refresh goes on
  EXPECT_NEAR(q[6], RIGHT_ISOSCELES, 2.3e-16);

  zorv::dense1D<double> qc(3, 5.0);
  brindor::update_element_qualities_Q4(record, m.pos, m.ms, m.conn, m.cols, qc, true);
  EXPECT_EQ(qc[3], 0.0);  // outside every sub-domain
  EXPECT_EQ(qc[6], 0.0);  // past the colour array
  EXPECT_NEAR(qc[0], 1.0, 2.3e-16);

  zorv::dense1D<double> empty;
  EXPECT_EQ(brindor::update_element_qualities_Q4(record, m.pos, m.ms, zorv::dense2D<std::uint32_t>(4, 0), m.cols,
                                                 empty, false),
            1.0);
  const auto tri_conn = connectivity(3, {{0, 1, 2}, {1, 4, 2}});
  brindor::shape_measure_T3 t3;
  EXPECT_NEAR(brindor::update_element_qualities_T3(t3, m.pos, m.ms, tri_conn, colors({0, 0}), empty, false),
              RIGHT_ISOSCELES, 2.3e-16);
}

TEST(ShapeQuality, RefreshReportsFailedResize) {
  small_mesh m;
  brindor::shape_measure_mix record;
  zorv::dense1D<double> q;
  zorv::pexum::fail_allocation_at(1);
  const double r = brindor::update_element_qualities_Q4(record, m.pos, m.ms, m.conn, m.cols, q, false);
  zorv::pexum::clear_allocation_failure();
  EXPECT_EQ(r, 0.0);
}

TEST(ShapeQuality, MeshFigures) {
  zorv::dense1D<double> q(6);
  const double values[6] = {0.9, 0.4, 0.1, 0.05, NaN, 0.7};
  for (int i = 0; i < 6; ++i) q[i] = values[i];
  // Slot 2 removed, slot 3 outside, slot 5 past the colour array.
  const auto cols = colors({0, 1, durev::REMOVED_COLOR, durev::NO_SUBDOMAIN, 3});
  EXPECT_EQ(brindor::qmin_live_elements(q, cols), 0.0);  // the NaN counts as 0
  EXPECT_NEAR(brindor::mean_element_quality(q, cols), (0.9 + 0.4 + 0.0) / 3.0, 1e-16);
  const auto live = colors({0, 1, durev::REMOVED_COLOR});
  EXPECT_EQ(brindor::qmin_live_elements(q, live), 0.4);
  const auto none = colors({durev::REMOVED_COLOR, durev::NO_SUBDOMAIN});
  EXPECT_EQ(brindor::qmin_live_elements(q, none), 0.0);
  EXPECT_EQ(brindor::mean_element_quality(q, none), 0.0);

  const std::uint32_t ids[] = {0, 5, 1};
  EXPECT_EQ(brindor::min_element_quality(q, ids, ids + 3), 0.4);
  EXPECT_EQ(brindor::min_element_quality(q, ids, ids), 1.0);
  q[0] = 1.5;
  EXPECT_EQ(brindor::min_element_quality(q, ids, ids + 1), 1.0);  // values above 1 never count
  const std::uint32_t bad[] = {4};
  EXPECT_EQ(brindor::min_element_quality(q, bad, bad + 1), 0.0);
}

TEST(ShapeQuality, ListTests) {
  const auto pos = positions({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 0}, {3, 0}});
  const auto ms = uniform_metrics(6, metric(1, 0, 1));
  brindor::shape_measure_mix record;
  const auto list = connectivity(4, {{0, 1, 2, 3}, {0, 1, 4, 5}, {0, 1, 2, NO}});  // second is flat
  EXPECT_EQ(brindor::min_shape_quality_Q4(record, pos, ms, list, 1e-12), 0.0);
  EXPECT_EQ(brindor::min_shape_quality_Q4(record, pos, ms, zorv::dense2D<std::uint32_t>(4, 0), 0.5), 1.0);
  // Stops before the flat element once the minimum is below the threshold.
  const auto two = connectivity(4, {{0, 1, 2, NO}, {0, 1, 4, 5}});
  EXPECT_NEAR(brindor::min_shape_quality_Q4(record, pos, ms, two, 0.8), RIGHT_ISOSCELES, 2.3e-16);

  zorv::dense1D<double> out(2, 9.0);
  EXPECT_FALSE(brindor::shape_qualities_above_Q4(record, pos, ms, list, out, 1e-12));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_NEAR(out[0], 1.0, 2.3e-16);
  EXPECT_EQ(out[1], 0.0);
  EXPECT_TRUE(brindor::shape_qualities_above_Q4(record, pos, ms, zorv::dense2D<std::uint32_t>(4, 0), out, 1e-12));
  EXPECT_EQ(out.size(), 0u);
  brindor::shape_measure_T3 t3;
  const auto tris = connectivity(3, {{0, 1, 2}, {1, 2, 3}});
  EXPECT_TRUE(brindor::shape_qualities_above_T3(t3, pos, ms, tris, out, 0.5));
  EXPECT_EQ(out.size(), 2u);
  // A NaN corner measures 0, which is not above a threshold of 0.
  const auto nan_pos = positions({{0, 0}, {1, 0}, {NaN, 1}});
  EXPECT_FALSE(brindor::shape_qualities_above_T3(t3, nan_pos, ms, connectivity(3, {{0, 1, 2}}), out, 0.0));
  EXPECT_EQ(out[0], 0.0);
}

struct blend_case {
  double w, s, q, expected;
};

TEST(ShapeQuality, Blend) {
  const blend_case cases[] = {
      {1.0, 0.3, 0.8, 0.8},
      {2.0, 0.3, 0.8, 0.8},
      {0.0, 0.3, 0.8, 0.3},
      {0.5, 0.3, 0.8, std::sqrt(0.3 * 0.8)},
      {0.5, 0.0, 0.8, 0.0},     // zero size quality
      {0.5, -1.0, 0.8, 0.0},
      {0.5, 0.3, -0.4, -0.4},  // inverted element stays negative
      {0.5, 0.3, 0.0, 0.0},
      {0.5, 0.3, NaN, 0.0},
      {0.5, NaN, 0.8, 0.0},
      {0.5, 1e-320, 1.0, std::sqrt(1e-320)},  // q / s overflows
  };
  for (const auto& k : cases) {
    const double b = brindor::blend_quality(k.w, k.s, k.q);
    EXPECT_NEAR(b, k.expected, 1e-15 * std::fabs(k.expected)) << k.w << " " << k.s << " " << k.q;
    EXPECT_FALSE(std::isnan(b));
  }
}

struct fake_engine {};

TEST(ShapeQuality, MeasurerBlendUsesItsExponent) {
  fake_engine engine;
  brindor::quality_measurer_global<fake_engine, durev::face_mix> quad(engine);
  EXPECT_EQ(quad.w, 1.0);
  EXPECT_EQ(quad.extent.trace, 0);
  EXPECT_EQ(quad.extent.engine, &engine);
  EXPECT_EQ(quad.shape.order[3], 3u);
  EXPECT_EQ(brindor::blended_quality_Q4(quad, 0.3, 0.8), 0.8);
  quad.w = 0.5;
  EXPECT_NEAR(brindor::blended_quality_Q4(quad, 0.3, 0.8), std::sqrt(0.24), 1e-16);
  brindor::quality_measurer_global<fake_engine, durev::faceT3> tri(engine);
  tri.w = 0.0;
  EXPECT_EQ(brindor::blended_quality_T3(tri, 0.3, 0.8), 0.3);
}

}  // namespace
