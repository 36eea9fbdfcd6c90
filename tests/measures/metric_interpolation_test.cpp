// Metric interpolation along edges, in triangles and quadrangles: bit copies at nodes and
// snapped points, edge cases that read only their edge, the fixed chain order, exact
// reproduction of affine (triangle) and bilinear (quadrangle) isotropic sizes, and points
// near a node with weights of opposite signs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "measures/metric_interpolation.h"
#include "measures_helpers.h"

namespace {

using brindor::metric;
using namespace measures_test;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

const metric INVALID(-1.0, 0.0, -1.0);

double isotropic_size(const metric& m) { return 1.0 / std::sqrt(m.m11); }

TEST(MetricInterpolation, EdgeSnapsAndMidpoint) {
  const auto ms = metrics({isotropic(1.0), isotropic(3.0)});
  metric out;
  ASSERT_TRUE(brindor::interpolate_metric_E2(ms, 0.5, 0, 1, out));
  EXPECT_LT(metric_rel_diff(out, isotropic(2.0)), 1e-15);
  ASSERT_TRUE(brindor::interpolate_metric_E2(ms, 5e-13, 0, 1, out));
  EXPECT_TRUE(bit_equal(out, isotropic(1.0)));
  ASSERT_TRUE(brindor::interpolate_metric_E2(ms, 1.0 - 5e-13, 0, 1, out));
  EXPECT_TRUE(bit_equal(out, isotropic(3.0)));
}

struct t3_case {
  const char* name;
  double u, v;
  int copy_of;  // -1: interpolated
};

// Nodes: an anisotropic metric at each corner. Snapped points are bit copies.
TEST(MetricInterpolation, TriangleSnapsAreBitCopies) {
  const metric m0 = oriented(1.0, 2.0, 0.1), m1 = oriented(0.5, 3.0, 1.2), m2 = oriented(2.0, 0.7, 2.2);
  const auto ms = metrics({m0, m1, m2});
  const metric nodes[3] = {m0, m1, m2};
  const t3_case cases[] = {
      {"node 2", 0.0, 0.0, 2},        {"node 1", 0.0, 1.0, 1},        {"node 0", 1.0, 0.0, 0},
      {"near node 2", 4e-13, -3e-13, 2}, {"near node 1", 5e-13, 1.0 - 1e-13, 1},
      {"near node 0", 1.0 - 1e-13, 5e-13, 0},
      {"node 1 on edge n0-n1", 1.2e-12, 1.0 - 5e-13, 1},
  };
  for (const auto& k : cases) {
    metric out;
    ASSERT_TRUE(brindor::interpolate_metric_T3(ms, k.u, k.v, 0, 1, 2, out)) << k.name;
    EXPECT_TRUE(bit_equal(out, nodes[k.copy_of])) << k.name;
  }
}

TEST(MetricInterpolation, NodeCopyIgnoresInvalidOtherMetrics) {
  const metric good = oriented(1.0, 2.0, 0.4);
  metric out;
  ASSERT_TRUE(brindor::interpolate_metric_T3(metrics({INVALID, good, INVALID}), 0.0, 1.0, 0, 1, 2, out));
  EXPECT_TRUE(bit_equal(out, good));
  ASSERT_TRUE(brindor::interpolate_metric_Q4(metrics({INVALID, INVALID, good, INVALID}), 1.0, 1.0, 0, 1, 2, 3, out));
  EXPECT_TRUE(bit_equal(out, good));
}

// A point on an edge reads only that edge's two metrics.
TEST(MetricInterpolation, EdgePointsReadOnlyTheirEdge) {
  const metric a = isotropic(1.0), b = isotropic(3.0);
  struct edge_case {
    const char* name;
    metric m0, m1, m2;
    double u, v;
  };
  const edge_case cases[] = {
      {"edge n2-n1", INVALID, b, a, 0.0, 0.5},
      {"edge n2-n0", b, INVALID, a, 0.5, 0.0},
      {"edge n0-n1", a, b, INVALID, 0.5, 0.5},
  };
  for (const auto& k : cases) {
    metric out;
    ASSERT_TRUE(brindor::interpolate_metric_T3(metrics({k.m0, k.m1, k.m2}), k.u, k.v, 0, 1, 2, out)) << k.name;
    EXPECT_LT(metric_rel_diff(out, isotropic(2.0)), 1e-15) << k.name;
  }
  metric out;
  ASSERT_TRUE(brindor::interpolate_metric_Q4(metrics({a, b, INVALID, INVALID}), 0.0, -1.0, 0, 1, 2, 3, out));
  EXPECT_LT(metric_rel_diff(out, isotropic(2.0)), 1e-15);
  ASSERT_TRUE(brindor::interpolate_metric_Q4(metrics({INVALID, a, b, INVALID}), 1.0, 0.0, 0, 1, 2, 3, out));
  EXPECT_LT(metric_rel_diff(out, isotropic(2.0)), 1e-15);
}

// The interior chain: first along n0-n1 at s = v / (u + v), then from n2 at u + v.
TEST(MetricInterpolation, TriangleChainOrder) {
  const metric m0 = oriented(1.0, 2.0, 0.1), m1 = oriented(0.5, 3.0, 1.2), m2 = oriented(2.0, 0.7, 2.2);
  metric e, expected, out;
  ASSERT_TRUE(brindor::interpolate_metric_pair(m0, m1, 0.6, e));
  ASSERT_TRUE(brindor::interpolate_metric_pair(m2, e, 0.5, expected));
  ASSERT_TRUE(brindor::interpolate_metric_T3(metrics({m0, m1, m2}), 0.2, 0.3, 0, 1, 2, out));
  EXPECT_TRUE(bit_equal(out, expected));
  metric by_ids;
  const std::uint32_t ids[3] = {0, 1, 2};
  ASSERT_TRUE(brindor::interpolate_metric_in_triangle(metrics({m0, m1, m2}), ids, 0.2, 0.3, by_ids));
  EXPECT_TRUE(bit_equal(by_ids, expected));
}

// h = 1 + x + 2y on (0,0), (1,0), (0,1) at (u, v) = (0.2, 0.3), the point (0.3, 0.5).
TEST(MetricInterpolation, TriangleReproducesAffineSize) {
  const auto ms = metrics({isotropic(1.0), isotropic(2.0), isotropic(3.0)});
  metric out;
  ASSERT_TRUE(brindor::interpolate_metric_T3(ms, 0.2, 0.3, 0, 1, 2, out));
  EXPECT_LT(metric_rel_diff(out, isotropic(2.3)), 1e-15);

  std::mt19937 rng(1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int n = 0; n < 300; ++n) {
    const double h0 = 0.1 + unit(rng), h1 = 0.1 + unit(rng), h2 = 0.1 + unit(rng);
    const double u = unit(rng), v = (1.0 - u) * unit(rng);
    ASSERT_TRUE(brindor::interpolate_metric_T3(metrics({isotropic(h0), isotropic(h1), isotropic(h2)}), u, v, 0, 1, 2,
                                               out));
    EXPECT_LT(rel_diff(isotropic_size(out), u * h0 + v * h1 + (1.0 - u - v) * h2), 1e-13) << n;
    EXPECT_LT(std::fabs(out.m12), 1e-13 * out.m11);
    EXPECT_LT(rel_diff(out.m11, out.m22), 1e-13);
  }
}

// Corner sizes 1, 2, 4, 3: bilinear size 2.5 at the centre; random points reproduce the
// bilinear size.
TEST(MetricInterpolation, QuadrangleReproducesBilinearSize) {
  const double h[4] = {1.0, 2.0, 4.0, 3.0};
  const auto ms = metrics({isotropic(h[0]), isotropic(h[1]), isotropic(h[2]), isotropic(h[3])});
  metric out;
  ASSERT_TRUE(brindor::interpolate_metric_Q4(ms, 0.0, 0.0, 0, 1, 2, 3, out));
  EXPECT_LT(rel_diff(isotropic_size(out), 2.5), 1e-15);
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> sym(-1.0, 1.0);
  for (int n = 0; n < 300; ++n) {
    const double xi = sym(rng), eta = sym(rng);
    ASSERT_TRUE(brindor::interpolate_metric_Q4(ms, xi, eta, 0, 1, 2, 3, out));
    const double s = (xi + 1) / 2, t = (eta + 1) / 2;
    const double expected = (1 - t) * ((1 - s) * h[0] + s * h[1]) + t * ((1 - s) * h[3] + s * h[2]);
    EXPECT_LT(rel_diff(isotropic_size(out), expected), 1e-13) << n;
  }
}

TEST(MetricInterpolation, QuadrangleCasesInOrder) {
  const metric m0 = oriented(1.0, 2.0, 0.1), m1 = oriented(0.5, 3.0, 1.2), m2 = oriented(2.0, 0.7, 2.2),
               m3 = oriented(1.5, 1.0, 0.8);
  const auto ms = metrics({m0, m1, m2, m3});
  struct q4_case {
    const char* name;
    double xi, eta;
    metric a, b;
    double t;
  };
  const q4_case edges[] = {
      {"edge n0-n1", 0.0, -1.0, m0, m1, 0.5},
      {"edge n0-n3", -1.0, 0.2, m0, m3, 0.6},
      {"edge n3-n2", 0.4, 1.0, m3, m2, 0.7},
      {"edge n1-n2", 1.0, -0.4, m1, m2, 0.3},
  };
  for (const auto& k : edges) {
    metric expected, out;
    ASSERT_TRUE(brindor::interpolate_metric_pair(k.a, k.b, k.t, expected)) << k.name;
    ASSERT_TRUE(brindor::interpolate_metric_Q4(ms, k.xi, k.eta, 0, 1, 2, 3, out)) << k.name;
    EXPECT_TRUE(bit_equal(out, expected)) << k.name;
  }
  const metric* corners[4] = {&m0, &m1, &m2, &m3};
  const double at[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int c = 0; c < 4; ++c) {
    metric out;
    ASSERT_TRUE(brindor::interpolate_metric_Q4(ms, at[c][0], at[c][1], 0, 1, 2, 3, out));
    EXPECT_TRUE(bit_equal(out, *corners[c])) << c;
  }
  metric a, b, expected, out;
  ASSERT_TRUE(brindor::interpolate_metric_pair(m0, m1, 0.3, a));
  ASSERT_TRUE(brindor::interpolate_metric_pair(m3, m2, 0.3, b));
  ASSERT_TRUE(brindor::interpolate_metric_pair(a, b, 0.8, expected));
  ASSERT_TRUE(brindor::interpolate_metric_Q4(ms, -0.4, 0.6, 0, 1, 2, 3, out));
  EXPECT_TRUE(bit_equal(out, expected));
}

// Weights of opposite signs within the tolerance of node 2: a copy of its metric, not an
// extrapolation along n0-n1 at s = -3 (which fails) or at an infinite s.
TEST(MetricInterpolation, NearNode2WithOppositeWeights) {
  const metric m2 = oriented(2.0, 0.7, 2.2);
  struct near_case {
    double u, v;
    metric m0, m1;
  };
  const near_case cases[] = {
      {2e-12, -1.5e-12, isotropic(2.0), isotropic(4.0)},  // s = -3 would extrapolate to size -4
      {2e-12, -2e-12, isotropic(1.0), isotropic(1.0)},    // s = v / 0
      {1.5e-12, -1e-12, isotropic(1.0), isotropic(3.0)},
  };
  for (const auto& k : cases) {
    metric out;
    ASSERT_TRUE(brindor::interpolate_metric_T3(metrics({k.m0, k.m1, m2}), k.u, k.v, 0, 1, 2, out)) << k.u;
    EXPECT_TRUE(bit_equal(out, m2)) << k.u;
  }
}

TEST(MetricInterpolation, FailuresReportFalse) {
  metric out;
  // A reference metric that is not positive definite.
  EXPECT_FALSE(brindor::interpolate_metric_E2(metrics({INVALID, isotropic(1.0)}), 0.5, 0, 1, out));
  EXPECT_FALSE(brindor::interpolate_metric_T3(metrics({isotropic(1.0), isotropic(1.0), INVALID}), 0.3, 0.3, 0, 1, 2,
                                              out));
  // Non-finite weights.
  const auto ms = metrics({isotropic(1.0), isotropic(2.0), isotropic(3.0)});
  EXPECT_FALSE(brindor::interpolate_metric_T3(ms, NaN, 0.5, 0, 1, 2, out));
  EXPECT_FALSE(brindor::interpolate_metric_T3(ms, 0.5, NaN, 0, 1, 2, out));
  const auto q = metrics({isotropic(1.0), isotropic(2.0), isotropic(3.0), isotropic(4.0)});
  EXPECT_FALSE(brindor::interpolate_metric_Q4(q, NaN, 0.0, 0, 1, 2, 3, out));
  EXPECT_FALSE(brindor::interpolate_metric_Q4(q, -1.0, NaN, 0, 1, 2, 3, out));
  EXPECT_FALSE(brindor::interpolate_metric_E2(metrics({isotropic(1.0), isotropic(2.0)}), NaN, 0, 1, out));
}

}  // namespace

// A constant field is answered exactly: every point between equal metrics has that metric,
// bit for bit, along an edge and inside a triangle; the rules that fail still fail.
TEST(MetricInterpolation, ConstantFieldIsExact) {
  const metric cases[] = {oriented(0.002, 0.02, 0.5236), isotropic(0.001), metric(1e6, 0.0, 1e6),
                          oriented(3.0, 7.0, 2.0)};
  const std::uint32_t ids[3] = {0, 1, 2};
  for (const metric& m : cases) {
    for (double t : {0.0, 1e-13, 0.1, 0.37, 0.5, 0.999, 1.0}) {
      metric out(9.0, 9.0, 9.0);
      ASSERT_TRUE(brindor::interpolate_metric_pair(m, m, t, out));
      EXPECT_TRUE(bit_equal(out, m)) << t;
    }
    for (double u : {0.1, 0.25, 0.6}) {
      metric out(9.0, 9.0, 9.0);
      ASSERT_TRUE(brindor::interpolate_metric_in_triangle(metrics({m, m, m}), ids, u, 0.3, out));
      EXPECT_TRUE(bit_equal(out, m)) << u;
    }
  }
  metric out(9.0, 9.0, 9.0);
  const metric m = isotropic(2.0);
  EXPECT_FALSE(brindor::interpolate_metric_pair(m, m, std::numeric_limits<double>::quiet_NaN(), out));
  EXPECT_FALSE(brindor::interpolate_metric_pair(metric(1.0, 0.0, -1.0), metric(1.0, 0.0, -1.0), 0.5, out));
  EXPECT_FALSE(brindor::interpolate_metric_pair(metric(0.0, 0.0, 0.0), metric(0.0, 0.0, 0.0), 0.5, out));
}

// Interpolations through a memo of edge reductions give the bits of the plain ones: pairs
// met again and again (a few triangles, so the memo both hits and replaces its entries),
// near-equal pairs, equal pairs, and pairs whose reduction fails; the failures report
// false from the memo as well, also when met again.
TEST(MetricInterpolation, MemoOfEdgeReductionsKeepsTheBits) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const metric base = random_metric(rng, 20.0);
  const metric near(base.m11 * (1.0 + 3e-16), base.m12, base.m22 * (1.0 - 2e-16));
  std::vector<metric> pool = {base, near, base, INVALID};
  for (int k = 0; k < 6; ++k) pool.push_back(random_metric(rng, 50.0));
  zorv::dense2D<double> ms(3, pool.size());
  for (std::size_t j = 0; j < pool.size(); ++j) {
    ms(0, j) = pool[j].m11;
    ms(1, j) = pool[j].m12;
    ms(2, j) = pool[j].m22;
  }
  const std::uint32_t triangles[][3] = {{0, 1, 4}, {1, 2, 5}, {4, 5, 6}, {6, 7, 8}, {7, 8, 9}, {0, 3, 5}, {2, 0, 1}};
  brindor::metric_pair_memo memo;
  int hits_of_failure = 0;
  for (int round = 0; round < 4000; ++round) {
    const auto& t = triangles[round % 7 == 6 ? 5 : (round / 3) % 7];
    // Inside, on the edges and near the corners.
    double u = unit(rng), v = unit(rng) * (1.0 - u);
    if (round % 5 == 1) v = 0.0;
    if (round % 5 == 2) u = 0.0;
    if (round % 5 == 3) v = 1.0 - u;
    metric plain, remembered;
    const bool a = brindor::interpolate_metric_in_triangle(ms, t, u, v, plain);
    const bool b = brindor::interpolate_metric_in_triangle(ms, t, u, v, remembered, memo);
    ASSERT_EQ(a, b) << round;
    if (a) {
      EXPECT_TRUE(bit_equal(plain, remembered)) << round;
    } else {
      ++hits_of_failure;
    }
    // The pair step on its own, with an edge of the pool.
    const double s = unit(rng);
    const metric& x = pool[t[0]];
    const metric& y = pool[t[1]];
    metric p1, p2;
    ASSERT_EQ(brindor::interpolate_metric_pair(x, y, s, p1), brindor::interpolate_metric_pair(x, y, s, p2, memo));
    if (brindor::interpolate_metric_pair(x, y, s, p1)) {
      ASSERT_TRUE(brindor::interpolate_metric_pair(x, y, s, p2, memo));
      EXPECT_TRUE(bit_equal(p1, p2)) << round;
    }
  }
  EXPECT_GT(hits_of_failure, 0);  // the triangle with the invalid metric was met
}
