// Point insertion and cavity correction on hand-built meshes: star sizes inside a triangle
// and on an edge, refused insertions that leave the mesh as it was, growth stopped by a
// hard edge, the topology test's table (single triangle, pair, pieces, pinched loop,
// swallowed node) and the sound rejections (a cavity in two pieces, a quality that is not
// a number), and the uniform-metric shortcut of the measure.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "delaunay/cavity.h"
#include "delaunay/insertion_statistics.h"
#include "kernel_test_util.h"
#include "mesh/hard_entity_marker.h"
#include "mesh/patch_commit.h"
#include "mesh/topology.h"

namespace {

using namespace kernel_test;
using brindor::cavity_record;

// Quadrilateral (0,0), (4,0), (5,5), (0,3) split by its Delaunay diagonal 1-3.
void build_quad(durmont::Delaunay_T3& k) {
  build_fixture(k, {{0, 0}, {4, 0}, {5, 5}, {0, 3}}, {{0, 1, 3}, {1, 2, 3}});
}

TEST(PointInsertion, StarSizesInsideATriangleAndOnAnEdge) {
  durmont::Delaunay_T3 k;
  build_quad(k);
  zorv::dense1D<unsigned> cavity;
  // Strictly inside triangle (0, 1, 3) and outside the circle of (1, 2, 3).
  const std::uint32_t p = add_free_node(k, 0.5, 0.5);
  ASSERT_TRUE(brindor::insert_node_T3(k, p, false, true, cavity));
  EXPECT_EQ(cavity.size(), 3u);
  EXPECT_EQ(live_triangles(k).count, 4u);
  // On the inner edge 1-3: two seeds, four new triangles.
  durmont::Delaunay_T3 k2;
  build_quad(k2);
  const std::uint32_t q = add_free_node(k2, 2.0, 1.5);
  ASSERT_TRUE(brindor::insert_node_T3(k2, q, false, true, cavity));
  EXPECT_EQ(cavity.size(), 4u);
  EXPECT_TRUE(brindor_test::check_store(k2).ok());
  EXPECT_EQ(k2.locator.quadtree.count(), 5u);
}

TEST(PointInsertion, RefusedInsertionsLeaveTheMeshUnchanged) {
  struct refusal {
    const char* name;
    double x, y;
    bool retry;
  };
  const refusal cases[] = {
      {"coincident with a hull node", 5.0, 5.0, false},
      {"coincident with a hull node, retried", 5.0, 5.0, true},
      {"outside the mesh", 10.0, 10.0, false},
      {"outside the mesh, retried with 1e-10 and 1e-8", 10.0, 10.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    durmont::Delaunay_T3 k;
    build_quad(k);
    const std::uint32_t p = add_free_node(k, c.x, c.y);
    const auto before = brindor_test::snapshot(k);
    zorv::dense1D<unsigned> cavity;
    EXPECT_FALSE(brindor::insert_node_T3(k, p, c.retry, true, cavity));
    EXPECT_TRUE(before == brindor_test::snapshot(k));
    EXPECT_EQ(k.node_element[p], NONE);
  }
}

// A cavity larger than the kernel's cavity limit is refused like a rejected cavity: the
// insertion fails with the mesh unchanged and the record empty, the growth stops once it
// passes the limit (at most three measures per triangle it took), and the retry's widened
// seeds are not tried. At the cavity's own size the limit changes nothing.
TEST(PointInsertion, CavityPastTheLimitIsRefusedWithBoundedWork) {
  // Inside a cell of the grid and inside the circle of the cell above: the cavity holds
  // the four triangles of the two cells.
  const double x = 3.5, y = 3.9;
  std::size_t removed = 0;
  brindor_test::store_snapshot unlimited;
  {
    durmont::Delaunay_T3 k;
    build_grid_fixture(k, 8, 8);
    const std::uint32_t p = add_free_node(k, x, y);
    const std::size_t before = live_triangles(k).count;
    zorv::dense1D<unsigned> cavity;
    ASSERT_TRUE(brindor::insert_node_T3(k, p, true, true, cavity));
    ASSERT_EQ(live_triangles(k).count, before + 2);
    removed = cavity.size() - 2;  // a disc of m triangles has a star of m + 2
    unlimited = brindor_test::snapshot(k);
  }
  ASSERT_EQ(removed, 4u);
  struct limit_case {
    std::size_t limit;
    bool inserted;
  };
  const limit_case cases[] = {{removed, true}, {removed - 1, false}, {2, false}, {1, false}};
  for (const limit_case& c : cases) {
    for (const bool retry : {false, true}) {
      SCOPED_TRACE(testing::Message() << "limit " << c.limit << (retry ? ", retried" : ""));
      durmont::Delaunay_T3 k;
      build_grid_fixture(k, 8, 8);
      k.cavity_limit = c.limit;
      const std::uint32_t p = add_free_node(k, x, y);
      const auto before = brindor_test::snapshot(k);
      const brindor::insertion_statistics start = brindor::thread_insertion_statistics();
      zorv::dense1D<unsigned> cavity;
      EXPECT_EQ(brindor::insert_node_T3(k, p, retry, true, cavity), c.inserted);
      const brindor::insertion_statistics& end = brindor::thread_insertion_statistics();
      if (c.inserted) {
        EXPECT_TRUE(unlimited == brindor_test::snapshot(k));
        continue;
      }
      EXPECT_TRUE(before == brindor_test::snapshot(k));
      EXPECT_EQ(k.node_element[p], NONE);
      EXPECT_TRUE(k.cavity.elements.empty());
      EXPECT_EQ(k.cavity.node, cavity_record::NO_NODE);
      // One growth only, stopped past the limit.
      EXPECT_EQ(end.walks - start.walks, 1u);
      EXPECT_LE(end.incircle_tests - start.incircle_tests, 3 * (c.limit + 1));
    }
  }
}

TEST(PointInsertion, CoincidentInteriorNodeIsRefused) {
  durmont::Delaunay_T3 k;
  build_grid_fixture(k, 4, 4);
  const std::uint32_t p = add_free_node(k, 1.0, 1.0);  // on grid node 5
  const auto before = brindor_test::snapshot(k);
  zorv::dense1D<unsigned> cavity;
  EXPECT_FALSE(brindor::insert_node_T3(k, p, true, true, cavity));
  EXPECT_TRUE(before == brindor_test::snapshot(k));
}

TEST(PointInsertion, GrowthNeverCrossesAHardEdge) {
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard edge 1-3" : "no hard edge");
    durmont::Delaunay_T3 k;
    build_quad(k);
    if (hard) {
      brindor::mark_edge(k.hard_marks, 1, 3, false);
      k.hard_check_flag = 1;
    }
    // Inside (0, 1, 3), and inside the circle of (1, 2, 3) by far.
    const std::uint32_t p = add_free_node(k, 1.8, 1.5);
    zorv::dense1D<unsigned> cavity;
    ASSERT_TRUE(brindor::insert_node_T3(k, p, false, true, cavity));
    EXPECT_EQ(cavity.size(), hard ? 3u : 4u);
    zorv::dense1D<unsigned> list;
    brindor::elements_of_edge_T3(k, 1, 3, list);
    EXPECT_EQ(list.size(), hard ? 2u : 0u);
  }
}

// A record over the given triangles with every side facing a triangle outside the list.
cavity_record record_of_triangles(durmont::Delaunay_T3& k, std::uint32_t node,
                                  std::initializer_list<std::uint32_t> ids) {
  cavity_record r;
  r.node = node;
  k.stamps.next_stamp(1);
  for (const std::uint32_t e : ids) {
    r.elements.push_back(e);
    k.stamps.mark(e);
  }
  for (const std::uint32_t e : ids)
    for (unsigned s = 0; s < 3; ++s) {
      const std::uint32_t f = k.neighbors.matrix(s, e);
      if (f == NONE || !k.stamps.is_marked(f)) {
        r.boundary.push_back(3 * std::uint64_t(e) + s);
        r.qualities.push_back(1.0);
      }
    }
  return r;
}

TEST(CavityTopology, TableOfCases) {
  durmont::Delaunay_T3 k;
  build_grid_fixture(k, 5, 5);
  const std::uint32_t n = add_free_node(k, 1.2, 1.1);
  const std::uint32_t t = triangle_at(k, 1.2, 1.1);
  const std::uint32_t pair = k.neighbors.matrix(0, t) != NONE ? k.neighbors.matrix(0, t) : k.neighbors.matrix(1, t);
  const std::uint32_t far1 = triangle_at(k, 3.7, 3.2), far2 = triangle_at(k, 3.2, 3.7);
  const std::uint32_t far3 = triangle_at(k, 0.7, 3.2), far4 = triangle_at(k, 0.2, 3.7);
  // The ball of grid node 12 = (2, 2) and a triangle touching the ball at node 18 = (3, 3)
  // only.
  const std::uint32_t ball[6] = {triangle_at(k, 2.7, 2.3), triangle_at(k, 2.3, 2.7), triangle_at(k, 2.3, 1.7),
                                 triangle_at(k, 1.7, 2.3), triangle_at(k, 1.3, 1.7), triangle_at(k, 1.7, 1.3)};
  const std::uint32_t touching = triangle_at(k, 3.7, 3.2);
  struct topo_case {
    const char* name;
    cavity_record record;
    std::int32_t expected;
    bool connected;  // the triangles connected through their sides
  };
  topo_case cases[] = {
      {"one triangle", record_of_triangles(k, n, {t}), brindor::CAVITY_ACCEPTED, true},
      {"two neighbours", record_of_triangles(k, n, {t, pair}), brindor::CAVITY_ACCEPTED, true},
      {"two triangles apart", record_of_triangles(k, n, {t, far1}), brindor::CAVITY_NOT_A_DISC, false},
      {"two pairs apart (H = 8 > E + 2)", record_of_triangles(k, n, {far1, far2, far3, far4}),
       brindor::CAVITY_NOT_A_DISC, false},
      {"ball of node 12", record_of_triangles(k, n, {ball[0], ball[1], ball[2], ball[3], ball[4], ball[5]}), 12, true},
      {"half the ball of node 12 (no node inside)", record_of_triangles(k, n, {ball[0], ball[1], ball[2]}),
       brindor::CAVITY_ACCEPTED, true},
      {"ball plus a triangle at one node (pinched loop)",
       record_of_triangles(k, n, {ball[0], ball[1], ball[2], ball[3], ball[4], ball[5], touching}),
       brindor::CAVITY_NOT_A_DISC, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(brindor::check_cavity_topology_T3(k, c.record), c.expected);
    // Told that the triangles are connected, the test gives the same answer.
    if (c.connected) {
      EXPECT_EQ(brindor::check_cavity_topology_T3(k, c.record, true), c.expected);
    }
  }
}

// Outlines longer than the stack table of the node set take the stamps instead: the same
// answers, and the cavity's triangles are still marked afterwards.
TEST(CavityTopology, LongOutlines) {
  constexpr unsigned NX = 40, NY = 20;
  durmont::Delaunay_T3 k;
  build_grid_fixture(k, NX, NY);
  const std::uint32_t n = add_free_node(k, 1.5, 1.5);
  auto cell_triangles = [&](unsigned i0, unsigned i1, unsigned j0, unsigned j1) {
    cavity_record r;
    r.node = n;
    k.stamps.next_stamp(1);
    for (unsigned j = j0; j <= j1; ++j)
      for (unsigned i = i0; i <= i1; ++i)
        for (unsigned t = 0; t < 2; ++t) {
          const std::uint32_t e = 2 * (j * (NX - 1) + i) + t;
          r.elements.push_back(e);
          k.stamps.mark(e);
        }
    for (std::size_t x = 0; x < r.elements.size(); ++x)
      for (unsigned side = 0; side < 3; ++side) {
        const std::uint32_t f = k.neighbors.matrix(side, r.elements[x]);
        if (f == NONE || !k.stamps.is_marked(f)) {
          r.boundary.push_back(3 * std::uint64_t(r.elements[x]) + side);
          r.qualities.push_back(1.0);
        }
      }
    return r;
  };
  auto still_marked = [&](const cavity_record& r) {
    for (std::size_t x = 0; x < r.elements.size(); ++x)
      if (!k.stamps.is_marked(r.elements[x])) return false;
    return true;
  };
  {
    SCOPED_TRACE("a strip of 33 cells: 68 sides, no node inside");
    cavity_record strip = cell_triangles(1, 33, 1, 1);
    ASSERT_EQ(strip.boundary.size(), 68u);
    EXPECT_EQ(brindor::check_cavity_topology_T3(k, strip), brindor::CAVITY_ACCEPTED);
    EXPECT_TRUE(still_marked(strip));
    EXPECT_EQ(brindor::check_cavity_topology_T3(k, strip, true), brindor::CAVITY_ACCEPTED);
    EXPECT_TRUE(still_marked(strip));
  }
  {
    SCOPED_TRACE("a block of 17 x 17 cells: 68 sides, nodes inside");
    cavity_record block = cell_triangles(1, 17, 1, 17);
    ASSERT_EQ(block.boundary.size(), 68u);
    const std::int32_t v = brindor::check_cavity_topology_T3(k, block);
    ASSERT_GE(v, 0);
    const unsigned i = unsigned(v) % NX, j = unsigned(v) / NX;
    EXPECT_TRUE(i > 1 && i < 18 && j > 1 && j < 18) << "node " << v << " is not inside the block";
    EXPECT_TRUE(still_marked(block));
  }
  {
    SCOPED_TRACE("a block of 3 x 3 cells: the stack table, nodes inside");
    cavity_record block = cell_triangles(4, 6, 4, 6);
    const std::int32_t v = brindor::check_cavity_topology_T3(k, block);
    ASSERT_GE(v, 0);
    const unsigned i = unsigned(v) % NX, j = unsigned(v) / NX;
    EXPECT_TRUE(i > 4 && i < 7 && j > 4 && j < 7) << "node " << v << " is not inside the block";
    EXPECT_TRUE(still_marked(block));
    // A connected block with nodes inside still names one of them.
    EXPECT_EQ(brindor::check_cavity_topology_T3(k, block, true), v);
  }
}

TEST(CavityCorrection, SwallowedNodeEndsOnTheBoundary) {
  durmont::Delaunay_T3 k;
  build_grid_fixture(k, 5, 5);
  // Near grid node 12 = (2, 2), in the ball triangle (12, 18, 17), which is not the one
  // dropped first (the last of the equal candidates).
  const std::uint32_t n = add_free_node(k, 2.1, 2.2);
  zorv::dense1D<unsigned> ball;
  std::uint8_t closed = 0;
  brindor::get_node_ball_T3(12, k.node_element[12], k.connectivity.matrix, k.neighbors.matrix, ball, closed,
                            k.work_stack, k.stamps);
  ASSERT_EQ(ball.size(), 6u);
  cavity_record r;
  brindor::correct_cavity_T3(k, n, ball, brindor::STAR_TOLERANCE, r);
  ASSERT_FALSE(r.elements.empty());
  EXPECT_LT(r.elements.size(), 6u);
  EXPECT_EQ(r.node, n);
  // Node 12 is on the boundary: some boundary side holds it.
  bool on_boundary = false;
  for (std::size_t h = 0; h < r.boundary.size(); ++h) {
    const unsigned* c = k.connectivity.matrix.col(r.boundary[h] / 3);
    const unsigned s = unsigned(r.boundary[h] % 3);
    on_boundary = on_boundary || c[(s + 1) % 3] == 12 || c[(s + 2) % 3] == 12;
    EXPECT_GT(r.qualities[h], brindor::STAR_TOLERANCE);
  }
  EXPECT_TRUE(on_boundary);
  EXPECT_EQ(r.boundary.size(), r.elements.size() + 2);
  ASSERT_TRUE(brindor::commit_star_T3(k, r.elements, r.boundary, n, r.qualities));
  EXPECT_TRUE(brindor_test::check_store(k).ok());
}

TEST(CavityCorrection, QualityThatIsNotANumberCountsAsTooPoor) {
  durmont::Delaunay_T3 k;
  build_grid_fixture(k, 4, 4);
  const std::uint32_t n = add_free_node(k, 1.4, 1.2);
  const std::uint32_t t = triangle_at(k, 1.4, 1.2);
  for (std::size_t bad = 0; bad < 4; ++bad) {
    SCOPED_TRACE(bad);
    cavity_record r = record_of_triangles(k, n, {t});
    if (bad < 3) r.qualities[bad] = std::numeric_limits<double>::quiet_NaN();
    brindor::make_cavity_star_shaped_T3(k, r, brindor::STAR_TOLERANCE);
    // Without the NaN the node sees every side of its own triangle from inside.
    EXPECT_EQ(r.elements.size(), bad < 3 ? 0u : 1u);
  }
}

TEST(CavityCorrection, RepeatedIdsAndTheHardEdgeCut) {
  durmont::Delaunay_T3 k;
  build_grid_fixture(k, 4, 4);
  const std::uint32_t n = add_free_node(k, 1.4, 1.2);  // below the diagonal 5-10 of cell (1, 1)
  const std::uint32_t below = triangle_at(k, 1.4, 1.2), above = triangle_at(k, 1.2, 1.4);
  zorv::dense1D<unsigned> cavity;
  for (const std::uint32_t e : {below, above, below}) cavity.push_back(e);
  cavity_record r;
  brindor::correct_cavity_T3(k, n, cavity, brindor::STAR_TOLERANCE, r);
  EXPECT_EQ(r.elements.size(), 2u);
  EXPECT_EQ(r.boundary.size(), 4u);
  brindor::mark_edge(k.hard_marks, 5, 10, false);
  k.hard_check_flag = 1;
  brindor::correct_cavity_T3(k, n, cavity, brindor::STAR_TOLERANCE, r);
  ASSERT_EQ(r.elements.size(), 1u);
  EXPECT_EQ(r.elements[0], below);
}

TEST(DelaunayMeasure, UniformMetricShortcutIsBitwiseTheMeasure) {
  brindor::mt19937_engine g(3);
  const double metrics_table[][3] = {{1, 0, 1}, {0, 0, 0}, {100, 30, 25}, {1e-6, 0, 1e6}, {4, 0, 1}};
  zorv::dense2D<double> pos(2, 4), metrics(3, 4);
  brindor::Delaunay_measure_T3 a(true), b(true);
  const std::uint32_t tri[3] = {0, 1, 2};
  std::size_t compared = 0;
  for (const auto& m : metrics_table)
    for (int trial = 0; trial < 2000; ++trial) {
      for (int v = 0; v < 4; ++v) {
        pos(0, v) = uniform01(g);
        pos(1, v) = uniform01(g);
        for (int r = 0; r < 3; ++r) metrics(r, v) = m[r];
      }
      if (trial % 7 == 0) pos(0, 2) = pos(0, 0), pos(1, 2) = pos(1, 0);  // coincident corners
      if (trial % 11 == 0) pos(0, 3) = pos(0, 1), pos(1, 3) = pos(1, 1);  // the point on a corner
      const double fast = brindor::cavity_delaunay_measure_T3(a, pos, metrics, tri, 3);
      const double full = b(pos, tri, 3, metrics);
      const std::uint64_t fb = std::bit_cast<std::uint64_t>(fast), ub = std::bit_cast<std::uint64_t>(full);
      ASSERT_EQ(fb, ub) << fast << " vs " << full;
      ++compared;
    }
  EXPECT_EQ(compared, 10000u);
}

}  // namespace

namespace {

TEST(ShapeMeasure, UniformMetricShortcutIsBitwiseTheMeasure) {
  brindor::mt19937_engine g(4);
  const double metrics_table[][3] = {{1, 0, 1}, {0, 0, 0}, {100, 30, 25}, {1e-6, 0, 1e6}, {4, 0, 1}, {-1, 0, 1}};
  zorv::dense2D<double> pos(2, 3), metrics(3, 3);
  brindor::shape_measure_T3 a, b;
  const std::uint32_t tri[3] = {0, 1, 2};
  for (const auto& m : metrics_table)
    for (int trial = 0; trial < 3000; ++trial) {
      const double scale = trial % 5 == 0 ? 1e-160 : 1.0;  // corner values that underflow
      for (int v = 0; v < 3; ++v) {
        pos(0, v) = scale * uniform01(g);
        pos(1, v) = scale * uniform01(g);
        for (int r = 0; r < 3; ++r) metrics(r, v) = m[r];
      }
      if (trial % 7 == 0) pos(0, 2) = pos(0, 0), pos(1, 2) = pos(1, 0);
      const double fast = brindor::cavity_shape_quality_T3(a, pos, metrics, tri);
      const double full = brindor::shape_quality_aniso_T3(b, pos, metrics, tri);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(fast), std::bit_cast<std::uint64_t>(full)) << fast << " vs " << full;
    }
}

}  // namespace
