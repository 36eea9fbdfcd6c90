// Boundary recovery on domains whose Delaunay triangulation misses boundary edges: after
// the recovery every boundary edge is a mesh edge, the triangulation is valid, nothing is
// recorded as a conflict, and the same input gives the same mesh.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "brindor/progress_bar.h"
#include "delaunay/boundary_recovery.h"
#include "mesh/random.h"
#include "recovery_test_domains.h"

namespace {

using recovery_test::domain;
using recovery_test::polygon;
using recovery_test::side;

// The unit square with its bottom side one edge and an isolated hard node just above it.
domain long_edge_near_node() {
  domain d = polygon({0.0, 0.0}, {side{{1.0, 0.0}}, side{{1.0, 1.0}, 10}, side{{0.0, 1.0}, 10}, side{{0.0, 0.0}, 10}});
  d.nodes.push_back({0.5, 0.01});
  d.isolated.push_back(static_cast<std::uint32_t>(d.nodes.size() - 1));
  return d;
}

// An L-shape with arms 0.1 wide: the outer sides are graded finely, the inner sides are
// single long edges facing the fine nodes across the arms.
domain graded_l_shape() {
  return polygon({0.0, 0.0}, {side{{1.0, 0.0}, 30, 1.08}, side{{1.0, 0.1}, 2}, side{{0.1, 0.1}},
                              side{{0.1, 1.0}}, side{{0.0, 1.0}, 2}, side{{0.0, 0.0}, 30, 1.0 / 1.08}});
}

// A comb of five teeth 0.18 wide and 0.8 high on a base 0.2 high, with slots 0.02 wide:
// the left wall of every slot is cut into 16 edges, the right wall is one edge.
domain comb() {
  std::vector<side> s;
  s.push_back(side{{0.98, 0.0}, 20});
  s.push_back(side{{0.98, 1.0}, 10});
  for (int k = 4; k >= 1; --k) {
    const double x = 0.2 * k;
    s.push_back(side{{x, 1.0}});        // top of tooth k
    s.push_back(side{{x, 0.2}});        // right wall of the slot, one edge
    s.push_back(side{{x - 0.02, 0.2}}); // slot bottom
    s.push_back(side{{x - 0.02, 1.0}, 16});  // left wall of the slot, fine
  }
  s.push_back(side{{0.0, 1.0}});
  s.push_back(side{{0.0, 0.0}, 10});
  return polygon({0.0, 0.0}, s);
}

// The 1 x 0.001 strip: one long bottom edge facing `top` nodes of the top side.
domain strip(unsigned top) {
  return polygon({0.0, 0.0}, {side{{1.0, 0.0}}, side{{1.0, 0.001}}, side{{0.0, 0.001}, top}, side{{0.0, 0.0}}});
}

// The strip with both long sides cut, at different spacings.
domain strip_both_sides() {
  return polygon({0.0, 0.0}, {side{{1.0, 0.0}, 7}, side{{1.0, 0.001}}, side{{0.0, 0.001}, 53}, side{{0.0, 0.0}}});
}

struct domain_case {
  const char* name;
  domain (*make)();
  std::uint64_t random_points;
};

domain strip_100() { return strip(100); }

const domain_case DOMAINS[] = {
    {"long edge near a node", long_edge_near_node, 0},
    {"graded L-shape", graded_l_shape, 0},
    {"graded L-shape, ring points", graded_l_shape, 40},
    {"comb with thin slots", comb, 0},
    {"comb with thin slots, ring points", comb, 60},
    {"1 x 0.001 strip", strip_100, 0},
    {"1 x 0.001 strip cut on both sides", strip_both_sides, 0},
};

TEST(RecoveryDomains, EveryBoundaryEdgeBecomesAMeshEdge) {
  for (const domain_case& c : DOMAINS) {
    SCOPED_TRACE(c.name);
    const domain dom = c.make();
    durmont::Delaunay_T3 k;
    durmont::mesher::data_type d = recovery_test::record_of(dom);
    ASSERT_EQ(recovery_test::triangulate(k, d, 3.0, c.random_points), 0);
    const std::size_t before = recovery_test::missing_count(k, dom.edges);
    ASSERT_GT(before, 0u) << "the domain must need a recovery";

    const std::int32_t r = brindor::recover_boundary_T3(k, d);
    EXPECT_EQ(r, static_cast<std::int32_t>(before));
    EXPECT_EQ(recovery_test::missing_count(k, dom.edges), 0u);
    EXPECT_EQ(recovery_test::check_recovered(k, dom.edges), "");
    for (const std::uint32_t v : dom.isolated) EXPECT_NE(k.node_element[v], brindor::store_ids::NONE);
    EXPECT_EQ(k.kernel_marks.marked_count, 0u);
    EXPECT_EQ(k.kernel_marks.hard_edge_count(), 0u);
    EXPECT_EQ(d.error_code, 0);
  }
}

TEST(RecoveryDomains, SameInputSameMesh) {
  for (const domain_case& c : DOMAINS) {
    SCOPED_TRACE(c.name);
    const domain dom = c.make();
    std::vector<std::uint32_t> first;
    for (int run = 0; run < 2; ++run) {
      durmont::Delaunay_T3 k;
      durmont::mesher::data_type d = recovery_test::record_of(dom);
      ASSERT_EQ(recovery_test::triangulate(k, d, 3.0, c.random_points), 0);
      (void)brindor::recover_boundary_T3(k, d);
      const std::vector<std::uint32_t> tri = kernel_test::live_triangles(k).elements;
      if (run == 0)
        first = tri;
      else
        EXPECT_EQ(tri, first);
    }
  }
}

// Star-shaped polygons with random radii, every other side left whole and the others cut
// into 6 to 20 graded pieces, so that long edges face fine sides:
// every boundary edge is recovered, nothing is in conflict, the mesh is valid.
TEST(RecoveryDomains, RandomStarPolygons) {
  brindor::mt19937_engine g(1);
  auto uniform = [&g]() { return double(g()) / 4294967296.0; };
  std::size_t missing_before = 0;
  for (int trial = 0; trial < 16; ++trial) {
    SCOPED_TRACE(trial);
    const unsigned corners = 5 + unsigned(g() % 20);
    std::vector<std::array<double, 2>> p(corners);
    for (unsigned i = 0; i < corners; ++i) {
      const double angle = 2.0 * 3.14159265358979323846 * (double(i) + 0.8 * uniform()) / double(corners);
      const double r = 0.15 + 0.85 * uniform();
      p[i] = {r * std::cos(angle), r * std::sin(angle)};
    }
    std::vector<side> sides;
    for (unsigned i = 0; i < corners; ++i)
      sides.push_back(side{p[(i + 1) % corners], i % 2 == 0 ? 1u : 6 + unsigned(g() % 15), 0.8 + 0.4 * uniform()});
    const domain dom = polygon(p[0], sides);
    durmont::Delaunay_T3 k;
    durmont::mesher::data_type d = recovery_test::record_of(dom);
    ASSERT_EQ(recovery_test::triangulate(k, d, 3.0, trial % 2 == 0 ? 0 : dom.nodes.size() / 10 + 4), 0);
    missing_before += recovery_test::missing_count(k, dom.edges);
    (void)brindor::recover_boundary_T3(k, d);
    EXPECT_EQ(recovery_test::missing_count(k, dom.edges), 0u);
    EXPECT_EQ(recovery_test::check_recovered(k, dom.edges), "");
    EXPECT_EQ(k.kernel_marks.marked_count, 0u);
    EXPECT_EQ(k.kernel_marks.hard_edge_count(), 0u);
  }
  EXPECT_GT(missing_before, 32u);  // the polygons do need recoveries
}

// The strip in a metric that stretches the cross direction a thousandfold: the flips are
// judged by the anisotropic quality, and the edge is still recovered.
TEST(RecoveryDomains, StripInAnAnisotropicMetric) {
  const domain dom = strip(200);
  const double m[3] = {1.0, 0.0, 1e6};
  durmont::Delaunay_T3 k;
  durmont::mesher::data_type d = recovery_test::record_of(dom);
  for (std::size_t i = 0; i < d.metrics.cols(); ++i)
    for (int r = 0; r < 3; ++r) d.metrics(r, i) = m[r];
  ASSERT_EQ(recovery_test::triangulate(k, d), 0);
  ASSERT_GT(recovery_test::missing_count(k, dom.edges), 0u);
  EXPECT_EQ(brindor::recover_boundary_T3(k, d), 1);
  EXPECT_EQ(recovery_test::missing_count(k, dom.edges), 0u);
  EXPECT_EQ(recovery_test::check_recovered(k, dom.edges), "");
}

// A boundary that the Delaunay triangulation of its nodes already holds needs nothing: the
// answer is 0, the mesh is untouched and the second marker ends empty.
TEST(RecoveryDomains, NothingMissingLeavesEverythingAsItWas) {
  const domain dom = polygon({0.0, 0.0}, {side{{1.0, 0.0}, 4}, side{{1.0, 1.0}, 4}, side{{0.0, 1.0}, 4},
                                          side{{0.0, 0.0}, 4}});
  durmont::Delaunay_T3 k;
  durmont::mesher::data_type d = recovery_test::record_of(dom);
  ASSERT_EQ(recovery_test::triangulate(k, d), 0);
  ASSERT_EQ(recovery_test::missing_count(k, dom.edges), 0u);
  // Leftovers of an earlier step are cleared.
  (void)brindor::mark_node(k.kernel_marks, 3);
  (void)brindor::mark_edge(k.kernel_marks, 1, 2, true);
  const brindor_test::store_snapshot before = brindor_test::snapshot(k);
  EXPECT_EQ(brindor::recover_boundary_T3(k, d), 0);
  EXPECT_EQ(k.kernel_marks.marked_count, 0u);
  EXPECT_EQ(k.kernel_marks.hard_edge_count(), 0u);
  brindor_test::store_snapshot after = brindor_test::snapshot(k);
  EXPECT_TRUE(after == before);
}

// After a data or settings error the step does nothing at all.
TEST(RecoveryDomains, SkippedAfterADataOrSettingsError) {
  for (const std::int32_t code : {-102, -101}) {
    const domain dom = long_edge_near_node();
    durmont::Delaunay_T3 k;
    durmont::mesher::data_type d = recovery_test::record_of(dom);
    ASSERT_EQ(recovery_test::triangulate(k, d), 0);
    d.error_code = code;
    const brindor_test::store_snapshot before = brindor_test::snapshot(k);
    EXPECT_EQ(brindor::recover_boundary_T3(k, d), 0);
    EXPECT_TRUE(brindor_test::snapshot(k) == before) << code;
    EXPECT_GT(recovery_test::missing_count(k, dom.edges), 0u);
  }
}

// An interruption reported by the run's task skips the step.
TEST(RecoveryDomains, SkippedWhenInterrupted) {
  const domain dom = long_edge_near_node();
  durmont::Delaunay_T3 k;
  durmont::mesher::data_type d = recovery_test::record_of(dom);
  ASSERT_EQ(recovery_test::triangulate(k, d), 0);
  k.settings.interrupt_hdl = [](void*, double) { return true; };
  k.task = brindor::task_T3::make_root(k.settings, zorv::progress_bar::make(1, 0.0, 1.0), d);
  const brindor_test::store_snapshot before = brindor_test::snapshot(k);
  EXPECT_EQ(brindor::recover_boundary_T3(k, d), 0);
  EXPECT_EQ(d.warning_code, -10);
  EXPECT_TRUE(brindor_test::snapshot(k) == before);
  k.release();
}

}  // namespace
