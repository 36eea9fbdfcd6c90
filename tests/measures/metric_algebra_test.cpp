// Metric algebra: eigenvalues with their cancellation repair, eigenvectors, the generalised
// eigenproblem, reduction invariants on random pairs, size interpolation and extrapolation,
// union, intersection, Cholesky factor and the validity rule.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "measures/metric_algebra.h"
#include "measures_helpers.h"

namespace {

using brindor::metric;
using brindor::metric_reduction;
using namespace measures_test;

// INF and NaN serve as bad entries and bad parameters. NaN compares false with everything, so a
// check written as "x <= 0 fails" would let it through.
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Ratio of the eigenvalues of an SPD metric (the square of its anisotropy).
double condition(const metric& m) {
  // The return value is not looked at, so the caller must pass a finite SPD metric: a zero small
  // eigenvalue would make the ratio infinite. Sizes 1 and 3 have eigenvalues 1 and 1/9, hence
  // condition 9.
  double small, large;
  brindor::eigenvalues_2x2(m.m11, m.m12, m.m22, small, large);
  return large / small;
}

// Gives the magnitude that an absolute residual is compared with. The off-diagonal entry counts
// once, and fmax passes over a NaN when its other operand is a number.
double max_entry(const metric& m) { return std::fmax(std::fabs(m.m11), std::fmax(std::fabs(m.m12), std::fabs(m.m22))); }

// The reduction works through the congruence T^T M1 T = a1 det1 I, whose rounding error
// grows with the condition of M1: the bounds below are scaled by it.
constexpr double UNIT_ROUNDOFF_MARGIN = 1e-14;

// One row for the matrix (a b; b c). The expected values are in signed order, so diag(-1, -2) has
// small = -2 and large = -1.
struct eigen_case {
  double a, b, c;
  double small, large;
  bool finite;
};

// Values are compared exactly, so the rows have results without rounding: (2, 1, 2) has mean 2 and
// radius 1, giving 1 and 3. For diag(1, 1e-14), mean minus radius would lose the digits of the
// small value, while det / large = 1e-14 / 1 keeps them.
TEST(MetricAlgebra, EigenvaluesTable) {
  const eigen_case cases[] = {
      {1.0, 0.0, 1e-14, 1e-14, 1.0, true},  // repaired through det / large
      {2.0, 1.0, 2.0, 1.0, 3.0, true},
      {0.0, 0.0, 0.0, 0.0, 0.0, true},
      {-1.0, 0.0, -2.0, -2.0, -1.0, true},  // negative definite: two negative values
      {4.0, 0.0, 1.0, 1.0, 4.0, true},
  };
  for (const auto& k : cases) {
    // No row expects -7, so an output that the call leaves unwritten shows up as a mismatch.
    double s = -7.0, l = -7.0;
    EXPECT_EQ(brindor::eigenvalues_2x2(k.a, k.b, k.c, s, l), k.finite) << k.a << " " << k.b << " " << k.c;
    EXPECT_EQ(s, k.small) << k.a << " " << k.b << " " << k.c;
    EXPECT_EQ(l, k.large) << k.a << " " << k.b << " " << k.c;
  }
  double s, l;
  EXPECT_FALSE(brindor::eigenvalues_2x2(1e308, 0.0, 1e308, s, l));  // a + c overflows
  EXPECT_FALSE(brindor::eigenvalues_2x2(NaN, 0.0, 1.0, s, l));
}

// Any direction is an eigenvector of 3 I, so this pins down the choice made for a double
// eigenvalue. The vectors lie one after the other in vec: (vec[0], vec[1]), then (vec[2], vec[3]).
TEST(MetricAlgebra, EigenVectorsOfIdentityMultipleAreTheAxes) {
  double eig[2], vec[4];
  ASSERT_TRUE(brindor::eigen_2x2(metric(3.0, 0.0, 3.0), eig, vec, true));
  EXPECT_EQ(eig[0], 3.0);
  EXPECT_EQ(eig[1], 3.0);
  EXPECT_EQ(vec[0], 1.0);
  EXPECT_EQ(vec[1], 0.0);
  EXPECT_EQ(vec[2], 0.0);
  // -0.0 == 0.0 holds, so the comparison above cannot see the sign and signbit has to.
  EXPECT_TRUE(std::signbit(vec[2]));  // quarter turn of (1, 0) is (-0, 1)
  EXPECT_EQ(vec[3], 1.0);
}

// Checks the definition rather than known answers: ordered eigenvalues, unit vectors, and a small
// residual M v - eig v for both pairs. The fixed seed repeats the same sequence of metrics on each
// run.
TEST(MetricAlgebra, EigenPairsSolveTheProblem) {
  std::mt19937 rng(1);
  for (int n = 0; n < 500; ++n) {
    const metric m = random_metric(rng, 1e3);
    double eig[2], v[4];
    ASSERT_TRUE(brindor::eigen_2x2(m, eig, v, true));
    EXPECT_LE(eig[0], eig[1]);
    for (int k = 0; k < 2; ++k) {
      const double x = v[2 * k], y = v[2 * k + 1];
      EXPECT_NEAR(std::hypot(x, y), 1.0, 1e-14);
      const double rx = m.m11 * x + m.m12 * y - eig[k] * x;
      const double ry = m.m12 * x + m.m22 * y - eig[k] * y;
      // The bound is relative to the larger eigenvalue for both pairs. With a size ratio of 1e3
      // the eigenvalues differ by 1e6, and the rounding of the products follows the larger one.
      EXPECT_LE(std::hypot(rx, ry), 1e-13 * eig[1]);
    }
  }
}

// The vectors start at 5 so that a write before the failure is detected at either end of the
// array. Nothing is asked of eig, so callers should not read it after a false return.
TEST(MetricAlgebra, EigenFailsWithoutWritingVectors) {
  double eig[2], vec[4] = {5.0, 5.0, 5.0, 5.0};
  EXPECT_FALSE(brindor::eigen_2x2(metric(INF, 0.0, 1.0), eig, vec, true));
  EXPECT_EQ(vec[0], 5.0);
  EXPECT_EQ(vec[3], 5.0);
}

TEST(MetricAlgebra, GeneralizedEigenSolvesM2pEqualsMuM1p) {
  std::mt19937 rng(1);
  for (int n = 0; n < 500; ++n) {
    const metric m1 = random_metric(rng, 1e3);
    const metric m2 = random_metric(rng, 1e3);
    double mu[2], p[4];
    // mu[k] is the factor between the two metrics along p_k. For m2 = 4 m1 both would be 4, as M2
    // p = 4 M1 p in any direction.
    ASSERT_TRUE(brindor::generalized_eigen_2x2(m1, m2, mu, p, true));
    EXPECT_LE(mu[0], mu[1]);
    for (int k = 0; k < 2; ++k) {
      const double x = p[2 * k], y = p[2 * k + 1];
      EXPECT_NEAR(std::hypot(x, y), 1.0, 1e-14);
      const double lx = m2.m11 * x + m2.m12 * y, ly = m2.m12 * x + m2.m22 * y;
      const double rx = mu[k] * (m1.m11 * x + m1.m12 * y), ry = mu[k] * (m1.m12 * x + m1.m22 * y);
      // The residual is the difference of two vectors of possibly very different length, so the
      // scale adds the magnitudes of both sides, M2 p and mu M1 p.
      const double scale = max_entry(m2) + std::fabs(mu[k]) * max_entry(m1);
      EXPECT_LE(std::hypot(lx - rx, ly - ry), UNIT_ROUNDOFF_MARGIN * condition(m1) * scale) << n;
    }
  }
}

TEST(MetricAlgebra, ReductionRefusesNonDefiniteReference) {
  // The references fail for different reasons: a zero m11, determinant 1 - 1 = 0, determinant 1 -
  // 4 = -3, and a NaN entry. The second metric is the identity, so the refusal comes from the
  // first.
  const metric refused[] = {metric(0.0, 0.0, 1.0), metric(1.0, 1.0, 1.0), metric(1.0, 2.0, 1.0),
                            metric(NaN, 0.0, 1.0)};
  for (const metric& m1 : refused) {
    metric_reduction r;
    // Non-zero values are put in first, so the zeros found later prove that a refused reduction
    // clears its result instead of leaving old numbers.
    for (double& v : r.basis) v = 9.0;
    r.diag2[1] = 9.0;
    EXPECT_FALSE(brindor::simultaneous_reduction(r, m1, metric(1.0, 0.0, 1.0)));
    for (double v : r.basis) EXPECT_EQ(v, 0.0);
    for (double v : r.dual_basis) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(r.diag1[0], 0.0);
    EXPECT_EQ(r.diag2[1], 0.0);
    metric out(7.0, 7.0, 7.0);
    // The cleared reduction is handed on as it is: interpolation must refuse its zero diagonals
    // even at t = 0.5, between the two metrics, where no size could turn negative.
    EXPECT_FALSE(brindor::interpolate_reduced_metric(r, 0.5, out));
    EXPECT_EQ(out.m11, 7.0);  // not written
  }
}

// Mi = sum_k diag_i[k] q_k q_k^T and q_k . p_l = delta_kl on random SPD pairs whose
// anisotropy (ratio of sizes) goes up to 1e6, including nearly proportional pairs.
TEST(MetricAlgebra, ReductionRoundTripOnRandomPairs) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Sums d[k] q_k q_k^T with q_0 = (q[0], q[1]) and q_1 = (q[2], q[3]), the layout of the
  // eigenvectors. With the axes as dual basis it returns diag(d[0], d[1]).
  auto rebuild = [](const metric_reduction& r, const double d[2]) {
    const double* q = r.dual_basis;
    return metric(d[0] * q[0] * q[0] + d[1] * q[2] * q[2], d[0] * q[0] * q[1] + d[1] * q[2] * q[3],
                  d[0] * q[1] * q[1] + d[1] * q[3] * q[3]);
  };
  for (int n = 0; n < 2000; ++n) {
    const metric m1 = random_metric(rng, 1e6);
    metric m2 = random_metric(rng, 1e6);
    if (n % 4 == 0) {  // nearly proportional to m1
      // Only m11 gets the extra factor, at most 1e-9 above 1, so the two metrics differ in shape
      // by almost nothing. Their common directions are then nearly undetermined, which is the hard
      // case for the reduction.
      const double f = 0.5 + unit(rng), e = 1e-9 * unit(rng);
      m2 = metric(f * m1.m11 * (1.0 + e), f * m1.m12, f * m1.m22);
    }
    metric_reduction r;
    ASSERT_TRUE(brindor::simultaneous_reduction(r, m1, m2)) << n;
    for (int k = 0; k < 2; ++k)
      for (int l = 0; l < 2; ++l) {
        // The duality has to hold here because the rebuilt metrics use the dual vectors, while
        // sizes are measured along the basis vectors.
        const double dot = r.dual_basis[2 * k] * r.basis[2 * l] + r.dual_basis[2 * k + 1] * r.basis[2 * l + 1];
        EXPECT_NEAR(dot, k == l ? 1.0 : 0.0, 1e-9) << n;
      }
    // Relative to the largest entry; a 1e6 size ratio is a condition of 1e12. Rebuilding a
    // metric from its sizes loses digits in proportion to its own condition too.
    const double tolerance = UNIT_ROUNDOFF_MARGIN * std::fmax(condition(m1), condition(m2));
    EXPECT_LT(metric_rel_diff(rebuild(r, r.diag1), m1), tolerance) << n;
    EXPECT_LT(metric_rel_diff(rebuild(r, r.diag2), m2), tolerance) << n;
    metric back;
    ASSERT_TRUE(brindor::interpolate_reduced_metric(r, 0.0, back));
    EXPECT_LT(metric_rel_diff(back, m1), tolerance) << n;
    // At t = 1 the size h1 + (h2 - h1) carries the rounding of h1: relative to h2 it grows
    // with h1 / h2.
    const double ratio = std::fmax(std::sqrt(r.diag2[0] / r.diag1[0]), std::sqrt(r.diag2[1] / r.diag1[1]));
    ASSERT_TRUE(brindor::interpolate_reduced_metric(r, 1.0, back));
    EXPECT_LT(metric_rel_diff(back, m2), tolerance * (1.0 + ratio)) << n;
  }
}

// Sizes along the common directions vary linearly, and the pair is symmetric:
// pair(A, B, t) = pair(B, A, 1 - t).
TEST(MetricAlgebra, InterpolatedSizesAreLinearAndSymmetric) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int n = 0; n < 500; ++n) {
    const metric a = random_metric(rng, 1e3);
    const metric b = random_metric(rng, 1e3);
    const double t = unit(rng);
    metric_reduction r;
    ASSERT_TRUE(brindor::simultaneous_reduction(r, a, b));
    metric m;
    ASSERT_TRUE(brindor::interpolate_reduced_metric(r, t, m));
    for (int k = 0; k < 2; ++k) {
      const double x = r.basis[2 * k], y = r.basis[2 * k + 1];
      // This is the size that m gives along p_k. As q_k . p_l = delta_kl, p_k^T M p_k picks out
      // the k-th diagonal value whatever the length of p_k, so it compares directly with the sizes
      // from diag1 and diag2.
      const double h = 1.0 / std::sqrt(m.m11 * x * x + 2.0 * m.m12 * x * y + m.m22 * y * y);
      const double h1 = 1.0 / std::sqrt(r.diag1[k]), h2 = 1.0 / std::sqrt(r.diag2[k]);
      EXPECT_LT(rel_diff(h, h1 + t * (h2 - h1)), 1e-10) << n;
    }
    // Swapping the reference changes the rounding of the common directions; the size along
    // a long axis amplifies a direction error by the condition once more.
    metric m2;
    ASSERT_TRUE(brindor::interpolate_metric_pair(b, a, 1.0 - t, m2));
    // The condition enters squared in the bound below. At a size ratio of 1e3 it is 1e6, so the
    // bound reaches 5e-14 * 1e12 = 0.05; for well-shaped pairs it stays near rounding level.
    const double kmax = std::fmax(condition(a), condition(b));
    EXPECT_LT(metric_rel_diff(m2, m), 5.0 * UNIT_ROUNDOFF_MARGIN * kmax * kmax) << n;
  }
}

// When ok is false, expected holds the zero metric, which is what the pair interpolation leaves in
// its output in these rows.
struct pair_case {
  const char* name;
  metric a, b;
  double t;
  bool ok;
  metric expected;
};

TEST(MetricAlgebra, PairInterpolationTable) {
  // Sizes are interpolated, not metric entries: (1, 2) to (4, 1) at 0.5 gives sizes 2.5 and 1.5,
  // so 1 / 6.25 = 0.16 and 1 / 2.25 = 0.444. In the (1,1) row the sizes are 1.5 along the diagonal
  // and 1 across, so m11 = (0.444 + 1) / 2 and m12 = (0.444 - 1) / 2.
  const pair_case cases[] = {
      {"sizes 2 to 4 at 0.5 give size 3", isotropic(2), isotropic(4), 0.5, true, isotropic(3)},
      {"extrapolated to 1.5: size 5", isotropic(2), isotropic(4), 1.5, true, isotropic(5)},
      {"sizes 4 to 2 at -2: size 8", isotropic(4), isotropic(2), -2.0, true, isotropic(8)},
      {"sizes 4 to 2 at 3: size -2 fails", isotropic(4), isotropic(2), 3.0, false, metric(0, 0, 0)},
      {"sizes (1,2) to (4,1) at 0.5", metric(1.0, 0.0, 0.25), metric(1.0 / 16, 0.0, 1.0), 0.5, true,
       metric(0.16, 0.0, 0.4444444444444444)},
      {"size 1 to size 2 along (1,1)", metric(1.0, 0.0, 1.0), metric(0.625, -0.375, 0.625), 0.5, true,
       metric(0.7222222222222222, -0.2777777777777778, 0.7222222222222222)},
      {"NaN parameter fails", isotropic(2), isotropic(4), NaN, false, metric(0, 0, 0)},
      {"infinite parameter fails", isotropic(2), isotropic(4), INF, false, metric(0, 0, 0)},
  };
  for (const auto& k : cases) {
    metric out(9.0, 9.0, 9.0);
    EXPECT_EQ(brindor::interpolate_metric_pair(k.a, k.b, k.t, out), k.ok) << k.name;
    // For a zero expected metric the helper returns the absolute difference, so the failing rows
    // are covered by this bound too, m12 included.
    EXPECT_LT(metric_rel_diff(out, k.expected), 1e-14) << k.name;
    if (!k.ok) {
      EXPECT_EQ(out.m11, 0.0) << k.name;  // the zero metric
      EXPECT_EQ(out.m22, 0.0) << k.name;
    }
  }
}

TEST(MetricAlgebra, InvalidSecondMetricFailsInsideTheInterval) {
  metric out(9.0, 9.0, 9.0);
  // M2 negative along one common direction: its diagonal is not valid.
  EXPECT_FALSE(brindor::interpolate_metric_pair(isotropic(1), metric(1.0, 0.0, -1.0), 0.5, out));
  EXPECT_EQ(out.m11, 9.0);
}

TEST(MetricAlgebra, UnionAndIntersection) {
  const metric a = oriented(1.0, 3.0, 0.3);
  // Multiplying by 4 is exact in binary, so b4 has the shape of a at half its sizes. The union
  // must then be a itself and the intersection b4, to the last bit.
  const metric b4(4.0 * a.m11, 4.0 * a.m12, 4.0 * a.m22);
  metric out;
  ASSERT_TRUE(brindor::metric_union(a, b4, out));
  EXPECT_TRUE(bit_equal(out, a));
  ASSERT_TRUE(brindor::metric_intersection(a, b4, out));
  EXPECT_TRUE(bit_equal(out, b4));

  // With common axes the union takes the smaller diagonal value on each axis and the intersection
  // the larger: min(1, 0.25) = 0.25 and max(1, 0.25) = 1.
  ASSERT_TRUE(brindor::metric_union(metric(1.0, 0.0, 0.25), metric(0.25, 0.0, 1.0), out));
  EXPECT_LT(metric_rel_diff(out, metric(0.25, 0.0, 0.25)), 1e-15);
  ASSERT_TRUE(brindor::metric_intersection(metric(1.0, 0.0, 0.25), metric(0.25, 0.0, 1.0), out));
  EXPECT_LT(metric_rel_diff(out, metric(1.0, 0.0, 1.0)), 1e-15);

  // The output may be one of the inputs.
  metric b(0.25, 0.0, 1.0);
  ASSERT_TRUE(brindor::metric_union(metric(1.0, 0.0, 0.25), b, b));
  EXPECT_LT(metric_rel_diff(b, metric(0.25, 0.0, 0.25)), 1e-15);

  metric untouched(5.0, 5.0, 5.0);
  EXPECT_FALSE(brindor::metric_union(metric(0.0, 0.0, 1.0), a, untouched));
  EXPECT_EQ(untouched.m11, 5.0);
}

TEST(MetricAlgebra, UnionContainsBothAndIntersectionIsContained) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> angle(0.0, 6.283185307179586);
  for (int n = 0; n < 300; ++n) {
    const metric a = random_metric(rng, 1e2), b = random_metric(rng, 1e2);
    metric u, x;
    ASSERT_TRUE(brindor::metric_union(a, b, u));
    ASSERT_TRUE(brindor::metric_intersection(a, b, x));
    for (int d = 0; d < 8; ++d) {
      const double th = angle(rng), ex = std::cos(th), ey = std::sin(th);
      // Squared length of the unit vector e in the metric. A smaller value means a larger size in
      // that direction, so the union must not exceed the smaller of the two and the intersection
      // must not fall below the larger.
      auto len2 = [&](const metric& m) { return m.m11 * ex * ex + 2.0 * m.m12 * ex * ey + m.m22 * ey * ey; };
      const double la = len2(a), lb = len2(b);
      EXPECT_LE(len2(u), std::fmin(la, lb) * (1.0 + 1e-9)) << n;
      EXPECT_GE(len2(x), std::fmax(la, lb) * (1.0 - 1e-9)) << n;
    }
  }
}

struct cholesky_case {
  metric m;
  bool ok;
  double f11, f12, f22;
};

TEST(MetricAlgebra, CholeskyTable) {
  // The factor satisfies f11^2 = m11, f11 f12 = m12 and f12^2 + f22^2 = m22: (4, 2, 5) gives 2, 1,
  // 2. A zero m11 is accepted when m12 is zero as well; (0, 1, 4) is refused, since no f12 gives 0
  // * f12 = 1.
  const cholesky_case cases[] = {
      {metric(4.0, 2.0, 5.0), true, 2.0, 1.0, 2.0},
      {metric(0.0, 0.0, 4.0), true, 0.0, 0.0, 2.0},
      {metric(1.0, 0.0, 1.0), true, 1.0, 0.0, 1.0},
      {metric(0.0, 1.0, 4.0), false, 0, 0, 0},
      {metric(0.0, 0.0, -1.0), false, 0, 0, 0},
      {metric(-1.0, 0.0, 1.0), false, 0, 0, 0},
      {metric(1.0, 2.0, 1.0), false, 0, 0, 0},
  };
  for (const auto& k : cases) {
    double f[3] = {};
    EXPECT_EQ(brindor::cholesky_2x2(k.m, f), k.ok) << k.m.m11 << " " << k.m.m12 << " " << k.m.m22;
    if (k.ok) {
      EXPECT_EQ(f[0], k.f11);
      EXPECT_EQ(f[1], k.f12);
      EXPECT_EQ(f[2], k.f22);
    }
  }
}

TEST(MetricAlgebra, SizesAndEigenvalueValidity) {
  const double big = brindor::LARGEST_DOUBLE;
  const double d1[2] = {4.0, 0.25};
  double h[2];
  brindor::sizes_from_eigenvalues(d1, h);
  EXPECT_EQ(h[0], 0.5);
  EXPECT_EQ(h[1], 2.0);
  EXPECT_TRUE(brindor::eigenvalues_valid(d1));
  // The two ends of the range: a zero eigenvalue gives the largest double instead of infinity, and
  // the largest eigenvalue gives a size of exactly 0. The sizes are defined, yet the pair does not
  // count as valid.
  const double d2[2] = {0.0, big};
  brindor::sizes_from_eigenvalues(d2, h);
  EXPECT_EQ(h[0], big);
  EXPECT_EQ(h[1], 0.0);
  EXPECT_FALSE(brindor::eigenvalues_valid(d2));
  const double d3[2] = {NaN, 1.0};
  EXPECT_FALSE(brindor::eigenvalues_valid(d3));
}

struct validity_case {
  const char* name;
  metric m;
  bool valid;
};

TEST(MetricAlgebra, ValidityRule) {
  // The rows at 1e300 and 1e-300 are valid although the plain product m11 * m22 would overflow or
  // vanish, so the rule cannot rest on that product. At 1e308 the sum of the diagonal overflows
  // and the metric is refused.
  const validity_case cases[] = {
      {"identity", metric(1.0, 0.0, 1.0), true},
      {"anisotropic", oriented(1e-3, 1e3, 0.7), true},
      {"tiny sizes", metric(1e300, 0.0, 1e300), true},
      {"huge sizes", metric(1e-300, 0.0, 1e-300), true},
      {"zero", metric(0.0, 0.0, 0.0), false},
      {"singular", metric(1.0, 1.0, 1.0), false},
      {"indefinite", metric(1.0, 2.0, 1.0), false},
      {"negative definite", metric(-1.0, 0.0, -1.0), false},
      {"overflowing eigenvalues", metric(1e308, 0.0, 1e308), false},
      {"NaN entry", metric(NaN, 0.0, 1.0), false},
      {"NaN off-diagonal", metric(1.0, NaN, 1.0), false},
      {"infinite entry", metric(INF, 0.0, 1.0), false},
  };
  for (const auto& k : cases) EXPECT_EQ(brindor::metric_is_valid(k.m), k.valid) << k.name;
}

}  // namespace
