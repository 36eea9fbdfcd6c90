// The in-circle filter of the cavity growth: wherever it gives bounds, the measure's own
// ratio lies inside them, far from their ends; flat triangles and points on the circle are
// left to the measure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "delaunay/incircle_filter.h"
#include "measures/circumcircle_kernels.h"

namespace {

using brindor::incircle_filter::ratio_bounds;
using brindor::circumcircle_kernels::incircle_ratio_of;

struct shape_case {
  const char* name;
  double stretch;  // of the triangle's second corner along y
  double scale;    // of every coordinate
};

TEST(IncircleFilter, BoundsHoldTheRatioOverRandomTriangles) {
  const shape_case cases[] = {{"well shaped", 1.0, 1.0},  {"thin", 1e-2, 1.0},   {"very small", 1.0, 1e-30},
                              {"very large", 1.0, 1e30},  {"needle", 1e-6, 1.0}};
  for (const shape_case& sc : cases) {
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    int bounded = 0;
    for (int i = 0; i < 20000; ++i) {
      const double o[2] = {0.0, 0.0};
      const double b[2] = {sc.scale * u(gen), sc.scale * u(gen)};
      const double c[2] = {sc.scale * u(gen), sc.scale * sc.stretch * u(gen)};
      // Half the points near the circle, where the bounds matter.
      double p[2] = {sc.scale * 2.0 * u(gen), sc.scale * 2.0 * u(gen)};
      if (i % 2 == 0) {
        double r2, centre[2];
        brindor::circumcircle_kernels::circumcircle(o, b, c, r2, centre);
        if (r2 < 1e300) {
          const double a = 3.14159 * u(gen), f = 1.0 + 1e-5 * u(gen);
          p[0] = centre[0] + f * std::sqrt(r2) * std::cos(a);
          p[1] = centre[1] + f * std::sqrt(r2) * std::sin(a);
        }
      }
      double lo = 0.0, hi = 0.0;
      if (!ratio_bounds(b, c, p, lo, hi)) continue;
      ++bounded;
      const double r = incircle_ratio_of(o, b, c, p);
      ASSERT_LE(lo, r) << sc.name << " case " << i;
      ASSERT_GE(hi, r) << sc.name << " case " << i;
      // The width is the margin, not more than a few times it.
      ASSERT_LE(hi - lo, 1e-5 * (1.0 + r)) << sc.name << " case " << i;
    }
    if (sc.stretch >= 1e-2) {
      EXPECT_GT(bounded, 10000) << sc.name;
    }
  }
}

TEST(IncircleFilter, FlatTrianglesAndOutOfRangeValuesGiveNoBounds) {
  double lo = 0.0, hi = 0.0;
  const double b[2] = {1.0, 0.0}, c[2] = {2.0, 0.0}, p[2] = {0.5, 0.5};
  EXPECT_FALSE(ratio_bounds(b, c, p, lo, hi));  // collinear corners
  const double c2[2] = {1.0, 0.0};
  EXPECT_FALSE(ratio_bounds(b, c2, p, lo, hi));  // two corners equal
  const double c3[2] = {0.0, 1.0}, far[2] = {1e50, 1e50}, nan[2] = {std::nan(""), 0.0};
  EXPECT_FALSE(ratio_bounds(b, c3, far, lo, hi));
  EXPECT_FALSE(ratio_bounds(b, c3, nan, lo, hi));
  const double tiny_b[2] = {1e-50, 0.0}, tiny_c[2] = {0.0, 1e-50};
  EXPECT_FALSE(ratio_bounds(tiny_b, tiny_c, p, lo, hi));
}

TEST(IncircleFilter, APointOnTheCircleIsNotDecided) {
  // The unit square's corners are cocircular: the bounds straddle 1, whatever the
  // orientation of the triangle.
  const double b[2] = {1.0, 0.0}, c[2] = {1.0, 1.0}, p[2] = {0.0, 1.0};
  double lo = 0.0, hi = 0.0;
  ASSERT_TRUE(ratio_bounds(b, c, p, lo, hi));
  EXPECT_LT(lo, 1.0);
  EXPECT_GT(hi, 1.0);
  ASSERT_TRUE(ratio_bounds(c, b, p, lo, hi));
  EXPECT_LT(lo, 1.0);
  EXPECT_GT(hi, 1.0);
  // Clearly inside and clearly outside.
  const double in[2] = {0.5, 0.5}, out[2] = {3.0, 3.0};
  ASSERT_TRUE(ratio_bounds(b, c, in, lo, hi));
  EXPECT_LT(hi, 0.01);
  ASSERT_TRUE(ratio_bounds(b, c, out, lo, hi));
  EXPECT_GT(lo, 2.0);
}

}  // namespace
