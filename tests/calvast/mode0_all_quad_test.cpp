// Mode 0 with every element a quadrangle (the default settings), end to end through
// mesher::run: domains whose boundary loops have an even number of edges come out as
// quadrangles only, conforming, with the caller's boundary and hard entities kept, the
// domain's area and bitwise the same result run after run; memory exhaustion anywhere in
// the all-quad pass fails with -199 and no elements.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "calvast/mode0_test_support.h"
#include "felmora/run_t3.h"
#include "pexum/vector_num.h"

namespace {

using namespace mode0_test;
using Mode0AllQuad = Mode0Test;

// The disk of radius r round (cx, cy) with n edges and, inside it, a hole of radius rh with
// nh edges (its loop clockwise).
domain disk_with_hole(double r, unsigned n, double rh, unsigned nh) {
  domain dm;
  dm.name = "disk with a hole";
  std::vector<std::pair<double, double>> xy;
  for (unsigned k = 0; k < n; ++k) xy.emplace_back(0.5 + r * std::cos(2 * PI * k / n), 0.5 + r * std::sin(2 * PI * k / n));
  for (unsigned k = 0; k < nh; ++k)
    xy.emplace_back(0.5 + rh * std::cos(-2 * PI * k / nh), 0.5 + rh * std::sin(-2 * PI * k / nh));
  set_points(dm.data, xy);
  std::vector<std::pair<u32, u32>> e;
  add_ring(e, 0, n);
  add_ring(e, n, nh);
  set_edges(dm.data, e);
  dm.area = 0.5 * n * r * r * std::sin(2 * PI / n) - 0.5 * nh * rh * rh * std::sin(2 * PI / nh);
  dm.boundary_edges = e.size();
  return dm;
}

// The L-shape [0,1]^2 minus [0.5,1]^2 with boundary edges of length h = 1 / (2 per_half).
domain small_l_shape(unsigned per_half) {
  domain dm;
  dm.name = "bench L-shape";
  const double h = 0.5 / per_half;
  std::vector<std::pair<double, double>> xy;
  for (unsigned k = 0; k < 2 * per_half; ++k) xy.emplace_back(k * h, 0.0);
  for (unsigned k = 0; k < per_half; ++k) xy.emplace_back(1.0, k * h);
  for (unsigned k = 0; k < per_half; ++k) xy.emplace_back(1.0 - k * h, 0.5);
  for (unsigned k = 0; k < per_half; ++k) xy.emplace_back(0.5, 0.5 + k * h);
  for (unsigned k = 0; k < per_half; ++k) xy.emplace_back(0.5 - k * h, 1.0);
  for (unsigned k = 0; k < 2 * per_half; ++k) xy.emplace_back(0.0, 1.0 - k * h);
  set_points(dm.data, xy);
  std::vector<std::pair<u32, u32>> e;
  add_ring(e, 0, static_cast<u32>(xy.size()));
  set_edges(dm.data, e);
  dm.area = 0.75;
  dm.boundary_edges = e.size();
  return dm;
}

struct all_quad_case {
  domain dm;
  bool structured = true;
  double size = 0.0;       // uniform size, 0: none
  double angle = -1.0;     // anisotropic uniform metric along this angle (degrees), with ratio 4
};

std::vector<all_quad_case> cases() {
  std::vector<all_quad_case> v;
  v.push_back({l_shape()});
  v.push_back({disk()});
  v.push_back({square_with_hole()});
  v.push_back({disk_with_hole(0.5, 48, 0.2, 24), true, 0.05});
  v.push_back({small_l_shape(6), true, 0.04});
  v.push_back({square(10), false, 0.1});
  v.push_back({square(12), false, 0.08, 30.0});
  v.back().dm.name = "anisotropic square";
  return v;
}

mesher mesher_for(const all_quad_case& c) {
  mesher m;  // the defaults: every element a quadrangle
  m.settings.structured_flag = c.structured;
  if (c.size > 0) {
    double k1 = 1.0 / (c.size * c.size), k2 = k1, m12 = 0.0;
    if (c.angle >= 0) {
      // Size c.size along the angle, 4 c.size across it.
      const double t = c.angle * PI / 180.0, cs = std::cos(t), sn = std::sin(t);
      const double l1 = 1.0 / (c.size * c.size), l2 = l1 / 16.0;
      k1 = l1 * cs * cs + l2 * sn * sn;
      k2 = l1 * sn * sn + l2 * cs * cs;
      m12 = (l1 - l2) * cs * sn;
    }
    m.settings.uniform_metric = zorv::symmetric_fixed<double, 2>(k1, m12, k2);
  }
  return m;
}

TEST_F(Mode0AllQuad, EvenBoundariesGiveQuadranglesOnlyKeepingTheBoundary) {
  for (all_quad_case& c : cases()) {
    domain& dm = c.dm;
    const zorv::dense2D<u32> connectB = dm.data.connectB;
    const std::vector<double> input_pos = to_vector(dm.data.pos);
    handler_log log;
    mesher m = mesher_for(c);
    attach(m.settings, log);
    m.run(dm.data);
    const mesher::data_type& d = dm.data;
    EXPECT_EQ(d.error_code, 0) << dm.name << ": " << d.error_name << d.error_msg;
    EXPECT_TRUE(d.warning_code == 0 || d.warning_code == -15) << dm.name << ": " << d.error_name;
    ASSERT_GT(d.nefs, 0u) << dm.name;
    EXPECT_EQ(d.nefs_T3, 0u) << dm.name;
    EXPECT_EQ(d.nefs_Q4, d.nefs) << dm.name;
    for (std::size_t e = 0; e < d.connectM.cols(); ++e) EXPECT_NE(d.connectM(3, e), NONE) << dm.name << " element " << e;
    EXPECT_GT(d.Qmin, 1e-12) << dm.name;
    EXPECT_NEAR(d.area, dm.area, 1e-9 * dm.area) << dm.name;
    EXPECT_NEAR(d.area_Q4, dm.area, 1e-9 * dm.area) << dm.name;
    // Hard entities kept; the caller's boundary comes back as given.
    EXPECT_EQ(d.hard_nodes_out, d.hard_nodes_in) << dm.name;
    EXPECT_EQ(d.hard_edges_out, connectB.cols()) << dm.name;
    EXPECT_EQ(to_vector(d.connectB), to_vector(connectB)) << dm.name;
    // The caller's points, middle nodes of the coarse edges included, end where they were.
    ASSERT_GE(d.pos.cols(), input_pos.size() / 2) << dm.name;
    for (std::size_t i = 0; i < input_pos.size(); ++i) EXPECT_EQ(d.pos(i % 2, i / 2), input_pos[i]) << dm.name;
    // Conforming, counter-clockwise, every boundary edge an element edge exactly once, area.
    const auto report = check_record(d, d.connectB, dm.boundary_edges, dm.area);
    EXPECT_TRUE(report.ok()) << dm.name << "\n" << report.text();
    ASSERT_FALSE(log.texts.empty());
    EXPECT_EQ(log.texts.back().second, "Finalize mesh.\n") << dm.name;
  }
}

TEST_F(Mode0AllQuad, RunsAreBitwiseTheSame) {
  std::vector<all_quad_case> a = cases(), b = cases();
  for (std::size_t i = 0; i < a.size(); ++i) {
    mesher m = mesher_for(a[i]);
    m.run(a[i].dm.data);
    m.run(b[i].dm.data);
    expect_same_result(a[i].dm.data, b[i].dm.data, a[i].dm.name);
  }
}

TEST_F(Mode0AllQuad, IsolatedHardNodesStayInTheMesh) {
  // Two isolated hard nodes side by side and one alone, inside the disk with a hole.
  domain dm = disk_with_hole(0.5, 48, 0.12, 16);
  const u32 first = static_cast<u32>(dm.data.pos.cols());
  const std::vector<std::pair<double, double>> extra = {{0.5, 0.78}, {0.53, 0.78}, {0.2, 0.35}};
  zorv::dense2D<double> pos(2, first + extra.size());
  for (std::size_t j = 0; j < first; ++j) {
    pos(0, j) = dm.data.pos(0, j);
    pos(1, j) = dm.data.pos(1, j);
  }
  for (std::size_t j = 0; j < extra.size(); ++j) {
    pos(0, first + j) = extra[j].first;
    pos(1, first + j) = extra[j].second;
  }
  dm.data.pos = pos;
  dm.data.isolated_nodes = zorv::dense1D<unsigned>(3);
  for (u32 j = 0; j < 3; ++j) dm.data.isolated_nodes[j] = first + j;
  all_quad_case c{dm, true, 0.06};
  mesher m = mesher_for(c);
  m.run(c.dm.data);
  const mesher::data_type& d = c.dm.data;
  ASSERT_EQ(d.error_code, 0) << d.error_name << d.error_msg;
  EXPECT_EQ(d.nefs_T3, 0u);
  EXPECT_EQ(d.hard_nodes_out, d.hard_nodes_in);
  for (u32 j = 0; j < 3; ++j) {
    bool held = false;
    for (std::size_t e = 0; e < d.connectM.cols() && !held; ++e)
      for (int r = 0; r < 4; ++r) held = held || d.connectM(r, e) == first + j;
    EXPECT_TRUE(held) << "isolated node " << j;
    EXPECT_EQ(d.pos(0, first + j), extra[j].first);
    EXPECT_EQ(d.pos(1, first + j), extra[j].second);
  }
  const auto report = check_record(d, d.connectB, c.dm.boundary_edges, c.dm.area);
  EXPECT_TRUE(report.ok()) << report.text();
}

TEST_F(Mode0AllQuad, FoldingMiddleNodeIsDegeneratedNeverAFoldedSuccess) {
  // The square with 4 edges per side; the node between the first two boundary edges is
  // pulled into the domain by more and more, so that the quadrangles made for the straight
  // coarse edge fold round it.
  for (double depth : {0.05, 0.12, 0.2, 0.3}) {
    domain dm = square(4);
    dm.data.pos(1, 1) = depth;
    const double area = 1.0 - 0.5 * 0.5 * depth;
    mesher m;
    m.settings.structured_flag = false;
    m.run(dm.data);
    const mesher::data_type& d = dm.data;
    const std::string what = "depth " + std::to_string(depth);
    if (d.error_code != 0) {
      EXPECT_EQ(d.error_code, -109) << what << ": " << d.error_name << d.error_msg;
      EXPECT_STREQ(d.error_name, "DEGENERATED ELEMENT") << what;
      expect_no_elements(d, what.c_str());
      continue;
    }
    EXPECT_GT(d.Qmin, 1e-12) << what;
    EXPECT_EQ(d.nefs_T3, 0u) << what;
    const auto report = check_record(d, d.connectB, dm.boundary_edges, area);
    EXPECT_TRUE(report.ok()) << what << "\n" << report.text();
  }
}

// ---- memory ----

// Allocation counts at the end of the coarse triangle run and at the regularisation text:
// the all-quad pass lies between them.
std::uint64_t coarse_run_end = 0;
unsigned triangle_runs_seen = 0;
void counting_run(durmont::Delaunay_T3& engine, durmont::mesher::data_type& inner) {
  durmont::run_T3(engine, inner);
  if (++triangle_runs_seen == 2) coarse_run_end = zorv::pexum::allocation_count();
}
std::uint64_t regularize_text_at = 0;
void counting_text(void*, std::uint32_t, const char* text) {
  if (std::string(text) == "Regularize mesh.\n") regularize_text_at = zorv::pexum::allocation_count();
}

TEST_F(Mode0AllQuad, MemoryExhaustionInThePassFailsWithNoElements) {
  // A small disk with a hole keeps triangles after its pairing pass, so its coarse pass runs.
  auto make = [] { return disk_with_hole(0.5, 16, 0.2, 8); };
  const domain input = make();
  mesher m;
  m.settings.display_hdl = &counting_text;
  // Without node insertion and removal the optimiser's conversion leaves triangles.
  m.settings.node_inserting_flag = false;
  m.settings.node_removing_flag = false;
  triangle_runs_seen = 0;
  brindor::set_inner_run_hook(&counting_run);
  domain probe = make();
  const std::uint64_t start = zorv::pexum::allocation_count();
  m.run(probe.data);
  ASSERT_EQ(probe.data.error_code, 0) << probe.data.error_name;
  ASSERT_EQ(triangle_runs_seen, 2u);
  ASSERT_GT(regularize_text_at, coarse_run_end);
  const std::uint64_t first = coarse_run_end - start, last = regularize_text_at - start;
  // The run with the k-th allocation failing makes the same allocations before it.
  unsigned failed = 0;
  for (std::uint64_t k = first + 1; k <= last; ++k) {
    const std::string what = "allocation " + std::to_string(k);
    domain dm = make();
    triangle_runs_seen = 0;
    zorv::pexum::fail_allocation_at(k);
    m.run(dm.data);
    zorv::pexum::clear_allocation_failure();
    const mesher::data_type& d = dm.data;
    if (d.error_code == 0) continue;  // an allocation whose failure the pass works round
    ++failed;
    EXPECT_EQ(d.error_code, -199) << what << ": " << d.error_name << d.error_msg;
    expect_no_elements(d, what.c_str());
    ASSERT_GE(d.pos.cols(), input.data.pos.cols()) << what;
    EXPECT_EQ(d.pos.cols(), input.data.pos.cols()) << what;
    EXPECT_EQ(to_vector(d.pos), to_vector(input.data.pos)) << what;
    EXPECT_EQ(to_vector(d.connectB), to_vector(input.data.connectB)) << what;
  }
  EXPECT_GT(failed, 0u);
}

}  // namespace
