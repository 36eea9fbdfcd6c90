// Mode 0 through mesher::run with quadrangles below min_Q4_quality split into triangles: the
// smoothing-only regularisation that follows the split leaves a valid mesh of the domain,
// reports progress that never goes back, and gives the same bits twice.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mode0_test_support.h"

namespace {

using namespace mode0_test;

using Mode0SmoothingAfterSplit = Mode0Test;

mesher::data_type run_disk(double min_quality, bool smoothing, handler_log& log) {
  domain dm = disk();
  mesher m;
  m.settings.all_quad_flag = false;
  m.settings.min_Q4_quality = min_quality;
  m.settings.node_smoothing_flag = smoothing;
  m.settings.shape_quality_weight = 1.0;
  attach(m.settings, log);
  m.run(dm.data);
  const auto report = check_record(dm.data, dm.data.connectB, dm.boundary_edges, dm.area);
  EXPECT_TRUE(report.ok()) << report.text();
  return dm.data;
}

TEST_F(Mode0SmoothingAfterSplit, SplitQuadranglesAreSmoothedIntoAValidMesh) {
  handler_log plain_log;
  const mesher::data_type plain = run_disk(0.0, true, plain_log);
  ASSERT_EQ(plain.error_code, 0) << plain.error_name;
  ASSERT_GT(plain.nefs_Q4, 0u);
  for (const bool smoothing : {false, true}) {
    SCOPED_TRACE(smoothing);
    handler_log log;
    const mesher::data_type d = run_disk(0.8, smoothing, log);
    ASSERT_EQ(d.error_code, 0) << d.error_name;
    // Poor quadrangles became triangles.
    EXPECT_LT(d.nefs_Q4, plain.nefs_Q4);
    EXPECT_GT(d.nefs_T3, plain.nefs_T3);
    EXPECT_GE(d.Qmin, 1e-12);
    for (std::size_t i = 1; i < log.progress.size(); ++i) EXPECT_GE(log.progress[i], log.progress[i - 1]);
    handler_log again_log;
    const mesher::data_type again = run_disk(0.8, smoothing, again_log);
    expect_same_result(d, again, "second run");
  }
}

}  // namespace
