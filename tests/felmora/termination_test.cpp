// Termination of the triangle mesher on a metric field that asks for an enormous mesh: the
// unit square meshed from its boundary, every boundary node carrying the caller's metric
// (1, 0, stretch) (needles of height 1/sqrt(stretch)) and an isotropic uniform metric of
// size 0.25, with and without the structured grid.
//
// Without a node limit such a field asks for about sqrt(stretch) nodes (the long edges
// split at the end of the refinement alone give 36,610 candidates at 1e10), and every
// insertion into triangles that are needles in the metric touches a large share of the
// mesh, so the run is quadratic in that count. The node limit is what bounds it: the run
// must end by itself within the limit with a valid mesh, the unstructured runs refined up
// to the limit (warning -11) where the field asks for more, and never create more nodes
// than the limit allows. The limit also keeps this test from hanging if the bound is ever
// lost; the interrupt handler stops the run as a second guard.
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

// How a case ends.
enum class outcome {
  meshed,          // error 0 with a valid mesh, warning 0 or -15 (needles in the metric)
  limit_reached,   // error 0 with a valid mesh and warning -11: refinement stopped at the limit
  fails_with_104,  // today's outcome of the 1e40 metric, see below
};

struct stretch_case {
  u32 per_side;
  double stretch;
  bool structured;
  outcome expected;
};

TEST_F(Termination, NeedleMetricsEndWithinTheNodesLimit) {
  // The unstructured cases are quad-dominant, so the triangle mesher's refinement is what
  // decides them (an all-quad run of a 4-edge square fails on its coarse boundary first).
  // The metric 1e40 ends in -104 "Hard node(s) in hard entity" today: the kernel's
  // insertion of the boundary nodes fails in a metric that large (its products overflow),
  // and the failed nodes are marked as conflicts. The sound outcome is a mesh or -109; the
  // rows pin today's code so that a change is seen.
  const stretch_case cases[] = {
      {1, 1e8, true, outcome::meshed},          {1, 1e10, true, outcome::meshed},
      {1, 1e12, true, outcome::meshed},         {1, 1e40, true, outcome::fails_with_104},
      {1, 1e8, false, outcome::meshed},         {1, 1e10, false, outcome::meshed},
      {1, 1e12, false, outcome::meshed},        {1, 1e40, false, outcome::fails_with_104},
      {4, 1e8, true, outcome::meshed},          {4, 1e10, true, outcome::meshed},
      {4, 1e12, true, outcome::meshed},         {4, 1e40, true, outcome::fails_with_104},
      {4, 1e8, false, outcome::limit_reached},  {4, 1e10, false, outcome::limit_reached},
      {4, 1e12, false, outcome::limit_reached}, {4, 1e40, false, outcome::fails_with_104},
  };
  for (const stretch_case& c : cases) {
    char what_text[96];
    std::snprintf(what_text, sizeof what_text, "%u edges per side, stretch %g, %s", c.per_side, c.stretch,
                  c.structured ? "structured" : "unstructured");
    const std::string what = what_text;
    mesher::data_type d = stretched_boundary(c.per_side, c.stretch);
    const std::size_t boundary_nodes = d.pos.cols();
    handler_log log;
    log.stop_at = STOP_AFTER_REPORTS;
    mesher m;
    m.settings.uniform_metric = zorv::symmetric_fixed<double, 2>(16.0, 0.0, 16.0);
    m.settings.structured_flag = c.structured;
    m.settings.all_quad_flag = false;
    m.settings.nodes_limit = NODES_LIMIT;
    attach(m.settings, log);
    m.run(d);
    // Ended by itself, not by the guard, and within the limit.
    EXPECT_LT(log.progress.size(), static_cast<std::size_t>(STOP_AFTER_REPORTS)) << what;
    EXPECT_LE(d.pos.cols(), std::size_t(NODES_LIMIT)) << what;
    EXPECT_LE(d.nods, NODES_LIMIT) << what;
    if (c.expected == outcome::fails_with_104) {
      EXPECT_EQ(d.error_code, -104) << what << ": " << d.error_name;
      expect_no_elements(d, what.c_str());
      continue;
    }
    EXPECT_EQ(d.error_code, 0) << what << ": " << d.error_name << d.error_msg;
    if (c.expected == outcome::limit_reached) {
      EXPECT_EQ(d.warning_code, -11) << what;
      EXPECT_STREQ(d.error_name, "NODES LIMIT WARNING") << what;
      EXPECT_EQ(std::string(d.error_msg), "Nodes limit reached.\nFile = H:\\zorv\\sources\\felmora\\delaunay_t3, line = 662.\n")
          << what;
    } else {
      EXPECT_TRUE(d.warning_code == 0 || d.warning_code == -15) << what << ": " << d.warning_code;
    }
    ASSERT_GT(d.nefs, 0u) << what;
    // The triangle mesher refined the unstructured cases: nodes were added inside.
    if (!c.structured) {
      EXPECT_GT(d.nods, boundary_nodes) << what;
    }
    brindor_test::check_options o;
    o.expected_area = 1.0;
    o.nodes_used_from = 0;  // every node lies on the boundary or was made for the mesh
    const auto report = check_record(d, d.connectB, d.connectB.cols(), o);
    EXPECT_TRUE(report.ok()) << what << "\n" << report.text();
  }
}

}  // namespace
