// Metric interpolation at listed nodes from a located triangle (mesh tools, 2-D).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "gandrel/interpolate_metrics.h"
#include "gandrel/mesh_topology.h"
#include "gandrel/test_arrays.h"
#include "measures/metric_algebra.h"

namespace {

using zorv::element_type;
using zorv::gandrel::NONE;
using zorv::gandrel2d::interpolate_metrics;

// Isotropic size that is affine in position: the interpolation reproduces it exactly.
double size_at(double x, double y) { return 1.0 + 0.3 * x + 0.1 * y; }

// Grid nodes and query nodes share one numbering: 0 to 15 are the grid, 16 and up the queries. The
// triangles use grid nodes only, so a query node gets its metric by being located in one of them.
struct fixture {
  zorv::dense2D<double> pos;
  zorv::dense2D<std::uint32_t> tris, neighbors;
  zorv::dense1D<std::uint32_t> ancestors;
  zorv::dense2D<double> metrics;
};

// A 4 x 4 grid of nodes over [0, 3]^2 in 18 triangles, then the query nodes.
fixture make_fixture(const std::vector<std::pair<double, double>>& queries) {
  fixture f;
  const unsigned nx = 4, grid = nx * nx;
  f.pos = zorv::dense2D<double>(2, grid + queries.size());
  // Query nodes start with a zero metric, which no interpolation here produces, so an untouched
  // node can be told from a set one.
  f.metrics = zorv::dense2D<double>(3, grid + queries.size(), 0.0);
  for (unsigned j = 0; j < nx; ++j)
    for (unsigned i = 0; i < nx; ++i) {
      const unsigned n = j * nx + i;
      f.pos(0, n) = i, f.pos(1, n) = j;
      // A size h is stored as 1 / h² on the diagonal. Node 5 at (1, 1) has size 1.4 and so the
      // entry 1 / 1.96.
      const double h = size_at(i, j);
      f.metrics(0, n) = f.metrics(2, n) = 1.0 / (h * h);
    }
  for (std::size_t k = 0; k < queries.size(); ++k)
    f.pos(0, grid + k) = queries[k].first, f.pos(1, grid + k) = queries[k].second;
  f.tris = zorv::dense2D<std::uint32_t>(3, 18);
  unsigned t = 0;
  for (unsigned j = 0; j + 1 < nx; ++j)
    for (unsigned i = 0; i + 1 < nx; ++i) {
      const unsigned a = j * nx + i, b = a + 1, c = a + nx + 1, d = a + nx;
      f.tris(0, t) = a, f.tris(1, t) = b, f.tris(2, t) = c, ++t;
      f.tris(0, t) = a, f.tris(1, t) = c, f.tris(2, t) = d, ++t;
    }
  // EXPECT is used because the ASSERT macros return without a value, which a function that returns
  // a fixture can't do.
  EXPECT_EQ(zorv::gandrel::get_neighbors(f.tris, element_type::T3, false, f.neighbors), 0);
  // The array gets its full length first, since get_ancestors keeps a longer length. Query nodes
  // are in no triangle and stay at NONE.
  f.ancestors = zorv::dense1D<std::uint32_t>(grid + queries.size(), NONE);
  EXPECT_EQ(zorv::gandrel::get_ancestors(f.tris, f.ancestors), 0);
  return f;
}

TEST(MetricInterpolate, AffineSizeReproducedInsideAndOutsideKept) {
  // Five points are in the square and two outside, (4, 1) and (-0.5, -0.5). The point (1.5, 1.5)
  // lies on the diagonal shared by two triangles, (0, 2.5) on the outer boundary and (3, 3) on a
  // corner node.
  const std::vector<std::pair<double, double>> q = {{0.3, 0.2}, {2.9, 2.95}, {1.5, 1.5}, {0.0, 2.5}, {4.0, 1.0},
                                                    {-0.5, -0.5}, {3.0, 3.0}};
  // An empty neighbour table is allowed and must lead to the same results as a full one.
  for (const bool with_neighbors : {true, false}) {
    // The call writes into the metrics, so each round needs a fresh fixture.
    fixture f = make_fixture(q);
    zorv::dense1D<std::uint32_t> nodes(q.size());
    for (std::size_t k = 0; k < q.size(); ++k) nodes[k] = 16 + k;
    f.metrics(0, 16 + 4) = 7.0;  // an outside node keeps whatever it had
    const zorv::dense2D<std::uint32_t> no_neighbors;
    const int set = interpolate_metrics(f.pos, f.tris, with_neighbors ? f.neighbors : no_neighbors, f.ancestors,
                                        f.metrics, nodes, true, element_type::T3);
    EXPECT_EQ(set, 5);
    for (std::size_t k = 0; k < q.size(); ++k) {
      const unsigned n = 16 + k;
      const bool inside = q[k].first >= 0 && q[k].first <= 3 && q[k].second >= 0 && q[k].second <= 3;
      if (!inside) continue;
      const double h = size_at(q[k].first, q[k].second);
      // Multiplying by h² turns the expected entry into 1, so the tolerance is relative and fits
      // each size. At (0.3, 0.2), h is 1.11.
      EXPECT_NEAR(f.metrics(0, n) * h * h, 1.0, 1e-13) << k;
      EXPECT_NEAR(f.metrics(1, n), 0.0, 1e-14) << k;
      EXPECT_NEAR(f.metrics(2, n) * h * h, 1.0, 1e-13) << k;
    }
    EXPECT_EQ(f.metrics(0, 16 + 4), 7.0);
    // The second outside node still has its starting zero, so outside nodes are neither filled nor
    // cleared.
    EXPECT_EQ(f.metrics(0, 16 + 5), 0.0);
    // A node on a corner takes a bit copy of the corner's metric.
    EXPECT_EQ(std::memcmp(f.metrics.col(16 + 6), f.metrics.col(15), 3 * sizeof(double)), 0);
  }
}

TEST(MetricInterpolate, UnusableInput) {
  // With one query there are 17 nodes, so 16 is the last valid id and 40 lies beyond them.
  fixture f = make_fixture({{0.5, 0.5}});
  const auto nodes = gandrel_test::vec<std::uint32_t>({16});
  EXPECT_EQ(interpolate_metrics(f.pos, f.tris, f.neighbors, f.ancestors, f.metrics, nodes, true, element_type::mixed),
            -1);
  EXPECT_EQ(interpolate_metrics(f.pos, f.tris, f.neighbors, f.ancestors, f.metrics,
                                gandrel_test::vec<std::uint32_t>({40}), true, element_type::T3),
            -1);
  // The list and the start elements are valid here; the refusal comes from the triangle's own id
  // 99.
  auto bad = gandrel_test::ids(3, {{0, 1, 99}});
  EXPECT_EQ(interpolate_metrics(f.pos, bad, {}, f.ancestors, f.metrics, nodes, true, element_type::T3), -1);
  // This holds after all three refusals: the query node still has its zero metric.
  EXPECT_EQ(f.metrics(0, 16), 0.0);
}

}  // namespace
