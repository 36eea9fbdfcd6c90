// Tests of the geometric kernels: tables of solver, cross-product, intersection and
// barycentric cases (near-parallel, degenerate and NaN inputs included), and randomised
// checks against a quadruple-precision reference.
#include "mesh/geometric_solvers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "mesh/random.h"
#include "pexum/dense2d.h"

namespace {

using brindor::barycentric_T3;
using brindor::bounding_box_of_flagged;
using brindor::intersect_segments_2D;
using brindor::robust_cross_2D;
using brindor::robust_cross_norm_3D;
using brindor::solve_2x2_refined;
using brindor::solve_sym_2x2_refined;
using brindor::vertex_angle_3D;

using quad = __float128;  // reference arithmetic: products of doubles are exact in it

// Besides being a test input, NaN marks a table field as not given, so such fields are tested with
// isnan and not with ==.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double LARGEST = std::numeric_limits<double>::max();
constexpr double EPS = std::numeric_limits<double>::epsilon();

double to_double(quad q) { return static_cast<double>(q); }
// Written out because the C++ standard promises no absolute value function for __float128.
quad quad_abs(quad q) { return q < 0 ? -q : q; }

// Uniform double in [lo, hi) from the project's generator.
double uniform(brindor::mt19937_engine& g, double lo, double hi) {
  // The generator gives 32 bits, so dividing by 2^32 stays below 1: a draw of 2^31 gives 0.5 and
  // hence the middle of the range.
  return lo + (hi - lo) * (static_cast<double>(g()) / 4294967296.0);
}

// ---------------------------------------------------------------- 2x2 solves

struct solve_case {
  const char* name;
  double a, b, c, d;  // columns (a, b) and (c, d)
  double inv;         // NaN: use 1 / (a d - b c)
  double r1, r2;
  unsigned steps;
  // The solver returns the rounds it did not use: 5 allowed and a stop in the first one give 4,
  // and 0 means that the rounds ran out.
  int expected_left;  // -1: only "at least one round done"
  double tol;         // relative error allowed against the exact solution; NaN: not checked
};

TEST(Solve2x2Refined, TableOfCases) {
  // In the last row the determinant is 2 * 3 - 1 * 1 = 5, so 0.5 / 5 is half the inverse. The
  // first estimate is off by 1/2 of the solution and three rounds bring that to 1/16, far from
  // converged, which is why 0 rounds are left and the accuracy is not checked. The nearly singular
  // row has a condition number of about 4e9, and 4e9 * EPS is about 9e-7, hence its tolerance of
  // 1e-6.
  const solve_case cases[] = {
      {"identity stops after the first correction", 1, 0, 0, 1, NaN, 3, -7, 5, 4, 0},
      {"no refinement rounds", 2, 1, 1, 3, NaN, 1, 2, 0, 0, 4 * EPS},
      {"zero right-hand side", 2, 1, 1, 3, NaN, 0, 0, 4, 3, 0},
      {"well conditioned", 4, 1, 2, 5, NaN, 1, 3, 6, -1, 8 * EPS},
      {"nearly singular", 1, 1, 1, 1 + 1e-9, NaN, 2, 2 + 1e-9, 4, -1, 1e-6},
      {"half the inverse: refinement needs every round", 2, 1, 1, 3, 0.5 / 5.0, 1, 2, 3, 0, NaN},
  };
  for (const solve_case& k : cases) {
    SCOPED_TRACE(k.name);
    const double inv = std::isnan(k.inv) ? 1.0 / (k.a * k.d - k.b * k.c) : k.inv;
    // NaN as a start value makes the comparisons below fail if the solver leaves an output
    // unwritten.
    double x = NaN, y = NaN;
    const unsigned left = solve_2x2_refined(k.a, k.b, k.c, k.d, inv, k.r1, k.r2, x, y, k.steps);
    if (k.expected_left >= 0) {
      EXPECT_EQ(left, static_cast<unsigned>(k.expected_left));
    } else {
      EXPECT_LT(left, k.steps);
    }
    if (std::isnan(k.tol)) continue;
    // Exact solution of a x + c y = r1, b x + d y = r2.
    const quad det = quad(k.a) * k.d - quad(k.b) * k.c;
    // Cramer's rule. Widening the first factor makes the whole product quad. For the well
    // conditioned row: det = 4 * 5 - 1 * 2 = 18, x = (5 * 1 - 2 * 3) / 18 = -1/18 and y = (4 * 3 -
    // 1 * 1) / 18 = 11/18.
    const double xr = to_double((quad(k.d) * k.r1 - quad(k.c) * k.r2) / det);
    const double yr = to_double((quad(k.a) * k.r2 - quad(k.b) * k.r1) / det);
    // The tolerance is purely relative, so a zero solution or a tol of 0 demands an exact match.
    EXPECT_NEAR(x, xr, k.tol * std::fabs(xr));
    EXPECT_NEAR(y, yr, k.tol * std::fabs(yr));
  }
}

TEST(Solve2x2Refined, IdentityIsExact) {
  double x = 0, y = 0;
  EXPECT_EQ(solve_2x2_refined(1, 0, 0, 1, 1, 3, -7, x, y, 5), 4u);
  EXPECT_EQ(x, 3.0);
  EXPECT_EQ(y, -7.0);
}

TEST(Solve2x2Refined, ApproximateInverseIsRefinedToConvergence) {
  // With half the true inverse every round halves the error, so the stop rule is met after
  // about 40 rounds, not at the first one and not never.
  double x = 0, y = 0;
  const unsigned steps = 100;
  const unsigned left = solve_2x2_refined(2, 1, 1, 3, 0.5 / 5.0, 1, 2, x, y, steps);
  EXPECT_GT(left, 0u);
  // More than 30 rounds must have run. About 40 halvings shrink the first error to roughly 1e-12
  // of its size, which fits the 1e-11 allowed below.
  EXPECT_LT(left, steps - 30);
  EXPECT_NEAR(x, 0.2, 1e-11);  // 2x + y = 1, x + 3y = 2
  EXPECT_NEAR(y, 0.6, 1e-11);
}

TEST(Solve2x2Refined, NaNCountsAsConverged) {
  const struct {
    const char* name;
    double a, b, c, d, inv, r1, r2;
  } cases[] = {
      {"NaN inverse", 1, 0, 0, 1, NaN, 1, 1},
      {"singular matrix, infinite inverse", 1, 1, 1, 1, std::numeric_limits<double>::infinity(), 1, 1},
      {"NaN right-hand side", 2, 1, 1, 3, 0.2, NaN, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    double x = 0, y = 0;
    // One of the 6 rounds is used, just as for a clean convergence, so the return value cannot
    // reveal the failure; a caller has to look at x and y. In the singular row the NaN comes from
    // 0 times infinity.
    EXPECT_EQ(solve_2x2_refined(k.a, k.b, k.c, k.d, k.inv, k.r1, k.r2, x, y, 6), 5u);
    EXPECT_TRUE(std::isnan(x));
    EXPECT_TRUE(std::isnan(y));
    // b equals c in each of these rows, so (a, b, d) describes the same matrix to the symmetric
    // solver.
    EXPECT_EQ(solve_sym_2x2_refined(k.a, k.b, k.d, k.inv, k.r1, k.r2, x, y, 6), 5u);
    EXPECT_TRUE(std::isnan(x));
  }
}

TEST(SolveSym2x2Refined, TableOfCases) {
  const struct {
    const char* name;
    // Here c is the lower right entry of the matrix with rows (a, b) and (b, c), unlike in
    // solve_case, where it is the top of the second column.
    double a, b, c, r1, r2;
    unsigned steps;
    double tol;  // relative error allowed against the exact solution
  } cases[] = {
      {"diagonal", 2, 0, 4, 1, 1, 2, 0},
      {"symmetric positive definite", 4, 1, 3, 1, 2, 2, 2 * EPS},
      {"indefinite", 1, 2, 1, 3, 0, 2, 2 * EPS},
      {"circumcircle system of an equilateral triangle", 1.0, 0.5, 1.0, 1.0, 1.0, 2, 2 * EPS},
      {"nearly singular", 1, 1, 1 + 1e-8, 2, 2 + 1e-8, 4, 1e-7},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    double x = 0, y = 0;
    const double inv = 1.0 / (k.a * k.c - k.b * k.b);
    const unsigned left = solve_sym_2x2_refined(k.a, k.b, k.c, inv, k.r1, k.r2, x, y, k.steps);
    EXPECT_LT(left, k.steps);
    const quad det = quad(k.a) * k.c - quad(k.b) * k.b;
    // For the positive definite row: det = 4 * 3 - 1 * 1 = 11, x = (3 * 1 - 1 * 2) / 11 = 1/11 and
    // y = (4 * 2 - 1 * 1) / 11 = 7/11.
    const double xr = to_double((quad(k.c) * k.r1 - quad(k.b) * k.r2) / det);
    const double yr = to_double((quad(k.a) * k.r2 - quad(k.b) * k.r1) / det);
    EXPECT_NEAR(x, xr, k.tol * std::fabs(xr));
    EXPECT_NEAR(y, yr, k.tol * std::fabs(yr));
    // The general solver on the same symmetric matrix performs the same operations.
    double gx = 0, gy = 0;
    // The results are compared bit for bit, so the two solvers must keep the same order of
    // operations. Rearranging one of them, even in an algebraically equal way, can break this.
    EXPECT_EQ(solve_2x2_refined(k.a, k.b, k.b, k.c, inv, k.r1, k.r2, gx, gy, k.steps), left);
    EXPECT_EQ(gx, x);
    EXPECT_EQ(gy, y);
  }
}

// ---------------------------------------------------------------- cross products

TEST(RobustCross2D, TableOfCases) {
  // The cross product is ux * wy - wx * uy. The difference form puts w - u in place of w, which
  // changes nothing mathematically but avoids cancellation when the vectors are close. For (1, 0)
  // and (1, 1e-9), |w - u|^2 is 1e-18, far below 1, so it applies; for the orthogonal unit vectors
  // it is 2, so the plain product is used.
  const struct {
    const char* name;
    double ux, uy, wx, wy;
    double expected;
  } cases[] = {
      {"nearly equal vectors use the difference form", 1, 0, 1, 1e-9, 1e-9},
      {"orthogonal unit vectors", 1, 0, 0, 1, 1},
      {"clockwise pair", 0, 1, 1, 0, -1},
      {"parallel", 2, 4, 1, 2, 0},
      {"zero vector", 0, 0, 3, 4, 0},
      // |w - u|^2 equals min(|u|^2, |w|^2) exactly: the plain product (which rounds
      // differently from the difference form here).
      {"tie takes the plain product", 0x1.26070e9aa216bp-1, 0x1.2ae996b00ccc8p-1,
       -0x1.bf6871d49f709p-3, 0x1.9417711f54ce8p-1, 0x1.295c020b38522p-1},
      // |w - u|^2 one rounding below the minimum: the difference form.
      {"just below the tie takes the difference form", 0x1.d20566f72dc77p-1,
       -0x1.a49f69e0bb681p-2, 0x1.9f254142650ffp-1, 0x1.2a6e310e433ebp-1, 0x1.ba28597748098p-1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Equality must be exact here: in the two tie rows the forms differ only in rounding, so a
    // tolerance would hide which one was chosen.
    EXPECT_EQ(robust_cross_2D(k.ux, k.uy, k.wx, k.wy), k.expected);
  }
  EXPECT_TRUE(std::isnan(robust_cross_2D(NaN, 0, 1, 1)));
  EXPECT_TRUE(std::isnan(robust_cross_2D(1, 0, 1, NaN)));
}

TEST(RobustCross2D, NearlyEqualVectorsKeepRelativeAccuracy) {
  brindor::mt19937_engine g;
  for (int i = 0; i < 2000; ++i) {
    const double ux = uniform(g, -1, 1), uy = uniform(g, -1, 1);
    // h runs from 2^-5 down to 2^-44, so w agrees with u in up to about 44 leading bits.
    const double h = std::ldexp(1.0, -static_cast<int>(g() % 40) - 5);
    const double wx = ux + h * uniform(g, -1, 1), wy = uy + h * uniform(g, -1, 1);
    // Taken from the stored wx and wy, so that the rounding made when building w is not charged to
    // the function.
    const quad exact = quad(ux) * wy - quad(wx) * uy;
    const double got = robust_cross_2D(ux, uy, wx, wy);
    // Error bound of the difference form: a few roundings of |u| |w - u|.
    const double bound = 4 * EPS * std::hypot(ux, uy) * std::hypot(wx - ux, wy - uy);
    ASSERT_LE(std::fabs(to_double(quad(got) - exact)), bound) << "case " << i;
  }
}

TEST(RobustCrossNorm3D, TableOfCases) {
  const struct {
    const char* name;
    double u[3], w[3];
    // A length, so the sign of the 2-D product is lost. In the planar row 3 * 2 - 1 * 1 = 5.
    double expected;
  } cases[] = {
      {"orthogonal unit vectors", {1, 0, 0}, {0, 0, 1}, 1},
      {"parallel", {1, 2, 3}, {2, 4, 6}, 0},
      {"nearly equal vectors", {1, 0, 0}, {1, 1e-9, 0}, 1e-9},
      {"planar pair equals the 2-D product's size", {3, 1, 0}, {1, 2, 0}, 5},
      {"zero vector", {0, 0, 0}, {1, 1, 1}, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(robust_cross_norm_3D(k.u[0], k.u[1], k.u[2], k.w[0], k.w[1], k.w[2]), k.expected);
  }
  EXPECT_TRUE(std::isnan(robust_cross_norm_3D(NaN, 0, 0, 1, 1, 1)));
}

TEST(VertexAngle3D, TableOfCases) {
  const struct {
    const char* name;
    // The angle is the one at p0, between the directions to p1 and p2. A direction of length zero
    // gives 0, not NaN.
    double p0[3], p1[3], p2[3];
    double expected;
  } cases[] = {
      {"p1 equals p0", {1, 2, 3}, {1, 2, 3}, {4, 5, 6}, 0},
      {"right angle", {0, 0, 0}, {2, 0, 0}, {0, 0, 3}, std::numbers::pi / 2},
      {"straight angle", {0, 0, 0}, {1, 1, 1}, {-2, -2, -2}, std::numbers::pi},
      {"same direction", {0, 0, 0}, {1, 1, 0}, {3, 3, 0}, 0},
      {"unsigned for either orientation", {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, std::numbers::pi / 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The tolerance is absolute: 4 * EPS is two spacings of the doubles near pi, the largest angle
    // possible.
    EXPECT_NEAR(vertex_angle_3D(k.p0, k.p1, k.p2), k.expected, 4 * EPS);
  }
  const double p0[3] = {0, 0, 0}, p1[3] = {1, 0, 0}, p2[3] = {0.5, std::sqrt(0.75), 0};
  // The three points form an equilateral triangle of side 1, so the angle is 60 degrees.
  EXPECT_NEAR(vertex_angle_3D(p0, p1, p2), std::numbers::pi / 3, 4 * EPS);
  const double bad[3] = {NaN, 0, 0};
  EXPECT_TRUE(std::isnan(vertex_angle_3D(p0, bad, p2)));
}

// ---------------------------------------------------------------- segment intersection

struct segment_case {
  const char* name;
  double a0[2], a1[2], b0[2], b1[2];
  bool parallel;
  // s counts lengths of a from a0 and t lengths of b from b0. They belong to the infinite lines
  // and are not clamped: a crossing at x = 3 with a from 0 to 1 gives s = 3.
  double s, t;       // expected parameters (LARGEST when parallel)
  // A squared distance: the lines y = 0 and y = 2 give 4, and the points (0, 0) and (3, 4) give
  // 25. It is 0 for lines that cross.
  double distance2;  // expected result
};

TEST(IntersectSegments2D, TableOfCases) {
  const segment_case cases[] = {
      {"crossing at both midpoints", {0, 0}, {2, 0}, {1, -1}, {1, 1}, false, 0.5, 0.5, 0},
      {"parallel, equal lengths: distance across u",
       {0, 0}, {1, 0}, {0, 1}, {1, 1}, true, LARGEST, LARGEST, 1},
      {"parallel, b longer: distance across w",
       {0, 0}, {1, 0}, {0, 2}, {4, 2}, true, LARGEST, LARGEST, 4},
      {"opposite directions are parallel", {0, 0}, {3, 0}, {5, -1}, {1, -1}, true, LARGEST,
       LARGEST, 1},
      {"collinear overlapping", {0, 0}, {2, 0}, {1, 0}, {3, 0}, true, LARGEST, LARGEST, 0},
      {"meeting at an end point", {0, 0}, {1, 1}, {1, 1}, {2, 0}, false, 1, 0, 0},
      {"lines cross outside both segments", {0, 0}, {1, 0}, {3, -1}, {3, 1}, false, 3, 0.5, 0},
      {"b reversed", {0, 0}, {4, 0}, {1, 2}, {1, -2}, false, 0.25, 0.5, 0},
      // Angle 1e-13, below the relative tolerance of 1e-12: parallel, however short the
      // difference of the directions is.
      {"near-parallel, same direction", {0, 0}, {1, 0}, {0, 1}, {1, 1 + 1e-13}, true, LARGEST,
       LARGEST, 1},
      {"near-parallel, opposite direction", {0, 0}, {1, 0}, {1, 1}, {0, 1 - 1e-13}, true,
       LARGEST, LARGEST, 1},
      // Angle 1e-10: not parallel; the lines meet far away, at x = -1e10.
      {"small angle above the tolerance", {0, 0}, {1, 0}, {0, 1}, {1, 1 + 1e-10}, false,
       -1e10, -1e10, 0},
      {"a is a point off the line of b", {0, 0}, {0, 0}, {1, -1}, {1, 1}, true, LARGEST,
       LARGEST, 1},
      {"both are points: distance of the points", {0, 0}, {0, 0}, {3, 4}, {3, 4}, true,
       LARGEST, LARGEST, 25},
  };
  for (const segment_case& k : cases) {
    SCOPED_TRACE(k.name);
    // Starts as the wrong answer, so the check below fails if the function does not write the
    // flag.
    bool parallel = !k.parallel;
    double s = 0, t = 0;
    const double r = intersect_segments_2D(k.a0, k.a1, k.b0, k.b1, parallel, s, t);
    EXPECT_EQ(parallel, k.parallel);
    if (k.parallel) {
      EXPECT_EQ(s, LARGEST);
      EXPECT_EQ(t, LARGEST);
      EXPECT_NEAR(r, k.distance2, 1e-12 * (1 + k.distance2));
    } else {
      EXPECT_EQ(r, 0.0);
      // The relative part is needed for the small-angle row: 1 + 1e-10 rounds to a double whose
      // distance from 1 is about 8e-8 too large in relative terms, and s near -1e10 inherits that.
      // The fixed 8 * EPS covers expected values of 0.
      EXPECT_NEAR(s, k.s, 1e-6 * std::fabs(k.s) + 8 * EPS);
      EXPECT_NEAR(t, k.t, 1e-6 * std::fabs(k.t) + 8 * EPS);
    }
  }
}

TEST(IntersectSegments2D, PartExamplesAreExact) {
  const double a0[2] = {0, 0}, a1[2] = {2, 0}, b0[2] = {1, -1}, b1[2] = {1, 1};
  bool parallel = true;
  double s = 0, t = 0;
  EXPECT_EQ(intersect_segments_2D(a0, a1, b0, b1, parallel, s, t), 0.0);
  EXPECT_FALSE(parallel);
  // With u = (2, 0), w = (0, 2) and b0 - a0 = (1, -1) the determinant is 4, so s = (1 * 2 - 0) / 4
  // and t = (0 + 2 * 1) / 4. Small integers and a power of two leave nothing to round.
  EXPECT_EQ(s, 0.5);
  EXPECT_EQ(t, 0.5);
}

TEST(IntersectSegments2D, NaNInputIsNotParallelAndGivesNaNParameters) {
  const double a0[2] = {0, 0}, a1[2] = {NaN, 0}, b0[2] = {1, -1}, b1[2] = {1, 1};
  bool parallel = true;
  double s = 0, t = 0;
  // The result 0 is the same as for a real crossing, so neither it nor the flag tells a caller
  // that the input was NaN.
  EXPECT_EQ(intersect_segments_2D(a0, a1, b0, b1, parallel, s, t), 0.0);
  EXPECT_FALSE(parallel);
  EXPECT_TRUE(std::isnan(s));
  EXPECT_TRUE(std::isnan(t));
  // Neither parameter can pass a range test [0, 1].
  EXPECT_FALSE(s >= 0 && s <= 1);
}

// Random segment pairs at angles from 1e-15 to 1e-1, in the same and in opposite directions
// and at several scales: the parallel flag follows sin^2 <= 1e-24 whatever the lengths, and
// the parameters of non-parallel pairs match the quadruple-precision solution.
TEST(IntersectSegments2D, ParallelRuleAndParametersAgainstReference) {
  brindor::mt19937_engine g;
  int parallel_seen = 0, crossing_seen = 0;
  for (int i = 0; i < 20000; ++i) {
    const double scale = std::ldexp(1.0, static_cast<int>(g() % 21) - 10);
    const double alpha = uniform(g, 0, 2 * std::numbers::pi);
    // The exponent is uniform, so each decade of angles is equally likely, and about 3 of the 14
    // decades lie below the parallel limit of 1e-12. Adding pi turns a pair into nearly opposite
    // directions.
    const double theta = std::pow(10.0, uniform(g, -15, -1)) * ((g() & 1) ? 1 : -1) +
                         ((g() & 1) ? std::numbers::pi : 0.0);
    const double la = scale * uniform(g, 0.1, 2), lb = scale * uniform(g, 0.1, 2);
    const double a0[2] = {scale * uniform(g, -1, 1), scale * uniform(g, -1, 1)};
    const double a1[2] = {a0[0] + la * std::cos(alpha), a0[1] + la * std::sin(alpha)};
    const double b0[2] = {scale * uniform(g, -1, 1), scale * uniform(g, -1, 1)};
    const double b1[2] = {b0[0] + lb * std::cos(alpha + theta),
                          b0[1] + lb * std::sin(alpha + theta)};

    // Reference on the rounded inputs.
    const quad ux = quad(a1[0]) - a0[0], uy = quad(a1[1]) - a0[1];
    const quad wx = quad(b1[0]) - b0[0], wy = quad(b1[1]) - b0[1];
    const quad k = ux * wy - wx * uy;
    const quad uu = ux * ux + uy * uy, ww = wx * wx + wy * wy;
    // Computed from the stored points and not from theta, because rounding the end points can turn
    // a short segment by an amount comparable to the smallest angles. Dividing by both squared
    // lengths removes the scale.
    const double sin2 = to_double(k * k / (uu * ww));

    bool parallel = false;
    double s = 0, t = 0;
    intersect_segments_2D(a0, a1, b0, b1, parallel, s, t);
    SCOPED_TRACE(i);
    // Between 0.9e-24 and 1.1e-24 either answer is accepted, since rounding inside the function
    // may tip the decision there.
    if (sin2 < 0.9e-24) {
      ASSERT_TRUE(parallel) << "sin^2 = " << sin2;
    }
    if (sin2 > 1.1e-24) {
      ASSERT_FALSE(parallel) << "sin^2 = " << sin2;
    }
    if (parallel) {
      ++parallel_seen;
      continue;
    }
    ++crossing_seen;
    const quad ex = quad(b0[0]) - a0[0], ey = quad(b0[1]) - a0[1];
    // From a0 + s u = b0 + t w with e = b0 - a0: crossing with w removes t and gives s = (e x w) /
    // (u x w), crossing with u removes s and gives t = (e x u) / (u x w).
    const double s_ref = to_double((ex * wy - wx * ey) / k);
    const double t_ref = to_double((ex * uy - ux * ey) / k);
    // The intersection is conditioned by 1 / sin of the angle.
    const double reach = to_double((quad_abs(ex) + quad_abs(ey)) / la) + 2;
    const double tol = 64 * EPS * reach / std::sqrt(sin2);
    ASSERT_NEAR(s, s_ref, tol * (1 + std::fabs(s_ref)));
    // t is measured in lengths of b, so the same error in space is la / lb times as large in t as
    // in s.
    ASSERT_NEAR(t, t_ref, tol * (1 + std::fabs(t_ref)) * la / lb + tol);
  }
  // Guards the test itself: both branches must have been exercised often enough to mean something.
  EXPECT_GT(parallel_seen, 1000);
  EXPECT_GT(crossing_seen, 1000);
}

// ---------------------------------------------------------------- barycentric coordinates

zorv::dense2D<double> positions_of(const std::vector<double>& xy) {
  // The flat list x0, y0, x1, y1, ... becomes one column per node, with x in row 0 and y in row 1.
  zorv::dense2D<double> pos(2, xy.size() / 2);
  for (std::size_t j = 0; j < xy.size() / 2; ++j) {
    pos(0, j) = xy[2 * j];
    pos(1, j) = xy[2 * j + 1];
  }
  return pos;
}

TEST(BarycentricT3, TableOfCases) {
  const struct {
    const char* name;
    std::vector<double> xy;  // p0, p1, p2
    double P[2];
    // l0 and l1 are the weights of nodes 0 and 1, and node 2 has the rest, 1 - l0 - l1. det is
    // twice the signed area, negative for a clockwise triangle. In the short-side row P = 0.6 *
    // (0.001, 0) + 0.1 * (0.5, 10) = (0.0506, 1), with weight 0.3 on the origin.
    double l0, l1, det;
    double tol;  // 0: exact
  } cases[] = {
      {"node 0 exactly", {0, 0, 1, 0, 0, 1}, {0, 0}, 1, 0, 1, 0},
      {"node 1 exactly", {0, 0, 1, 0, 0, 1}, {1, 0}, 0, 1, 1, 0},
      {"node 2", {0, 0, 1, 0, 0, 1}, {0, 1}, 0, 0, 1, 0},
      {"centroid", {0, 0, 1, 0, 0, 1}, {1.0 / 3, 1.0 / 3}, 1.0 / 3, 1.0 / 3, 1, 2 * EPS},
      {"clockwise triangle: negative area", {0, 0, 0, 1, 1, 0}, {0.25, 0.5}, 0.25, 0.5, -1,
       2 * EPS},
      {"outside the triangle", {0, 0, 2, 0, 0, 2}, {2, 2}, -1, 1, 4, 2 * EPS},
      // p0-p1 is the shortest side, so the solve runs in the frame (p0 - p2, p1 - p0).
      {"short side p0-p1", {0, 0, 1e-3, 0, 0.5, 10}, {0.0506, 1}, 0.3, 0.6, 1e-2, 1e-11},
      {"degenerate: collinear nodes", {0, 0, 1, 1, 2, 2}, {1, 0}, 0, 0, 0, 0},
      {"degenerate: coincident nodes", {1, 1, 1, 1, 1, 1}, {0, 0}, 0, 0, 0, 0},
      // The exact-node shortcut comes before the degeneracy test.
      {"degenerate triangle, P at node 0", {0, 0, 1, 1, 2, 2}, {0, 0}, 1, 0, 0, 0},
      {"degenerate triangle, P at node 1", {0, 0, 1, 1, 2, 2}, {1, 1}, 0, 1, 0, 0},
  };
  const std::uint32_t nodes[3] = {0, 1, 2};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const zorv::dense2D<double> pos = positions_of(k.xy);
    double l0 = NaN, l1 = NaN;
    const double det = barycentric_T3(pos, nodes, k.P, l0, l1);
    if (k.tol == 0) {
      EXPECT_EQ(det, k.det);
      EXPECT_EQ(l0, k.l0);
      EXPECT_EQ(l1, k.l1);
    } else {
      EXPECT_NEAR(det, k.det, 8 * EPS * std::fabs(k.det));
      EXPECT_NEAR(l0, k.l0, k.tol);
      EXPECT_NEAR(l1, k.l1, k.tol);
    }
  }
}

TEST(BarycentricT3, NodeIdsSelectColumns) {
  const zorv::dense2D<double> pos = positions_of({9, 9, 0, 0, 9, 9, 4, 0, 0, 4});
  // Columns 0 and 2 hold (9, 9) as decoys, so using positions 0 to 2 instead of the ids would
  // show. P = (1, 2) is 0.5 * (0, 4) + 0.25 * (0, 0) + 0.25 * (4, 0).
  const std::uint32_t nodes[3] = {4, 1, 3};  // (0, 4), (0, 0), (4, 0)
  const double P[2] = {1, 2};
  double l0 = 0, l1 = 0;
  EXPECT_NEAR(barycentric_T3(pos, nodes, P, l0, l1), 16, 16 * EPS);
  EXPECT_NEAR(l0, 0.5, 2 * EPS);
  EXPECT_NEAR(l1, 0.25, 2 * EPS);
}

TEST(BarycentricT3, NaNInputs) {
  const std::uint32_t nodes[3] = {0, 1, 2};
  {
    const zorv::dense2D<double> pos = positions_of({0, 0, 1, 0, 0, 1});
    const double P[2] = {NaN, 0.5};
    double l0 = 0, l1 = 0;
    // det depends on the nodes alone, so it stays 1 while the coordinates of a NaN point are NaN.
    EXPECT_EQ(barycentric_T3(pos, nodes, P, l0, l1), 1.0);
    EXPECT_TRUE(std::isnan(l0));
    EXPECT_TRUE(std::isnan(l1));
  }
  {
    const zorv::dense2D<double> pos = positions_of({0, 0, NaN, 0, 0, 1});
    const double P[2] = {0.2, 0.2};
    double l0 = 0, l1 = 0;
    // A NaN det is not equal to 0, so this is not reported as a degenerate triangle.
    EXPECT_TRUE(std::isnan(barycentric_T3(pos, nodes, P, l0, l1)));
    EXPECT_TRUE(std::isnan(l0) || std::isnan(l1));
  }
}

// Random and thin triangles: the coordinates rebuild P, and agree with the reference.
TEST(BarycentricT3, RebuildsThePointOnRandomTriangles) {
  brindor::mt19937_engine g;
  const std::uint32_t nodes[3] = {0, 1, 2};
  for (int i = 0; i < 5000; ++i) {
    const double thin = std::ldexp(1.0, -static_cast<int>(g() % 30));
    std::vector<double> xy(6);
    for (double& v : xy) v = uniform(g, -1, 1);
    // Squeeze one node towards the middle of the opposite side to make thin triangles.
    const std::size_t m = g() % 3, p = (m + 1) % 3, q = (m + 2) % 3;
    for (std::size_t c = 0; c < 2; ++c) {
      const double mid = 0.5 * (xy[2 * p + c] + xy[2 * q + c]);
      // Scales the node's distance from the midpoint, and with it the area, by thin, which ranges
      // from 1 down to 2^-29.
      xy[2 * m + c] = mid + thin * (xy[2 * m + c] - mid);
    }
    const zorv::dense2D<double> pos = positions_of(xy);
    const double P[2] = {uniform(g, -1, 1), uniform(g, -1, 1)};
    double l0 = 0, l1 = 0;
    const double det = barycentric_T3(pos, nodes, P, l0, l1);
    // 0 is the answer for degenerate triangles, and even the thinnest ones here must not be
    // mistaken for one.
    ASSERT_NE(det, 0.0);
    // With p2 as origin, P - p2 = l0 * e0 + l1 * e1, which Cramer's rule solves below. The
    // function may work from another corner, so its rounding differs from this frame's.
    const quad e0x = quad(xy[0]) - xy[4], e0y = quad(xy[1]) - xy[5];
    const quad e1x = quad(xy[2]) - xy[4], e1y = quad(xy[3]) - xy[5];
    const quad qdet = e0x * e1y - e1x * e0y;
    const quad rx = quad(P[0]) - xy[4], ry = quad(P[1]) - xy[5];
    const double l0_ref = to_double((rx * e1y - e1x * ry) / qdet);
    const double l1_ref = to_double((e0x * ry - rx * e0y) / qdet);
    // Forward error of the 2x2 solve: a few roundings times the condition of [e0 e1].
    const double cond = to_double((e0x * e0x + e0y * e0y + e1x * e1x + e1y * e1y) / quad_abs(qdet));
    const double tol = 16 * EPS * cond * (1 + std::fabs(l0_ref) + std::fabs(l1_ref));
    ASSERT_NEAR(l0, l0_ref, tol) << "case " << i;
    ASSERT_NEAR(l1, l1_ref, tol) << "case " << i;
    // An absolute bound: edge components are at most 2 in size, so the two products in det add up
    // to at most 8.
    ASSERT_NEAR(det, to_double(qdet), 16 * EPS * 8);
  }
}

// ---------------------------------------------------------------- bounding box

TEST(BoundingBoxOfFlagged, TableOfCases) {
  // Nodes 0..39 at (i, -2 i); nodes 33 and 35 elsewhere.
  std::vector<double> xy;
  for (int i = 0; i < 40; ++i) {
    xy.push_back(i);
    xy.push_back(-2.0 * i);
  }
  // Moves node 33 off the line of the others, so that whether its bit was honoured is visible in
  // the box.
  xy[2 * 33] = -5;
  xy[2 * 33 + 1] = 7;
  const zorv::dense2D<double> pos = positions_of(xy);
  const struct {
    const char* name;
    // Bit b of word w flags node 32 * w + b: {0x5, 1 << 2} flags nodes 0, 2 and 34, which span x
    // from 0 to 34 and y from -68 to 0.
    std::vector<std::uint32_t> words;
    // The scan ends at the smallest of this length, the bits in the words and the node count. A
    // length of 33 drops bit 33 and leaves node 2 alone, and 1000 with one word still reads only
    // 32 bits.
    std::size_t bits;
    double lo[2], hi[2];
  } cases[] = {
      {"no bit set stays inverted", {0, 0}, 64, {LARGEST, LARGEST}, {-LARGEST, -LARGEST}},
      {"empty bit vector", {}, 0, {LARGEST, LARGEST}, {-LARGEST, -LARGEST}},
      {"single node", {1u << 3}, 32, {3, -6}, {3, -6}},
      {"nodes in two words", {0x5u, 1u << 2}, 64, {0, -68}, {34, 0}},
      {"node 33 moved", {0x4u, 1u << 1}, 64, {-5, -4}, {2, 7}},
      {"bits at or past the length are ignored", {0x4u, 1u << 1}, 33, {2, -4}, {2, -4}},
      {"bits past the last node are ignored", {0, 0x80000000u}, 64, {LARGEST, LARGEST},
       {-LARGEST, -LARGEST}},
      {"length beyond the words given", {1u << 5}, 1000, {5, -10}, {5, -10}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Zeros show that the function resets the box and does not extend the one passed in: for the
    // single node, lo[0] would otherwise stay 0 and not become 3.
    double lo[2] = {0, 0}, hi[2] = {0, 0};
    bounding_box_of_flagged(k.words, k.bits, pos, lo, hi);
    EXPECT_EQ(lo[0], k.lo[0]);
    EXPECT_EQ(lo[1], k.lo[1]);
    EXPECT_EQ(hi[0], k.hi[0]);
    EXPECT_EQ(hi[1], k.hi[1]);
  }
}

}  // namespace
