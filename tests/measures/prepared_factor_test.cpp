// The measures that take a metric factor computed once are bitwise the plain measures: the
// shape quality with its first corner's factor given (with or without its last root), and the Delaunay measure with the
// point's factor given, over random triangles with usable, degenerate, negative, huge and
// mixed metrics at their nodes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "measures/delaunay_measure.h"
#include "measures/metric_factor.h"
#include "measures/shape_quality.h"
#include "mesh/random.h"

namespace {

double uniform(brindor::mt19937_engine& g) { return double(g()) / 4294967296.0; }

constexpr double METRICS[][3] = {{1, 0, 1},     {0, 0, 0},       {100, 30, 25}, {1e-6, 0, 1e6}, {4, 0, 1},
                                 {-1, 0, 1},    {1, 2, 1},       {0, 0, 4},     {1e300, 0, 1e300},
                                 {2, 0.5, 3}};
constexpr int METRIC_COUNT = int(sizeof METRICS / sizeof METRICS[0]);

void fill(brindor::mt19937_engine& g, zorv::dense2D<double>& pos, zorv::dense2D<double>& metrics, int trial) {
  for (std::size_t v = 0; v < pos.cols(); ++v) {
    pos(0, v) = uniform(g);
    pos(1, v) = uniform(g);
    const double* m = METRICS[g() % METRIC_COUNT];
    for (int r = 0; r < 3; ++r) metrics(r, v) = m[r];
  }
  if (trial % 7 == 0) pos(0, 2) = pos(0, 0), pos(1, 2) = pos(1, 0);  // coincident corners
  if (trial % 5 == 0)
    for (int r = 0; r < 3; ++r) metrics(r, 1) = metrics(r, 0), metrics(r, 2) = metrics(r, 0);  // one metric
}

TEST(PreparedFactor, ShapeQualityWithTheFirstFactorGivenIsBitwiseThePlainOne) {
  brindor::mt19937_engine g(21);
  zorv::dense2D<double> pos(2, 3), metrics(3, 3);
  brindor::shape_measure_T3 a, b;
  const std::uint32_t tri[3] = {0, 1, 2};
  for (int trial = 0; trial < 20000; ++trial) {
    fill(g, pos, metrics, trial);
    const brindor::metric_factor_T3 f = brindor::metric_factor_of(metrics.col(0));
    const double given = brindor::shape_quality_aniso_T3(a, pos, metrics, tri, f);
    const double plain = brindor::shape_quality_aniso_T3(b, pos, metrics, tri);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(given), std::bit_cast<std::uint64_t>(plain)) << trial;
  }
}

// With the last root left to the caller: the cube root of a kept cube, or the value itself,
// is bitwise the plain quality, and a cube is kept only for a positive quality.
TEST(PreparedFactor, ShapeQualityWithTheRootLeftOutIsBitwiseThePlainOne) {
  brindor::mt19937_engine g(23);
  zorv::dense2D<double> pos(2, 3), metrics(3, 3);
  brindor::shape_measure_T3 a, b;
  const std::uint32_t tri[3] = {0, 1, 2};
  int cubes = 0, others = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    fill(g, pos, metrics, trial);
    const brindor::metric_factor_T3 f = brindor::metric_factor_of(metrics.col(0));
    bool cube = true;
    const double value = brindor::shape_quality_aniso_T3_cubed(a, pos, metrics, tri, f, cube);
    const double plain = brindor::shape_quality_aniso_T3(b, pos, metrics, tri);
    if (cube) {
      ASSERT_GT(value, 0.0) << trial;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(std::pow(value, 1.0 / 3.0)), std::bit_cast<std::uint64_t>(plain))
          << trial;
      ++cubes;
    } else {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(plain)) << trial;
      ++others;
    }
  }
  EXPECT_GT(cubes, 1000);
  EXPECT_GT(others, 1000);
}

TEST(PreparedFactor, DelaunayMeasureWithThePointFactorGivenIsBitwiseThePlainOne) {
  brindor::mt19937_engine g(22);
  zorv::dense2D<double> pos(2, 4), metrics(3, 4);
  brindor::Delaunay_measure_T3 a(true), b(true), euclid_a(false), euclid_b(false);
  const std::uint32_t tri[3] = {0, 1, 2};
  for (int trial = 0; trial < 20000; ++trial) {
    fill(g, pos, metrics, trial);
    const brindor::metric_factor_T3 f = brindor::metric_factor_of(metrics.col(3));
    const double given = brindor::delaunay_measure_T3(a, pos, tri, 3, metrics, f);
    const double plain = b(pos, tri, 3, metrics);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(given), std::bit_cast<std::uint64_t>(plain)) << trial;
    // A Euclidean record ignores the factor.
    const double eg = brindor::delaunay_measure_T3(euclid_a, pos, tri, 3, metrics, f);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(eg), std::bit_cast<std::uint64_t>(euclid_b(pos, tri, 3, metrics)));
  }
}

}  // namespace
