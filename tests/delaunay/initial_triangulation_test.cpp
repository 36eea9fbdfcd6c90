// The kernel initialisation on node clouds: a valid triangulation of the enclosing square
// holding every node, locally Delaunay in the metric; the -102 and -106 codes; the same
// output for the same input; the interruption check every 10,000 nodes.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "kernel_test_util.h"
#include "pexum/vector_num.h"

namespace {

using namespace kernel_test;

struct cloud_case {
  const char* name;
  cloud nodes;
};

class KernelClouds : public ::testing::TestWithParam<int> {};

cloud_case make_case(int i) {
  switch (i) {
    case 0: return {"uniform 2000", uniform_cloud(2000)};
    case 1: return {"clustered 3000", clustered_cloud(3000)};
    case 2: return {"grid 20x20 (cocircular ties)", grid_cloud(20, 20)};
    case 3: return {"grid 7x3 offset 1e7", [] {
                      cloud c = grid_cloud(7, 3, 0.25);
                      for (auto& p : c) p[0] += 1e7, p[1] -= 1e7;
                      return c;
                    }()};
    default: return {"small 5", uniform_cloud(5, 3)};
  }
}

TEST_P(KernelClouds, ValidDelaunayTriangulationOfTheSquare) {
  const cloud_case cc = make_case(GetParam());
  SCOPED_TRACE(cc.name);
  durmont::Delaunay_T3 k;
  auto d = record_of(cc.nodes);
  ASSERT_EQ(durmont::triangulate_nodes_T3(k, d), 0);
  EXPECT_EQ(d.warning_code, 0);
  const auto report = check_kernel_mesh(k);
  EXPECT_TRUE(report.ok()) << report.text();
  const auto store_report = brindor_test::check_store(k);
  EXPECT_TRUE(store_report.ok()) << store_report.text();
  EXPECT_TRUE(every_node_inserted(k, cc.nodes.size()));
  EXPECT_EQ(k.kernel_marks.marked_count, 0u);
  // Euler: 2 (N + 4) - 4 - 2 triangles for N + 4 nodes with 4 on the square's boundary.
  EXPECT_EQ(live_triangles(k).count, 2 * (cc.nodes.size() + 4) - 6);
  EXPECT_GE(worst_incircle(k, [](std::uint32_t) { return true; }), 1.0 - 1e-9);
}

// With list hints every node is located from the star of the node inserted before it: the
// triangulation is as valid, and on clouds without ties (no node on an edge of the
// triangulation it goes into) it is the same, slot for slot.
TEST_P(KernelClouds, ListHintsKeepAValidTriangulation) {
  const cloud_case cc = make_case(GetParam());
  SCOPED_TRACE(cc.name);
  durmont::Delaunay_T3 plain, hinted;
  hinted.list_hints = true;
  auto d = record_of(cc.nodes);
  ASSERT_EQ(durmont::triangulate_nodes_T3(plain, d), 0);
  auto e = record_of(cc.nodes);
  ASSERT_EQ(durmont::triangulate_nodes_T3(hinted, e), 0);
  const auto report = check_kernel_mesh(hinted);
  EXPECT_TRUE(report.ok()) << report.text();
  EXPECT_TRUE(brindor_test::check_store(hinted).ok());
  EXPECT_TRUE(every_node_inserted(hinted, cc.nodes.size()));
  EXPECT_EQ(live_triangles(hinted).count, 2 * (cc.nodes.size() + 4) - 6);
  EXPECT_GE(worst_incircle(hinted, [](std::uint32_t) { return true; }), 1.0 - 1e-9);
  const bool ties = GetParam() == 2 || GetParam() == 3;
  if (!ties) {
    EXPECT_TRUE(brindor_test::bitwise_equal(live_triangles(plain).elements, live_triangles(hinted).elements));
    EXPECT_TRUE(brindor_test::bitwise_equal(live_triangles(plain).neighbors, live_triangles(hinted).neighbors));
  }
}

INSTANTIATE_TEST_SUITE_P(Clouds, KernelClouds, ::testing::Range(0, 5));

// One constant anisotropic metric M: the triangulation of the caller's nodes is the
// Euclidean Delaunay triangulation of the points mapped by the square root of M.
TEST(KernelMetric, ConstantAnisotropicMetricMapsToEuclideanDelaunay) {
  const double m[3] = {100.0, 30.0, 25.0};  // eigenvalues about 112 and 13
  const cloud c = uniform_cloud(1500, 5);
  durmont::Delaunay_T3 k;
  auto d = record_of(c, m);
  ASSERT_EQ(durmont::triangulate_nodes_T3(k, d), 0);
  ASSERT_TRUE(check_kernel_mesh(k).ok());
  const std::size_t N = c.size();
  const auto caller = [N](std::uint32_t v) { return v < N; };
  EXPECT_GE(worst_incircle(k, caller), 1.0 - 1e-9);
  // Map by the symmetric square root S of M (S^2 = M) and test the Euclidean in-circle.
  const double tr = m[0] + m[2], det = m[0] * m[2] - m[1] * m[1];
  const double s = std::sqrt(det), t = std::sqrt(tr + 2 * s);
  const double S[3] = {(m[0] + s) / t, m[1] / t, (m[2] + s) / t};
  std::vector<std::array<long double, 2>> q(k.node_slots());
  for (std::size_t v = 0; v < N; ++v) {
    const long double x = k.pos.matrix(0, v), y = k.pos.matrix(1, v);
    q[v] = {S[0] * x + S[1] * y, S[1] * x + S[2] * y};
  }
  std::size_t tested = 0, violations = 0;
  for (std::size_t e = 0; e < k.element_slots(); ++e) {
    if (k.colors[e] == brindor::store_ids::FREE_SLOT) continue;
    const unsigned* tri = k.connectivity.matrix.col(e);
    if (!caller(tri[0]) || !caller(tri[1]) || !caller(tri[2])) continue;
    for (int j = 0; j < 3; ++j) {
      const std::uint32_t f = k.neighbors.matrix(j, e);
      if (f == NONE) continue;
      const unsigned* g = k.connectivity.matrix.col(f);
      std::uint32_t far = NONE;
      for (int r = 0; r < 3; ++r)
        if (g[r] != tri[(j + 1) % 3] && g[r] != tri[(j + 2) % 3]) far = g[r];
      if (!caller(far)) continue;
      // In-circle determinant of (a, b, c, p), relative to the scale of its terms.
      const auto& a = q[tri[0]];
      const auto& b = q[tri[1]];
      const auto& cc = q[tri[2]];
      const auto& p = q[far];
      const long double ax = a[0] - p[0], ay = a[1] - p[1], bx = b[0] - p[0], by = b[1] - p[1];
      const long double cx = cc[0] - p[0], cy = cc[1] - p[1];
      const long double a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
      const long double det3 = ax * (by * c2 - b2 * cy) - ay * (bx * c2 - b2 * cx) + a2 * (bx * cy - by * cx);
      const long double scale = std::sqrt(a2 * b2 * c2) * 3;
      ++tested;
      if (det3 > 1e-9L * scale) ++violations;  // p strictly inside the circle of (a, b, c)
    }
  }
  EXPECT_GT(tested, 3 * N);
  EXPECT_EQ(violations, 0u);
}

struct code_case {
  const char* name;
  cloud nodes;
  std::int32_t code;
  const char* line;
};

TEST(KernelCodes, IllegalAndAlignedCoordinates) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const code_case cases[] = {
      {"horizontal line", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, -106, "line = 486."},
      {"vertical line", {{5, 0}, {5, 1}, {5, 2}}, -106, "line = 486."},
      {"single node", {{0.5, 0.5}}, -106, "line = 486."},
      {"NaN coordinate", {{0, 0}, {1, 0}, {nan, 1}, {0, 1}}, -102, "line = 481."},
      {"NaN first", {{nan, nan}, {1, 0}, {0, 1}}, -102, "line = 481."},
      {"infinite coordinate", {{0, 0}, {inf, 0}, {0, 1}}, -102, "line = 481."},
      {"extent DBL_MAX", {{-DBL_MAX / 2, 0}, {DBL_MAX / 2, 1}}, -102, "line = 481."},
      // A finite extent whose square corners overflow: no usable coordinates either.
      {"huge extent", {{0, 0}, {1e308, 1e308}}, -102, "line = 481."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    durmont::Delaunay_T3 k;
    auto d = record_of(c.nodes);
    EXPECT_EQ(durmont::triangulate_nodes_T3(k, d), c.code);
    EXPECT_EQ(d.error_code, c.code);
    EXPECT_STREQ(d.error_name, c.code == -102 ? "DATA ERROR" : "BOUNDARY ERROR");
    const std::string msg = d.error_msg;
    EXPECT_NE(msg.find(c.code == -102 ? "Illegal coordinates." : "Aligned nodes."), std::string::npos) << msg;
    EXPECT_NE(msg.find("delaunay\\delaunay_mgr, "), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.line), std::string::npos) << msg;
    // No node was inserted and no square was made.
    EXPECT_EQ(k.element_slots(), 0u);
    EXPECT_EQ(d.connectM.cols(), 0u);
  }
}

TEST(KernelCodes, EmptyListMakesNothing) {
  durmont::Delaunay_T3 k;
  auto d = record_of({});
  EXPECT_EQ(durmont::triangulate_nodes_T3(k, d), 0);
  EXPECT_EQ(k.element_slots(), 0u);
  EXPECT_TRUE(k.box_corner_nodes.empty());
}

TEST(KernelDeterminism, SameInputTwiceGivesBitwiseEqualOutput) {
  const cloud c = clustered_cloud(5000);
  auto run = [&](durmont::Delaunay_T3& k) {
    auto d = record_of(c);
    EXPECT_EQ(durmont::triangulate_nodes_T3(k, d), 0);
    return live_triangles(k);
  };
  durmont::Delaunay_T3 k1;
  const live_mesh a = run(k1);
  const live_mesh b = run(k1);  // the same engine again
  durmont::Delaunay_T3 k2;
  const live_mesh f = run(k2);  // a fresh engine
  EXPECT_TRUE(brindor_test::bitwise_equal(a.elements, b.elements));
  EXPECT_TRUE(brindor_test::bitwise_equal(a.neighbors, b.neighbors));
  EXPECT_TRUE(brindor_test::bitwise_equal(a.pos, b.pos));
  EXPECT_TRUE(brindor_test::bitwise_equal(a.elements, f.elements));
  EXPECT_TRUE(brindor_test::bitwise_equal(a.neighbors, f.neighbors));
}

// The handler is called once per 10,000 nodes taken, over all chunks together.
struct handler_log {
  int calls = 0;
  int stop_at = 0;  // answer true at this call (0: never)
};

bool count_calls(void* p, double) {
  auto* log = static_cast<handler_log*>(p);
  ++log->calls;
  return log->calls == log->stop_at;
}

TEST(KernelInterruption, OneCheckPerTenThousandNodesAcrossChunks) {
  const cloud c = uniform_cloud(25000, 11);
  durmont::Delaunay_T3 k;
  handler_log log;
  k.settings.interrupt_hdl = count_calls;
  k.settings.pass_thru = &log;
  auto d = record_of(c);
  ASSERT_EQ(durmont::triangulate_nodes_T3(k, d), 0);
  // Two checks during the insertion (before nodes 10,000 and 20,000) and the final report.
  EXPECT_EQ(log.calls, 3);
  EXPECT_EQ(d.warning_code, 0);
  EXPECT_TRUE(every_node_inserted(k, c.size()));
}

// Large stars bring the check forward: after INTERRUPT_WORK triangles made since the last
// check, the next node is checked whatever its number, and each check restarts the count.
TEST(KernelInterruption, HeavyInsertionsAreCheckedEarlier) {
  struct due_case {
    const char* name;
    std::uint64_t taken, work;
    bool due;
  };
  const std::uint64_t W = brindor::INTERRUPT_WORK, P = brindor::INTERRUPT_PERIOD;
  const due_case cases[] = {
      {"first node, no work", 0, 0, false},       {"node 9999 by its number", P - 1, 0, true},
      {"node 19999 by its number", 2 * P - 1, 5, true}, {"ordinary work", 1234, W / 10, false},
      {"just below the work bound", 1234, W - 1, false}, {"at the work bound", 1234, W, true},
      {"far above it", 7, 100 * W, true},
  };
  for (const due_case& c : cases) {
    brindor::insertion_counter counter;
    counter.taken = c.taken;
    counter.work = c.work;
    EXPECT_EQ(counter.check_due(), c.due) << c.name;
    EXPECT_EQ(counter.work, c.due ? 0u : c.work) << c.name;
  }
}

TEST(KernelInterruption, TrueAnswerStopsTheInsertionAndKeepsAValidMesh) {
  const cloud c = uniform_cloud(25000, 11);
  durmont::Delaunay_T3 k;
  handler_log log;
  log.stop_at = 1;
  k.settings.interrupt_hdl = count_calls;
  k.settings.pass_thru = &log;
  auto d = record_of(c);
  EXPECT_EQ(durmont::triangulate_nodes_T3(k, d), 0);
  EXPECT_EQ(d.warning_code, -10);
  EXPECT_STREQ(d.error_name, "INTERRUPTION RAISED");
  std::size_t inserted = 0;
  for (std::size_t v = 0; v < c.size(); ++v) inserted += k.node_element[v] != NONE;
  EXPECT_EQ(inserted, 9999u);
  EXPECT_EQ(k.kernel_marks.marked_count, 0u);
  EXPECT_TRUE(check_kernel_mesh(k).ok());
}

}  // namespace

namespace {

// Draws the kernel took from its generator, found by replaying a fresh one.
std::size_t draws_taken(const brindor::mt19937_engine& used) {
  brindor::mt19937_engine g;
  for (std::size_t k = 0; k < 100000; ++k) {
    if (g == used) return k;
    mt19937_next(g);
  }
  return SIZE_MAX;
}

TEST(KernelGenerator, FixedConsumptionOfTheChunkOrderAndRingPoints) {
  struct order_case {
    const char* name;
    std::size_t nodes;
    std::uint64_t ring;
    std::size_t draws;  // m - 1 for the chunk order, 3 per ring point
  };
  const order_case cases[] = {
      {"7 nodes: one pass, no draw", 7, 0, 0},
      {"32 nodes: one chunk, no draw", 32, 0, 0},
      {"100 nodes: 4 chunks", 100, 0, 3},
      {"100 nodes and 1 ring point", 100, 1, 6},
      {"1000 nodes and 10 ring points", 1000, 10, 31 + 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    durmont::Delaunay_T3 k;
    auto d = record_of(uniform_cloud(c.nodes, 9));
    ASSERT_EQ(durmont::triangulate_nodes_T3(k, d, 3.0, c.ring), 0);
    EXPECT_EQ(draws_taken(k.generator), c.draws);
    EXPECT_TRUE(check_kernel_mesh(k).ok());
    EXPECT_TRUE(every_node_inserted(k, c.nodes));
  }
}

TEST(KernelGenerator, RingPointsLieOnTheRingGrid) {
  for (const std::uint64_t n : {1u, 2u, 9u}) {
    SCOPED_TRACE(n);
    durmont::Delaunay_T3 k;
    const double centre[2] = {1.0, -2.0}, half[2] = {2.0, 2.0};
    zorv::dense1D<unsigned> out;
    brindor::add_random_square_points_T3(k, centre, half, n, out);
    ASSERT_EQ(out.size(), n);
    const std::uint64_t m = std::max<std::uint64_t>(1, std::uint64_t(n * 0.25 + 0.5));
    const double step = half[0] / double(2 * m);
    for (std::size_t i = 0; i < n; ++i) {
      const double x = k.pos.matrix(0, out[i]) - centre[0], y = k.pos.matrix(1, out[i]) - centre[1];
      EXPECT_TRUE(std::fabs(x) == half[0] || std::fabs(y) == half[1]);
      EXPECT_EQ(std::fmod(x, step), 0.0);
      EXPECT_EQ(std::fmod(y, step), 0.0);
      EXPECT_EQ(k.metrics(0, out[i]), 0.0);
    }
    EXPECT_EQ(draws_taken(k.generator), 3 * n);
  }
}

}  // namespace

namespace {

// The insertions allocate nothing of their own: the store is reserved once, the work lists
// keep their storage, so the container allocations of a run do not grow with the nodes.
TEST(KernelAllocation, NoAllocationPerInsertion) {
  auto allocations_for = [](std::size_t n) {
    const cloud c = uniform_cloud(n, 4);
    durmont::Delaunay_T3 k;
    auto d = record_of(c);
    const std::uint64_t before = zorv::pexum::allocation_count();
    EXPECT_EQ(durmont::triangulate_nodes_T3(k, d), 0);
    return zorv::pexum::allocation_count() - before;
  };
  const std::uint64_t small = allocations_for(2000);
  const std::uint64_t large = allocations_for(20000);
  EXPECT_LT(large, small + 100) << small << " allocations for 2000 nodes, " << large << " for 20000";
}

}  // namespace
