// Delaunay measure: circumcircles (including flat triangles and coincident corners), the
// plain and anisotropic measures on reference cases, invariance under a constant metric
// (the measure equals the Euclidean squared ratio of the mapped configuration), and the
// point's own metric falling back to Euclidean vectors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "measures/delaunay_measure.h"
#include "measures_helpers.h"

namespace {

using brindor::metric;
using namespace measures_test;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// For the unit right triangle the centre is the middle of the hypotenuse, (0.5, 0.5), and the
// squared radius is 0.25 + 0.25 = 0.5.
TEST(DelaunayMeasure, Circumcircle) {
  const auto pos = positions({{0, 0}, {1, 0}, {0, 1}});
  const std::uint32_t ids[3] = {0, 1, 2};
  double r2, c[2];
  brindor::circumcircle_T3(pos, ids, r2, c);
  EXPECT_NEAR(r2, 0.5, 1e-16);
  EXPECT_NEAR(c[0], 0.5, 1e-16);
  EXPECT_NEAR(c[1], 0.5, 1e-16);
  // The shortest side p0-p1 becomes the base: same circle.
  const auto thin = positions({{0, 0}, {0.001, 0}, {0.0005, 10}});
  brindor::circumcircle_T3(thin, ids, r2, c);
  // The corners p0 and p1 lie on the x axis, so the centre has to lie on their bisector x =
  // 0.0005.
  EXPECT_NEAR(c[0], 0.0005, 1e-15);
  // Corner p0 is the origin, so the squared norm of the centre must equal r2. The tolerance is
  // relative because r2 is about 25 here.
  EXPECT_NEAR(std::hypot(c[0], c[1]) * std::hypot(c[0], c[1]), r2, 1e-12 * r2);
  const double packed[6] = {0, 0, 1, 0, 0, 1};
  brindor::circumcircle_packed_T3(packed, ids, r2, c);
  EXPECT_NEAR(r2, 0.5, 1e-16);

  struct flat_case {
    const char* name;
    zorv::dense2D<double> p;
  };
  const flat_case flat[] = {
      {"collinear", positions({{0, 0}, {1, 0}, {3, 0}})},
      {"coincident p0 = p1", positions({{1, 1}, {1, 1}, {0, 3}})},
      {"coincident p0 = p2", positions({{1, 1}, {0, 3}, {1, 1}})},
      {"all equal", positions({{1, 1}, {1, 1}, {1, 1}})},
      {"NaN corner", positions({{0, 0}, {NaN, 0}, {0, 1}})},
  };
  for (const auto& k : flat) {
    brindor::circumcircle_T3(k.p, ids, r2, c);
    // Compared exactly: LARGEST_DOUBLE is a marker for "no circle", not a rounded result.
    EXPECT_EQ(r2, brindor::LARGEST_DOUBLE) << k.name;
  }
}

// One row of the reference table. The three corners share triangle_metric, and point_metric
// belongs to the tested point alone.
struct measure_case {
  const char* name;
  metric triangle_metric, point_metric;
  double px, py;
  double expected;
};

// Triangle (0,0), (1,0), (0,1); the point is node 3.
TEST(DelaunayMeasure, ReferenceTable) {
  const metric I(1, 0, 1), D41(4, 0, 1), M21(2, 1, 2), Z(0, 0, 0);
  const measure_case cases[] = {
      {"on the circle", I, I, 1.0, 1.0, 1.0},
      {"at the centre", I, I, 0.5, 0.5, 0.0},
      {"far outside", I, I, 2.0, 2.0, 9.0},
      {"inside", I, I, 0.25, 0.25, 0.25},
      {"outside below", I, I, 0.5, -0.5, 2.0},
      {"constant diag(4,1), on the circle", D41, D41, 1.0, 1.0, 1.0},
      {"constant [2 1; 1 2] at (1,1)", M21, M21, 1.0, 1.0, 4.0},
      {"constant [2 1; 1 2] at (0.3,0.3)", M21, M21, 0.3, 0.3, 0.01},
      {"constant [2 1; 1 2] at (1.2,0)", M21, M21, 1.2, 0.0, 1.72},
      {"point metric unusable", D41, Z, 2.0, 2.0, 9.0},
  };
  for (const auto& k : cases) {
    const auto pos = positions({{0, 0}, {1, 0}, {0, 1}, {k.px, k.py}});
    const auto ms = metrics({k.triangle_metric, k.triangle_metric, k.triangle_metric, k.point_metric});
    brindor::Delaunay_measure_T3 measure;
    const std::uint32_t ids[3] = {0, 1, 2};
    // The factor 1 + expected makes the tolerance absolute near 0 and relative for large values:
    // 1e-13 when 9 is expected.
    EXPECT_NEAR(measure(pos, ids, 3, ms), k.expected, 1e-14 * (1.0 + k.expected)) << k.name;
  }
}

TEST(DelaunayMeasure, PlainMode) {
  const auto pos = positions({{0, 0}, {1, 0}, {0, 1}, {2, 2}, {0.25, 0.25}});
  const auto ms = uniform_metrics(5, metric(9, 0, 1));  // ignored
  // Constructed with false, the measure works on plain Euclidean vectors: node 3 gives 4.5 / 0.5 =
  // 9 and node 4 gives 0.125 / 0.5 = 0.25.
  brindor::Delaunay_measure_T3 plain(false);
  const std::uint32_t ids[3] = {0, 1, 2};
  EXPECT_NEAR(plain(pos, ids, 3, ms), 9.0, 1e-14);
  EXPECT_NEAR(plain(pos, ids, 4, ms), 0.25, 1e-15);
}

// A flat triangle, also with two coincident corners, contains every point (0); without the
// coincident-corner test the solve would divide by zero and give NaN.
TEST(DelaunayMeasure, FlatTrianglesGiveZero) {
  const metric I(1, 0, 1);
  const zorv::dense2D<double> flats[] = {
      positions({{0, 0}, {1, 0}, {2, 0}, {5, 5}}),
      positions({{0, 0}, {0, 0}, {0, 1}, {5, 5}}),
      positions({{0, 1}, {0, 0}, {0, 0}, {0.1, 0.2}}),
      positions({{0, 0}, {0, 0}, {0, 0}, {0, 0}}),
  };
  for (bool aniso : {true, false}) {
    for (const auto& pos : flats) {
      brindor::Delaunay_measure_T3 measure(aniso);
      const std::uint32_t ids[3] = {0, 1, 2};
      const double m = measure(pos, ids, 3, uniform_metrics(4, I));
      // The zero must be exact, in both modes, even in the last case where the point coincides
      // with all three corners.
      EXPECT_EQ(m, 0.0) << aniso;
    }
  }
}

// Symmetric square root F of a positive definite matrix M, from the closed form (M + s I) / t with
// s = sqrt(det M) and t = sqrt(trace M + 2 s). For diag(4,1), s = 2 and t = 3, so F = diag(6/3,
// 3/3) = diag(2, 1). M must be positive definite, otherwise a root or the division can fail.
void sqrt_spd(const metric& m, double f[4]) {
  const double s = std::sqrt(m.m11 * m.m22 - m.m12 * m.m12);
  const double t = std::sqrt(m.m11 + m.m22 + 2.0 * s);
  f[0] = (m.m11 + s) / t;
  f[1] = m.m12 / t;
  f[2] = m.m12 / t;
  f[3] = (m.m22 + s) / t;
}

TEST(DelaunayMeasure, InvariantUnderConstantMetric) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int n = 0; n < 1000; ++n) {
    metric m = random_metric(rng, 30.0);
    const double scale = m.m11;
    // Dividing by m11 makes the first entry 1. A constant factor cancels in a ratio of squared
    // lengths, so the expected measure is unaffected.
    m = metric(m.m11 / scale, m.m12 / scale, m.m22 / scale);
    double f[4];
    sqrt_spd(m, f);
    zorv::dense2D<double> pos(2, 4), mapped(2, 4);
    for (int i = 0; i < 4; ++i) {
      pos(0, i) = unit(rng);
      pos(1, i) = unit(rng);
      // Maps each point by F. Since F F = M, the Euclidean squared length of a mapped vector
      // equals the metric squared length of the original one, which is why the plain measure of
      // the mapped points serves as the reference.
      mapped(0, i) = f[0] * pos(0, i) + f[2] * pos(1, i);
      mapped(1, i) = f[1] * pos(0, i) + f[3] * pos(1, i);
    }
    const std::uint32_t ids[3] = {0, 1, 2};
    brindor::Delaunay_measure_T3 aniso, plain(false);
    const double expected = plain(mapped, ids, 3, uniform_metrics(4, metric(1, 0, 1)));
    const double q = aniso(pos, ids, 3, uniform_metrics(4, m));
    if (expected > 1e6) continue;  // nearly flat: both huge, compared loosely elsewhere
    EXPECT_NEAR(q, expected, 1e-8 * (1.0 + expected)) << n;
  }
}

TEST(DelaunayMeasure, RecordAndTransform) {
  const auto pos = positions({{1, 1}, {2, 1}, {1, 3}, {0, 0}});
  brindor::Delaunay_measure_T3 r;
  EXPECT_EQ(r.order[3], durev::NO_NODE);
  EXPECT_EQ(r.anisotropic, 1);
  const std::uint32_t ids[3] = {0, 1, 2};
  brindor::set_delaunay_vectors(r, pos, ids, 3);
  // The vectors start at the first corner (1,1): corner 1 gives (1,0), corner 2 gives (0,2) and
  // the point at the origin gives (-1,-1).
  EXPECT_EQ(r.vectors[1][0], 1.0);
  EXPECT_EQ(r.vectors[2][1], 2.0);
  EXPECT_EQ(r.vectors[3][0], -1.0);
  const double m[3] = {4, 0, 1};
  EXPECT_TRUE(brindor::transform_by_metric_T3(r, m));
  // The metric diag(4,1) has the root diag(2,1), so x components double and y components stay:
  // (-1,-1) becomes (-2,-1).
  EXPECT_EQ(r.transformed[1][0], 2.0);
  EXPECT_EQ(r.transformed[3][0], -2.0);
  EXPECT_EQ(r.transformed[3][1], -1.0);
  const double zero[3] = {0, 0, 0};
  EXPECT_FALSE(brindor::transform_by_metric_T3(r, zero));
  // After a refused metric the record holds the untransformed vectors, not the result of the
  // previous call: this entry goes back from 2 to 1.
  EXPECT_EQ(r.transformed[1][0], 1.0);
  const double packed[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  EXPECT_NEAR(brindor::incircle_ratio(ids, packed, 3), 1.0, 1e-15);
  const double flat[8] = {0, 0, 1, 0, 2, 0, 1, 1};
  EXPECT_EQ(brindor::incircle_ratio(ids, flat, 3), 0.0);
}

}  // namespace
