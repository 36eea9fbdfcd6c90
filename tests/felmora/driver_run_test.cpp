// The triangle mesher's run core and its three drivers, run through run_T3: the settings
// clamps undone after a run, the progress and texts of each mode, the point cloud (plain
// Delaunay at level 0, the hull in strict mode, the hull appended in storage of its own,
// the nested triangulation of a node subset), the input mesh (orientation, conformity), and
// the boundary driver (front mesh, hard-entity codes and counts, renumbering, the metric
// repair of an isolated node, interruption). Every mesh passes the mesh-invariant checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "felmora/delaunay_t3.h"
#include "felmora/drivers_t3.h"
#include "felmora/nested_triangulation_t3.h"
#include "felmora/run_t3.h"
#include "mesh/random.h"
#include "pexum/vector_num.h"
#include "support/mesh_checker.h"

namespace {

using durmont::Delaunay_T3;
using data_type = durmont::mesher::data_type;
using u32 = std::uint32_t;
// Marks a missing entry in an id table: a triangle side without a neighbour, or, in `ancestors`, a
// node that belongs to no triangle.
constexpr u32 NONE = 0xFFFFFFFFu;

// The tail of the engine's messages. The tests compare the whole text, so the line number each one
// passes in is part of the expected result.
std::string t3_suffix(unsigned line) {
  return "\nFile = H:\\zorv\\sources\\felmora\\delaunay_t3, line = " + std::to_string(line) + ".\n";
}

template <class T>
std::span<const T> span_of(const zorv::dense2D<T>& m) {
  // An empty array gives an empty span without asking for its data pointer.
  return m.size() ? std::span<const T>(m.data(), m.size()) : std::span<const T>();
}
template <class T>
std::span<const T> span_of(const zorv::dense1D<T>& v) {
  return v.size() ? std::span<const T>(v.data(), v.size()) : std::span<const T>();
}

// One column per point, x in row 0 and y in row 1. The place in the list is the node id that the
// tests use in their edges and triangles.
zorv::dense2D<double> points(std::initializer_list<std::array<double, 2>> c) {
  zorv::dense2D<double> p(2, c.size());
  std::size_t j = 0;
  for (const auto& q : c) {
    p(0, j) = q[0];
    p(1, j) = q[1];
    ++j;
  }
  return p;
}
// One column per edge, holding its start and end node. The column number is the edge id that
// `discarded_edges` reports.
zorv::dense2D<u32> edges(std::initializer_list<std::array<u32, 2>> c) {
  zorv::dense2D<u32> e(2, c.size());
  std::size_t j = 0;
  for (const auto& q : c) {
    e(0, j) = q[0];
    e(1, j) = q[1];
    ++j;
  }
  return e;
}
// Dividing a 32-bit draw by 2^32 keeps the coordinates in [0, 1). x and y are drawn in separate
// statements, so their order is fixed and a seed gives the same cloud each time.
zorv::dense2D<double> random_points(std::size_t n, u32 seed) {
  brindor::mt19937_engine g(seed);
  zorv::dense2D<double> p(2, n);
  for (std::size_t j = 0; j < n; ++j) {
    p(0, j) = double(g()) / 4294967296.0;
    p(1, j) = double(g()) / 4294967296.0;
  }
  return p;
}

// Collects what both handlers receive during a run. The engine holds only a plain pointer to it,
// so it has to outlive the run.
struct watch {
  std::vector<std::string> texts;
  std::vector<double> values;
  int stop_at = -1;  // answer true at this call of the interrupt handler (0 = the first)
};
void record_text(void* p, std::uint32_t, const char* t) { static_cast<watch*>(p)->texts.push_back(t); }
// The value is stored first, so this call's index is the size less one: with stop_at = 0 the first
// call sees 1 - 1 == 0 and answers true. Later calls answer false again, and with the default -1
// no call answers true.
bool record_value(void* p, double v) {
  watch* w = static_cast<watch*>(p);
  w->values.push_back(v);
  return w->stop_at >= 0 && int(w->values.size()) - 1 == w->stop_at;
}
// Both handlers cast `pass_thru` back to a watch, so nothing else may be stored there while they
// are installed.
void watch_engine(Delaunay_T3& engine, watch& w) {
  engine.settings.display_hdl = &record_text;
  engine.settings.interrupt_hdl = &record_value;
  engine.settings.pass_thru = &w;
}

// The triangle mesh of a record passes the checker, with connectB's edges on it.
void expect_valid(const data_type& d, double area, bool exact_boundary = true, bool clockwise = false) {
  // The corners may be swapped below, so the work is done on a copy and the record stays as the
  // run returned it.
  zorv::dense2D<u32> c;
  c.copy(d.connectM);
  if (clockwise)
    for (std::size_t e = 0; e < c.cols(); ++e) std::swap(c(1, e), c(2, e));
  // These are views into `d` and `c`, not copies; both must live until the check has returned.
  brindor_test::mesh_arrays m;
  m.pos = span_of(d.pos);
  m.elements = span_of(c);
  m.rows = 3;
  // Neighbours are stored per side of a triangle. Swapping two corners changes which side is
  // which, so for a clockwise mesh the table would not match `c` and is left out.
  if (!clockwise) m.neighbors = span_of(d.neighbors);
  m.hard = span_of(d.connectB);
  brindor_test::check_options o;
  // Callers that have no area to expect, such as those with random points, pass -1.
  o.expected_area = area;
  o.boundary_is_exact = exact_boundary;
  const brindor_test::check_report r = brindor_test::check_mesh(m, o);
  EXPECT_TRUE(r.ok()) << r.text();
}

// Largest relative in-circle excess over the interior edges (0 for a Delaunay mesh).
double worst_delaunay_excess(const data_type& d) {
  // For each triangle this finds the circumcircle, then measures how far the far corner of each
  // neighbour reaches into it. Each interior side is tested twice, once from either triangle.
  const auto& C = d.connectM;
  const auto& V = d.neighbors;
  const auto& P = d.pos;
  double worst = 0.0;
  for (std::size_t e = 0; e < C.cols(); ++e) {
    const double ax = P(0, C(0, e)), ay = P(1, C(0, e)), bx = P(0, C(1, e)), by = P(1, C(1, e));
    const double cx = P(0, C(2, e)), cy = P(1, C(2, e));
    // Four times the signed area, so a flat triangle would divide by zero below. For (0,0), (1,0),
    // (0,1), D is 2, the centre (0.5, 0.5) and r2 0.5.
    const double D = 2.0 * (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by));
    const double ux = ((ax * ax + ay * ay) * (by - cy) + (bx * bx + by * by) * (cy - ay) + (cx * cx + cy * cy) * (ay - by)) / D;
    const double uy = ((ax * ax + ay * ay) * (cx - bx) + (bx * bx + by * by) * (ax - cx) + (cx * cx + cy * cy) * (bx - ax)) / D;
    const double r2 = (ax - ux) * (ax - ux) + (ay - uy) * (ay - uy);
    for (std::size_t k = 0; k < 3; ++k) {
      const u32 f = V(k, e);
      if (f == NONE) continue;
      for (std::size_t i = 0; i < 3; ++i) {
        const u32 v = C(i, f);
        // Two of the neighbour's corners lie on the shared side; only the one opposite is tested.
        if (v == C(0, e) || v == C(1, e) || v == C(2, e)) continue;
        const double dx = P(0, v) - ux, dy = P(1, v) - uy;
        // Dividing by r2 makes the figure independent of the triangle's size. With r2 = 0.5 and
        // centre (0.5, 0.5), a corner at (0.9, 0.9) has squared distance 0.32 and gives 0.36; one
        // outside the circle gives a negative value, which the starting 0 hides.
        worst = std::max(worst, (r2 - (dx * dx + dy * dy)) / r2);
      }
    }
  }
  return worst;
}

// ---- run core ----

TEST(TriangleRunCore, ModeWithoutDriverOnlyReportsTheEnd) {
  Delaunay_T3 engine;
  watch w;
  watch_engine(engine, w);
  // No driver answers to mode 7, so the run must pass through the core alone: no text, no error
  // and a single progress value.
  engine.settings.mode = 7;
  engine.settings.shape_quality_weight = 1.7;
  engine.settings.progress_start = 0.25;
  engine.settings.progress_range = 0.5;
  data_type d;
  d.pos = random_points(20, 1);
  run_T3(engine, d);
  EXPECT_EQ(d.error_code, 0);
  EXPECT_TRUE(w.texts.empty());
  ASSERT_EQ(w.values.size(), 1u);
  // The end of the caller's progress window: 0.25 + 0.5 * 1.
  EXPECT_DOUBLE_EQ(w.values[0], 0.75);
  // Whatever the run does with this setting inside, the caller must find the value that was set.
  EXPECT_EQ(engine.settings.shape_quality_weight, 1.7);
  EXPECT_FALSE(engine.task);
}

TEST(TriangleRunCore, StepWeightsByMode) {
  const double sums[3] = {1.0, 1.0, 1.0};
  for (u32 mode = 0; mode < 3; ++mode) {
    const durmont::run_step_weights_T3 w = durmont::step_weights_T3(mode);
    double sum = 0.0;
    for (double x : w.w) sum += x;
    // The weights are decimal fractions that binary cannot hold exactly, so their sum may miss 1
    // by a rounding error.
    EXPECT_NEAR(sum, sums[mode], 1e-15);
  }
  EXPECT_EQ(durmont::step_weights_T3(1).w[4], 0.90);
  EXPECT_EQ(durmont::step_weights_T3(2).w[1], 0.90);
  EXPECT_EQ(durmont::step_weights_T3(0).w[3], 0.60);
  // Mode 3 is the first without a driver; its weights must all be zero.
  for (double x : durmont::step_weights_T3(3).w) EXPECT_EQ(x, 0.0);
}

TEST(TriangleRunCore, PointCloudSwapFactors) {
  // The first levels follow 1 + 1/level^2: 2, 1.25, then 1.111. Level 10 leaves that rule, which
  // would give 1.01, and goes almost to 1.
  EXPECT_EQ(durmont::point_cloud_swap_factor(1), 2.0);
  EXPECT_EQ(durmont::point_cloud_swap_factor(2), 1.25);
  EXPECT_NEAR(durmont::point_cloud_swap_factor(3), 1.1111111111111112, 1e-16);
  EXPECT_EQ(durmont::point_cloud_swap_factor(10), 1.000001);
}

// ---- point cloud ----

data_type run_cloud(const zorv::dense2D<double>& pos, bool strict, u32 level, watch* w = nullptr) {
  // The engine lives only for this call; the record returned by value is all that the tests see of
  // the run, apart from what `w` collected.
  Delaunay_T3 engine;
  engine.settings.mode = 2;
  engine.settings.strict_constraints_flag = strict;
  engine.settings.optim_level = level;
  if (w) watch_engine(engine, *w);
  data_type d;
  d.pos = pos;
  run_T3(engine, d);
  return d;
}

TEST(TrianglePointCloud, LevelZeroIsTheDelaunayTriangulation) {
  // The size is also the seed, so each size has a cloud of its own that is the same on every run.
  for (const std::size_t n : {5u, 50u, 400u, 3000u}) {
    SCOPED_TRACE(n);
    const data_type d = run_cloud(random_points(n, u32(n)), false, 0);
    ASSERT_EQ(d.error_code, 0);
    EXPECT_EQ(d.warning_code, 0);
    // The margin covers rounding in the circumcentre; an exact Delaunay mesh would give 0.
    EXPECT_LT(worst_delaunay_excess(d), 1e-9);
    expect_valid(d, -1.0);
  }
}

TEST(TrianglePointCloud, StrictHullIsInStorageOfItsOwn) {
  // A 2 x 1 rectangle with node 4 in its middle and node 5 on its bottom side. Node 5 splits that
  // side, so the hull has five edges rather than four.
  const zorv::dense2D<double> pos = points({{0, 0}, {2, 0}, {2, 1}, {0, 1}, {1, 0.5}, {1, 0}});
  Delaunay_T3 engine;
  engine.settings.mode = 2;
  data_type d;
  d.pos = pos;
  const zorv::dense2D<u32> given = edges({{4, 5}});
  d.connectB = given;
  run_T3(engine, d);
  ASSERT_EQ(d.error_code, 0) << d.error_name << d.error_msg;
  EXPECT_EQ(d.warning_code, 0) << d.error_name << d.error_msg;
  // `given` was assigned to the record before the run. Appending the hull must neither lengthen it
  // nor write into its storage.
  EXPECT_EQ(given.cols(), 1u);
  EXPECT_FALSE(d.connectB.reserved_overlaps(given));
  ASSERT_EQ(d.connectB.cols(), 1u + 5u);  // the caller's edge, then the 5 hull edges
  EXPECT_EQ(d.connectB(0, 0), 4u);
  EXPECT_DOUBLE_EQ(d.area, 2.0);
  // Edge (4, 5) runs through the interior, so `connectB` is more than the boundary and the
  // exact-boundary check is off.
  expect_valid(d, 2.0, false);
}

TEST(TrianglePointCloud, SubsetTriangulationUsesOnlyTheListedNodes) {
  const zorv::dense2D<double> pos = random_points(120, 3);
  zorv::dense1D<unsigned> subset;
  // Ids 0, 3, ..., 117: forty nodes.
  for (unsigned v = 0; v < 120; v += 3) subset.push_back(v);
  brindor::nested_triangulation out;
  ASSERT_TRUE(durmont::triangulate_node_subset_T3(pos, subset, out));
  EXPECT_EQ(out.pos.cols(), 120u);
  ASSERT_EQ(out.connectivity.rows(), 3u);
  // n points with h of them on the hull give 2n - 2 - h triangles, and h is at most n, so n - 2 is
  // the least possible. Forty nodes give at least 38, and 68 with ten on the hull.
  EXPECT_GE(out.connectivity.cols(), subset.size() - 2);
  // The listed ids are the multiples of 3, so this also shows that the triangles use the caller's
  // numbering and not positions in the subset.
  for (std::size_t e = 0; e < out.connectivity.cols(); ++e)
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(out.connectivity(k, e) % 3, 0u);
  ASSERT_EQ(out.ancestors.size(), 120u);
  for (unsigned v = 0; v < 120; ++v) EXPECT_EQ(out.ancestors[v] != NONE, v % 3 == 0) << v;
  data_type view;
  view.pos = out.pos;
  view.connectM = out.connectivity;
  view.neighbors = out.neighbors;
  expect_valid(view, -1.0);
  // The same triangulation reached through the function pointer and context; it must give the same
  // triangles bit for bit.
  const brindor::nested_point_triangulation hook = durmont::point_cloud_triangulation_T3();
  ASSERT_NE(hook.triangulate, nullptr);
  brindor::nested_triangulation again;
  ASSERT_TRUE(hook.triangulate(hook.context, pos, subset, again));
  EXPECT_TRUE(brindor_test::bitwise_equal(span_of(again.connectivity), span_of(out.connectivity)));
}

// The metric repair's nested triangulation is the point-cloud run of the triangle mesher
// at optimisation level 6 (its swap pass with factor 1 + 1/36) on the listed nodes: the
// same triangles, bit for bit, as that run made directly.
TEST(TrianglePointCloud, SubsetTriangulationIsTheLevelSixPointCloudRun) {
  // The direct run below sets the level as a literal 6, so the constant is pinned here to keep the
  // two comparable.
  EXPECT_EQ(durmont::NESTED_OPTIM_LEVEL, 6u);
  const zorv::dense2D<double> pos = random_points(150, 11);
  zorv::dense1D<unsigned> subset;
  for (unsigned v = 0; v < 150; v += 2) subset.push_back(v);
  brindor::nested_triangulation out;
  ASSERT_TRUE(durmont::triangulate_node_subset_T3(pos, subset, out));
  Delaunay_T3 engine;
  engine.settings.mode = 2;
  engine.settings.optim_level = 6;
  data_type d;
  d.pos = pos;
  // In a point-cloud run this list restricts the triangulation to the nodes it names.
  d.isolated_nodes = subset;
  run_T3(engine, d);
  ASSERT_EQ(d.error_code, 0);
  EXPECT_TRUE(brindor_test::bitwise_equal(span_of(d.connectM), span_of(out.connectivity)));
  EXPECT_TRUE(brindor_test::bitwise_equal(span_of(d.neighbors), span_of(out.neighbors)));
}

TEST(TrianglePointCloud, TextsAndProgress) {
  watch w;
  const data_type d = run_cloud(random_points(200, 8), true, 3, &w);
  ASSERT_EQ(d.error_code, 0);
  EXPECT_EQ(w.texts, (std::vector<std::string>{"Regularize mesh.\n", "Finalize mesh.\n"}));
  // Progress may pause but not go back, and it must end at exactly 1.
  for (std::size_t i = 1; i < w.values.size(); ++i) EXPECT_GE(w.values[i], w.values[i - 1]);
  EXPECT_EQ(w.values.back(), 1.0);
  watch quiet;
  (void)run_cloud(random_points(200, 8), true, 0, &quiet);
  // Level 0 has no regularization step, so its text is missing as well.
  EXPECT_EQ(quiet.texts, (std::vector<std::string>{"Finalize mesh.\n"}));
}

// ---- input mesh ----

// Two unit squares cut into four triangles, counter-clockwise.
zorv::dense2D<u32> two_squares() {
  zorv::dense2D<u32> t(3, 4);
  // Nodes 0 to 2 are the bottom row and 3 to 5 the top row, left to right. The squares meet along
  // 1-4.
  const u32 c[4][3] = {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}};
  for (std::size_t e = 0; e < 4; ++e)
    for (std::size_t k = 0; k < 3; ++k) t(k, e) = c[e][k];
  return t;
}

TEST(TriangleInputMesh, ClockwiseMeshComesBackClockwise) {
  Delaunay_T3 engine;
  engine.settings.mode = 1;
  watch w;
  watch_engine(engine, w);
  data_type d;
  d.pos = points({{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}});
  zorv::dense2D<u32> cw = two_squares();
  for (std::size_t e = 0; e < cw.cols(); ++e) std::swap(cw(1, e), cw(2, e));
  d.connectM = cw;
  // `cw` itself was handed to the record, so the comparison after the run uses a separate copy
  // that the run cannot reach.
  zorv::dense2D<u32> given;
  given.copy(cw);
  run_T3(engine, d);
  ASSERT_EQ(d.error_code, 0) << d.error_name << d.error_msg;
  EXPECT_DOUBLE_EQ(d.area, 2.0);
  EXPECT_DOUBLE_EQ(d.area_T3, 2.0);
  EXPECT_EQ(d.nefs, 4u);
  EXPECT_GT(d.Qmin_in, 0.5);
  EXPECT_TRUE(brindor_test::bitwise_equal(span_of(d.connectM), span_of(given)));
  // The rectangle's outline: two edges at the bottom, two at the top and one at each end. The
  // shared edge 1-4 and the diagonals do not count.
  EXPECT_EQ(d.hard_edges_in, 6u);
  EXPECT_EQ(d.connectB.cols(), 6u);
  EXPECT_EQ(w.texts, (std::vector<std::string>{"Initialization.\n", "Regularize mesh.\n", "Finalize mesh.\n"}));
  expect_valid(d, 2.0, true, true);
}

TEST(TriangleInputMesh, OppositeNeighboursAreNonConformal) {
  Delaunay_T3 engine;
  engine.settings.mode = 1;
  watch w;
  watch_engine(engine, w);
  data_type d;
  d.pos = points({{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}});
  zorv::dense2D<u32> t = two_squares();
  // The second triangle becomes (0, 3, 4), clockwise among three counter-clockwise ones.
  std::swap(t(1, 1), t(2, 1));  // shares 0 -> 4 with the first triangle in the same direction
  d.connectM = t;
  run_T3(engine, d);
  EXPECT_EQ(d.error_code, -102);
  EXPECT_STREQ(d.error_name, "NON-CONFORMAL INPUT MESH");
  EXPECT_EQ(std::string(d.error_msg), "Check input mesh." + t3_suffix(328));
  // The input triangles are still counted although the run ends in an error, and no text after the
  // first is sent.
  EXPECT_EQ(d.nefs, 4u);
  EXPECT_EQ(w.texts, (std::vector<std::string>{"Initialization.\n"}));
}

// ---- boundary ----

data_type unit_square(bool with_centre) {
  data_type d;
  d.pos = with_centre ? points({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.45}}) : points({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  d.connectB = edges({{0, 1}, {1, 2}, {2, 3}, {3, 0}});
  if (with_centre) {
    // One entry of value 4, the id of the fifth point. No edge names that node, so this list is
    // what brings it into the mesh.
    zorv::dense1D<unsigned> iso(1, 4u);
    d.isolated_nodes = iso;
  }
  return d;
}

TEST(TriangleBoundary, EmptyBoundarySendsNothing) {
  Delaunay_T3 engine;
  watch w;
  watch_engine(engine, w);
  data_type d;
  // Points alone, in the default boundary mode: with no edge there is nothing to mesh, and that is
  // not an error.
  d.pos = random_points(5, 1);
  run_T3(engine, d);
  EXPECT_EQ(d.error_code, 0);
  EXPECT_TRUE(w.texts.empty());
  EXPECT_EQ(d.nefs, 0u);
}

TEST(TriangleBoundary, SquareWithAnIsolatedNodeGetsItsMetricRepaired) {
  Delaunay_T3 engine;
  watch w;
  watch_engine(engine, w);
  data_type d = unit_square(true);
  run_T3(engine, d);
  ASSERT_EQ(d.error_code, 0) << d.error_name << d.error_msg;
  EXPECT_EQ(d.warning_code, 0) << d.error_name << d.error_msg;
  EXPECT_EQ(w.texts, (std::vector<std::string>{"Initialization.\n", "Front mesh.\n", "Refine mesh.\n",
                                               "Regularize mesh.\n", "Finalize mesh.\n"}));
  EXPECT_DOUBLE_EQ(d.area, 1.0);
  // The inner node joined to the four corners gives 4 triangles. The sides have length 1, which is
  // the size the identity metric asks for, and the run adds no node.
  EXPECT_EQ(d.nefs, 4u);
  EXPECT_EQ(d.subdomains, 1u);
  EXPECT_EQ(d.orientation, 1);
  EXPECT_EQ(d.hard_nodes_in, 5u);
  EXPECT_EQ(d.hard_edges_in, 4u);
  EXPECT_EQ(d.hard_nodes_out, 5u);
  EXPECT_EQ(d.hard_edges_out, 4u);
  // The isolated node had no boundary size; the repair interpolated the corner metrics
  // (all the identity here) over the triangulation of its neighbours.
  ASSERT_EQ(d.metrics.cols(), 5u);
  EXPECT_NEAR(d.metrics(0, 4), 1.0, 1e-12);
  EXPECT_NEAR(d.metrics(1, 4), 0.0, 1e-12);
  EXPECT_NEAR(d.metrics(2, 4), 1.0, 1e-12);
  expect_valid(d, 1.0);
  for (std::size_t i = 1; i < w.values.size(); ++i) EXPECT_GE(w.values[i], w.values[i - 1]);
  EXPECT_EQ(w.values.back(), 1.0);
}

TEST(TriangleBoundary, HardEntityCodes) {
  struct code_case {
    const char* name;
    bool strict;
    std::int32_t error;
    std::int32_t warning;
    const char* text;
    unsigned line;
  };
  // An outside hard edge (4, 5), whose ends are outside too (the node warning comes first),
  // and, separately, a hard edge crossing the boundary.
  const code_case cases[] = {
      {"edge outside", true, 0, -12, "Hard node(s) located outside the domain => node(s) discarded.", 906},
      {"crossing, strict", true, -105, 0, "Hard edge(s) intersecting another hard edge.", 893},
      {"crossing, not strict", false, 0, -13, "Hard edge(s) intersecting another hard edge.", 902},
  };
  for (const code_case& k : cases) {
    SCOPED_TRACE(k.name);
    Delaunay_T3 engine;
    engine.settings.strict_constraints_flag = k.strict;
    data_type d;
    // The case name selects the geometry, so renaming a case in the table changes what it tests.
    if (std::string(k.name) == "edge outside") {
      d.pos = points({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 0}, {2, 1}});
      d.connectB = edges({{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}});
    } else {
      // Edge (4, 5) starts at the centre of the square and leaves it through the side x = 1 at (1,
      // 0.5).
      d.pos = points({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}, {1.5, 0.5}});
      d.connectB = edges({{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}});
    }
    run_T3(engine, d);
    EXPECT_EQ(d.error_code, k.error) << d.error_name << d.error_msg;
    EXPECT_EQ(d.warning_code, k.warning) << d.error_name << d.error_msg;
    EXPECT_EQ(std::string(d.error_msg), k.text + t3_suffix(k.line));
    // An error leaves no triangles. A warning drops the offending entity and the rest is still
    // meshed, which holds even in strict mode for the outside edge.
    if (k.error != 0) {
      EXPECT_EQ(d.nefs, 0u);
    } else {
      EXPECT_GT(d.nefs, 0u);
    }
  }
}

TEST(TriangleBoundary, InvalidBackgroundMeshIsReported) {
  Delaunay_T3 engine;
  data_type d;
  d.pos = points({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0}});
  d.connectB = edges({{0, 1}, {1, 2}, {2, 3}, {3, 0}});
  zorv::dense2D<u32> flat(3, 1);  // three nodes on the bottom side: no area
  flat(0, 0) = 0;
  flat(1, 0) = 4;
  flat(2, 0) = 1;
  d.background_mesh = flat;
  run_T3(engine, d);
  EXPECT_EQ(d.error_code, -108);
  EXPECT_STREQ(d.error_name, "BACKGROUND MESH IS NOT VALID");
  // This error carries no sentence of its own; the text is the suffix alone.
  EXPECT_EQ(std::string(d.error_msg), t3_suffix(747));
  EXPECT_EQ(d.nefs, 0u);
}

TEST(TriangleBoundary, OutsideEdgeIsDiscardedAndNotCounted) {
  Delaunay_T3 engine;
  data_type d;
  d.pos = points({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 0}, {2, 1}});
  d.connectB = edges({{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}});
  run_T3(engine, d);
  ASSERT_EQ(d.discarded_edges.size(), 1u);
  // An edge is reported by its column in `connectB`, a node by its id. Both lists start with 4
  // here, but they count different things.
  EXPECT_EQ(d.discarded_edges[0], 4u);
  ASSERT_EQ(d.discarded_nodes.size(), 2u);
  EXPECT_EQ(d.discarded_nodes[0], 4u);
  EXPECT_EQ(d.discarded_nodes[1], 5u);
  // Six points less the two discarded, and below five edges less the one discarded.
  EXPECT_EQ(d.hard_nodes_out, 4u);
  EXPECT_EQ(d.hard_edges_in, 5u);
  EXPECT_EQ(d.hard_edges_out, 4u);
  EXPECT_DOUBLE_EQ(d.area, 1.0);
}

TEST(TriangleBoundary, NodesLimitBelowTheHardNodes) {
  Delaunay_T3 engine;
  // One less than the four corners, which count towards the limit.
  engine.settings.nodes_limit = 3;
  data_type d = unit_square(false);
  run_T3(engine, d);
  EXPECT_EQ(d.error_code, -103);
  EXPECT_STREQ(d.error_name, "INSUFFICIENT NODES LIMIT");
  EXPECT_EQ(std::string(d.error_msg), t3_suffix(557));
  EXPECT_EQ(d.nefs, 0u);
}

TEST(TriangleBoundary, InterruptionAtTheFrontKeepsOnlyTheFirstAndLastTexts) {
  Delaunay_T3 engine;
  watch w;
  // The first call of the interrupt handler asks to stop, before any front triangle is kept. The
  // run ends with a warning, not an error, and returns the four input points without a mesh.
  w.stop_at = 0;
  watch_engine(engine, w);
  data_type d = unit_square(false);
  run_T3(engine, d);
  EXPECT_EQ(d.warning_code, -10);
  EXPECT_EQ(w.texts, (std::vector<std::string>{"Initialization.\n", "Finalize mesh.\n"}));
  EXPECT_EQ(d.nefs, 0u);
  EXPECT_EQ(d.pos.cols(), 4u);
}

TEST(TriangleBoundary, RenumberedRunReturnsTheInputIds) {
  // An octagon-like ring of 8 boundary nodes given in a scrambled id order.
  const double r = 1.0;
  std::vector<std::array<double, 2>> ring;
  for (int k = 0; k < 8; ++k) ring.push_back({r * std::cos(k * M_PI / 4), r * std::sin(k * M_PI / 4)});
  const u32 ids[8] = {5, 2, 7, 0, 3, 6, 1, 4};  // ring position k has node id ids[k]
  zorv::dense2D<double> pos(2, 8);
  // Ring position 0, the point (1, 0), goes to column 5, position 1 to column 2, and so on. The
  // edges below follow the ring, so they join ids that are not consecutive.
  for (int k = 0; k < 8; ++k) {
    pos(0, ids[k]) = ring[k][0];
    pos(1, ids[k]) = ring[k][1];
  }
  zorv::dense2D<u32> B(2, 8);
  for (int k = 0; k < 8; ++k) {
    B(0, k) = ids[k];
    B(1, k) = ids[(k + 1) % 8];
  }
  for (const bool refine : {false, true})
    for (const bool renumber : {false, true}) {
      SCOPED_TRACE(std::string(refine ? "refined" : "front only") + (renumber ? ", renumbered" : ""));
      Delaunay_T3 engine;
      engine.renumber_nodes = renumber;
      engine.settings.refine_flag = refine;
      data_type d;
      d.pos = pos;
      d.connectB = B;
      run_T3(engine, d);
      ASSERT_EQ(d.error_code, 0) << d.error_name << d.error_msg;
      // The caller's points come first, unchanged, with their ids; created nodes follow.
      ASSERT_GE(d.pos.cols(), 8u);
      // Two doubles per node stored column by column, so 16 values are the eight input points.
      EXPECT_TRUE(brindor_test::bitwise_equal(span_of(d.pos).subspan(0, 16), span_of(pos)));
      EXPECT_TRUE(brindor_test::bitwise_equal(span_of(d.connectB), span_of(B)));
      if (!refine) {
        // Eight nodes, all on the boundary of a convex polygon, give 8 - 2 = 6 triangles.
        EXPECT_EQ(d.nefs, 6u);
        EXPECT_EQ(d.pos.cols(), 8u);
      }
      // Eight triangles round the centre, each of area sin(45 degrees) / 2, add up to 2 * sqrt(2).
      expect_valid(d, 2.0 * std::sqrt(2.0));
      ASSERT_EQ(d.ancestors.size(), d.pos.cols());
      for (std::size_t v = 0; v < d.ancestors.size(); ++v) {
        // `ancestors` names one triangle that holds the node. A node in no triangle would have the
        // mark NONE and fail the bound below, so every node has to be in use.
        const u32 e = d.ancestors[v];
        ASSERT_LT(e, d.connectM.cols());
        EXPECT_TRUE(d.connectM(0, e) == v || d.connectM(1, e) == v || d.connectM(2, e) == v);
      }
    }
}

TEST(TriangleBoundary, RunsTwiceBitwiseIdentical) {
  // Each call builds its own engine and record, so nothing from the first run can carry over to
  // the second.
  auto once = [] {
    Delaunay_T3 engine;
    data_type d = unit_square(true);
    run_T3(engine, d);
    return d;
  };
  const data_type a = once(), b = once();
  EXPECT_TRUE(brindor_test::bitwise_equal(span_of(a.connectM), span_of(b.connectM)));
  EXPECT_TRUE(brindor_test::bitwise_equal(span_of(a.metrics), span_of(b.metrics)));
  EXPECT_TRUE(brindor_test::bitwise_equal(span_of(a.pos), span_of(b.pos)));
}

// Refined domains end to end: a valid mesh of the domain's area with every boundary edge,
// the caller's points first and unchanged, the same bits on a second run.
TEST(TriangleBoundary, RefinedDomainsAreValidAndRepeatable) {
  struct domain {
    const char* name;
    std::vector<std::array<double, 2>> ring;
    double area;
  };
  auto subdivided = [](std::vector<std::array<double, 2>> corners, int per_side) {
    std::vector<std::array<double, 2>> ring;
    for (std::size_t k = 0; k < corners.size(); ++k) {
      const auto& a = corners[k];
      const auto& b = corners[(k + 1) % corners.size()];
      // Each side adds its start corner and stops short of its end, which the next side adds, so
      // no point is doubled. With 4 per side t takes 0, 0.25, 0.5 and 0.75, and a square has 16
      // nodes.
      for (int i = 0; i < per_side; ++i) {
        const double t = double(i) / per_side;
        ring.push_back({a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])});
      }
    }
    return ring;
  };
  const domain domains[] = {
      {"square, 4 per side", subdivided({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 4), 1.0},
      {"rectangle, 10 per side", subdivided({{0, 0}, {2, 0}, {2, 1}, {0, 1}}, 10), 2.0},
      {"L-shape", subdivided({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 5), 3.0},
  };
  for (const domain& k : domains) {
    SCOPED_TRACE(k.name);
    const std::size_t n = k.ring.size();
    zorv::dense2D<double> pos(2, n);
    zorv::dense2D<u32> B(2, n);
    for (std::size_t j = 0; j < n; ++j) {
      pos(0, j) = k.ring[j][0];
      pos(1, j) = k.ring[j][1];
      B(0, j) = u32(j);
      // The modulo closes the ring with an edge from the last node back to node 0.
      B(1, j) = u32((j + 1) % n);
    }
    auto once = [&] {
      Delaunay_T3 engine;
      data_type d;
      d.pos = pos;
      d.connectB = B;
      run_T3(engine, d);
      return d;
    };
    const data_type a = once();
    ASSERT_EQ(a.error_code, 0) << a.error_name << a.error_msg;
    EXPECT_GE(a.pos.cols(), n);
    EXPECT_TRUE(brindor_test::bitwise_equal(span_of(a.pos).subspan(0, 2 * n), span_of(pos)));
    EXPECT_NEAR(a.area, k.area, 1e-12);
    // The worst quality must be above zero, so no triangle may be flat.
    EXPECT_GT(a.Qmin, 0.0);
    expect_valid(a, k.area);
    const data_type b = once();
    EXPECT_TRUE(brindor_test::bitwise_equal(span_of(a.connectM), span_of(b.connectM)));
    EXPECT_TRUE(brindor_test::bitwise_equal(span_of(a.pos), span_of(b.pos)));
    EXPECT_TRUE(brindor_test::bitwise_equal(span_of(a.metrics), span_of(b.metrics)));
  }
}

// Every run under a failure of any one of its allocations: an escaped std::bad_alloc (the
// quad mesher's run turns it into its memory error), no code, or the memory error -199;
// never ids past `pos`.
TEST(TriangleRunCore, EveryAllocationFailureEndsCleanly) {
  struct job {
    const char* name;
    u32 mode;
    data_type (*make)();
  };
  const job jobs[] = {
      {"boundary", 0, [] { return unit_square(true); }},
      {"point cloud", 2, [] {
         data_type d;
         d.pos = random_points(30, 2);
         return d;
       }},
      {"input mesh", 1, [] {
         data_type d;
         d.pos = points({{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}});
         d.connectM = two_squares();
         return d;
       }},
  };
  for (const job& j : jobs) {
    // A new engine for every run makes the allocations come in the same order each time; the count
    // taken from the probe is valid for the later runs only because of that.
    auto run = [&](data_type& d) {
      Delaunay_T3 engine;
      engine.settings.mode = j.mode;
      run_T3(engine, d);
    };
    // Built before the counter is read, so that only the allocations of the run itself are
    // counted.
    data_type probe = j.make();
    const std::uint64_t before = zorv::pexum::allocation_count();
    run(probe);
    const std::uint64_t used = zorv::pexum::allocation_count() - before;
    ASSERT_EQ(probe.error_code, 0) << j.name;
    for (std::uint64_t k = 1; k <= used; ++k) {
      SCOPED_TRACE(std::string(j.name) + ", failing allocation " + std::to_string(k));
      // Built afresh, since a run changes its record, and before the failure is armed, so that
      // building the input does not meet it.
      data_type d = j.make();
      zorv::pexum::fail_allocation_at(k);
      bool escaped = false;
      try {
        run(d);
      } catch (const std::bad_alloc&) {
        escaped = true;
      }
      // Disarmed before anything else allocates, such as a failure message or the next record.
      zorv::pexum::clear_allocation_failure();
      // After an exception only the escape itself counts; the record is not examined.
      if (escaped) continue;
      EXPECT_TRUE(d.error_code == 0 || d.error_code == -199) << d.error_code << d.error_msg;
      for (std::size_t e = 0; e < d.connectM.cols(); ++e)
        for (std::size_t i = 0; i < d.connectM.rows(); ++i) EXPECT_LT(d.connectM(i, e), d.pos.cols());
      // Stops at the first failing allocation, so that its trace is not buried under the same
      // failure repeated for every later k.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
