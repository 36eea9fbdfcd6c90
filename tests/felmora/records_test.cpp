// The triangle mesher's records and engine: the settings defaults, what clear_data_out
// resets and keeps, and a cleared engine behaving as a new one.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>

#include "felmora/delaunay_t3.h"
#include "mesh/random.h"

namespace {

// Three independent tests with no shared state. The first reads a default-constructed engine, the
// second fills a data record by hand and empties it in two stages, and the third triangulates
// random points, disturbs the engine further and compares it after clearing with a newly built
// one. Expected defaults are written as literals, so a changed default has to be changed here too.
TEST(TriangleMesherRecords, SettingsDefaults) {
  const durmont::Delaunay_T3 engine;
  const auto& s = engine.settings;
  EXPECT_EQ(s.mode, 0u);
  EXPECT_TRUE(s.strict_constraints_flag);
  EXPECT_EQ(s.subdomain_rule, 0u);
  EXPECT_TRUE(s.refine_flag);
  EXPECT_FALSE(s.boundary_metric_flag);
  EXPECT_TRUE(s.node_smoothing_flag && s.node_inserting_flag && s.node_removing_flag && s.edge_swapping_flag);
  EXPECT_FALSE(s.extra_optim_flag);
  EXPECT_FALSE(s.compute_Qh_flag);
  EXPECT_EQ(s.structured_pattern, -1);
  EXPECT_EQ(s.spare_flag, 0);
  // The largest 32-bit value stands for no limit on the node count.
  EXPECT_EQ(s.nodes_limit, 0xFFFFFFFFu);
  EXPECT_EQ(s.optim_level, 3u);
  EXPECT_EQ(s.uniform_metric.m11, 0.0);
  EXPECT_EQ(s.uniform_metric.m12, 0.0);
  EXPECT_EQ(s.uniform_metric.m22, 0.0);
  EXPECT_EQ(s.max_gradation, 0.5);
  EXPECT_EQ(s.shape_quality_weight, 0.6);
  EXPECT_EQ(s.length_factor, 1.414);
  EXPECT_EQ(s.display_hdl, nullptr);
  EXPECT_EQ(s.interrupt_hdl, nullptr);
  EXPECT_EQ(s.pass_thru, nullptr);
  EXPECT_EQ(s.progress_start, 0.0);
  EXPECT_EQ(s.progress_range, 1.0);
  EXPECT_TRUE(engine.renumber_nodes);
  EXPECT_FALSE(engine.task);
  EXPECT_EQ(engine.hard_check_flag, 0u);
  EXPECT_EQ(engine.cavity.node, 0xFFFFFFFFu);
  EXPECT_EQ(engine.delaunay_work.anisotropic, 1);
}

TEST(TriangleMesherRecords, ClearDataOutResetsOutputsAndKeepsInputs) {
  durmont::mesher::data_type d;
  EXPECT_EQ(d.histo_Qs.bin_count(), 11u);
  EXPECT_EQ(d.histo_Qh.bin_count(), 20u);
  // The 20 bins have indices 0 to 19, so index 20 asks for the upper end of the last one; DBL_MAX
  // leaves that bin open to every finite value.
  EXPECT_EQ(d.histo_Qh.lower_bin_bound(20), DBL_MAX);
  // Only the array shapes matter from here on: nothing meshes this record, so identical points and
  // a triangle with three equal indices do no harm.
  d.pos = zorv::dense2D<double>(2, 3, 1.0);
  d.connectB = zorv::dense2D<std::uint32_t>(2, 2, 1u);
  d.connectM = zorv::dense2D<std::uint32_t>(3, 1, 0u);
  d.colors = zorv::dense1D<std::uint32_t>(1, 0u);
  d.discarded_edges = zorv::dense1D<std::uint32_t>(2, 1u);
  d.neighbors = zorv::dense2D<std::uint32_t>(3, 1, 0u);
  d.error_code = -102;
  d.warning_code = -12;
  std::strcpy(d.error_name, "DATA ERROR");
  std::strcpy(d.error_msg, "Illegal coordinates.");
  d.hard_nodes_in = 4;
  d.area = 2.0;
  d.front_time = d.refine_time = d.optim_time = d.total_time = d.speed = 1.0;
  d.orientation = 1;
  d.subdomains = 2;
  d.clear_data_out();
  EXPECT_EQ(d.error_code, 0);
  EXPECT_EQ(d.warning_code, 0);
  EXPECT_STREQ(d.error_name, "");
  EXPECT_STREQ(d.error_msg, "");
  EXPECT_EQ(d.hard_nodes_in, 0u);
  EXPECT_EQ(d.area, 0.0);
  // Each of the five was set to 1.0, so a single one missed by the reset would give a sum of 1.0.
  EXPECT_EQ(d.front_time + d.refine_time + d.optim_time + d.total_time + d.speed, 0.0);
  EXPECT_EQ(d.orientation, 0);
  EXPECT_EQ(d.subdomains, 0u);
  EXPECT_TRUE(d.discarded_edges.empty());
  EXPECT_EQ(d.neighbors.size(), 0u);
  EXPECT_EQ(d.pos.cols(), 3u);
  EXPECT_EQ(d.connectB.cols(), 2u);
  EXPECT_EQ(d.connectM.cols(), 1u);
  EXPECT_EQ(d.colors.size(), 1u);
  // The full clear also drops the arrays that the previous call had to keep.
  d.clear();
  EXPECT_EQ(d.pos.size(), 0u);
  EXPECT_EQ(d.connectM.size(), 0u);
  EXPECT_EQ(d.colors.size(), 0u);
}

TEST(TriangleEngine, ClearedEngineStartsLikeANewOne) {
  durmont::Delaunay_T3 engine;
  durmont::mesher::data_type d;
  d.pos = zorv::dense2D<double>(2, 40);
  brindor::mt19937_engine g(5);
  // Dividing a 32-bit draw by 2^32 maps it into [0, 1): the largest, 4294967295, stays just below
  // 1. The fixed seed repeats the same points in each run.
  for (std::size_t i = 0; i < 40; ++i) d.pos(0, i) = double(g()) / 4294967296.0, d.pos(1, i) = double(g()) / 4294967296.0;
  ASSERT_EQ(durmont::triangulate_nodes_T3(engine, d), 0);
  EXPECT_EQ(d.nefs, d.connectM.cols());
  EXPECT_EQ(engine.box_corner_nodes.size(), 4u);
  // One extra draw moves the generator on, so the later comparison with a fresh engine depends on
  // the clear restoring its state.
  mt19937_next(engine.generator);
  engine.hard_check_flag = 1;
  durmont::clear_engine_T3(engine);
  const durmont::Delaunay_T3 fresh;
  EXPECT_EQ(engine.hard_check_flag, 0u);
  EXPECT_TRUE(engine.box_corner_nodes.empty());
  EXPECT_EQ(engine.locator.quadtree.count(), 0u);
  EXPECT_TRUE(engine.generator == fresh.generator);
  EXPECT_TRUE(engine.walk_draw == fresh.walk_draw);
  EXPECT_EQ(engine.cavity.node, 0xFFFFFFFFu);
  EXPECT_TRUE(engine.cavity.elements.empty());
}

}  // namespace
