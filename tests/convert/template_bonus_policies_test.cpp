// Template evaluation and best re-meshing of a polygon with the real bonus policies, set up
// as the converter does: references taken from the patch being replaced (the triangles of
// a hexagon), the count bonus of the conversion drivers, and the product bonus with its
// topological and constraint-rate terms, against a brute-force search over every filling.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "calvast/delaunay_q4.h"
#include "convert/bonus_policies.h"
#include "convert/converter_meshes.h"
#include "convert/polygon_filling.h"
#include "convert/polygon_templates.h"
#include "convert/template_evaluation.h"
#include "convert/template_test_support.h"
#include "convert/topo_qualities.h"
#include "convert/tria_to_quad_converter.h"
#include "measures/edge_quality.h"
#include "mesh/hard_entity_marker.h"
#include "pexum/vector_num.h"

namespace {

using namespace brindor;
using namespace template_test;

constexpr std::uint32_t NONE = TEMPLATE_NO_NODE;
constexpr double W = 0.7;  // blend exponent of the cases

// A hexagon (nodes 0-5, jittered) filled today by four triangles, and a centre node 6.
struct hexagon_patch {
  mixed_nodes nodes;
  std::uint32_t centre = 6;
  zorv::dense2D<unsigned> old_patch{4, 4, NONE};
  Delaunay_Q4 engine;  // its hard nodes feed the constraint-rate term
  topo_qualities_Q4 mgr;
  bonus_tq tq;
  bonus_topo<durev::face_mix> topo{mgr};
  bonus_constraint_rate<Delaunay_Q4> rate{engine};
  bonus_prod3<durev::face_mix, Delaunay_Q4> prod3{tq, topo, rate};

  explicit hexagon_patch(point centre_at)
      : nodes(
            [&] {
              std::vector<point> p = {{1.0, 0.05},    {0.45, 0.9},   {-0.52, 0.83},
                                      {-1.05, -0.02}, {-0.5, -0.88}, {0.55, -0.85}};
              p.push_back(centre_at);
              return p;
            }(),
            {1.2, 0.15, 0.9}, 6) {
    const unsigned tri[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}};
    for (unsigned j = 0; j < 4; ++j)
      for (unsigned i = 0; i < 3; ++i) old_patch(i, j) = tri[j][i];
    // The drivers' count tables for a quad weight of 0.7, the angle records of the patch
    // (over the hexagon's nodes only, so the centre's record has to be grown), exponents
    // and a rate base on, one hard edge.
    init_power_table(tq.T1, 1.0 / 0.7 - 1.0, 2);
    zorv::dense2D<double> hexagon_pos(2, 6);
    for (unsigned j = 0; j < 6; ++j)
      for (unsigned i = 0; i < 2; ++i) hexagon_pos(i, j) = nodes.pos(i, j);
    zorv::dense1D<unsigned> colors(4, 0u);
    EXPECT_EQ(init_topo_qualities_Q4(mgr, hexagon_pos, old_patch, colors), 1);
    topo.e_min = 0.5;
    topo.e_mean = 1.0;
    rate.base = 0.5;
    zorv::dense2D<unsigned> hard(2, 1);
    hard(0, 0) = 0;
    hard(1, 0) = 1;
    mark_edges(engine.hard_marks, hard, false);
    set_bonus_reference_Q4(prod3, old_patch);
  }
};

// Score of variant k (template or fan) by direct computation, 0 when an element is at or
// below the floor; bonus_of(elements) gives the bonus term.
template <class BonusOf>
double brute_score(hexagon_patch& h, std::uint64_t k, double floor, BonusOf&& bonus_of) {
  zorv::dense2D<unsigned> e;
  if (!polygon_variant_quads(h.nodes.ids, h.centre, k, e)) return 0.0;
  double q = 1.0;
  for (std::size_t j = 0; j < e.cols(); ++j) {
    const double v = shape_quality_aniso_Q4(h.nodes.shape, h.nodes.pos, h.nodes.metrics, e.col(j));
    if (!(v > floor)) return 0.0;
    q = std::min(q, v);
  }
  double s = 1.0;
  if (k < 18) {
    template_variant v;
    quad_templates(6, k, v);
    for (unsigned i = 0; i < v.edges; ++i)
      s = std::min(
          s, edge_size_quality(h.nodes.pos, h.nodes.metrics, v.inner_edges[2 * i], v.inner_edges[2 * i + 1], true));
  } else {
    for (unsigned i = 0; i < 6; i += 2)
      s = std::min(s, edge_size_quality(h.nodes.pos, h.nodes.metrics, i + unsigned(k - 18), h.centre, true));
  }
  return s * std::pow(q / s, W) * bonus_of(e, k >= 18);
}

struct choice {
  std::uint64_t best = NO_VARIANT;
  double score = 0.0;
};

// The choice rules applied to brute-force scores: templates with the 1e-12 margin, then
// fan 0, fan 1 (strictly better), a fan strictly above the best template.
template <class BonusOf>
choice brute_choice(hexagon_patch& h, double floor, std::uint32_t mask, BonusOf&& bonus_of) {
  choice c;
  for (unsigned k = 0; k < 18; ++k) {
    if ((mask >> k) & 1u) continue;
    const double s = brute_score(h, k, floor, bonus_of);
    if (s > c.score + 1e-12) c = {k, s};
  }
  const double f0 = brute_score(h, 18, floor, bonus_of), f1 = brute_score(h, 19, floor, bonus_of);
  const double f = std::max(f0, f1);
  if (f > c.score) c = {f1 > f0 ? 19u : 18u, f};
  return c;
}

template <class Bonus>
choice run(hexagon_patch& h, Bonus& bonus, double floor, bool quads_only) {
  zorv::dense2D<unsigned> scratch;
  zorv::dense1D<double> qualities;
  const polygon_filling<Bonus> ctx{h.nodes.measure(W), bonus, scratch, qualities, quads_only};
  const std::array<std::uint32_t, 6> hexagon = {0, 1, 2, 3, 4, 5};
  choice c;
  best_polygon_variant(ctx, hexagon, h.centre, floor, true, c.best, c.score);
  return c;
}

TEST(TemplateBonusPolicies, CountBonusOfTheDriversAgainstBruteForce) {
  for (const point centre : {point{0.0, 0.0}, point{0.3, -0.2}, point{0.9, 0.5}}) {
    hexagon_patch h(centre);
    set_bonus_tq_reference(h.tq, h.old_patch);
    ASSERT_EQ(h.tq.T1.reference, 4u);
    const auto bonus_of = [&](const zorv::dense2D<unsigned>& e, bool) { return bonus_tq_of_mesh(h.tq, e); };
    for (const bool quads_only : {false, true}) {
      std::uint32_t mask = 0;
      if (quads_only) exclude_tria_variants(6, mask);
      const choice expected = brute_choice(h, 1e-12, mask, bonus_of);
      const choice c = run(h, h.tq, 1e-12, quads_only);
      ASSERT_EQ(c.best, expected.best);
      EXPECT_DOUBLE_EQ(c.score, expected.score);
    }
  }
}

TEST(TemplateBonusPolicies, ProductBonusWithTopologyAndConstraintRate) {
  int fans = 0, templates = 0;
  for (const point centre : {point{0.0, 0.0}, point{0.3, -0.2}, point{0.9, 0.5}, point{2.0, 2.0}}) {
    hexagon_patch h(centre);
    ASSERT_EQ(h.mgr.size(), 6u);
    // The fans are scored with a fresh record at the centre, set back to zero afterwards.
    const auto bonus_of = [&](const zorv::dense2D<unsigned>& e, bool fan) {
      if (fan) reset_topo_node(h.mgr, h.centre);
      const double b = bonus_prod3_of_mesh_Q4(h.prod3, e);
      if (fan) h.mgr.records[h.centre] = topo_quality{0.0f, 0.0f, 0.0f};
      return b;
    };
    const choice expected = brute_choice(h, 1e-12, 0, bonus_of);
    const std::vector<topo_quality> before(h.mgr.records.begin(), h.mgr.records.end());
    const choice c = run(h, h.prod3, 1e-12, false);
    ASSERT_EQ(c.best, expected.best) << centre[0];
    EXPECT_DOUBLE_EQ(c.score, expected.score);
    // The current sums are untouched; the centre's record exists and is zero.
    ASSERT_EQ(h.mgr.size(), 7u);
    EXPECT_EQ(h.mgr.records[h.centre], (topo_quality{0.0f, 0.0f, 0.0f}));
    for (unsigned v = 0; v < 6; ++v) {
      EXPECT_EQ(h.mgr.records[v].available, before[v].available);
      EXPECT_EQ(h.mgr.records[v].current, before[v].current);
    }
    // A centre outside the hexagon folds the fans: a template then.
    if (centre[0] > 1.5) {
      EXPECT_LT(c.best, 18u);
    }
    (c.best >= 18 ? fans : templates) += 1;
  }
  EXPECT_GT(fans, 0);
  EXPECT_GT(templates, 0);
}

TEST(TemplateBonusPolicies, TriangleSideProductBonus) {
  // The triangle engine's product bonus (the triangle table alone) on a hexagon's
  // triangulations, against a direct computation.
  nodes<durev::faceT3> p(regular(6, 1.0, 0.25), {1.0, 0.1, 1.4});
  mesh_store_T3 engine;
  topo_qualities_T3 mgr;
  bonus_tq tq;
  init_power_table(tq.T1, 0.5, 2);
  bonus_topo<durev::faceT3> topo(mgr);
  bonus_constraint_rate<mesh_store_T3> rate(engine);
  bonus_prod3<durev::faceT3, mesh_store_T3> prod3(tq, topo, rate);
  zorv::dense2D<unsigned> old_patch(3, 5);
  const unsigned tri[5][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}, {5, 4, 3}};  // one too many: T1 at -1
  for (unsigned j = 0; j < 5; ++j)
    for (unsigned i = 0; i < 3; ++i) old_patch(i, j) = tri[j][i];
  set_bonus_reference_T3(prod3, old_patch);
  std::uint64_t best = 0;
  zorv::dense2D<unsigned> elements;
  zorv::dense1D<double> qualities;
  double score = 1e-12;
  best_tria_template_T3(p.ids, p.measure(), prod3, 0, best, elements, qualities, score);
  std::uint64_t plain_best = 0;
  double plain = 1e-12;
  best_tria_template_shape_T3(p.ids, p.measure(), 0, plain_best, elements, qualities, plain);
  EXPECT_EQ(best, plain_best);
  EXPECT_DOUBLE_EQ(score, plain * tq.T1.at(-1));
}

TEST(TemplateBonusPolicies, CentreRecordThatCannotGrowIsAMemoryFailure) {
  // The centre's record lies beyond the records; when they cannot grow, the search stops
  // with std::bad_alloc instead of reading past them.
  hexagon_patch h({0.0, 0.0});
  zorv::dense2D<unsigned> scratch;
  zorv::dense1D<double> qualities;
  const polygon_filling<decltype(h.prod3)> ctx{h.nodes.measure(W), h.prod3, scratch, qualities, false};
  const std::array<std::uint32_t, 6> hexagon = {0, 1, 2, 3, 4, 5};
  std::uint64_t best = 0;
  double score = 0.0;
  best_polygon_variant(ctx, hexagon, NONE, 1e-12, true, best, score);  // warms the scratch
  ASSERT_EQ(h.mgr.size(), 6u);
  zorv::pexum::fail_allocation_at(1, 1000);
  EXPECT_THROW(best_polygon_variant(ctx, hexagon, h.centre, 1e-12, true, best, score), std::bad_alloc);
  zorv::pexum::clear_allocation_failure();
  EXPECT_EQ(h.mgr.size(), 6u);
  best_polygon_variant(ctx, hexagon, h.centre, 1e-12, true, best, score);
  EXPECT_EQ(h.mgr.size(), 7u);
}

TEST(TemplateBonusPolicies, ThroughTheConvertersOwnMembers) {
  // A hexagon of four triangles in a quad engine and a centre node, scored through the
  // count-bonus and product-bonus converters' measurer, bonus, scratch and quads-only
  // switch: the same choice as a context of plain matrices, the scratch empty afterwards.
  const double m[3] = {1.2, 0.15, 0.9};
  for (const bool quads_only : {false, true}) {
    Delaunay_Q4 engine;
    converter_test::fill_engine(
        engine, {{1.0, 0.05}, {0.45, 0.9}, {-0.52, 0.83}, {-1.05, -0.02}, {-0.5, -0.88}, {0.55, -0.85}},
        {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}}, m);
    const double centre_at[2] = {0.05, 0.02};
    const std::uint32_t centre = add_node_Q4(engine, centre_at, m);
    measurer_Q4 measurer(engine);
    measurer.w = W;
    bonus_tq tq;
    init_power_table(tq.T1, 1.0 / 0.7 - 1.0, 2);
    converter_tq converter(engine, measurer, tq);
    converter.quads_only = quads_only;
    ASSERT_TRUE(converter.new_elements.resize(4, 3, 5u));
    const std::array<std::uint32_t, 6> hexagon = {0, 1, 2, 3, 4, 5};
    set_bonus_tq_reference(tq, [&] {
      zorv::dense2D<unsigned> old(4, 4, NONE);
      const unsigned t[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}};
      for (unsigned j = 0; j < 4; ++j)
        for (unsigned i = 0; i < 3; ++i) old(i, j) = t[j][i];
      return old;
    }());
    choice through, plain;
    ASSERT_TRUE(best_polygon_variant(converter_polygon_filling(converter), hexagon, centre, 1e-12, true, through.best,
                                     through.score));
    EXPECT_EQ(converter.new_elements.cols(), 0u);
    EXPECT_EQ(converter.new_qualities.size(), 0u);
    hexagon_patch h({0.05, 0.02});
    set_bonus_tq_reference(h.tq, h.old_patch);
    h.tq.T1 = tq.T1;
    plain = run(h, h.tq, 1e-12, quads_only);
    EXPECT_EQ(through.best, plain.best);
    EXPECT_EQ(through.score, plain.score);
    if (quads_only) {
      EXPECT_TRUE(through.best == 0 || through.best == 5 || through.best == 10 || through.best >= 18) << through.best;
    }
  }
}

}  // namespace
