// Metric length against closed forms under linearly varying sizes, the fraction parameter
// as the inverse of the cumulative length, piece counts at the geometric-mean thresholds,
// equal-length discretisation, and non-finite or out-of-range inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "measures/metric_interpolation.h"
#include "measures/metric_length.h"
#include "measures_helpers.h"
#include "pexum/vector_num.h"

namespace {

using brindor::metric;
using brindor::metric_at;
using namespace measures_test;

// Each test feeds small edges, given as a vector or as two node indices, with a metric at each end
// to the brindor length functions and compares the results with values worked out by hand or by a
// second route. A metric of 1 / h^2 stands for size h, and sizes vary linearly between the ends.
// The length tests come first, since the later ones use metric_length as the yardstick for the
// fraction parameter and for the pieces of a discretised segment. The tests share no state; those
// with random input seed their own generator, so a failing index can be reproduced.
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// One edge vector with the metrics at its two ends. For end lengths l1 and l2 along the edge the
// expected value is l1 l2 ln(l2 / l1) / (l2 - l1): lengths 1 and 2 give 2 ln 2 = 1.386.
struct length_case {
  const char* name;
  double ex, ey;
  metric mi, mj;
  // When set, a length l above 1 comes back as 1 / l, so 2 and 0.5 both give 0.5 and an infinite
  // length gives 0.
  bool invert;
  double expected;
};

TEST(MetricLength, Table) {
  const metric aniso(4.0, 0.0, 0.25);  // hx = 0.5, hy = 2
  // A squared end length that is zero or NaN yields length 0 instead of an error. The two extreme
  // rows have squared lengths of 1e-300 or 1e-320 against 1e300, whose quotient reaches or passes
  // the range of a double, so the logarithm has to be formed from the separate roots or an
  // equivalent.
  const length_case cases[] = {
      {"end lengths 1 and 2", 1.0, 0.0, metric(1, 0, 1), metric(4, 0, 4), false, 1.3862943611198906},
      {"equal end lengths", 0.0, 3.0, metric(1, 0, 1), metric(1, 0, 1), false, 3.0},
      {"unit edge, sizes 1 to 2", 1.0, 0.0, isotropic(1), isotropic(2), false, 0.6931471805599453},
      {"edge of 2, sizes 1 to 3", 0.0, 2.0, isotropic(1), isotropic(3), false, 1.0986122886681098},
      {"constant anisotropic, x", 1.0, 0.0, aniso, aniso, false, 2.0},
      {"constant anisotropic, y", 0.0, 1.0, aniso, aniso, false, 0.5},
      {"constant anisotropic, diagonal", 1.0, 1.0, aniso, aniso, false, 2.0615528128088303},
      {"inverted 2", 2.0, 0.0, metric(1, 0, 1), metric(1, 0, 1), true, 0.5},
      {"inverted 0.5", 0.5, 0.0, metric(1, 0, 1), metric(1, 0, 1), true, 0.5},
      {"zero vector", 0.0, 0.0, metric(1, 0, 1), metric(1, 0, 1), false, 0.0},
      {"metric not positive along e", 1.0, 0.0, metric(0, 0, 1), metric(1, 0, 1), false, 0.0},
      {"NaN metric", 1.0, 0.0, metric(NaN, 0, 1), metric(1, 0, 1), false, 0.0},
      {"infinite end length", 2.0, 0.0, metric(brindor::LARGEST_DOUBLE, 0, 1), metric(1, 0, 1), false, INF},
      {"infinite end length, inverted", 2.0, 0.0, metric(brindor::LARGEST_DOUBLE, 0, 1), metric(1, 0, 1), true, 0.0},
      {"extreme ratio of end lengths", 1.0, 0.0, metric(1e-300, 0, 1), metric(1e300, 0, 1), false,
       1.0 / ((1e150 - 1e-150) / (std::log(1e150) - std::log(1e-150)))},
      {"ratio of end lengths overflows", 1.0, 0.0, metric(1e-320, 0, 1), metric(1e300, 0, 1), false,
       std::sqrt(1e-320) * 1e150 / ((1e150 - std::sqrt(1e-320)) / (std::log(1e150) - std::log(std::sqrt(1e-320))))},
  };
  for (const auto& k : cases) {
    const double e[2] = {k.ex, k.ey};
    const double l = brindor::metric_length(e, k.mi, k.mj, k.invert);
    // An infinite result is compared exactly, because the difference of two infinities is NaN and
    // no relative tolerance could accept it.
    if (std::isinf(k.expected))
      EXPECT_EQ(l, k.expected) << k.name;
    else
      EXPECT_LT(rel_diff(l, k.expected), 1e-15) << k.name << ": " << l;
  }
}

// metric_length_at_most and metric_length_above answer exactly as the comparisons of
// metric_length with h: on
// random segments and metrics, at the threshold itself (h equal to the length, and one step
// of the last bit to each side), and with zero, infinite and NaN inputs.
TEST(MetricLength, AtMostAgreesWithTheLength) {
  std::mt19937_64 g(1);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  // Builds R diag(a, b) R^T for a rotation by t, which is symmetric positive definite by
  // construction. The eigenvalues a and b lie between exp(-4) and exp(4), about 0.018 to 55.
  const auto random_metric = [&]() {
    const double a = std::exp(4.0 * unit(g)), b = std::exp(4.0 * unit(g));
    const double t = 3.0 * unit(g), c = std::cos(t), s = std::sin(t);
    return metric(a * c * c + b * s * s, (a - b) * c * s, a * s * s + b * c * c);
  };
  for (int i = 0; i < 20000; ++i) {
    const double e[2] = {unit(g), unit(g)};
    const metric mi = random_metric();
    // Every third trial uses one metric at both ends, so that equal end lengths, where the
    // logarithmic formula would be 0 / 0, are covered too.
    const metric mj = i % 3 == 0 ? mi : random_metric();
    const double L = brindor::metric_length(e, mi, mj, false);
    // L and its two neighbouring doubles catch a shortcut that rounds differently from
    // metric_length; the other values lie well away from the threshold or are unrelated to L.
    const double hs[] = {L, std::nextafter(L, 0.0), std::nextafter(L, INF), 0.7071067811865476, 2.0 * L, 0.5 * L};
    for (double h : hs) {
      ASSERT_EQ(brindor::metric_length_at_most(e, mi, mj, h), L <= h) << i << " h " << h;
      ASSERT_EQ(brindor::metric_length_above(e, mi, mj, h), L > h) << i << " h " << h;
    }
  }
  // Runs the ordered pairs of end metrics against each h. The squares of 1e-200 and 1e200 leave
  // the range of a double, which a comparison made on squared lengths has to survive.
  const double e[2] = {1.0, 0.0};
  const metric one(1, 0, 1), zero(0, 0, 0), huge(INF, 0, INF), nan_metric(NaN, 0, 1);
  const metric ends[] = {one, zero, huge, nan_metric, metric(1e300, 0, 1e300), metric(1e-300, 0, 1e-300)};
  const double hs[] = {0.0, -1.0, 1.0, 0.5, INF, NaN, 1e-200, 1e200};
  for (const metric& a : ends)
    for (const metric& b : ends)
      for (double h : hs) {
        const double L = brindor::metric_length(e, a, b, false);
        EXPECT_EQ(brindor::metric_length_at_most(e, a, b, h), L <= h) << a.m11 << " " << b.m11 << " h " << h;
        // The two functions are not negations of each other: for a NaN h both comparisons are
        // false, so both must answer false.
        EXPECT_EQ(brindor::metric_length_above(e, a, b, h), L > h) << a.m11 << " " << b.m11 << " h " << h;
      }
}

TEST(MetricLength, EndLengthOutputs) {
  const double e[2] = {1.0, 0.0};
  double l1, l2;
  // The last two arguments receive the end lengths, here the roots of 4 and 9.
  brindor::metric_length(e, metric(4, 0, 4), metric(9, 0, 9), false, l1, l2);
  EXPECT_EQ(l1, 2.0);
  EXPECT_EQ(l2, 3.0);
  // With a negative square at one end no root is taken at either, so the outputs hold -4 and 9
  // instead of lengths. A caller has to look at the returned 0 before using them.
  EXPECT_EQ(brindor::metric_length(e, metric(-4, 0, 4), metric(9, 0, 9), false, l1, l2), 0.0);
  EXPECT_EQ(l1, -4.0);  // the squares are kept
  EXPECT_EQ(l2, 9.0);
}

// L = |e| ln(h1 / h0) / (h1 - h0) for isotropic sizes linear from h0 to h1, on both sides of
// the series threshold (ratio of end lengths 1.1). The series has a truncation error of
// about 1.7e-7 relative at the threshold.
TEST(MetricLength, ClosedFormUnderLinearSizes) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double ratios[] = {1.0 + 1e-9, 1.001, 1.05, 1.0999999, 1.1000001, 1.5, 3.0, 100.0, 1e6};
  for (double ratio : ratios) {
    for (int n = 0; n < 50; ++n) {
      // Odd n makes the size grow along the edge and even n makes it shrink, so both orders of the
      // end lengths are tested at each ratio.
      const double h0 = 0.01 + unit(rng), h1 = n % 2 ? h0 * ratio : h0 / ratio;
      const double ex = unit(rng) - 0.5, ey = unit(rng) - 0.5, len = std::hypot(ex, ey);
      const double e[2] = {ex, ey};
      const double l = brindor::metric_length(e, isotropic(h0), isotropic(h1), false);
      // The reference loses digits near ratio 1 as well: at 1 + 1e-9, rounding h1 / h0 by about
      // 1e-16 shifts its logarithm by about 1e-7 relative. The looser tolerance below covers this
      // along with the series error.
      const double exact = len * std::log(h1 / h0) / (h1 - h0);
      const double tolerance = ratio < 1.1 ? 2e-7 : 1e-13;
      EXPECT_LT(rel_diff(l, exact), tolerance) << ratio << " " << n;
      const double inverted = brindor::metric_length(e, isotropic(h0), isotropic(h1), true);
      EXPECT_LT(rel_diff(inverted, l > 1.0 ? 1.0 / l : l), 1e-15);
    }
  }
}

// At the threshold the series' value of r / ln(1 + r) lies 1.66e-7 below the logarithm's,
// so the length just below is that much longer.
TEST(MetricLength, SeriesAndLogarithmMeetAtTheThreshold) {
  const double e[2] = {1.0, 0.0};
  // The square 1.21 gives an end length of 1.1 against 1. One step of the last bit in it changes
  // the true length by only about 1e-16, so the gap measured here comes from the switch of
  // formula.
  const double below = brindor::metric_length(e, metric(1, 0, 1), metric(std::nextafter(1.21, 0.0), 0, 1), false);
  const double at = brindor::metric_length(e, metric(1, 0, 1), metric(1.21, 0, 1), false);
  EXPECT_NEAR((below - at) / at, 1.66e-7, 0.01e-7);
}

TEST(MetricLength, EdgeLengthAndStats) {
  const auto pos = positions({{0, 0}, {1, 0}, {1, 2}});
  const auto ms = metrics({isotropic(1), isotropic(2), isotropic(1)});
  EXPECT_LT(rel_diff(brindor::metric_edge_length(ms, pos, 0, 1, false), 0.6931471805599453), 1e-15);
  const auto edges = connectivity(2, {{0, 1}, {1, 2}, {2, 0}});
  double mn, mean, mx;
  brindor::metric_edge_length_stats(ms, pos, edges, mn, mean, mx, false);
  // Edge 0-1 has length 1 and sizes 1 to 2, edge 1-2 has length 2 and sizes 2 to 1, and edge 2-0
  // has length sqrt 5 at constant size 1. That gives 0.693, 1.386 and 2.236.
  const double l01 = std::log(2.0), l12 = 2.0 * std::log(2.0), l20 = std::sqrt(5.0);
  EXPECT_LT(rel_diff(mn, l01), 1e-15);
  EXPECT_LT(rel_diff(mx, l20), 1e-15);
  EXPECT_LT(rel_diff(mean, (l01 + l12 + l20) / 3.0), 1e-15);
  // Without edges the minimum and maximum keep their starting values, so the minimum exceeds the
  // maximum, and the mean is 0 instead of 0 / 0.
  brindor::metric_edge_length_stats(ms, pos, zorv::dense2D<std::uint32_t>(2, 0), mn, mean, mx, false);
  EXPECT_EQ(mn, brindor::LARGEST_DOUBLE);
  EXPECT_EQ(mx, -brindor::LARGEST_DOUBLE);
  EXPECT_EQ(mean, 0.0);
}

TEST(MetricLength, FractionParameter) {
  const double e[2] = {1.0, 0.0};
  // The size at fraction s is h0^(1-s) h1^s. Here sizes 1 and 0.5 give 0.7071 at s = 0.5, reached
  // at t = (1 - 0.7071) / 0.5 = 0.5858.
  EXPECT_LT(rel_diff(brindor::edge_param_at_metric_fraction(e, 0.5, metric(1, 0, 1), metric(4, 0, 4)),
                     0.5857864376269049),
            1e-15);
  // At constant size t equals s, and the test demands it to the last bit.
  EXPECT_EQ(brindor::edge_param_at_metric_fraction(e, 0.3, metric(2, 0, 2), metric(2, 0, 2)), 0.3);
  // A first metric with no length along the edge gives parameter 0, the start of the edge.
  EXPECT_EQ(brindor::edge_param_at_metric_fraction(e, 0.3, metric(0, 0, 2), metric(2, 0, 2)), 0.0);
  // Clamped inside [0, 1] only.
  EXPECT_GT(brindor::edge_param_at_metric_fraction(e, 1.5, metric(1, 0, 1), metric(4, 0, 4)), 1.0);
  // Fractions outside [0, 1] extrapolate: s = -0.5 asks for size 1.414, which lies at t = -0.83.
  EXPECT_LT(brindor::edge_param_at_metric_fraction(e, -0.5, metric(1, 0, 1), metric(4, 0, 4)), 0.0);
}

// t(s) inverts the cumulative length: the metric length from the start to t(s), with the
// size interpolated at t(s), is s times the whole; for end ratios inside and outside the
// binomial band.
TEST(MetricLength, FractionInvertsTheCumulativeLength) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double ratios[] = {1.0, 1.0004, 0.9995, 1.002, 2.0, 0.1, 30.0};
  for (double ratio : ratios) {
    for (int n = 0; n < 40; ++n) {
      const double h0 = 0.05 + unit(rng), h1 = h0 * ratio, s = unit(rng);
      const double e[2] = {3.0 * unit(rng) + 0.1, 0.0};
      const double t = brindor::edge_param_at_metric_fraction(e, s, isotropic(h0), isotropic(h1));
      const double part[2] = {e[0] * t, 0.0};
      const double whole = brindor::metric_length(e, isotropic(h0), isotropic(h1), false);
      // The size at t is interpolated linearly, matching the assumption behind metric_length;
      // interpolating the metric coefficients instead would give another length.
      const double head = brindor::metric_length(part, isotropic(h0), isotropic(h0 + t * (h1 - h0)), false);
      // The head may have an end ratio below 1.1 while the whole edge does not: for ratio 2 and s
      // = 0.1 it is 1.07. The two lengths then come from different formulas, hence a tolerance
      // above the series error.
      EXPECT_NEAR(head, s * whole, 2e-7 * whole) << ratio << " " << n;
    }
  }
}

TEST(MetricLength, MetricMidpointOfEdge) {
  const auto pos = positions({{0, 0}, {1, 0}});
  const auto ms = metrics({isotropic(1), isotropic(2)});
  double p[2];
  metric m;
  // Half the metric length is reached at the geometric mean of the sizes, sqrt 2, which linear
  // sizes from 1 to 2 attain at x = sqrt 2 - 1.
  ASSERT_TRUE(brindor::metric_point_on_edge(ms, pos, 0, 1, 0.5, p, m));
  EXPECT_LT(rel_diff(p[0], std::sqrt(2.0) - 1.0), 1e-15);
  EXPECT_EQ(p[1], 0.0);
  EXPECT_LT(metric_rel_diff(m, isotropic(std::sqrt(2.0))), 1e-15);
  // A marker value, to show that a failed call leaves the point untouched.
  p[0] = 7.0;
  EXPECT_FALSE(brindor::metric_point_on_edge(metrics({metric(0, 0, 1), isotropic(1)}), pos, 0, 1, 0.5, p, m));
  EXPECT_EQ(p[0], 7.0);
}

struct count_case {
  double length;
  bool even;
  std::uint32_t nmin, nmax;
  // Wider than the bounds, because rounding an odd nmax up to even can pass the 32-bit range:
  // 4294967295 becomes 4294967296.
  std::uint64_t pieces;
};

TEST(MetricLength, PieceCounts) {
  const std::uint32_t big = std::numeric_limits<std::uint32_t>::max();
  // The count goes from n to n + 1 at sqrt(n (n + 1)), so 2.449 and 2.45 lie on either side of
  // sqrt 6. Even counts 2 and 4 meet at sqrt 8 = 2.83, between 2.7 and 3.0. NaN and negative
  // lengths fall to the lower bound, infinity goes to the upper one, and bounds of 0 still give
  // one piece.
  const count_case cases[] = {
      {0.3, false, 1, 100, 1},
      {std::sqrt(2.0) - 1e-15, false, 1, 100, 1},
      {std::sqrt(2.0) + 1e-15, false, 1, 100, 2},
      {2.4, false, 1, 100, 2},
      {2.449, false, 1, 100, 2},
      {2.45, false, 1, 100, 3},
      {2.9, false, 1, 100, 3},
      {3.0, true, 1, 100, 4},
      {2.7, true, 1, 100, 2},
      {0.3, false, 3, 3, 3},
      {50.0, false, 3, 3, 3},
      {0.3, true, 3, 3, 4},  // raised to even past nmax
      {7.2, false, 1, 5, 5},
      // Values that cannot be converted to an integer count, and a zero bound.
      {NaN, false, 1, 100, 1},
      {NaN, true, 1, 100, 2},
      {-3.0, false, 1, 100, 1},
      {INF, false, 1, 100, 100},
      {1e300, false, 1, big, big},
      {INF, true, 1, big, std::uint64_t(big) + 1},
      {5e9, false, 1, big, big},
      {4.3e9, false, 1, big, big},
      {3e9 + 0.6, false, 1, big, 3000000001ull},
      {3.0, false, 0, 0, 1},
  };
  for (const auto& k : cases)
    EXPECT_EQ(brindor::discretization_count(k.length, k.even, k.nmin, k.nmax), k.pieces)
        << k.length << " even " << k.even << " [" << k.nmin << ", " << k.nmax << "]";
}

TEST(MetricLength, DiscretizeSegmentExample) {
  const double p0[2] = {0, 0}, p1[2] = {3, 0};
  zorv::dense2D<double> pts, ms;
  // The length passed in, 2.08, lies between sqrt 2 and sqrt 6, so the segment is cut in two.
  ASSERT_TRUE(brindor::discretize_segment(p0, p1, isotropic(1), isotropic(2), 3.0 * std::log(2.0), false, 1, 100,
                                          pts, ms));
  // Only interior points are returned, one per column, with two coordinates in pts and three
  // metric coefficients in ms. Two pieces therefore give one column.
  ASSERT_EQ(pts.cols(), 1u);
  ASSERT_EQ(pts.rows(), 2u);
  ASSERT_EQ(ms.rows(), 3u);
  EXPECT_LT(rel_diff(pts(0, 0), 1.2426406871192854), 1e-15);
  EXPECT_EQ(pts(1, 0), 0.0);
  const metric mid = metric_at(ms, 0);
  EXPECT_LT(metric_rel_diff(mid, metric(0.5, 0, 0.5)), 1e-15);
  const double a[2] = {pts(0, 0), 0.0}, b[2] = {3.0 - pts(0, 0), 0.0};
  const double la = brindor::metric_length(a, isotropic(1), mid, false);
  const double lb = brindor::metric_length(b, mid, isotropic(2), false);
  EXPECT_LT(rel_diff(la, lb), 1e-15);
  EXPECT_LT(rel_diff(la + lb, 3.0 * std::log(2.0)), 1e-15);
}

// Every piece has the same metric length, measured with the interpolated metrics at its
// ends: isotropic sizes, and anisotropic metrics whose axes contain the segment.
TEST(MetricLength, DiscretizedPiecesHaveEqualLength) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int n = 0; n < 100; ++n) {
    const double h0 = 0.05 + unit(rng), h1 = 0.05 + unit(rng);
    const bool aniso = n % 2 == 1;
    // The segment runs along x, so only m11 should matter. The m22 values 7.0 and 0.3 differ
    // widely to expose any leak of the transverse size into the spacing.
    const metric m0 = aniso ? metric(1 / (h0 * h0), 0, 7.0) : isotropic(h0);
    const metric m1 = aniso ? metric(1 / (h1 * h1), 0, 0.3) : isotropic(h1);
    const double p0[2] = {unit(rng), 2.0}, p1[2] = {p0[0] + 0.5 + 5.0 * unit(rng), 2.0};
    const double e[2] = {p1[0] - p0[0], 0.0};
    const double whole = brindor::metric_length(e, m0, m1, false);
    const bool even = n % 3 == 0;
    zorv::dense2D<double> pts, ms;
    ASSERT_TRUE(brindor::discretize_segment(p0, p1, m0, m1, whole, even, 1, 1000, pts, ms));
    // Uses the same length, parity and bounds as the call above, so the count must match. Sizes of
    // at least 0.05 and segments of at most 5.5 keep the length within 110, and the bound of 1000
    // never cuts in.
    const std::uint64_t pieces = brindor::discretization_count(whole, even, 1, 1000);
    ASSERT_EQ(pts.cols() + 1, pieces);
    ASSERT_EQ(ms.cols() + 1, pieces);
    double px = p0[0];
    metric pm = m0;
    for (std::size_t i = 0; i < pieces; ++i) {
      // The segment's far end is not stored in pts or ms, so the last piece is closed with p1 and
      // m1.
      const bool last = i + 1 == pieces;
      const double qx = last ? p1[0] : pts(0, i);
      const metric qm = last ? m1 : metric_at(ms, static_cast<std::uint32_t>(i));
      const double d[2] = {qx - px, 0.0};
      // Neighbouring points often have sizes within a ratio of 1.1, where the series applies, so
      // the tolerance allows for its error.
      EXPECT_LT(rel_diff(brindor::metric_length(d, pm, qm, false), whole / static_cast<double>(pieces)), 2e-7)
          << n << " piece " << i;
      if (!last) {
        EXPECT_EQ(pts(1, i), 2.0);
      }
      // The end of this piece starts the next one; point and metric must advance together, after
      // the measurement.
      px = qx;
      pm = qm;
    }
  }
}

TEST(MetricLength, DiscretizeEdgeUsesNodeData) {
  const auto pos = positions({{0, 0}, {3, 0}});
  const auto ms = metrics({isotropic(1), isotropic(2)});
  zorv::dense2D<double> pts, out;
  // Equal bounds of 3 fix the count whatever the length. Sizes at the cuts are 2^(1/3) and
  // 2^(2/3), which puts them near x = 0.78 and 1.76, ordered from the first node to the second.
  ASSERT_TRUE(brindor::discretize_edge(ms, pos, 0, 1, 1.0, false, 3, 3, pts, out));
  ASSERT_EQ(pts.cols(), 2u);  // thirds of the metric length
  EXPECT_LT(pts(0, 0), pts(0, 1));
}

TEST(MetricLength, DiscretizeFailuresAndDegenerateCounts) {
  const double p0[2] = {0, 0}, p1[2] = {1, 0};
  // Both outputs start with four columns, so finding them empty shows that the failing call
  // cleared them.
  zorv::dense2D<double> pts(2, 4, 1.0), ms(3, 4, 1.0);
  EXPECT_FALSE(brindor::discretize_segment(p0, p1, metric(0, 0, 1), isotropic(1), 5.0, false, 1, 10, pts, ms));
  EXPECT_EQ(pts.cols(), 0u);  // emptied first
  EXPECT_EQ(ms.cols(), 0u);
  // Extrapolation is never asked for, but a second metric invalid along an axis fails.
  EXPECT_FALSE(brindor::discretize_segment(p0, p1, isotropic(1), metric(1, 0, -1), 5.0, false, 1, 10, pts, ms));
  EXPECT_EQ(pts.cols(), 0u);
  // A NaN length counts as one piece, which succeeds without interior points. Empty output alone
  // therefore does not mean failure; the return value tells the two apart.
  EXPECT_TRUE(brindor::discretize_segment(p0, p1, isotropic(1), isotropic(1), NaN, false, 1, 10, pts, ms));
  EXPECT_EQ(pts.cols(), 0u);
  EXPECT_TRUE(brindor::discretize_segment(p0, p1, isotropic(1), isotropic(1), 5.0, false, 0, 0, pts, ms));
  EXPECT_EQ(pts.cols(), 0u);
  // An infinite length is held at the upper bound: four pieces, three interior points.
  EXPECT_TRUE(brindor::discretize_segment(p0, p1, isotropic(1), isotropic(1), INF, false, 1, 4, pts, ms));
  EXPECT_EQ(pts.cols(), 3u);
}

TEST(MetricLength, DiscretizeReportsFailedReservation) {
  const double p0[2] = {0, 0}, p1[2] = {1, 0};
  zorv::dense2D<double> pts, ms;
  zorv::pexum::fail_allocation_at(1);
  // Length 5 asks for five pieces, so the four interior points need storage and the armed failure
  // is met. The result is kept in ok and checked once the hook is cleared, so that it cannot
  // affect later tests.
  const bool ok = brindor::discretize_segment(p0, p1, isotropic(1), isotropic(1), 5.0, false, 1, 10, pts, ms);
  zorv::pexum::clear_allocation_failure();
  EXPECT_FALSE(ok);
  EXPECT_EQ(pts.cols(), 0u);
  EXPECT_EQ(ms.cols(), 0u);
}

}  // namespace
