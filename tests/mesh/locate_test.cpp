// Point location: the exit-edge test and its tolerance, the walk with its draws, boundary
// retries and step budget, the locator's quadtree operations and the robust and filtered
// variants with their exhaustive fallback.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "mesh/element_ops.h"
#include "mesh/geometric_solvers.h"
#include "mesh/mesh_locator.h"
#include "mesh/mesh_store.h"
#include "mesh/point_location.h"
#include "mesh/random.h"
#include "support/store_checker.h"

namespace {

using namespace brindor;
constexpr std::uint32_t NONE = 0xFFFFFFFFu;
constexpr double TOL = EDGE_TOLERANCE;

double uniform(mt19937_engine& g) { return static_cast<double>(g()) / 4294967296.0; }

// A triangle store over a grid of nx x ny nodes at integer positions, interior nodes moved
// by up to `jitter` in each direction (the boundary stays on the rectangle, so the domain
// is [0, nx-1] x [0, ny-1]). Each cell (i, j) gives the triangles (a, b, c) and (a, c, d),
// a its lower left corner, counter-clockwise; cells listed in `holes` are left out.
struct grid_mesh {
  mesh_store_T3 store;
  unsigned nx, ny;

  grid_mesh(unsigned nx_, unsigned ny_, double jitter, const std::vector<std::array<unsigned, 2>>& holes = {})
      : nx(nx_), ny(ny_) {
    mt19937_engine g;
    const double metric[3] = {1.0, 0.0, 1.0};
    for (unsigned j = 0; j < ny; ++j)
      for (unsigned i = 0; i < nx; ++i) {
        double p[2] = {double(i), double(j)};
        if (i > 0 && j > 0 && i + 1 < nx && j + 1 < ny) {
          p[0] += jitter * (2.0 * uniform(g) - 1.0);
          p[1] += jitter * (2.0 * uniform(g) - 1.0);
        }
        EXPECT_NE(add_node_T3(store, p, metric), NONE);
      }
    for (unsigned j = 0; j + 1 < ny; ++j)
      for (unsigned i = 0; i + 1 < nx; ++i) {
        bool hole = false;
        for (const auto& h : holes) hole = hole || (h[0] == i && h[1] == j);
        if (hole) continue;
        const std::uint32_t a = node(i, j), b = node(i + 1, j), c = node(i + 1, j + 1), d = node(i, j + 1);
        const std::uint32_t t0[3] = {a, b, c}, t1[3] = {a, c, d};
        EXPECT_NE(new_element_T3(store, t0, 0, 0.0), NONE);
        EXPECT_NE(new_element_T3(store, t1, 0, 0.0), NONE);
      }
    EXPECT_TRUE(build_neighbors_T3(store));
    build_node_elements_T3(store);
  }
  std::uint32_t node(unsigned i, unsigned j) const { return j * nx + i; }
  const zorv::dense2D<double>& pos() const { return store.pos.matrix; }
  const zorv::dense2D<unsigned>& conn() const { return store.connectivity.matrix; }
  const zorv::dense2D<unsigned>& neigh() const { return store.neighbors.matrix; }
  std::uint32_t triangles() const { return static_cast<std::uint32_t>(store.element_slots()); }
};

// Both barycentric coordinates and their complement within [-slack, 1 + slack].
void expect_inside(const zorv::dense2D<double>& pos, const zorv::dense2D<unsigned>& conn, std::uint32_t e,
                   const double P[2]) {
  ASSERT_LT(e, conn.cols());
  double l0 = 0.0, l1 = 0.0;
  const std::uint32_t ids[3] = {conn(0, e), conn(1, e), conn(2, e)};
  barycentric_T3(pos, ids, P, l0, l1);
  constexpr double SLACK = 1e-9;
  for (const double l : {l0, l1, 1.0 - l0 - l1}) {
    EXPECT_GE(l, -SLACK) << "point (" << P[0] << ", " << P[1] << ") in triangle " << e;
    EXPECT_LE(l, 1.0 + SLACK);
  }
}

// Positions of a few loose points, one column each.
zorv::dense2D<double> points(std::initializer_list<std::array<double, 2>> list) {
  zorv::dense2D<double> p(2, list.size());
  std::size_t j = 0;
  for (const auto& q : list) {
    p(0, j) = q[0];
    p(1, j) = q[1];
    ++j;
  }
  return p;
}

// ---- find_exit_edge_T3 ----

TEST(FindExitEdge, ResultForEachFirstEdge) {
  // Triangle (0,0), (1,0), (0,1): edge 0 is the hypotenuse, edge 1 lies on x = 0, edge 2
  // on y = 0.
  const zorv::dense2D<double> pos = points({{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}});
  const std::uint32_t tri[3] = {0, 1, 2};
  struct exit_case {
    const char* what;
    double x, y;
    std::array<int, 3> expected;  // for s = 0, 1, 2
  };
  const exit_case cases[] = {
      {"inside", 0.25, 0.25, {-1, -1, -1}},
      {"on the hypotenuse", 0.5, 0.5, {-1, -1, -1}},
      {"at a corner", 1.0, 0.0, {-1, -1, -1}},
      {"within the relative tolerance", 0.5, 0.5 + 1e-13, {-1, -1, -1}},
      {"just beyond the tolerance", 0.5, 0.5 + 1e-10, {0, 0, 0}},
      {"beyond the hypotenuse only", 1.0, 1.0, {0, 0, 0}},
      {"beyond x = 0 only", -0.5, 0.5, {1, 1, 1}},
      // Beyond edges 0 and 1: order (s+1), (s+2), s takes 1 first for s = 0, else 0.
      {"beyond the hypotenuse and x = 0", -1.0, 2.5, {1, 0, 0}},
      // Beyond edges 1 and 2: the orders 1,2,0 / 2,0,1 / 0,1,2 meet 1, 2, 1 first.
      {"beyond x = 0 and y = 0", -0.5, -0.5, {1, 2, 1}},
  };
  for (const exit_case& c : cases) {
    const double P[2] = {c.x, c.y};
    for (unsigned s = 0; s < 3; ++s)
      EXPECT_EQ(find_exit_edge_T3(pos, P, tri, TOL, s), c.expected[s]) << c.what << ", s = " << s;
  }
}

TEST(FindExitEdge, DegenerateTriangles) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const zorv::dense2D<double> pos = points({{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {2.0, 0.0}, {nan, 0.5}, {inf, 1.0}});
  const double P[2] = {0.2, 0.2};
  const std::uint32_t clockwise[3] = {0, 2, 1};
  const std::uint32_t flat[3] = {0, 1, 3};
  const std::uint32_t not_a_number[3] = {0, 1, 4};
  const std::uint32_t infinite[3] = {0, 1, 5};
  for (const std::uint32_t* tri : {clockwise, flat, not_a_number, infinite})
    for (unsigned s = 0; s < 3; ++s) EXPECT_EQ(find_exit_edge_T3(pos, P, tri, TOL, s), EXIT_EDGE_DEGENERATE);
}

TEST(FindExitEdge, NonFinitePointIsNeverInside) {
  const zorv::dense2D<double> pos = points({{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}});
  const std::uint32_t tri[3] = {0, 1, 2};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double P[2] = {nan, 0.25};
  for (unsigned s = 0; s < 3; ++s) EXPECT_GE(find_exit_edge_T3(pos, P, tri, TOL, s), 0);
}

// ---- locate_point_T3 ----

TEST(LocatePoint, InsideTheStartTakesOneDraw) {
  grid_mesh g(4, 4, 0.0);
  const std::uint32_t start = 8;  // cell (1, 1), triangle (a, b, c)
  double P[2] = {0.0, 0.0};
  for (unsigned k = 0; k < 3; ++k) {
    P[0] += g.pos()(0, g.conn()(k, start)) / 3.0;
    P[1] += g.pos()(1, g.conn()(k, start)) / 3.0;
  }
  edge_draw draw;
  for (unsigned round = 0; round < 8; ++round) {  // whatever the draw
    edge_draw expected = draw;
    expected.draw();
    std::uint32_t e = start;
    EXPECT_EQ(locate_point_T3(g.pos(), g.conn(), g.neigh(), P, e, TOL, draw), locate_result::found);
    EXPECT_EQ(e, start);
    EXPECT_EQ(draw, expected);
  }
}

TEST(LocatePoint, InsidePointsAreFoundFromAnyStart) {
  grid_mesh g(12, 9, 0.3);
  mt19937_engine rng;
  edge_draw draw;
  for (int q = 0; q < 2000; ++q) {
    const double P[2] = {11.0 * uniform(rng), 8.0 * uniform(rng)};
    std::uint32_t e = rng() % g.triangles();
    ASSERT_EQ(locate_point_T3(g.pos(), g.conn(), g.neigh(), P, e, TOL, draw), locate_result::found);
    expect_inside(g.pos(), g.conn(), e, P);
  }
}

TEST(LocatePoint, OutsidePointsLeaveTheMesh) {
  grid_mesh g(8, 8, 0.3);
  mt19937_engine rng;
  edge_draw draw;
  for (int q = 0; q < 500; ++q) {
    // A point beyond one side of the square [0, 7]^2.
    const double t = 7.0 * uniform(rng), d = 1e-6 + 3.0 * uniform(rng);
    const double sides[4][2] = {{t, -d}, {7.0 + d, t}, {t, 7.0 + d}, {-d, t}};
    const double* P = sides[q % 4];
    std::uint32_t e = rng() % g.triangles();
    EXPECT_EQ(locate_point_T3(g.pos(), g.conn(), g.neigh(), P, e, TOL, draw), locate_result::left_mesh);
    EXPECT_EQ(e, NONE);
  }
}

TEST(LocatePoint, SameCallsGiveSameAnswersAndDraws) {
  grid_mesh g(20, 20, 0.35);
  auto run = [&g](edge_draw& draw, std::vector<std::uint32_t>& found) {
    mt19937_engine rng;
    for (int q = 0; q < 1000; ++q) {
      const double P[2] = {-1.0 + 21.0 * uniform(rng), -1.0 + 21.0 * uniform(rng)};
      std::uint32_t e = rng() % g.triangles();
      const locate_result r = locate_point_T3(g.pos(), g.conn(), g.neigh(), P, e, TOL, draw);
      found.push_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(r)));
      found.push_back(e);
    }
  };
  edge_draw first, second;
  std::vector<std::uint32_t> a, b;
  run(first, a);
  run(second, b);
  EXPECT_EQ(a, b);
  EXPECT_EQ(first, second);  // the same position in the draw sequence: the same number of draws
  EXPECT_NE(first, edge_draw());
}

TEST(LocatePoint, StartAndBudgetEdgeCases) {
  grid_mesh g(3, 3, 0.0);
  const double P[2] = {0.5, 0.25};
  edge_draw draw;
  const edge_draw untouched = draw;
  std::uint32_t e = NONE;
  EXPECT_EQ(locate_point_T3(g.pos(), g.conn(), g.neigh(), P, e, TOL, draw), locate_result::left_mesh);
  EXPECT_EQ(e, NONE);
  e = 1000;  // not an element of the table
  EXPECT_EQ(locate_point_T3(g.pos(), g.conn(), g.neigh(), P, e, TOL, draw), locate_result::left_mesh);
  EXPECT_EQ(e, NONE);
  const double nan_point[2] = {std::numeric_limits<double>::quiet_NaN(), 0.5};
  e = 0;
  EXPECT_EQ(locate_point_T3(g.pos(), g.conn(), g.neigh(), nan_point, e, TOL, draw), locate_result::left_mesh);
  EXPECT_EQ(e, NONE);
  EXPECT_EQ(draw, untouched);  // none of these tested a triangle
  // No element slots: a budget of zero.
  const zorv::dense2D<unsigned> no_conn, no_neigh;
  e = 0;
  EXPECT_EQ(locate_point_T3(g.pos(), no_conn, no_neigh, P, e, TOL, draw), locate_result::budget_spent);
  EXPECT_EQ(e, NONE);
}

TEST(LocatePoint, ClockwiseStartIsDegenerate) {
  const zorv::dense2D<double> pos = points({{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}});
  zorv::dense2D<unsigned> conn(3, 1), neigh(3, 1, NONE);
  conn(0, 0) = 0;
  conn(1, 0) = 2;
  conn(2, 0) = 1;
  const double P[2] = {0.2, 0.2};
  edge_draw draw;
  std::uint32_t e = 0;
  EXPECT_EQ(locate_point_T3(pos, conn, neigh, P, e, TOL, draw), locate_result::degenerate);
  EXPECT_EQ(e, NONE);
}

TEST(LocatePoint, CyclingLinksSpendTheBudget) {
  // Two triangles whose (wrong) links send the walk back and forth while the point lies in
  // neither: the walk stops after one test per element slot.
  const zorv::dense2D<double> pos = points({{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {5.0, 5.0}, {6.0, 5.0}, {5.0, 6.0}});
  zorv::dense2D<unsigned> conn(3, 2), neigh(3, 2);
  for (unsigned k = 0; k < 3; ++k) {
    conn(k, 0) = k;
    conn(k, 1) = 3 + k;
    neigh(k, 0) = 1;
    neigh(k, 1) = 0;
  }
  const double P[2] = {3.0, -2.5};
  edge_draw draw, expected;
  expected.draw();
  expected.draw();
  std::uint32_t e = 0;
  EXPECT_EQ(locate_point_T3(pos, conn, neigh, P, e, TOL, draw), locate_result::budget_spent);
  EXPECT_EQ(e, NONE);
  EXPECT_EQ(draw, expected);
}

TEST(LocatePoint, BoundaryExitIsRetriedWithoutDraws) {
  // T0 = (A, B, C) with A (0,0), B (1,0), C (0,1); T1 = (B, D, C) with D (2, -0.2). The
  // point lies in T1 and below the line of A-B, so T0 sees it beyond its boundary edge 2
  // and beyond its edge 0 shared with T1: whichever edge comes first, the walk reaches T1.
  const zorv::dense2D<double> pos = points({{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {2.0, -0.2}});
  zorv::dense2D<unsigned> conn(3, 2), neigh;
  const unsigned cols[2][3] = {{0, 1, 2}, {1, 3, 2}};
  for (unsigned e = 0; e < 2; ++e)
    for (unsigned k = 0; k < 3; ++k) conn(k, e) = cols[e][k];
  ASSERT_EQ(compute_neighbors_T3(conn, neigh), NEIGHBORS_OK);
  const double P[2] = {1.6, -0.1};
  expect_inside(pos, conn, 1, P);
  const std::uint32_t t0[3] = {0, 1, 2};
  EXPECT_EQ(find_exit_edge_T3(pos, P, t0, TOL, 0), 2);  // the boundary edge first
  EXPECT_EQ(find_exit_edge_T3(pos, P, t0, TOL, 1), 2);
  EXPECT_EQ(find_exit_edge_T3(pos, P, t0, TOL, 2), 0);
  edge_draw draw;
  for (unsigned round = 0; round < 16; ++round) {  // every first edge occurs
    edge_draw expected = draw;
    expected.draw();
    expected.draw();
    std::uint32_t e = 0;
    EXPECT_EQ(locate_point_T3(pos, conn, neigh, P, e, TOL, draw), locate_result::found);
    EXPECT_EQ(e, 1u);
    EXPECT_EQ(draw, expected);
  }
}

TEST(LocatePoint, PointOnASharedEdgeIsFoundInTheFirstTriangleTested) {
  grid_mesh g(3, 3, 0.0);
  // The diagonal of cell (0, 0) is shared by triangles 0 and 1.
  const double P[2] = {0.5, 0.5};
  edge_draw draw;
  for (const std::uint32_t start : {0u, 1u}) {
    std::uint32_t e = start;
    EXPECT_EQ(locate_point_T3(g.pos(), g.conn(), g.neigh(), P, e, TOL, draw), locate_result::found);
    EXPECT_EQ(e, start);
  }
}

// ---- the locator ----

TEST(MeshLocator, QuadtreeOperations) {
  grid_mesh g(5, 4, 0.2);
  mesh_locator L(g.store);
  const double P[2] = {1.1, 1.9};
  EXPECT_EQ(L.find_close_node(P), NONE);  // empty tree
  const double lo[2] = {0.0, 0.0}, hi[2] = {4.0, 3.0};
  EXPECT_EQ(L.build_quadtree(lo, hi), 20u);
  EXPECT_EQ(L.quadtree.count(), 20u);
  const std::uint32_t n = L.find_close_node(P);
  ASSERT_LT(n, 20u);
  const double outside[2] = {-0.5, 1.0};
  EXPECT_EQ(L.find_close_node(outside), NONE);
  // Removal: the node is no longer a start.
  EXPECT_TRUE(L.remove_node(n));
  EXPECT_FALSE(L.remove_node(n));
  EXPECT_EQ(L.quadtree.count(), 19u);
  const std::uint32_t m = L.find_close_node(P);
  EXPECT_NE(m, n);
  EXPECT_NE(m, NONE);
  // Only nodes with an element qualify.
  zorv::dense1D<unsigned> filter(g.store.node_slots(), NONE);
  L.set_node_filter(filter);
  EXPECT_EQ(L.find_close_node(P), NONE);
  filter[19] = 0;
  EXPECT_EQ(L.find_close_node(P), 19u);
}

class RobustLocation : public ::testing::Test {
 protected:
  // A U-shaped domain: the cells of column 3 below row 4 are missing, so a straight walk
  // from the left arm to the right arm runs into the notch.
  grid_mesh g{8, 6, 0.0, {{3, 0}, {3, 1}, {3, 2}, {3, 3}}};
  mesh_locator L{g.store};

  void SetUp() override {
    const double lo[2] = {0.0, 0.0}, hi[2] = {7.0, 5.0};
    ASSERT_EQ(L.build_quadtree(lo, hi), 48u);
  }
  // The triangle (a, b, c) of cell (i, j).
  std::uint32_t triangle_of_cell(unsigned i, unsigned j) const {
    const std::uint32_t a = g.node(i, j);
    for (std::uint32_t e = 0; e < g.triangles(); ++e)
      if (g.conn()(0, e) == a && g.conn()(1, e) == g.node(i + 1, j)) return e;
    return NONE;
  }
};

TEST_F(RobustLocation, WithoutHintStartsAtTheCloseNode) {
  mt19937_engine rng;
  edge_draw draw;
  for (int q = 0; q < 300; ++q) {
    // Away from the notch, so that a walk from a close node never runs into it.
    double P[2];
    do {
      P[0] = 7.0 * uniform(rng);
      P[1] = 5.0 * uniform(rng);
    } while (P[0] > 2.5 && P[0] < 4.5 && P[1] < 4.5);
    std::uint32_t e = NONE;
    ASSERT_TRUE(locate_point_robust_T3(L, P, e, TOL, false, draw));
    expect_inside(g.pos(), g.conn(), e, P);
  }
  const double far[2] = {9.0, 1.0};
  std::uint32_t e = NONE;
  EXPECT_FALSE(locate_point_robust_T3(L, far, e, TOL, true, draw));
  EXPECT_EQ(e, NONE);
}

TEST_F(RobustLocation, ExhaustiveFallbackRecoversAWalkThatLeftTheMesh) {
  const double P[2] = {4.4, 0.4};  // right arm, bottom row
  const std::uint32_t start = triangle_of_cell(1, 0);
  ASSERT_NE(start, NONE);
  edge_draw draw;
  std::uint32_t e = start;
  EXPECT_EQ(locate_point_T3(g.pos(), g.conn(), g.neigh(), P, e, TOL, draw), locate_result::left_mesh);
  e = start;
  EXPECT_FALSE(locate_point_robust_T3(L, P, e, TOL, false, draw));
  EXPECT_EQ(e, NONE);
  e = start;
  EXPECT_TRUE(locate_point_robust_T3(L, P, e, TOL, true, draw));
  expect_inside(g.pos(), g.conn(), e, P);
  // A point in the notch lies in no triangle: the fallback fails too.
  const double notch[2] = {3.5, 1.5};
  e = start;
  EXPECT_FALSE(locate_point_robust_T3(L, notch, e, TOL, true, draw));
  EXPECT_EQ(e, NONE);
}

TEST_F(RobustLocation, SameCallsGiveSameAnswersAndDraws) {
  auto run = [this](edge_draw& draw, std::vector<std::uint32_t>& out) {
    mt19937_engine rng;
    for (int q = 0; q < 400; ++q) {
      const double P[2] = {-0.5 + 8.0 * uniform(rng), -0.5 + 6.0 * uniform(rng)};
      std::uint32_t e = (q % 3 == 0) ? NONE : rng() % g.triangles();
      out.push_back(locate_point_robust_T3(L, P, e, TOL, q % 2 == 0, draw) ? 1u : 0u);
      out.push_back(e);
    }
  };
  edge_draw first, second;
  std::vector<std::uint32_t> a, b;
  run(first, a);
  run(second, b);
  EXPECT_EQ(a, b);
  EXPECT_EQ(first, second);
}

TEST_F(RobustLocation, FilterRejectsMarkedTriangles) {
  const std::uint32_t left = triangle_of_cell(1, 1);  // (a, b, c); its partner (a, c, d) follows
  const std::uint32_t right = left + 1;
  const double inside_left[2] = {1.7, 1.2};
  const double on_diagonal[2] = {1.4, 1.4};
  zorv::dense1D<unsigned> marks(g.triangles(), 0u);
  edge_draw draw;
  std::uint32_t e = left;
  EXPECT_TRUE(locate_point_filtered_T3(L, inside_left, e, TOL, true, draw, marks));
  EXPECT_EQ(e, left);
  marks[left] = 0xFFFFFFFEu;
  e = left;
  EXPECT_FALSE(locate_point_filtered_T3(L, inside_left, e, TOL, true, draw, marks));
  EXPECT_EQ(e, NONE);
  // On the diagonal the point lies in both: the rejected find in the start triangle makes
  // the fallback try the nearest node's ball, where the other triangle is accepted.
  e = left;
  EXPECT_FALSE(locate_point_filtered_T3(L, on_diagonal, e, TOL, false, draw, marks));
  e = left;
  EXPECT_TRUE(locate_point_filtered_T3(L, on_diagonal, e, TOL, true, draw, marks));
  EXPECT_EQ(e, right);
  // A filter too short to cover the triangle rejects it.
  const zorv::dense1D<unsigned> short_marks(1, 0u);
  e = left;
  EXPECT_FALSE(locate_point_filtered_T3(L, inside_left, e, TOL, false, draw, short_marks));
}

}  // namespace
