// Mode 2 through mesher::run: the triangulation of point clouds (random clouds, a grid with
// cocircular nodes, repeated nodes, collinear nodes, four nodes), with the shape of the
// result (three rows, no colours, nothing added), the mesh invariants, the area of the
// convex hull, the Delaunay property in the Euclidean metric, the hull edges appended to
// connectB in strict mode, the caller's hard edges inside the cloud, the codes and texts,
// the phase texts, the progress window, and bitwise repeatability.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "brindor/mesher.h"
#include "calvast/point_cloud_driver.h"
#include "felmora/delaunay_t3.h"
#include "felmora/run_t3.h"
#include "mesh/random.h"
#include "support/mesh_checker.h"
#include "support/record_checker.h"

namespace {

using brindor::mesher;
using data_type = mesher::data_type;
using settings_type = mesher::settings_type;
using u32 = std::uint32_t;
using point = std::array<double, 2>;
constexpr u32 NONE = 0xFFFFFFFFu;

std::string mgr_suffix(unsigned line) {
  return "\nFile = H:\\zorv\\sources\\delaunay\\delaunay_mgr, line = " + std::to_string(line) + ".\n";
}
std::string t3_suffix(unsigned line) {
  return "\nFile = H:\\zorv\\sources\\felmora\\delaunay_t3, line = " + std::to_string(line) + ".\n";
}

std::vector<point> random_cloud(std::size_t n, u32 seed) {
  brindor::mt19937_engine g(seed);
  std::vector<point> c(n);
  for (point& p : c) {
    p[0] = double(g()) / 4294967296.0;
    p[1] = double(g()) / 4294967296.0;
  }
  return c;
}

std::vector<point> grid_cloud(std::size_t m) {
  std::vector<point> c;
  for (std::size_t j = 0; j < m; ++j)
    for (std::size_t i = 0; i < m; ++i) c.push_back({double(i), double(j)});
  return c;
}

zorv::dense2D<double> positions(const std::vector<point>& c) {
  zorv::dense2D<double> pos(2, c.size());
  for (std::size_t j = 0; j < c.size(); ++j) {
    pos(0, j) = c[j][0];
    pos(1, j) = c[j][1];
  }
  return pos;
}

template <class T>
std::span<const T> span_of(const zorv::dense2D<T>& m) {
  return m.size() ? std::span<const T>(m.data(), m.size()) : std::span<const T>();
}
template <class T>
std::span<const T> span_of(const zorv::dense1D<T>& v) {
  return v.size() ? std::span<const T>(v.data(), v.size()) : std::span<const T>();
}

// Area of the convex hull (monotone chain).
double hull_area(std::vector<point> c) {
  std::sort(c.begin(), c.end());
  c.erase(std::unique(c.begin(), c.end()), c.end());
  if (c.size() < 3) return 0.0;
  auto cross = [](const point& o, const point& a, const point& b) {
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
  };
  std::vector<point> h(2 * c.size());
  std::size_t k = 0;
  for (std::size_t i = 0; i < c.size(); ++i) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], c[i]) <= 0) --k;
    h[k++] = c[i];
  }
  for (std::size_t i = c.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && cross(h[k - 2], h[k - 1], c[i - 1]) <= 0) --k;
    h[k++] = c[i - 1];
  }
  h.resize(k - 1);
  double a = 0.0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    const point& p = h[i];
    const point& q = h[(i + 1) % h.size()];
    a += p[0] * q[1] - q[0] * p[1];
  }
  return 0.5 * a;
}

// Largest relative in-circle excess over the interior edges: for each pair of triangles
// sharing an edge, how far the opposite node lies inside the other's circumcircle, as a
// fraction of the squared circumradius (0 for a Delaunay triangulation).
template <class Record>
double worst_delaunay_excess(const Record& d) {
  const auto& C = d.connectM;
  const auto& V = d.neighbors;
  const auto& P = d.pos;
  double worst = 0.0;
  for (std::size_t e = 0; e < C.cols(); ++e) {
    const double ax = P(0, C(0, e)), ay = P(1, C(0, e));
    const double bx = P(0, C(1, e)), by = P(1, C(1, e));
    const double cx = P(0, C(2, e)), cy = P(1, C(2, e));
    const double D = 2.0 * (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by));
    const double ux = ((ax * ax + ay * ay) * (by - cy) + (bx * bx + by * by) * (cy - ay) + (cx * cx + cy * cy) * (ay - by)) / D;
    const double uy = ((ax * ax + ay * ay) * (cx - bx) + (bx * bx + by * by) * (ax - cx) + (cx * cx + cy * cy) * (bx - ax)) / D;
    const double r2 = (ax - ux) * (ax - ux) + (ay - uy) * (ay - uy);
    for (std::size_t k = 0; k < 3; ++k) {
      const u32 f = V(k, e);
      if (f == NONE) continue;
      for (std::size_t i = 0; i < 3; ++i) {
        const u32 v = C(i, f);
        if (v == C(0, e) || v == C(1, e) || v == C(2, e)) continue;
        const double dx = P(0, v) - ux, dy = P(1, v) - uy;
        worst = std::max(worst, (r2 - (dx * dx + dy * dy)) / r2);
      }
    }
  }
  return worst;
}

data_type cloud_record(const std::vector<point>& c) {
  data_type d;
  d.pos = positions(c);
  return d;
}

settings_type cloud_settings(bool strict) {
  settings_type s;
  s.mode = 2;
  s.strict_constraints_flag = strict;
  return s;
}

// The invariants every sound point-cloud result has. With `hull` (strict mode) the mesh
// covers the convex hull exactly and its boundary is the hull edges ending connectB;
// without, it is the Delaunay triangulation without the triangles of the enclosing box,
// which lies inside the hull.
void expect_sound_cloud(const data_type& d, const std::vector<point>& c, std::size_t unique_nodes, bool hull) {
  ASSERT_EQ(d.connectM.rows(), 3u);
  ASSERT_EQ(d.neighbors.rows(), 3u);
  EXPECT_EQ(d.neighbors.cols(), d.connectM.cols());
  EXPECT_TRUE(d.colors.empty());
  EXPECT_EQ(d.pos.cols(), c.size());
  EXPECT_EQ(d.nods_total, c.size());
  if (hull) {
    EXPECT_EQ(d.nods, unique_nodes);
  } else {
    EXPECT_LE(d.nods, unique_nodes);
  }
  EXPECT_EQ(d.nefs, d.connectM.cols());
  EXPECT_EQ(d.nefs_T3, d.nefs);
  EXPECT_EQ(d.nefs_Q4, 0u);
  EXPECT_EQ(d.area_Q4, 0.0);
  EXPECT_EQ(d.area_T3, d.area);
  EXPECT_EQ(d.shape_qualities.size(), d.nefs);
  EXPECT_GT(d.Qmin, 0.0);
  const double area = hull_area(c);
  if (hull) {
    EXPECT_NEAR(d.area, area, 1e-9 * std::max(1.0, area));
  } else {
    EXPECT_LE(d.area, area * (1.0 + 1e-12));
  }
  brindor_test::mesh_arrays m;
  m.pos = span_of(d.pos);
  m.elements = span_of(d.connectM);
  m.rows = 3;
  m.neighbors = span_of(d.neighbors);
  m.hard = span_of(d.connectB);
  brindor_test::check_options o;
  o.expected_area = hull ? area : -1.0;
  const brindor_test::check_report r = brindor_test::check_mesh(m, o);
  EXPECT_TRUE(r.ok()) << r.text();
  brindor_test::record_check_options ro;
  ro.mode = 2;
  const brindor_test::check_report f = brindor_test::check_record_figures(d, ro);
  EXPECT_TRUE(f.ok()) << f.text();
}

// The Delaunay triangulation of the same cloud by the triangle mesher alone, without its
// swap pass (optimisation level 0).
durmont::mesher::data_type delaunay_reference(const std::vector<point>& c, bool strict) {
  durmont::Delaunay_T3 engine;
  engine.settings.mode = 2;
  engine.settings.optim_level = 0;
  engine.settings.strict_constraints_flag = strict;
  durmont::mesher::data_type d;
  d.pos = positions(c);
  durmont::run_T3(engine, d);
  return d;
}

struct cloud_case {
  const char* name;
  std::vector<point> nodes;
};

std::vector<cloud_case> cloud_cases() {
  return {{"random 10", random_cloud(10, 7)},
          {"random 200", random_cloud(200, 1)},
          {"random 1000", random_cloud(1000, 3)},
          {"grid 12x12", grid_cloud(12)},
          {"four corners", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}}};
}

// Through run the triangle mesher uses its own optimisation level (3), so its swap pass
// follows the Delaunay triangulation: the result is the Delaunay triangulation improved by
// swaps, never worse in its smallest quality.
TEST(Mode2PointCloud, TriangulatesTheCloudInEveryCase) {
  for (const bool strict : {false, true})
    for (const cloud_case& k : cloud_cases()) {
      SCOPED_TRACE(std::string(k.name) + (strict ? " strict" : ""));
      data_type d = cloud_record(k.nodes);
      mesher(cloud_settings(strict)).run(d);
      EXPECT_EQ(d.error_code, 0) << d.error_name << d.error_msg;
      EXPECT_EQ(d.warning_code, 0) << d.error_name << d.error_msg;
      expect_sound_cloud(d, k.nodes, k.nodes.size(), strict);
      const durmont::mesher::data_type reference = delaunay_reference(k.nodes, strict);
      ASSERT_EQ(reference.error_code, 0);
      // Without the hull the reference is the plain Delaunay triangulation; with it, hull
      // edges the far box hid are recovered by flips, which leaves it constrained there.
      if (!strict) {
        EXPECT_LT(worst_delaunay_excess(reference), 1e-9);
      }
      EXPECT_EQ(d.nefs, reference.nefs);
      EXPECT_GE(d.Qmin, reference.Qmin);
    }
}

TEST(Mode2PointCloud, FourCornersGiveTwoTriangles) {
  data_type d = cloud_record({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  mesher(cloud_settings(true)).run(d);
  EXPECT_EQ(d.nefs, 2u);
  EXPECT_EQ(d.nefs_Q4, 0u);
  EXPECT_TRUE(d.colors.empty());
  EXPECT_DOUBLE_EQ(d.area, 1.0);
  EXPECT_DOUBLE_EQ(d.area_T3, 1.0);
}

TEST(Mode2PointCloud, StrictModeAppendsTheHullToConnectB) {
  // A 3 x 3 grid: the hull runs through the 8 border nodes (the side middles are kept).
  const std::vector<point> c = grid_cloud(3);
  data_type strict = cloud_record(c);
  mesher(cloud_settings(true)).run(strict);
  ASSERT_EQ(strict.error_code, 0);
  ASSERT_EQ(strict.connectB.rows(), 2u);
  ASSERT_EQ(strict.connectB.cols(), 8u);
  std::set<u32> ends;
  for (std::size_t j = 0; j < 8; ++j) {
    ends.insert(strict.connectB(0, j));
    EXPECT_EQ(strict.connectB(1, j), strict.connectB(0, (j + 1) % 8));  // a closed chain
  }
  EXPECT_EQ(ends, (std::set<u32>{0, 1, 2, 3, 5, 6, 7, 8}));
  EXPECT_EQ(strict.hard_edges_out, strict.hard_edges_in);

  data_type loose = cloud_record(c);
  mesher(cloud_settings(false)).run(loose);
  EXPECT_EQ(loose.connectB.size(), 0u);
  EXPECT_TRUE(brindor_test::bitwise_equal(span_of(strict.connectM), span_of(loose.connectM)));
}

// The tables come back in storage that the record alone holds, and a connectB the caller
// shares with the record is extended, or given back, in storage of the record's own: the
// caller's matrix keeps its edges.
TEST(Mode2PointCloud, ResultsAreHeldByTheRecordAlone) {
  const std::vector<point> c = random_cloud(500, 17);
  zorv::dense2D<u32> callers_edges(2, 1);
  callers_edges(0, 0) = 3;
  callers_edges(1, 0) = 4;
  data_type d(positions(c), callers_edges);
  mesher(cloud_settings(true)).run(d);
  ASSERT_EQ(d.error_code, 0);
  EXPECT_EQ(d.connectM.use_count(), 1);
  EXPECT_EQ(d.neighbors.use_count(), 1);
  EXPECT_EQ(d.ancestors.use_count(), 1);
  EXPECT_EQ(d.shape_qualities.use_count(), 1);
  EXPECT_EQ(d.connectB.use_count(), 1);
  EXPECT_FALSE(d.connectB.reserved_overlaps(callers_edges));
  ASSERT_EQ(callers_edges.cols(), 1u);
  EXPECT_EQ(callers_edges(0, 0), 3u);
  EXPECT_GT(d.connectB.cols(), 1u);
  EXPECT_EQ(d.connectB(0, 0), 3u);
  EXPECT_EQ(d.connectM.cols(), d.nefs);
  EXPECT_EQ(d.shape_qualities.size(), d.nefs);
  // With the strict flag off the record's connectB is the caller's matrix, left as it was.
  data_type loose(positions(c), callers_edges);
  mesher(cloud_settings(false)).run(loose);
  ASSERT_EQ(loose.error_code, 0);
  EXPECT_EQ(loose.connectM.use_count(), 1);
  EXPECT_EQ(loose.connectB.use_count(), 1);
  EXPECT_FALSE(loose.connectB.reserved_overlaps(callers_edges));
  ASSERT_EQ(loose.connectB.cols(), 1u);
  EXPECT_EQ(loose.connectB(1, 0), 4u);
  EXPECT_EQ(callers_edges.cols(), 1u);
}

TEST(Mode2PointCloud, CallersHardEdgeInsideTheCloudIsRecovered) {
  // A long edge across a random cloud crosses many Delaunay edges: it must be made a mesh
  // edge, not dropped as lying outside the domain.
  std::vector<point> c = random_cloud(300, 5);
  c.push_back({0.05, 0.5});
  c.push_back({0.95, 0.52});
  const u32 a = u32(c.size() - 2), b = u32(c.size() - 1);
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "not strict");
    data_type d = cloud_record(c);
    zorv::dense2D<u32> edge(2, 1);
    edge(0, 0) = a;
    edge(1, 0) = b;
    d.connectB = edge;
    mesher(cloud_settings(strict)).run(d);
    EXPECT_EQ(d.error_code, 0) << d.error_name << d.error_msg;
    EXPECT_EQ(d.warning_code, 0) << d.error_name << d.error_msg;
    EXPECT_TRUE(d.discarded_edges.empty());
    EXPECT_TRUE(d.bad_edges.empty());
    EXPECT_EQ(d.connectB(0, 0), a);
    EXPECT_EQ(d.connectB(1, 0), b);
    EXPECT_EQ(edge(0, 0), a);  // the caller's matrix is untouched
    EXPECT_EQ(edge.cols(), 1u);
    EXPECT_EQ(d.hard_edges_in, 1u);
    EXPECT_EQ(d.hard_edges_out, 1u);
    expect_sound_cloud(d, c, c.size(), strict);
  }
}

TEST(Mode2PointCloud, RepeatedNodesAreLeftOutOnce) {
  std::vector<point> c = random_cloud(60, 11);
  c.push_back(c[3]);
  c.push_back(c[17]);
  c.push_back(c[3]);
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "not strict");
    data_type d = cloud_record(c);
    mesher(cloud_settings(strict)).run(d);
    // Conflicts never fail a point cloud, and the nodes they leave out are reported with
    // or without the strict flag.
    EXPECT_EQ(d.error_code, 0) << d.error_name << d.error_msg;
    EXPECT_EQ(d.warning_code, -12);
    EXPECT_STREQ(d.error_name, "NODE WARNING");
    EXPECT_EQ(std::string(d.error_msg), "Hard node(s) in hard entity (node or edge)." + t3_suffix(900));
    expect_sound_cloud(d, c, 60, strict);
    for (const std::size_t repeated : {60, 61, 62}) EXPECT_EQ(d.ancestors[repeated], NONE);
    if (!strict) {
      EXPECT_LT(worst_delaunay_excess(delaunay_reference(c, strict)), 1e-9);
    }
  }
}

TEST(Mode2PointCloud, CollinearNodesAreABoundaryError) {
  data_type d = cloud_record({{0, 1}, {1, 1}, {2, 1}, {3.5, 1}, {4, 1}});
  const zorv::dense2D<double> given = d.pos;
  mesher(cloud_settings(true)).run(d);
  EXPECT_EQ(d.error_code, -106);
  EXPECT_STREQ(d.error_name, "BOUNDARY ERROR");
  EXPECT_EQ(std::string(d.error_msg), "Aligned nodes." + mgr_suffix(486));
  EXPECT_EQ(d.nefs, 0u);
  EXPECT_EQ(d.connectM.cols(), 0u);
  EXPECT_EQ(d.pos.cols(), 5u);
  EXPECT_TRUE(brindor_test::bitwise_equal(span_of(d.pos), span_of(given)));
}

// Every value the interrupt handler receives, and every text shown.
struct watch {
  std::vector<double> values;
  std::vector<std::string> texts;
};
bool record_value(void* p, double v) {
  static_cast<watch*>(p)->values.push_back(v);
  return false;
}
void record_text(void* p, std::uint32_t level, const char* t) {
  EXPECT_EQ(level, 0u);
  static_cast<watch*>(p)->texts.push_back(t);
}

TEST(Mode2PointCloud, ProgressStaysInTheCallersWindowAndOnlyTwoTextsAreSent) {
  watch w;
  settings_type s = cloud_settings(true);
  s.interrupt_hdl = &record_value;
  s.display_hdl = &record_text;
  s.pass_thru = &w;
  s.progress_start = 0.2;
  s.progress_range = 0.5;
  data_type d = cloud_record(random_cloud(500, 2));
  mesher(s).run(d);
  ASSERT_EQ(d.error_code, 0);
  ASSERT_FALSE(w.values.empty());
  for (std::size_t i = 0; i < w.values.size(); ++i) {
    EXPECT_GE(w.values[i], 0.2);
    EXPECT_LE(w.values[i], 0.7 + 1e-15);
    if (i != 0) {
      EXPECT_GE(w.values[i], w.values[i - 1]);
    }
  }
  EXPECT_NEAR(w.values.back(), 0.7, 1e-15);
  EXPECT_EQ(w.texts, (std::vector<std::string>{"Regularize mesh.\n", "Finalize mesh.\n"}));
}

bool stop_at_once(void*, double) { return true; }

TEST(Mode2PointCloud, InterruptionIsReportedAndTheRunEnds) {
  settings_type s = cloud_settings(true);
  s.interrupt_hdl = &stop_at_once;
  data_type d = cloud_record(random_cloud(50, 4));
  mesher(s).run(d);
  EXPECT_EQ(d.error_code, 0);
  EXPECT_EQ(d.warning_code, -10);
  EXPECT_STREQ(d.error_name, "INTERRUPTION RAISED");
  EXPECT_STREQ(d.error_msg, "");
  EXPECT_EQ(d.connectM.rows(), 3u);
  EXPECT_EQ(d.connectM.cols(), 0u);
  EXPECT_EQ(d.neighbors.rows(), 3u);
}

TEST(Mode2PointCloud, RunsTwiceBitwiseIdentical) {
  const std::vector<point> c = random_cloud(2000, 9);
  data_type first = cloud_record(c);
  data_type second = cloud_record(c);
  mesher(cloud_settings(true)).run(first);
  mesher(cloud_settings(true)).run(second);
  ASSERT_EQ(first.error_code, 0);
  EXPECT_TRUE(brindor_test::bitwise_equal(span_of(first.connectM), span_of(second.connectM)));
  EXPECT_TRUE(brindor_test::bitwise_equal(span_of(first.neighbors), span_of(second.neighbors)));
  EXPECT_TRUE(brindor_test::bitwise_equal(span_of(first.connectB), span_of(second.connectB)));
  EXPECT_TRUE(brindor_test::bitwise_equal(span_of(first.shape_qualities), span_of(second.shape_qualities)));
  EXPECT_TRUE(brindor_test::bitwise_equal(span_of(first.ancestors), span_of(second.ancestors)));
  EXPECT_EQ(first.Qmin, second.Qmin);
}

// The quad side's nested triangulation of the metric repair: a mode-2 quad run on a subset
// of the nodes, whose triangles use only the listed nodes and keep their ids.
TEST(Mode2PointCloud, NestedSubsetTriangulationKeepsTheIds) {
  const std::vector<point> c = random_cloud(90, 6);
  const zorv::dense2D<double> pos = positions(c);
  zorv::dense1D<unsigned> subset;
  std::vector<point> chosen;
  for (unsigned v = 1; v < 90; v += 2) {
    subset.push_back(v);
    chosen.push_back(c[v]);
  }
  const brindor::nested_point_triangulation hook = brindor::point_cloud_triangulation_Q4();
  ASSERT_NE(hook.triangulate, nullptr);
  brindor::nested_triangulation out;
  ASSERT_TRUE(hook.triangulate(hook.context, pos, subset, out));
  EXPECT_EQ(out.pos.cols(), 90u);
  ASSERT_EQ(out.connectivity.rows(), 3u);
  for (std::size_t e = 0; e < out.connectivity.cols(); ++e)
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(out.connectivity(k, e) % 2, 1u);
  ASSERT_EQ(out.ancestors.size(), 90u);
  for (unsigned v = 0; v < 90; ++v) EXPECT_EQ(out.ancestors[v] != NONE, v % 2 == 1) << v;
  brindor_test::mesh_arrays m;
  m.pos = span_of(out.pos);
  m.elements = span_of(out.connectivity);
  m.rows = 3;
  m.neighbors = span_of(out.neighbors);
  brindor_test::check_options o;
  o.expected_area = hull_area(chosen);
  const brindor_test::check_report r = brindor_test::check_mesh(m, o);
  EXPECT_TRUE(r.ok()) << r.text();
}

}  // namespace
