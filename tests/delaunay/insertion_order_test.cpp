// The insertion order of point clouds: a permutation of the list, depending on the nodes
// alone, in rounds of about doubling size, each round along the Hilbert curve; repeated
// nodes in id order; unusable ids last, in id order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "delaunay/insertion_order.h"
#include "mesh/random.h"

namespace {

zorv::dense2D<double> random_positions(std::size_t n, std::uint32_t seed) {
  brindor::mt19937_engine g(seed);
  zorv::dense2D<double> pos(2, n);
  for (std::size_t i = 0; i < n; ++i) {
    pos(0, i) = double(g()) / 4294967296.0;
    pos(1, i) = 3.0 * double(g()) / 4294967296.0 - 1.0;
  }
  return pos;
}

zorv::dense1D<unsigned> identity_list(std::size_t n) {
  zorv::dense1D<unsigned> list(n);
  for (std::size_t i = 0; i < n; ++i) list[i] = unsigned(i);
  return list;
}

std::vector<unsigned> as_vector(const zorv::dense1D<unsigned>& list) {
  return std::vector<unsigned>(list.data(), list.data() + list.size());
}

// The curve one level at a time (the classic form), for comparison.
std::uint64_t hilbert_by_levels(std::uint32_t x, std::uint32_t y) {
  std::uint64_t key = 0;
  for (std::uint32_t s = 1u << 15; s > 0; s >>= 1) {
    const std::uint32_t rx = (x & s) ? 1 : 0, ry = (y & s) ? 1 : 0;
    key += std::uint64_t(s) * s * ((3 * rx) ^ ry);
    if (ry == 0) {
      if (rx == 1) {
        x = s - 1 - x;
        y = s - 1 - y;
      }
      std::swap(x, y);
    }
  }
  return key;
}

TEST(InsertionOrder, HilbertIndexIsTheClassicCurve) {
  brindor::mt19937_engine g(5);
  for (int i = 0; i < 200000; ++i) {
    const std::uint32_t x = g() & 0xFFFFu, y = g() & 0xFFFFu;
    ASSERT_EQ(brindor::hilbert_index_16(x, y), hilbert_by_levels(x, y)) << x << " " << y;
  }
  for (std::uint32_t x = 0; x < 256; ++x)
    for (std::uint32_t y = 0; y < 256; ++y) {
      ASSERT_EQ(brindor::hilbert_index_16(x, y), hilbert_by_levels(x, y));
      ASSERT_EQ(brindor::hilbert_index_16(65535 - x, 65535 - y), hilbert_by_levels(65535 - x, 65535 - y));
    }
}

TEST(InsertionOrder, HilbertIndexVisitsNeighbouringCells) {
  // Consecutive indices of the curve are edge neighbours on the grid; tried on a 2^16 grid
  // along a run of the curve through its corners.
  std::vector<std::pair<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>>> cells;
  for (std::uint32_t x = 0; x < 64; ++x)
    for (std::uint32_t y = 0; y < 64; ++y) cells.push_back({brindor::hilbert_index_16(x, y), {x, y}});
  std::sort(cells.begin(), cells.end());
  EXPECT_EQ(cells.front().first, 0u);
  for (std::size_t i = 1; i < cells.size(); ++i) {
    EXPECT_EQ(cells[i].first, cells[i - 1].first + 1);
    const auto [x0, y0] = cells[i - 1].second;
    const auto [x1, y1] = cells[i].second;
    EXPECT_EQ(std::abs(int(x1) - int(x0)) + std::abs(int(y1) - int(y0)), 1);
  }
  EXPECT_EQ(brindor::hilbert_index_16(65535, 0), (std::uint64_t(1) << 32) - 1);
}

TEST(InsertionOrder, PermutationInRoundsAlongTheCurve) {
  const std::size_t n = 20000;
  const zorv::dense2D<double> pos = random_positions(n, 3);
  zorv::dense1D<unsigned> list = identity_list(n);
  brindor::order_for_insertion(pos, list);
  std::vector<unsigned> sorted = as_vector(list);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, as_vector(identity_list(n)));

  std::vector<unsigned> level(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double p[2] = {pos(0, i), pos(1, i)};
    level[i] = brindor::insertion_level(p);
    EXPECT_LE(level[i], 24u);
  }
  // Rounds of falling level; the last round, level 0, holds about half the nodes, the one
  // before it about a quarter.
  for (std::size_t i = 1; i < n; ++i) EXPECT_GE(level[list[i - 1]], level[list[i]]);
  std::size_t last_round = 0, round_before = 0;
  for (std::size_t i = 0; i < n; ++i) {
    last_round += level[i] == 0;
    round_before += level[i] == 1;
  }
  EXPECT_NEAR(double(last_round) / double(n), 0.5, 0.02);
  EXPECT_NEAR(double(round_before) / double(n), 0.25, 0.02);
  // Within the last round, consecutive nodes are close: the mean step is of the order of
  // the spacing, far below that of the list's random positions.
  double step = 0.0;
  std::size_t steps = 0;
  for (std::size_t i = n - last_round + 1; i < n; ++i) {
    step += std::hypot(pos(0, list[i]) - pos(0, list[i - 1]), pos(1, list[i]) - pos(1, list[i - 1]));
    ++steps;
  }
  EXPECT_LT(step / double(steps), 0.05);
  // The list's own order does not matter: reversed, it gives the same order.
  zorv::dense1D<unsigned> reversed(n);
  for (std::size_t i = 0; i < n; ++i) reversed[i] = unsigned(n - 1 - i);
  brindor::order_for_insertion(pos, reversed);
  EXPECT_EQ(as_vector(reversed), as_vector(list));
}

TEST(InsertionOrder, RepeatedNodesGoInIdOrder) {
  // Copies of three nodes, one with -0.0 for 0.0, anywhere in the list: each copy follows
  // the copy of lower id at once.
  zorv::dense2D<double> pos = random_positions(40, 9);
  pos(0, 5) = 0.0;
  const int copies[][2] = {{31, 5}, {12, 2}, {38, 2}, {20, 17}};
  for (const auto& c : copies) {
    pos(0, c[0]) = pos(0, c[1]);
    pos(1, c[0]) = pos(1, c[1]);
  }
  pos(0, 31) = -0.0;
  zorv::dense1D<unsigned> list = identity_list(40);
  std::reverse(list.data(), list.data() + 40);
  brindor::order_for_insertion(pos, list);
  const std::vector<unsigned> order = as_vector(list);
  const auto at = [&order](unsigned v) { return std::find(order.begin(), order.end(), v) - order.begin(); };
  EXPECT_EQ(at(31), at(5) + 1);
  EXPECT_EQ(at(12), at(2) + 1);
  EXPECT_EQ(at(38), at(12) + 1);
  EXPECT_EQ(at(20), at(17) + 1);
}

TEST(InsertionOrder, UnusableIdsLastInIdOrder) {
  zorv::dense2D<double> pos = random_positions(12, 5);
  pos(0, 4) = std::numeric_limits<double>::quiet_NaN();
  pos(1, 7) = std::numeric_limits<double>::infinity();
  zorv::dense1D<unsigned> list(14);
  const unsigned ids[14] = {7, 0, 1, 2, 40, 3, 4, 5, 6, 8, 9, 10, 11, 30};
  for (int i = 0; i < 14; ++i) list[i] = ids[i];
  brindor::order_for_insertion(pos, list);
  const std::vector<unsigned> tail(list.data() + 10, list.data() + 14);
  EXPECT_EQ(tail, (std::vector<unsigned>{4, 7, 30, 40}));
}

TEST(InsertionOrder, SmallAndCoincidentLists) {
  // Empty and single lists are left alone; nodes on one spot go by round, then by id.
  zorv::dense2D<double> pos(2, 6);
  for (std::size_t i = 0; i < 6; ++i) pos(0, i) = pos(1, i) = 0.25;
  zorv::dense1D<unsigned> empty;
  brindor::order_for_insertion(pos, empty);
  EXPECT_TRUE(empty.empty());
  zorv::dense1D<unsigned> one = identity_list(1);
  brindor::order_for_insertion(pos, one);
  EXPECT_EQ(one[0], 0u);
  zorv::dense1D<unsigned> same = identity_list(6);
  brindor::order_for_insertion(pos, same);
  std::vector<unsigned> sorted = as_vector(same);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, as_vector(identity_list(6)));
}

}  // namespace
