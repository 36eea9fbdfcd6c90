// Mode 0 on four-sided domains, end to end through mesher::run: the structured grid as the
// result, its display texts, its figures and its node numbering, and the quality tests of
// the common end on grids measured in strongly stretched caller metrics.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mode0_test_support.h"

namespace {

using namespace mode0_test;

using Mode0Grid = Mode0Test;

TEST_F(Mode0Grid, UnitSquareWithoutRefinementIsOneQuadrangleScoringOne) {
  // With the default regularisation level and with none: the regularisation phase and its
  // text come only with a level above 0.
  for (std::uint32_t level : {0u, 3u}) {
    domain dm = square(1);
    handler_log log;
    mesher m;
    m.settings.refine_flag = false;
    m.settings.optim_level = level;
    attach(m.settings, log);
    m.run(dm.data);
    const mesher::data_type& d = dm.data;
    EXPECT_EQ(d.error_code, 0) << d.error_name;
    EXPECT_EQ(d.warning_code, 0) << d.error_name;
    ASSERT_EQ(d.nefs, 1u);
    EXPECT_EQ(d.nefs_Q4, 1u);
    EXPECT_EQ(d.nefs_T3, 0u);
    EXPECT_EQ(d.nods, 4u);
    EXPECT_EQ(d.nods_total, 4u);
    EXPECT_EQ(d.Qmin, 1.0);
    ASSERT_EQ(d.shape_qualities.size(), 1u);
    EXPECT_EQ(d.shape_qualities[0], 1.0);
    EXPECT_EQ(d.orientation, 1);
    EXPECT_DOUBLE_EQ(d.area, 1.0);
    EXPECT_DOUBLE_EQ(d.area_Q4, 1.0);
    EXPECT_EQ(d.area_T3, 0.0);
    EXPECT_EQ(d.subdomains, 1u);
    EXPECT_EQ(d.hard_nodes_in, 4u);
    EXPECT_EQ(d.hard_edges_in, 4u);
    EXPECT_EQ(d.hard_nodes_out, 4u);
    EXPECT_EQ(d.hard_edges_out, 4u);
    std::vector<std::pair<u32, std::string>> expected = {{0, "Initialization.\n"}, {1, "(grid mesh)\n"}};
    if (level > 0) expected.push_back({0, "Regularize mesh.\n"});
    expected.push_back({0, "Finalize mesh.\n"});
    EXPECT_EQ(log.texts, expected) << "level " << level;
    const auto report = check_record(d, d.connectB, dm.boundary_edges, dm.area);
    EXPECT_TRUE(report.ok()) << report.text();
  }
}

struct grid_case {
  const char* what;
  u32 per_side;
  double size;  // uniform size, 0 for none
  bool all_quad;
  bool clockwise;
  std::int32_t orientation;
};

TEST_F(Mode0Grid, FourSidedDomainsGiveStructuredGridsOfValidQuadrangles) {
  const grid_case cases[] = {
      {"refined square, size 0.05", 4, 0.05, true, false, 1},
      {"refined square, size 0.05, quad-dominant", 4, 0.05, false, false, 1},
      {"refined square, no uniform metric", 6, 0.0, true, false, 1},
      {"clockwise square", 3, 0.0, false, true, -1},
  };
  for (const grid_case& c : cases) {
    domain dm = square(c.per_side, 1.0, c.clockwise);
    const zorv::dense2D<u32> connectB = dm.data.connectB;
    mesher m;
    m.settings.all_quad_flag = c.all_quad;
    if (c.size > 0) {
      const double k = 1.0 / (c.size * c.size);
      m.settings.uniform_metric = zorv::symmetric_fixed<double, 2>(k, 0.0, k);
    }
    handler_log log;
    attach(m.settings, log);
    m.run(dm.data);
    const mesher::data_type& d = dm.data;
    EXPECT_EQ(d.error_code, 0) << c.what << ": " << d.error_name;
    const u32 cells = c.per_side * c.per_side;
    EXPECT_EQ(d.nefs, cells) << c.what;
    EXPECT_EQ(d.nefs_Q4, cells) << c.what;
    EXPECT_EQ(d.nefs_T3, 0u) << c.what;
    EXPECT_EQ(d.nods, (c.per_side + 1) * (c.per_side + 1)) << c.what;
    EXPECT_EQ(d.orientation, c.orientation) << c.what;
    EXPECT_GT(d.Qmin, 0.99) << c.what;
    EXPECT_EQ(log.texts.size(), 4u) << c.what;
    if (log.texts.size() == 4) {
      EXPECT_EQ(log.texts[1].second, "(grid mesh)\n") << c.what;
      EXPECT_EQ(log.texts[2].second, "Regularize mesh.\n") << c.what;
    }
    // The caller's boundary comes back as given.
    EXPECT_EQ(to_vector(d.connectB), to_vector(connectB)) << c.what;
    const auto report = check_record(d, d.connectB, dm.boundary_edges, dm.area);
    EXPECT_TRUE(report.ok()) << c.what << "\n" << report.text();
  }
}

TEST_F(Mode0Grid, CallerNumberingAndMetricsComeBack) {
  // 16 boundary edges (renumbered) and two points on no edge, each node with a metric of its
  // own: the output keeps the caller's points, ids and metrics in the caller's order.
  domain dm = square(4);
  mesher::data_type& d = dm.data;
  const std::size_t N = d.pos.cols() + 2;
  ASSERT_TRUE(d.pos.resize(2, N, 0.5));
  d.metrics = zorv::dense2D<double>(3, N, 0.0);
  for (std::size_t j = 0; j < N; ++j) {
    d.metrics(0, j) = 16.0 + static_cast<double>(j);
    d.metrics(2, j) = 16.0 + 0.5 * static_cast<double>(j);
  }
  const std::vector<double> pos_in = to_vector(d.pos);
  const std::vector<double> metrics_in = to_vector(d.metrics);
  mesher m;
  m.run(d);
  ASSERT_EQ(d.error_code, 0) << d.error_name;
  ASSERT_GE(d.pos.cols(), N);
  const std::vector<double> pos_out = to_vector(d.pos);
  EXPECT_EQ(std::vector<double>(pos_out.begin(), pos_out.begin() + 2 * N), pos_in);
  const std::vector<double> metrics_out = to_vector(d.metrics);
  ASSERT_GE(metrics_out.size(), 3 * N);
  EXPECT_EQ(std::vector<double>(metrics_out.begin(), metrics_out.begin() + 3 * N), metrics_in);
  // The two free points belong to no element.
  ASSERT_GE(d.ancestors.size(), N);
  EXPECT_EQ(d.ancestors[N - 2], NONE);
  EXPECT_EQ(d.ancestors[N - 1], NONE);
  EXPECT_EQ(d.nods, d.nods_total - 2);
  brindor_test::check_options o;
  o.expected_area = dm.area;
  o.nodes_used_from = N;  // the two free points aside, every node is in an element
  const auto report = check_record(d, d.connectB, dm.boundary_edges, o);
  EXPECT_TRUE(report.ok()) << report.text();
}

TEST_F(Mode0Grid, RunsAreBitwiseTheSame) {
  for (double size : {0.0, 0.05}) {
    domain a = square(5), b = square(5);
    mesher m;
    m.settings.all_quad_flag = false;
    if (size > 0) m.settings.uniform_metric = zorv::symmetric_fixed<double, 2>(400.0, 0.0, 400.0);
    m.run(a.data);
    m.run(b.data);
    EXPECT_GT(a.data.nefs, 0u);
    expect_same_result(a.data, b.data, size > 0 ? "uniform metric" : "no metric");
  }
}

TEST_F(Mode0Grid, EmptyBoundaryMeshesNothing) {
  mesher::data_type d;
  set_points(d, {{0, 0}, {1, 0}, {0, 1}});
  handler_log log;
  mesher m;
  attach(m.settings, log);
  m.run(d);
  EXPECT_EQ(d.error_code, 0);
  EXPECT_EQ(d.warning_code, 0);
  expect_no_elements(d, "empty connectB");
  EXPECT_TRUE(log.texts.empty());
  EXPECT_EQ(d.pos.cols(), 3u);
}

// A caller's metric stretched by `stretch` in y makes every grid square a flat rectangle in
// the metric.
mesher::data_type stretched_square(double stretch) {
  domain dm = square(1);
  dm.data.metrics = zorv::dense2D<double>(3, 4, 0.0);
  for (std::size_t j = 0; j < 4; ++j) {
    dm.data.metrics(0, j) = 1.0;
    dm.data.metrics(2, j) = stretch;
  }
  return dm.data;
}

TEST_F(Mode0Grid, PoorGridKeepsItsElementsWithTheShapeQualityWarning) {
  mesher::data_type d = stretched_square(1e6);
  handler_log log;
  mesher m;
  m.settings.refine_flag = false;
  attach(m.settings, log);
  m.run(d);
  EXPECT_EQ(d.error_code, 0) << d.error_name;
  EXPECT_EQ(d.warning_code, -15);
  EXPECT_STREQ(d.error_name, "SHAPE QUALITY WARNING");
  EXPECT_EQ(std::string(d.error_msg), q4_suffix(337));
  EXPECT_EQ(d.nefs, 1u);
  EXPECT_GT(d.Qmin, 1e-12);
  EXPECT_LT(d.Qmin, 0.01);
  ASSERT_FALSE(log.texts.empty());
  EXPECT_EQ(log.texts.back().second, "Finalize mesh.\n");
  const auto report = check_record(d, d.connectB, 4, 1.0);
  EXPECT_TRUE(report.ok()) << report.text();
}

TEST_F(Mode0Grid, DegeneratedGridFailsWithNoElementsAndItsBadEdges) {
  mesher::data_type d = stretched_square(1e40);
  handler_log log;
  log.pause_ms = 5;
  mesher m;
  m.settings.refine_flag = false;
  m.settings.compute_Qh_flag = true;
  attach(m.settings, log);
  m.run(d);
  EXPECT_EQ(d.error_code, -109);
  EXPECT_EQ(d.warning_code, 0);  // never -15 after -109
  EXPECT_STREQ(d.error_name, "DEGENERATED ELEMENT");
  EXPECT_EQ(std::string(d.error_msg), q4_suffix(336));
  expect_no_elements(d, "degenerated grid");
  EXPECT_EQ(d.Qmin, 0.0);
  EXPECT_EQ(to_vector(d.bad_edges), (std::vector<u32>{0, 1, 2, 3}));
  EXPECT_EQ(d.histo_Qh.total_hits(), 0u);
  // A failed run still reports its figures.
  EXPECT_EQ(d.hard_nodes_in, 4u);
  EXPECT_EQ(d.hard_edges_in, 4u);
  EXPECT_EQ(d.nods_total, 4u);
  expect_timed(d, log.pause_ms, "degenerated grid");
  // The Finalize text comes before the quality test.
  ASSERT_FALSE(log.texts.empty());
  EXPECT_EQ(log.texts.back().second, "Finalize mesh.\n");
}

}  // namespace

namespace {

using namespace mode0_test;

TEST_F(Mode0Grid, CandidateGridReplacesAWorseUnstructuredMesh) {
  // Size 0.01 on edges of 0.25: the grid scores about 0.28, below 0.5, so the triangle mesh
  // is built; with quad weight 1 a mesh of triangles only scores 0 and the grid comes back.
  // (The unstructured mesh holds triangles only as long as no converter makes quadrangles.)
  for (int run = 0; run < 2; ++run) {
    domain dm = square(4);
    handler_log log;
    mesher m;
    m.settings.all_quad_flag = false;
    m.settings.quad_weight = 1.0;
    m.settings.uniform_metric = zorv::symmetric_fixed<double, 2>(1e4, 0.0, 1e4);
    attach(m.settings, log);
    m.run(dm.data);
    const mesher::data_type& d = dm.data;
    EXPECT_EQ(d.error_code, 0) << d.error_name;
    EXPECT_EQ(d.nefs, 16u);
    EXPECT_EQ(d.nefs_Q4, 16u);
    EXPECT_EQ(d.nods, 25u);
    EXPECT_EQ(d.nods_total, 25u);
    EXPECT_TRUE(d.discarded_edges.empty());
    const std::vector<std::pair<u32, std::string>> expected = {
        {0, "Initialization.\n"}, {1, "(grid mesh)\n"}, {0, "Regularize mesh.\n"}, {0, "Finalize mesh.\n"}};
    EXPECT_EQ(log.texts, expected);
    const auto report = check_record(d, d.connectB, dm.boundary_edges, dm.area);
    EXPECT_TRUE(report.ok()) << report.text();
  }
}

}  // namespace
