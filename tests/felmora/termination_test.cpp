// Termination of the triangle mesher on a metric field that asks for an enormous mesh: the
// unit square meshed from its boundary, every boundary node carrying the caller's metric
// (1, 0, stretch) (needles of height 1/sqrt(stretch)) and an isotropic uniform metric of
// size 0.25, with and without the structured grid.
//
// Without a node limit such a field asks for about sqrt(stretch) nodes (the long edges
// split at the end of the refinement alone give 36,610 candidates at 1e10), and every
// insertion into triangles that are needles in the metric touches a large share of the
// mesh, so the run is quadratic in that count. The node limit is what bounds it: the run
// must end within the limit, with whatever code the pipeline gives, and never create more
// nodes than the limit allows. The limit also keeps this test from hanging if the bound
// is ever lost; the interrupt handler stops the run as a second guard.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "calvast/mode0_test_support.h"

namespace {

using namespace mode0_test;

class Termination : public Mode0Test {};

// The square with `per_side` edges per side and the caller's metric (1, 0, stretch) at
// every boundary node.
mesher::data_type stretched_boundary(u32 per_side, double stretch) {
  domain dm = square(per_side);
  const std::size_t n = dm.data.pos.cols();
  dm.data.metrics = zorv::dense2D<double>(3, n, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    dm.data.metrics(0, j) = 1.0;
    dm.data.metrics(2, j) = stretch;
  }
  return dm.data;
}

constexpr std::uint32_t NODES_LIMIT = 300;
// Progress reports after which the interrupt handler stops a run that lost its bound.
constexpr int STOP_AFTER_REPORTS = 5000;

TEST_F(Termination, NeedleMetricsEndWithinTheNodesLimit) {
  struct stretch_case {
    u32 per_side;
    double stretch;
    bool structured;
  };
  const stretch_case cases[] = {
      {1, 1e8, true},  {1, 1e10, true},  {1, 1e12, true},  {1, 1e40, true},
      {1, 1e8, false}, {1, 1e10, false}, {1, 1e12, false}, {1, 1e40, false},
      {4, 1e8, true},  {4, 1e10, true},  {4, 1e12, true},  {4, 1e40, true},
      {4, 1e8, false}, {4, 1e10, false}, {4, 1e12, false}, {4, 1e40, false},
  };
  for (const stretch_case& c : cases) {
    char what_text[96];
    std::snprintf(what_text, sizeof what_text, "%u edges per side, stretch %g, %s", c.per_side, c.stretch,
                  c.structured ? "structured" : "unstructured");
    const std::string what = what_text;
    mesher::data_type d = stretched_boundary(c.per_side, c.stretch);
    handler_log log;
    log.stop_at = STOP_AFTER_REPORTS;
    mesher m;
    m.settings.uniform_metric = zorv::symmetric_fixed<double, 2>(16.0, 0.0, 16.0);
    m.settings.structured_flag = c.structured;
    m.settings.nodes_limit = NODES_LIMIT;
    attach(m.settings, log);
    m.run(d);
    // Ended by itself, not by the guard.
    EXPECT_LT(log.progress.size(), static_cast<std::size_t>(STOP_AFTER_REPORTS)) << what;
    EXPECT_LE(d.pos.cols(), std::size_t(NODES_LIMIT)) << what;
    // A failed run leaves no element; a run with elements gives a valid mesh.
    if (d.error_code != 0) {
      expect_no_elements(d, what.c_str());
    } else if (d.nefs != 0) {
      const auto report = check_record(d, d.connectB, d.connectB.cols(), 1.0);
      EXPECT_TRUE(report.ok()) << what << "\n" << report.text();
    }
  }
}

}  // namespace
