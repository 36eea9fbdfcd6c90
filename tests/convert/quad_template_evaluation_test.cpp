// The template evaluation on the quad engine: the best quad template (and triangulation)
// against a brute-force search over the table with both kinds of bonus policy, the ideal
// fillings of regular polygons, the choice following the metric, the floor, the mask,
// ties, the size term, bonus values that are not finite, and reuse of the caller's storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "convert/polygon_templates.h"
#include "convert/template_evaluation.h"
#include "convert/template_test_support.h"
#include "measures/background_mesh.h"
#include "measures/edge_quality.h"
#include "measures/quality_measurer.h"
#include "measures/shape_quality.h"
#include "mesh/mesh_store.h"
#include "mesh/random.h"
#include "pexum/vector_num.h"

namespace {

using namespace brindor;
using namespace template_test;

struct result {
  std::uint64_t best = 0;
  zorv::dense2D<unsigned> elements;
  zorv::dense1D<double> qualities;
  zorv::dense2D<unsigned> edges;
  double score = 0.0;
};

template <template_table Table, class Bonus = count_bonus>
result evaluate(mixed_nodes& p, double floor, std::uint32_t mask = 0, double w = 1.0, Bonus bonus = {}) {
  result r;
  r.score = floor;
  const std::span<const std::uint32_t> polygon(p.ids);
  if constexpr (Table == template_table::quads)
    best_quad_template_Q4(polygon, p.measure(w), bonus, mask, r.best, r.elements, r.qualities, r.score, &r.edges);
  else
    best_tria_template_Q4(polygon, p.measure(w), bonus, mask, r.best, r.elements, r.qualities, r.score, &r.edges);
  return r;
}

template <class Bonus = count_bonus>
result quad_eval(mixed_nodes& p, double floor, std::uint32_t mask = 0, double w = 1.0, Bonus bonus = {}) {
  return evaluate<template_table::quads>(p, floor, mask, w, bonus);
}
template <class Bonus = count_bonus>
result tria_eval(mixed_nodes& p, double floor, std::uint32_t mask = 0, double w = 1.0, Bonus bonus = {}) {
  return evaluate<template_table::triangles>(p, floor, mask, w, bonus);
}

// Elements of variant k as 4-row columns (triangles with a fourth id of NONE).
zorv::dense2D<unsigned> variant_elements(mixed_nodes& p, template_table table, unsigned k) {
  zorv::dense2D<unsigned> e;
  if (table == template_table::quads) {
    instantiate_quad_template(p.ids, k, e);
    return e;
  }
  zorv::dense2D<unsigned> t;
  instantiate_tria_template(p.ids, k, t);
  e.resize(4, t.cols(), TEMPLATE_NO_NODE);
  for (std::size_t j = 0; j < t.cols(); ++j)
    for (unsigned i = 0; i < 3; ++i) e(i, j) = t(i, j);
  return e;
}

// Score of variant k by direct computation (0 when an element is at or below the floor).
double brute_score(mixed_nodes& p, template_table table, unsigned k, double floor, double w, const count_bonus& bonus) {
  const zorv::dense2D<unsigned> e = variant_elements(p, table, k);
  if (e.cols() == 0) return 0.0;
  double q = 1.0;
  unsigned triangles = 0;
  for (std::size_t j = 0; j < e.cols(); ++j) {
    q = std::min(q, shape_quality_aniso_Q4(p.shape, p.pos, p.metrics, e.col(j)));
    triangles += e(3, j) == TEMPLATE_NO_NODE;
  }
  if (!(q > floor)) return 0.0;
  template_variant v;
  if (table == template_table::quads)
    quad_templates(p.ids.size(), k, v);
  else
    tria_templates(p.ids.size(), k, v);
  double s = 1.0;
  for (unsigned i = 0; i < v.edges; ++i)
    s = std::min(s, edge_size_quality(p.pos, p.metrics, v.inner_edges[2 * i], v.inner_edges[2 * i + 1], true));
  const double blended = w >= 1.0 ? q : s * std::pow(q / s, w);
  return blended * bonus.bonus_tq_value(triangles, e.cols() - triangles);
}

void expect_matches_brute_force(mixed_nodes& p, template_table table, double w, std::uint32_t mask,
                                const count_bonus& bonus, const result& r) {
  const std::size_t n = p.ids.size();
  const unsigned variants = table == template_table::quads ? quad_template_count(n) : tria_template_count(n);
  double best = 0.0;
  std::uint64_t best_k = NO_VARIANT;
  for (unsigned k = 0; k < variants; ++k) {
    if ((mask >> k) & 1u) continue;
    const double s = brute_score(p, table, k, 1e-12, w, bonus);
    if (s > best + 1e-12) best = s, best_k = k;
  }
  ASSERT_EQ(r.best, best_k) << "n " << n << " w " << w;
  if (best_k == NO_VARIANT) {
    EXPECT_EQ(r.elements.cols(), 0u);
    EXPECT_EQ(r.qualities.size(), 0u);
    EXPECT_EQ(r.edges.cols(), 0u);
    EXPECT_EQ(r.score, 0.0);
    return;
  }
  EXPECT_NEAR(r.score, best, 1e-13);
  const zorv::dense2D<unsigned> e = variant_elements(p, table, unsigned(best_k));
  ASSERT_EQ(r.elements.rows(), 4u);
  ASSERT_EQ(r.elements.cols(), e.cols());
  ASSERT_EQ(r.qualities.size(), e.cols());
  for (std::size_t j = 0; j < e.cols(); ++j) {
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(r.elements(i, j), e(i, j));
    EXPECT_EQ(r.qualities[j], shape_quality_aniso_Q4(p.shape, p.pos, p.metrics, e.col(j)));
  }
  template_variant v;
  if (table == template_table::quads)
    quad_templates(n, best_k, v);
  else
    tria_templates(n, best_k, v);
  ASSERT_EQ(r.edges.rows(), 2u);
  ASSERT_EQ(r.edges.cols(), v.edges);
  for (unsigned i = 0; i < v.edges; ++i)
    for (unsigned end = 0; end < 2; ++end) EXPECT_EQ(r.edges(end, i), p.ids[v.inner_edges[2 * i + end]]);
}

TEST(QuadTemplateEvaluation, ReturnsTheBestVariantOfEveryTable) {
  mt19937_engine rng;
  const unsigned sizes[] = {4, 5, 6, 8};
  int accepted = 0;
  for (int trial = 0; trial < 120; ++trial) {
    const unsigned n = sizes[trial % 4];
    mixed_nodes p(random_polygon(rng, n), {1.5, 0.3, 0.8});
    const std::uint32_t mask = trial % 3 == 0 ? std::uint32_t(rng()) & 0x3FFFFu : 0u;
    for (const double w : {1.0, 0.6})
      for (const count_bonus bonus : {count_bonus{}, count_bonus{0.7, 1.2}}) {
        const result r = quad_eval(p, 1e-12, mask, w, bonus);
        expect_matches_brute_force(p, template_table::quads, w, mask, bonus, r);
        accepted += r.best != NO_VARIANT;
        if (n <= 6) {
          const result t = tria_eval(p, 1e-12, mask, w, bonus);
          expect_matches_brute_force(p, template_table::triangles, w, mask, bonus, t);
        }
      }
  }
  EXPECT_GT(accepted, 200);
}

TEST(QuadTemplateEvaluation, RegularPolygonsGetTheirIdealFilling) {
  // Identity metric. A regular hexagon: the three splits into two quadrangles (variants 0,
  // 5 and 10) are the best and equal up to rounding, so the first one is returned. A
  // regular octagon: three quadrangles (every octagon variant has three).
  for (const double a0 : {0.0, 0.3}) {
    mixed_nodes hexagon(regular(6, 1.0, a0));
    const result h = quad_eval(hexagon, 1e-12);
    EXPECT_EQ(h.best, 0u) << a0;
    ASSERT_EQ(h.elements.cols(), 2u);
    for (std::size_t j = 0; j < 2; ++j) EXPECT_NE(h.elements(3, j), TEMPLATE_NO_NODE);
    EXPECT_EQ(h.edges.cols(), 1u);
    mixed_nodes octagon(regular(8, 1.0, a0));
    const result o = quad_eval(octagon, 1e-12);
    ASSERT_NE(o.best, NO_VARIANT);
    ASSERT_EQ(o.elements.cols(), 3u);
    // The regular octagon's nine variants are rotations and mirror images of two shapes:
    // the winner scores the best of all of them.
    for (unsigned k = 0; k < 9; ++k)
      EXPECT_LE(brute_score(octagon, template_table::quads, k, 1e-12, 1.0, {}), o.score + 1e-12);
  }
}

TEST(QuadTemplateEvaluation, TheChoiceFollowsTheMetric) {
  // A hexagon that is regular in a metric stretched along x (lengths along x count a third)
  // is three times wider than high. In that metric it scores exactly as the regular hexagon
  // does in the identity metric; measured in the identity metric its best split is the one
  // along its long axis, and its score drops.
  const std::vector<point> unit = regular(6, 1.0, PI / 6);
  std::vector<point> wide;
  for (const point& q : unit) wide.push_back({3.0 * q[0], q[1]});
  mixed_nodes regular_identity(unit), wide_stretched(wide, {1.0 / 9.0, 0.0, 1.0}), wide_identity(wide);
  const result a = quad_eval(regular_identity, 1e-12);
  const result b = quad_eval(wide_stretched, 1e-12);
  const result c = quad_eval(wide_identity, 1e-12);
  EXPECT_EQ(b.best, a.best);
  EXPECT_NEAR(b.score, a.score, 1e-12);
  ASSERT_NE(c.best, NO_VARIANT);
  EXPECT_NE(c.best, b.best);
  EXPECT_GT(std::abs(c.score - b.score), 0.05);
}

TEST(QuadTemplateEvaluation, FloorMaskAndSizesWithoutVariants) {
  mixed_nodes hexagon(regular(6));
  const result open = quad_eval(hexagon, 1e-12);
  ASSERT_NE(open.best, NO_VARIANT);
  // A floor of 1 or more rejects everything. A floor equal to an element's quality rejects
  // it: the square's one variant is rejected by its own quality, just above it passes.
  for (const double floor : {1.0, 2.0}) EXPECT_EQ(quad_eval(hexagon, floor).best, NO_VARIANT) << floor;
  mixed_nodes square({{0, 0}, {1, 0}, {1, 0.6}, {0, 0.7}});
  const result sq = quad_eval(square, 1e-12);
  ASSERT_EQ(sq.best, 0u);
  EXPECT_EQ(quad_eval(square, sq.qualities[0]).best, NO_VARIANT);
  EXPECT_EQ(quad_eval(square, std::nextafter(sq.qualities[0], 0.0)).best, 0u);
  // Only the two-quadrangle variants remain under the mask that excludes triangles.
  mt19937_engine rng;
  for (int trial = 0; trial < 40; ++trial) {
    mixed_nodes p(random_polygon(rng, 6));
    std::uint32_t mask = 0;
    exclude_tria_variants(6, mask);
    const result r = quad_eval(p, 1e-12, mask);
    EXPECT_TRUE(r.best == NO_VARIANT || r.best == 0 || r.best == 5 || r.best == 10) << r.best;
    if (r.best != NO_VARIANT) {
      EXPECT_EQ(r.elements.cols(), 2u);
    }
  }
  // Pentagons have no variant without a triangle.
  mixed_nodes pentagon(regular(5));
  std::uint32_t mask5 = 0;
  exclude_tria_variants(5, mask5);
  EXPECT_EQ(quad_eval(pentagon, 1e-12, mask5).best, NO_VARIANT);
  // Sizes without a table: nothing, with empty outputs.
  for (const unsigned n : {3u, 7u, 9u}) {
    mixed_nodes p(regular(n));
    const result r = quad_eval(p, 1e-12);
    EXPECT_EQ(r.best, NO_VARIANT) << n;
    EXPECT_EQ(r.elements.cols(), 0u);
    EXPECT_EQ(r.qualities.size(), 0u);
    EXPECT_EQ(r.edges.cols(), 0u);
    EXPECT_EQ(r.score, 0.0);
  }
  mixed_nodes heptagon(regular(7));
  EXPECT_EQ(tria_eval(heptagon, 1e-12).best, NO_VARIANT);
}

TEST(QuadTemplateEvaluation, BrokenPolygonsNeverPass) {
  // Clockwise (every element inverted), or a node at NaN (qualities count as 0).
  std::vector<point> cw = regular(6);
  std::reverse(cw.begin(), cw.end());
  mixed_nodes clockwise(cw);
  EXPECT_EQ(quad_eval(clockwise, 1e-12).best, NO_VARIANT);
  EXPECT_EQ(tria_eval(clockwise, 1e-12).best, NO_VARIANT);
  std::vector<point> bad = regular(8);
  bad[3][0] = std::numeric_limits<double>::quiet_NaN();
  mixed_nodes broken(bad);
  EXPECT_EQ(quad_eval(broken, 1e-12).best, NO_VARIANT);
  EXPECT_EQ(quad_eval(broken, -1.0).best, NO_VARIANT);
}

TEST(QuadTemplateEvaluation, TiesGoToTheLowerIndex) {
  // A square: the one variant. A regular hexagon turned to any angle: the three two-
  // quadrangle splits agree to within 1e-12, and variant 0 wins over 5 and 10.
  mixed_nodes square({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  EXPECT_EQ(quad_eval(square, 1e-12).best, 0u);
  for (const double a0 : {0.1, 0.7, 2.0}) {
    mixed_nodes h(regular(6, 1.0, a0));
    const double s0 = brute_score(h, template_table::quads, 0, 1e-12, 1.0, {});
    const double s5 = brute_score(h, template_table::quads, 5, 1e-12, 1.0, {});
    ASSERT_NEAR(s0, s5, 1e-12);
    EXPECT_EQ(quad_eval(h, 1e-12).best, 0u);
    // Masking variant 0 hands the choice to 5, the next of the tied variants.
    EXPECT_EQ(quad_eval(h, 1e-12, 1u).best, 5u);
  }
}

TEST(QuadTemplateEvaluation, SizeTermCountsOnlyBelowWeightOne) {
  for (const bool quads : {true, false})
    expect_size_term_only_below_weight_one<durev::face_mix>(
        {{0, 0}, {1, 0}, {1.6, 0.5}, {1.2, 1.3}, {0.3, 1.4}, {-0.4, 0.7}}, [&](mixed_nodes& p, double w) {
          const result r = quads ? quad_eval(p, 1e-12, 0, w) : tria_eval(p, 1e-12, 0, w);
          return std::make_pair(r.best, r.score);
        });
}

TEST(QuadTemplateEvaluation, PatchBonusSeesEveryPassingTrial) {
  // A patch policy is asked once per variant that passes the floor, in table order, with
  // exactly the trial's elements; its factor decides between otherwise tied variants.
  mixed_nodes hexagon(regular(6));
  result direct;
  direct.score = 1e-12;
  patch_bonus seen;
  seen.factor_by_columns[3] = 2.0;  // one quadrangle and two triangles: doubled
  best_quad_template_Q4(std::span<const std::uint32_t>(hexagon.ids), hexagon.measure(), seen, 0, direct.best,
                        direct.elements, direct.qualities, direct.score);
  ASSERT_EQ(seen.seen.size(), 18u);  // every variant of a regular hexagon passes
  for (unsigned k = 0; k < 18; ++k) {
    const zorv::dense2D<unsigned> e = variant_elements(hexagon, template_table::quads, k);
    ASSERT_EQ(seen.seen[k].size(), 4 * e.cols()) << k;
    for (std::size_t j = 0; j < e.cols(); ++j)
      for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(seen.seen[k][4 * j + i], e(i, j));
  }
  EXPECT_EQ(direct.elements.cols(), 3u);
  EXPECT_NEAR(direct.score, 2.0 * brute_score(hexagon, template_table::quads, unsigned(direct.best), 1e-12, 1.0, {}),
              1e-13);
}

// A bonus whose value for one-quadrangle fillings is not a number, or infinite.
struct broken_bonus {
  double value;
  double bonus_tq_value(std::uint64_t t, std::uint64_t) const { return t > 0 ? value : 1.0; }
};

TEST(QuadTemplateEvaluation, ScoresThatAreNotFiniteAreNeverChosen) {
  mixed_nodes pentagon(regular(5));  // every variant holds a triangle
  for (const double v : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(quad_eval(pentagon, 1e-12, 0, 1.0, broken_bonus{v}).best, NO_VARIANT);
    mixed_nodes hexagon(regular(6));
    const result r = quad_eval(hexagon, 1e-12, 0, 1.0, broken_bonus{v});
    EXPECT_EQ(r.best, 0u);
    EXPECT_TRUE(std::isfinite(r.score));
  }
}

TEST(QuadTemplateEvaluation, FixedSizeInstancesAgreeAndStorageIsReused) {
  mt19937_engine rng;
  mixed_nodes p(random_polygon(rng, 8));
  const std::array<std::uint32_t, 8> octagon = {0, 1, 2, 3, 4, 5, 6, 7};
  const result general = quad_eval(p, 1e-12);
  result fixed;
  count_bonus bonus;
  fixed.score = 1e-12;
  best_quad_template_Q4(octagon, p.measure(), bonus, 0, fixed.best, fixed.elements, fixed.qualities, fixed.score);
  EXPECT_EQ(fixed.best, general.best);
  EXPECT_EQ(fixed.score, general.score);
  ASSERT_EQ(fixed.elements.cols(), general.elements.cols());
  // The same polygon held in a node list.
  zorv::dense1D<unsigned> list;
  ASSERT_TRUE(list.resize(8));
  for (unsigned i = 0; i < 8; ++i) list[i] = i;
  result listed;
  listed.score = 1e-12;
  EXPECT_EQ(best_quad_template_Q4(list, p.measure(), bonus, 0, listed.best, listed.elements, listed.qualities,
                                  listed.score),
            general.best != NO_VARIANT);
  EXPECT_EQ(listed.best, general.best);
  EXPECT_EQ(listed.score, general.score);
  // Later calls into the same outputs allocate nothing, whatever the polygon.
  std::vector<mixed_nodes> polygons;
  polygons.reserve(20);
  for (int trial = 0; trial < 20; ++trial)
    polygons.emplace_back(random_polygon(rng, 8), std::array<double, 3>{1.1, 0.2, 0.7});
  fixed.score = 1e-12;
  best_quad_template_Q4(octagon, p.measure(), bonus, 0, fixed.best, fixed.elements, fixed.qualities, fixed.score,
                        &fixed.edges);
  const std::uint64_t allocations = zorv::pexum::allocation_count();
  int accepted = 0;
  for (mixed_nodes& q : polygons) {
    fixed.score = 1e-12;
    best_quad_template_Q4(octagon, q.measure(0.6), bonus, 0, fixed.best, fixed.elements, fixed.qualities, fixed.score,
                          &fixed.edges);
    accepted += fixed.best != NO_VARIANT;
  }
  EXPECT_EQ(zorv::pexum::allocation_count(), allocations);
  EXPECT_GT(accepted, 10);
}

TEST(QuadTemplateEvaluation, SharedPartsMatchExactlyTheEqualIdRuns) {
  // Two slots share a measure exactly when they hold the same local ids in the same order.
  struct table_size {
    template_table table;
    unsigned n;
  };
  for (const table_size ts : {table_size{template_table::quads, 4}, table_size{template_table::quads, 5},
                              table_size{template_table::quads, 6}, table_size{template_table::quads, 8},
                              table_size{template_table::triangles, 3}, table_size{template_table::triangles, 4},
                              table_size{template_table::triangles, 5}, table_size{template_table::triangles, 6}}) {
    const bool quads = ts.table == template_table::quads;
    const template_sharing& sharing = shared_template_parts(ts.table, ts.n);
    const unsigned stride = quads ? 4 : 3;
    const unsigned variants = quads ? quad_template_count(ts.n) : tria_template_count(ts.n);
    struct part {
      std::vector<std::uint32_t> ids;
      unsigned index;
      bool edge;
    };
    std::vector<part> parts;
    for (unsigned k = 0; k < variants; ++k) {
      template_variant v;
      ASSERT_TRUE(quads ? quad_templates(ts.n, k, v) : tria_templates(ts.n, k, v));
      for (unsigned u = 0; u < v.quads + v.triangles; ++u)
        parts.push_back({{v.elements + stride * u, v.elements + stride * (u + 1)},
                         sharing.element_of[k * sharing.slots + u],
                         false});
      for (unsigned i = 0; i < v.edges; ++i)
        parts.push_back(
            {{v.inner_edges + 2 * i, v.inner_edges + 2 * i + 2}, sharing.edge_of[k * sharing.edge_slots + i], true});
    }
    for (const part& a : parts)
      for (const part& b : parts)
        if (a.edge == b.edge) {
          EXPECT_EQ(a.ids == b.ids, a.index == b.index) << ts.n;
        }
  }
  EXPECT_EQ(shared_template_parts(template_table::quads, 7).slots, 0u);
  EXPECT_EQ(shared_template_parts(template_table::triangles, 9).slots, 0u);
}

// A quad engine stand-in with the quad side's background metric source.
struct traced_engine : mesh_store_Q4 {
  background_source_Q4 background_source;
};

TEST(QuadTemplateEvaluation, MeasuredThroughAnEngineAndTracedThroughItsBackground) {
  // The hexagon's nodes ask for edges half as long as the background (identity) does: the
  // end metrics double every inner edge, the traced lengths keep them. With w = 0.5 the
  // size term decides; traced, the evaluation scores as with identity node metrics.
  const std::vector<point> hexagon = {{0, 0}, {1.4, 0.1}, {2.3, 0.9}, {1.9, 1.8}, {0.6, 1.9}, {-0.4, 1.0}};
  traced_engine engine;
  const double identity[3] = {1.0, 0.0, 1.0};
  std::vector<std::uint32_t> ids;
  for (const point& q : hexagon) ids.push_back(add_node_Q4(engine, q.data(), identity));
  const double corners[4][2] = {{-2.0, -2.0}, {5.0, -2.0}, {5.0, 5.0}, {-2.0, 5.0}};
  std::uint32_t c[4];
  for (unsigned i = 0; i < 4; ++i) c[i] = add_node_Q4(engine, corners[i], identity);
  zorv::dense2D<std::uint32_t> tris(3, 2);
  const std::uint32_t t[2][3] = {{c[0], c[1], c[2]}, {c[0], c[2], c[3]}};
  for (unsigned j = 0; j < 2; ++j)
    for (unsigned i = 0; i < 3; ++i) tris(i, j) = t[j][i];
  const double box_min[2] = {-1.0, -1.0}, box_max[2] = {3.0, 3.0};
  unsigned line = 0;
  ASSERT_EQ(build_background_mesh_Q4(engine.background_source, engine, tris, box_min, box_max, line),
            BACKGROUND_INSTALLED);
  for (std::size_t n = 0; n < engine.node_slots(); ++n) {
    engine.metrics(0, n) = 4.0;
    engine.metrics(2, n) = 4.0;
  }
  quality_measurer_global<traced_engine, durev::face_mix> measurer(engine);
  measurer.w = 0.5;
  mixed_nodes plain(hexagon), doubled(hexagon, {4.0, 0.0, 4.0});
  const result identity_metric = quad_eval(plain, 1e-12, 0, 0.5), end_metrics = quad_eval(doubled, 1e-12, 0, 0.5);
  ASSERT_NE(identity_metric.best, NO_VARIANT);
  for (const std::uint8_t trace : {0, 1}) {
    measurer.extent.trace = trace;
    const mixed_measure_Q4 view = measure_view(measurer);
    EXPECT_EQ(view.trace != nullptr, trace == 1);
    result r;
    r.score = 1e-12;
    count_bonus bonus;
    EXPECT_TRUE(best_quad_template_Q4(std::span<const std::uint32_t>(ids), view, bonus, 0, r.best, r.elements,
                                      r.qualities, r.score));
    const result& expected = trace ? identity_metric : end_metrics;
    EXPECT_EQ(r.best, expected.best) << int(trace);
    EXPECT_NEAR(r.score, expected.score, 1e-12) << int(trace);
  }
  EXPECT_GT(identity_metric.score, end_metrics.score * 1.1);
}

}  // namespace
