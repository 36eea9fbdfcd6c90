// Distinct sides by their lower node: the rows hold exactly the sorted distinct node pairs of
// the sides handed in (duplicates in either orientation and sides with equal ends included),
// with or without the cut of the list, on random side sets and on the empty node set.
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
    for (const bool fit : {false, true}) {
      lower_node_sides s;
      build_lower_node_sides(
          n,
          [&](auto&& f) {
            for (const side& p : sides) f(p.first, p.second);
          },
          fit, s);
      ASSERT_EQ(s.offsets.size(), n + 1);
      EXPECT_EQ(s.offsets[n], s.upper.size());
      EXPECT_EQ(rows_as_pairs(s), sorted_distinct(sides)) << "n = " << n << ", fit = " << fit;
      if (fit) {
        EXPECT_LE(s.upper.capacity(), std::max<std::size_t>(s.upper.size(), 2));  // storage holds at least 2
      }
    }
  }
}

TEST(SideLists, NoNodesAndNoSides) {
  lower_node_sides s;
  build_lower_node_sides(0, [](auto&&) {}, true, s);
  ASSERT_EQ(s.offsets.size(), 1u);
  EXPECT_EQ(s.offsets[0], 0u);
  EXPECT_EQ(s.upper.size(), 0u);
  build_lower_node_sides(3, [](auto&&) {}, false, s);
  ASSERT_EQ(s.offsets.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(s.offsets[i], 0u);
}

}  // namespace
