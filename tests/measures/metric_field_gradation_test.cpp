// Metric gradation: edge gradation values, the correction of one node, the heap
// propagation's end state, the refinement's new-node metrics and the element-count estimate.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "measures/measures_helpers.h"
#include "measures/metric_gradation.h"
#include "mesh/element_ops.h"
#include "mesh/mesh_store.h"
#include "mesh/node_graphs.h"
#include "pexum/vector_num.h"

namespace {

using brindor::LARGEST_DOUBLE;
using brindor::metric;
using measures_test::isotropic;

constexpr double E = 2.718281828459045;
constexpr std::uint32_t NONE = 0xFFFFFFFFu;

// Isotropic size of a metric.
double size_of(const zorv::dense2D<double>& m, std::uint32_t n) { return 1.0 / std::sqrt(m(0, n)); }

struct gradation_case {
  const char* name;
  double pi[2], pj[2];
  metric mi, mj;
  double expected;  // LARGEST_DOUBLE allowed
};

TEST(MetricFieldGradation, EdgeGradationValues) {
  const gradation_case cases[] = {
      {"sizes 1 and 2 on a unit edge", {0, 0}, {1, 0}, isotropic(1), isotropic(2), E - 1.0},
      {"sizes 1 and 1.5 on an edge of length 2", {0, 0}, {0, 2}, isotropic(1), isotropic(1.5), 0.2840254166877415},
      {"equal metrics", {0, 0}, {3, 4}, isotropic(0.7), isotropic(0.7), 0.0},
      {"coincident nodes, equal metrics", {1, 1}, {1, 1}, isotropic(2), isotropic(2), 0.0},
      {"coincident nodes, different metrics", {1, 1}, {1, 1}, isotropic(1), isotropic(2), LARGEST_DOUBLE},
      {"zero metric at one end", {0, 0}, {1, 0}, metric(0, 0, 0), isotropic(1), LARGEST_DOUBLE},
      {"equal anisotropic metrics", {0, 0}, {0.3, -0.2}, metric(400, 30, 4), metric(400, 30, 4), 0.0},
      {"equal huge metrics", {0, 0}, {1, 1}, metric(1e300, 0, 1e300), metric(1e300, 0, 1e300), 0.0},
      {"equal tiny metrics", {0, 0}, {1, 1}, metric(1e-300, 0, 1e-300), metric(1e-300, 0, 1e-300), 0.0},
      {"equal indefinite metrics", {0, 0}, {1, 0}, metric(-1, 0, 1), metric(-1, 0, 1), 0.0},
      {"equal zero metrics", {0, 0}, {1, 0}, metric(0, 0, 0), metric(0, 0, 0), 0.0},
      {"equal metrics with a NaN", {0, 0}, {1, 0}, metric(NAN, 0, 1), metric(NAN, 0, 1), LARGEST_DOUBLE},
  };
  for (const auto& c : cases) {
    const double g = brindor::edge_metric_gradation(c.pi, c.pj, c.mi, c.mj);
    if (c.expected == LARGEST_DOUBLE || c.expected == 0.0)
      EXPECT_EQ(g, c.expected) << c.name;
    else
      EXPECT_NEAR(g, c.expected, 1e-14) << c.name;
    // The gradation does not depend on the orientation of the edge.
    EXPECT_EQ(brindor::edge_metric_gradation(c.pj, c.pi, c.mj, c.mi), g) << c.name;
  }
}

TEST(MetricFieldGradation, CorrectionParameterAndResult) {
  const auto pos = measures_test::positions({{0, 0}, {1, 0}});
  auto metrics = measures_test::metrics({isotropic(1), isotropic(2)});
  std::int8_t dir = 0;
  double t = 0.0;
  brindor::edge_gradation_param(pos, metrics, 0, 1, 0.5, dir, t);
  EXPECT_EQ(dir, 1);
  EXPECT_NEAR(t, 0.5945348918918356, 1e-15);
  brindor::edge_gradation_param(pos, metrics, 1, 0, 0.5, dir, t);
  EXPECT_EQ(dir, -1);
  EXPECT_NEAR(t, 0.5945348918918356, 1e-15);

  // Node 0 grows to 1 + t; the corrected edge is exactly at the limit.
  std::int8_t direction = 0;
  ASSERT_TRUE(brindor::bound_edge_metric_gradation(pos, metrics, 0, 1, {}, 0.5, direction));
  EXPECT_EQ(direction, 1);
  EXPECT_NEAR(size_of(metrics, 0), 1.5945348918918356, 1e-12);
  EXPECT_NEAR(brindor::edge_metric_gradation(pos, metrics, 0, 1), 0.5, 1e-12);
  // A second correction finds nothing to do.
  EXPECT_FALSE(brindor::bound_edge_metric_gradation(pos, metrics, 0, 1, {}, 0.5, direction));
}

TEST(MetricFieldGradation, SmallCorrectionRejectedButFixesDirection) {
  // ln(1 + g) = 0.9995 on a unit edge with sizes 1 and 2: t = 0.0005.
  const double g = std::exp(0.9995) - 1.0;
  const auto pos = measures_test::positions({{0, 0}, {1, 0}});
  auto metrics = measures_test::metrics({isotropic(1), isotropic(2)});
  const metric before = brindor::metric_at(metrics, 0);
  std::int8_t direction = 0;
  EXPECT_FALSE(brindor::bound_edge_metric_gradation(pos, metrics, 0, 1, {}, g, direction));
  EXPECT_EQ(direction, 1);
  EXPECT_TRUE(measures_test::bit_equal(brindor::metric_at(metrics, 0), before));
}

TEST(MetricFieldGradation, DirectionLockBlocksTheOtherWay) {
  const auto pos = measures_test::positions({{0, 0}, {1, 0}});
  auto metrics = measures_test::metrics({isotropic(1), isotropic(2)});
  std::int8_t direction = -1;  // node 0 went towards smaller sizes before
  EXPECT_FALSE(brindor::bound_edge_metric_gradation(pos, metrics, 0, 1, {}, 0.5, direction));
  EXPECT_EQ(direction, -1);
  EXPECT_EQ(size_of(metrics, 0), 1.0);
}

TEST(MetricFieldGradation, FixedNeighbourLimitsTheCorrection) {
  // Node 0 (size 1) is pulled towards node 1 (size 0.1, distance 1); its fixed neighbour 2
  // (size 1, distance 0.5) is satisfied now and must stay so.
  const auto pos = measures_test::positions({{0, 0}, {1, 0}, {-0.5, 0}});
  auto metrics = measures_test::metrics({isotropic(1), isotropic(0.1), isotropic(1)});
  const std::uint32_t fixed[] = {2};
  std::int8_t direction = 0;
  ASSERT_TRUE(brindor::bound_edge_metric_gradation(pos, metrics, 0, 1, fixed, 0.5, direction));
  EXPECT_EQ(direction, -1);
  EXPECT_LT(size_of(metrics, 0), 0.81);
  EXPECT_LE(brindor::edge_metric_gradation(pos, metrics, 0, 2), 0.5);

  // With the fixed neighbour over the limit from the start, the correction lowers its excess.
  auto m2 = measures_test::metrics({isotropic(1), isotropic(0.1), isotropic(0.3)});
  const double before = brindor::edge_metric_gradation(pos, m2, 0, 2);
  direction = 0;
  ASSERT_TRUE(brindor::bound_edge_metric_gradation(pos, m2, 0, 1, fixed, 0.5, direction));
  EXPECT_LT(brindor::edge_metric_gradation(pos, m2, 0, 2), before);
}

TEST(MetricFieldGradation, PenaltyOfNoFixedNeighbourIsZero) {
  const auto pos = measures_test::positions({{0, 0}, {1, 0}});
  const auto metrics = measures_test::metrics({isotropic(1), isotropic(0.1)});
  brindor::gradation_penalty_record r;
  r.pos = &pos;
  r.metrics = &metrics;
  r.node = 0;
  r.old_metric = isotropic(1);
  r.neighbor_metric = isotropic(0.1);
  r.limit = 0.5;
  r.direction = -1;
  EXPECT_EQ(brindor::metric_gradation_penalty(r, 0.5), 0.0);
}

// A triangulated grid of nx x ny nodes with spacing h: positions and the node graph of its
// edges.
struct grid_graph {
  zorv::dense2D<double> pos;
  zorv::dense2D<unsigned> triangles;
  zorv::dense1D<unsigned> offsets, adjacency, identity;
};

grid_graph make_grid(unsigned nx, unsigned ny, double h) {
  grid_graph g;
  g.pos = zorv::dense2D<double>(2, nx * ny);
  for (unsigned j = 0; j < ny; ++j)
    for (unsigned i = 0; i < nx; ++i) {
      g.pos(0, j * nx + i) = i * h;
      g.pos(1, j * nx + i) = j * h;
    }
  g.triangles = zorv::dense2D<unsigned>(3, 2 * (nx - 1) * (ny - 1));
  unsigned t = 0;
  for (unsigned j = 0; j + 1 < ny; ++j)
    for (unsigned i = 0; i + 1 < nx; ++i) {
      const unsigned a = j * nx + i, b = a + 1, c = a + nx + 1, d = a + nx;
      const unsigned tri[2][3] = {{a, b, c}, {a, c, d}};
      for (const auto& tr : tri) {
        for (unsigned r = 0; r < 3; ++r) g.triangles(r, t) = tr[r];
        ++t;
      }
    }
  EXPECT_EQ(brindor::build_node_graph(g.triangles, g.offsets, g.adjacency), 0);
  g.identity = zorv::dense1D<unsigned>(nx * ny);
  for (unsigned n = 0; n < nx * ny; ++n) g.identity[n] = n;
  return g;
}

// Largest gradation over the graph edges that touch a free vertex.
double worst_free_gradation(const grid_graph& g, const zorv::dense2D<double>& metrics,
                            const std::vector<bool>& fixed) {
  double worst = 0.0;
  for (unsigned a = 0; a + 1 < g.offsets.size(); ++a)
    for (unsigned k = g.offsets[a]; k < g.offsets[a + 1]; ++k) {
      const unsigned b = g.adjacency[k];
      if (fixed[a] && fixed[b]) continue;
      worst = std::max(worst, brindor::edge_metric_gradation(g.pos, metrics, a, b));
    }
  return worst;
}

TEST(MetricFieldGradation, PropagationEndState) {
  const double g = 0.3;
  grid_graph grid = make_grid(10, 10, 0.1);
  auto metrics = measures_test::uniform_metrics(100, isotropic(1.0));
  brindor::store_metric(metrics, 0, isotropic(0.01));
  const auto original = measures_test::uniform_metrics(100, isotropic(1.0));
  zorv::dense1D<unsigned> marks(100, 0u);
  marks[0] = brindor::GRADATION_FIXED;
  std::vector<bool> fixed(100, false);
  fixed[0] = true;

  const std::int32_t count =
      brindor::bound_node_metric_gradations(grid.pos, grid.offsets, grid.adjacency, grid.identity, marks, 0, g, metrics);
  EXPECT_LE(worst_free_gradation(grid, metrics, fixed), g * (1 + 1e-9));
  EXPECT_TRUE(measures_test::bit_equal(brindor::metric_at(metrics, 0), isotropic(0.01)));
  int changed = 0;
  for (unsigned n = 1; n < 100; ++n) {
    EXPECT_LE(size_of(metrics, n), 1.0) << n;  // sizes only shrink
    const bool differs = !measures_test::bit_equal(brindor::metric_at(metrics, n), brindor::metric_at(original, n));
    changed += differs ? 1 : 0;
    EXPECT_EQ(differs, marks[n] != 0) << n;
  }
  EXPECT_EQ(count, changed);
  EXPECT_GT(count, 90);

  // A second pass over the result finds nothing to change.
  zorv::dense1D<unsigned> again(100, 0u);
  again[0] = brindor::GRADATION_FIXED;
  EXPECT_EQ(brindor::bound_node_metric_gradations(grid.pos, grid.offsets, grid.adjacency, grid.identity, again, 0, g,
                                                  metrics),
            0);
}

TEST(MetricFieldGradation, NodeWithSatisfiedFixedNeighbourIsStillCorrected) {
  // Chain s - a - b ... k: s fixed small, k fixed at the free nodes' size. Once a has shrunk,
  // b (whose fixed neighbour k is satisfied) must shrink too.
  const auto pos = measures_test::positions({{0, 0}, {1, 0}, {2, 0}, {10, 0}});
  auto metrics = measures_test::metrics({isotropic(0.1), isotropic(1), isotropic(1), isotropic(1)});
  zorv::dense1D<unsigned> offsets(5), adjacency(6), identity(4);
  const unsigned off[] = {0, 1, 3, 5, 6};
  const unsigned adj[] = {1, 0, 2, 1, 3, 2};
  for (unsigned i = 0; i < 5; ++i) offsets[i] = off[i];
  for (unsigned i = 0; i < 6; ++i) adjacency[i] = adj[i];
  for (unsigned i = 0; i < 4; ++i) identity[i] = i;
  zorv::dense1D<unsigned> marks(4, 0u);
  marks[0] = marks[3] = brindor::GRADATION_FIXED;
  EXPECT_EQ(brindor::bound_node_metric_gradations(pos, offsets, adjacency, identity, marks, 0, 0.5, metrics), 2);
  for (unsigned e = 0; e < 3; ++e)
    EXPECT_LE(brindor::edge_metric_gradation(pos, metrics, e, e + 1), 0.5 * (1 + 1e-9)) << e;
}

TEST(MetricFieldGradation, PropagationShortCuts) {
  grid_graph grid = make_grid(3, 3, 1.0);
  auto metrics = measures_test::uniform_metrics(9, isotropic(1.0));
  brindor::store_metric(metrics, 4, isotropic(0.01));
  zorv::dense2D<double> copy;
  ASSERT_TRUE(copy.copy(metrics));
  auto unchanged = [&] {
    for (unsigned n = 0; n < 9; ++n)
      if (!measures_test::bit_equal(brindor::metric_at(metrics, n), brindor::metric_at(copy, n))) return false;
    return true;
  };
  zorv::dense1D<unsigned> marks(9, 0u);
  marks[4] = brindor::GRADATION_FIXED;
  // The largest double as limit: nothing happens.
  EXPECT_EQ(brindor::bound_node_metric_gradations(grid.pos, grid.offsets, grid.adjacency, grid.identity, marks, 0,
                                                  LARGEST_DOUBLE, metrics),
            0);
  EXPECT_TRUE(unchanged());
  // No free vertex.
  zorv::dense1D<unsigned> all_fixed(9, brindor::GRADATION_FIXED);
  EXPECT_EQ(brindor::bound_node_metric_gradations(grid.pos, grid.offsets, grid.adjacency, grid.identity, all_fixed, 0,
                                                  0.3, metrics),
            0);
  EXPECT_TRUE(unchanged());
  // An empty graph.
  zorv::dense1D<unsigned> none;
  EXPECT_EQ(brindor::bound_node_metric_gradations(grid.pos, none, none, none, marks, 0, 0.3, metrics), 0);
  // Memory running out for the marks.
  zorv::dense1D<unsigned> fresh;
  zorv::pexum::fail_allocation_at(1);
  EXPECT_EQ(brindor::bound_node_metric_gradations(grid.pos, grid.offsets, grid.adjacency, grid.identity, fresh, 0,
                                                  0.3, metrics),
            brindor::GRADATION_OUT_OF_MEMORY);
  zorv::pexum::clear_allocation_failure();
  EXPECT_TRUE(unchanged());
}

TEST(MetricFieldGradation, NewNodeMetrics) {
  // A 3 x 3 patch; nodes with x < 0.5 are covered by the "background" and keep their metric.
  grid_graph grid = make_grid(3, 3, 0.5);
  auto metrics = measures_test::uniform_metrics(9, isotropic(0.05));
  zorv::dense1D<unsigned> node_element(9, 0u);
  zorv::dense1D<unsigned> new_nodes(4);
  const unsigned fresh[] = {0, 2, 5, 8};  // x = 0, 1, 1, 1
  for (unsigned k = 0; k < 4; ++k) new_nodes[k] = fresh[k];
  brindor::vector_fast kept;
  brindor::new_node_metric_scratch scratch;
  brindor::background_cover cover;
  cover.covers = [](void*, const double p[2]) { return p[0] < 0.5; };
  const metric u = isotropic(1.0);
  const std::int32_t r = brindor::set_new_node_metrics(grid.pos, metrics, node_element, grid.offsets, grid.adjacency,
                                                       grid.identity, grid.identity, new_nodes, kept, scratch, u,
                                                       0.5, cover);
  EXPECT_EQ(r, 3);
  EXPECT_TRUE(measures_test::bit_equal(brindor::metric_at(metrics, 0), isotropic(0.05)));
  EXPECT_EQ(scratch.gradation_flags.size(), 0u);
  // The uniform nodes were graded down towards their fixed neighbours.
  for (unsigned n : {2u, 5u, 8u}) {
    EXPECT_LT(size_of(metrics, n), 1.0) << n;
    for (unsigned k = grid.offsets[n]; k < grid.offsets[n + 1]; ++k)
      EXPECT_LE(brindor::edge_metric_gradation(grid.pos, metrics, n, grid.adjacency[k]), 0.5 * (1 + 1e-9));
  }

  // A new node outside the patch graph gets U without being graded (no write beyond the
  // flags).
  zorv::dense1D<unsigned> no_patch(9, NONE);
  zorv::dense1D<unsigned> one(1, 4u);
  const std::int32_t r2 = brindor::set_new_node_metrics(grid.pos, metrics, node_element, grid.offsets, grid.adjacency,
                                                        grid.identity, no_patch, one, kept, scratch, u, 0.5,
                                                        brindor::background_cover{});
  EXPECT_EQ(r2, 1);
  EXPECT_TRUE(measures_test::bit_equal(brindor::metric_at(metrics, 4), u));
}

// A triangle store with the given nodes (identity metric) and live triangles.
void fill_store(brindor::mesh_store_T3& s, const std::vector<std::pair<double, double>>& pts,
                const std::vector<std::array<std::uint32_t, 3>>& tris) {
  const double m[3] = {1.0, 0.0, 1.0};
  for (const auto& p : pts) {
    const double q[2] = {p.first, p.second};
    ASSERT_NE(brindor::add_node_T3(s, q, m), NONE);
  }
  for (const auto& t : tris) ASSERT_NE(brindor::new_element_T3(s, t.data(), 0, 0.0), NONE);
  ASSERT_TRUE(brindor::build_neighbors_T3(s));
}

TEST(MetricFieldGradation, ElementCountEstimate) {
  struct count_case {
    const char* name;
    std::vector<std::pair<double, double>> pts;
    std::vector<std::array<std::uint32_t, 3>> tris;
    std::uint64_t expected;
  };
  const count_case cases[] = {
      {"one unit equilateral triangle", {{0, 0}, {1, 0}, {0.5, 0.8660254037844386}}, {{0, 1, 2}}, 1},
      {"unit square in two triangles", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{0, 1, 2}, {0, 2, 3}}, 2},
      {"a flat triangle counts as one", {{0, 0}, {1, 0}, {2, 0}}, {{0, 1, 2}}, 1},
      {"a 10 x 10 square", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{0, 1, 2}, {0, 2, 3}}, 231},
  };
  for (const auto& c : cases) {
    for (const double g : {0.5, LARGEST_DOUBLE}) {
      brindor::mesh_store_T3 s;
      fill_store(s, c.pts, c.tris);
      std::uint64_t count = 12345;
      EXPECT_EQ(brindor::estimate_element_count(s, g, isotropic(1.0), count), 0) << c.name;
      EXPECT_EQ(count, c.expected) << c.name << " g = " << g;
    }
  }
  // No live triangle: 0.
  brindor::mesh_store_T3 empty;
  std::uint64_t count = 7;
  EXPECT_EQ(brindor::estimate_element_count(empty, 0.5, isotropic(1.0), count), 0);
  EXPECT_EQ(count, 0u);
}

// The spread count takes each triangle's densest corner: one corner of size 0.1 in a unit
// square of two triangles makes both count as triangles of that size, with no bound on
// the ratio to their neighbours; the Part's estimate, which interpolates at the centroid
// and bounds neighbour ratios, stays far below.
TEST(MetricFieldGradation, SpreadElementCountTakesTheDensestCorner) {
  brindor::mesh_store_T3 s;
  fill_store(s, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{0, 1, 2}, {0, 2, 3}});
  EXPECT_EQ(brindor::estimate_spread_element_count(s), 2u);
  s.metrics(0, 0) = s.metrics(2, 0) = 100.0;  // node 0, in both triangles
  // Each triangle has doubled area 1 and holds 100 / (sqrt(3) / 2) unit triangles of size 0.1.
  const double per_triangle = 1.0 / (0.8660254037844386 / 100.0);
  EXPECT_EQ(brindor::estimate_spread_element_count(s), static_cast<std::uint64_t>(std::rint(2 * per_triangle)));
  std::uint64_t centroid = 0;
  ASSERT_EQ(brindor::estimate_element_count(s, LARGEST_DOUBLE, isotropic(0.0), centroid), 0);
  EXPECT_LT(centroid, per_triangle);
  // Sizes no id can name saturate instead of wrapping.
  s.metrics(0, 0) = s.metrics(2, 0) = 1e300;
  EXPECT_GT(brindor::estimate_spread_element_count(s), std::uint64_t{1} << 32);
  brindor::mesh_store_T3 empty;
  EXPECT_EQ(brindor::estimate_spread_element_count(empty), 0u);
}

TEST(MetricFieldGradation, SizeGradationBoundsNeighbourDensities) {
  brindor::mesh_store_T3 s;
  // A strip of four triangles.
  fill_store(s, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}},
             {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}});
  zorv::dense1D<double> v(4);
  const double start[] = {100.0, 1.0, 1.0, 50.0};
  for (unsigned k = 0; k < 4; ++k) v[k] = start[k];
  brindor::bound_size_gradation_T3(s, 1.5, v);
  for (unsigned k = 0; k < 4; ++k) {
    EXPECT_LE(v[k], start[k]);
    const unsigned* nb = s.neighbors.matrix.col(k);
    for (unsigned j = 0; j < 3; ++j)
      if (nb[j] != NONE) {
        EXPECT_LE(v[k] / v[nb[j]], 1.5 * (1 + 1e-9)) << k << " " << nb[j];
      }
  }
}

}  // namespace
