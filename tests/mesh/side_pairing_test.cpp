// The node-grouped strict pairing of element sides: the same neighbours and the same
// verdicts as the edge hash table's pairing on random triangulated and mixed grids (also
// spoilt into non-conforming ones and with free columns), the fallback for ids it cannot
// group, and the out-of-memory path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mesh/bit_vector.h"
#include "mesh/edge_hash_table.h"
#include "mesh/element_ops.h"
#include "mesh/random.h"
#include "mesh/side_pairing.h"
#include "side_test_tables.h"

namespace {

using brindor::edge_hash_context;
using brindor::side_pairing_result;
using zorv::dense2D;
constexpr std::uint32_t NONE = side_tables::NONE;

using side_tables::failure_guard;
using side_tables::make_connectivity;

// The pairing of the edge hash table over the live columns: 0 on success, -1 when it fails.
int hashed(const dense2D<unsigned>& c, const brindor::bit_vector* free_flags, dense2D<unsigned>& n) {
  const std::size_t r = c.rows();
  edge_hash_context ctx(r * c.cols(), r * c.cols());
  ctx.matrix = &c;
  n = dense2D<unsigned>(r, c.cols(), NONE);
  for (std::size_t e = 0; e < c.cols(); ++e) {
    if (free_flags && free_flags->test(e)) continue;
    const std::size_t sides = r == 4 && c(3, e) != NONE ? 4 : 3;
    for (std::size_t k = 0; k < sides; ++k) {
      std::uint32_t a, b;
      brindor::half_edge_nodes(c, e, k, a, b);
      EXPECT_TRUE(ctx.table.insert(brindor::edge_hash_table::side_key(a, b), r * e + k));
    }
  }
  return match_half_edges(ctx, n) ? 0 : -1;
}

side_pairing_result grouped(const dense2D<unsigned>& c, const brindor::bit_vector* free_flags, dense2D<unsigned>& n) {
  n = dense2D<unsigned>(c.rows(), c.cols(), NONE);
  return c.rows() == 3 ? brindor::pair_sides_by_node<3>(c, free_flags, n)
                       : brindor::pair_sides_by_node<4>(c, free_flags, n);
}

void expect_same_tables(const dense2D<unsigned>& a, const dense2D<unsigned>& b, int trial) {
  ASSERT_EQ(a.cols(), b.cols());
  for (std::size_t e = 0; e < a.cols(); ++e)
    for (std::size_t k = 0; k < a.rows(); ++k) ASSERT_EQ(a(k, e), b(k, e)) << "trial " << trial << " column " << e;
}

TEST(SidePairing, SameNeighboursAndVerdictsAsTheHashOnRandomGrids) {
  brindor::mt19937_engine rng;
  int non_conforming = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const bool quads = trial % 2 == 1;
    std::vector<std::vector<unsigned>> elements = side_tables::random_grid_elements(2 + trial % 6, 1 + trial % 5, quads, rng);
    // A third of the grids is spoilt: an element again, or one turned round.
    if (trial % 3 == 1) elements.push_back(elements[rng() % elements.size()]);
    if (trial % 3 == 2) std::reverse(elements.front().begin(), elements.front().end());
    const dense2D<unsigned> c = make_connectivity(quads ? 4 : 3, elements);
    // Some columns are free and take no part.
    brindor::bit_vector free_flags;
    ASSERT_TRUE(free_flags.resize(c.cols()));
    if (trial % 4 == 3)
      for (std::size_t e = 0; e < c.cols(); e += 3) free_flags.set(e);
    dense2D<unsigned> by_hash, by_node;
    const int h = hashed(c, &free_flags, by_hash);
    const side_pairing_result g = grouped(c, &free_flags, by_node);
    ASSERT_EQ(g == side_pairing_result::ok ? 0 : -1, h) << "trial " << trial;
    ASSERT_NE(g, side_pairing_result::out_of_memory);
    if (h == 0)
      expect_same_tables(by_node, by_hash, trial);
    else
      ++non_conforming;
  }
  EXPECT_GT(non_conforming, 0);
}

TEST(SidePairing, SmallCases) {
  struct case_row {
    std::size_t rows;
    std::vector<std::vector<unsigned>> elements;
    side_pairing_result expected;
  };
  const std::vector<case_row> cases = {
      {3, {{0, 1, 2}, {2, 1, 3}}, side_pairing_result::ok},
      {3, {{0, 1, 2}, {1, 2, 3}}, side_pairing_result::non_conforming},          // same direction
      {3, {{0, 1, 2}, {2, 1, 3}, {2, 1, 4}}, side_pairing_result::non_conforming},  // three on a side
      {4, {{0, 1, 2, 3}, {0, 1, 4}}, side_pairing_result::non_conforming},
      {4, {{0, 1, 2, 3}, {1, 0, 4}}, side_pairing_result::ok},
      {3, {}, side_pairing_result::ok},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const dense2D<unsigned> c = make_connectivity(cases[i].rows, cases[i].elements);
    dense2D<unsigned> n;
    EXPECT_EQ(grouped(c, nullptr, n), cases[i].expected) << "case " << i;
  }
  const dense2D<unsigned> pair = make_connectivity(4, {{0, 1, 2, 3}, {1, 0, 4}});
  dense2D<unsigned> n;
  ASSERT_EQ(grouped(pair, nullptr, n), side_pairing_result::ok);
  EXPECT_EQ(n(0, 0), 1u);
  EXPECT_EQ(n(2, 1), 0u);  // the triangle's side 2 joins its nodes 0 and 1
  EXPECT_EQ(n(1, 0), NONE);
}

TEST(SidePairing, SparseIdsFallBackToTheHash) {
  const std::uint32_t far = 0xFFFFFF00u;
  const dense2D<unsigned> c = make_connectivity(3, {{0, 1, far}, {far, 1, 3}});
  dense2D<unsigned> n;
  EXPECT_EQ(grouped(c, nullptr, n), side_pairing_result::not_applicable);
  // The neighbour build still pairs them, through the hash.
  dense2D<unsigned> out;
  ASSERT_EQ(brindor::compute_neighbors_T3(c, out), brindor::NEIGHBORS_OK);
  EXPECT_EQ(out(0, 0), 1u);
  EXPECT_EQ(out(2, 1), 0u);
  EXPECT_EQ(out(1, 0), NONE);
}

TEST(SidePairing, OutOfMemoryIsReported) {
  failure_guard guard;
  const dense2D<unsigned> c = make_connectivity(3, {{0, 1, 2}, {2, 1, 3}});
  dense2D<unsigned> n(3, 2, NONE);
  zorv::pexum::fail_allocation_at(1);
  EXPECT_EQ(brindor::pair_sides_by_node<3>(c, nullptr, n), side_pairing_result::out_of_memory);
  zorv::pexum::clear_allocation_failure();
  dense2D<unsigned> out;
  zorv::pexum::fail_allocation_at(2);  // the table first, then the grouping
  EXPECT_EQ(brindor::compute_neighbors_T3(c, out), brindor::NEIGHBORS_OUT_OF_MEMORY);
}

}  // namespace
