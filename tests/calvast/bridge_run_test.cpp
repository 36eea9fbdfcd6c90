// The triangle run of the bridge (settings, progress window, coarse pass, 4-row layout) with
// a stand-in for the triangle mesher's run core, and the installation of its triangles in
// the quad store up to the export into the caller's record.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brindor/mesher.h"
#include "brindor/progress_bar.h"
#include "calvast/delaunay_q4.h"
#include "calvast/finalize_export.h"
#include "calvast/inner_mesher_bridge.h"
#include "calvast/install_mesh.h"
#include "felmora/delaunay_t3.h"
#include "felmora/triangle_mesher_records.h"
#include "pexum/vector_num.h"
#include "support/mesh_checker.h"
#include "support/store_checker.h"

namespace {

using u32 = std::uint32_t;
// Marks an empty slot: the fourth node of a triangle, and the neighbor across a boundary side.
constexpr u32 NONE = 0xFFFFFFFFu;

// The interrupt handler's answer decides whether the run goes on: false lets it continue and true
// stops it. The argument values play no part.
bool never(void*, double) { return false; }
bool always(void*, double) { return true; }
void show(void*, std::uint32_t, const char*) {}

// What the stand-in run saw, and the mesh it hands back: the unit square cut into four
// triangles around a new centre node, in the triangle mesher's 3-row export layout.
struct seen_run {
  int calls = 0;
  durmont::mesher::settings_type settings;
  // Starts as true, so that the false found after a run must have come from the bridge.
  bool renumber = true;
  zorv::dense2D<double> metrics;
};
// The hook is set from a plain function, which can carry no state, so what it saw is kept at file
// scope and cleared before each test.
seen_run seen;

void stand_in_run(durmont::Delaunay_T3& engine, durmont::mesher::data_type& inner) {
  ++seen.calls;
  seen.settings = engine.settings;
  seen.renumber = engine.renumber_nodes;
  seen.metrics = inner.metrics;
  zorv::dense2D<double> pos(2, 5);
  const double xy[5][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}};
  for (int j = 0; j < 5; ++j) {
    pos(0, j) = xy[j][0];
    pos(1, j) = xy[j][1];
  }
  inner.pos = pos;
  inner.metrics = zorv::dense2D<double>(3, 5, 0.0);
  // Rows 0 and 2 are the diagonal terms and row 1 the mixed one, so each node gets the identity
  // metric.
  for (int j = 0; j < 5; ++j) inner.metrics(0, j) = inner.metrics(2, j) = 1.0;
  const u32 tri[4][3] = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
  // Side k is opposite node k: side 0 of each triangle leads to the next one, side 1 to the
  // previous one, side 2 is on the boundary.
  inner.connectM = zorv::dense2D<std::uint32_t>(3, 4);
  // Filling with NONE settles side 2 in advance, since the loop below writes only sides 0 and 1.
  // For triangle 0 (0, 1, 4), side 0 is the edge 1-4 shared with triangle 1, and side 1 is the
  // edge 4-0 shared with triangle 3.
  inner.neighbors = zorv::dense2D<std::uint32_t>(3, 4, NONE);
  for (u32 e = 0; e < 4; ++e) {
    for (int k = 0; k < 3; ++k) inner.connectM(k, e) = tri[e][k];
    inner.neighbors(0, e) = (e + 1) % 4;
    inner.neighbors(1, e) = (e + 3) % 4;
  }
  inner.ancestors = zorv::dense1D<std::uint32_t>(5);
  // Each node is given one triangle that contains it: node 0 lies in triangle 3 (3, 0, 4), and the
  // centre node 4, which lies in all four, also gets 3.
  const u32 anc[5] = {3, 0, 1, 2, 3};
  for (int j = 0; j < 5; ++j) inner.ancestors[j] = anc[j];
  inner.colors = zorv::dense1D<std::uint32_t>(4, 0u);
  inner.shape_qualities = zorv::dense1D<double>(4, 0.8);
  inner.nefs = inner.nefs_T3 = 4;
}

class BridgeRun : public testing::Test {
 protected:
  void SetUp() override {
    seen = seen_run();
    brindor::set_inner_run_hook(stand_in_run);
  }
  void TearDown() override {
    brindor::set_inner_run_hook(nullptr);
    // Members are destroyed in reverse order, root and record before engine. The task was made
    // over both of them, so it is let go while they still exist.
    engine.task.reset();
  }
  // A root task over the six steps of mode 0, with step 0 closed.
  void start_run(double start, double range) {
    root = zorv::progress_bar::make(1, start, range);
    zorv::dense1D<double> w(6);
    // The weights add up to 1. The third one, 0.29, is the share the tests ask for when they start
    // the triangle run.
    const double weights[6] = {0.01, 0.0, 0.29, 0.30, 0.40, 0.0};
    for (int i = 0; i < 6; ++i) w[i] = weights[i];
    root->add_children(w);
    root->child(0)->finish();
    engine.task = brindor::task_Q4::make_root(engine.settings, root, record);
  }
  brindor::Delaunay_Q4 engine;
  brindor::mesher::data_type record;
  zorv::Ptr<zorv::progress_bar> root;
};

brindor::mesher::settings_type non_default_quad_settings() {
  brindor::mesher::settings_type q;
  q.mode = 1;
  q.strict_constraints_flag = false;
  q.subdomain_rule = 2;
  q.refine_flag = false;
  q.boundary_metric_flag = true;
  q.node_smoothing_flag = false;
  q.compute_Qh_flag = true;
  q.nodes_limit = 1000;
  q.optim_level = 5;
  q.uniform_metric = zorv::symmetric_fixed<double, 2>(4.0, 0.5, 8.0);
  q.max_gradation = 0.5;
  q.shape_quality_weight = 0.25;
  q.length_factor = 2.0;
  q.display_hdl = show;
  q.interrupt_hdl = never;
  q.pass_thru = &q;
  q.progress_start = 0.3;
  q.progress_range = 0.6;
  return q;
}

TEST(BridgeSettings, ForwardedFieldsAndTheTriangleMesherDefaults) {
  const brindor::mesher::settings_type q = non_default_quad_settings();
  // The arguments after the settings are the coarse-pass switch, the number of boundary edges, and
  // the start and range of the progress window. In the ordinary pass the 40 edges have no effect
  // and the limit stays 1000.
  const durmont::mesher::settings_type t = brindor::bridge_settings(q, false, 40, 0.125, 0.25);
  // The fields that are not forwarded are compared with a default record instead of fixed values,
  // so the test still holds if those defaults change.
  const durmont::mesher::settings_type d;
  EXPECT_EQ(t.strict_constraints_flag, false);
  EXPECT_EQ(t.subdomain_rule, 2u);
  EXPECT_EQ(t.refine_flag, false);
  EXPECT_EQ(t.boundary_metric_flag, true);
  EXPECT_EQ(t.uniform_metric.m11, 4.0);
  EXPECT_EQ(t.uniform_metric.m12, 0.5);
  EXPECT_EQ(t.uniform_metric.m22, 8.0);
  EXPECT_EQ(t.max_gradation, 0.5);
  EXPECT_EQ(t.shape_quality_weight, 0.25);
  EXPECT_EQ(t.length_factor, 2.0);
  EXPECT_EQ(t.nodes_limit, 1000u);
  EXPECT_EQ(t.interrupt_hdl, never);
  EXPECT_EQ(t.pass_thru, q.pass_thru);
  // The quad settings ask for level 5, but the triangle run is always given 0.
  EXPECT_EQ(t.optim_level, 0u);
  EXPECT_EQ(t.progress_start, 0.125);
  EXPECT_EQ(t.progress_range, 0.25);
  // Not forwarded: the triangle mesher's own defaults.
  EXPECT_EQ(t.mode, 0u);
  EXPECT_EQ(t.display_hdl, nullptr);
  EXPECT_EQ(t.node_smoothing_flag, d.node_smoothing_flag);
  EXPECT_EQ(t.compute_Qh_flag, d.compute_Qh_flag);
  EXPECT_EQ(t.structured_pattern, d.structured_pattern);
  EXPECT_EQ(t.extra_optim_flag, d.extra_optim_flag);

  // The coarse pass divides the metric by 4, from 4, 0.5 and 8 to 1, 0.125 and 2. A metric
  // measures squared length, so a quarter of it asks for edges twice as long, which later halving
  // brings back to the wanted size. The gradation and the node limit are adapted as well.
  const durmont::mesher::settings_type c = brindor::bridge_settings(q, true, 40, 0.125, 0.0);
  EXPECT_EQ(c.uniform_metric.m11, 1.0);
  EXPECT_EQ(c.uniform_metric.m12, 0.125);
  EXPECT_EQ(c.uniform_metric.m22, 2.0);
  EXPECT_DOUBLE_EQ(c.max_gradation, 1.25);
  EXPECT_EQ(c.nodes_limit, 233u);
  EXPECT_EQ(c.progress_range, 0.0);
}

TEST_F(BridgeRun, TriangleRunStartsAtTheRootProgressAndComesBackInFourRows) {
  engine.settings = non_default_quad_settings();
  start_run(0.0, 0.5);
  // Read before the run, because the window must begin where the quad run stands at that moment
  // and not at its start setting.
  const double at = root->progress();
  durmont::mesher::data_type inner;
  // The share of 0.29 is scaled by the run's range of 0.5, which gives the 0.145 tested below.
  ASSERT_TRUE(brindor::run_tria_mesher(engine, inner, false, 0.29 * 0.5));
  EXPECT_EQ(seen.calls, 1);
  EXPECT_DOUBLE_EQ(seen.settings.progress_start, at);
  EXPECT_DOUBLE_EQ(seen.settings.progress_range, 0.145);
  EXPECT_FALSE(seen.renumber);
  // The quad settings do carry a display handler, so this null shows that it is held back from the
  // triangle run.
  EXPECT_EQ(seen.settings.display_hdl, nullptr);
  ASSERT_EQ(inner.connectM.rows(), 4u);
  ASSERT_EQ(inner.neighbors.rows(), 4u);
  for (u32 e = 0; e < 4; ++e) {
    EXPECT_EQ(inner.connectM(3, e), NONE);
    EXPECT_EQ(inner.neighbors(3, e), NONE);
    EXPECT_EQ(inner.connectM(2, e), 4u);
  }
}

TEST_F(BridgeRun, TriangleRunNeverReportsPastTheQuadRunsWindow) {
  engine.settings.progress_start = 0.2;
  engine.settings.progress_range = 0.5;
  start_run(0.2, 0.5);
  const double at = root->progress();
  durmont::mesher::data_type inner;
  ASSERT_TRUE(brindor::run_tria_mesher(engine, inner, false, 0.29));  // 0.29 of the whole run
  EXPECT_DOUBLE_EQ(seen.settings.progress_start, at);
  EXPECT_DOUBLE_EQ(seen.settings.progress_range, 0.29);  // fits: taken as given
  ASSERT_TRUE(brindor::run_tria_mesher(engine, inner, false, 5.0));
  // The quad run's window ends at 0.2 + 0.5 = 0.7. A request of 5.0 would run far past it, so the
  // range is cut until the triangle run ends exactly there.
  EXPECT_DOUBLE_EQ(seen.settings.progress_start + seen.settings.progress_range, 0.7);
}

TEST_F(BridgeRun, InterruptedRunDoesNothing) {
  engine.settings.interrupt_hdl = always;
  start_run(0.0, 1.0);
  durmont::mesher::data_type inner;
  // One column serves as a marker: if the bridge cleared or widened the record before asking for
  // an interrupt, the count tested at the end would differ.
  inner.connectM = zorv::dense2D<std::uint32_t>(4, 1, 0u);
  EXPECT_FALSE(brindor::run_tria_mesher(engine, inner, false, 0.29));
  EXPECT_EQ(seen.calls, 0);
  EXPECT_EQ(record.warning_code, -10);
  EXPECT_EQ(inner.connectM.cols(), 1u);
}

TEST_F(BridgeRun, CoarsePassScalesMetricsOfItsOwn) {
  engine.settings = non_default_quad_settings();
  start_run(0.0, 1.0);
  zorv::dense2D<double> store_metrics(3, 2, 4.0);
  durmont::mesher::data_type inner;
  inner.metrics = store_metrics;  // shares, as the driver fills it
  // Only the number of columns matters here: 40 boundary edges with a limit of 1000 lead to the
  // 233 expected below.
  inner.connectB = zorv::dense2D<std::uint32_t>(2, 40, 0u);
  ASSERT_TRUE(brindor::run_tria_mesher(engine, inner, true, 0.0));
  ASSERT_EQ(seen.metrics.cols(), 2u);
  EXPECT_EQ(seen.metrics(0, 0), 1.0);
  EXPECT_EQ(seen.metrics(2, 1), 1.0);
  // The inner record arrives sharing its metrics with the quad store. Scaling them in place would
  // turn the store's 4.0 into 1.0 too, so the coarse pass has to detach a copy first.
  EXPECT_FALSE(seen.metrics.reserved_overlaps(store_metrics));
  EXPECT_EQ(store_metrics(0, 0), 4.0);  // the quad store's metrics are not touched
  EXPECT_EQ(seen.settings.nodes_limit, 233u);
  EXPECT_DOUBLE_EQ(seen.settings.max_gradation, 1.25);
  EXPECT_EQ(seen.settings.uniform_metric.m22, 2.0);
}

brindor_test::check_report check_record(const brindor::mesher::data_type& r, double area) {
  brindor_test::mesh_arrays m;
  // The spans look straight into the record's arrays without copying, so they are valid only while
  // the record is neither resized nor destroyed.
  m.pos = std::span<const double>(r.pos.data(), r.pos.size());
  m.elements = std::span<const u32>(r.connectM.data(), r.connectM.size());
  m.neighbors = std::span<const u32>(r.neighbors.data(), r.neighbors.size());
  m.boundary = std::span<const u32>(r.connectB.data(), r.connectB.size());
  brindor_test::check_options o;
  // A mesh may be consistent in its tables and still miss or overlap a part of the domain; the
  // total area brings that to light.
  o.expected_area = area;
  return brindor_test::check_mesh(m, o);
}

TEST_F(BridgeRun, TrianglesInstalledInTheQuadStoreExportAsAValidMesh) {
  start_run(0.0, 1.0);
  // The caller's square: four points, four boundary edges.
  record.pos = zorv::dense2D<double>(2, 4);
  const double xy[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int j = 0; j < 4; ++j) {
    record.pos(0, j) = xy[j][0];
    record.pos(1, j) = xy[j][1];
  }
  record.connectB = zorv::dense2D<std::uint32_t>(2, 4);
  for (u32 j = 0; j < 4; ++j) {
    record.connectB(0, j) = j;
    record.connectB(1, j) = (j + 1) % 4;
  }
  durmont::mesher::data_type inner;
  ASSERT_TRUE(brindor::run_tria_mesher(engine, inner, false, 0.29));
  // Installing needs the 4-row arrays that the run above has just produced. The store takes them
  // by sharing, so the inner record and the engine look at the same connectivity from here on.
  ASSERT_TRUE(brindor::install_inner_mesh_Q4(engine, inner));
  EXPECT_TRUE(brindor_test::check_store(engine).ok()) << brindor_test::check_store(engine).text();
  EXPECT_TRUE(brindor_test::check_neighbors_against_rebuild(engine).ok());
  EXPECT_TRUE(engine.connectivity.matrix.reserved_overlaps(inner.connectM));  // shared
  EXPECT_TRUE(engine.node_element.reserved_overlaps(inner.ancestors));
  brindor::merge_inner_status(inner, record);

  u32 nQ4 = 0;
  brindor::finalize_permute_Q4(engine, nQ4);
  EXPECT_EQ(nQ4, 0u);
  ASSERT_TRUE(brindor::export_mesh_Q4(engine, record, 4, brindor::finalize_constants::EXPORT_MEMORY_LINE_BOUNDARY));
  EXPECT_TRUE(check_record(record, 1.0).ok()) << check_record(record, 1.0).text();
  EXPECT_EQ(record.nefs, 4u);
  EXPECT_EQ(record.nods, 5u);
  // The caller supplied 4 points; the fifth is the centre node of the inner mesh, which the export
  // has to add.
  EXPECT_EQ(record.pos.cols(), 5u);
  EXPECT_EQ(record.error_code, 0);
}

TEST_F(BridgeRun, MissingTablesAreRebuiltOnLoad) {
  durmont::mesher::data_type inner;
  durmont::Delaunay_T3 t3;
  stand_in_run(t3, inner);
  inner.connectM.resize(4, 4, NONE);
  inner.neighbors.clear_hard();
  inner.ancestors.clear_hard();
  inner.colors.clear_hard();
  // The load answers with a code and needs no task, which is why this test never starts a run.
  // Recording a failure in the caller's record is left to the install function.
  ASSERT_EQ(brindor::load_input_mesh_Q4(engine, inner), brindor::INSTALL_OK);
  brindor_test::store_check_options o;
  o.exact_node_elements = true;
  EXPECT_TRUE(brindor_test::check_store(engine, o).ok()) << brindor_test::check_store(engine, o).text();
  EXPECT_TRUE(brindor_test::check_neighbors_against_rebuild(engine).ok());
}

std::string suffix(unsigned line) {
  return "\nFile = H:\\zorv\\sources\\calvast\\delaunay_q4, line = " + std::to_string(line) + ".\n";
}

TEST_F(BridgeRun, LoadFailuresAreRecordedWithTheStoreUnchanged) {
  start_run(0.0, 1.0);
  durmont::mesher::data_type inner;
  durmont::Delaunay_T3 t3;
  stand_in_run(t3, inner);
  inner.connectM.resize(4, 4, NONE);
  inner.neighbors.resize(4, 4, NONE);
  // The positions run from 0 to 4, so 5 is the first id out of range and tests the limit itself.
  inner.connectM(1, 2) = 5;  // beyond the positions
  // Taken before the attempt, so that a load which wrote part of the mesh and then gave up would
  // be noticed.
  const brindor_test::store_snapshot before = brindor_test::snapshot(engine);
  EXPECT_FALSE(brindor::install_inner_mesh_Q4(engine, inner));
  EXPECT_TRUE(brindor_test::snapshot(engine) == before);
  EXPECT_EQ(record.error_code, -200);
  EXPECT_EQ(std::string(record.error_name), "INTERNAL ERROR");
  EXPECT_EQ(std::string(record.error_msg), suffix(brindor::bridge_lines::LOAD_INTERNAL));

  inner.connectM(1, 2) = 3;  // as it was
  // The first record now holds -200, and a recorded error is not replaced, so the memory failure
  // needs a record and a task of its own.
  brindor::mesher::data_type second;
  engine.task = brindor::task_Q4::make_root(engine.settings, root, second);
  bool failed = false;
  // Each turn lets one more allocation succeed before the failure, and the loop ends at the first
  // k that makes the install fail. The bound of 40 only stops it from running on if that never
  // happens.
  for (std::uint64_t k = 1; k < 40 && !failed; ++k) {
    // A new engine for each turn keeps a mesh installed by a successful attempt from affecting the
    // next one.
    brindor::Delaunay_Q4 fresh;
    fresh.task = engine.task;
    zorv::pexum::fail_allocation_at(k);
    failed = !brindor::install_inner_mesh_Q4(fresh, inner);
    // Cleared straight after the attempt, since an armed failure could otherwise strike in the
    // test's own code.
    zorv::pexum::clear_allocation_failure();
    fresh.task.reset();
  }
  ASSERT_TRUE(failed);
  EXPECT_EQ(second.error_code, -199);
  EXPECT_EQ(std::string(second.error_name), "SYSTEM MEMORY ERROR");
  EXPECT_EQ(std::string(second.error_msg), "Insufficient memory." + suffix(brindor::bridge_lines::LOAD_MEMORY));
}

}  // namespace
