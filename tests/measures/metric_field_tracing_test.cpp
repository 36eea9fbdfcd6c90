// Segment traces through background levels: exact lengths over a linearly graded field, the
// direct length without a background, the sampling fallbacks and the length cap.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "measures/background_mesh.h"
#include "measures/measures_helpers.h"
#include "measures/metric_length.h"
#include "measures/segment_tracing.h"
#include "mesh/element_ops.h"

namespace {

using brindor::metric;
using brindor::NO_LENGTH_CAP;
using measures_test::isotropic;

constexpr std::uint32_t NONE = 0xFFFFFFFFu;

double size_at(double x, double y) { return 1.0 + 0.3 * x + 0.1 * y; }
double half_size(double, double) { return 0.5; }

// Metric length of p0 -> p1 when the isotropic size is affine along it.
double closed_form(const double p0[2], const double p1[2], double (*size)(double, double)) {
  const double len = std::hypot(p1[0] - p0[0], p1[1] - p0[1]);
  const double h0 = size(p0[0], p0[1]), h1 = size(p1[0], p1[1]);
  if (std::fabs(h1 - h0) < 1e-14 * h0) return len / h0;
  return len * std::log(h1 / h0) / (h1 - h0);
}

// Adds a 5 x 5 grid of nodes over [0, 4]^2 with the sizes of f; returns its 32 triangles,
// except those of the cells listed in `holes` (cell i + 4 j).
template <class Store, class AddNode>
zorv::dense2D<std::uint32_t> add_grid(Store& s, AddNode add, double (*f)(double, double),
                                      const std::vector<unsigned>& holes = {}) {
  std::vector<std::uint32_t> ids;
  for (unsigned j = 0; j < 5; ++j)
    for (unsigned i = 0; i < 5; ++i) {
      const double p[2] = {double(i), double(j)};
      const double h = f(p[0], p[1]);
      const double m[3] = {1.0 / (h * h), 0.0, 1.0 / (h * h)};
      ids.push_back(add(s, p, m));
    }
  std::vector<std::uint32_t> t;
  for (unsigned j = 0; j < 4; ++j)
    for (unsigned i = 0; i < 4; ++i) {
      bool hole = false;
      for (unsigned c : holes) hole = hole || c == i + 4 * j;
      if (hole) continue;
      const std::uint32_t a = ids[j * 5 + i], b = a + 1, c = a + 6, d = a + 5;
      t.insert(t.end(), {a, b, c, a, c, d});
    }
  zorv::dense2D<std::uint32_t> tris(3, t.size() / 3);
  for (std::size_t k = 0; k < t.size(); ++k) tris(k % 3, k / 3) = t[k];
  return tris;
}

struct quad_level {
  brindor::mesh_store_Q4 store;
  brindor::background_source_Q4 source;
  explicit quad_level(double (*f)(double, double) = size_at, const std::vector<unsigned>& holes = {}) {
    const auto tris = add_grid(store, brindor::add_node_Q4, f, holes);
    const double lo[2] = {-10, -10}, hi[2] = {10, 10};
    unsigned line = 0;
    EXPECT_EQ(brindor::build_background_mesh_Q4(source, store, tris, lo, hi, line), 1);
  }
  brindor::background_mesh_mgr& mgr() { return *source.manager(); }
};

// A point lies on a background edge of the grid: a grid line or a cell diagonal.
bool on_grid_edge(const double* p) {
  auto integral = [](double v) { return std::fabs(v - std::round(v)) < 1e-9; };
  return integral(p[0]) || integral(p[1]) || integral(p[0] - p[1]);
}

struct segment {
  const char* name;
  double p0[2], p1[2];
};

std::vector<segment> test_segments() {
  std::vector<segment> s = {
      {"through vertices", {0.5, 1.5}, {3.5, 2.5}},
      {"along diagonal edges", {0.5, 0.5}, {3.5, 3.5}},
      {"along a grid line", {0.2, 2.0}, {3.8, 2.0}},
      {"from a node to a node", {0.0, 0.0}, {4.0, 3.0}},
      {"inside one triangle", {0.6, 0.2}, {0.9, 0.5}},
      {"a point", {1.3, 1.7}, {1.3, 1.7}},
  };
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0.0, 4.0);
  for (int k = 0; k < 40; ++k) s.push_back({"random", {u(rng), u(rng)}, {u(rng), u(rng)}});
  return s;
}

// The length formula takes the logarithmic mean from a series when the end lengths differ
// by less than 10%, exact to a relative 1.7e-7; the pieces of a trace are short.
constexpr double SERIES_ACCURACY = 2e-7;

void check_trace(const brindor::background_mesh_mgr& mgr, const segment& s) {
  const double expected = closed_form(s.p0, s.p1, size_at);
  EXPECT_NEAR(brindor::traced_length(mgr), expected, SERIES_ACCURACY * expected + 1e-15) << s.name;
  const std::size_t n = brindor::trace_size(mgr);
  ASSERT_GE(n, 2u) << s.name;
  EXPECT_EQ(mgr.trace_points(0, 0), s.p0[0]);
  EXPECT_EQ(mgr.trace_points(1, n - 1), s.p1[1]);
  for (std::size_t k = 0; k < n; ++k) {
    EXPECT_EQ(mgr.trace_ids[k], k);
    if (k > 0) {
      EXPECT_GE(mgr.trace_lengths[k], mgr.trace_lengths[k - 1]) << s.name;
    }
    if (k > 0 && k + 1 < n) {
      EXPECT_TRUE(on_grid_edge(mgr.trace_points.col(k))) << s.name << " point " << k;
    }
    // Every trace point carries the field's exact metric (interpolation on the crossed edge).
    const double* p = mgr.trace_points.col(k);
    const double h = size_at(p[0], p[1]);
    EXPECT_NEAR(mgr.trace_metrics(0, k) * h * h, 1.0, 1e-12) << s.name << " point " << k;
    EXPECT_NEAR(mgr.trace_metrics(1, k) * h * h, 0.0, 1e-12) << s.name << " point " << k;
    EXPECT_NEAR(mgr.trace_metrics(2, k) * h * h, 1.0, 1e-12) << s.name << " point " << k;
  }
}

TEST(MetricFieldTracing, QuadTraceEqualsTheClosedForm) {
  quad_level level;
  for (const auto& s : test_segments()) {
    std::uint32_t e0 = NONE, e1 = NONE;
    metric m0, m1;
    ASSERT_TRUE(brindor::trace_segment_Q4(level.mgr(), s.p0, e0, m0, s.p1, e1, m1, NO_LENGTH_CAP)) << s.name;
    check_trace(level.mgr(), s);
    EXPECT_NE(e0, NONE) << s.name;  // the walk, not the fallback
  }
}

// The triangle engine stand-in: its own triangulation of [0, 4]^2, the kernel locator and
// the metric sources; the background is built from the engine's own triangles with marks.
struct triangle_level {
  brindor::mesh_store_T3 store;
  zorv::dense2D<std::uint32_t> tris;
  std::unique_ptr<brindor::mesh_locator> locator;
  std::unique_ptr<brindor::metric_sources_T3> sources;
  explicit triangle_level(const std::vector<unsigned>& outside = {}, bool install = true) {
    tris = add_grid(store, brindor::add_node_T3, size_at);
    for (std::size_t e = 0; e < tris.cols(); ++e) {
      const std::uint32_t t[3] = {tris(0, e), tris(1, e), tris(2, e)};
      brindor::new_element_T3(store, t, 0, 0.0);
    }
    EXPECT_TRUE(brindor::build_neighbors_T3(store));
    brindor::build_node_elements_T3(store);
    locator = std::make_unique<brindor::mesh_locator>(store);
    const double lo[2] = {0.0, 0.0}, hi[2] = {4.0, 4.0};
    locator->build_quadtree(lo, hi);
    sources = std::make_unique<brindor::metric_sources_T3>(store.metrics, *locator, store.colors);
    if (!install) return;
    zorv::dense1D<unsigned> marks(tris.cols(), 0u);
    for (unsigned e : outside) marks[e] = brindor::store_ids::FREE_SLOT;
    const double blo[2] = {-1, -1}, bhi[2] = {5, 5};
    EXPECT_EQ(brindor::build_background_mesh_T3(*sources, store, tris, marks, blo, bhi), 1);
  }
  brindor::background_mesh_mgr& mgr() { return sources->background_metric_source(); }
};

TEST(MetricFieldTracing, TriangleTraceEqualsTheClosedForm) {
  triangle_level level;
  for (const auto& s : test_segments()) {
    std::uint32_t e0 = NONE, e1 = NONE;
    metric m0, m1;
    ASSERT_TRUE(brindor::trace_segment_T3(level.mgr(), s.p0, e0, m0, s.p1, e1, m1, NO_LENGTH_CAP)) << s.name;
    check_trace(level.mgr(), s);
    // The length query from the end metrics, with and without p0's element.
    for (const std::uint32_t start : {e0, NONE}) {
      double length = -1.0;
      ASSERT_TRUE(brindor::segment_metric_length_T3(level.mgr(), s.p0, start, m0, s.p1, e1, m1, length)) << s.name;
      const double expected = closed_form(s.p0, s.p1, size_at);
      EXPECT_NEAR(length, expected, SERIES_ACCURACY * expected + 1e-15) << s.name;
    }
  }
}

TEST(MetricFieldTracing, DirectModeGivesTheDirectLength) {
  // Without a background mesh the first level is the engine's own triangulation, in direct
  // mode: the trace is the two end points and its length the direct metric length.
  triangle_level level({}, false);
  ASSERT_FALSE(level.sources->has_background());
  for (const auto& s : test_segments()) {
    std::uint32_t e0 = NONE, e1 = NONE;
    metric m0, m1;
    ASSERT_TRUE(brindor::trace_segment_T3(level.mgr(), s.p0, e0, m0, s.p1, e1, m1, NO_LENGTH_CAP)) << s.name;
    const double e[2] = {s.p1[0] - s.p0[0], s.p1[1] - s.p0[1]};
    const double direct = brindor::metric_length(e, m0, m1, false);
    EXPECT_EQ(brindor::trace_size(level.mgr()), 2u) << s.name;
    EXPECT_EQ(brindor::traced_length(level.mgr()), direct) << s.name;
    double length = -1.0;
    ASSERT_TRUE(brindor::segment_metric_length_T3(level.mgr(), s.p0, NONE, m0, s.p1, NONE, m1, length));
    EXPECT_EQ(length, direct) << s.name;
  }
}

TEST(MetricFieldTracing, LeavingTheMeshFallsBackToTheDirectTrace) {
  // An L-shaped background: the cells of [2, 4] x [2, 4] are missing.
  quad_level level(size_at, {10, 11, 14, 15});
  const double p0[2] = {1.0, 3.5}, p1[2] = {3.5, 1.0};
  std::uint32_t e0 = NONE, e1 = NONE;
  metric m0, m1;
  EXPECT_TRUE(brindor::trace_segment_Q4(level.mgr(), p0, e0, m0, p1, e1, m1, NO_LENGTH_CAP));
  EXPECT_EQ(e0, NONE);
  EXPECT_EQ(e1, NONE);
  EXPECT_EQ(brindor::trace_size(level.mgr()), 2u);
  const double e[2] = {p1[0] - p0[0], p1[1] - p0[1]};
  EXPECT_EQ(brindor::traced_length(level.mgr()), brindor::metric_length(e, m0, m1, false));
  EXPECT_TRUE(measures_test::bit_equal(m0, brindor::metric_at(level.mgr().trace_metrics, 0)));
  // An end outside every level: no trace.
  const double out[2] = {3.0, 3.0};
  e0 = e1 = NONE;
  EXPECT_FALSE(brindor::trace_segment_Q4(level.mgr(), p0, e0, m0, out, e1, m1, NO_LENGTH_CAP));
}

TEST(MetricFieldTracing, CapStopsTheWalk) {
  quad_level level;
  const double p0[2] = {0.1, 0.5}, p1[2] = {3.9, 0.5};
  ASSERT_GT(closed_form(p0, p1, size_at), 2.0);
  std::uint32_t e0 = NONE, e1 = NONE;
  metric m0, m1;
  ASSERT_TRUE(brindor::trace_segment_Q4(level.mgr(), p0, e0, m0, p1, e1, m1, 1.0));
  const auto& mgr = level.mgr();
  const std::size_t n = brindor::trace_size(mgr);
  ASSERT_GE(n, 2u);
  EXPECT_GE(mgr.trace_lengths[n - 1], 1.0);
  EXPECT_LT(mgr.trace_lengths[n - 2], 1.0);
  EXPECT_LT(mgr.trace_points(0, n - 1), p1[0]);  // stopped before p1
}

TEST(MetricFieldTracing, SamplingSteps) {
  // Constant size 0.5: the metric length is twice the Euclidean length.
  quad_level level(half_size);
  struct steps_case {
    double euclidean;
    double cap;
    std::size_t points;
  };
  const steps_case cases[] = {{0.2, NO_LENGTH_CAP, 3},   // L = 0.4: 2 steps
                              {2.85, NO_LENGTH_CAP, 11},  // L = 5.7: 10 steps
                              {2.85, 1.0, 3}};            // stops after the first sample past 1
  for (const auto& c : cases) {
    const double p0[2] = {0.5, 0.5}, p1[2] = {0.5 + c.euclidean * 0.6, 0.5 + c.euclidean * 0.8};
    const metric m = isotropic(0.5);
    ASSERT_TRUE(brindor::sample_segment_steps_Q4(level.mgr(), p0, p1, NONE, m, m, c.cap));
    EXPECT_EQ(brindor::trace_size(level.mgr()), c.points) << c.euclidean;
    if (c.cap == NO_LENGTH_CAP) {
      EXPECT_NEAR(brindor::traced_length(level.mgr()), 2.0 * c.euclidean, 1e-12);
    }
  }
  // An unbounded direct length is not sampled: the direct trace and false.
  const double p0[2] = {0.5, 0.5}, p1[2] = {3.5, 3.5};
  const metric huge(1e308, 0.0, 1e308);
  EXPECT_FALSE(brindor::sample_segment_steps_Q4(level.mgr(), p0, p1, NONE, huge, huge, NO_LENGTH_CAP));
  EXPECT_EQ(brindor::trace_size(level.mgr()), 2u);
}

TEST(MetricFieldTracing, OutsideTrianglesSendTheTraceToSampling) {
  // Triangles 12 and 13 (the cell [2, 3] x [1, 2]) are outside the domain; the own
  // triangulation answers there.
  triangle_level level({12, 13});
  const double p0[2] = {0.5, 1.5}, p1[2] = {3.8, 1.6};
  const double expected = closed_form(p0, p1, size_at);
  std::uint32_t e0 = NONE, e1 = NONE;
  metric m0, m1;
  ASSERT_TRUE(brindor::trace_segment_T3(level.mgr(), p0, e0, m0, p1, e1, m1, NO_LENGTH_CAP));
  EXPECT_EQ(e0, NONE);  // the fallback ran
  EXPECT_NEAR(brindor::traced_length(level.mgr()), expected, SERIES_ACCURACY * expected);
  // With a cap the sampling ends early, and the metric at p1 is still the one found at p1.
  e0 = e1 = NONE;
  ASSERT_TRUE(brindor::trace_segment_T3(level.mgr(), p0, e0, m0, p1, e1, m1, 1.0));
  const std::size_t n = brindor::trace_size(level.mgr());
  EXPECT_LT(level.mgr().trace_points(0, n - 1), p1[0]);
  const double h1 = size_at(p1[0], p1[1]);
  EXPECT_NEAR(m1.m11 * h1 * h1, 1.0, 1e-12);
  EXPECT_NEAR(m1.m22 * h1 * h1, 1.0, 1e-12);
}

}  // namespace
