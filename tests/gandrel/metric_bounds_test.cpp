// Size-variation and metric-gradation bounds of the mesh tools.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "gandrel/metric_bounds.h"
#include "gandrel/test_arrays.h"
#include "measures/metric_algebra.h"
#include "measures/metric_gradation.h"
#include "pexum/vector_num.h"

namespace {

using zorv::element_type;
using zorv::gandrel::bound_metric_gradations;
using zorv::gandrel::bound_metric_variations;

// Straight-line distance between two nodes, given by their columns in pos.
double distance(const zorv::dense2D<double>& pos, std::uint32_t a, std::uint32_t b) {
  const double dx = pos(0, b) - pos(0, a), dy = pos(1, b) - pos(1, a);
  return std::sqrt(dx * dx + dy * dy);
}

// A closed polygon of n nodes on the unit circle and its edge list.
struct loop {
  zorv::dense2D<double> pos;
  zorv::dense2D<std::uint32_t> edges;
};

loop make_loop(unsigned n) {
  // Both tables have one column per node, because a closed polygon has as many edges as nodes.
  loop l{zorv::dense2D<double>(2, n), zorv::dense2D<std::uint32_t>(2, n)};
  for (unsigned k = 0; k < n; ++k) {
    const double a = 2.0 * 3.141592653589793 * k / n;
    l.pos(0, k) = std::cos(a);
    l.pos(1, k) = std::sin(a);
    l.edges(0, k) = k;
    // The remainder closes the loop: the last edge runs from n - 1 back to 0.
    l.edges(1, k) = (k + 1) % n;
  }
  return l;
}

TEST(MetricBounds, VariationsShrinkToTheBound) {
  const unsigned n = 40;
  loop l = make_loop(n);
  // A fixed seed gives the same sizes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> size(0.001, 2.0);
  zorv::dense1D<double> sizes(n);
  for (unsigned k = 0; k < n; ++k) sizes[k] = size(rng);
  sizes[5] = 0.0;  // unknown: neither changes nor constrains
  zorv::dense1D<double> before;
  // The old sizes need a real copy. A plain assignment would share the storage and follow the
  // changes made by the call.
  ASSERT_TRUE(before.copy(sizes));
  const double g = 4.0;
  // The empty id list puts no limit on which nodes may change.
  ASSERT_EQ(bound_metric_variations(l.pos, l.edges, element_type::E2, {}, true, 1, g, sizes), 0);
  // The bound g allows sizes to differ by log(1 + g) per unit of length. For g = 4 that is about
  // 1.609; an edge of the 40-node polygon is about 0.157 long, so its two ends may differ by about
  // 0.253.
  const double rate = std::log(1.0 + g);
  for (unsigned k = 0; k < n; ++k) {
    // Sizes may shrink but not grow: the smaller end of an edge pulls the larger one down.
    EXPECT_LE(sizes[k], before[k]) << k;
    const unsigned a = l.edges(0, k), b = l.edges(1, k);
    // The two edges at node 5 are left out, since an unknown size sets no bound for its
    // neighbours.
    if (sizes[a] > 0.0 && sizes[b] > 0.0) {
      // The small factor allows for rounding in the distance and in the reduced size.
      EXPECT_LE(std::fabs(sizes[b] - sizes[a]), rate * distance(l.pos, a, b) * (1 + 1e-12)) << k;
    }
  }
  EXPECT_EQ(sizes[5], 0.0);
  // A second pass changes nothing.
  zorv::dense1D<double> once;
  ASSERT_TRUE(once.copy(sizes));
  ASSERT_EQ(bound_metric_variations(l.pos, l.edges, element_type::E2, {}, true, 1, g, sizes), 0);
  // The comparison is exact: sizes that already meet the bound must not drift by rounding when the
  // call is repeated.
  for (unsigned k = 0; k < n; ++k) EXPECT_EQ(sizes[k], once[k]);
}

TEST(MetricBounds, VariationsOnlyOnListedNodes) {
  // Chain 0 - 1 - 2 with unit edges: node 1 may change, node 2 may not.
  const auto pos = gandrel_test::columns<double>(2, {{0, 0}, {1, 0}, {2, 0}});
  const auto edges = gandrel_test::ids(2, {{0, 1}, {1, 2}});
  auto sizes = gandrel_test::vec<double>({0.01, 10.0, 10.0});
  const auto ids = gandrel_test::vec<std::uint32_t>({1});
  // Node 1 drops from 10 to 0.01 + log(2), about 0.703, over the unit edge from node 0. Node 2
  // then exceeds the bound against node 1, but it is not listed and keeps its 10.
  ASSERT_EQ(bound_metric_variations(pos, edges, element_type::E2, ids, true, 1, 1.0, sizes), 0);
  EXPECT_NEAR(sizes[1], 0.01 + std::log(2.0), 1e-15);
  EXPECT_EQ(sizes[2], 10.0);
}

TEST(MetricBounds, VariationsRejectUnusableInput) {
  const auto pos = gandrel_test::columns<double>(2, {{0, 0}, {1, 0}});
  // The two nodes are 1 apart, so an accepted call with g = 1 would cut the 5 to about 1.69. An
  // unchanged 5 therefore shows that nothing was done.
  auto sizes = gandrel_test::vec<double>({1.0, 5.0});
  struct bad_case {
    const char* name;
    zorv::dense2D<std::uint32_t> edges;
    element_type kind;
    double g;
  };
  const bad_case cases[] = {
      {"id beyond the nodes", gandrel_test::ids(2, {{0, 2}}), element_type::E2, 1.0},
      {"rows do not fit the kind", gandrel_test::ids(3, {{0, 1, 0}}), element_type::E2, 1.0},
      {"negative bound", gandrel_test::ids(2, {{0, 1}}), element_type::E2, -0.5},
      {"NaN bound", gandrel_test::ids(2, {{0, 1}}), element_type::E2, std::nan("")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bound_metric_variations(pos, c.edges, c.kind, {}, true, 1, c.g, sizes), -1) << c.name;
    EXPECT_EQ(sizes[0], 1.0) << c.name;
    EXPECT_EQ(sizes[1], 5.0) << c.name;
  }
  // Memory running out leaves the sizes as they were.
  const auto edge = gandrel_test::ids(2, {{0, 1}});
  const zorv::dense1D<std::uint32_t> no_ids;
  // The edge table is built before the failure is set up, so that the allocation that fails is one
  // made by the call itself. Running out of memory has its own code, -199, apart from the -1 for
  // bad input.
  zorv::pexum::fail_allocation_at(1);
  EXPECT_EQ(bound_metric_variations(pos, edge, element_type::E2, no_ids, true, 1, 1.0, sizes), -199);
  // The failure is switched off at once, so that it can't reach the allocations of later tests.
  zorv::pexum::clear_allocation_failure();
  EXPECT_EQ(sizes[1], 5.0);
}

TEST(MetricBounds, GradationsAroundListedNodes) {
  // A 5 x 5 grid of triangles with spacing 0.25 and size 0.05 everywhere except the listed
  // middle nodes, which start at size 1 (the uniform metric).
  const unsigned nx = 5;
  zorv::dense2D<double> pos(2, nx * nx);
  zorv::dense2D<double> metrics(3, nx * nx);
  for (unsigned j = 0; j < nx; ++j)
    for (unsigned i = 0; i < nx; ++i) {
      pos(0, j * nx + i) = 0.25 * i;
      pos(1, j * nx + i) = 0.25 * j;
      // A metric holds three values per node: the two diagonal entries in rows 0 and 2 and the
      // off-diagonal one in row 1. A uniform size h is 1 / h² on the diagonal, so 0.05 gives 400
      // and size 1 gives 1.
      metrics(0, j * nx + i) = 400.0;
      metrics(1, j * nx + i) = 0.0;
      metrics(2, j * nx + i) = 400.0;
    }
  zorv::dense2D<std::uint32_t> tris(3, 2 * (nx - 1) * (nx - 1));
  unsigned t = 0;
  for (unsigned j = 0; j + 1 < nx; ++j)
    for (unsigned i = 0; i + 1 < nx; ++i) {
      // Each cell is cut along its diagonal a-c into two counter-clockwise triangles. The first
      // cell has a = 0, b = 1, c = 6 and d = 5; the 16 cells give 32 triangles.
      const unsigned a = j * nx + i, b = a + 1, c = a + nx + 1, d = a + nx;
      tris(0, t) = a, tris(1, t) = b, tris(2, t) = c, ++t;
      tris(0, t) = a, tris(1, t) = c, tris(2, t) = d, ++t;
    }
  // These are the nine inner nodes of the grid, those with both i and j from 1 to 3. The 16 nodes
  // on the rim keep their small size and press inwards.
  const auto listed = gandrel_test::vec<std::uint32_t>({6, 7, 8, 11, 12, 13, 16, 17, 18});
  for (std::size_t k = 0; k < listed.size(); ++k) {
    metrics(0, listed[k]) = 1.0;
    metrics(2, listed[k]) = 1.0;
  }
  zorv::dense2D<double> before;
  ASSERT_TRUE(before.copy(metrics));
  const int changed = bound_metric_gradations(pos, tris, element_type::T3, listed, false, 0, 0.5, metrics);
  // The result counts the changed nodes. Even the middle node 12, which has no edge to the rim,
  // must shrink.
  EXPECT_EQ(changed, 9);
  std::vector<bool> free(nx * nx, false);
  for (std::size_t k = 0; k < listed.size(); ++k) free[listed[k]] = true;
  for (unsigned e = 0; e < tris.cols(); ++e)
    for (unsigned r = 0; r < 3; ++r) {
      const unsigned a = tris(r, e), b = tris((r + 1) % 3, e);
      // An edge between two unlisted nodes is skipped, because neither of its ends was allowed to
      // change.
      if (!free[a] && !free[b]) continue;
      EXPECT_LE(brindor::edge_metric_gradation(pos, metrics, a, b), 0.5 * (1 + 1e-9)) << a << "-" << b;
    }
  for (unsigned n = 0; n < nx * nx; ++n)
    if (!free[n]) {
      EXPECT_EQ(metrics(0, n), before(0, n));
      EXPECT_EQ(metrics(2, n), before(2, n));
    }
  // The largest double as limit changes nothing.
  ASSERT_TRUE(metrics.copy(before));
  // The metrics were just put back to the steep starting state, so a count of 0 comes from the
  // limit and not from an earlier smoothing.
  EXPECT_EQ(bound_metric_gradations(pos, tris, element_type::T3, listed, false, 0, brindor::LARGEST_DOUBLE, metrics), 0);
  for (unsigned n = 0; n < nx * nx; ++n) EXPECT_EQ(metrics(0, n), before(0, n));
  // Input that does not fit.
  EXPECT_EQ(bound_metric_gradations(pos, tris, element_type::mixed, listed, false, 0, 0.5, metrics), -1);
  // The grid has 25 nodes, so 99 names none of them.
  EXPECT_EQ(bound_metric_gradations(pos, tris, element_type::T3, gandrel_test::vec<std::uint32_t>({99}), false, 0, 0.5,
                                    metrics),
            -1);
}

TEST(MetricBounds, GradationsOverMixedSidesSkipNoElement) {
  // A quadrangle, a triangle and a column naming no element.
  const auto pos = gandrel_test::columns<double>(2, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 0}});
  // The last column starts with all-ones, so it is no element although its other rows hold the
  // valid id 0. Node 4 is reached through the triangle (1, 4, 2) alone, so skipping that column
  // would leave it unchanged.
  auto conn = gandrel_test::ids(4, {{0, 1, 2, 3}, {1, 4, 2, gandrel_test::N}, {gandrel_test::N, 0, 0, 0}});
  zorv::dense2D<double> metrics(3, 5);
  for (unsigned n = 0; n < 5; ++n) metrics(0, n) = metrics(2, n) = 100.0, metrics(1, n) = 0.0;
  metrics(0, 4) = metrics(2, 4) = 1.0;  // node 4: size 1 among size 0.1
  const int changed =
      bound_metric_gradations(pos, conn, element_type::mixed, gandrel_test::vec<std::uint32_t>({4}), false, 0, 0.5,
                              metrics);
  EXPECT_EQ(changed, 1);
  // Nodes 1 and 2 are the two neighbours of node 4, and both edges must meet the limit, not just
  // the one handled last.
  EXPECT_LE(brindor::edge_metric_gradation(pos, metrics, 1, 4), 0.5 * (1 + 1e-9));
  EXPECT_LE(brindor::edge_metric_gradation(pos, metrics, 2, 4), 0.5 * (1 + 1e-9));
}

}  // namespace
