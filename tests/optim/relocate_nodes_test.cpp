// Stepwise relocation of the all-quad middle nodes: placement along the way from the edge
// midpoint to the target, reachable targets met exactly, a folding target still met with
// the fold left to the final quality check, the map without chain edges, and the side task
// leaving the caller's progress bar as it was.
#include <gtest/gtest.h>

#include <cstdint>

#include "measures/store_qualities.h"
#include "optim/relocate_nodes.h"
#include "support/all_quad_cases.h"

namespace {

using namespace all_quad_test;

// The split two-triangle square with its map; the middle node of chain edge 0 (the side
// y = 0) gets the target t.
struct relocation_case {
  engine_case c = two_triangle_square();
  brindor::quad_split_map map{c.engine};
  explicit relocation_case(xy t) {
    c.convert(map);
    EXPECT_EQ(c.data.error_code, 0);
    map.targets(0, 0) = t.x;
    map.targets(1, 0) = t.y;
  }
  const double* middle() const { return c.engine.pos.matrix.col(map.middle_nodes[0]); }
};

TEST(RelocateNodes, PlacementRunsFromTheEdgeMidpointToTheTarget) {
  relocation_case r({1.2, 0.4});
  brindor::place_middle_nodes(r.map, 0.0);
  EXPECT_EQ(r.middle()[0], 1.0);
  EXPECT_EQ(r.middle()[1], 0.0);
  brindor::place_middle_nodes(r.map, 0.5);
  EXPECT_DOUBLE_EQ(r.middle()[0], 1.1);
  EXPECT_DOUBLE_EQ(r.middle()[1], 0.2);
  brindor::place_middle_nodes(r.map, 1.0);
  EXPECT_EQ(r.middle()[0], 1.2);
  EXPECT_EQ(r.middle()[1], 0.4);
}

TEST(RelocateNodes, ReachableTargetsAreMetExactly) {
  relocation_case r({1.1, 0.3});
  const std::size_t children = r.c.engine.task->current_bar()->child_count();
  brindor::relocate_nodes_stepwise(r.c.engine, r.map, false, false, r.c.engine.task);
  EXPECT_EQ(r.middle()[0], 1.1);
  EXPECT_EQ(r.middle()[1], 0.3);
  for (std::size_t k = 0; k < r.map.middle_nodes.size(); ++k) {
    const double* p = r.c.engine.pos.matrix.col(r.map.middle_nodes[k]);
    EXPECT_EQ(p[0], r.map.targets(0, k));
    EXPECT_EQ(p[1], r.map.targets(1, k));
  }
  EXPECT_GT(brindor::qmin_live_elements(r.c.engine), 1e-12);
  EXPECT_EQ(r.c.engine.task->current_bar()->child_count(), children);
}

TEST(RelocateNodes, FoldingTargetIsMetAndLeftToTheFinalQualityCheck) {
  relocation_case r({1.0, 1.95});
  brindor::relocate_nodes_stepwise(r.c.engine, r.map, false, false, r.c.engine.task);
  EXPECT_EQ(r.middle()[0], 1.0);
  EXPECT_EQ(r.middle()[1], 1.95);
  // The stored qualities are those of the folded mesh.
  EXPECT_LE(brindor::qmin_live_elements(r.c.engine), 1e-12);
  EXPECT_LE(brindor::update_element_qualities_Q4(r.c.engine, true), 1e-12);
  EXPECT_EQ(r.c.data.error_code, 0);
}

TEST(RelocateNodes, WithoutChainEdgesTheQualitiesAreRefreshed) {
  engine_case c = quad_grid(2);
  brindor::quad_split_map map(c.engine);  // empty: the quad-dominant case
  for (std::size_t e = 0; e < c.engine.element_slots(); ++e) c.engine.qualities[e] = -5.0;
  zorv::dense2D<double> before;
  ASSERT_TRUE(before.copy(c.engine.pos.matrix));
  brindor::relocate_nodes_stepwise(c.engine, map, false, false, c.engine.task);
  EXPECT_EQ(brindor::qmin_live_elements(c.engine), 1.0);
  for (std::size_t n = 0; n < c.engine.node_slots(); ++n)
    for (int d = 0; d < 2; ++d) EXPECT_EQ(c.engine.pos.matrix(d, n), before(d, n));
}

}  // namespace
