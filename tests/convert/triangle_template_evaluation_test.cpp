// The triangle-engine template evaluation (shape path): the best triangulation against a
// brute-force search over the table, the floor and its equality case, the mask, ties
// going to the lower index, the blend exponent's size term, and polygons the table does
// not serve.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "convert/polygon_templates.h"
#include "convert/template_evaluation.h"
#include "convert/template_test_support.h"
#include "measures/edge_quality.h"
#include "measures/shape_quality.h"
#include "mesh/random.h"

namespace {

using namespace brindor;

using polygon_nodes = template_test::nodes<durev::faceT3>;
using template_test::random_polygon;

struct result {
  std::uint64_t best = 0;
  zorv::dense2D<unsigned> elements;
  zorv::dense1D<double> qualities;
  double score = 0.0;
};

result evaluate(polygon_nodes& p, double floor, std::uint32_t mask = 0, double w = 1.0) {
  result r;
  r.score = floor;
  best_tria_template_shape_T3(p.ids, p.measure(w), mask, r.best, r.elements, r.qualities, r.score);
  return r;
}

// Score of triangulation k by direct computation (0 when a triangle is at or below the floor).
double brute_score(polygon_nodes& p, unsigned k, double floor, double w) {
  zorv::dense2D<unsigned> t;
  if (!instantiate_tria_template(p.ids, k, t)) return 0.0;
  double q = 1.0;
  for (std::size_t j = 0; j < t.cols(); ++j) q = std::min(q, shape_quality_aniso_T3(p.shape, p.pos, p.metrics, t.col(j)));
  if (!(q > floor)) return 0.0;
  double s = 1.0;
  template_variant v;
  tria_templates(p.ids.size(), k, v);
  for (unsigned i = 0; i < v.edges; ++i)
    s = std::min(s, edge_size_quality(p.pos, p.metrics, v.inner_edges[2 * i], v.inner_edges[2 * i + 1], true));
  return w >= 1.0 ? q : std::pow(q, w) * std::pow(s, 1.0 - w);
}

TEST(TriangleEvaluation, ReturnsTheBestTriangulation) {
  mt19937_engine rng;
  int accepted = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const unsigned n = 4 + trial % 3;
    polygon_nodes p(random_polygon(rng, n), {1.5, 0.3, 0.8});
    for (const double w : {1.0, 0.6}) {
      const result r = evaluate(p, 1e-12, 0, w);
      double best = 0.0;
      unsigned best_k = 0;
      for (unsigned k = 0; k < tria_template_count(n); ++k) {
        const double s = brute_score(p, k, 1e-12, w);
        if (s > best + 1e-12) best = s, best_k = k;
      }
      if (best == 0.0) {
        EXPECT_EQ(r.best, NO_VARIANT);
        continue;
      }
      ++accepted;
      ASSERT_EQ(r.best, best_k);
      EXPECT_NEAR(r.score, best, 1e-14);
      // The triangles of the variant, in table order, with their qualities.
      zorv::dense2D<unsigned> t;
      ASSERT_TRUE(instantiate_tria_template(p.ids, best_k, t));
      ASSERT_EQ(r.elements.rows(), 3u);
      ASSERT_EQ(r.elements.cols(), n - 2);
      ASSERT_EQ(r.qualities.size(), n - 2);
      for (std::size_t j = 0; j < t.cols(); ++j) {
        for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(r.elements(i, j), t(i, j));
        EXPECT_EQ(r.qualities[j], shape_quality_aniso_T3(p.shape, p.pos, p.metrics, t.col(j)));
      }
    }
  }
  EXPECT_GT(accepted, 60);
}

TEST(TriangleEvaluation, QuadrilateralPicksTheBetterDiagonal) {
  // A kite: the short diagonal 1-3 (variant 1) gives the better pair.
  polygon_nodes p({{-1, 0}, {0, -0.3}, {1, 0}, {0, 0.3}});
  const result r = evaluate(p, 1e-12);
  EXPECT_EQ(r.best, 1u);
  ASSERT_EQ(r.elements.cols(), 2u);
  EXPECT_EQ(r.elements(0, 0), 0u);
  EXPECT_EQ(r.elements(1, 0), 1u);
  EXPECT_EQ(r.elements(2, 0), 3u);
  EXPECT_EQ(r.score, std::min(r.qualities[0], r.qualities[1]));
  // With variant 1 masked the other diagonal is returned, however poor.
  const result masked = evaluate(p, 1e-12, 1u << 1);
  EXPECT_EQ(masked.best, 0u);
  EXPECT_LT(masked.score, r.score);
}

TEST(TriangleEvaluation, TiesGoToTheLowerIndex) {
  polygon_nodes square({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  EXPECT_EQ(evaluate(square, 1e-12).best, 0u);
  // A regular hexagon: of the triangulations that share the best score, the first one.
  std::vector<std::array<double, 2>> hex;
  for (unsigned i = 0; i < 6; ++i) hex.push_back({std::cos(i * 3.141592653589793 / 3), std::sin(i * 3.141592653589793 / 3)});
  polygon_nodes hexagon(hex);
  const result r = evaluate(hexagon, 1e-12);
  double best = 0.0;
  for (unsigned k = 0; k < 14; ++k) best = std::max(best, brute_score(hexagon, k, 1e-12, 1.0));
  unsigned first = 0;
  while (brute_score(hexagon, first, 1e-12, 1.0) < best - 1e-12) ++first;
  EXPECT_EQ(r.best, first);
}

TEST(TriangleEvaluation, TheFloorRejectsEqualityAndEverythingAtOne) {
  polygon_nodes square({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  const result open = evaluate(square, 1e-12);
  ASSERT_NE(open.best, NO_VARIANT);
  // Both diagonals give the same triangles up to symmetry: a floor equal to their quality
  // rejects them all.
  for (const double floor : {open.score, 1.0, 2.0}) {
    const result r = evaluate(square, floor);
    EXPECT_EQ(r.best, NO_VARIANT) << floor;
    EXPECT_EQ(r.elements.cols(), 0u);
    EXPECT_EQ(r.qualities.size(), 0u);
    EXPECT_EQ(r.score, 0.0);
  }
  // Every variant masked: nothing.
  EXPECT_EQ(evaluate(square, 1e-12, ALL_VARIANTS_EXCLUDED).best, NO_VARIANT);
}

TEST(TriangleEvaluation, InvertedAndBrokenTrianglesNeverPass) {
  // A clockwise square gives inverted triangles; a node at NaN gives qualities counted as 0.
  polygon_nodes clockwise({{0, 0}, {0, 1}, {1, 1}, {1, 0}});
  EXPECT_EQ(evaluate(clockwise, 1e-12).best, NO_VARIANT);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  polygon_nodes broken({{0, 0}, {1, 0}, {nan, 1}, {0, 1}});
  EXPECT_EQ(evaluate(broken, 1e-12).best, NO_VARIANT);
  EXPECT_EQ(evaluate(broken, -1.0).best, NO_VARIANT);
}

TEST(TriangleEvaluation, TheSizeTermCountsOnlyBelowWeightOne) {
  template_test::expect_size_term_only_below_weight_one<durev::faceT3>(
      {{0, 0}, {1, 0}, {1.3, 0.8}, {0.4, 1.2}, {-0.3, 0.6}}, [](polygon_nodes& p, double w) {
        const result r = evaluate(p, 1e-12, 0, w);
        return std::make_pair(r.best, r.score);
      });
}

TEST(TriangleEvaluation, PolygonsWithoutTriangulations) {
  std::vector<std::array<double, 2>> seven;
  for (unsigned i = 0; i < 7; ++i) seven.push_back({std::cos(i * 0.8975979010256552), std::sin(i * 0.8975979010256552)});
  polygon_nodes heptagon(seven), pair({{0, 0}, {1, 0}});
  for (polygon_nodes* p : {&heptagon, &pair}) {
    const result r = evaluate(*p, 1e-12);
    EXPECT_EQ(r.best, NO_VARIANT);
    EXPECT_EQ(r.elements.cols(), 0u);
    EXPECT_EQ(r.qualities.size(), 0u);
    EXPECT_EQ(r.score, 0.0);
  }
  // A triangle is its own triangulation.
  polygon_nodes triangle({{0, 0}, {1, 0}, {0.5, 0.8}});
  const result r = evaluate(triangle, 1e-12);
  EXPECT_EQ(r.best, 0u);
  EXPECT_EQ(r.elements.cols(), 1u);
}

TEST(TriangleEvaluation, TheBonusTermOfTheTriangleSide) {
  // A patch policy is asked for the triangle side's factor with the 3-row trial patch; a
  // count policy at n - 2 triangles and no quadrangle. Either multiplies the score.
  mt19937_engine rng;
  for (int trial = 0; trial < 12; ++trial) {
    const unsigned n = 4 + trial % 3;
    polygon_nodes p(random_polygon(rng, n));
    const result plain = evaluate(p, 1e-12);
    ASSERT_NE(plain.best, NO_VARIANT);
    template_test::patch_bonus patch;
    patch.factor_by_columns[n - 2] = 1.5;
    result r;
    r.score = 1e-12;
    zorv::dense2D<unsigned> edges;
    best_tria_template_T3(p.ids, p.measure(), patch, 0, r.best, r.elements, r.qualities, r.score, &edges);
    EXPECT_EQ(r.best, plain.best);
    EXPECT_EQ(r.score, 1.5 * plain.score);
    ASSERT_FALSE(patch.seen.empty());
    for (const auto& seen : patch.seen) EXPECT_EQ(seen.size(), 3 * (n - 2));
    EXPECT_EQ(edges.rows(), 2u);
    EXPECT_EQ(edges.cols(), n - 3);
    template_test::count_bonus counts{0.5, 7.0};
    r.score = 1e-12;
    best_tria_template_T3(p.ids, p.measure(), counts, 0, r.best, r.elements, r.qualities, r.score);
    EXPECT_EQ(r.best, plain.best);
    EXPECT_EQ(r.score, plain.score * std::pow(0.5, double(n - 2)));
  }
}

}  // namespace
