// The inline refined 2x2 solve of the circumcircle kernels is bitwise the shared
// solve_sym_2x2_refined, on well-conditioned, ill-conditioned, scaled and non-finite
// systems, for every number of refinement rounds the kernels may use.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "measures/circumcircle_kernels.h"
#include "mesh/geometric_solvers.h"
#include "mesh/random.h"

namespace {

double uniform(brindor::mt19937_engine& g) { return double(g()) / 4294967296.0; }

TEST(CircumcircleKernels, InlineSolveIsBitwiseTheSharedSolve) {
  brindor::mt19937_engine g(12);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double scales[] = {1.0, 1e-150, 1e150, 1e-8, 3.0e7};
  std::size_t compared = 0;
  for (const double scale : scales)
    for (int trial = 0; trial < 4000; ++trial) {
      // The normal system of two edge vectors u, v: (u.u, u.v; u.v, v.v), right-hand side
      // (u.u, v.v), as the circumcentre solve sets it up; every 5th pair nearly parallel.
      const double ux = scale * (uniform(g) - 0.5), uy = scale * (uniform(g) - 0.5);
      double vx = scale * (uniform(g) - 0.5), vy = scale * (uniform(g) - 0.5);
      if (trial % 5 == 0) vx = ux * (1.0 + 1e-9 * uniform(g)), vy = uy;
      double a = ux * ux + uy * uy, b = ux * vx + uy * vy, c = vx * vx + vy * vy;
      if (trial % 97 == 0) a = nan;
      if (trial % 89 == 0) c = inf;
      if (trial % 83 == 0) b = 0.0, c = 0.0;
      const double det = a * c - b * b;
      const double inv = 1.0 / det;
      for (unsigned steps = 0; steps <= 3; ++steps) {
        double x1 = 0.0, y1 = 0.0, x2 = 0.0, y2 = 0.0;
        (void)brindor::solve_sym_2x2_refined(a, b, c, inv, a, c, x1, y1, steps);
        brindor::circumcircle_kernels::solve_sym_2x2(a, b, c, inv, a, c, x2, y2, steps);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(x1), std::bit_cast<std::uint64_t>(x2)) << a << " " << b << " " << c;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(y1), std::bit_cast<std::uint64_t>(y2)) << a << " " << b << " " << c;
        ++compared;
      }
    }
  EXPECT_EQ(compared, 5u * 4000u * 4u);
}

}  // namespace
