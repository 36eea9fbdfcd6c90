// Edge size qualities: folding, the traced length with its fallbacks, the edges measured
// around a node in closed and open balls (quadrangles and triangles), and the edge-length
// histogram of a small mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "brask/histogram.h"
#include "measures/edge_quality.h"
#include "measures_helpers.h"

namespace {

using brindor::metric;
using namespace measures_test;

// Fills the fourth row of a triangle's column in a table that also has room for quadrangles.
constexpr std::uint32_t NO = durev::NO_NODE;

// Folding replaces a length above 1 by its inverse, so edges that are too long and too short by
// the same factor score alike: 2 and 0.5 both give 0.5.
TEST(EdgeQuality, FoldAndEndMetricLength) {
  const auto pos = positions({{0, 0}, {2, 0}, {0.5, 0}});
  const auto ms = uniform_metrics(3, metric(1, 0, 1));
  EXPECT_EQ(brindor::edge_size_quality(pos, ms, 0, 1, false), 2.0);
  EXPECT_EQ(brindor::edge_size_quality(pos, ms, 0, 1, true), 0.5);
  EXPECT_EQ(brindor::edge_size_quality(pos, ms, 0, 2, false), 0.5);
  EXPECT_EQ(brindor::edge_size_quality(pos, ms, 0, 2, true), 0.5);
  EXPECT_EQ(brindor::fold_length(4.0), 0.25);
  // A zero length stays 0, so a collapsed edge gets the worst quality instead of a division by
  // zero.
  EXPECT_EQ(brindor::fold_length(0.0), 0.0);
}

// One tracer behaviour: traced is the length it writes, succeeds is what it returns, and expected
// is the unfolded result.
struct trace_case {
  const char* name;
  bool trace;
  bool succeeds;
  double traced;
  double expected;
};

TEST(EdgeQuality, TracedLengthAndFallbacks) {
  const auto pos = positions({{0, 0}, {2, 0}});
  const auto ms = uniform_metrics(2, metric(1, 0, 1));
  const trace_case cases[] = {
      {"traced", true, true, 3.0, 3.0},
      {"trace off", false, true, 3.0, 2.0},
      {"trace failed", true, false, 3.0, 2.0},
      {"traced length 0", true, true, 0.0, 2.0},
      {"traced length NaN", true, true, std::nan(""), 2.0},
  };
  for (const auto& k : cases) {
    int calls = 0;
    // Writes its length even when it reports failure, so the "trace failed" row also checks that a
    // value from a failed trace is not used. The straight length 2 must come back instead.
    auto tracer = [&](std::uint32_t a, std::uint32_t b, double& l) {
      ++calls;
      EXPECT_EQ(a, 0u);
      EXPECT_EQ(b, 1u);
      l = k.traced;
      return k.succeeds;
    };
    EXPECT_EQ(brindor::edge_size_quality(pos, ms, 0, 1, false, k.trace, tracer), k.expected) << k.name;
    // The inverse is the folded value because every expected length in the table is greater than
    // 1.
    EXPECT_EQ(brindor::edge_size_quality(pos, ms, 0, 1, true, k.trace, tracer), 1.0 / k.expected) << k.name;
    // Two calls come from the unfolded and the folded query, one each; with tracing off the tracer
    // must not be called.
    EXPECT_EQ(calls, k.trace ? 2 : 0) << k.name;
  }
}

// Ball of node 0 with neighbours 1..k in turning order: element i is (0, n_i, n_{i+1}).
zorv::dense2D<std::uint32_t> fan(std::uint32_t k, bool closed, std::size_t rows) {
  // An open ball with k neighbours has k - 1 elements, since no element joins the last neighbour
  // to the first.
  const std::uint32_t count = closed ? k : k - 1;
  zorv::dense2D<std::uint32_t> ball(rows, count, NO);
  for (std::uint32_t i = 0; i < count; ++i) {
    ball(0, i) = 0;
    ball(1, i) = 1 + i;
    // The remainder closes the ring: with k = 6 the last element, i = 5, gets neighbour 1 again.
    // In an open ball i stops at k - 2, so nothing wraps.
    ball(2, i) = 1 + (i + 1) % k;
  }
  return ball;
}

TEST(EdgeQuality, EdgesMeasuredAroundANode) {
  struct ball_case {
    const char* name;
    zorv::dense2D<std::uint32_t> ball;
    // Only edges shared by two successive elements count. An open ball of 3 triangles has 4 edges
    // at the node but 2 shared ones, and a single element has none.
    std::size_t measured;
  };
  zorv::dense2D<std::uint32_t> mixed(4, 4, NO);  // two quadrangles, two triangles, closed
  // Each row here is one element; the loop below stores it as a column. Node 0 stands at different
  // local positions: in {5, 6, 0, 4} its neighbours are 6 and 4, while 5 lies across the diagonal
  // and must not be measured. The shared edges lead to 1, 3, 4 and 6.
  const std::uint32_t cols[4][4] = {{0, 1, 2, 3}, {0, 3, 4, NO}, {5, 6, 0, 4}, {0, 6, 1, NO}};
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) mixed(i, j) = cols[j][i];
  const ball_case cases[] = {
      {"closed ball of 6 triangles", fan(6, true, 3), 6},
      {"open ball of 3 triangles", fan(4, false, 3), 2},
      {"closed ball in a 4-row table", fan(5, true, 4), 5},
      {"closed mixed ball", mixed, 4},
      {"single element", fan(2, false, 3), 0},
      {"no element", zorv::dense2D<std::uint32_t>(3, 0), 0},
  };
  for (const auto& k : cases) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
    double m = 1.0;
    // The callback stands in for the length computation: it records which edges are asked for and
    // returns 1, the ideal length.
    brindor::node_edge_size_quality(k.ball, 0, m, [&](std::uint32_t a, std::uint32_t b) {
      seen.push_back({a, b});
      return 1.0;
    });
    EXPECT_EQ(seen.size(), k.measured) << k.name;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].first, 0u) << k.name;
      // No neighbour may appear twice, which would happen if a shared edge were measured from both
      // of its elements.
      for (std::size_t j = 0; j < i; ++j) EXPECT_NE(seen[i].second, seen[j].second) << k.name;
    }
  }
}

TEST(EdgeQuality, NodeQualityIsTheSmallestFoldedLength) {
  // Node 0 at the origin, neighbours at distances 1, 2, 0.8, 1 (closed ball of 4).
  const auto pos = positions({{0, 0}, {1, 0}, {0, 2}, {-0.8, 0}, {0, -1}});
  const auto ms = uniform_metrics(5, metric(1, 0, 1));
  const auto ball = fan(4, true, 3);
  // The folded lengths are 1, 0.5, 0.8 and 1, so the edge of length 2 decides the result.
  EXPECT_DOUBLE_EQ(brindor::node_edge_size_quality(ball, 0, pos, ms), 0.5);
  double m = 0.3;
  brindor::node_edge_size_quality(ball, 0, pos, ms, m);
  EXPECT_EQ(m, 0.3);  // a running minimum
  // An element that does not hold the node breaks the chain instead of reading past it.
  auto broken = fan(4, true, 3);
  // Overwrites element 2, formerly (0, 3, 4), with three nodes that do not include node 0.
  broken(0, 2) = 4;
  broken(1, 2) = 2;
  broken(2, 2) = 1;
  std::size_t calls = 0;
  double m2 = 1.0;
  brindor::node_edge_size_quality(broken, 0, m2, [&](std::uint32_t, std::uint32_t) {
    ++calls;
    return 1.0;
  });
  // Half of the four edges an intact closed ball of this size would yield.
  EXPECT_EQ(calls, 2u);
}

// Square of side 0.95 split by a diagonal: five edges, four of 0.95 and one diagonal.
TEST(EdgeQuality, EdgeLengthHistogram) {
  const auto pos = positions({{0, 0}, {0.95, 0}, {0.95, 0.95}, {0, 0.95}});
  const auto ms = uniform_metrics(4, metric(1, 0, 1));
  const std::uint32_t edges[5][2] = {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 0}};
  // The 21 bounds delimit 20 classes, class i running from bounds[i] to bounds[i + 1]. The last
  // bound is LARGEST_DOUBLE, so lengths above 10 still find a class.
  zorv::dense1D<double> bounds(21);
  const double b[21] = {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.11, 1.25, 1.43, 1.67, 2, 2.5, 3.33, 5, 10,
                        brindor::LARGEST_DOUBLE};
  for (int i = 0; i < 21; ++i) bounds[i] = b[i];
  zorv::brask::histogram h(bounds);
  h.process(50.0);  // cleared first
  std::size_t next = 0;
  brindor::edge_length_histogram(
      pos, ms,
      [&](std::uint32_t& a, std::uint32_t& c) {
        // The edge source signals its end by returning false, and then leaves both node numbers
        // untouched.
        if (next == 5) return false;
        a = edges[next][0];
        c = edges[next][1];
        ++next;
        return true;
      },
      h);
  // Five and not six: the 50.0 entered beforehand is gone.
  EXPECT_EQ(h.total_hits(), 5u);
  EXPECT_EQ(h.hits(9), 4u);   // [0.9, 1.0)
  EXPECT_EQ(h.hits(12), 1u);  // [1.25, 1.43)
  EXPECT_NEAR(h.max_value(), 1.3435028842544403, 1e-15);

  // The same edges as a table, one column per edge.
  zorv::dense2D<std::uint32_t> list(2, 5);
  for (int j = 0; j < 5; ++j) {
    list(0, j) = edges[j][0];
    list(1, j) = edges[j][1];
  }
  // Starts empty; edge_lengths gives it one entry per column, in the order of the list, so entry 2
  // is the diagonal 0.95 sqrt(2).
  zorv::dense1D<double> lengths;
  ASSERT_TRUE(brindor::edge_lengths(pos, ms, list, lengths));
  ASSERT_EQ(lengths.size(), 5u);
  EXPECT_DOUBLE_EQ(lengths[0], 0.95);
  EXPECT_NEAR(lengths[2], 1.3435028842544403, 1e-15);
}

}  // namespace
