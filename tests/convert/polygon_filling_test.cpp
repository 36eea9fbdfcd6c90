// Best re-meshing of a polygon: templates against centre-node fans on regular and
// irregular hexagons and octagons, the tie rules between templates and fans and between
// the two fans, the floor, the quads-only switch, the size term of the spokes, the
// centre-record hooks of a topology-aware bonus, and the elements of a chosen variant.
#include "convert/polygon_filling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "convert/polygon_templates.h"
#include "convert/template_test_support.h"
#include "measures/edge_quality.h"
#include "measures/shape_quality.h"
#include "mesh/random.h"

namespace {

using namespace brindor;
using namespace template_test;

constexpr std::uint32_t NONE = TEMPLATE_NO_NODE;

// A polygon of n nodes followed by a centre node (id n).
struct fan_nodes : mixed_nodes {
  std::uint32_t centre;
  fan_nodes(std::vector<point> polygon, point c, std::array<double, 3> m = {1.0, 0.0, 1.0})
      : mixed_nodes(with_centre(polygon, c), m, polygon.size()), centre(std::uint32_t(polygon.size())) {}
  static std::vector<point> with_centre(std::vector<point> p, point c) {
    p.push_back(c);
    return p;
  }
};

struct choice {
  std::uint64_t best = 0;
  double score = -1.0;
};

template <class Bonus = count_bonus>
choice choose(fan_nodes& p, std::uint32_t centre, double floor = 1e-12, bool templates = true, double w = 1.0,
              bool quads_only = false, Bonus bonus = {}) {
  zorv::dense2D<unsigned> scratch;
  zorv::dense1D<double> qualities;
  const polygon_filling<Bonus> ctx{p.measure(w), bonus, scratch, qualities, quads_only};
  choice c;
  best_polygon_variant(ctx, std::span<const std::uint32_t>(p.ids), centre, floor, templates, c.best, c.score);
  EXPECT_EQ(scratch.cols(), 0u);
  EXPECT_EQ(qualities.size(), 0u);
  return c;
}

// The elements of variant k and their smallest shape quality (1 for none).
double min_quality(fan_nodes& p, std::uint32_t centre, std::uint64_t k, zorv::dense2D<unsigned>* out = nullptr) {
  zorv::dense2D<unsigned> e;
  EXPECT_TRUE(polygon_variant_quads(p.ids, centre, k, e)) << k;
  double q = 1.0;
  for (std::size_t j = 0; j < e.cols(); ++j)
    q = std::min(q, shape_quality_aniso_Q4(p.shape, p.pos, p.metrics, e.col(j)));
  if (out) *out = e;
  return q;
}

// Best template score by the template evaluation alone.
double template_score(fan_nodes& p, double floor = 1e-12, double w = 1.0) {
  zorv::dense2D<unsigned> e;
  zorv::dense1D<double> q;
  std::uint64_t best = 0;
  double score = floor;
  count_bonus bonus;
  best_quad_template_Q4(std::span<const std::uint32_t>(p.ids), p.measure(w), bonus, 0, best, e, q, score);
  return score;
}

TEST(PolygonFilling, FanWinsOnRegularPolygonsWithTheirCentre) {
  // Rhombi (hexagon) and kites (octagon) round the centre beat every template; the two
  // fans of a regular polygon are rotations of each other, and fan 1 does not displace
  // fan 0 unless strictly better.
  for (const unsigned n : {6u, 8u}) {
    fan_nodes p(regular(n), {0.0, 0.0});
    const choice c = choose(p, p.centre);
    const std::uint64_t fan0 = quad_template_count(n);
    ASSERT_TRUE(c.best == fan0 || c.best == fan0 + 1) << n;
    const double q0 = min_quality(p, p.centre, fan0), q1 = min_quality(p, p.centre, fan0 + 1);
    EXPECT_EQ(c.best, q1 > q0 ? fan0 + 1 : fan0);
    EXPECT_EQ(c.score, std::max(q0, q1));  // w = 1, bonus 1: the smallest shape quality
    EXPECT_GT(c.score, template_score(p));
    EXPECT_TRUE(is_fan_variant(p.ids, c.best));
    // Without the centre, the templates alone: the ideal two or three quadrangles.
    const choice t = choose(p, NONE);
    ASSERT_NE(t.best, NO_VARIANT);
    zorv::dense2D<unsigned> e;
    min_quality(p, NONE, t.best, &e);
    EXPECT_EQ(e.cols(), n / 2 - 1);
    for (std::size_t j = 0; j < e.cols(); ++j) EXPECT_NE(e(3, j), NONE);
  }
}

TEST(PolygonFilling, FanLosesWhenTheCentreFoldsAnElement) {
  // The centre pushed out through side 0-1 inverts a quadrangle of each fan.
  for (const unsigned n : {6u, 8u}) {
    const std::vector<point> poly = regular(n);
    const point out = {1.3 * (poly[0][0] + poly[1][0]), 1.3 * (poly[0][1] + poly[1][1])};
    fan_nodes p(poly, out);
    const choice c = choose(p, p.centre);
    ASSERT_NE(c.best, NO_VARIANT);
    EXPECT_LT(c.best, quad_template_count(n)) << n;
    EXPECT_EQ(c.score, template_score(p));
    // Fans alone: nothing qualifies.
    const choice f = choose(p, p.centre, 1e-12, false);
    EXPECT_EQ(f.best, NO_VARIANT);
    EXPECT_EQ(f.score, 0.0);
  }
}

// A patch bonus whose factor is set per (element count, first node of the first element).
struct keyed_bonus {
  std::map<std::pair<std::size_t, unsigned>, double> factor;
  std::vector<std::string>* log = nullptr;
  double bonus_prod3_of_mesh_Q4(const zorv::dense2D<unsigned>& patch) {
    if (log) log->push_back("bonus");
    const auto it = factor.find({patch.cols(), patch.cols() ? patch(0, 0) : NONE});
    return it == factor.end() ? 1.0 : it->second;
  }
};
void reset_fan_centre(keyed_bonus& b, std::uint32_t c) {
  if (b.log) b.log->push_back("reset " + std::to_string(c));
}
void clear_fan_centre(keyed_bonus& b, std::uint32_t c) {
  if (b.log) b.log->push_back("clear " + std::to_string(c));
}

TEST(PolygonFilling, ExactTiesGoToTheTemplateAndToFanZero) {
  // The bonus is keyed by (element count, first node): template 0 (two quadrangles from
  // node 0) gets f0 and fan 0 (three quadrangles from node 0) gets t, so that template 0
  // scores t * f0 and fan 0 f0 * t, the same double. Templates 5 and 10 (their tied
  // rotations) and every other three-element filling from nodes 1 .. 5 get 0; the
  // one-quadrangle templates from node 0 score below t * f0 since their worst element is
  // below f0.
  fan_nodes p(regular(6, 1.0, 0.2), {0.05, -0.03});
  const double t = min_quality(p, NONE, 0);
  const double f0 = min_quality(p, p.centre, 18);
  const double f1 = min_quality(p, p.centre, 19);
  ASSERT_EQ(f0 * t, t * f0);
  keyed_bonus tie;
  tie.factor[{2, 0}] = f0;
  tie.factor[{2, 1}] = tie.factor[{2, 2}] = 0.0;
  tie.factor[{3, 0}] = t;
  for (unsigned first = 1; first < 6; ++first) tie.factor[{3, first}] = 0.0;
  const choice c = choose(p, p.centre, 1e-12, true, 1.0, false, tie);
  EXPECT_EQ(c.best, 0u);
  EXPECT_EQ(c.score, t * f0);
  // Fan 0 a little better: it wins, with no tolerance.
  keyed_bonus above = tie;
  above.factor[{3, 0}] = t * 1.000001;
  const choice a = choose(p, p.centre, 1e-12, true, 1.0, false, above);
  EXPECT_EQ(a.best, 18u);
  EXPECT_EQ(a.score, f0 * (t * 1.000001));
  // Fans alone, scored f0 * f1 and f1 * f0: fan 0 keeps the tie.
  keyed_bonus fans;
  fans.factor[{3, 0}] = f1;
  fans.factor[{3, 1}] = f0;
  const choice ff = choose(p, p.centre, 1e-12, false, 1.0, false, fans);
  EXPECT_EQ(ff.best, 18u);
  EXPECT_EQ(ff.score, f0 * f1);
  fans.factor[{3, 1}] = f0 * 1.000001;
  EXPECT_EQ(choose(p, p.centre, 1e-12, false, 1.0, false, fans).best, 19u);
}

TEST(PolygonFilling, FloorRejectsAFanByItsWorstQuadrangle) {
  fan_nodes p(regular(8, 1.0, 0.1), {0.1, 0.05});
  zorv::dense2D<unsigned> e;
  const double q0 = min_quality(p, p.centre, 9, &e);
  const double q1 = min_quality(p, p.centre, 10);
  // A floor equal to fan 0's worst quadrangle rejects fan 0 whatever the others; fan 1
  // survives when its worst is above it.
  const choice c = choose(p, p.centre, q0, false);
  if (q1 > q0) {
    EXPECT_EQ(c.best, 10u);
    EXPECT_EQ(c.score, q1);
  } else {
    EXPECT_EQ(c.best, NO_VARIANT);
  }
  EXPECT_EQ(choose(p, p.centre, std::max(q0, q1), false).best, NO_VARIANT);
  EXPECT_EQ(choose(p, p.centre, 1.0).best, NO_VARIANT);
}

TEST(PolygonFilling, QuadsOnlyAndTheVariantSet) {
  mt19937_engine rng;
  for (int trial = 0; trial < 40; ++trial) {
    const std::vector<point> poly = random_polygon(rng, 6);
    fan_nodes p(poly, {0.1 * (double(rng()) / 4294967295.0 - 0.5), 0.1 * (double(rng()) / 4294967295.0 - 0.5)});
    const choice c = choose(p, p.centre, 1e-12, true, 1.0, true);
    EXPECT_TRUE(c.best == NO_VARIANT || c.best == 0 || c.best == 5 || c.best == 10 || c.best == 18 || c.best == 19)
        << c.best;
    // The free choice is never worse than the quads-only one.
    EXPECT_GE(choose(p, p.centre).score, c.score);
  }
}

TEST(PolygonFilling, SpokesEnterBelowWeightOne) {
  // Metric scaled by 16: every length is 4 times longer, spokes fold to about 0.25. With
  // w = 1 the fan's score is its worst shape quality; with w = 0.5 it is blended with the
  // shortest folded spoke.
  fan_nodes p(regular(8, 1.0, 0.3), {0.02, 0.01}, {16.0, 0.0, 16.0});
  const choice shape = choose(p, p.centre, 1e-12, false, 1.0);
  ASSERT_EQ(shape.best, 9u + (min_quality(p, p.centre, 10) > min_quality(p, p.centre, 9)));
  EXPECT_EQ(shape.score, min_quality(p, p.centre, shape.best));
  const choice blended = choose(p, p.centre, 1e-12, false, 0.5);
  double s0 = 1.0, s1 = 1.0;
  for (unsigned i = 0; i < 8; i += 2) {
    s0 = std::min(s0, edge_size_quality(p.pos, p.metrics, i, p.centre, true));
    s1 = std::min(s1, edge_size_quality(p.pos, p.metrics, i + 1, p.centre, true));
  }
  const double q0 = min_quality(p, p.centre, 9), q1 = min_quality(p, p.centre, 10);
  const double b0 = s0 * std::pow(q0 / s0, 0.5), b1 = s1 * std::pow(q1 / s1, 0.5);
  EXPECT_EQ(blended.best, b1 > b0 ? 10u : 9u);
  EXPECT_NEAR(blended.score, std::max(b0, b1), 1e-14);
  EXPECT_LT(blended.score, shape.score);
}

TEST(PolygonFilling, CentreRecordHooksFrameTheFanBonus) {
  std::vector<std::string> log;
  keyed_bonus hooks;
  hooks.log = &log;
  fan_nodes p(regular(6), {0.0, 0.0});
  choose(p, p.centre, 1e-12, false, 1.0, false, hooks);
  const std::vector<std::string> expected = {"reset 6", "bonus", "bonus", "clear 6"};
  EXPECT_EQ(log, expected);
  log.clear();
  choose(p, NONE, 1e-12, true, 1.0, false, hooks);
  EXPECT_EQ(std::count(log.begin(), log.end(), "bonus"), 18);
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& s) { return s[0] != 'b'; }), 0);
  // Nothing at all: none, score 0, no call.
  log.clear();
  const choice c = choose(p, NONE, 1e-12, false, 1.0, false, hooks);
  EXPECT_EQ(c.best, NO_VARIANT);
  EXPECT_EQ(c.score, 0.0);
  EXPECT_TRUE(log.empty());
}

TEST(PolygonFilling, ChosenFillingsAreValidOnATableOfPolygons) {
  struct polygon_case {
    const char* name;
    std::vector<point> nodes;
    point centre;
    bool fillable;
  };
  const std::vector<polygon_case> cases = {
      {"convex hexagon", {{0, 0}, {2, 0}, {3, 1}, {2.5, 2.2}, {0.8, 2.5}, {-0.7, 1.2}}, {1.2, 1.1}, true},
      {"hexagon with a reflex corner", {{0, 0}, {2, 0}, {2, 2}, {1, 0.8}, {0, 2}, {-0.5, 1}}, {0.6, 0.6}, true},
      {"hexagon with a nearly flat corner", {{0, 0}, {1, 0.001}, {2, 0}, {2, 1}, {1, 1.3}, {0, 1}}, {1, 0.5}, true},
      {"convex octagon",
       {{0, 0}, {1, 0}, {2, 0.3}, {2.6, 1.2}, {2.2, 2.2}, {1, 2.4}, {0, 2}, {-0.4, 1}},
       {1.1, 1.1},
       true},
      {"octagon with a reflex corner",
       {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 1.2}, {0, 2}, {0, 1}},
       {1, 0.6},
       true},
      {"octagon with a nearly flat corner",
       {{0, 0}, {1, -0.002}, {2, 0}, {2.5, 1}, {2, 2}, {1, 2.2}, {0, 2}, {-0.5, 1}},
       {1, 1},
       true},
      {"clockwise hexagon", {{0, 0}, {-0.7, 1.2}, {0.8, 2.5}, {2.5, 2.2}, {3, 1}, {2, 0}}, {1.2, 1.1}, false},
      {"collinear hexagon", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}, {2.5, 0}, false},
  };
  for (const polygon_case& pc : cases) {
    fan_nodes p(pc.nodes, pc.centre, {1.0, 0.2, 2.0});
    for (const bool quads_only : {false, true}) {
      const choice c = choose(p, p.centre, 1e-12, true, 0.7, quads_only);
      if (!pc.fillable) {
        EXPECT_EQ(c.best, NO_VARIANT) << pc.name;
        EXPECT_EQ(c.score, 0.0) << pc.name;
        continue;
      }
      if (quads_only && c.best == NO_VARIANT) continue;  // quadrangles alone may not fit
      ASSERT_NE(c.best, NO_VARIANT) << pc.name;
      EXPECT_GT(c.score, 0.0) << pc.name;
      zorv::dense2D<unsigned> e;
      EXPECT_GT(min_quality(p, p.centre, c.best, &e), 1e-12) << pc.name;
      // Areas sum to the polygon's (each element counter-clockwise with positive area).
      auto area = [&](const unsigned* ids, unsigned k) {
        double a = 0.0;
        for (unsigned i = 0; i < k; ++i) {
          const unsigned u = ids[i], v = ids[(i + 1) % k];
          a += p.pos(0, u) * p.pos(1, v) - p.pos(0, v) * p.pos(1, u);
        }
        return 0.5 * a;
      };
      double total = 0.0;
      for (std::size_t j = 0; j < e.cols(); ++j) {
        const double a = area(e.col(j), e(3, j) == NONE ? 3 : 4);
        EXPECT_GT(a, 0.0) << pc.name;
        total += a;
      }
      EXPECT_NEAR(total, area(p.ids.data(), unsigned(p.ids.size())), 1e-12) << pc.name;
    }
  }
}

TEST(PolygonFilling, VariantElements) {
  const std::array<std::uint32_t, 8> oct = {10, 11, 12, 13, 14, 15, 16, 17};
  const std::array<std::uint32_t, 6> hex = {20, 21, 22, 23, 24, 25};
  const std::uint32_t c = 99;
  zorv::dense2D<unsigned> e;
  auto columns = [&]() {
    std::vector<std::array<unsigned, 4>> out;
    for (std::size_t j = 0; j < e.cols(); ++j) out.push_back({e(0, j), e(1, j), e(2, j), e(3, j)});
    return out;
  };
  ASSERT_TRUE(polygon_variant_quads(oct, c, 10, e));
  EXPECT_EQ(columns(),
            (std::vector<std::array<unsigned, 4>>{{11, 12, 13, c}, {13, 14, 15, c}, {15, 16, 17, c}, {17, 10, 11, c}}));
  ASSERT_TRUE(polygon_variant_quads(oct, c, 9, e));
  EXPECT_EQ(columns(),
            (std::vector<std::array<unsigned, 4>>{{10, 11, 12, c}, {12, 13, 14, c}, {14, 15, 16, c}, {16, 17, 10, c}}));
  ASSERT_TRUE(polygon_variant_quads(hex, c, 0, e));
  EXPECT_EQ(columns(), (std::vector<std::array<unsigned, 4>>{{20, 21, 22, 23}, {23, 24, 25, 20}}));
  ASSERT_TRUE(polygon_variant_quads(hex, c, 1, e));
  EXPECT_EQ(columns(),
            (std::vector<std::array<unsigned, 4>>{{20, 21, 22, 23}, {23, 24, 25, NONE}, {25, 20, 23, NONE}}));
  ASSERT_TRUE(polygon_variant_quads(hex, c, 19, e));
  EXPECT_EQ(columns(), (std::vector<std::array<unsigned, 4>>{{21, 22, 23, c}, {23, 24, 25, c}, {25, 20, 21, c}}));
  // Indices beyond the fans, a fan without a centre, a fan of an odd polygon: false, empty.
  const std::array<std::uint32_t, 5> pent = {0, 1, 2, 3, 4};
  const std::vector<std::uint32_t> hept = {0, 1, 2, 3, 4, 5, 6};
  struct bad_case {
    std::span<const std::uint32_t> polygon;
    std::uint32_t centre;
    std::uint64_t k;
  };
  for (const bad_case& b :
       {bad_case{hex, c, 20}, bad_case{hex, c, 0xFFFFFFFFu}, bad_case{oct, c, 11}, bad_case{hex, NONE, 18},
        bad_case{pent, c, 5}, bad_case{hept, c, 0}, bad_case{hept, c, 1}, bad_case{hept, c, 2}}) {
    e.resize(4, 2, 7u);
    EXPECT_FALSE(polygon_variant_quads(b.polygon, b.centre, b.k, e)) << b.polygon.size() << " " << b.k;
    EXPECT_EQ(e.cols(), 0u);
  }
}

TEST(PolygonFilling, FixedSizeAndListInstancesAgree) {
  mt19937_engine rng;
  for (const unsigned n : {6u, 8u}) {
    fan_nodes p(random_polygon(rng, n), {0.03, -0.02});
    zorv::dense2D<unsigned> scratch;
    zorv::dense1D<double> qualities;
    count_bonus bonus{0.8, 1.1};
    const polygon_filling<count_bonus> ctx{p.measure(0.8), bonus, scratch, qualities, false};
    zorv::dense1D<unsigned> list;
    ASSERT_TRUE(list.resize(n));
    for (unsigned i = 0; i < n; ++i) list[i] = i;
    choice a, b, d;
    best_polygon_variant(ctx, list, p.centre, 1e-12, true, a.best, a.score);
    if (n == 6) {
      best_polygon_variant(ctx, std::array<std::uint32_t, 6>{0, 1, 2, 3, 4, 5}, p.centre, 1e-12, true, b.best, b.score);
    } else {
      best_polygon_variant(ctx, std::array<std::uint32_t, 8>{0, 1, 2, 3, 4, 5, 6, 7}, p.centre, 1e-12, true, b.best,
                           b.score);
    }
    best_polygon_variant(ctx, std::span<const std::uint32_t>(p.ids), p.centre, 1e-12, true, d.best, d.score);
    EXPECT_EQ(a.best, b.best);
    EXPECT_EQ(a.score, b.score);
    EXPECT_EQ(a.best, d.best);
    EXPECT_EQ(a.score, d.score);
  }
}

}  // namespace
