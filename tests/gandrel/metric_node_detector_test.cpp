// Closest listed node of the mesh tools' node detector.
#include <gtest/gtest.h>

#include <random>

#include "gandrel/node_detector.h"
#include "gandrel/test_arrays.h"
#include "pexum/vector_num.h"

namespace {

using zorv::gandrel::node_detector;

// The first listed node at the smallest distance, by brute force.
std::uint32_t brute_closest(const zorv::dense2D<double>& pos, const zorv::dense1D<std::uint32_t>& ids,
                            const double p[2]) {
  double best = 0.0;
  std::uint32_t id = zorv::gandrel::NONE;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const double dx = pos(0, ids[k]) - p[0], dy = pos(1, ids[k]) - p[1];
    const double d2 = dx * dx + dy * dy;
    // The strict comparison keeps the earlier node on a tie, which is the rule the detector must
    // match. The test for NONE lets the first node in whatever its distance; an empty list returns
    // NONE.
    if (id == zorv::gandrel::NONE || d2 < best) best = d2, id = ids[k];
  }
  return id;
}

TEST(MetricNodeDetector, MatchesBruteForce) {
  struct layout {
    const char* name;
    double wx, wy;  // extent of the point cloud
    unsigned listed;
  };
  // The shapes strain a spatial search in different ways: an even cloud, a strip 10000 times
  // longer than it is high, a single node, and a line with no height at all.
  const layout layouts[] = {{"square", 1.0, 1.0, 500}, {"long strip", 100.0, 0.01, 300}, {"one node", 1.0, 1.0, 1},
                            {"a line", 5.0, 0.0, 50}};
  std::mt19937 rng(3);
  for (const auto& l : layouts) {
    std::uniform_real_distribution<double> ux(0.0, l.wx), uy(0.0, l.wy);
    const unsigned n = l.listed + 100;
    zorv::dense2D<double> pos(2, n);
    for (unsigned k = 0; k < n; ++k) pos(0, k) = ux(rng), pos(1, k) = l.wy > 0 ? uy(rng) : 0.0;
    // Listed ids start at 100, and nodes 0 to 99 serve as queries. A query node is therefore not
    // in the list and can't be its own answer.
    zorv::dense1D<std::uint32_t> ids(l.listed);
    for (unsigned k = 0; k < l.listed; ++k) ids[k] = 100 + k;
    node_detector d;
    ASSERT_EQ(d.reinit(pos, ids), 0) << l.name;
    for (unsigned q = 0; q < 100; ++q) EXPECT_EQ(d.find_closest(q), brute_closest(pos, ids, pos.col(q))) << l.name;
    // Points far outside the cloud.
    const double far[2] = {-3.0 * l.wx - 7.0, 2.0 * l.wy + 11.0};
    // This overload takes coordinates and not a node number. For the square the point is (-10,
    // 13), well outside the box around the nodes.
    EXPECT_EQ(d.find_closest(far), brute_closest(pos, ids, far)) << l.name;
    // A listed node finds itself.
    EXPECT_EQ(d.find_closest(ids[0]), ids[0]) << l.name;
  }
}

TEST(MetricNodeDetector, TiesGoToTheFirstListed) {
  // Nodes 1 and 2 are both at distance 1 from node 0.
  const auto pos = gandrel_test::columns<double>(2, {{0, 0}, {1, 0}, {-1, 0}, {0, 5}});
  node_detector d;
  // The tie is settled by place in the list, not by node number: with {3, 2, 1} node 2 comes
  // before node 1, and node 3 is farther away at distance 5.
  ASSERT_EQ(d.reinit(pos, gandrel_test::vec<std::uint32_t>({3, 2, 1})), 0);
  EXPECT_EQ(d.find_closest(0u), 2u);
  ASSERT_EQ(d.reinit(pos, gandrel_test::vec<std::uint32_t>({1, 2, 3})), 0);
  EXPECT_EQ(d.find_closest(0u), 1u);
}

TEST(MetricNodeDetector, EmptyAndInvalid) {
  const auto pos = gandrel_test::columns<double>(2, {{0, 0}, {1, 0}});
  node_detector d;
  // A detector that has not been filled answers NONE, the same as one filled with an empty list.
  EXPECT_EQ(d.find_closest(0u), zorv::gandrel::NONE);
  ASSERT_EQ(d.reinit(pos, {}), 0);
  EXPECT_EQ(d.find_closest(0u), zorv::gandrel::NONE);
  // Two nodes exist, so id 2 is out of range. One bad id refuses the whole list, and the valid id
  // 0 is not kept either.
  EXPECT_EQ(d.reinit(pos, gandrel_test::vec<std::uint32_t>({0, 2})), -1);
  EXPECT_EQ(d.size(), 0u);
  ASSERT_EQ(d.reinit(pos, gandrel_test::vec<std::uint32_t>({1})), 0);
  EXPECT_EQ(d.find_closest(7u), zorv::gandrel::NONE);  // not a column
  const auto both = gandrel_test::vec<std::uint32_t>({0, 1});
  zorv::pexum::fail_allocation_at(1);
  // The detector held node 1 before this call. A failed refill does not bring the old list back:
  // the detector is left empty and the next search gives NONE.
  EXPECT_EQ(d.reinit(pos, both), -199);
  zorv::pexum::clear_allocation_failure();
  EXPECT_EQ(d.find_closest(0u), zorv::gandrel::NONE);
}

}  // namespace
