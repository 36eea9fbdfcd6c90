// Node smoothing and element moves on the quad engine's mixed mesh (and node smoothing on
// the triangle store): a unit grid is a fixed point bit for bit, boundary, locked and
// element-less nodes never move, with shape weight 1 the worst quality of a ball never
// falls, a folded node is untangled, a move next to a repulsive point is undone, and the
// stored qualities always match the positions.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mesh/node_quadtree.h"
#include "optim/element_mover.h"
#include "optim/node_smoother.h"
#include "optim/optimizer_Q4.h"
#include "optim_test_meshes.h"
#include "quad_test_meshes.h"

namespace {

using brindor::bit_vector;
using quad_test::u32;

// Boundary nodes are included on purpose: leaving fixed nodes alone is the task of the smoother,
// not of its caller.
std::vector<u32> all_nodes(const brindor::Delaunay_Q4& s) {
  std::vector<u32> n;
  for (u32 i = 0; i < s.node_slots(); ++i) n.push_back(i);
  return n;
}

// Stored qualities equal the recomputed ones, bit for bit.
void expect_qualities_current(brindor::Delaunay_Q4& s) {
  // Exact equality is possible because the same function computes both values from the same input.
  // It fails if a smoother moves a node, or undoes a move, without bringing the qualities of all
  // elements around it up to date.
  for (std::size_t e = 0; e < s.element_slots(); ++e) {
    if (s.is_free_element(e)) continue;
    const double q = brindor::shape_quality_aniso_Q4(s.shape_work, s.pos.matrix, s.metrics, s.connectivity.matrix.col(e));
    EXPECT_EQ(q, s.qualities[e]) << "element " << e;
  }
}

TEST(NodeSmoothing, UnitGridIsAFixedPoint) {
  {
    brindor::Delaunay_Q4 s;
    quad_test::fill(s, {5, 5, 0.0, quad_test::cells::quads, true});
    const quad_test::mesh_state before = quad_test::state_of(s);
    brindor::node_smoother_Q4 smoother(s, nullptr, true, false, false);
    const std::vector<u32> nodes = all_nodes(s);
    // The return value is a gain factor: 1 means that no node was moved, and more than 1 that
    // something improved.
    for (const double t : {1.0, 0.6}) EXPECT_EQ(smoother.smooth_nodes(nodes.data(), nodes.data() + nodes.size(), t), 1.0);
    brindor::element_mover mover(s, nullptr, false);
    // An empty bit vector means that no node is locked beyond those the mover itself holds fixed.
    for (u32 e = 0; e < s.element_slots(); ++e) EXPECT_EQ(mover.move_element(e, 1.0, bit_vector()), 1.0);
    EXPECT_TRUE(quad_test::state_of(s) == before);
  }
}

TEST(NodeSmoothing, BoundaryAndElementlessNodesNeverMove) {
  brindor::Delaunay_Q4 s;
  const quad_test::grid_layout g{5, 5, 0.3, quad_test::cells::mixed, true};
  quad_test::fill(s, g);
  const double p[2] = {2.5, 2.5}, m[3] = {1.0, 0.0, 1.0};
  // This node lies in the interior, where nothing but its lack of elements keeps it from moving:
  // there is no ball to measure.
  const u32 loose = brindor::add_node_Q4(s, p, m);
  const quad_test::mesh_state before = quad_test::state_of(s);
  brindor::node_smoother_Q4 smoother(s, nullptr, true, false, false);
  // Nodes 0, 4, 20 and 24 are the corners of the 5 x 5 grid and node 1 lies on a side, so corner
  // and side nodes are both covered.
  std::vector<u32> nodes = {0, 1, 4, 20, 24, loose};
  EXPECT_EQ(smoother.smooth_nodes(nodes.data(), nodes.data() + nodes.size(), 1.0), 1.0);
  EXPECT_TRUE(quad_test::state_of(s) == before);
}

TEST(NodeSmoothing, ShapeWeightOneNeverLowersTheWorstQuality) {
  for (const quad_test::cells kind : {quad_test::cells::quads, quad_test::cells::mixed, quad_test::cells::triangles})
    for (const double jitter : {0.15, 0.3}) {
      brindor::Delaunay_Q4 s;
      const quad_test::grid_layout g{7, 6, jitter, kind, true};
      quad_test::fill(s, g);
      const quad_test::quality_figures before = quad_test::recomputed(s);
      brindor::node_smoother_Q4 smoother(s, nullptr, true, false, false);
      const std::vector<u32> nodes = all_nodes(s);
      for (int round = 0; round < 3; ++round) {
        // The floor is taken anew in each round, which is stricter than comparing with the start
        // alone: a round that gained and a later one that lost part of it would fail. The strict
        // gains are asked only of the three rounds together.
        const double qmin = quad_test::recomputed(s).min;
        smoother.smooth_nodes(nodes.data(), nodes.data() + nodes.size(), 1.0);
        EXPECT_GE(quad_test::recomputed(s).min, qmin);
      }
      const quad_test::quality_figures after = quad_test::recomputed(s);
      EXPECT_GT(after.min, before.min);
      EXPECT_GT(after.mean, before.mean);
      expect_qualities_current(s);
      quad_test::expect_valid(s, g);
    }
}

TEST(NodeSmoothing, FoldedNodeIsUntangled) {
  brindor::Delaunay_Q4 s;
  const quad_test::grid_layout g{5, 5, 0.0, quad_test::cells::quads, true};
  quad_test::fill(s, g);
  // Node (2, 2) pushed past its right neighbour column: two of its quadrangles fold.
  quad_test::move_node(s, quad_test::node_id(g, 2, 2), 3.3, 2.1);
  ASSERT_LT(quad_test::recomputed(s).min, 0.0);
  brindor::node_smoother_Q4 smoother(s, nullptr, true, false, false);
  const std::vector<u32> nodes = all_nodes(s);
  double r = 1.0;
  // One pass need not undo the fold, so up to 30 are allowed, ending once the worst quality passes
  // 0.1. The largest factor is kept, because a late round may return 1 even though an earlier one
  // moved the node.
  for (int round = 0; round < 30 && quad_test::recomputed(s).min <= 0.1; ++round)
    r = std::max(r, smoother.smooth_nodes(nodes.data(), nodes.data() + nodes.size(), 1.0));
  EXPECT_GT(r, 1.0);
  EXPECT_GT(quad_test::recomputed(s).min, 0.1);
  expect_qualities_current(s);
  quad_test::expect_valid(s, g);
}

TEST(NodeSmoothing, TriangleBallsOnlySkipsNodesWithAQuadrangle) {
  brindor::Delaunay_Q4 s;
  quad_test::fill(s, {6, 6, 0.3, quad_test::cells::mixed, true});
  const quad_test::mesh_state before = quad_test::state_of(s);
  // The last argument restricts smoothing to nodes whose ball consists of triangles only.
  brindor::node_smoother_Q4 smoother(s, nullptr, true, false, true);
  const std::vector<u32> nodes = all_nodes(s);
  // In this mixed grid every interior node has a quadrangle in its ball.
  EXPECT_EQ(smoother.smooth_nodes(nodes.data(), nodes.data() + nodes.size(), 1.0), 1.0);
  EXPECT_TRUE(quad_test::state_of(s) == before);
}

TEST(NodeSmoothing, MoveNextToARepulsivePointIsUndone) {
  brindor::Delaunay_Q4 s;
  const quad_test::grid_layout g{3, 3, 0.0, quad_test::cells::quads, true};
  quad_test::fill(s, g);
  const u32 centre = quad_test::node_id(g, 1, 1);
  quad_test::move_node(s, centre, 1.3, 1.2);
  // Without a repulsive point the node goes back toward (1, 1).
  {
    brindor::Delaunay_Q4 free_mesh;
    quad_test::fill(free_mesh, g);
    quad_test::move_node(free_mesh, centre, 1.3, 1.2);
    brindor::node_smoother_Q4 sm(free_mesh, nullptr, true, false, false);
    EXPECT_GT(sm.smooth_nodes(&centre, &centre + 1, 1.0), 1.0);
  }
  // A repulsive point at (1, 1): every improving position lies within 0.707 of it.
  const double p[2] = {1.0, 1.0}, m[3] = {1.0, 0.0, 1.0};
  const u32 rp = brindor::add_node_Q4(s, p, m);
  const double lo[2] = {-1.0, -1.0}, hi[2] = {3.0, 3.0};
  // The tree gets a box that contains the whole grid, which spans 0 to 2, before the point goes
  // in. The node is found as repulsive through this tree; adding it to the store alone would not
  // be enough.
  s.quadtree.reinit(lo, hi);
  ASSERT_TRUE(s.quadtree.insert(rp));
  const quad_test::mesh_state before = quad_test::state_of(s);
  brindor::node_smoother_Q4 smoother(s, nullptr, true, false, false);
  EXPECT_EQ(smoother.smooth_nodes(&centre, &centre + 1, 1.0), 1.0);
  EXPECT_TRUE(quad_test::state_of(s) == before);
  // Node 1, 1 is the one interior corner of element 0, so the element move faces the same obstacle
  // and has to be undone bit for bit as well.
  brindor::element_mover mover(s, nullptr, false);
  EXPECT_EQ(mover.move_element(0, 1.0, bit_vector()), 1.0);
  EXPECT_TRUE(quad_test::state_of(s) == before);
}

TEST(NodeSmoothing, AnisotropicMetricWithStarKeepsTheMeshValid) {
  brindor::Delaunay_Q4 s;
  const quad_test::grid_layout g{7, 7, 0.25, quad_test::cells::mixed, true};
  quad_test::fill(s, g);
  // Sizes varying strongly along x: the star carries the metric with the node.
  for (u32 n = 0; n < s.node_slots(); ++n) {
    const double x = s.pos.matrix(0, n);
    // The size goes from 0.3 at x = 0 to 3.3 at x = 6, so the first metric entry falls from about
    // 11.1 to 0.09. A node moved along x therefore needs a clearly different metric, which is why
    // each metric is checked for validity after smoothing.
    const double h = 0.3 + 0.5 * x;
    s.metrics(0, n) = 1.0 / (h * h);
    s.metrics(1, n) = 0.0;
    s.metrics(2, n) = 1.0;
  }
  // Replacing the metrics made the stored qualities stale, and the smoother judges its moves
  // against them.
  brindor::update_element_qualities_Q4(s, false);
  brindor::node_smoother_Q4 smoother(s, nullptr, true, false, false);
  const std::vector<u32> nodes = all_nodes(s);
  for (const double t : {1.0, 0.6}) smoother.smooth_nodes(nodes.data(), nodes.data() + nodes.size(), t);
  for (u32 n = 0; n < s.node_slots(); ++n)
    EXPECT_TRUE(brindor::metric_is_valid(s.metrics(0, n), s.metrics(1, n), s.metrics(2, n))) << n;
  expect_qualities_current(s);
  quad_test::expect_valid(s, g);
  EXPECT_GT(quad_test::recomputed(s).min, 0.0);
}

TEST(ElementMoves, LockedOrBoundaryCornersStayAtRest) {
  brindor::Delaunay_Q4 s;
  const quad_test::grid_layout g{4, 4, 0.3, quad_test::cells::quads, true};
  quad_test::fill(s, g);
  const quad_test::mesh_state before = quad_test::state_of(s);
  brindor::element_mover mover(s, nullptr, false);
  bit_vector locked;
  ASSERT_TRUE(locked.resize(s.node_slots()));
  // With every node locked no corner is left to move, whatever the element; the single lock
  // further down then shows that one bit on the right node is enough.
  for (u32 n = 0; n < s.node_slots(); ++n) locked.set(n);
  for (u32 e = 0; e < s.element_slots(); ++e) EXPECT_EQ(mover.move_element(e, 1.0, locked), 1.0);
  // Element 0 of a 4 x 4 grid has one interior corner; with it locked nothing moves.
  bit_vector one;
  ASSERT_TRUE(one.resize(s.node_slots()));
  one.set(quad_test::node_id(g, 1, 1));
  EXPECT_EQ(mover.move_element(0, 1.0, one), 1.0);
  EXPECT_TRUE(quad_test::state_of(s) == before);
}

TEST(ElementMoves, MovesRaiseTheWorstQualityOfTheUnionOfBalls) {
  for (const quad_test::cells kind : {quad_test::cells::quads, quad_test::cells::mixed})
    for (const double t : {1.0, 0.6}) {
      brindor::Delaunay_Q4 s;
      const quad_test::grid_layout g{7, 7, 0.3, kind, true};
      quad_test::fill(s, g);
      brindor::element_mover mover(s, nullptr, false);
      double best = 1.0;
      for (u32 e = 0; e < s.element_slots(); ++e) {
        // The worst quality is guaranteed not to fall only at weight 1, so it is computed just for
        // that weight; the 0.0 for the other is never read.
        const double before = t == 1.0 ? quad_test::recomputed(s).min : 0.0;
        // Taken before every single move, so that a factor of at most 1 can be held to its
        // meaning: the element is back exactly where it was, not merely close.
        const quad_test::mesh_state st = quad_test::state_of(s);
        const double r = mover.move_element(e, t, bit_vector());
        if (r <= 1.0) {
          EXPECT_TRUE(quad_test::state_of(s) == st) << e;
        }
        if (t == 1.0) {
          EXPECT_GE(quad_test::recomputed(s).min, before) << e;
        }
        best = std::max(best, r);
      }
      // Without this, a mover that never moved anything would pass all the checks in the loop.
      EXPECT_GT(best, 1.0);
      expect_qualities_current(s);
      quad_test::expect_valid(s, g);
    }
}

TEST(NodeSmoothingT3, SmoothsTheTriangleStoreWithTheSameTemplate) {
  brindor::mesh_store_T3 s;
  const optim_test::mesh_input in = optim_test::jittered_grid(7, 7, 0.3);
  optim_test::load(s, in);
  const double before = optim_test::recomputed_qmin(s);
  for (u32 n = 0; n < s.node_slots(); ++n) {
    // Exact comparison works because the boundary of this 7 x 7 grid lies at the whole numbers 0
    // and 6, while an interior node jittered by at most 0.3 stays between 0.7 and 5.3. The marks
    // are what keep the smoother from moving the boundary and changing the area checked below.
    const bool boundary = s.pos.matrix(0, n) == 0.0 || s.pos.matrix(1, n) == 0.0 || s.pos.matrix(0, n) == 6.0 ||
                          s.pos.matrix(1, n) == 6.0;
    if (boundary) brindor::mark_node(s.hard_marks, n);
  }
  brindor::node_smoother_T3 smoother(s, nullptr, true, false, false);
  std::vector<u32> nodes;
  for (u32 n = 0; n < s.node_slots(); ++n) nodes.push_back(n);
  EXPECT_GT(smoother.smooth_nodes(nodes.data(), nodes.data() + nodes.size(), 1.0), 1.0);
  EXPECT_GE(optim_test::recomputed_qmin(s), before);
  const brindor_test::check_report r =
      optim_test::check_live_mesh(s, optim_test::boundary_edges(in), {}, optim_test::area_of(in));
  EXPECT_TRUE(r.ok()) << r.text();
  const brindor_test::check_report rs = brindor_test::check_store(s);
  EXPECT_TRUE(rs.ok()) << rs.text();
}

}  // namespace
