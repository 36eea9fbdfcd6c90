// The per-edge operations of the quad optimiser: the split (the node budget falls by one,
// never past zero), the reconnection (a bad diagonal is replaced), the collapse (a short
// edge loses a free end node, hard ends are kept, a node of valence 3 inside quadrangles
// is removed), refusals that leave the store bit for bit as it was (a threshold nobody
// beats, a locked element, a boundary edge, no budget), and the store and mesh checkers
// after every committed operation on jittered meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <cstdint>
#include <vector>

#include "mesh/element_ops.h"
#include "mesh/topology.h"
#include "optim/edge_choice.h"
#include "optim/edge_work.h"
#include "optim/edge_sweeps.h"
#include "optim/local_remesher_Q4.h"
#include "optim/optimizer_Q4.h"
#include "quad_test_meshes.h"
#include "support/store_checker.h"

namespace {

using brindor::Delaunay_Q4;
using brindor::edge_op_params;
using brindor::task_Q4;
using quad_test::u32;
using quad_test::NONE;

// Every metric of the store scaled by f (f = 4: unit grid edges have metric length 2).
void scale_metrics(Delaunay_Q4& s, double f) {
  for (std::size_t n = 0; n < s.node_slots(); ++n)
    for (unsigned r = 0; r < 3; ++r) s.metrics(r, n) *= f;
  brindor::update_element_qualities_Q4(s, false);
}

// The local edge of live element e joining a and b (4, 5 for a diagonal); 6 when none.
unsigned local_edge_of(const Delaunay_Q4& s, u32 e, u32 a, u32 b) {
  for (unsigned k = 0; k < 6; ++k) {
    u32 ab[2] = {NONE, NONE};
    if (brindor::local_edge_nodes_diag_mixed(k, s.element_nodes(e), ab) == ab) continue;
    if ((ab[0] == a && ab[1] == b) || (ab[0] == b && ab[1] == a)) return k;
  }
  return 6;
}

// A live element holding the side or diagonal (a, b) and its local edge.
std::pair<u32, unsigned> element_of_edge(const Delaunay_Q4& s, u32 a, u32 b) {
  for (std::size_t e = 0; e < s.element_slots(); ++e) {
    if (s.is_free_element(e)) continue;
    const unsigned k = local_edge_of(s, u32(e), a, b);
    if (k < 6) return {u32(e), k};
  }
  return {NONE, 6};
}

std::size_t live_elements(const Delaunay_Q4& s) {
  std::size_t n = 0;
  for (std::size_t e = 0; e < s.element_slots(); ++e) n += s.is_free_element(e) ? 0 : 1;
  return n;
}
std::size_t live_nodes(const Delaunay_Q4& s) {
  std::size_t n = 0;
  for (std::size_t v = 0; v < s.node_slots(); ++v) n += s.node_element[v] != NONE ? 1 : 0;
  return n;
}

// Links a hand-built store (node elements, neighbours, qualities).
void finish_store(Delaunay_Q4& s) {
  brindor::build_node_elements_Q4(s);
  brindor::build_neighbors_Q4(s);
  brindor::update_element_qualities_Q4(s, false);
}

// An optimiser over a hand-built store, shape quality alone, its locks set.
std::unique_ptr<brindor::optimizer_Q4> shape_optimiser(Delaunay_Q4& s) {
  auto opt = std::make_unique<brindor::optimizer_Q4>(s, zorv::Ptr<task_Q4>(), true, false, true, false);
  opt->measurer.w = 1.0;
  brindor::setup_locks_Q4(*opt);
  return opt;
}

struct optimiser_case {
  Delaunay_Q4 s;
  quad_test::grid_layout g;
  std::unique_ptr<brindor::optimizer_Q4> opt;

  explicit optimiser_case(const quad_test::grid_layout& layout, double metric_scale = 1.0, double w = 0.6) : g(layout) {
    quad_test::fill(s, g);
    if (metric_scale != 1.0) scale_metrics(s, metric_scale);
    opt = std::make_unique<brindor::optimizer_Q4>(s, zorv::Ptr<task_Q4>(), true, false, true, false);
    opt->measurer.w = w;
    brindor::setup_locks_Q4(*opt);
  }
};

edge_op_params split_only(double lmax = 1.5) {
  edge_op_params p;
  p.split = true;
  p.lmax = lmax;
  p.quality_factor = 0.25;
  p.gain_threshold = 1.001;
  return p;
}

edge_op_params swap_only() {
  edge_op_params p;
  p.swap = true;
  p.quality_factor = 0.25;
  p.gain_threshold = 1.001;
  return p;
}

// ---- split ----
// A split is committed only when it beats the edge's own blended quality: on the unit
// grids (metric length 2 per side) splitting one square side or diagonal makes worse
// elements and is refused, bit for bit; the long diagonal of two triangles splits.

struct split_row {
  const char* name;
  quad_test::cells kind;
  u32 a, b;  // grid nodes of the edge (6 x 6 grid: id = 6 j + i)
  std::uint64_t budget;
  bool commits;
  std::uint64_t budget_after;
};

class EdgeSplit : public ::testing::TestWithParam<split_row> {};

TEST_P(EdgeSplit, LongEdgeSplitsWithinTheBudget) {
  const split_row& row = GetParam();
  quad_test::grid_layout g;
  g.kind = row.kind;
  optimiser_case c(g, 4.0);
  const auto [e, k] = element_of_edge(c.s, row.a, row.b);
  ASSERT_NE(e, NONE);
  const brindor_test::store_snapshot before = brindor_test::snapshot(c.s);
  const std::size_t nodes_before = live_nodes(c.s);
  std::uint64_t budget = row.budget;
  zorv::dense1D<unsigned> fresh;
  double gain = 0.0;
  const bool done = brindor::edge_operation_Q4(*c.opt, e, k, split_only(), &budget, fresh, gain);
  EXPECT_EQ(done, row.commits);
  EXPECT_EQ(budget, row.budget_after);
  if (done) {
    EXPECT_GT(gain, 1.001);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(live_nodes(c.s), nodes_before + 1);
    EXPECT_EQ(element_of_edge(c.s, row.a, row.b).first, NONE) << "the edge is gone";
    quad_test::expect_valid(c.s, c.g);
  } else {
    EXPECT_TRUE(fresh.empty());
    EXPECT_TRUE(brindor_test::snapshot(c.s) == before) << "a refused split leaves the store as it was";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, EdgeSplit,
    ::testing::Values(split_row{"triangles_diagonal", quad_test::cells::triangles, 14, 21, 5, true, 4},
                      split_row{"triangles_side_no_gain", quad_test::cells::triangles, 14, 15, 3, false, 3},
                      split_row{"quads_side_no_gain", quad_test::cells::quads, 14, 15, 1, false, 1},
                      split_row{"quads_diagonal_no_gain", quad_test::cells::quads, 14, 21, 7, false, 7},
                      split_row{"mixed_side_no_gain", quad_test::cells::mixed, 14, 20, 2, false, 2},
                      split_row{"unlimited", quad_test::cells::triangles, 14, 21, brindor::UNLIMITED_NODES, true,
                                brindor::UNLIMITED_NODES},
                      split_row{"no_budget", quad_test::cells::triangles, 14, 21, 0, false, 0},
                      split_row{"boundary_edge", quad_test::cells::triangles, 0, 1, 5, false, 5}),
    [](const ::testing::TestParamInfo<split_row>& i) { return std::string(i.param.name); });

TEST(EdgeSplit, BudgetNeverGoesPastTheLimit) {
  quad_test::grid_layout g;
  g.kind = quad_test::cells::triangles;
  optimiser_case c(g, 4.0);
  std::uint64_t budget = 2;
  zorv::dense1D<unsigned> fresh;
  std::size_t commits = 0;
  for (std::size_t e = 0; e < c.s.element_slots(); ++e)
    for (unsigned k = 0; k < 3; ++k) {
      if (c.s.is_free_element(e)) continue;
      double gain = 0.0;
      const std::uint64_t was = budget;
      if (brindor::edge_operation_Q4(*c.opt, u32(e), k, split_only(), &budget, fresh, gain)) {
        ++commits;
        EXPECT_EQ(budget, was - 1);
      } else {
        EXPECT_EQ(budget, was);
      }
    }
  EXPECT_EQ(commits, 2u);
  EXPECT_EQ(budget, 0u);
  EXPECT_EQ(fresh.size(), 2u);
  quad_test::expect_valid(c.s, c.g);
}

// ---- reconnection ----

// Two flat triangles on the long diagonal of a thin rhombus, inside a ring of fixed nodes.
struct rhombus_case {
  Delaunay_Q4 s;
  std::unique_ptr<brindor::optimizer_Q4> opt;
  u32 a = 0, b = 1, c = 2, d = 3;
  rhombus_case() {
    const double m[3] = {1.0, 0.0, 1.0};
    const double p[4][2] = {{0.0, 0.0}, {1.0, -0.3}, {2.0, 0.0}, {1.0, 0.3}};
    for (const auto& q : p) brindor::add_node_Q4(s, q, m);
    const u32 t1[4] = {a, b, c, NONE}, t2[4] = {a, c, d, NONE};
    brindor::new_element_Q4(s, t1, 0u, 0.0);
    brindor::new_element_Q4(s, t2, 0u, 0.0);
    finish_store(s);
    opt = shape_optimiser(s);
  }
};

TEST(EdgeReconnection, BadDiagonalIsReplaced) {
  rhombus_case r;
  const double before = std::min(r.s.qualities[0], r.s.qualities[1]);
  std::uint64_t budget = 0;
  zorv::dense1D<unsigned> fresh;
  double gain = 0.0;
  ASSERT_EQ(local_edge_of(r.s, 0, r.a, r.c), 1u);
  ASSERT_TRUE(brindor::edge_operation_Q4(*r.opt, 0, 1, swap_only(), &budget, fresh, gain));
  EXPECT_GT(gain, 1.001);
  EXPECT_EQ(element_of_edge(r.s, r.a, r.c).first, NONE);
  double after = 1.0;
  for (std::size_t e = 0; e < r.s.element_slots(); ++e)
    if (!r.s.is_free_element(e)) after = std::min(after, r.s.qualities[e]);
  EXPECT_GT(after, before);
  EXPECT_TRUE(brindor_test::check_store(r.s).ok()) << brindor_test::check_store(r.s).text();
}

TEST(EdgeReconnection, TwoRightTrianglesBecomeTheirSquare) {
  quad_test::grid_layout g;
  g.kind = quad_test::cells::triangles;
  optimiser_case c(g, 1.0, 1.0);
  const auto [e, k] = element_of_edge(c.s, 14, 21);
  const std::size_t n = live_elements(c.s);
  std::uint64_t budget = 0;
  zorv::dense1D<unsigned> fresh;
  double gain = 0.0;
  ASSERT_TRUE(brindor::edge_operation_Q4(*c.opt, e, k, swap_only(), &budget, fresh, gain));
  EXPECT_EQ(live_elements(c.s), n - 1);
  const auto [q, kq] = element_of_edge(c.s, 14, 21);
  ASSERT_NE(q, NONE);
  EXPECT_GE(kq, 4u) << "the old diagonal is now a diagonal of the square";
  quad_test::expect_valid(c.s, c.g);
}

// ---- collapse ----

edge_op_params collapse_only() {
  edge_op_params p;
  p.lmin = 0.8;
  p.quality_factor = 0.25;
  p.gain_threshold = 1.001;
  return p;
}

struct collapse_row {
  const char* name;
  quad_test::cells kind;
  bool hard_ends;  // both end nodes of the short edge hard
  bool merge;      // the merge of both end nodes into a new node allowed
  bool commits;
};

class EdgeCollapse : public ::testing::TestWithParam<collapse_row> {};

// Node 14 of the 6 x 6 grid moved next to node 15: the edge between them is short.
TEST_P(EdgeCollapse, ShortEdgeLosesAFreeEndNode) {
  const collapse_row& row = GetParam();
  quad_test::grid_layout g;
  g.kind = row.kind;
  optimiser_case c(g, 1.0, 1.0);
  quad_test::move_node(c.s, 14, 2.85, 2.02);
  if (row.hard_ends) {
    brindor::mark_node(c.s.hard_marks, 14);
    brindor::mark_node(c.s.hard_marks, 15);
  }
  brindor::setup_locks_Q4(*c.opt);
  const auto [e, k] = element_of_edge(c.s, 14, 15);
  ASSERT_NE(e, NONE);
  const brindor_test::store_snapshot before = brindor_test::snapshot(c.s);
  const std::size_t nodes = live_nodes(c.s);
  std::uint64_t budget = 3;
  zorv::dense1D<unsigned> fresh;
  double gain = 0.0;
  edge_op_params p = collapse_only();
  p.split = row.merge;
  const bool done = brindor::edge_operation_Q4(*c.opt, e, k, p, &budget, fresh, gain);
  EXPECT_EQ(done, row.commits);
  EXPECT_TRUE(fresh.empty());
  if (done) {
    EXPECT_EQ(live_nodes(c.s), nodes - 1);
    EXPECT_EQ(budget, 4u) << "one node less in the mesh, one more in the budget";
    EXPECT_TRUE(c.s.node_element[14] == NONE || c.s.node_element[15] == NONE);
    if (row.merge) {
      EXPECT_TRUE(c.s.node_element[14] == NONE && c.s.node_element[15] == NONE) << "the merge comes first";
      EXPECT_EQ(c.s.node_slots(), before.pos.size() / 2 + 1);
    }
    quad_test::expect_valid(c.s, c.g);
  } else {
    EXPECT_EQ(budget, 3u);
    EXPECT_TRUE(brindor_test::snapshot(c.s) == before);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EdgeCollapse,
                         ::testing::Values(collapse_row{"triangles", quad_test::cells::triangles, false, false, true},
                                           collapse_row{"mixed", quad_test::cells::mixed, false, false, true},
                                           collapse_row{"quads", quad_test::cells::quads, false, false, true},
                                           collapse_row{"triangles_merge", quad_test::cells::triangles, false, true, true},
                                           collapse_row{"quads_merge", quad_test::cells::quads, false, true, true},
                                           collapse_row{"hard_ends_kept", quad_test::cells::triangles, true, true,
                                                        false}),
                         [](const ::testing::TestParamInfo<collapse_row>& i) { return std::string(i.param.name); });

// The edge (a, b) whose end nodes share a third neighbour x besides the two nodes across
// the edge: the union of their balls holds the node c inside (a, b, x), so it is not a
// disk round a and b alone and the merge is refused; at most one end node goes.
TEST(EdgeCollapse, UnionThatIsNotADiskIsNeverMerged) {
  Delaunay_Q4 s;
  const double m[3] = {1.0, 0.0, 1.0};
  const double p[7][2] = {{0.0, 0.0}, {1.0, 0.0}, {0.5, 0.4}, {0.5, 1.2}, {-1.0, 0.0}, {2.0, 0.0}, {0.5, -1.0}};
  for (const auto& q : p) brindor::add_node_Q4(s, q, m);
  const u32 a = 0, b = 1, c = 2, x = 3, l = 4, r = 5, d = 6;
  for (const u32 n : {x, l, r, d}) brindor::mark_node(s.hard_marks, n);
  const u32 t[8][4] = {{a, b, c, NONE}, {b, x, c, NONE}, {x, a, c, NONE}, {a, x, l, NONE},
                       {b, r, x, NONE}, {a, d, b, NONE}, {a, l, d, NONE}, {b, d, r, NONE}};
  for (const auto& e : t) brindor::new_element_Q4(s, e, 0u, 0.0);
  finish_store(s);
  const auto opt_ptr = shape_optimiser(s);
  brindor::optimizer_Q4& opt = *opt_ptr;
  edge_op_params params = collapse_only();
  params.split = true;
  params.lmin = 2.0;
  std::uint64_t budget = 3;
  zorv::dense1D<unsigned> fresh;
  double gain = 0.0;
  const std::size_t slots = s.node_slots();
  const bool done = brindor::edge_operation_Q4(opt, 0, 2, params, &budget, fresh, gain);
  EXPECT_FALSE(s.node_element[a] == NONE && s.node_element[b] == NONE) << "no merge";
  std::size_t live = 0;
  for (std::size_t v = 0; v < s.node_slots(); ++v) live += s.node_element[v] != NONE ? 1 : 0;
  EXPECT_EQ(live, done ? 6u : 7u);
  EXPECT_EQ(budget, done ? 4u : 3u);
  EXPECT_EQ(s.node_slots(), slots) << "a refused merge takes its node back";
  EXPECT_TRUE(brindor_test::check_store(s).ok()) << brindor_test::check_store(s).text();
}

// A hexagon of hard nodes round one node of valence 3 in three quadrangles, placed near
// one corner: the node is removed and its ball re-meshed.
TEST(NodeRemoval, ValenceThreeNodeInsideQuadsIsRemoved) {
  Delaunay_Q4 s;
  const double m[3] = {1.0, 0.0, 1.0};
  for (unsigned i = 0; i < 6; ++i) {
    const double p[2] = {std::cos(i * M_PI / 3.0), std::sin(i * M_PI / 3.0)};
    brindor::add_node_Q4(s, p, m);
    brindor::mark_node(s.hard_marks, i);
  }
  const double x[2] = {0.6, 0.05};
  const u32 c = brindor::add_node_Q4(s, x, m);
  const u32 q[3][4] = {{c, 0, 1, 2}, {c, 2, 3, 4}, {c, 4, 5, 0}};
  for (const auto& e : q) brindor::new_element_Q4(s, e, 0u, 0.0);
  finish_store(s);
  const auto opt_ptr = shape_optimiser(s);
  brindor::optimizer_Q4& opt = *opt_ptr;
  std::uint64_t budget = 0;
  zorv::dense1D<unsigned> fresh;
  double gain = 0.0;
  const auto [e, k] = element_of_edge(s, c, 0);
  ASSERT_TRUE(brindor::edge_operation_Q4(opt, e, k, collapse_only(), &budget, fresh, gain));
  EXPECT_EQ(s.node_element[c], NONE);
  EXPECT_EQ(budget, 1u);
  double area = 0.0;
  for (std::size_t j = 0; j < s.element_slots(); ++j) {
    if (s.is_free_element(j)) continue;
    const unsigned* n = s.element_nodes(j);
    const unsigned corners = n[3] == NONE ? 3 : 4;
    for (unsigned r = 0; r < corners; ++r) {
      const u32 a = n[r], b = n[(r + 1) % corners];
      EXPECT_NE(a, c);
      area += s.pos.matrix(0, a) * s.pos.matrix(1, b) - s.pos.matrix(0, b) * s.pos.matrix(1, a);
    }
  }
  EXPECT_NEAR(0.5 * area, 1.5 * std::sqrt(3.0), 1e-12);
  EXPECT_TRUE(brindor_test::check_store(s).ok()) << brindor_test::check_store(s).text();
}

// ---- refusals ----

struct refusal_row {
  const char* name;
  double gain_threshold;
  bool lock;
};

class EdgeRefusal : public ::testing::TestWithParam<refusal_row> {};

TEST_P(EdgeRefusal, LeavesTheStoreBitIdentical) {
  const refusal_row& row = GetParam();
  quad_test::grid_layout g;
  g.kind = quad_test::cells::mixed;
  g.jitter = 0.2;
  optimiser_case c(g, 4.0);
  if (row.lock) c.opt->locked_elements.set(c.s.node_element[14]);
  edge_op_params p = split_only();
  p.swap = true;
  p.gain_threshold = row.gain_threshold;
  const brindor_test::store_snapshot before = brindor_test::snapshot(c.s);
  std::uint64_t budget = 10;
  zorv::dense1D<unsigned> fresh;
  const u32 e = c.s.node_element[14];
  for (unsigned k = 0; k < 6; ++k) {
    double gain = 0.0;
    EXPECT_FALSE(brindor::edge_operation_Q4(*c.opt, e, k, p, &budget, fresh, gain));
  }
  EXPECT_EQ(budget, 10u);
  EXPECT_TRUE(fresh.empty());
  EXPECT_TRUE(brindor_test::snapshot(c.s) == before);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EdgeRefusal,
                         ::testing::Values(refusal_row{"threshold_nobody_beats", 1e9, false},
                                           refusal_row{"locked_element", 1.001, true}),
                         [](const ::testing::TestParamInfo<refusal_row>& i) { return std::string(i.param.name); });

// ---- property: checkers after every committed operation ----

struct property_row {
  const char* name;
  quad_test::cells kind;
  double metric_scale;
  double w;
  bool keep_quads;
};

class EdgeOperationsProperty : public ::testing::TestWithParam<property_row> {};

TEST_P(EdgeOperationsProperty, EveryCommitLeavesAValidMesh) {
  const property_row& row = GetParam();
  quad_test::grid_layout g;
  g.nx = g.ny = 7;
  g.kind = row.kind;
  g.jitter = 0.3;
  optimiser_case c(g, row.metric_scale, row.w);
  edge_op_params p;
  p.swap = p.split = true;
  p.lmax = 1.2;
  p.lmin = 0.8;
  p.keep_quads = row.keep_quads;
  p.quality_factor = 0.25;
  p.gain_threshold = 1.001;
  std::uint64_t budget = 12;
  zorv::dense1D<unsigned> fresh;
  std::size_t commits = 0;
  const std::size_t start_nodes = live_nodes(c.s);
  for (int round = 0; round < 2; ++round)
    for (std::size_t e = 0; e < c.s.element_slots(); ++e)
      for (unsigned k = 0; k < 6; ++k) {
        if (c.s.is_free_element(e)) break;
        double gain = 0.0;
        if (brindor::edge_operation_Q4(*c.opt, u32(e), k, p, &budget, fresh, gain)) {
          ++commits;
          EXPECT_GT(gain, p.gain_threshold);
          quad_test::expect_valid(c.s, c.g);
          for (std::size_t j = 0; j < c.s.element_slots(); ++j) {
            if (c.s.is_free_element(j)) continue;
            const double q = brindor::shape_quality_aniso_Q4(c.s.shape_work, c.s.pos.matrix, c.s.metrics,
                                                             c.s.element_nodes(j));
            EXPECT_GT(q, 1e-12) << "element " << j;
            EXPECT_EQ(q, c.s.qualities[j]) << "stored quality of element " << j;
          }
          if (::testing::Test::HasFailure()) return;
        }
      }
  EXPECT_GT(commits, 0u);
  EXPECT_EQ(live_nodes(c.s) + budget, start_nodes + 12) << "the budget follows the nodes exactly";
}

INSTANTIATE_TEST_SUITE_P(
    Jittered, EdgeOperationsProperty,
    ::testing::Values(property_row{"triangles_coarse", quad_test::cells::triangles, 4.0, 0.6, false},
                      property_row{"mixed_coarse", quad_test::cells::mixed, 4.0, 0.6, false},
                      property_row{"quads_coarse_keep_quads", quad_test::cells::quads, 4.0, 0.6, true},
                      property_row{"mixed_unit_shape_only", quad_test::cells::mixed, 1.0, 1.0, false},
                      property_row{"triangles_fine", quad_test::cells::triangles, 0.3, 0.6, false}),
    [](const ::testing::TestParamInfo<property_row>& i) { return std::string(i.param.name); });

}  // namespace

// ---- cavity re-meshing ----

namespace {

// Relabelling (a, b -> c), one element at a time: a quadrangle with a next to c becomes the
// triangle from c on, one with a opposite c is dropped, a triangle holding both is dropped,
// one holding a alone takes c.
TEST(LocalRemesherQ4, MergeRelabelling) {
  struct row {
    u32 in[4];
    bool kept;
    u32 out[4];
  };
  const u32 a = 10, b = 11, c = 12;
  const row rows[] = {
      {{a, c, 20, 21}, true, {c, 20, 21, NONE}},   // (a, c, x, y): neighbours
      {{20, 21, a, c}, true, {c, 20, 21, NONE}},   // the same rotated
      {{c, 20, 21, a}, true, {c, 20, 21, NONE}},   // c after a across the wrap
      {{a, 20, c, 21}, false, {}},                 // (a, x, c, y): opposite
      {{a, c, 20, NONE}, false, {}},               // triangle holding both
      {{a, 20, 21, NONE}, true, {c, 20, 21, NONE}},
      {{20, 21, 22, 23}, true, {20, 21, 22, 23}},  // untouched
      {{b, 20, 21, 22}, true, {c, 20, 21, 22}},
  };
  for (const row& r : rows) {
    zorv::dense2D<unsigned> e(4, 1);
    for (unsigned k = 0; k < 4; ++k) e(k, 0) = r.in[k];
    brindor::merge_nodes_in_elements_Q4(a, b, c, e);
    ASSERT_EQ(e.cols(), r.kept ? 1u : 0u) << r.in[0] << " " << r.in[1] << " " << r.in[2] << " " << r.in[3];
    if (r.kept) {
      for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(e(k, 0), r.out[k]);
    }
  }
}

// The valence-3 hexagon: a ring of 6 (below 9) whose merge keeps a ring node is filled by
// a template; a new node c gives the relabelled cavity; all_quad refuses more triangles.
TEST(LocalRemesherQ4, TemplateRelabellingAndAllQuad) {
  Delaunay_Q4 s;
  const double m[3] = {1.0, 0.0, 1.0};
  for (unsigned i = 0; i < 6; ++i) {
    const double p[2] = {std::cos(i * M_PI / 3.0), std::sin(i * M_PI / 3.0)};
    brindor::add_node_Q4(s, p, m);
  }
  const double x[2] = {0.05, 0.02};
  const u32 c = brindor::add_node_Q4(s, x, m);
  const u32 q[3][4] = {{c, 0, 1, 2}, {c, 2, 3, 4}, {c, 4, 5, 0}};
  for (const auto& e : q) brindor::new_element_Q4(s, e, 0u, 0.0);
  finish_store(s);
  const auto opt = shape_optimiser(s);
  zorv::dense2D<unsigned> old(4, 3), out;
  for (unsigned j = 0; j < 3; ++j)
    for (unsigned r = 0; r < 4; ++r) old(r, j) = q[j][r];
  brindor::set_bonus_reference_Q4(opt->bonus, old);
  const u32 ring[6] = {0, 1, 2, 3, 4, 5};
  zorv::dense1D<double> qualities;
  double score = 0.0;
  const brindor_test::store_snapshot before = brindor_test::snapshot(s);
  // c merged into ring node 0: the hexagon's best template, two quadrangles.
  ASSERT_TRUE(brindor::remesh_cavity_Q4(*opt, c, 0, 0, ring, true, 1e-12, old, out, qualities, score));
  EXPECT_EQ(out.cols(), 2u);
  for (std::size_t j = 0; j < out.cols(); ++j) EXPECT_NE(out(3, j), NONE) << "quadrangles only";
  EXPECT_GT(score, 1e-12);
  // A fresh node: no template, the three quadrangles relabelled round it.
  const double y[2] = {0.0, 0.0};
  brindor::trial_node node;
  ASSERT_TRUE(brindor::add_trial_node_Q4(s, y, m, node));
  const u32 fresh = node.id;
  ASSERT_TRUE(brindor::remesh_cavity_Q4(*opt, c, c, fresh, ring, false, 1e-12, old, out, qualities, score));
  ASSERT_EQ(out.cols(), 3u);
  for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(out(0, j), fresh);
  EXPECT_EQ(score, *std::min_element(qualities.begin(), qualities.end()));
  // Merging c into 0 without templates (a ring of 9 or more is never templated): the two
  // quadrangles at 0 become triangles, which all_quad refuses.
  const u32 long_ring[9] = {0, 1, 2, 3, 4, 5, 0, 1, 2};
  EXPECT_FALSE(brindor::remesh_cavity_Q4(*opt, c, 0, 0, long_ring, true, 1e-12, old, out, qualities, score));
  EXPECT_EQ(score, 0.0);
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(brindor::remesh_cavity_Q4(*opt, c, 0, 0, long_ring, false, 1e-12, old, out, qualities, score));
  ASSERT_EQ(out.cols(), 3u) << "relabelled: one quadrangle and two triangles, no pair to re-pair";
  unsigned triangles = 0;
  for (std::size_t j = 0; j < out.cols(); ++j) triangles += out(3, j) == NONE ? 1u : 0u;
  EXPECT_EQ(triangles, 2u);
  // The re-mesher never writes the mesh, and the trial node goes back bit for bit.
  brindor::take_back_trial_node_Q4(s, node);
  EXPECT_TRUE(brindor_test::snapshot(s) == before);
}

}  // namespace
