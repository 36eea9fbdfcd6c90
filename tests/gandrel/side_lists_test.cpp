// Distinct sides by their lower node: the rows hold exactly the sorted distinct node pairs of
// the sides handed in (duplicates in either orientation and sides with equal ends included),
// in one pass over the sides or in several, on random side sets and on the empty node set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "gandrel/side_lists.h"

namespace {

using zorv::gandrel::build_lower_node_sides;
using zorv::gandrel::lower_node_sides;
using side = std::pair<std::uint32_t, std::uint32_t>;

std::vector<side> rows_as_pairs(const lower_node_sides& s) {
  std::vector<side> out;
  for (std::size_t a = 0; a + 1 < s.offsets.size(); ++a)
    for (std::uint32_t k = s.offsets[a]; k < s.offsets[a + 1]; ++k) out.emplace_back(std::uint32_t(a), s.upper[k]);
  return out;
}

std::vector<side> sorted_distinct(const std::vector<side>& sides) {
  std::vector<side> out;
  for (const side& s : sides) out.emplace_back(std::min(s.first, s.second), std::max(s.first, s.second));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

TEST(SideLists, RowsAreTheSortedDistinctPairs) {
  std::mt19937 rng(1);
  for (const std::size_t n : {1u, 2u, 7u, 60u, 500u}) {
    std::uniform_int_distribution<std::uint32_t> node(0, static_cast<std::uint32_t>(n - 1));
    std::vector<side> sides;
    for (std::size_t k = 0; k < 4 * n; ++k) {
      const std::uint32_t a = node(rng), b = node(rng);
      sides.emplace_back(a, b);
      if (k % 3 == 0) sides.emplace_back(b, a);  // the same side from the other element
    }
    // One pass, and passes of a quarter of the sides (or of the longest row) each.
    for (const std::size_t floor : {std::size_t(1) << 18, std::size_t(1)}) {
      lower_node_sides s;
      build_lower_node_sides(
          n,
          [&](auto&& f) {
            for (const side& p : sides) f(p.first, p.second);
          },
          s, floor);
      ASSERT_EQ(s.offsets.size(), n + 1);
      EXPECT_EQ(s.offsets[n], s.upper.size());
      EXPECT_EQ(rows_as_pairs(s), sorted_distinct(sides)) << "n = " << n << ", pass floor " << floor;
    }
  }
}

TEST(SideLists, NoNodesAndNoSides) {
  lower_node_sides s;
  build_lower_node_sides(0, [](auto&&) {}, s);
  ASSERT_EQ(s.offsets.size(), 1u);
  EXPECT_EQ(s.offsets[0], 0u);
  EXPECT_EQ(s.upper.size(), 0u);
  build_lower_node_sides(3, [](auto&&) {}, s);
  ASSERT_EQ(s.offsets.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(s.offsets[i], 0u);
}

}  // namespace
