// Mode 0 on domains that are no four-sided loop, end to end through mesher::run: the
// triangle mesh of the inner triangle mesher, converted into a quad-dominant mesh, comes
// back through the common end, with the all-quad parity error while triangles remain, and
// the progress window of the run.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mode0_test_support.h"

namespace {

using namespace mode0_test;

using Mode0Unstructured = Mode0Test;

std::vector<domain> domains() {
  std::vector<domain> v;
  v.push_back(l_shape());
  v.push_back(disk());
  v.push_back(square_with_hole());
  return v;
}

TEST_F(Mode0Unstructured, DomainsGiveValidQuadDominantMeshesKeepingTheirBoundary) {
  // The smallest share of quadrangles among the elements, per domain: the L-shape and the
  // square with a hole pair every triangle; on the disk the one-shot pairing leaves triangles
  // between merged pairs, and the regularisation's converter removes most of them.
  const double least_quad_share[] = {1.0, 0.9, 1.0};
  std::size_t k = 0;
  for (domain& dm : domains()) {
    const zorv::dense2D<u32> connectB = dm.data.connectB;
    handler_log log;
    mesher m;
    m.settings.all_quad_flag = false;
    attach(m.settings, log);
    m.run(dm.data);
    const mesher::data_type& d = dm.data;
    EXPECT_EQ(d.error_code, 0) << dm.name << ": " << d.error_name << d.error_msg;
    ASSERT_GT(d.nefs, 0u) << dm.name;
    EXPECT_EQ(d.nefs_T3 + d.nefs_Q4, d.nefs) << dm.name;
    EXPECT_GE(double(d.nefs_Q4), least_quad_share[k++] * double(d.nefs)) << dm.name;
    EXPECT_GT(d.Qmin, 1e-12) << dm.name;
    // The coloured area is the domain's.
    EXPECT_NEAR(d.area, dm.area, 1e-9 * dm.area) << dm.name;
    EXPECT_NEAR(d.area_T3 + d.area_Q4, dm.area, 1e-9 * dm.area) << dm.name;
    EXPECT_EQ(d.subdomains, 1u) << dm.name;
    EXPECT_EQ(d.hard_edges_out, connectB.cols()) << dm.name;
    EXPECT_EQ(to_vector(d.connectB), to_vector(connectB)) << dm.name;
    const std::vector<std::pair<u32, std::string>> expected = {
        {0, "Initialization.\n"}, {0, "Regularize mesh.\n"}, {0, "Finalize mesh.\n"}};
    EXPECT_EQ(log.texts, expected) << dm.name;
    const auto report = check_record(d, d.connectB, dm.boundary_edges, dm.area);
    EXPECT_TRUE(report.ok()) << dm.name << "\n" << report.text();
  }
}

// All-quad runs whose pairing pass leaves no triangle need no coarse pass: they end as
// all-quad meshes of the first triangle run.
TEST_F(Mode0Unstructured, AllQuadRunsWhosePairingLeavesNoTriangleSucceed) {
  std::vector<domain> v;
  v.push_back(l_shape());
  v.push_back(square_with_hole());
  for (domain& dm : v) {
    handler_log log;
    mesher m;
    attach(m.settings, log);
    m.run(dm.data);
    const mesher::data_type& d = dm.data;
    EXPECT_EQ(d.error_code, 0) << dm.name << ": " << d.error_name << d.error_msg;
    ASSERT_GT(d.nefs, 0u) << dm.name;
    EXPECT_EQ(d.nefs_Q4, d.nefs) << dm.name;
    EXPECT_EQ(d.nefs_T3, 0u) << dm.name;
    EXPECT_NEAR(d.area_Q4, dm.area, 1e-9 * dm.area) << dm.name;
    const auto report = check_record(d, d.connectB, dm.boundary_edges, dm.area);
    EXPECT_TRUE(report.ok()) << dm.name << "\n" << report.text();
  }
}

TEST_F(Mode0Unstructured, AllQuadWithTrianglesLeftIsTheParityErrorWithNoElements) {
  // An odd boundary cannot be paired: the coarse pass is skipped and triangles remain.
  // (Boundaries with an even number of edges per loop give quadrangles only; see the
  // all-quad tests.)
  std::vector<domain> v;
  v.push_back(square(1));
  v.back().data.connectB = zorv::dense2D<u32>(2, 3);
  set_points(v.back().data, {{0, 0}, {1, 0}, {0, 1}});
  set_edges(v.back().data, {{0, 1}, {1, 2}, {2, 0}});
  v.back().name = "triangle";
  for (domain& dm : v) {
    handler_log log;
    mesher m;
    attach(m.settings, log);
    m.run(dm.data);
    const mesher::data_type& d = dm.data;
    EXPECT_EQ(d.error_code, -107) << dm.name << ": " << d.error_name;
    EXPECT_STREQ(d.error_name, "BOUNDARY PARITY ERROR") << dm.name;
    EXPECT_EQ(std::string(d.error_msg),
              "Enforce parity on all boundaries to get an all-quad mesh or set settings.all_quad_flag = false." +
                  q4_suffix(269))
        << dm.name;
    expect_no_elements(d, dm.name);
    EXPECT_EQ(d.Qmin, 0.0) << dm.name;
    // No Finalize text after an error.
    ASSERT_FALSE(log.texts.empty());
    EXPECT_EQ(log.texts.back().second, "Initialization.\n") << dm.name;
    // The figures of the run are there all the same.
    EXPECT_EQ(d.hard_nodes_in, dm.data.connectB.cols()) << dm.name;
    EXPECT_GT(d.area, 0.0) << dm.name;
  }
}

TEST_F(Mode0Unstructured, RunsAreBitwiseTheSame) {
  for (bool all_quad : {false, true}) {
    std::vector<domain> a = domains(), b = domains();
    for (std::size_t i = 0; i < a.size(); ++i) {
      mesher m;
      m.settings.all_quad_flag = all_quad;
      m.run(a[i].data);
      m.run(b[i].data);
      expect_same_result(a[i].data, b[i].data, a[i].name);
    }
  }
}

TEST_F(Mode0Unstructured, ProgressStaysInTheWindowAndNeverDecreases) {
  for (bool grid : {false, true}) {
    domain dm = grid ? square(4) : l_shape();
    handler_log log;
    mesher m;
    m.settings.all_quad_flag = false;
    m.settings.progress_start = 0.2;
    m.settings.progress_range = 0.5;
    attach(m.settings, log);
    m.run(dm.data);
    EXPECT_EQ(dm.data.error_code, 0) << dm.name;
    ASSERT_FALSE(log.progress.empty()) << dm.name;
    for (std::size_t i = 0; i < log.progress.size(); ++i) {
      EXPECT_GE(log.progress[i], 0.2) << dm.name << " call " << i;
      EXPECT_LE(log.progress[i], 0.7) << dm.name << " call " << i;
      if (i > 0) {
        EXPECT_GE(log.progress[i], log.progress[i - 1]) << dm.name << " call " << i;
      }
    }
    EXPECT_DOUBLE_EQ(log.progress.back(), 0.7) << dm.name;
  }
}

}  // namespace

namespace {

using namespace mode0_test;

// What the triangle runs of one quad run received.
struct triangle_run_seen {
  std::size_t boundary_edges = 0;
  std::size_t repulsive_points = 0;
  std::size_t isolated_nodes = 0;
  std::size_t points = 0;
  double first_metric = 0.0;
};
std::vector<triangle_run_seen> triangle_runs;

void recording_run(durmont::Delaunay_T3& engine, durmont::mesher::data_type& inner) {
  triangle_run_seen s;
  s.boundary_edges = inner.connectB.cols();
  s.repulsive_points = inner.repulsive_points.size();
  s.isolated_nodes = inner.isolated_nodes.size();
  s.points = inner.pos.cols();
  s.first_metric = inner.metrics.empty() ? 0.0 : inner.metrics(0, 0);
  triangle_runs.push_back(s);
  brindor::run_inner_triangle_mesher(engine, inner);  // the call the bridge makes without the hook
}

TEST_F(Mode0Unstructured, AllQuadPassMeshesTheCoarseBoundary) {
  // The disk's 64 edges pair into 32 coarse edges with 32 middle nodes; the coarse pass
  // starts from the caller's points at twice the element size. (Its pairing pass leaves
  // triangles, so the coarse pass runs.)
  domain dm = disk();
  const std::vector<u32> isolated_in = to_vector(dm.data.isolated_nodes);
  const std::vector<u32> repulsive_in = to_vector(dm.data.repulsive_points);
  triangle_runs.clear();
  brindor::set_inner_run_hook(&recording_run);
  mesher m;
  m.run(dm.data);
  ASSERT_EQ(triangle_runs.size(), 2u);
  EXPECT_EQ(triangle_runs[0].boundary_edges, 64u);
  EXPECT_EQ(triangle_runs[0].repulsive_points, 0u);
  EXPECT_EQ(triangle_runs[1].boundary_edges, 32u);
  EXPECT_EQ(triangle_runs[1].repulsive_points, 32u);
  EXPECT_EQ(triangle_runs[1].isolated_nodes, 0u);
  EXPECT_EQ(triangle_runs[1].points, 64u);
  EXPECT_DOUBLE_EQ(triangle_runs[1].first_metric, 0.25 * triangle_runs[0].first_metric);
  // The split of the coarse mesh gives quadrangles only.
  EXPECT_EQ(dm.data.error_code, 0) << dm.data.error_name;
  EXPECT_EQ(dm.data.nefs_T3, 0u);
  EXPECT_GT(dm.data.nefs_Q4, 0u);
  EXPECT_EQ(to_vector(dm.data.isolated_nodes), isolated_in);
  EXPECT_EQ(to_vector(dm.data.repulsive_points), repulsive_in);
}

// Two loops whose pairing pass merges every triangle: no coarse pass.
TEST_F(Mode0Unstructured, AllQuadWithoutTrianglesLeftSkipsTheCoarsePass) {
  domain dm = square_with_hole();
  triangle_runs.clear();
  brindor::set_inner_run_hook(&recording_run);
  mesher m;
  m.run(dm.data);
  ASSERT_EQ(triangle_runs.size(), 1u);
  EXPECT_EQ(triangle_runs[0].boundary_edges, 24u);
  EXPECT_EQ(dm.data.error_code, 0);
}

TEST_F(Mode0Unstructured, OddBoundarySkipsTheCoarsePass) {
  domain dm;
  set_points(dm.data, {{0, 0}, {1, 0}, {2, 0}, {1, 1}, {0, 1}});
  set_edges(dm.data, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}});
  triangle_runs.clear();
  brindor::set_inner_run_hook(&recording_run);
  mesher m;
  m.run(dm.data);
  EXPECT_EQ(triangle_runs.size(), 1u);
  EXPECT_EQ(dm.data.error_code, -107);
}

}  // namespace
