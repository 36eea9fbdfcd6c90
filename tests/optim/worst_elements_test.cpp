// Worst-element lists and edge candidate lists of the optimisers: eligibility (bound
// included, locked and removed slots never), worst first with ties by id, NaN qualities
// first, the kind filter, the codes and order of the edges of each element, shared and
// hard edges, and the pruning of codes by element tags.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "mesh/element_ops.h"
#include "optim/edge_sweeps.h"
#include "optim/worst_elements.h"
#include "quad_test_meshes.h"

namespace {

using brindor::bit_vector;
using quad_test::u32;

std::vector<u32> as_vector(const zorv::dense1D<unsigned>& v) { return std::vector<u32>(v.begin(), v.end()); }
std::vector<std::uint64_t> as_vector(const zorv::dense1D<std::uint64_t>& v) {
  return std::vector<std::uint64_t>(v.begin(), v.end());
}

// A 9 x 6 grid of 40 quadrangles whose qualities are set by hand.
struct forty {
  brindor::Delaunay_Q4 s;
  quad_test::grid_layout g{9, 6, 0.0, quad_test::cells::quads, true};
  forty() {
    quad_test::fill(s, g);
    for (std::size_t e = 0; e < 40; ++e) s.qualities[e] = 0.9 - 0.01 * double(e % 20);
  }
};

TEST(WorstElements, FiveWorstOfFortyComeWorstFirstTiesByIncreasingId) {
  forty f;
  zorv::dense1D<unsigned> out;
  brindor::worst_elements(f.s, 1.0, bit_vector(), 5, out);
  // Qualities 0.71 (ids 19, 39), 0.72 (18, 38), 0.73 (17, ...).
  EXPECT_EQ(as_vector(out), (std::vector<u32>{19, 39, 18, 38, 17}));
  brindor::worst_elements_by_kind(f.s, 1.0, bit_vector(), brindor::KIND_TRIANGLE, brindor::KIND_QUADRANGLE, 5, out);
  EXPECT_EQ(as_vector(out), (std::vector<u32>{19, 39, 18, 38, 17}));
}

TEST(WorstElements, EligibilityTable) {
  forty f;
  bit_vector locked;
  ASSERT_TRUE(locked.resize(40));
  locked.set(19);
  brindor::remove_element_Q4(f.s, 39);
  f.s.qualities[0] = std::numeric_limits<double>::quiet_NaN();
  zorv::dense1D<unsigned> out;
  brindor::worst_elements(f.s, 0.72, locked, 100, out);
  // NaN first; 19 locked and 39 removed are left out; 0.72 equals the bound and is kept.
  EXPECT_EQ(as_vector(out), (std::vector<u32>{0, 18, 38}));
  brindor::worst_elements(f.s, 0.72, locked, 0, out);
  EXPECT_TRUE(out.empty());
  // The kind filter: no triangle in this mesh.
  brindor::worst_elements_by_kind(f.s, 1.0, locked, brindor::KIND_TRIANGLE, brindor::KIND_TRIANGLE, 10, out);
  EXPECT_TRUE(out.empty());
}

TEST(WorstElements, PartialSelectionGivesTheSameListAsAFullSort) {
  forty f;
  zorv::dense1D<unsigned> all, some;
  brindor::worst_elements(f.s, 1.0, bit_vector(), 40, all);
  for (std::uint64_t n = 1; n <= 40; ++n) {
    brindor::worst_elements(f.s, 1.0, bit_vector(), n, some);
    ASSERT_EQ(some.size(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(some[i], all[i]);
  }
}

TEST(EdgeCandidates, QuadrangleGivesSixCodesTriangleThree) {
  brindor::Delaunay_Q4 s;
  quad_test::fill(s, {3, 2, 0.0, quad_test::cells::mixed, false});  // quad 0, triangles 1, 2
  zorv::dense1D<unsigned> elements;
  elements.push_back(0);
  elements.push_back(1);
  zorv::dense1D<std::uint64_t> codes;
  brindor::edge_candidate_work work;
  brindor::edge_candidate_options o;
  o.order = 1;
  brindor::edge_candidates_diag_Q4(s, elements, o, work, codes);
  // Quadrangle 0 = (0, 1, 4, 3): four unit sides, then the two diagonals (squared length 2,
  // divided by sqrt 2). Triangle 1 = (1, 2, 5) shares no edge with it: its three edges.
  const std::vector<std::uint64_t> c = as_vector(codes);
  ASSERT_EQ(c.size(), 9u);
  EXPECT_EQ(std::vector<std::uint64_t>(c.begin(), c.begin() + 6), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));
  for (std::size_t i = 6; i < 9; ++i) EXPECT_EQ(c[i] / 6, 1u);
  // Stride 4, one longest side per element.
  o.order = -1;
  o.per_element = 1;
  brindor::edge_candidates_Q4(s, elements, o, work, codes);
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0] / 4, 0u);
  EXPECT_EQ(codes[1], 1u * 4 + 1);  // the triangle (1, 2, 5): side 1 = (5, 1), its hypotenuse
}

TEST(EdgeCandidates, SharedEdgeOnceUnderTheFirstElementAndHardEdgesNever) {
  brindor::Delaunay_Q4 s;
  quad_test::fill(s, {3, 2, 0.0, quad_test::cells::quads, false});  // quads 0 = (0,1,4,3), 1 = (1,2,5,4)
  brindor::mark_node(s.hard_marks, 0);
  brindor::mark_node(s.hard_marks, 1);
  brindor::mark_edge(s.hard_marks, 0, 1, false);
  zorv::dense1D<unsigned> elements;
  elements.push_back(1);
  elements.push_back(0);
  zorv::dense1D<std::uint64_t> codes;
  brindor::edge_candidate_work work;
  brindor::edge_candidate_options o;
  o.order = 1;
  brindor::edge_candidates_Q4(s, elements, o, work, codes);
  // Element 1 lists its four sides; element 0 its sides but (1, 4), listed under 1, and
  // the hard edge (0, 1).
  const std::vector<std::uint64_t> c = as_vector(codes);
  EXPECT_EQ(c, (std::vector<std::uint64_t>{4, 5, 6, 7, 2, 3}));
}

TEST(EdgeCandidates, OrderAndNormalisation) {
  brindor::Delaunay_Q4 s;
  quad_test::fill(s, {2, 2, 0.0, quad_test::cells::quads, false});
  // Stretch the square to 1 x 3 so that sides 1 and 3 are longer.
  for (u32 n : {2u, 3u}) s.pos.matrix(1, n) = 3.0;
  zorv::dense1D<unsigned> elements;
  elements.push_back(0);
  zorv::dense1D<std::uint64_t> codes;
  brindor::edge_candidate_work work;
  brindor::edge_candidate_options o;
  o.order = -1;  // longest first: sides 1 and 3 (9), the diagonals (10 / sqrt 2), sides 0, 2
  brindor::edge_candidates_diag_Q4(s, elements, o, work, codes);
  EXPECT_EQ(as_vector(codes), (std::vector<std::uint64_t>{1, 3, 4, 5, 0, 2}));
  o.order = 1;
  brindor::edge_candidates_diag_Q4(s, elements, o, work, codes);
  EXPECT_EQ(as_vector(codes), (std::vector<std::uint64_t>{0, 2, 4, 5, 1, 3}));
  // Normalised: scores folded round the mean, the most distorted first; the short sides
  // (1 / mean) are further from 1 than the long ones.
  o.normalise = true;
  brindor::edge_candidates_diag_Q4(s, elements, o, work, codes);
  EXPECT_EQ(codes[0], 0u);
  EXPECT_EQ(codes[1], 2u);
}

TEST(EdgeSweeps, NothingToApplyReturnsOneAndLeavesTheList) {
  brindor::Delaunay_Q4 s;
  quad_test::fill(s, {4, 4, 0.2, quad_test::cells::mixed, true});
  brindor::optimizer_Q4 opt(s, zorv::Ptr<brindor::task_Q4>(), true, false, true, false);
  zorv::dense1D<std::uint64_t> codes;
  for (std::uint64_t c = 0; c < 10; ++c) codes.push_back(c);
  std::uint64_t budget = 0, applied = 7;
  zorv::dense1D<unsigned> fresh;
  brindor::edge_op_params p;  // lmin 0, no swap
  const std::uint64_t tag = s.current_tag;
  EXPECT_EQ(brindor::sweep_edges_Q4(opt, codes, 6, p, &budget, applied, fresh), 1.0);
  EXPECT_EQ(codes.size(), 10u);
  EXPECT_EQ(applied, 0u);
  EXPECT_EQ(s.current_tag, tag);
}

TEST(EdgeSweeps, CodesOfReplacedElementsArePruned) {
  brindor::Delaunay_Q4 s;
  quad_test::fill(s, {4, 4, 0.0, quad_test::cells::quads, true});
  brindor::optimizer_Q4 opt(s, zorv::Ptr<brindor::task_Q4>(), true, false, true, false);
  zorv::dense1D<std::uint64_t> codes;
  for (std::uint64_t e = 0; e < 9; ++e) codes.push_back(e * 6 + 1);
  // Element 4 carries a tag that is not older than the sweep's: it counts as replaced.
  s.element_tag[4] = s.current_tag + 1;
  std::uint64_t budget = 0, applied = 0;
  zorv::dense1D<unsigned> fresh;
  brindor::edge_op_params p;
  p.swap = true;
  EXPECT_EQ(brindor::sweep_edges_Q4(opt, codes, 6, p, &budget, applied, fresh), 1.0);
  EXPECT_EQ(as_vector(codes), (std::vector<std::uint64_t>{1, 7, 13, 19, 31, 37, 43, 49}));
  EXPECT_EQ(applied, 0u);
  const brindor_test::check_report r = brindor_test::check_store(s);
  EXPECT_TRUE(r.ok()) << r.text();
}

}  // namespace
