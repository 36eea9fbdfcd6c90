// Edge size qualities bound to an engine and the edge-length histogram of a store: end-metric
// lengths by default, traced lengths through the engine's background source when the
// measurer asks, the smallest folded length over an ordered ball, and each live edge once in
// the histogram.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "brask/histogram.h"
#include "calvast/delaunay_q4.h"
#include "measures/background_mesh.h"
#include "measures/edge_quality.h"
#include "measures/metric_length.h"
#include "measures/quality_measurer.h"
#include "measures/store_edge_qualities.h"
#include "mesh/element_ops.h"
#include "mesh/mesh_locator.h"
#include "mesh/topology.h"
#include "pexum/vector_num.h"
#include "measures/store_test_grids.h"

namespace {

using namespace store_measures_test;
using brindor::mesh_store;
using brindor::mesh_store_Q4;
using brindor::mesh_store_T3;
using measurer_Q4 = brindor::quality_measurer_global<mesh_store_Q4, durev::face_mix>;
using measurer_T3 = brindor::quality_measurer_global<mesh_store_T3, durev::faceT3>;

// Isotropic sizes growing along x: node metric diag(1/h^2, 1/h^2), h = 0.5 + 0.4 x.
template <unsigned R>
void grade_metrics(mesh_store<R>& s) {
  for (std::size_t n = 0; n < s.node_slots(); ++n) {
    const double h = 0.5 + 0.4 * s.pos.matrix(0, n);
    s.metrics(0, n) = 1.0 / (h * h);
    s.metrics(1, n) = 0.0;
    s.metrics(2, n) = 1.0 / (h * h);
  }
}

// The distinct edges of the live elements, each as (smaller id, larger id).
template <unsigned R>
std::set<std::pair<std::uint32_t, std::uint32_t>> live_edges(const mesh_store<R>& s) {
  std::set<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (std::size_t e = 0; e < s.element_slots(); ++e) {
    if (e >= s.colors.size() || !brindor::is_subdomain_color(s.colors[e])) continue;
    const unsigned* n = s.element_nodes(e);
    const unsigned k = R == 4 && n[3] != NONE ? 4 : 3;
    for (unsigned i = 0; i < k; ++i) edges.insert(std::minmax(n[i], n[(i + 1) % k]));
  }
  return edges;
}

double end_metric_length(const zorv::dense2D<double>& pos, const zorv::dense2D<double>& metrics, std::uint32_t a,
                         std::uint32_t b) {
  return brindor::metric_edge_length(metrics, pos, a, b, false);
}

TEST(StoreEdgeQualities, EdgeSizeIsTheEndMetricLength) {
  const grid g{5, 4, 0.8, 0.6, {1.0, 0.0, 1.0}, cells::mixed};
  mesh_store_Q4 q;
  fill_grid(q, g, 0.2);
  grade_metrics(q);
  mesh_store_T3 t;
  fill_grid(t, g, 0.2);
  grade_metrics(t);
  measurer_Q4 mq(q);
  measurer_T3 mt(t);
  // No engine here has a metric source, so the trace flag changes nothing.
  for (const std::uint8_t trace : {0, 1}) {
    mq.extent.trace = trace;
    mt.extent.trace = trace;
    bool long_seen = false, short_seen = false;
    for (const auto& [a, b] : live_edges(q)) {
      const double l = end_metric_length(q.pos.matrix, q.metrics, a, b);
      long_seen = long_seen || l > 1.0;
      short_seen = short_seen || l < 1.0;
      EXPECT_EQ(brindor::edge_size_quality_Q4(mq, a, b, false), l) << a << "-" << b;
      EXPECT_EQ(brindor::edge_size_quality_Q4(mq, a, b, true), l > 1.0 ? 1.0 / l : l) << a << "-" << b;
      EXPECT_EQ(brindor::edge_size_quality_T3(mt, a, b, false), l) << a << "-" << b;
      EXPECT_EQ(brindor::edge_size_quality_T3(mt, a, b, true), l > 1.0 ? 1.0 / l : l) << a << "-" << b;
    }
    EXPECT_TRUE(long_seen && short_seen);  // both sides of the fold are exercised
  }
}

TEST(StoreEdgeQualities, TheRealEnginesExposeTheirSource) {
  brindor::Delaunay_Q4 engine;
  EXPECT_EQ(brindor::trace_source(engine), nullptr);  // no background mesh yet
  mesh_store_Q4 plain;
  EXPECT_EQ(brindor::trace_source(plain), nullptr);
}

// A quad engine stand-in with the quad side's background source.
struct quad_engine : mesh_store_Q4 {
  brindor::background_source_Q4 background_source;
};

// A triangle engine stand-in with its own triangulation as metric source and, once
// installed, a background level over the same triangles.
struct triangle_engine : mesh_store_T3 {
  std::unique_ptr<brindor::mesh_locator> locator;
  std::unique_ptr<brindor::metric_sources_T3> sources;
  brindor::background_mesh_mgr& background_metric_source() { return sources->background_metric_source(); }
};

// The segment between two nodes measured with the identity metric is its Euclidean length.
double euclid(const zorv::dense2D<double>& pos, std::uint32_t a, std::uint32_t b) {
  return std::hypot(pos(0, b) - pos(0, a), pos(1, b) - pos(1, a));
}

TEST(StoreEdgeQualities, QuadEngineTracesThroughItsBackground) {
  // Grid nodes with the identity metric, and four far corners carrying a background of two
  // triangles; the background keeps a snapshot of the identity metrics.
  const grid g{4, 4, 1.0, 1.0, {1.0, 0.0, 1.0}, cells::quads};
  quad_engine engine;
  fill_grid(engine, g, 0.2);
  const double identity[3] = {1.0, 0.0, 1.0};
  const double corners[4][2] = {{-1.0, -1.0}, {4.0, -1.0}, {4.0, 4.0}, {-1.0, 4.0}};
  std::uint32_t c[4];
  for (unsigned i = 0; i < 4; ++i) c[i] = brindor::add_node_Q4(engine, corners[i], identity);
  zorv::dense2D<std::uint32_t> tris(3, 2);
  const std::uint32_t t[2][3] = {{c[0], c[1], c[2]}, {c[0], c[2], c[3]}};
  for (unsigned j = 0; j < 2; ++j)
    for (unsigned i = 0; i < 3; ++i) tris(i, j) = t[j][i];
  const double box_min[2] = {0.0, 0.0}, box_max[2] = {3.0, 3.0};
  unsigned line = 0;
  ASSERT_EQ(brindor::build_background_mesh_Q4(engine.background_source, engine, tris, box_min, box_max, line),
            brindor::BACKGROUND_INSTALLED);
  ASSERT_EQ(brindor::trace_source(engine), engine.background_source.manager());
  // The nodes now ask for edges half as long: the end metrics double every length.
  for (std::size_t n = 0; n < engine.node_slots(); ++n) {
    engine.metrics(0, n) = 4.0;
    engine.metrics(2, n) = 4.0;
  }

  brindor::quality_measurer_global<quad_engine, durev::face_mix> measurer(engine);
  for (const auto& [a, b] : live_edges(engine)) {
    const double e = euclid(engine.pos.matrix, a, b);
    measurer.extent.trace = 0;
    EXPECT_NEAR(brindor::edge_size_quality_Q4(measurer, a, b, false), 2.0 * e, 1e-14) << a << "-" << b;
    measurer.extent.trace = 1;
    EXPECT_NEAR(brindor::edge_size_quality_Q4(measurer, a, b, false), e, 1e-12) << a << "-" << b;
    const double folded = e > 1.0 ? 1.0 / e : e;
    EXPECT_NEAR(brindor::edge_size_quality_Q4(measurer, a, b, true), folded, 1e-12) << a << "-" << b;
  }

  // The ball of an interior node through the traced lengths.
  const std::uint32_t centre = grid_node(g, 1, 1);
  zorv::dense1D<unsigned> ids;
  std::uint8_t closed = 0;
  ASSERT_EQ(brindor::get_node_ball_walk_mixed(centre, engine.node_element[centre], engine.connectivity.matrix,
                                              engine.neighbors.matrix, ids, closed),
            0);
  ASSERT_EQ(closed, 1);
  zorv::dense2D<unsigned> ball(4, ids.size());
  for (std::size_t k = 0; k < ids.size(); ++k)
    for (unsigned r = 0; r < 4; ++r) ball(r, k) = engine.connectivity.matrix(r, ids[k]);
  double expected = 1.0;
  for (const auto& [a, b] : live_edges(engine)) {
    if (a != centre && b != centre) continue;
    const double e = euclid(engine.pos.matrix, a, b);
    expected = std::min(expected, e > 1.0 ? 1.0 / e : e);
  }
  EXPECT_NEAR(brindor::node_edge_size_quality_Q4(measurer, ball, centre), expected, 1e-12);
}

TEST(StoreEdgeQualities, TriangleEngineTracesThroughItsSources) {
  const grid g{4, 4, 1.0, 1.0, {1.0, 0.0, 1.0}, cells::triangles};
  triangle_engine engine;
  fill_grid(engine, g, 0.2);
  engine.locator = std::make_unique<brindor::mesh_locator>(engine);
  const double lo[2] = {0.0, 0.0}, hi[2] = {3.0, 3.0};
  engine.locator->build_quadtree(lo, hi);
  engine.sources = std::make_unique<brindor::metric_sources_T3>(engine.metrics, *engine.locator, engine.colors);
  ASSERT_EQ(brindor::trace_source(engine), &engine.sources->own_metric_source());

  brindor::quality_measurer_global<triangle_engine, durev::faceT3> measurer(engine);
  measurer.extent.trace = 1;
  // The own source alone (direct mode) gives the end-metric length.
  grade_metrics(engine);
  for (const auto& [a, b] : live_edges(engine))
    EXPECT_NEAR(brindor::edge_size_quality_T3(measurer, a, b, false),
                end_metric_length(engine.pos.matrix, engine.metrics, a, b), 1e-12)
        << a << "-" << b;

  // A background over the same triangles keeps a snapshot of the metrics at installation.
  for (std::size_t n = 0; n < engine.node_slots(); ++n) {
    engine.metrics(0, n) = 1.0;
    engine.metrics(2, n) = 1.0;
  }
  zorv::dense2D<std::uint32_t> copy;
  ASSERT_TRUE(copy.copy(engine.connectivity.matrix));
  zorv::dense1D<unsigned> marks(copy.cols(), 0u);
  const double blo[2] = {-1.0, -1.0}, bhi[2] = {4.0, 4.0};
  ASSERT_EQ(brindor::build_background_mesh_T3(*engine.sources, engine, copy, marks, blo, bhi),
            brindor::BACKGROUND_INSTALLED);
  ASSERT_EQ(brindor::trace_source(engine), &engine.background_metric_source());
  for (std::size_t n = 0; n < engine.node_slots(); ++n) {
    engine.metrics(0, n) = 4.0;
    engine.metrics(2, n) = 4.0;
  }
  for (const auto& [a, b] : live_edges(engine)) {
    const double e = euclid(engine.pos.matrix, a, b);
    measurer.extent.trace = 1;
    EXPECT_NEAR(brindor::edge_size_quality_T3(measurer, a, b, false), e, 1e-12) << a << "-" << b;
    measurer.extent.trace = 0;
    EXPECT_NEAR(brindor::edge_size_quality_T3(measurer, a, b, false), 2.0 * e, 1e-14) << a << "-" << b;
  }
}

// The ordered ball of node c as element columns, by the walk round c from its element.
template <unsigned R>
zorv::dense2D<unsigned> ordered_ball(const mesh_store<R>& s, std::uint32_t c, bool& closed) {
  zorv::dense1D<unsigned> ids;
  std::uint8_t is_closed = 0;
  int r;
  if constexpr (R == 4)
    r = brindor::get_node_ball_walk_mixed(c, s.node_element[c], s.connectivity.matrix, s.neighbors.matrix, ids,
                                          is_closed);
  else
    r = brindor::get_node_ball_walk_T3(c, s.node_element[c], s.connectivity.matrix, s.neighbors.matrix, ids,
                                       is_closed);
  EXPECT_EQ(r, 0);
  closed = is_closed != 0;
  zorv::dense2D<unsigned> ball(R, ids.size());
  for (std::size_t k = 0; k < ids.size(); ++k)
    for (unsigned i = 0; i < R; ++i) ball(i, k) = s.connectivity.matrix(i, ids[k]);
  return ball;
}

template <unsigned R, class Measurer>
void check_node_balls(mesh_store<R>& s, Measurer& measurer, const grid& g) {
  const auto edges = live_edges(s);
  for (unsigned j = 0; j < g.ny; ++j)
    for (unsigned i = 0; i < g.nx; ++i) {
      const std::uint32_t c = grid_node(g, i, j);
      bool closed = false;
      const zorv::dense2D<unsigned> ball = ordered_ball(s, c, closed);
      double got;
      if constexpr (R == 4)
        got = brindor::node_edge_size_quality_Q4(measurer, ball, c);
      else
        got = brindor::node_edge_size_quality_T3(measurer, ball, c);
      // The element-level form over the same ball is the reference.
      EXPECT_EQ(got, brindor::node_edge_size_quality(ball, c, s.pos.matrix, s.metrics)) << c;
      if (closed) {
        // An interior node: every edge at it.
        double expected = 1.0;
        for (const auto& [a, b] : edges)
          if (a == c || b == c) expected = std::min(expected, brindor::fold_length(end_metric_length(
                                                                  s.pos.matrix, s.metrics, c, a == c ? b : a)));
        EXPECT_EQ(got, expected) << c;
      }
      // The running form only lowers its minimum.
      double m = -0.5;
      if constexpr (R == 4)
        brindor::node_edge_size_quality_Q4(measurer, ball, c, m);
      else
        brindor::node_edge_size_quality_T3(measurer, ball, c, m);
      EXPECT_EQ(m, -0.5) << c;
    }
}

TEST(StoreEdgeQualities, NodeEdgeSizeOverOrderedBalls) {
  const grid g{4, 4, 0.9, 0.7, {1.0, 0.0, 1.0}, cells::mixed};
  mesh_store_Q4 q;
  fill_grid(q, g, 0.2);
  grade_metrics(q);
  measurer_Q4 mq(q);
  check_node_balls(q, mq, g);

  const grid gt{4, 4, 0.9, 0.7, {1.0, 0.0, 1.0}, cells::triangles};
  mesh_store_T3 t;
  fill_grid(t, gt, 0.2);
  grade_metrics(t);
  measurer_T3 mt(t);
  check_node_balls(t, mt, gt);

  // An empty ball leaves the minimum as it was.
  double m = 0.7;
  brindor::node_edge_size_quality_Q4(mq, zorv::dense2D<unsigned>(4, 0), 0, m);
  EXPECT_EQ(m, 0.7);
  EXPECT_EQ(brindor::node_edge_size_quality_T3(mt, zorv::dense2D<unsigned>(3, 0), 0), 1.0);
}

// The record's edge-length bounds.
zorv::brask::histogram length_histogram() {
  const double b[] = {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0,
                      1.11, 1.25, 1.43, 1.67, 2, 2.5, 3.33, 5, 10, 1.7976931348623157e308};
  zorv::dense1D<double> bounds(21);
  for (unsigned k = 0; k < 21; ++k) bounds[k] = b[k];
  return zorv::brask::histogram(bounds);
}
constexpr unsigned UNIT_BIN = 10;      // [1.0, 1.11)
constexpr unsigned DIAGONAL_BIN = 12;  // [1.25, 1.43): sqrt(2)

TEST(StoreEdgeQualities, UniformGridInItsOwnMetricHasUnitLengths) {
  // hx by hy rectangles in diag(1/hx^2, 1/hy^2): every side has length 1.
  const grid g{6, 4, 0.5, 0.25, {4.0, 0.0, 16.0}, cells::quads};
  mesh_store_Q4 q;
  fill_grid(q, g);
  zorv::brask::histogram h = length_histogram();
  h.process(0.05);  // stale hits go
  brindor::edge_length_histogram_Q4(q, h);
  const std::size_t n = grid_edge_count(g, false);
  EXPECT_EQ(h.total_hits(), n);
  EXPECT_EQ(h.hits(UNIT_BIN), n);
  EXPECT_EQ(h.above_count() + h.below_count(), 0u);
  EXPECT_NEAR(h.min_value(), 1.0, 1e-15);
  EXPECT_NEAR(h.max_value(), 1.0, 1e-15);
  EXPECT_NEAR(h.mean_value(), 1.0, 1e-15);

  // The same grid split into triangles: the sides, and the diagonals of length sqrt(2).
  const grid gt{6, 4, 0.5, 0.25, {4.0, 0.0, 16.0}, cells::triangles};
  for (const bool quad_store : {true, false}) {
    mesh_store_Q4 sq;
    mesh_store_T3 st;
    if (quad_store) {
      fill_grid(sq, gt);
      brindor::edge_length_histogram_Q4(sq, h);
    } else {
      fill_grid(st, gt);
      brindor::edge_length_histogram_T3(st, h);
    }
    EXPECT_EQ(h.total_hits(), grid_edge_count(gt, true)) << quad_store;
    EXPECT_EQ(h.hits(UNIT_BIN), n) << quad_store;
    EXPECT_EQ(h.hits(DIAGONAL_BIN), std::size_t(gt.nx - 1) * (gt.ny - 1)) << quad_store;
    EXPECT_NEAR(h.max_value(), std::sqrt(2.0), 1e-15) << quad_store;
  }
}

TEST(StoreEdgeQualities, HistogramTakesEachLiveEdgeOnce) {
  // Two triangles sharing an edge: five values.
  {
    mesh_store_T3 t;
    fill_grid(t, {2, 2, 1.0, 1.0, {1.0, 0.0, 1.0}, cells::triangles});
    zorv::brask::histogram h = length_histogram();
    brindor::edge_length_histogram_T3(t, h);
    EXPECT_EQ(h.total_hits(), 5u);
    mesh_store_Q4 q;
    fill_grid(q, {2, 2, 1.0, 1.0, {1.0, 0.0, 1.0}, cells::triangles});
    brindor::edge_length_histogram_Q4(q, h);
    EXPECT_EQ(h.total_hits(), 5u);
  }
  // Removed elements and elements of no sub-domain add only the edges they share with live
  // ones; the lengths are those of the live edges.
  const grid g{5, 5, 1.0, 1.0, {1.0, 0.0, 1.0}, cells::mixed};
  mesh_store_Q4 s;
  fill_grid(s, g, 0.2);
  grade_metrics(s);
  for (const std::uint32_t e : {0u, 5u, 11u}) brindor::remove_element_Q4(s, e);
  s.colors[3] = NO_SUBDOMAIN;
  s.colors[8] = NO_SUBDOMAIN;
  const auto edges = live_edges(s);
  ASSERT_LT(edges.size(), grid_edge_count(g, false));
  zorv::brask::histogram h = length_histogram();
  brindor::edge_length_histogram_Q4(s, h);
  EXPECT_EQ(h.total_hits() + h.above_count() + h.below_count(), edges.size());
  zorv::brask::histogram expected = length_histogram();
  for (const auto& [a, b] : edges) expected.process(end_metric_length(s.pos.matrix, s.metrics, a, b));
  for (unsigned k = 0; k < 20; ++k) EXPECT_EQ(h.hits(k), expected.hits(k)) << "bin " << k;
  // The iteration may take an edge in the other direction: equal up to rounding.
  EXPECT_NEAR(h.min_value(), expected.min_value(), 1e-15);
  EXPECT_NEAR(h.max_value(), expected.max_value(), 1e-15);
  EXPECT_NEAR(h.mean_value(), expected.mean_value(), 1e-15);

  // An empty store clears the hits.
  mesh_store_T3 empty;
  brindor::edge_length_histogram_T3(empty, h);
  EXPECT_EQ(h.total_hits(), 0u);
  EXPECT_EQ(h.bin_count(), 20u);
}

TEST(StoreEdgeQualities, MeasuringEdgesAllocatesNoContainer) {
  const grid g{4, 4, 0.9, 0.7, {1.0, 0.0, 1.0}, cells::mixed};
  mesh_store_Q4 q;
  fill_grid(q, g, 0.2);
  grade_metrics(q);
  measurer_Q4 mq(q);
  mq.extent.trace = 1;  // no source: the end metrics
  bool closed = false;
  const std::uint32_t c = grid_node(g, 1, 2);
  const zorv::dense2D<unsigned> ball = ordered_ball(q, c, closed);
  const auto edges = live_edges(q);
  const std::uint64_t before = zorv::pexum::allocation_count();
  double sink = 0.0;
  for (const auto& [a, b] : edges) sink += brindor::edge_size_quality_Q4(mq, a, b, true);
  for (int round = 0; round < 3; ++round) sink += brindor::node_edge_size_quality_Q4(mq, ball, c);
  EXPECT_EQ(zorv::pexum::allocation_count(), before);
  EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
