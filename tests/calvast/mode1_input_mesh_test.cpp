// Mode 1 through mesher::run: a caller's mesh of quadrangles and triangles is oriented for
// the run and returned in its own orientation, checked for conformity, its boundary and
// colour interfaces made hard edges, its node metrics prepared (the nodes without a metric
// get one interpolated over a triangulation of their neighbours), and its counts, areas and
// qualities reported; a failed run returns its mesh as far as it got.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "brindor/mesher.h"
#include "calvast/delaunay_q4.h"
#include "calvast/input_mesh_driver.h"
#include "mesh/element_ops.h"
#include "support/mesh_checker.h"
#include "support/record_checker.h"

namespace {

using brindor::mesher;
using data_type = mesher::data_type;
using settings_type = mesher::settings_type;
using u32 = std::uint32_t;
constexpr u32 NONE = 0xFFFFFFFFu;

std::string q4_suffix(unsigned line) {
  return "\nFile = H:\\zorv\\sources\\calvast\\delaunay_q4, line = " + std::to_string(line) + ".\n";
}

template <class T>
std::span<const T> span_of(const zorv::dense2D<T>& m) {
  return m.size() ? std::span<const T>(m.data(), m.size()) : std::span<const T>();
}
template <class T>
std::span<const T> span_of(const zorv::dense1D<T>& v) {
  return v.size() ? std::span<const T>(v.data(), v.size()) : std::span<const T>();
}

// Nodes of an nx x ny grid of unit cells (node (i, j) has id j (nx + 1) + i) and its cells
// as quadrangles, counter-clockwise, row by row.
zorv::dense2D<double> grid_nodes(std::size_t nx, std::size_t ny) {
  zorv::dense2D<double> pos(2, (nx + 1) * (ny + 1));
  for (std::size_t j = 0; j <= ny; ++j)
    for (std::size_t i = 0; i <= nx; ++i) {
      pos(0, j * (nx + 1) + i) = double(i);
      pos(1, j * (nx + 1) + i) = double(j);
    }
  return pos;
}
zorv::dense2D<u32> grid_quads(std::size_t nx, std::size_t ny) {
  zorv::dense2D<u32> q(4, nx * ny);
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      const u32 a = u32(j * (nx + 1) + i);
      const std::size_t e = j * nx + i;
      q(0, e) = a;
      q(1, e) = a + 1;
      q(2, e) = a + 1 + u32(nx + 1);
      q(3, e) = a + u32(nx + 1);
    }
  return q;
}

// The same elements the other way round: (a, b, c, d) becomes (a, d, c, b), a triangle
// (a, b, c, NONE) becomes (a, c, b, NONE).
zorv::dense2D<u32> reversed(const zorv::dense2D<u32>& m) {
  zorv::dense2D<u32> r;
  r.copy(m);
  for (std::size_t e = 0; e < r.cols(); ++e) {
    if (r(3, e) == NONE)
      std::swap(r(1, e), r(2, e));
    else
      std::swap(r(1, e), r(3, e));
  }
  return r;
}

settings_type input_settings() {
  settings_type s;
  s.mode = 1;
  return s;
}

struct watch {
  std::vector<std::string> texts;
};
void record_text(void* p, std::uint32_t, const char* t) { static_cast<watch*>(p)->texts.push_back(t); }

// The returned neighbour table is the one the returned elements give (rebuilt from
// connectM, in the caller's orientation), and the record's figures agree with its mesh.
void expect_sound_record(const data_type& d) {
  const brindor_test::check_report n = brindor_test::check_neighbors(span_of(d.connectM), 4, span_of(d.neighbors));
  EXPECT_TRUE(n.ok()) << n.text();
  brindor_test::record_check_options o;
  o.mode = 1;
  const brindor_test::check_report r = brindor_test::check_record_figures(d, o);
  EXPECT_TRUE(r.ok()) << r.text();
}

// The returned mesh passes the checker (turned counter-clockwise first when it was given
// clockwise), with the hard edges of connectB on it.
void expect_valid_mesh(const data_type& d, double area, bool clockwise) {
  const zorv::dense2D<u32> ccw = clockwise ? reversed(d.connectM) : d.connectM;
  brindor_test::mesh_arrays m;
  m.pos = span_of(d.pos);
  m.elements = span_of(ccw);
  m.rows = 4;
  m.hard = span_of(d.connectB);
  brindor_test::check_options o;
  o.expected_area = area;
  o.nodes_used_from = 0;
  const brindor_test::check_report r = brindor_test::check_mesh(m, o);
  EXPECT_TRUE(r.ok()) << r.text();
  expect_sound_record(d);
}

TEST(Mode1InputMesh, ClockwisePatchIsReturnedClockwise) {
  for (const bool clockwise : {false, true}) {
    SCOPED_TRACE(clockwise ? "clockwise" : "counter-clockwise");
    data_type d;
    d.pos = grid_nodes(2, 2);
    const zorv::dense2D<u32> given = clockwise ? reversed(grid_quads(2, 2)) : grid_quads(2, 2);
    d.connectM = given;
    watch w;
    settings_type s = input_settings();
    s.display_hdl = &record_text;
    s.pass_thru = &w;
    mesher(s).run(d);
    EXPECT_EQ(d.error_code, 0) << d.error_name << d.error_msg;
    EXPECT_EQ(d.warning_code, 0) << d.error_name << d.error_msg;
    // A unit grid is a fixed point of the regularisation: the elements come back as given.
    EXPECT_TRUE(brindor_test::bitwise_equal(span_of(d.connectM), span_of(given)));
    EXPECT_DOUBLE_EQ(d.area, 4.0);
    EXPECT_DOUBLE_EQ(d.area_Q4, 4.0);
    EXPECT_EQ(d.area_T3, 0.0);
    EXPECT_EQ(d.nefs, 4u);
    EXPECT_EQ(d.nefs_Q4, 4u);
    EXPECT_EQ(d.nefs_T3, 0u);
    EXPECT_EQ(d.nods, 9u);
    EXPECT_NEAR(d.Qmin_in, 1.0, 1e-12);
    EXPECT_EQ(d.Qmin, d.Qmin_in);
    EXPECT_EQ(d.mesh_time, 0.0);
    EXPECT_EQ(d.hard_edges_in, 8u);
    EXPECT_EQ(d.hard_nodes_in, 8u);
    EXPECT_EQ(d.connectB.cols(), 8u);
    EXPECT_EQ(d.neighbors.rows(), 4u);
    EXPECT_EQ(d.colors.size(), 4u);
    EXPECT_EQ(w.texts, (std::vector<std::string>{"Initialization.\n", "Regularize mesh.\n", "Finalize mesh.\n"}));
    expect_valid_mesh(d, 4.0, clockwise);
  }
}

TEST(Mode1InputMesh, SharedEdgeInTheSameOrientationIsNonConformal) {
  data_type d;
  d.pos = grid_nodes(2, 1);
  zorv::dense2D<u32> given = grid_quads(2, 1);
  // The second quadrangle turned round: its edge 1 -> 4 now runs as the first one's does.
  given(0, 1) = 1;
  given(1, 1) = 4;
  given(2, 1) = 5;
  given(3, 1) = 2;
  d.connectM = given;
  watch w;
  settings_type s = input_settings();
  s.display_hdl = &record_text;
  s.pass_thru = &w;
  mesher(s).run(d);
  EXPECT_EQ(d.error_code, -102);
  EXPECT_STREQ(d.error_name, "NON-CONFORMAL INPUT MESH");
  EXPECT_EQ(std::string(d.error_msg), "Check input mesh." + q4_suffix(416));
  // The mesh comes back as loaded, without hard edges added or a regularisation.
  EXPECT_TRUE(brindor_test::bitwise_equal(span_of(d.connectM), span_of(given)));
  EXPECT_EQ(d.nefs, 2u);
  EXPECT_EQ(d.connectB.size(), 0u);
  EXPECT_EQ(w.texts, (std::vector<std::string>{"Initialization.\n"}));
  // The edge run the same way in both is no shared side: neither names the other.
  ASSERT_EQ(d.neighbors.cols(), 2u);
  for (u32 k = 0; k < 4; ++k) {
    EXPECT_NE(d.neighbors(k, 0), 1u);
    EXPECT_NE(d.neighbors(k, 1), 0u);
  }
}

TEST(Mode1InputMesh, ColourInterfacesBecomeHardEdges) {
  data_type d;
  d.pos = grid_nodes(4, 1);
  d.connectM = grid_quads(4, 1);
  zorv::dense1D<u32> colors(4);
  colors[0] = colors[1] = 0;
  colors[2] = colors[3] = 1;
  d.colors = colors;
  mesher(input_settings()).run(d);
  ASSERT_EQ(d.error_code, 0) << d.error_name << d.error_msg;
  // 10 boundary edges and the interface (2, 7) between the colours.
  EXPECT_EQ(d.hard_edges_in, 11u);
  ASSERT_EQ(d.connectB.cols(), 11u);
  std::set<std::pair<u32, u32>> edges;
  for (std::size_t j = 0; j < d.connectB.cols(); ++j)
    edges.insert(std::minmax(d.connectB(0, j), d.connectB(1, j)));
  EXPECT_EQ(edges.size(), 11u);
  EXPECT_TRUE(edges.count({2, 7}));
  ASSERT_EQ(d.colors.size(), 4u);
  EXPECT_EQ(d.colors[0], 0u);
  EXPECT_EQ(d.colors[1], 0u);
  EXPECT_EQ(d.colors[2], 1u);
  EXPECT_EQ(d.colors[3], 1u);
  EXPECT_EQ(d.subdomains, 2u);
  expect_valid_mesh(d, 4.0, false);
}

TEST(Mode1InputMesh, ConnectBHoldingTheWholeBoundaryIsLeftAlone) {
  data_type d;
  d.pos = grid_nodes(2, 1);
  d.connectM = grid_quads(2, 1);
  zorv::dense2D<u32> boundary(2, 6);
  const u32 ring[6] = {0, 1, 2, 5, 4, 3};
  for (std::size_t j = 0; j < 6; ++j) {
    boundary(0, j) = ring[j];
    boundary(1, j) = ring[(j + 1) % 6];
  }
  d.connectB = boundary;
  mesher(input_settings()).run(d);
  ASSERT_EQ(d.error_code, 0) << d.error_name << d.error_msg;
  EXPECT_TRUE(d.connectB.reserved_overlaps(boundary));
  EXPECT_EQ(d.connectB.cols(), 6u);
  EXPECT_EQ(d.hard_edges_in, 6u);
  expect_valid_mesh(d, 2.0, false);
}

TEST(Mode1InputMesh, EngineColoursAreRefusedAsADataError) {
  for (const u32 bad : {0xFFFFFFFEu, 0xFFFFFFFFu}) {
    data_type d;
    d.pos = grid_nodes(2, 1);
    const zorv::dense2D<u32> given = grid_quads(2, 1);
    d.connectM = given;
    zorv::dense1D<u32> colors(2);
    colors[0] = 0;
    colors[1] = bad;
    d.colors = colors;
    watch w;
    settings_type s = input_settings();
    s.display_hdl = &record_text;
    s.pass_thru = &w;
    mesher(s).run(d);
    EXPECT_EQ(d.error_code, -102);
    EXPECT_STREQ(d.error_name, "DATA ERROR");
    EXPECT_EQ(std::string(d.error_msg), q4_suffix(414));
    EXPECT_TRUE(w.texts.empty());
    EXPECT_TRUE(brindor_test::bitwise_equal(span_of(d.connectM), span_of(given)));
    EXPECT_EQ(d.colors[1], bad);
    EXPECT_EQ(d.nefs, 0u);
  }
}

TEST(Mode1InputMesh, MixedClockwiseMeshKeepsItsTrianglesAndPositiveAreas) {
  // Two unit squares, the second cut into two triangles, all given clockwise. Without
  // regularisation the mesh comes back as given; the regularisation merges the two
  // triangles into a quadrangle, in the caller's orientation too.
  for (const std::uint32_t level : {0u, 3u}) {
    SCOPED_TRACE(level);
    data_type d;
    d.pos = grid_nodes(2, 1);
    zorv::dense2D<u32> ccw(4, 3);
    const u32 cols[3][4] = {{0, 1, 4, 3}, {1, 2, 5, NONE}, {1, 5, 4, NONE}};
    for (std::size_t e = 0; e < 3; ++e)
      for (std::size_t k = 0; k < 4; ++k) ccw(k, e) = cols[e][k];
    const zorv::dense2D<u32> given = reversed(ccw);
    d.connectM = given;
    settings_type s = input_settings();
    s.optim_level = level;
    mesher(s).run(d);
    ASSERT_EQ(d.error_code, 0) << d.error_name << d.error_msg;
    EXPECT_DOUBLE_EQ(d.area, 2.0);
    if (level == 0) {
      EXPECT_EQ(d.nefs, 3u);
      EXPECT_EQ(d.nefs_Q4, 1u);
      EXPECT_EQ(d.nefs_T3, 2u);
      EXPECT_DOUBLE_EQ(d.area_T3, 1.0);
      EXPECT_DOUBLE_EQ(d.area_Q4, 1.0);
      EXPECT_TRUE(brindor_test::bitwise_equal(span_of(d.connectM), span_of(given)));
    } else {
      EXPECT_EQ(d.nefs, 2u);
      EXPECT_EQ(d.nefs_Q4, 2u);
      EXPECT_EQ(d.nefs_T3, 0u);
      EXPECT_DOUBLE_EQ(d.area_T3, 0.0);
      EXPECT_DOUBLE_EQ(d.area_Q4, 2.0);
      EXPECT_NEAR(d.Qmin, 1.0, 1e-12);
    }
    expect_valid_mesh(d, 2.0, true);
  }
}

TEST(Mode1InputMesh, LevelZeroSendsNoRegularizeText) {
  data_type d;
  d.pos = grid_nodes(3, 2);
  d.connectM = grid_quads(3, 2);
  watch w;
  settings_type s = input_settings();
  s.optim_level = 0;
  s.display_hdl = &record_text;
  s.pass_thru = &w;
  mesher(s).run(d);
  ASSERT_EQ(d.error_code, 0);
  EXPECT_EQ(w.texts, (std::vector<std::string>{"Initialization.\n", "Finalize mesh.\n"}));
  EXPECT_EQ(d.Qmin, d.Qmin_in);
  expect_valid_mesh(d, 6.0, false);
}

// The boundary nodes carry metrics of their own, the inner nodes none: the inner nodes get
// metrics interpolated over the triangulation of their valid neighbours (a nested point
// cloud run), never a copy of one neighbour's metric.
TEST(Mode1InputMesh, NodesWithoutMetricGetInterpolatedMetrics) {
  data_type d;
  d.pos = grid_nodes(3, 3);
  d.connectM = grid_quads(3, 3);
  zorv::dense2D<double> metrics(3, 16, 0.0);
  std::set<std::vector<double>> given;
  for (std::size_t v = 0; v < 16; ++v) {
    const double x = d.pos(0, v), y = d.pos(1, v);
    const bool inner = x > 0 && x < 3 && y > 0 && y < 3;
    if (inner) continue;
    metrics(0, v) = 1.0 + x;
    metrics(1, v) = 0.1 * y;
    metrics(2, v) = 2.0 + y * y;
    given.insert({metrics(0, v), metrics(1, v), metrics(2, v)});
  }
  d.metrics = metrics;
  mesher(input_settings()).run(d);
  ASSERT_EQ(d.error_code, 0) << d.error_name << d.error_msg;
  ASSERT_EQ(d.metrics.cols(), 16u);
  for (const u32 v : {5u, 6u, 9u, 10u}) {
    SCOPED_TRACE(v);
    const double m11 = d.metrics(0, v), m12 = d.metrics(1, v), m22 = d.metrics(2, v);
    EXPECT_GT(m11, 0.0);
    EXPECT_GT(m11 * m22 - m12 * m12, 0.0);
    EXPECT_FALSE(given.count({m11, m12, m22}));
    EXPECT_GT(m11, 1.0);
    EXPECT_LT(m11, 4.0);
  }
}

TEST(Mode1InputMesh, RunsTwiceBitwiseIdentical) {
  auto run_once = [] {
    data_type d;
    d.pos = grid_nodes(5, 4);
    d.connectM = reversed(grid_quads(5, 4));
    mesher(input_settings()).run(d);
    return d;
  };
  const data_type a = run_once(), b = run_once();
  ASSERT_EQ(a.error_code, 0);
  expect_valid_mesh(a, 20.0, true);
  EXPECT_TRUE(brindor_test::bitwise_equal(span_of(a.connectM), span_of(b.connectM)));
  EXPECT_TRUE(brindor_test::bitwise_equal(span_of(a.neighbors), span_of(b.neighbors)));
  EXPECT_TRUE(brindor_test::bitwise_equal(span_of(a.connectB), span_of(b.connectB)));
  EXPECT_TRUE(brindor_test::bitwise_equal(span_of(a.metrics), span_of(b.metrics)));
  EXPECT_TRUE(brindor_test::bitwise_equal(span_of(a.shape_qualities), span_of(b.shape_qualities)));
  EXPECT_TRUE(brindor_test::bitwise_equal(span_of(a.pos), span_of(b.pos)));
}

// The engine-level pieces: the orientation flip and the conformity check.
TEST(Mode1InputMesh, FlipAndConformityCheckOnTheStore) {
  brindor::Delaunay_Q4 engine;
  const zorv::dense2D<double> pos = grid_nodes(2, 1);
  const zorv::dense2D<double> none;
  ASSERT_TRUE(brindor::add_nodes_Q4(engine, pos, none));
  const u32 quad[4] = {0, 1, 4, 3};
  const u32 tri_a[4] = {1, 2, 5, NONE};
  const u32 tri_b[4] = {1, 5, 4, NONE};
  for (const u32* e : {quad, tri_a, tri_b}) ASSERT_NE(brindor::new_element_Q4(engine, e, 0, 0.0), NONE);
  brindor::build_node_elements_Q4(engine);
  ASSERT_TRUE(brindor::build_neighbors_Q4(engine));
  EXPECT_TRUE(brindor::check_input_elements_Q4(engine));
  const zorv::dense2D<u32> before_nodes = [&] {
    zorv::dense2D<u32> c;
    c.copy(engine.connectivity.matrix);
    return c;
  }();
  brindor::flip_orientation_Q4(engine);
  // Flipped, every shared edge is still read both ways and the neighbours follow the sides.
  EXPECT_TRUE(brindor::check_input_elements_Q4(engine));
  EXPECT_EQ(engine.connectivity.matrix(0, 0), 4u);
  EXPECT_EQ(engine.connectivity.matrix(2, 0), 0u);
  EXPECT_EQ(engine.neighbors.matrix(3, 1), NONE);
  brindor::flip_orientation_Q4(engine);
  EXPECT_TRUE(brindor_test::bitwise_equal(span_of(engine.connectivity.matrix), span_of(before_nodes)));
  // A neighbour link that is not returned fails the check.
  engine.neighbors.matrix(0, 2) = 0;
  EXPECT_FALSE(brindor::check_input_elements_Q4(engine));
}

}  // namespace
