// Mode 0 with quadrangles, end to end through mesher::run: the quad share follows
// quad_weight, every quadrangle replaces two triangles of the triangle mesher's mesh, and
// the results are valid meshes of the domain.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "felmora/run_t3.h"
#include "mode0_test_support.h"

namespace {

using namespace mode0_test;

using Mode0QuadDominant = Mode0Test;

// The triangle and node counts of the last triangle run.
std::uint32_t last_triangle_count = 0;
std::uint32_t last_node_count = 0;
void counting_run(durmont::Delaunay_T3& engine, durmont::mesher::data_type& inner) {
  brindor::run_inner_triangle_mesher(engine, inner);  // the call the bridge makes without the hook
  last_triangle_count = inner.nefs;
  last_node_count = inner.nods;
}

// The disk, and the L-shape refined by a uniform metric.
std::vector<domain> refined_domains() {
  std::vector<domain> v;
  v.push_back(disk());
  v.push_back(l_shape());
  return v;
}
void refine(mesher::settings_type& s, const domain& dm) {
  if (std::string(dm.name) == "l_shape.txt") s.uniform_metric = {100.0, 0.0, 100.0};
}

// How far the quad share may fall from one quad weight to the next larger one.
constexpr double SHARE_NOISE = 0.01;

TEST_F(Mode0QuadDominant, QuadShareRisesWithQuadWeight) {
  for (std::size_t i = 0; i < refined_domains().size(); ++i) {
    double last_share = -1.0, first_share = 0.0;
    for (const double weight : {0.3, 0.5, 0.7, 0.99}) {
      domain dm = std::move(refined_domains()[i]);
      mesher m;
      m.settings.all_quad_flag = false;
      m.settings.quad_weight = weight;
      refine(m.settings, dm);
      m.run(dm.data);
      const mesher::data_type& d = dm.data;
      ASSERT_EQ(d.error_code, 0) << dm.name << " " << weight;
      ASSERT_GT(d.nefs, 0u);
      const double share = double(d.nefs_Q4) / double(d.nefs);
      // The optimiser's collapses and splits move the share by a few tenths of a percent
      // either way once quadrangles dominate, so only a clear fall counts.
      EXPECT_GE(share, last_share - SHARE_NOISE) << dm.name << " " << weight;
      if (last_share < 0.0) first_share = share;
      last_share = share;
      const auto report = check_record(d, d.connectB, dm.boundary_edges, dm.area);
      EXPECT_TRUE(report.ok()) << dm.name << " " << weight << "\n" << report.text();
    }
    EXPECT_GT(last_share, first_share) << i;
    EXPECT_GT(last_share, 0.6) << i;
  }
}

TEST_F(Mode0QuadDominant, EveryQuadrangleReplacesTwoTrianglesOfTheTriangleMesh) {
  for (domain& dm : refined_domains()) {
    brindor::set_inner_run_hook(&counting_run);
    last_triangle_count = 0;
    mesher m;
    m.settings.all_quad_flag = false;
    // Without node insertion and removal no operation changes the node count, so the
    // elements keep the triangle mesh's area split: one quadrangle for two triangles.
    m.settings.node_inserting_flag = false;
    m.settings.node_removing_flag = false;
    refine(m.settings, dm);
    m.run(dm.data);
    const mesher::data_type& d = dm.data;
    ASSERT_EQ(d.error_code, 0) << dm.name;
    ASSERT_GT(last_triangle_count, 0u);
    // With the boundary kept, T + 2Q = 2V - 2 - B for a disk-like mesh: a quadrangle takes
    // the place of two triangles, and each node that the optimiser adds or removes changes
    // the count by two.
    EXPECT_EQ(std::int64_t(d.nefs_T3) + 2 * std::int64_t(d.nefs_Q4) - 2 * std::int64_t(d.nods),
              std::int64_t(last_triangle_count) - 2 * std::int64_t(last_node_count))
        << dm.name;
    EXPECT_GT(d.nefs_Q4, 0u);
    EXPECT_GT(d.Qmin, 0.0);
    const auto report = check_record(d, d.connectB, dm.boundary_edges, dm.area);
    EXPECT_TRUE(report.ok()) << dm.name << "\n" << report.text();
  }
}

TEST_F(Mode0QuadDominant, RunsAreBitwiseTheSame) {
  std::vector<domain> a = refined_domains(), b = refined_domains();
  for (std::size_t i = 0; i < a.size(); ++i) {
    mesher m;
    m.settings.all_quad_flag = false;
    refine(m.settings, a[i]);
    m.run(a[i].data);
    m.run(b[i].data);
    expect_same_result(a[i].data, b[i].data, a[i].name);
  }
}

// Whichever handler call answers true, the run ends without error, with the warning -10
// when the answer was heeded (the closing of a step ignores it), and with a valid mesh or
// none. Among the calls, one stops the run before its conversion pass (triangles only) and
// one after it (quadrangles kept).
TEST_F(Mode0QuadDominant, InterruptionsGiveTheWarningAndAValidMesh) {
  bool before_pass = false, after_pass = false;
  for (int stop_at = 1; stop_at <= 64; ++stop_at) {
    domain dm = disk();
    handler_log log;
    log.stop_at = stop_at;
    mesher m;
    m.settings.all_quad_flag = false;
    attach(m.settings, log);
    m.run(dm.data);
    const mesher::data_type& d = dm.data;
    if (static_cast<int>(log.progress.size()) < stop_at) break;  // the run asked fewer times
    EXPECT_EQ(d.error_code, 0) << stop_at << " " << d.error_name;
    EXPECT_TRUE(d.warning_code == 0 || d.warning_code == -10) << stop_at;
    if (d.warning_code == -10 && d.nefs > 0) {
      if (d.nefs_Q4 == 0) before_pass = true;
      if (d.nefs_Q4 > 0) after_pass = true;
    }
    if (d.nefs > 0) {
      const auto report = check_record(d, d.connectB, dm.boundary_edges, dm.area);
      EXPECT_TRUE(report.ok()) << stop_at << "\n" << report.text();
    }
  }
  EXPECT_TRUE(before_pass);
  EXPECT_TRUE(after_pass);
}

}  // namespace
