// The in-circle filter of the cavity growth: wherever it gives bounds, the measure's own
// ratio lies inside them, far from their ends; flat triangles and points on the circle are
// left to the measure; with corner metrics close to the point's it decides as the measure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "delaunay/cavity.h"
#include "delaunay/incircle_filter.h"
#include "measures/circumcircle_kernels.h"
#include "measures/delaunay_measure.h"
#include "measures/metric_factor.h"

namespace {

using brindor::incircle_filter::ratio_bounds;
using brindor::circumcircle_kernels::incircle_ratio_of;

// o^2 / (sum of squared sides)^2 of the triangle (origin, b, c).
double shape_of(const double* b, const double* c) {
  const double bb = b[0] * b[0] + b[1] * b[1], cc = c[0] * c[0] + c[1] * c[1];
  const double ee = (b[0] - c[0]) * (b[0] - c[0]) + (b[1] - c[1]) * (b[1] - c[1]);
  const double o = b[0] * c[1] - b[1] * c[0], sum = bb + cc + ee;
  return o * o / (sum * sum);
}

// How many times MARGIN the filter's margin is for the triangle: 1 when well shaped.
double flat_margin_factor(const double* b, const double* c) {
  const double f = brindor::incircle_filter::SHAPE_FLOOR / shape_of(b, c);
  return f > 1.0 ? 1.01 * f * f : 1.0;
}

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
      // The width is the margin, not more than a few times it: MARGIN for a well-shaped
      // triangle, growing as the square of the flatness below SHAPE_FLOOR.
      ASSERT_LE(hi - lo, 1e-5 * (1.0 + r) * flat_margin_factor(b, c)) << sc.name << " case " << i;
    }
    if (sc.stretch >= 1e-2) {
      EXPECT_GT(bounded, 10000) << sc.name;
    }
  }
}

// Needles between the two shape floors, as a front's coarse core holds them: the bounds
// hold the measure's ratio whichever corner the measure starts from, and the measure's
// error against a reference in extended precision stays far inside the margin.
TEST(IncircleFilter, FlatTrianglesKeepTheRatioInsideTheirBounds) {
  using brindor::incircle_filter::FLAT_FLOOR;
  using brindor::incircle_filter::SHAPE_FLOOR;
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const double offsets[] = {0.0, 1e-9, -1e-9, 1e-6, -1e-6, 1e-4, -1e-4, 1e-3, -1e-3, 1e-2, -1e-2, 0.1, -0.1, 1.0};
  int bounded = 0, flat = 0, decided = 0;
  double worst = 0.0;  // the largest measure error seen, as a share of the margin
  for (int i = 0; i < 200000; ++i) {
    // A needle of aspect 30 to 3000 (shape about 1e-3 to 1e-7), turned and moved.
    const double aspect = std::pow(10.0, 1.5 + u(gen));
    const double angle = 3.14159 * u(gen), ca = std::cos(angle), sa = std::sin(angle);
    const double raw[3][2] = {{0.0, 0.0}, {1.0, u(gen) / aspect}, {0.5 + 0.5 * u(gen), u(gen) / aspect}};
    const double scale = std::pow(10.0, 3.0 * u(gen));
    double q[3][2];
    for (int k = 0; k < 3; ++k) {
      q[k][0] = scale * (ca * raw[k][0] - sa * raw[k][1]);
      q[k][1] = scale * (sa * raw[k][0] + ca * raw[k][1]);
    }
    const double o[2] = {0.0, 0.0};
    double r2, centre[2];
    brindor::circumcircle_kernels::circumcircle(o, q[1], q[2], r2, centre);
    if (!(r2 < 1e300)) continue;
    const double a = 3.14159 * u(gen), f = 1.0 + offsets[i % std::size(offsets)];
    const double p[2] = {centre[0] + f * std::sqrt(r2) * std::cos(a), centre[1] + f * std::sqrt(r2) * std::sin(a)};
    double lo = 0.0, hi = 0.0;
    bool well_shaped = true;
    const double shape = shape_of(q[1], q[2]);
    const bool has_bounds = brindor::incircle_filter::ratio_bounds(q[1], q[2], p, lo, hi, well_shaped);
    // Away from the floors (rounding decides at them), the shape says which bounds come.
    if (shape > FLAT_FLOOR * (1.0 + 1e-9)) {
      ASSERT_TRUE(has_bounds) << "case " << i << " shape " << shape;
    }
    if (shape < FLAT_FLOOR * (1.0 - 1e-9)) {
      ASSERT_FALSE(has_bounds) << "case " << i << " shape " << shape;
    }
    if (!has_bounds) continue;
    ++bounded;
    if (shape > SHAPE_FLOOR * (1.0 + 1e-9)) {
      EXPECT_TRUE(well_shaped) << "case " << i;
    }
    if (shape < SHAPE_FLOOR * (1.0 - 1e-9)) {
      EXPECT_FALSE(well_shaped) << "case " << i;
    }
    if (!well_shaped) ++flat;
    // The reference: 1 + 4 D o / L in extended precision on the same vectors.
    const long double bx = q[1][0], by = q[1][1], cx = q[2][0], cy = q[2][1], px = p[0], py = p[1];
    const long double bb = bx * bx + by * by, cc = cx * cx + cy * cy, pp = px * px + py * py;
    const long double ee = (bx - cx) * (bx - cx) + (by - cy) * (by - cy), oo = bx * cy - by * cx;
    const long double d = bb * (cx * py - cy * px) - cc * (bx * py - by * px) + pp * oo;
    const long double reference = 1.0L + 4.0L * d * oo / (bb * cc * ee);
    const double margin = (hi - lo) / 2.0;
    const double* corners[3] = {o, q[1], q[2]};
    for (int first = 0; first < 3; ++first) {
      const double r = incircle_ratio_of(corners[first], corners[(first + 1) % 3], corners[(first + 2) % 3], p);
      ASSERT_LE(lo, r) << "case " << i << " shape " << shape << " first corner " << first;
      ASSERT_GE(hi, r) << "case " << i << " shape " << shape << " first corner " << first;
      worst = std::max(worst, double(std::fabs(r - reference)) / margin);
    }
    decided += (hi < 1.0 || lo > 1.0) ? 1 : 0;
  }
  EXPECT_GT(bounded, 100000);
  EXPECT_GT(flat, 50000);
  EXPECT_GT(decided, 50000);
  // The margin is at least a thousand times the largest error met.
  EXPECT_LT(worst, 1e-3);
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

// The filter of the cavity growth against the measure itself, on points placed near the
// threshold with corner metrics that differ from the point's in their last bits (and some
// that differ more): wherever the filter decides, the measure decides the same.
namespace {

TEST(IncircleFilter, NearEqualMetricsDecideAsTheMeasure) {
  using brindor::incircle_filter::close_metric;
  using brindor::incircle_filter::close_metric_spread;
  const double point_metrics[][3] = {{1, 0, 1},     {100, 30, 25},     {4, 0, 1},         {1e4, 0, 1},
                                     {2.5e5, -1e2, 1}, {1e6, 0, 1e6}, {1e-6, 0, 1e-6}, {3e7, 2e3, 5e2}};
  // Relative changes of a corner's metric entries: none, the last bits (the first six), and
  // more; a trial draws from the first six, the first eight or all.
  const double changes[] = {0.0, 0x1p-52, -0x1p-52, 3e-16, -1e-15, 1e-14, -1e-13, 1e-11, 1e-9, -1e-7, 1e-4};
  const int change_classes[] = {6, 6, 8, 11};
  // Relative offsets of the point from the threshold's ellipse (0 is on it).
  const double offsets[] = {0.0,    1e-13, -1e-13, 3e-13, -3e-13, 1e-12, -1e-12, 5e-12, -5e-12,
                            1e-11, -1e-11, 1e-9,  -1e-9, 1e-6,  -1e-6, 1e-3,  -1e-3, 0.3,   -0.3};
  const double thresholds[] = {brindor::DELAUNAY_THRESHOLD, brindor::FALLBACK_THRESHOLD, 1.0};
  std::mt19937 gen(1);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int> pick_offset(0, std::size(offsets) - 1);
  zorv::dense2D<double> pos(2, 4), metrics(3, 4);
  const std::uint32_t tri[3] = {0, 1, 2};
  brindor::Delaunay_measure_T3 record(true), exact(true);
  int decided = 0, close_decided = 0, near = 0;
  for (const auto& m : point_metrics)
    for (int trial = 0; trial < 20000; ++trial) {
      const double thr = thresholds[trial % std::size(thresholds)];
      std::uniform_int_distribution<int> pick_change(0, change_classes[trial % std::size(change_classes)] - 1);
      const double origin[2] = {0.3 + u(gen), -0.7 + u(gen)};
      // A triangle in the point's mapped space, mapped back, and the point on the circle
      // through its corners scaled to the threshold and moved by the offset.
      const brindor::metric_factor_T3 f = brindor::metric_factor_of(m);
      ASSERT_TRUE(f.usable);
      const double scale = 0.01 + u(gen) * u(gen);
      double mapped[4][2] = {{0.0, 0.0}};
      for (int k = 1; k < 3; ++k) mapped[k][0] = scale * u(gen), mapped[k][1] = scale * u(gen);
      double r2, centre[2];
      brindor::circumcircle_kernels::circumcircle(mapped[0], mapped[1], mapped[2], r2, centre);
      if (!(r2 < 1e300)) continue;
      const double a = 3.14159 * u(gen);
      const double radius = std::sqrt(r2 * thr) * (1.0 + offsets[pick_offset(gen)]);
      mapped[3][0] = centre[0] + radius * std::cos(a);
      mapped[3][1] = centre[1] + radius * std::sin(a);
      for (int k = 0; k < 4; ++k) {
        const double y = mapped[k][1] / f.r[2];
        const double x = (mapped[k][0] - f.r[1] * y) / f.r[0];
        pos(0, k) = origin[0] + x;
        pos(1, k) = origin[1] + y;
      }
      const double off_diagonal = 0.5 * (m[0] + m[2]);  // m12 changes on the diagonal's scale
      for (int r = 0; r < 3; ++r) metrics(r, 3) = m[r];
      bool all_close = true, all_equal = true;
      for (int k = 0; k < 3; ++k) {
        for (int r = 0; r < 3; ++r) {
          const double change = changes[pick_change(gen)];
          metrics(r, k) = r == 1 ? m[1] + change * off_diagonal : m[r] * (1.0 + change);
          all_equal = all_equal && metrics(r, k) == m[r];
        }
        all_close = all_close && close_metric(m, metrics.col(k), close_metric_spread(m).tolerance);
      }
      const double value = exact(pos, tri, 3, metrics);
      const bool joins = !(value > thr);
      const int side = brindor::cavity_filter_side_T3(record, pos, metrics, tri, 3, thr);
      ASSERT_TRUE(side == 0 || (side < 0) == joins)
          << "metric " << m[0] << "," << m[1] << "," << m[2] << " trial " << trial << " measure " << value
          << " threshold " << thr << " filter " << side;
      const bool near_threshold = std::fabs(value - thr) <= 1e-12;
      near += near_threshold ? 1 : 0;
      if (side == 0) continue;
      ++decided;
      close_decided += all_close && !all_equal ? 1 : 0;
    }
  // The cases are hard ones: many lie within 1e-12 of the threshold; and the filter decides
  // many cases whose corner metrics differ from the point's, though only slightly.
  EXPECT_GT(near, 3000);
  EXPECT_GT(decided, 50000);
  EXPECT_GT(close_decided, 20000);
}

}  // namespace

// The growth's filter on needles, against the measure itself: one metric everywhere, corner
// metrics close to the point's, and corner metrics far from it (the four-ratio product);
// wherever the filter decides, the measure decides the same.
namespace {

TEST(IncircleFilter, NeedlesDecideAsTheMeasure) {
  struct metric_case {
    const char* name;
    double point[3];
    double corner_change;  // relative change of the corners' metric entries
  };
  const metric_case cases[] = {{"one metric", {1.0, 0.0, 1.0}, 0.0},
                               {"one anisotropic metric", {100.0, 30.0, 25.0}, 0.0},
                               {"close metrics", {4.0, 0.0, 1.0}, 1e-15},
                               {"other metrics", {1.0, 0.0, 1.0}, 1e-3},
                               {"other anisotropic metrics", {1e4, 0.0, 1.0}, -2e-2}};
  const double offsets[] = {0.0, 1e-12, -1e-12, 1e-9, -1e-9, 1e-6, -1e-6, 1e-4, -1e-4, 1e-3, -1e-3, 3e-2, -3e-2, 0.3};
  const double thresholds[] = {brindor::DELAUNAY_THRESHOLD, brindor::FALLBACK_THRESHOLD};
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  zorv::dense2D<double> pos(2, 4), metrics(3, 4);
  const std::uint32_t tri[3] = {0, 1, 2};
  brindor::Delaunay_measure_T3 record(true), exact(true);
  for (const metric_case& mc : cases) {
    const brindor::metric_factor_T3 f = brindor::metric_factor_of(mc.point);
    ASSERT_TRUE(f.usable);
    int decided = 0;
    for (int trial = 0; trial < 20000; ++trial) {
      const double thr = thresholds[trial % 2];
      // A needle of aspect 30 to 3000 in the point's mapped space, mapped back.
      const double aspect = std::pow(10.0, 1.5 + u(gen));
      const double angle = 3.14159 * u(gen), ca = std::cos(angle), sa = std::sin(angle);
      const double raw[3][2] = {{0.0, 0.0}, {1.0, u(gen) / aspect}, {0.5 + 0.5 * u(gen), u(gen) / aspect}};
      const double scale = 0.01 + 0.5 * (1.0 + u(gen));
      double mapped[4][2];
      for (int k = 0; k < 3; ++k) {
        mapped[k][0] = scale * (ca * raw[k][0] - sa * raw[k][1]);
        mapped[k][1] = scale * (sa * raw[k][0] + ca * raw[k][1]);
      }
      double r2, centre[2];
      brindor::circumcircle_kernels::circumcircle(mapped[0], mapped[1], mapped[2], r2, centre);
      if (!(r2 < 1e300)) continue;
      const double a = 3.14159 * u(gen);
      const double radius = std::sqrt(r2 * thr) * (1.0 + offsets[trial % std::size(offsets)]);
      mapped[3][0] = centre[0] + radius * std::cos(a);
      mapped[3][1] = centre[1] + radius * std::sin(a);
      for (int k = 0; k < 4; ++k) {
        const double y = mapped[k][1] / f.r[2];
        const double x = (mapped[k][0] - f.r[1] * y) / f.r[0];
        pos(0, k) = 0.25 + x;
        pos(1, k) = -0.5 + y;
      }
      for (int r = 0; r < 3; ++r) metrics(r, 3) = mc.point[r];
      const double diagonal = 0.5 * (mc.point[0] + mc.point[2]);
      for (int k = 0; k < 3; ++k)
        for (int r = 0; r < 3; ++r) {
          const double change = mc.corner_change * u(gen);
          metrics(r, k) = r == 1 ? mc.point[1] + change * diagonal : mc.point[r] * (1.0 + change);
        }
      const double value = exact(pos, tri, 3, metrics);
      const int side = brindor::cavity_filter_side_T3(record, pos, metrics, tri, 3, thr);
      ASSERT_TRUE(side == 0 || (side < 0) == !(value > thr))
          << mc.name << " trial " << trial << " measure " << value << " threshold " << thr << " filter " << side;
      decided += side != 0 ? 1 : 0;
    }
    // Most needles lie clear of the threshold: the filter decides them.
    EXPECT_GT(decided, 8000) << mc.name;
  }
}

}  // namespace
