// The polygon template tables as data: a validator over every variant of every table (its
// elements counter-clockwise on a convex polygon, tiling the polygon exactly with the listed
// inner edges, the counts and spare slots as the layout gives them, no two variants
// alike), the rotation structure of the tables, and the look-ups, masks and instantiation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

#include "convert/polygon_templates.h"

namespace {

using namespace brindor;

struct table {
  const char* name;
  bool quads;  // quad templates (4 ids per slot) or triangulations (3)
  unsigned n;
  unsigned variants;
};

const table TABLES[] = {
    {"Quad4", true, 4, 1},  {"Quad5", true, 5, 5},  {"Quad6", true, 6, 18}, {"Quad8", true, 8, 9},
    {"Tria3", false, 3, 1}, {"Tria4", false, 4, 2}, {"Tria5", false, 5, 5},  {"Tria6", false, 6, 14},
};

void PrintTo(const table& t, std::ostream* os) { *os << t.name; }

bool lookup(const table& t, std::uint64_t k, template_variant& v) {
  return t.quads ? quad_templates(t.n, k, v) : tria_templates(t.n, k, v);
}

// The corners of a regular n-gon, counter-clockwise.
std::vector<std::array<double, 2>> regular_polygon(unsigned n) {
  std::vector<std::array<double, 2>> p;
  for (unsigned i = 0; i < n; ++i) {
    const double a = 2.0 * std::numbers::pi * i / n;
    p.push_back({std::cos(a), std::sin(a)});
  }
  return p;
}

double twice_area(const std::vector<std::array<double, 2>>& p, const std::vector<std::uint32_t>& ids) {
  double a = 0.0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto& u = p[ids[i]];
    const auto& w = p[ids[(i + 1) % ids.size()]];
    a += u[0] * w[1] - w[0] * u[1];
  }
  return a;
}

// The variant's elements as lists of local ids.
std::vector<std::vector<std::uint32_t>> elements_of(const table& t, const template_variant& v) {
  const unsigned stride = t.quads ? 4 : 3;
  std::vector<std::vector<std::uint32_t>> out;
  for (unsigned u = 0; u < v.quads + v.triangles; ++u) {
    std::vector<std::uint32_t> e;
    for (unsigned r = 0; r < stride; ++r)
      if (v.elements[stride * u + r] != LOCAL_NONE) e.push_back(v.elements[stride * u + r]);
    out.push_back(e);
  }
  return out;
}

// An element as a cycle starting at its smallest id (rotation-free form).
std::vector<std::uint32_t> canonical(std::vector<std::uint32_t> e) {
  std::rotate(e.begin(), std::min_element(e.begin(), e.end()), e.end());
  return e;
}

class TemplateTable : public ::testing::TestWithParam<table> {};

TEST_P(TemplateTable, EveryVariantTilesItsPolygonCounterClockwise) {
  const table& t = GetParam();
  const unsigned n = t.n;
  EXPECT_EQ(t.quads ? quad_template_count(n) : tria_template_count(n), t.variants);
  const auto p = regular_polygon(n);
  const double polygon_area = twice_area(p, [&] {
    std::vector<std::uint32_t> all(n);
    for (unsigned i = 0; i < n; ++i) all[i] = i;
    return all;
  }());
  const unsigned stride = t.quads ? 4 : 3;
  const unsigned slots = t.quads ? quad_template_slots(n) : n - 2;
  const unsigned edge_slots = t.quads ? quad_template_edge_slots(n) : n - 3;
  std::set<std::set<std::vector<std::uint32_t>>> seen;

  for (unsigned k = 0; k < t.variants; ++k) {
    SCOPED_TRACE("variant " + std::to_string(k));
    template_variant v;
    ASSERT_TRUE(lookup(t, k, v));
    // Counts: t = n - 2q - 2 triangles and e = n - q - 3 inner edges.
    if (t.quads) {
      ASSERT_GE(v.quads, 1u);
      EXPECT_EQ(v.triangles, n - 2 * v.quads - 2);
      EXPECT_EQ(v.edges, n - v.quads - 3);
    } else {
      EXPECT_EQ(v.quads, 0u);
      EXPECT_EQ(v.triangles, n - 2);
      EXPECT_EQ(v.edges, n - 3);
    }
    ASSERT_LE(v.quads + v.triangles, slots);
    // Layout: quadrangles first, then triangles (fourth id none), then spare slots of nones.
    for (unsigned u = 0; u < slots; ++u) {
      const std::uint32_t* s = v.elements + stride * u;
      const unsigned used = u < v.quads ? 4 : u < v.quads + v.triangles ? 3 : 0;
      for (unsigned r = 0; r < stride; ++r) {
        if (r < used)
          EXPECT_LT(s[r], n) << "slot " << u << " id " << r;
        else
          EXPECT_EQ(s[r], LOCAL_NONE) << "slot " << u << " id " << r;
      }
    }
    for (unsigned i = v.edges; i < edge_slots; ++i) {
      EXPECT_EQ(v.inner_edges[2 * i], LOCAL_NONE);
      EXPECT_EQ(v.inner_edges[2 * i + 1], LOCAL_NONE);
    }

    const auto elements = elements_of(t, v);
    double area = 0.0;
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
    for (const auto& e : elements) {
      EXPECT_EQ(std::set<std::uint32_t>(e.begin(), e.end()).size(), e.size()) << "repeated id";
      const double a = twice_area(p, e);
      EXPECT_GT(a, 1e-9) << "element not counter-clockwise";
      // On a convex polygon every element is convex: each corner turns left.
      for (std::size_t i = 0; i < e.size(); ++i) {
        const auto &u = p[e[i]], &w = p[e[(i + 1) % e.size()]], &z = p[e[(i + 2) % e.size()]];
        EXPECT_GT((w[0] - u[0]) * (z[1] - w[1]) - (w[1] - u[1]) * (z[0] - w[0]), 0.0);
      }
      area += a;
      for (std::size_t i = 0; i < e.size(); ++i) ++directed[{e[i], e[(i + 1) % e.size()]}];
    }
    // Cover: the element areas add up to the polygon's.
    EXPECT_NEAR(area, polygon_area, 1e-12 * polygon_area);
    // Every polygon side is used once, in the polygon's direction; every other side twice,
    // in opposite directions, and those are exactly the listed inner edges.
    std::set<std::pair<std::uint32_t, std::uint32_t>> inner;
    for (const auto& [side, count] : directed) {
      EXPECT_EQ(count, 1) << side.first << "-" << side.second;
      const bool boundary = side.second == (side.first + 1) % n;
      if (boundary) continue;
      EXPECT_NE(side.first, (side.second + 1) % n) << "a polygon side used backwards";
      EXPECT_EQ(directed.count({side.second, side.first}), 1u) << side.first << "-" << side.second << " unmatched";
      inner.insert(std::minmax(side.first, side.second));
    }
    for (unsigned i = 0; i < n; ++i) EXPECT_EQ(directed.count({i, (i + 1) % n}), 1u) << "side " << i;
    std::set<std::pair<std::uint32_t, std::uint32_t>> listed;
    for (unsigned i = 0; i < v.edges; ++i) listed.insert(std::minmax(v.inner_edges[2 * i], v.inner_edges[2 * i + 1]));
    EXPECT_EQ(listed.size(), v.edges);
    EXPECT_EQ(listed, inner);
    // No two variants alike.
    std::set<std::vector<std::uint32_t>> shape;
    for (const auto& e : elements) shape.insert(canonical(e));
    EXPECT_TRUE(seen.insert(shape).second) << "variant repeats an earlier one";
  }
  // No variant beyond the table.
  template_variant v;
  EXPECT_FALSE(lookup(t, t.variants, v));
  EXPECT_EQ(v.elements, nullptr);
  EXPECT_EQ(v.quads + v.triangles + v.edges, 0u);
}

INSTANTIATE_TEST_SUITE_P(AllTables, TemplateTable, ::testing::ValuesIn(TABLES),
                         [](const ::testing::TestParamInfo<table>& i) { return std::string(i.param.name); });

// Variant `to` is variant `from` turned by r positions: the same rows with every local id
// i replaced by (i + r) mod n, in the same order.
void expect_turned(unsigned n, unsigned from, unsigned to, unsigned r) {
  SCOPED_TRACE("n " + std::to_string(n) + ": " + std::to_string(to) + " = " + std::to_string(from) + " turned by " +
               std::to_string(r));
  template_variant a, b;
  ASSERT_TRUE(quad_templates(n, from, a));
  ASSERT_TRUE(quad_templates(n, to, b));
  ASSERT_EQ(a.quads, b.quads);
  auto turn = [&](std::uint32_t i) { return i == LOCAL_NONE ? LOCAL_NONE : (i + r) % n; };
  for (unsigned s = 0; s < 4 * quad_template_slots(n); ++s) EXPECT_EQ(turn(a.elements[s]), b.elements[s]) << s;
  for (unsigned s = 0; s < 2 * a.edges; ++s) EXPECT_EQ(turn(a.inner_edges[s]), b.inner_edges[s]) << s;
}

TEST(TemplateTables, RotationStructure) {
  for (unsigned k = 0; k < 5; ++k) expect_turned(5, 0, k, k);
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned m = 0; m < 5; ++m) expect_turned(6, m, 5 * r + m, r);
  expect_turned(6, 15, 16, 1);
  expect_turned(6, 15, 17, 2);
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned m = 0; m < 3; ++m) expect_turned(8, m, 3 * r + m, r);
}

TEST(TemplateTables, SizesWithoutTables) {
  template_variant v;
  for (const unsigned n : {0u, 1u, 2u, 3u, 7u, 9u, 12u}) {
    EXPECT_FALSE(quad_templates(n, 0, v)) << n;
    EXPECT_EQ(quad_template_count(n), 0u);
  }
  for (const unsigned n : {0u, 1u, 2u, 7u, 8u}) EXPECT_FALSE(tria_templates(n, 0, v)) << n;
}

struct mask_case {
  unsigned n;
  std::uint32_t before, after;
};

TEST(TemplateTables, ExcludeTriaVariants) {
  constexpr std::uint32_t HEX_QUADS_ONLY = (1u << 0) | (1u << 5) | (1u << 10);
  const mask_case cases[] = {
      {4, 0, 0},
      {4, 0xF0u, 0xF0u},
      {8, 0, 0},
      {8, 0x5u, 0x5u},
      {6, 0, ~HEX_QUADS_ONLY},
      {6, 1u << 5, ~HEX_QUADS_ONLY | (1u << 5)},
      {6, HEX_QUADS_ONLY, 0xFFFFFFFFu},
      {5, 0, 0xFFFFFFFFu},
      {3, 0, 0xFFFFFFFFu},
      {7, 0x3u, 0xFFFFFFFFu},
  };
  for (const mask_case& c : cases) {
    std::uint32_t mask = c.before;
    exclude_tria_variants(c.n, mask);
    EXPECT_EQ(mask, c.after) << "n = " << c.n << ", before " << c.before;
  }
  // The hexagon mask agrees with the table: exactly the variants with a triangle are excluded.
  std::uint32_t mask = 0;
  exclude_tria_variants(6, mask);
  for (unsigned k = 0; k < 18; ++k) {
    template_variant v;
    ASSERT_TRUE(quad_templates(6, k, v));
    EXPECT_EQ(((mask >> k) & 1u) != 0, v.triangles > 0) << k;
  }
}

TEST(TemplateTables, FanVariants) {
  const std::uint32_t hexagon[6] = {10, 11, 12, 13, 14, 15};
  const std::uint32_t heptagon[7] = {1, 2, 3, 4, 5, 6, 7};
  const std::uint32_t octagon[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(is_fan_variant(hexagon, 17));
  EXPECT_TRUE(is_fan_variant(hexagon, 18));
  EXPECT_TRUE(is_fan_variant(hexagon, 19));
  EXPECT_FALSE(is_fan_variant(octagon, 8));
  EXPECT_TRUE(is_fan_variant(octagon, 9));
  for (const std::uint64_t k : {0u, 1u, 30u}) EXPECT_TRUE(is_fan_variant(heptagon, k));
  zorv::dense1D<unsigned> list(6);
  EXPECT_FALSE(is_fan_variant(list, 0));
  EXPECT_TRUE(is_fan_variant(list, 18));
}

std::vector<std::uint32_t> columns(const zorv::dense2D<unsigned>& m) {
  std::vector<std::uint32_t> out;
  for (std::size_t j = 0; j < m.cols(); ++j)
    for (std::size_t i = 0; i < m.rows(); ++i) out.push_back(m(i, j));
  return out;
}

TEST(TemplateTables, Instantiation) {
  constexpr std::uint32_t NONE = TEMPLATE_NO_NODE;
  enum : std::uint32_t { a = 100, b, c, d, e, f };
  const std::uint32_t hexagon[6] = {a, b, c, d, e, f};
  const std::uint32_t pentagon[5] = {a, b, c, d, e};
  zorv::dense2D<unsigned> out;
  ASSERT_TRUE(instantiate_quad_template(hexagon, 0, out));
  EXPECT_EQ(out.rows(), 4u);
  EXPECT_EQ(columns(out), (std::vector<std::uint32_t>{a, b, c, d, d, e, f, a}));
  ASSERT_TRUE(instantiate_quad_template(hexagon, 1, out));
  EXPECT_EQ(columns(out), (std::vector<std::uint32_t>{a, b, c, d, d, e, f, NONE, f, a, d, NONE}));
  ASSERT_TRUE(instantiate_quad_template(pentagon, 2, out));
  EXPECT_EQ(columns(out), (std::vector<std::uint32_t>{c, d, e, a, b, c, a, NONE}));
  // The node-list form behaves alike.
  zorv::dense1D<unsigned> list(6);
  for (unsigned i = 0; i < 6; ++i) list[i] = hexagon[i];
  ASSERT_TRUE(instantiate_quad_template(list, 10, out));
  EXPECT_EQ(columns(out), (std::vector<std::uint32_t>{c, d, e, f, f, a, b, c}));

  // No variant: false with an empty output.
  const std::uint32_t heptagon[7] = {1, 2, 3, 4, 5, 6, 7};
  const std::uint32_t three[3] = {1, 2, 3};
  ASSERT_TRUE(instantiate_quad_template(hexagon, 0, out));
  EXPECT_FALSE(instantiate_quad_template(heptagon, 0, out));
  EXPECT_EQ(out.cols(), 0u);
  ASSERT_TRUE(instantiate_quad_template(hexagon, 0, out));
  EXPECT_FALSE(instantiate_quad_template(hexagon, 18, out));  // beyond the table
  EXPECT_EQ(out.cols(), 0u);
  EXPECT_FALSE(instantiate_quad_template(three, 0, out));
  EXPECT_EQ(out.cols(), 0u);

  // Triangulations, 3 rows.
  ASSERT_TRUE(instantiate_tria_template(pentagon, 3, out));
  EXPECT_EQ(out.rows(), 3u);
  EXPECT_EQ(columns(out), (std::vector<std::uint32_t>{b, c, d, b, d, e, a, b, e}));
  EXPECT_FALSE(instantiate_tria_template(heptagon, 0, out));
  EXPECT_EQ(out.cols(), 0u);
}

}  // namespace
