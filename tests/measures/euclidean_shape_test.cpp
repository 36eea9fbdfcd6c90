// The Euclidean form of the triangle shape quality: bit for bit the anisotropic measure
// whenever no corner has a usable metric (zero, negative, indefinite and non-finite
// metrics, flat, inverted, tiny and huge triangles), the store-wide tests that say when it
// applies, and its root-free upper bound.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "measures/euclidean_shape.h"
#include "measures/shape_quality.h"

namespace {

using namespace brindor;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Three nodes at the given points, each with the given metric.
struct tri_store {
  zorv::dense2D<double> pos{2, 3};
  zorv::dense2D<double> metrics{3, 3};
  tri_store(const std::array<double, 6>& p, const std::array<std::array<double, 3>, 3>& m) {
    for (unsigned j = 0; j < 3; ++j) {
      pos(0, j) = p[2 * j];
      pos(1, j) = p[2 * j + 1];
      for (unsigned r = 0; r < 3; ++r) metrics(r, j) = m[j][r];
    }
  }
};

const std::array<std::array<double, 3>, 6> UNUSABLE = {{{0, 0, 0},
                                                        {0, 0, 4},
                                                        {-1, 0, 1},
                                                        {1, 2, 1},  // indefinite
                                                        {NaN, 0, 1},
                                                        {INF, 0, 1}}};

TEST(EuclideanShape, EqualsTheAnisotropicMeasureWithoutUsableMetrics) {
  const std::vector<std::array<double, 6>> triangles = {
      {0, 0, 1, 0, 0, 1},                  // right isosceles
      {0, 0, 1, 0, 0.5, std::sqrt(3) / 2},  // equilateral
      {0, 0, 0, 1, 1, 0},                  // clockwise
      {0, 0, 1, 0, 2, 0},                  // flat
      {0, 0, 0, 0, 1, 1},                  // two corners on one point
      {0, 0, 1, 0, 0.5, 1e-170},           // a quality whose square underflows
      {0, 0, 1, 0, 0.5, -1e-170},
      {1e150, 0, 0, 1e150, -1e150, -1e150},
      {0, 0, NaN, 0, 0, 1},
      {0, 0, INF, 0, 0, 1}};
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<std::array<double, 6>> all = triangles;
  for (int i = 0; i < 200; ++i) all.push_back({u(rng), u(rng), u(rng), u(rng), u(rng), u(rng)});
  const std::uint32_t ids[3] = {0, 1, 2};
  const std::uint32_t turned[3] = {2, 0, 1};
  shape_measure_T3 record;
  for (const auto& p : all)
    for (std::size_t a = 0; a < UNUSABLE.size(); ++a) {
      const tri_store s(p, {UNUSABLE[a], UNUSABLE[(a + 1) % UNUSABLE.size()], UNUSABLE[(a + 3) % UNUSABLE.size()]});
      for (const std::uint32_t* order : {ids, turned}) {
        const double expected = shape_quality_aniso_T3(record, s.pos, s.metrics, order);
        const double got = euclidean_shape_T3(s.pos, order);
        EXPECT_TRUE(same_bits(got, expected)) << got << " vs " << expected << " at (" << p[0] << ", " << p[1]
                                              << "), (" << p[2] << ", " << p[3] << "), (" << p[4] << ", " << p[5]
                                              << "), metrics " << a;
      }
    }
}

TEST(EuclideanShape, AppliesOnlyWhenNoMetricIsUsable) {
  zorv::dense2D<double> metrics(3, 4, 0.0);
  EXPECT_TRUE(metrics_unusable(metrics, 4));
  EXPECT_FALSE(metrics_unusable(metrics, 5));  // a node without a metric column
  metrics(0, 2) = -1.0;
  EXPECT_TRUE(metrics_unusable(metrics, 4));
  metrics(0, 3) = 1.0;
  metrics(2, 3) = 2.0;
  EXPECT_FALSE(metrics_unusable(metrics, 4));
  EXPECT_TRUE(metrics_unusable(zorv::dense2D<double>(3, 0), 0));
  EXPECT_FALSE(metrics_unusable(zorv::dense2D<double>(2, 4, 0.0), 4));
}

TEST(EuclideanShape, ZeroMetricsOnlyBitForBit) {
  zorv::dense2D<double> metrics(3, 4, 0.0);
  EXPECT_TRUE(metrics_all_zero(metrics, 4));
  EXPECT_TRUE(metrics_all_zero(metrics, 3));
  EXPECT_FALSE(metrics_all_zero(metrics, 5));  // a node without a metric column
  metrics(1, 2) = -0.0;                         // equal to 0.0, other bits
  EXPECT_FALSE(metrics_all_zero(metrics, 4));
  metrics(1, 2) = 0.0;
  metrics(0, 3) = -1.0;  // unusable, yet not the zero metric
  EXPECT_FALSE(metrics_all_zero(metrics, 4));
  EXPECT_TRUE(metrics_all_zero(metrics, 3));  // only the first columns are asked for
  EXPECT_FALSE(metrics_all_zero(zorv::dense2D<double>(2, 4, 0.0), 4));
}

TEST(EuclideanShape, BoundIsNeverBelowTheQuality) {
  // Random triangles at several scales and offsets (far from the origin the edge vectors
  // carry rounding), near-flat and near-equilateral ones, and every corner order.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<std::array<double, 6>> all = {{0, 0, 1, 0, 0.5, std::sqrt(3) / 2},
                                            {0, 0, 1, 0, 2, 1e-17},
                                            {0, 0, 1, 0, 0.5, 1e-300},
                                            {0, 0, 1, 0, 0.5, -0.3}};
  // Scales near 1e-160 make the squared sides subnormal, near 1e155 they come close to overflow.
  for (const double scale : {1e-200, 1e-161, 3e-161, 1e-160, 1e-150, 1e-8, 1.0, 1e9, 1e150, 1e155, 1e200})
    for (const double offset : {0.0, 1.0, 1e6, 1e12})
      for (int i = 0; i < 400; ++i) {
        std::array<double, 6> p;
        for (int k = 0; k < 6; ++k) p[k] = offset + scale * u(rng);
        if (i % 4 == 1) p[5] = p[1] + (p[3] - p[1]) * 0.5 + scale * 1e-9 * u(rng);  // nearly flat
        all.push_back(p);
      }
  const std::uint32_t orders[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
  for (const auto& p : all) {
    const tri_store s(p, {UNUSABLE[0], UNUSABLE[0], UNUSABLE[0]});
    for (const auto& order : orders) {
      const double q = euclidean_shape_T3(s.pos, order);
      const double bound = euclidean_shape_bound_T3(s.pos, order);
      if (std::isnan(bound)) continue;  // a zero longest side: decides nothing
      EXPECT_GE(bound, q) << p[0] << " " << p[1] << " " << p[2] << " " << p[3] << " " << p[4] << " " << p[5];
    }
  }
  // sqrt(3) A / Lmax^2: 1.5 on the equilateral triangle, whose quality is 1.
  const tri_store equilateral(all[0], {UNUSABLE[0], UNUSABLE[0], UNUSABLE[0]});
  EXPECT_NEAR(euclidean_shape_bound_T3(equilateral.pos, orders[0]), 1.5, 1e-8);
  // Not finite, or all three corners on one point: not a number, which the swap pass reads as
  // no bound.
  const tri_store inf({0, 0, INF, 0, 0, 1}, {UNUSABLE[0], UNUSABLE[0], UNUSABLE[0]});
  const tri_store nan({0, 0, NaN, 0, 0, 1}, {UNUSABLE[0], UNUSABLE[0], UNUSABLE[0]});
  const tri_store point({2, 2, 2, 2, 2, 2}, {UNUSABLE[0], UNUSABLE[0], UNUSABLE[0]});
  for (const tri_store* t : {&inf, &nan, &point}) EXPECT_TRUE(std::isnan(euclidean_shape_bound_T3(t->pos, orders[0])));
}

}  // namespace
