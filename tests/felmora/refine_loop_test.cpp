// The Refine step end to end on triangulated boundaries: node counts and metric edge
// lengths under uniform and anisotropic metrics, the node budget and its warning,
// interruption, repeatability, and the local updates against the whole-mesh sweeps they
// replace (bitwise) on a table of domains.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "measures/metric_gradation.h"
#include "pexum/vector_num.h"
#include "refine_test_util.h"

namespace {

using namespace refine_test;

// The node count the metric asks for: the kernel's estimate of the triangles the metric
// field wants over the domain, two triangles per node.
double estimated_nodes(refine_case& c) {
  std::uint64_t triangles = 0;
  EXPECT_EQ(brindor::estimate_element_count(c.engine, c.engine.settings.max_gradation, c.engine.settings.uniform_metric,
                                            triangles),
            0);
  return 0.5 * double(triangles);
}

constexpr double SQRT1_2 = 0.7071067811865476;
constexpr double SQRT2 = 1.4142135623730951;

struct uniform_case {
  double h;
};

class UniformSquare : public ::testing::TestWithParam<uniform_case> {};

// A uniform metric of size h on the unit square whose boundary is cut at h: the nodes
// the metric asks for, a valid mesh, and edges of metric length about 1 (quadrangle
// sides) or sqrt(2) (their diagonals).
TEST_P(UniformSquare, NodeCountAndEdgeLengths) {
  const double h = GetParam().h;
  const unsigned n = unsigned(std::lround(1.0 / h));
  refine_case c;
  prepare(c, rectangle(0, 0, 1, 1, n, n), diagonal_metric(h, h));
  ASSERT_FALSE(HasFatalFailure());
  const double expected = estimated_nodes(c);
  const refine_stats stats = refine(c);
  EXPECT_EQ(c.data.error_code, 0);
  EXPECT_EQ(c.data.warning_code, 0);
  EXPECT_EQ(stats.list_check_failures, 0u);
  expect_valid_mesh(c);
  const double nodes = double(domain_nodes(c.engine).size());
  EXPECT_NEAR(nodes, expected, 0.2 * expected);
  const std::vector<double> lengths = domain_edge_lengths(c.engine);
  EXPECT_GE(share_within(lengths, SQRT1_2, SQRT2 * (1.0 + 1e-6)), 0.9);
  EXPECT_GE(share_within(lengths, 0.5, 2.0), 0.99);
  EXPECT_NEAR(mean(lengths), 1.14, 0.1);  // two sides of length 1 per diagonal of sqrt(2)
}

INSTANTIATE_TEST_SUITE_P(Sizes, UniformSquare, ::testing::Values(uniform_case{0.1}, uniform_case{0.02}));

// diag(1 / hx^2, 1 / hy^2) with hx = 10 hy: the triangles follow the stretching, with a
// mean metric edge length near 1 and about area / (hx hy) nodes.
TEST(RefineLoop, AnisotropicMetricStretchesTheTriangles) {
  const double hx = 0.1, hy = 0.01;
  refine_case c;
  prepare(c, rectangle(0, 0, 1, 1, 10, 100), diagonal_metric(hx, hy));
  ASSERT_FALSE(HasFatalFailure());
  refine(c);
  EXPECT_EQ(c.data.error_code, 0);
  expect_valid_mesh(c);
  const std::vector<double> lengths = domain_edge_lengths(c.engine);
  EXPECT_NEAR(mean(lengths), 1.0, 0.2);
  EXPECT_GE(share_within(lengths, SQRT1_2, SQRT2 * (1.0 + 1e-6)), 0.9);
  const double nodes = double(domain_nodes(c.engine).size());
  EXPECT_NEAR(nodes, 1.0 / (hx * hy), 0.25 / (hx * hy));
  // In Euclidean terms the edges are ten times longer along x than along y.
  double dx = 0.0, dy = 0.0;
  for (std::size_t e = 0; e < c.engine.element_slots(); ++e) {
    if (!brindor::is_subdomain_color(c.engine.colors[e])) continue;
    const unsigned* t = c.engine.connectivity.matrix.col(e);
    for (int r = 0; r < 3; ++r) {
      dx += std::fabs(c.engine.pos.matrix(0, t[(r + 1) % 3]) - c.engine.pos.matrix(0, t[(r + 2) % 3]));
      dy += std::fabs(c.engine.pos.matrix(1, t[(r + 1) % 3]) - c.engine.pos.matrix(1, t[(r + 2) % 3]));
    }
  }
  EXPECT_GT(dx / dy, 5.0);
}

// The node budget: reached, it stops the refinement with -11 and the nodes within the
// limit; a limit met already creates nothing; no limit never warns.
TEST(RefineLoop, NodeLimitTable) {
  struct limit_case {
    const char* name;
    std::int64_t extra;  // limit = attached nodes + extra; negative: no limit
    bool warns;
  };
  const limit_case cases[] = {{"limit reached mid-way", 60, true}, {"limit already met", 0, true}, {"no limit", -1, false}};
  for (const auto& lc : cases) {
    SCOPED_TRACE(lc.name);
    refine_case probe;
    prepare(probe, rectangle(0, 0, 1, 1, 20, 20), diagonal_metric(0.05, 0.05));
    ASSERT_FALSE(HasFatalFailure());
    const std::size_t before = attached_nodes(probe.engine);
    const std::uint32_t limit = lc.extra < 0 ? 0xFFFFFFFFu : std::uint32_t(before + std::size_t(lc.extra));
    refine_case c;
    prepare(c, rectangle(0, 0, 1, 1, 20, 20), diagonal_metric(0.05, 0.05), limit);
    ASSERT_FALSE(HasFatalFailure());
    const refine_stats stats = refine(c);
    expect_valid_mesh(c);
    EXPECT_EQ(c.data.error_code, 0);
    if (lc.warns) {
      EXPECT_EQ(c.data.warning_code, -11);
      EXPECT_STREQ(c.data.error_name, "NODES LIMIT WARNING");
      EXPECT_STREQ(c.data.error_msg, "Nodes limit reached.\nFile = H:\\zorv\\sources\\felmora\\delaunay_t3, line = 662.\n");
      EXPECT_EQ(stats.budget_left, 0u);
      EXPECT_LE(attached_nodes(c.engine), limit);
      if (lc.extra == 0) {
        EXPECT_EQ(attached_nodes(c.engine), before);
      } else {
        EXPECT_GT(attached_nodes(c.engine), before);
      }
    } else {
      EXPECT_EQ(c.data.warning_code, 0);
      EXPECT_EQ(stats.budget_left, 0xFFFFFFFFu);
      EXPECT_EQ(domain_nodes(c.engine).size(), 441u);
    }
  }
}

// The interrupt handler: answering true at its k-th call.
struct interrupt_probe {
  int answer_at = 0;
  int calls = 0;
  std::vector<double> values;
};
bool interrupt_at(void* pass, double progress) {
  auto* p = static_cast<interrupt_probe*>(pass);
  p->values.push_back(progress);
  return ++p->calls == p->answer_at;
}

// An interruption after an iteration: -10, the mesh of the finished iterations, valid,
// and a progress that never went back; a budget used up in the interrupted iteration
// does not replace -10 by -11.
TEST(RefineLoop, InterruptionKeepsAValidMesh) {
  struct interruption_case {
    const char* name;
    std::int64_t extra;  // limit = attached nodes + extra; negative: no limit
    int answer_at;       // calls: the entry, then one after each iteration
    std::uint32_t steps;
  };
  const interruption_case cases[] = {{"no limit, after iteration 2", -1, 3, 2},
                                     {"limit used up in iteration 1, after it", 40, 2, 1}};
  for (const auto& ic : cases) {
    SCOPED_TRACE(ic.name);
    const std::int64_t extra = ic.extra;
    interrupt_probe probe;
    probe.answer_at = ic.answer_at;
    refine_case c;
    c.engine.settings.interrupt_hdl = interrupt_at;
    c.engine.settings.pass_thru = &probe;
    prepare(c, rectangle(0, 0, 1, 1, 20, 20), diagonal_metric(0.05, 0.05));
    ASSERT_FALSE(HasFatalFailure());
    if (extra >= 0) c.engine.settings.nodes_limit = std::uint32_t(attached_nodes(c.engine) + std::size_t(extra));
    probe.calls = 0;
    probe.values.clear();
    const std::size_t before = domain_nodes(c.engine).size();
    const refine_stats stats = refine(c);
    EXPECT_EQ(c.data.error_code, 0);
    EXPECT_EQ(c.data.warning_code, -10);
    EXPECT_STREQ(c.data.error_name, "INTERRUPTION RAISED");
    EXPECT_EQ(probe.calls, ic.answer_at);
    EXPECT_EQ(stats.steps, ic.steps);
    expect_valid_mesh(c);
    const std::size_t after = domain_nodes(c.engine).size();
    EXPECT_GT(after, before);
    EXPECT_LT(after, 441u);
    for (std::size_t i = 1; i < probe.values.size(); ++i) EXPECT_GE(probe.values[i], probe.values[i - 1]);
    for (double v : probe.values) EXPECT_TRUE(v >= 0.0 && v <= 1.0);
  }
}

// More than 10,000 insertions in one Refine step: the kernel's insertion counter asks the
// handler inside the iterations too, not only between them.
TEST(RefineLoop, LongRefinementIsAskedWhileInserting) {
  interrupt_probe probe;
  probe.answer_at = -1;  // never
  refine_case c;
  c.engine.settings.interrupt_hdl = interrupt_at;
  c.engine.settings.pass_thru = &probe;
  prepare(c, rectangle(0, 0, 1, 1, 110, 110), diagonal_metric(1.0 / 110, 1.0 / 110));
  ASSERT_FALSE(HasFatalFailure());
  probe.calls = 0;
  const refine_stats stats = refine(c);
  EXPECT_EQ(c.data.warning_code, 0);
  EXPECT_GT(domain_nodes(c.engine).size(), 10000u);
  // One call at the entry and one after each iteration but the last, plus the counter's.
  EXPECT_EQ(probe.calls, int(stats.steps) + 1);
}

// Two runs on the same input give bitwise the same mesh, metrics and qualities.
TEST(RefineLoop, RunsAreBitwiseRepeatable) {
  const brindor::metric graded_u = diagonal_metric(0.06, 0.06);
  const metric_field field = [](double x, double) { return diagonal_metric(0.03 + 0.03 * x, 0.03 + 0.03 * x); };
  mesh_snapshot first, second;
  for (mesh_snapshot* s : {&first, &second}) {
    refine_case c;
    prepare(c, rectangle(0, 0, 1.2, 0.8, 28, 18), graded_u, 0xFFFFFFFFu, field);
    ASSERT_FALSE(HasFatalFailure());
    refine(c);
    *s = snapshot_of(c);
  }
  expect_bitwise_equal(first, second);
}

// The local updates and the whole-mesh sweeps they replace give bitwise the same result.
TEST(RefineLoop, LocalUpdatesMatchTheSweeps) {
  struct domain_case {
    const char* name;
    boundary b;
    brindor::metric uniform;
    metric_field field;
    std::uint32_t extra_limit;  // 0: no limit
  };
  const brindor::metric zero(0.0, 0.0, 0.0);
  boundary holed = rectangle(0, 0, 1, 1, 25, 25);
  add_loop(holed, {{0.4, 0.4}, {0.6, 0.4}, {0.6, 0.6}, {0.4, 0.6}}, {5, 5, 5, 5}, false);
  const metric_field graded = [](double x, double) { return diagonal_metric(0.02 + 0.04 * x, 0.02 + 0.04 * x); };
  const metric_field coarse_left = [](double x, double) {
    return x < 1e-9 ? diagonal_metric(0.02, 0.02) : diagonal_metric(0.05, 0.05);
  };
  const domain_case cases[] = {
      {"square, uniform metric", rectangle(0, 0, 1, 1, 20, 20), diagonal_metric(0.05, 0.05), nullptr, 0},
      {"anisotropic rectangle", rectangle(0, 0, 1, 1, 10, 100), diagonal_metric(0.1, 0.01), nullptr, 0},
      {"L-shape", l_shape(15), diagonal_metric(1.0 / 15, 1.0 / 15), nullptr, 0},
      {"square with a hole", holed, diagonal_metric(0.04, 0.04), nullptr, 0},
      {"two sub-domains sharing a side", two_squares(12), diagonal_metric(1.0 / 12, 1.0 / 12), nullptr, 0},
      {"graded boundary, uniform metric", rectangle(0, 0, 1, 1, 30, 30), diagonal_metric(0.04, 0.04), graded, 0},
      {"fine left side, gradation", rectangle(0, 0, 1, 1, 20, 20), diagonal_metric(0.05, 0.05), coarse_left, 0},
      {"graded boundary, no uniform metric", rectangle(0, 0, 1, 1, 30, 30), zero, graded, 0},
      {"mismatched boundary", rectangle(0, 0, 1.3, 0.7, 17, 9), diagonal_metric(0.05, 0.05), nullptr, 0},
      {"node limit", rectangle(0, 0, 1, 1, 20, 20), diagonal_metric(0.05, 0.05), nullptr, 150},
  };
  for (const auto& dc : cases) {
    SCOPED_TRACE(dc.name);
    mesh_snapshot snaps[2];
    refine_stats stats[2];
    for (int mode = 0; mode < 2; ++mode) {
      refine_case c;
      prepare(c, dc.b, dc.uniform, 0xFFFFFFFFu, dc.field);
      ASSERT_FALSE(HasFatalFailure());
      if (dc.extra_limit != 0)
        c.engine.settings.nodes_limit = std::uint32_t(attached_nodes(c.engine) + dc.extra_limit);
      stats[mode] = refine(c, mode == 1);
      EXPECT_EQ(stats[mode].list_check_failures, 0u);
      expect_valid_mesh(c);
      snaps[mode] = snapshot_of(c);
    }
    EXPECT_EQ(stats[0].steps, stats[1].steps);
    expect_bitwise_equal(snaps[0], snaps[1]);
  }
}

// Memory running out anywhere in the Refine step escapes as std::bad_alloc (the run
// reports -199) instead of ending the refinement as if it had finished; the mesh stays
// valid and the loop's progress bars are gone.
TEST(RefineLoop, MemoryFailureEscapesAndLeavesAValidMesh) {
  const boundary b = rectangle(0, 0, 1, 1, 16, 16);
  const brindor::metric U = diagonal_metric(1.0 / 16, 1.0 / 16);
  std::uint64_t total = 0;
  {
    refine_case c;
    prepare(c, b, U);
    ASSERT_FALSE(HasFatalFailure());
    const std::uint64_t before = zorv::pexum::allocation_count();
    refine(c);
    total = zorv::pexum::allocation_count() - before;
  }
  ASSERT_GT(total, 20u);
  int thrown = 0;
  for (const std::uint64_t k : {std::uint64_t(1), total / 10, total / 4, total / 2, 3 * total / 4, total - 2}) {
    SCOPED_TRACE(k);
    refine_case c;
    prepare(c, b, U);
    ASSERT_FALSE(HasFatalFailure());
    zorv::pexum::fail_allocation_at(k);
    try {
      refine(c);
    } catch (const std::bad_alloc&) {
      ++thrown;
    }
    zorv::pexum::clear_allocation_failure();
    expect_valid_mesh(c);
    EXPECT_EQ(c.root->child(3)->child_count(), 0u);
    EXPECT_EQ(c.data.error_code, 0);
  }
  EXPECT_GT(thrown, 0);
}

// Without a metric source of the engine's, the refinement uses the engine's own
// triangulation (the source is never null).
TEST(RefineLoop, NullSourceUsesTheOwnTriangulation) {
  refine_case c;
  prepare(c, rectangle(0, 0, 1, 1, 10, 10), diagonal_metric(0.1, 0.1));
  ASSERT_FALSE(HasFatalFailure());
  durmont::refine_with_nodes_limit(c.engine, static_cast<brindor::metric_sources_T3*>(nullptr));
  EXPECT_EQ(c.data.error_code, 0);
  expect_valid_mesh(c);
  EXPECT_EQ(domain_nodes(c.engine).size(), 121u);
}

// Nothing runs without a task or after an interruption.
TEST(RefineLoop, NothingWithoutTaskOrAfterInterruption) {
  refine_case c;
  prepare(c, rectangle(0, 0, 1, 1, 10, 10), diagonal_metric(0.1, 0.1));
  ASSERT_FALSE(HasFatalFailure());
  const std::size_t before = c.engine.node_slots();
  brindor::task_T3_ref task = c.engine.task;
  c.engine.task = brindor::task_T3_ref();
  durmont::refine_with_nodes_limit(c.engine);
  EXPECT_EQ(c.engine.node_slots(), before);
  c.engine.task = task;
  c.data.warning_code = -10;
  durmont::refine_with_nodes_limit(c.engine);
  EXPECT_EQ(c.engine.node_slots(), before);
}

}  // namespace
