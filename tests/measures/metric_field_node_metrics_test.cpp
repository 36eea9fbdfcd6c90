// Initial node metrics (boundary sizes, caller metrics, background) and the fix-up of
// invalid node metrics on both engines (background, uniform metric with gradation, repair
// from the valid neighbours with the nested-triangulation hook).
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "gandrel/mesh_topology.h"
#include "measures/background_mesh.h"
#include "measures/measures_helpers.h"
#include "measures/metric_gradation.h"
#include "measures/node_metrics.h"
#include "mesh/element_ops.h"

namespace {

using brindor::metric;
using measures_test::bit_equal;
using measures_test::isotropic;

constexpr std::uint32_t NONE = 0xFFFFFFFFu;

double size_at(double x, double y) { return 1.0 + 0.3 * x + 0.1 * y; }

bool near_metric(const metric& a, const metric& b) { return measures_test::metric_rel_diff(a, b) < 1e-14; }

TEST(MetricFieldNodeMetrics, BoundarySizesAreMeanEdgeLengths) {
  // A unit square 0-1-2-3 and node 4 on no edge.
  const auto pos = measures_test::positions({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}});
  const auto edges = measures_test::connectivity(2, {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 99}});
  double g = brindor::BOUNDARY_SIZE_VARIATION;
  zorv::dense1D<double> sizes;
  ASSERT_TRUE(brindor::boundary_node_sizes(g, pos, edges, sizes));
  ASSERT_EQ(sizes.size(), 5u);
  for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(sizes[k], 1.0);
  EXPECT_EQ(sizes[4], 0.0);  // the edge naming no node is skipped

  // Edges of 0.01 and 10: the variation bound pulls the middle size down.
  const auto chain = measures_test::positions({{0, 0}, {0.01, 0}, {10.01, 0}});
  const auto chain_edges = measures_test::connectivity(2, {{0, 1}, {1, 2}});
  ASSERT_TRUE(brindor::boundary_node_sizes(g, chain, chain_edges, sizes));
  EXPECT_EQ(sizes[0], 0.01);
  EXPECT_NEAR(sizes[1], 0.01 + std::log(5.0) * 0.01, 1e-15);
  EXPECT_EQ(sizes[2], 10.0);

  // Positions of three rows give 3-D lengths.
  zorv::dense2D<double> pos3(3, 2, 0.0);
  pos3(2, 1) = 2.0;
  ASSERT_TRUE(brindor::boundary_node_sizes(g, pos3, measures_test::connectivity(2, {{0, 1}}), sizes));
  EXPECT_EQ(sizes[1], 2.0);
}

TEST(MetricFieldNodeMetrics, MetricsFromSizes) {
  auto metrics = measures_test::metrics({isotropic(9), isotropic(9), isotropic(9), isotropic(9)});
  zorv::dense1D<double> sizes(3);
  sizes[0] = 2.0, sizes[1] = 0.0, sizes[2] = -1.0;
  brindor::metrics_from_sizes(metrics, sizes);
  EXPECT_TRUE(bit_equal(brindor::metric_at(metrics, 0), metric(0.25, 0.0, 0.25)));
  for (unsigned k = 1; k < 4; ++k) EXPECT_TRUE(bit_equal(brindor::metric_at(metrics, k), isotropic(9)));
}

TEST(MetricFieldNodeMetrics, OnlyValidCallerMetricsAreCopied) {
  const auto user = measures_test::metrics({metric(1, 0, 0), metric(1, 0, 1e-30), metric(std::nan(""), 0, 1),
                                            metric(4, 1, 4), metric(-1, 0, -1)});
  struct copy_case {
    const char* name;
    std::vector<std::uint32_t> ids;
    std::vector<bool> copied;  // per target column
    std::vector<unsigned> from;
  };
  const copy_case cases[] = {
      {"no id list", {}, {false, true, false, true, false}, {0, 1, 2, 3, 4}},
      {"through ids", {3, 1, 7, 0}, {true, true, false, false, false}, {3, 1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto metrics = measures_test::uniform_metrics(5, isotropic(5));
    zorv::dense1D<std::uint32_t> ids(c.ids.size());
    for (std::size_t k = 0; k < c.ids.size(); ++k) ids[k] = c.ids[k];
    brindor::copy_valid_metrics(metrics, user, ids);
    for (unsigned k = 0; k < 5; ++k) {
      const metric expected = c.copied[k] ? brindor::metric_at(user, c.from[k]) : isotropic(5);
      EXPECT_TRUE(bit_equal(brindor::metric_at(metrics, k), expected)) << c.name << " column " << k;
    }
  }
  // A matrix without three rows is no metric input.
  auto metrics = measures_test::uniform_metrics(2, isotropic(5));
  brindor::copy_valid_metrics(metrics, zorv::dense2D<double>(2, 2, 1.0), zorv::dense1D<std::uint32_t>());
  EXPECT_TRUE(bit_equal(brindor::metric_at(metrics, 0), isotropic(5)));
}

// A quad store over an (n x n) grid of unit cells, node (i, j) = j n + i, with the affine
// size field, and the quadrangles of the grid.
struct quad_grid {
  brindor::mesh_store_Q4 store;
  unsigned n;
  explicit quad_grid(unsigned nodes_per_side, double spacing = 1.0) : n(nodes_per_side) {
    for (unsigned j = 0; j < n; ++j)
      for (unsigned i = 0; i < n; ++i) {
        const double p[2] = {i * spacing, j * spacing};
        const double h = size_at(p[0], p[1]);
        const double m[3] = {1.0 / (h * h), 0.0, 1.0 / (h * h)};
        brindor::add_node_Q4(store, p, m);
      }
    for (unsigned j = 0; j + 1 < n; ++j)
      for (unsigned i = 0; i + 1 < n; ++i) {
        const std::uint32_t a = j * n + i;
        const std::uint32_t q[4] = {a, a + 1, a + n + 1, a + n};
        brindor::new_element_Q4(store, q, 0, 0.0);
      }
    EXPECT_TRUE(brindor::build_neighbors_Q4(store));
    brindor::build_node_elements_Q4(store);
  }
  void invalidate(std::uint32_t node) { brindor::store_metric(store.metrics, node, metric(0, 0, 0)); }
  bool valid(std::uint32_t node) const { return brindor::metric_is_valid(brindor::metric_at(store.metrics, node)); }
};

TEST(MetricFieldNodeMetrics, PartitionByValidity) {
  quad_grid g(3);
  const double p[2] = {9, 9}, m[3] = {1, 0, 1};
  const std::uint32_t lonely = brindor::add_node_Q4(g.store, p, m);  // valid, no element
  g.invalidate(4);
  g.invalidate(7);
  zorv::dense1D<unsigned> nodes(5);
  const unsigned ids[] = {7, lonely, 0, 4, 2};
  for (unsigned k = 0; k < 5; ++k) nodes[k] = ids[k];
  zorv::dense1D<unsigned> invalid;
  ASSERT_TRUE(invalid.copy(nodes));
  brindor::keep_nodes_by_metric_validity(g.store, invalid, false);
  ASSERT_EQ(invalid.size(), 2u);
  EXPECT_EQ(invalid[0], 7u);
  EXPECT_EQ(invalid[1], 4u);
  brindor::keep_nodes_by_metric_validity(g.store, nodes, true);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0], 0u);
  EXPECT_EQ(nodes[1], 2u);
}

TEST(MetricFieldNodeMetrics, UniformMetricThenGradation) {
  // 6 x 6 nodes, spacing 0.2, sizes about 1 on the border; the 16 interior nodes are
  // invalid except that one of them points to a removed element.
  quad_grid g(6, 0.2);
  for (unsigned j = 1; j < 5; ++j)
    for (unsigned i = 1; i < 5; ++i) g.invalidate(j * 6 + i);
  const std::uint32_t dead_node = 2 * 6 + 2;
  const std::uint32_t removed = g.store.node_element[dead_node];
  brindor::remove_element_Q4(g.store, removed);
  unsigned live_invalid = 0;
  for (std::uint32_t v = 0; v < 36; ++v)
    if (!g.valid(v) && g.store.node_element[v] != removed) ++live_invalid;
  ASSERT_GE(live_invalid, 12u);

  brindor::metric_fix_context<4> ctx;
  ctx.store = &g.store;
  ctx.uniform_metric = isotropic(5.0);
  ctx.max_gradation = 0.5;
  EXPECT_EQ(brindor::fix_invalid_metrics_Q4(ctx, false, true), live_invalid);
  EXPECT_TRUE(bit_equal(brindor::metric_at(g.store.metrics, dead_node), metric(0, 0, 0)));
  for (std::uint32_t e = 0; e < g.store.element_slots(); ++e) {
    if (g.store.is_free_element(e)) continue;
    const unsigned* q = g.store.element_nodes(e);
    for (unsigned k = 0; k < 4; ++k) {
      const unsigned a = q[k], b = q[(k + 1) % 4];
      if (!g.valid(a) || !g.valid(b)) continue;
      EXPECT_LE(brindor::edge_metric_gradation(g.store.pos.matrix, g.store.metrics, a, b), 0.5 * (1 + 1e-9))
          << a << "-" << b;
    }
  }
  // Nothing left to fix.
  EXPECT_EQ(brindor::fix_invalid_metrics_Q4(ctx, false, true), 0u);
}

TEST(MetricFieldNodeMetrics, RepairFromClosestNeighbourIsReproducible) {
  std::vector<zorv::dense2D<double>> results;
  for (int run = 0; run < 2; ++run) {
    quad_grid g(5);
    for (std::uint32_t v : {6u, 7u, 12u, 18u}) g.invalidate(v);
    brindor::metric_fix_context<4> ctx;
    ctx.store = &g.store;
    EXPECT_EQ(brindor::fix_invalid_metrics_Q4(ctx, false, false), 4u);
    for (std::uint32_t v = 0; v < 25; ++v) EXPECT_TRUE(g.valid(v)) << v;
    // Each repaired node carries the metric of one of the valid nodes.
    for (std::uint32_t v : {6u, 7u, 12u, 18u}) {
      bool matches = false;
      for (std::uint32_t w = 0; w < 25; ++w)
        if (w != 6 && w != 7 && w != 12 && w != 18)
          matches = matches || bit_equal(brindor::metric_at(g.store.metrics, v), brindor::metric_at(g.store.metrics, w));
      EXPECT_TRUE(matches) << v;
    }
    zorv::dense2D<double> copy;
    ASSERT_TRUE(copy.copy(g.store.metrics));
    results.push_back(copy);
  }
  for (std::uint32_t v = 0; v < 25; ++v)
    EXPECT_TRUE(bit_equal(brindor::metric_at(results[0], v), brindor::metric_at(results[1], v))) << v;
}

// The nested-triangulation hook of the tests: two triangles over the corners of the listed
// nodes' box, recorded so the test can look at what it received.
struct fake_triangulation {
  std::vector<std::uint32_t> received;
  static bool triangulate(void* context, const zorv::dense2D<double>& pos, const zorv::dense1D<unsigned>& nodes,
                          brindor::nested_triangulation& out) {
    auto* self = static_cast<fake_triangulation*>(context);
    for (std::size_t k = 0; k < nodes.size(); ++k) self->received.push_back(nodes[k]);
    out.pos = pos;
    out.connectivity = measures_test::connectivity(3, {{0, 2, 8}, {0, 8, 6}});
    zorv::gandrel::get_neighbors(out.connectivity, zorv::element_type::T3, false, out.neighbors);
    out.ancestors = zorv::dense1D<unsigned>(pos.cols(), NONE);
    zorv::gandrel::get_ancestors(out.connectivity, out.ancestors);
    return true;
  }
};

TEST(MetricFieldNodeMetrics, RepairInterpolatesOverTheNestedTriangulation) {
  // 3 x 3 nodes; the centre is invalid. Its valid neighbours are the eight others; the
  // hook's triangulation of them interpolates the affine field exactly at the centre.
  quad_grid g(3);
  g.invalidate(4);
  fake_triangulation fake;
  brindor::metric_fix_context<4> ctx;
  ctx.store = &g.store;
  ctx.triangulate = {fake_triangulation::triangulate, &fake};
  EXPECT_EQ(brindor::fix_invalid_metrics_Q4(ctx, false, false), 1u);
  EXPECT_EQ(fake.received.size(), 8u);
  for (std::uint32_t v : fake.received) EXPECT_NE(v, 4u);
  const metric m = brindor::metric_at(g.store.metrics, 4);
  const double h = size_at(1.0, 1.0);
  EXPECT_NEAR(m.m11 * h * h, 1.0, 1e-12);
  EXPECT_NEAR(m.m22 * h * h, 1.0, 1e-12);
}

TEST(MetricFieldNodeMetrics, BackgroundFirst) {
  // A mesh over [0, 4]^2 whose interior nodes are invalid; a background mesh over [0, 2]^2
  // made of separate nodes with size 0.5 covers some of them.
  quad_grid g(5);
  for (unsigned j = 1; j < 4; ++j)
    for (unsigned i = 1; i < 4; ++i) g.invalidate(j * 5 + i);
  std::vector<std::uint32_t> bg;
  const double half[3] = {4.0, 0.0, 4.0};
  for (const auto& p : std::vector<std::pair<double, double>>{{0, 0}, {2, 0}, {2, 2}, {0, 2}}) {
    const double q[2] = {p.first, p.second};
    bg.push_back(brindor::add_node_Q4(g.store, q, half));
  }
  const auto tris = measures_test::connectivity(3, {{bg[0], bg[1], bg[2]}, {bg[0], bg[2], bg[3]}});
  brindor::background_source_Q4 source;
  const double lo[2] = {0, 0}, hi[2] = {4, 4};
  unsigned line = 0;
  ASSERT_EQ(brindor::build_background_mesh_Q4(source, g.store, tris, lo, hi, line), 1);

  // The list form: a background node leaves untouched, a covered node takes the background
  // metric, an uncovered one stays.
  zorv::dense1D<unsigned> list(3);
  list[0] = bg[1], list[1] = 6, list[2] = 18;
  brindor::metrics_from_background_Q4(*source.manager(), g.store.pos.matrix, list, g.store.metrics);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], 18u);
  EXPECT_TRUE(near_metric(brindor::metric_at(g.store.metrics, 6), metric(4.0, 0.0, 4.0)));

  g.invalidate(6);
  brindor::metric_fix_context<4> ctx;
  ctx.store = &g.store;
  ctx.background = source.manager();
  ctx.uniform_metric = isotropic(2.0);
  EXPECT_EQ(brindor::fix_invalid_metrics_Q4(ctx, true, true), 9u);
  // Nodes (1,1), (2,1), (1,2), (2,2) are covered by the background.
  for (std::uint32_t v : {6u, 7u, 11u, 12u})
    EXPECT_TRUE(near_metric(brindor::metric_at(g.store.metrics, v), metric(4.0, 0.0, 4.0))) << v;
  for (std::uint32_t v = 0; v < 25; ++v) EXPECT_TRUE(g.valid(v)) << v;
}

TEST(MetricFieldNodeMetrics, InterruptionStopsTheFix) {
  quad_grid g(3);
  g.invalidate(4);
  bool asked = false;
  brindor::metric_fix_context<4> ctx;
  ctx.store = &g.store;
  ctx.uniform_metric = isotropic(1.0);
  ctx.interrupted = {[](void* p) { return *static_cast<bool*>(p) = true; }, &asked};
  EXPECT_EQ(brindor::fix_invalid_metrics_Q4(ctx, false, true), 0u);
  EXPECT_TRUE(asked);
  EXPECT_FALSE(g.valid(4));
}

TEST(MetricFieldNodeMetrics, TriangleEngineFix) {
  // A triangle store over 4 x 4 nodes; the four interior nodes are invalid.
  brindor::mesh_store_T3 s;
  for (unsigned j = 0; j < 4; ++j)
    for (unsigned i = 0; i < 4; ++i) {
      const double p[2] = {double(i), double(j)};
      const double h = size_at(p[0], p[1]);
      const double m[3] = {1.0 / (h * h), 0.0, 1.0 / (h * h)};
      brindor::add_node_T3(s, p, m);
    }
  for (unsigned j = 0; j < 3; ++j)
    for (unsigned i = 0; i < 3; ++i) {
      const std::uint32_t a = j * 4 + i;
      const std::uint32_t t1[3] = {a, a + 1, a + 5}, t2[3] = {a, a + 5, a + 4};
      brindor::new_element_T3(s, t1, 0, 0.0);
      brindor::new_element_T3(s, t2, 0, 0.0);
    }
  ASSERT_TRUE(brindor::build_neighbors_T3(s));
  brindor::build_node_elements_T3(s);
  for (std::uint32_t v : {5u, 6u, 9u, 10u}) brindor::store_metric(s.metrics, v, metric(0, 0, 0));
  brindor::metric_fix_context<3> ctx;
  ctx.store = &s;
  EXPECT_EQ(brindor::fix_invalid_metrics_T3(ctx, false, false), 4u);
  for (std::uint32_t v = 0; v < 16; ++v) EXPECT_TRUE(brindor::metric_is_valid(brindor::metric_at(s.metrics, v))) << v;
}

}  // namespace
