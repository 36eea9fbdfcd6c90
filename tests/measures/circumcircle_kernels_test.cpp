// The circumcircle kernel of the Delaunay measure: its centre is equidistant from the three
// corners, on well-shaped triangles at every scale, and a flat triangle has no circle.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "measures/circumcircle_kernels.h"
#include "mesh/random.h"

namespace {

double uniform(brindor::mt19937_engine& g) { return double(g()) / 4294967296.0; }

double dist2(const double* p, const double* c) {
  const double dx = p[0] - c[0], dy = p[1] - c[1];
  return dx * dx + dy * dy;
}

TEST(CircumcircleKernels, CentreIsEquidistantFromTheCorners) {
  brindor::mt19937_engine g(12);
  // Scales at which the squared determinant of the normal system is representable.
  const double scales[] = {1.0, 1e-60, 1e60, 1e-8, 3.0e7};
  for (const double scale : scales)
    for (int trial = 0; trial < 2000; ++trial) {
      double p[3][2];
      for (auto& q : p) {
        q[0] = scale * (uniform(g) - 0.5);
        q[1] = scale * (uniform(g) - 0.5);
      }
      const double area2 = (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[1][1] - p[0][1]) * (p[2][0] - p[0][0]);
      const double longest2 = std::fmax(dist2(p[0], p[1]), std::fmax(dist2(p[1], p[2]), dist2(p[2], p[0])));
      if (std::fabs(area2) < 0.05 * longest2) continue;  // well-shaped triangles only
      double r2 = 0.0, centre[2];
      brindor::circumcircle_kernels::circumcircle(p[0], p[1], p[2], r2, centre);
      for (const auto& q : p) EXPECT_NEAR(dist2(q, centre) / r2, 1.0, 1e-9) << scale << " " << trial;
    }
}

TEST(CircumcircleKernels, FlatTriangleHasNoCircle) {
  const double a[2] = {0, 0}, b[2] = {1, 1}, c[2] = {2, 2}, d[2] = {0, 0};
  double r2 = 0.0, centre[2];
  brindor::circumcircle_kernels::circumcircle(a, b, c, r2, centre);
  EXPECT_EQ(r2, DBL_MAX);
  brindor::circumcircle_kernels::circumcircle(a, b, d, r2, centre);
  EXPECT_EQ(r2, DBL_MAX);
}

}  // namespace
