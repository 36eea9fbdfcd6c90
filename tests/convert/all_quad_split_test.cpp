// The all-quad split: the pair map, the split map (chain middle nodes, opposite middle
// nodes and their gap, interior mid-edge nodes, centres), the merge of hard-node balls and
// the split of every element into quadrangles through the all-quad driver, each result
// checked as a finished mesh and against the store's invariants.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/all_quad_cases.h"
#include "convert/all_quad_driver.h"
#include "convert/hard_node_balls.h"
#include "convert/node_pair_map.h"
#include "convert/quad_split_map.h"
#include "convert/split_into_quads.h"
#include "measures/shape_quality.h"
#include "measures/store_qualities.h"
#include "measures/background_mesh.h"
#include "mesh/hard_entity_marker.h"
#include "support/mesh_checker.h"
#include "support/store_checker.h"

namespace {

using namespace all_quad_test;
using brindor::Delaunay_Q4;

TEST(NodePairMap, OrderedAndUnorderedKeys) {
  brindor::node_pair_map ordered(true), unordered(false);
  for (u32 i = 0; i < 1000; ++i) {
    ordered.set(i, i + 1, 2 * i);
    unordered.set(i + 1, i, 3 * i);
  }
  EXPECT_EQ(ordered.size(), 1000u);
  for (u32 i = 0; i < 1000; ++i) {
    EXPECT_EQ(ordered.find(i, i + 1), 2 * i);
    EXPECT_EQ(ordered.find(i + 1, i), NONE);
    EXPECT_EQ(unordered.find(i, i + 1), 3 * i);
    EXPECT_EQ(unordered.find(i + 1, i), 3 * i);
  }
  ordered.set(5, 6, 77);
  EXPECT_EQ(ordered.find(5, 6), 77u);
  EXPECT_EQ(ordered.size(), 1000u);
  EXPECT_FALSE(ordered.contains(NONE, NONE));
  ordered.clear();
  EXPECT_TRUE(ordered.empty());
  EXPECT_EQ(ordered.find(5, 6), NONE);
}

TEST(AllQuadSplit, TrianglesBecomeQuadranglesThroughTheMiddleNodes) {
  engine_case c = two_triangle_square();
  brindor::quad_split_map map(c.engine);
  const std::uint64_t quads = c.convert(map);
  EXPECT_EQ(c.data.error_code, 0) << c.data.error_name;
  EXPECT_EQ(c.triangles(), 0u);
  EXPECT_EQ(quads, c.engine.element_slots());
  const auto r = c.check(4.0, c.fine_boundary());
  EXPECT_TRUE(r.ok()) << r.text();
  // The middle nodes keep their positions and are the targets of their chain edges.
  for (std::size_t k = 0; k < map.middle_nodes.size(); ++k) {
    const u32 m = map.middle_nodes[k];
    EXPECT_EQ(map.targets(0, k), c.engine.pos.matrix(0, m));
    EXPECT_EQ(map.targets(1, k), c.engine.pos.matrix(1, m));
  }
  // The requested metric is back: the coarse metrics were multiplied by 4.
  EXPECT_EQ(c.engine.metrics(0, 0), 4.0);
}

TEST(AllQuadSplit, QuadranglesBecomeFourAndShareTheirMidEdgeNodes) {
  engine_case c = quad_grid(3);
  brindor::quad_split_map map(c.engine);
  const std::uint64_t quads = c.convert(map);
  EXPECT_EQ(c.data.error_code, 0);
  // Every coarse square gives four squares: the boundary ones keep their plain pieces.
  EXPECT_EQ(quads, 36u);
  EXPECT_EQ(c.engine.element_slots(), 36u);
  EXPECT_GT(brindor::qmin_live_elements(c.engine), 0.99);
  // 16 grid nodes, 12 middle nodes, 12 interior mid-edge nodes, 9 centres.
  std::size_t held = 0;
  for (std::size_t n = 0; n < c.engine.node_slots(); ++n) held += c.engine.node_element[n] != NONE;
  EXPECT_EQ(held, 49u);
  const auto r = c.check(9.0, c.fine_boundary());
  EXPECT_TRUE(r.ok()) << r.text();
}

TEST(AllQuadSplit, RunsAreBitwiseTheSame) {
  engine_case a = two_triangle_square(), b = two_triangle_square();
  brindor::quad_split_map ma(a.engine), mb(b.engine);
  a.convert(ma);
  b.convert(mb);
  ASSERT_EQ(a.engine.element_slots(), b.engine.element_slots());
  ASSERT_EQ(a.engine.node_slots(), b.engine.node_slots());
  for (std::size_t e = 0; e < a.engine.element_slots(); ++e)
    for (int r = 0; r < 4; ++r) EXPECT_EQ(a.engine.connectivity.matrix(r, e), b.engine.connectivity.matrix(r, e));
  for (std::size_t n = 0; n < a.engine.node_slots(); ++n)
    for (int d = 0; d < 2; ++d) EXPECT_EQ(a.engine.pos.matrix(d, n), b.engine.pos.matrix(d, n));
}

TEST(AllQuadSplit, ChainEdgeListedTwiceWithTwoMiddleNodesIsAnIrregularBoundary) {
  engine_case c = two_triangle_square();
  // The first chain edge again, with another middle node.
  zorv::dense2D<unsigned> chains(2, 5);
  zorv::dense1D<unsigned> middles(5);
  for (std::size_t k = 0; k < 4; ++k) {
    chains(0, k) = c.chains(0, k);
    chains(1, k) = c.chains(1, k);
    middles[k] = c.middles[k];
  }
  chains(0, 4) = 0;
  chains(1, 4) = 1;
  middles[4] = 6;
  c.chains = chains;
  c.middles = middles;
  brindor::quad_split_map map(c.engine);
  c.convert(map);
  EXPECT_EQ(c.data.error_code, -108);
  EXPECT_STREQ(c.data.error_name, "IRREGULAR BOUNDARY ERROR");
  EXPECT_EQ(std::string(c.data.error_msg),
            "Discretise more irregular boundaries\nFile = H:\\zorv\\sources\\calvast\\delaunay_q4, line = 1075.\n");
  EXPECT_TRUE(map.empty());
  // The coarse mesh stays (its two triangles, or the quadrangle of their pairing), its
  // metrics at the requested scale.
  EXPECT_LE(c.engine.element_slots(), 2u);
  for (u32 m = 4; m < 8; ++m) EXPECT_FALSE(c.holds_node(m));
  EXPECT_EQ(c.engine.metrics(0, 0), 4.0);
}

TEST(AllQuadSplit, BoundarySideThatIsNoChainEdgeFailsTheMap) {
  engine_case c = two_triangle_square();
  brindor::quad_split_map map(c.engine);
  zorv::dense2D<unsigned> chains(2, 3);
  zorv::dense1D<unsigned> middles(3);
  for (std::size_t k = 0; k < 3; ++k) {
    chains(0, k) = c.chains(0, k);
    chains(1, k) = c.chains(1, k);
    middles[k] = c.middles[k];
  }
  EXPECT_FALSE(brindor::build_quad_split_map(map, chains, middles, {}, {}, 1));
  EXPECT_TRUE(map.empty());
}

TEST(AllQuadSplit, PoorPiecesOnAChainGiveAnotherValidFilling) {
  // The middle node of the side y = 0 moved off the straight coarse edge: into the domain,
  // out of it, and along the edge towards a corner.
  struct off_case {
    const char* what;
    xy middle;
    double area;
  };
  for (const off_case& oc : {off_case{"inward", {1.0, 0.6}, 4.0 - 0.6}, off_case{"outward", {1.0, -0.5}, 4.5},
                             off_case{"towards a corner", {0.25, 0.0}, 4.0}}) {
    engine_case c = two_triangle_square();
    c.engine.pos.matrix(0, 4) = oc.middle.x;
    c.engine.pos.matrix(1, 4) = oc.middle.y;
    brindor::quad_split_map map(c.engine);
    c.convert(map);
    EXPECT_EQ(c.data.error_code, 0) << oc.what;
    EXPECT_EQ(c.triangles(), 0u) << oc.what;
    EXPECT_TRUE(c.holds_node(4)) << oc.what;
    EXPECT_GT(brindor::update_element_qualities_Q4(c.engine, true), 1e-12) << oc.what;
    const auto r = c.check(oc.area, c.fine_boundary());
    EXPECT_TRUE(r.ok()) << oc.what << "\n" << r.text();
  }
}

TEST(AllQuadSplit, BackgroundAnswersScaleWithTheCoarseMetricsAndBackExactly) {
  engine_case c = two_triangle_square();
  const auto& C = c.engine.connectivity.matrix;
  zorv::dense2D<unsigned> tris(3, 2);
  for (std::size_t e = 0; e < 2; ++e)
    for (int r = 0; r < 3; ++r) tris(r, e) = C(r, e);
  const double lo[2] = {0, 0}, hi[2] = {2, 2};
  unsigned line = 0;
  ASSERT_EQ(brindor::build_background_mesh_Q4(c.engine.background_source, c.engine, tris, lo, hi, line), 1);
  const double p[2] = {0.7, 0.4};
  brindor::metric before, coarse, after;
  ASSERT_TRUE(brindor::background_metric_at_point(c.engine.background_source, p, before));
  c.engine.background_source.scale_metrics(0.25);
  ASSERT_TRUE(brindor::background_metric_at_point(c.engine.background_source, p, coarse));
  c.engine.background_source.scale_metrics(4.0);
  ASSERT_TRUE(brindor::background_metric_at_point(c.engine.background_source, p, after));
  EXPECT_DOUBLE_EQ(coarse.m11, 0.25 * before.m11);
  EXPECT_DOUBLE_EQ(coarse.m22, 0.25 * before.m22);
  EXPECT_EQ(after.m11, before.m11);
  EXPECT_EQ(after.m12, before.m12);
  EXPECT_EQ(after.m22, before.m22);
  // Through the driver: the split's new nodes take the background metric at the requested
  // scale, and the background is back as it was.
  brindor::quad_split_map map(c.engine);
  std::uint64_t quads = 0;
  brindor::convert_all_quad(c.engine, c.chains, c.middles, map, 1, true, quads, c.engine.task);
  EXPECT_EQ(c.data.error_code, 0);
  ASSERT_TRUE(brindor::background_metric_at_point(c.engine.background_source, p, after));
  EXPECT_EQ(after.m11, before.m11);
  for (std::size_t n = 8; n < c.engine.node_slots(); ++n) {
    if (c.engine.node_element[n] == NONE) continue;
    EXPECT_DOUBLE_EQ(c.engine.metrics(0, n), 1.0) << "node " << n;
    EXPECT_DOUBLE_EQ(c.engine.metrics(2, n), 1.0) << "node " << n;
  }
}

// Two unit squares side by side over [0, 2] x [0, 1], each of two triangles and its own
// colour; their shared edge (1, 0)-(1, 1) is a chain edge of both loops with the middle
// nodes given.
engine_case two_squares(xy left_middle, xy right_middle) {
  return engine_case(
      {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1},  // 0..5
       {0.5, 0}, {1.5, 0}, {2, 0.5}, {1.5, 1}, {0.5, 1}, {0, 0.5}, left_middle, right_middle},  // 6..13
      {{0, 1, 4, NONE}, {0, 4, 5, NONE}, {1, 2, 3, NONE}, {1, 3, 4, NONE}},
      {{0, 1, 6}, {1, 4, 12}, {4, 5, 10}, {5, 0, 11}, {1, 2, 7}, {2, 3, 8}, {3, 4, 9}, {4, 1, 13}}, {0, 0, 1, 1});
}

TEST(AllQuadSplit, OppositeMiddleNodesAreExchangedAndTheirLensFilled) {
  struct lens_case {
    const char* what;
    xy left, right;
    std::int32_t orientation;
    bool exchanged;
    std::size_t gap_triangles;
  };
  const std::vector<lens_case> cases = {
      // The left loop's middle node lies right of the edge: the loops overlap.
      {"overlap, +1", {1.1, 0.5}, {0.9, 0.5}, 1, true, 2},
      {"overlap, 0", {1.1, 0.5}, {0.9, 0.5}, 0, true, 0},
      // Each middle node on its own side: nothing changes (a hole between the loops).
      {"apart, +1", {0.9, 0.5}, {1.1, 0.5}, 1, false, 0},
      {"apart, -1", {0.9, 0.5}, {1.1, 0.5}, -1, false, 2},
  };
  for (const lens_case& lc : cases) {
    engine_case c = two_squares(lc.left, lc.right);
    brindor::quad_split_map map(c.engine);
    ASSERT_TRUE(brindor::build_quad_split_map(map, c.chains, c.middles, {}, {}, lc.orientation)) << lc.what;
    EXPECT_EQ(map.middle_nodes[1], lc.exchanged ? 13u : 12u) << lc.what;
    EXPECT_EQ(map.middle_nodes[7], lc.exchanged ? 12u : 13u) << lc.what;
    EXPECT_EQ(map.targets(0, 1), c.engine.pos.matrix(0, map.middle_nodes[1])) << lc.what;
    EXPECT_EQ(map.chain_map.find(1, 4), map.middle_nodes[1]) << lc.what;
    ASSERT_EQ(map.gap_triangles.cols(), lc.gap_triangles) << lc.what;
    for (std::size_t g = 0; g < map.gap_triangles.cols(); ++g) {
      const u32* t = map.gap_triangles.col(g);
      const zorv::dense2D<double>& p = c.engine.pos.matrix;
      const double cross = (p(0, t[1]) - p(0, t[0])) * (p(1, t[2]) - p(1, t[0])) -
                           (p(1, t[1]) - p(1, t[0])) * (p(0, t[2]) - p(0, t[0]));
      EXPECT_GT(cross, 0.0) << lc.what << " gap " << g;
    }
  }
  // The overlapping loops with orientation +1 give a valid mesh covering both squares, the
  // lens as triangles of a new colour after every quadrangle.
  engine_case c = two_squares({1.1, 0.5}, {0.9, 0.5});
  brindor::quad_split_map map(c.engine);
  const std::uint64_t quads = c.convert(map);
  EXPECT_EQ(c.data.error_code, 0) << c.data.error_name;
  EXPECT_EQ(c.triangles(), 2u);
  EXPECT_EQ(quads, c.engine.element_slots() - 2);
  for (std::size_t e = quads; e < c.engine.element_slots(); ++e) {
    EXPECT_EQ(c.engine.connectivity.matrix(3, e), NONE);
    EXPECT_EQ(c.engine.colors[e], 2u);
  }
  const std::vector<u32> outer = {0, 6, 6, 1, 1, 7, 7, 2, 2, 8, 8, 3, 3, 9, 9, 4, 4, 10, 10, 5, 5, 11, 11, 0};
  const auto r = c.check(2.0, outer);
  EXPECT_TRUE(r.ok()) << r.text();
}

// The triangle (0, 0), (2, 0), (1, 2) cut into three round the node 3 inside it; the
// boundary edges are chain edges with their middle nodes 4, 5, 6 at the midpoints.
engine_case three_triangle_ball(xy inner) {
  return engine_case({{0, 0}, {2, 0}, {1, 2}, inner, {1, 0}, {1.5, 1}, {0.5, 1}},
                     {{0, 1, 3, NONE}, {1, 2, 3, NONE}, {2, 0, 3, NONE}}, {{0, 1, 4}, {1, 2, 5}, {2, 0, 6}});
}

TEST(HardNodeBalls, BallOfThreeTrianglesBecomesOneWithTheNodeAsItsCentre) {
  engine_case c = three_triangle_ball({1.0, 0.7});
  brindor::mark_node(c.engine.hard_marks, 3);
  std::uint64_t triangles = 3;
  zorv::dense1D<unsigned> merged, removed;
  brindor::merge_hard_node_balls(c.engine, triangles, merged, removed);
  ASSERT_EQ(merged.size(), 1u);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0], 3u);
  EXPECT_EQ(triangles, 1u);
  EXPECT_EQ(c.engine.element_slots(), 1u);
  EXPECT_EQ(c.engine.node_element[3], NONE);
  const auto s = brindor_test::check_store(c.engine);
  EXPECT_TRUE(s.ok()) << s.text();

  // Through the driver: the hard node comes back as the centre, at its own position.
  engine_case d = three_triangle_ball({1.0, 0.7});
  brindor::mark_node(d.engine.hard_marks, 3);
  brindor::quad_split_map map(d.engine);
  d.convert(map);
  EXPECT_EQ(d.data.error_code, 0) << d.data.error_name;
  EXPECT_EQ(d.triangles(), 0u);
  EXPECT_TRUE(d.holds_node(3));
  EXPECT_EQ(d.engine.pos.matrix(0, 3), 1.0);
  EXPECT_EQ(d.engine.pos.matrix(1, 3), 0.7);
  const auto r = d.check(2.0, d.fine_boundary());
  EXPECT_TRUE(r.ok()) << r.text();
}

TEST(HardNodeBalls, BallsThatMustStayAreNotMerged) {
  struct ball_case {
    const char* what;
    bool hard_node, hard_edge;
    std::uint64_t triangles;
  };
  const std::vector<ball_case> cases = {
      {"node not hard", false, false, 3},
      {"hard edge at the node", true, true, 3},
      {"fewer than three triangles counted", true, false, 2},
  };
  for (const ball_case& bc : cases) {
    engine_case c = three_triangle_ball({1.0, 0.7});
    if (bc.hard_node) brindor::mark_node(c.engine.hard_marks, 3);
    if (bc.hard_edge) brindor::mark_edge(c.engine.hard_marks, 3, 1, false);
    std::uint64_t triangles = bc.triangles;
    zorv::dense1D<unsigned> merged, removed;
    brindor::merge_hard_node_balls(c.engine, triangles, merged, removed);
    EXPECT_TRUE(merged.empty()) << bc.what;
    EXPECT_EQ(c.engine.element_slots(), 3u) << bc.what;
    EXPECT_EQ(triangles, bc.triangles) << bc.what;
  }
  // An open ball: a boundary node of the mesh is never merged.
  engine_case c = three_triangle_ball({1.0, 0.7});
  brindor::mark_node(c.engine.hard_marks, 0);
  std::uint64_t triangles = 3;
  zorv::dense1D<unsigned> merged, removed;
  brindor::merge_hard_node_balls(c.engine, triangles, merged, removed);
  EXPECT_TRUE(merged.empty());
}

// The square [0, 3]^2 in six triangles round two adjacent inner nodes 4 and 5, each with a
// ball of four triangles; middle nodes 6.. at the side midpoints.
engine_case two_inner_nodes() {
  return engine_case({{0, 0}, {3, 0}, {3, 3}, {0, 3}, {1, 1.5}, {2, 1.5}, {1.5, 0}, {3, 1.5}, {1.5, 3}, {0, 1.5}},
                     {{0, 1, 5, NONE}, {0, 5, 4, NONE}, {1, 2, 5, NONE}, {2, 3, 4, NONE}, {2, 4, 5, NONE}, {3, 0, 4, NONE}},
                     {{0, 1, 6}, {1, 2, 7}, {2, 3, 8}, {3, 0, 9}});
}

TEST(HardNodeBalls, TwoAdjacentLowValenceHardNodesBothSurvive) {
  engine_case c = two_inner_nodes();
  brindor::mark_node(c.engine.hard_marks, 4);
  brindor::mark_node(c.engine.hard_marks, 5);
  brindor::quad_split_map map(c.engine);
  c.convert(map);
  EXPECT_EQ(c.data.error_code, 0) << c.data.error_name;
  EXPECT_EQ(c.triangles(), 0u);
  EXPECT_TRUE(c.holds_node(4));
  EXPECT_TRUE(c.holds_node(5));
  const auto r = c.check(9.0, c.fine_boundary());
  EXPECT_TRUE(r.ok()) << r.text();
}

TEST(HardNodeBalls, BallOfFourTrianglesBecomesAQuadrangle) {
  engine_case c = two_inner_nodes();
  brindor::mark_node(c.engine.hard_marks, 5);
  std::uint64_t triangles = 6;
  zorv::dense1D<unsigned> merged, removed;
  brindor::merge_hard_node_balls(c.engine, triangles, merged, removed);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(removed[0], 5u);
  EXPECT_EQ(triangles, 2u);
  ASSERT_LT(merged[0], c.engine.element_slots());
  EXPECT_NE(c.engine.connectivity.matrix(3, merged[0]), NONE);
  EXPECT_EQ(c.engine.node_element[5], NONE);
  const auto s = brindor_test::check_store(c.engine);
  EXPECT_TRUE(s.ok()) << s.text();
}

}  // namespace
