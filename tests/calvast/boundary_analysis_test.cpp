// Boundary analysis: loop chaining, the four-sided test and the pairing of boundary edges.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "calvast/boundary_analysis.h"
#include "calvast_test_boundaries.h"
#include "pexum/vector_num.h"

namespace {

using namespace calvast_test;
using brindor::boundary_analysis;
using edge_list = std::vector<std::pair<u32, u32>>;

// Rectangle 4 x 1 with 4 edges on the bottom (the first one `factor` times as long in squared
// length as the others, relative to its partner), 2 on each upright and 4 uniform on top.
boundary graded_rectangle(double factor) {
  // The four bottom edges must fill the width of 4. The first is sqrt(factor) * x and the other
  // three are x, hence the divisor 3 + sqrt(factor). Factor 3 gives x of about 0.845 and a first
  // edge of about 1.464.
  const double x = 4.0 / (3.0 + std::sqrt(factor));
  const double l0 = std::sqrt(factor) * x;
  // The top edges have length 1, so the squared ratios of a bottom edge to the top edge facing it
  // are x * x three times and factor * x * x once: they spread by the given factor. Node 4 would
  // be l0 + 3 * x and is written as 4, which keeps the right side exactly upright.
  return make_boundary({{0, 0}, {l0, 0}, {l0 + x, 0}, {l0 + 2 * x, 0}, {4, 0}, {4, 0.5}, {4, 1},
                        {3, 1}, {2, 1}, {1, 1}, {0, 1}, {0, 0.5}},
                       ring(iota_ids(0, 12)));
}

// The flags and coarse_count are compared for every row, so a count of 0 is a real expectation,
// while an unset or empty sides, loop, coarse or middle leaves that result unchecked.
struct detection_case {
  const char* what;
  std::function<boundary()> build;
  bool single_loop;
  bool four_sided;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> sides;  // side1, side2
  std::vector<u32> loop;                                           // rotated loop (empty: not checked)
  bool pairing_ok;
  std::size_t coarse_count;
  std::vector<std::pair<u32, u32>> coarse;  // exact coarse edges (empty: only the count)
  std::vector<u32> middle;
};

std::vector<detection_case> detection_cases() {
  // The rows using these points capture them by value, because their builders run after this
  // function has returned and a reference would dangle.
  const std::vector<std::pair<double, double>> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  return {
      {"counter-clockwise square", [=] { return make_boundary(square, ring({0, 1, 2, 3})); }, true, true,
       std::pair{1u, 1u}, {0, 1, 2, 3, 0}, true, 2, {{0, 2}, {2, 0}}, {1, 3}},
      {"clockwise square", [=] { return make_boundary(square, ring({0, 3, 2, 1})); }, true, true,
       std::pair{1u, 1u}, {0, 3, 2, 1, 0}, true, 2, {{0, 2}, {2, 0}}, {3, 1}},
      {"triangle", [] { return make_boundary({{0, 0}, {1, 0}, {0, 1}}, ring({0, 1, 2})); }, true, false,
       std::pair{0u, 0u}, {0, 1, 2, 0}, false, 0, {}, {}},
      {"L-shaped hexagon",
       [] { return make_boundary({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, ring(iota_ids(0, 6))); }, true,
       false, std::nullopt, {}, true, 3, {}, {}},
      {"rectangle with 3 edges at the bottom and 2 at the top",
       [] {
         // Nodes 2, 3, 5 and 6 are the corners. Read from node 2 the sides have 1, 2, 1 and 3
         // edges, so side1 = 1 and side2 = 2 are still reported although 2 against 3 rules out a
         // four-sided domain. The total of 7 is odd, so nothing is paired.
         return make_boundary({{1, 0}, {2, 0}, {3, 0}, {3, 1}, {1.5, 1}, {0, 1}, {0, 0}}, ring(iota_ids(0, 7)));
       },
       true, false, std::pair{1u, 2u}, {2, 3, 4, 5, 6, 0, 1, 2}, false, 0, {}, {}},
      {"paired length ratios varying by 3", [] { return graded_rectangle(3.0); }, true, true, std::pair{4u, 2u},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0}, true, 6, {}, {}},
      {"paired length ratios varying by 17", [] { return graded_rectangle(17.0); }, true, false,
       std::pair{4u, 2u}, {}, true, 6, {}, {}},
      {"zero-length paired edges",
       [] {
         // Nodes 1 and 2 coincide, and so do 5 and 6, so a bottom edge of length 0 faces a top
         // edge of length 0 and their ratio has no value. The four-sided answer must be no, yet
         // the counts 3 and 1 stay and the 8 edges pair into 4.
         return make_boundary({{0, 0}, {1, 0}, {1, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 1}, {0, 1}}, ring(iota_ids(0, 8)));
       },
       true, false, std::pair{3u, 1u}, {}, true, 4, {}, {}},
      {"two disjoint loops of even counts",
       [] {
         return make_boundary({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {3, 0}, {4, 0}, {4, 1}, {3, 1}},
                              [] {
                                // The two rings share no node, 0 to 3 against 4 to 7, so each is a
                                // loop of its own and no coarse edge may lead from one to the
                                // other.
                                edge_list e = ring({0, 1, 2, 3});
                                for (const auto& f : ring({4, 5, 6, 7})) e.push_back(f);
                                return e;
                              }());
       },
       false, false, std::pair{0u, 0u}, {}, true, 4, {{0, 2}, {2, 0}, {4, 6}, {6, 4}}, {1, 3, 5, 7}},
      {"second loop entered mid-side is paired from a corner",
       [] {
         // The second loop has its corners at 5, 7, 9 and 11, while its lowest id, 4, lies in the
         // middle of the bottom side. Pairing from 4 would give the coarse edge 4-6, which cuts
         // off corner 5. The row therefore wants 5-7 through 6 and, last, 11-5 through 4.
         return make_boundary({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {4, 0}, {5, 0}, {5, 1}, {5, 2}, {4, 2}, {3, 2},
                               {3, 1}, {3, 0}},
                              [] {
                                edge_list e = ring({0, 1, 2, 3});
                                for (const auto& f : ring(iota_ids(4, 8))) e.push_back(f);
                                return e;
                              }());
       },
       false, false, std::pair{0u, 0u}, {}, true, 6, {{0, 2}, {2, 0}, {5, 7}, {7, 9}, {9, 11}, {11, 5}},
       {1, 3, 6, 8, 10, 4}},
      {"two odd loops with an even total",
       [] {
         // The loops have 3 and 5 edges. Their total of 8 is even, but each loop would leave one
         // edge without a partner, so the parity has to be judged loop by loop.
         return make_boundary({{0, 0}, {1, 0}, {0, 1}, {3, 0}, {4, 0}, {5, 1}, {4, 2}, {3, 1}},
                              [] {
                                edge_list e = ring({0, 1, 2});
                                for (const auto& f : ring({3, 4, 5, 6, 7})) e.push_back(f);
                                return e;
                              }());
       },
       false, false, std::pair{0u, 0u}, {}, false, 0, {}, {}},
      {"an edge given in both orientations", [] { return make_boundary({{0, 0}, {1, 0}}, {{0, 1}, {1, 0}}); },
       false, false, std::pair{0u, 0u}, {}, false, 0, {}, {}},
      {"open chain", [] { return make_boundary({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}); },
       false, false, std::pair{0u, 0u}, {}, true, 2, {{0, 2}, {2, 4}}, {1, 3}},
      {"two-sided chain",
       [] { return make_boundary({{0, 0}, {1, 0}, {2, 0}}, {{0, 1}, {1, 2}, {1, 0}, {2, 1}}); }, false, false,
       std::pair{0u, 0u}, {}, true, 2, {{0, 2}, {2, 0}}, {1, 1}},
  };
}

TEST(BoundaryAnalysis, DetectionAndPairingTable) {
  for (const detection_case& c : detection_cases()) {
    SCOPED_TRACE(c.what);
    const boundary b = c.build();
    boundary_analysis a(b.pos, b.marks);
    zorv::dense1D<unsigned> grid_loop;
    zorv::dense2D<unsigned> coarse;
    zorv::dense1D<unsigned> middle;
    brindor::analyse_boundary(a, grid_loop, coarse, middle);
    EXPECT_EQ(a.single_loop, c.single_loop);
    EXPECT_EQ(a.four_sided, c.four_sided);
    // An unset value is not the same as a pair of zeros: the hexagon row leaves its sides open,
    // while the triangle row insists on 0 and 0.
    if (c.sides) {
      EXPECT_EQ(a.side1, c.sides->first);
      EXPECT_EQ(a.side2, c.sides->second);
    }
    if (!c.loop.empty()) {
      EXPECT_EQ(to_vector(a.loop), c.loop);
    }
    // The grid loop is a deep copy of the rotated loop.
    EXPECT_EQ(to_vector(grid_loop), to_vector(a.loop));
    // Two handles on one storage would also pass the comparison of values above, so the separate
    // storage is tested on its own.
    EXPECT_FALSE(grid_loop.reserved_overlaps(a.loop));
    EXPECT_EQ(a.pairing_ok, c.pairing_ok);
    EXPECT_EQ(coarse.cols(), c.coarse_count);
    // Each coarse edge has one middle node, so both outputs must agree in size, also when the
    // pairing is refused and both are empty.
    EXPECT_EQ(middle.size(), c.coarse_count);
    if (!c.coarse.empty()) {
      EXPECT_EQ(pairs(coarse), c.coarse);
    }
    if (!c.middle.empty()) {
      EXPECT_EQ(to_vector(middle), c.middle);
    }
    // The complete analysis leaves no successors behind in any row, refused pairings included. The
    // pairing step alone behaves differently there: when it refuses up front it leaves the map as
    // it is.
    EXPECT_TRUE(a.successors.empty());
  }
}

edge_list two_squares_edges() {
  edge_list e = ring({0, 1, 2, 3});
  for (const auto& f : ring({4, 5, 6, 7})) e.push_back(f);
  return e;
}

TEST(BoundaryAnalysis, PairingOfSeveralLoopsSurvivesAnEmptiedSuccessorMap) {
  const boundary b =
      make_boundary({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {3, 0}, {4, 0}, {4, 1}, {3, 1}}, two_squares_edges());
  boundary_analysis a(b.pos, b.marks);
  // Only the loop step runs here, so that the state between the two steps can be seen and changed
  // by hand. Two squares give one successor for each of their 8 edges.
  brindor::analyse_boundary_loop(a);
  ASSERT_TRUE(a.pairing_ok);
  ASSERT_FALSE(a.single_loop);
  EXPECT_EQ(a.successors.size(), 8u);  // kept for the pairing
  // A caller that empties the map first still gets both loops' coarse edges.
  a.successors.clear();
  zorv::dense2D<unsigned> coarse;
  zorv::dense1D<unsigned> middle;
  ASSERT_TRUE(brindor::pair_boundary_edges(a, coarse, middle));
  EXPECT_EQ(pairs(coarse), (edge_list{{0, 2}, {2, 0}, {4, 6}, {6, 4}}));
  EXPECT_EQ(to_vector(middle), (std::vector<u32>{1, 3, 5, 7}));
  EXPECT_TRUE(a.pairing_ok);
  EXPECT_TRUE(a.successors.empty());
}

TEST(BoundaryAnalysis, PairingRefusedUpFrontKeepsTheFlagAndEmptiesTheOutputs) {
  const boundary b = make_boundary({{0, 0}, {1, 0}, {0, 1}}, ring({0, 1, 2}));
  boundary_analysis a(b.pos, b.marks);
  brindor::analyse_boundary_loop(a);
  ASSERT_FALSE(a.pairing_ok);  // 3 hard edges
  // The outputs start with a stale 7 so that a refusal which returned without emptying them would
  // be noticed.
  zorv::dense2D<unsigned> coarse(2, 1, 7u);
  zorv::dense1D<unsigned> middle(1, 7u);
  EXPECT_FALSE(brindor::pair_boundary_edges(a, coarse, middle));
  EXPECT_FALSE(a.pairing_ok);
  EXPECT_EQ(coarse.cols(), 0u);
  EXPECT_TRUE(middle.empty());
  EXPECT_EQ(a.successors.size(), 3u);  // untouched
}

TEST(BoundaryAnalysis, NoHardEdgeLeavesTheStateAsBuilt) {
  const boundary b = make_boundary({{0, 0}, {1, 0}}, {});
  boundary_analysis a(b.pos, b.marks);
  zorv::dense1D<unsigned> grid_loop;
  zorv::dense2D<unsigned> coarse;
  zorv::dense1D<unsigned> middle;
  brindor::analyse_boundary(a, grid_loop, coarse, middle);
  EXPECT_FALSE(a.pairing_ok || a.single_loop || a.four_sided);
  // The counts are unsigned, so one comparison of the sum with 0 covers both.
  EXPECT_EQ(a.side1 + a.side2, 0u);
  EXPECT_TRUE(grid_loop.empty());
  EXPECT_EQ(coarse.cols(), 0u);
}

TEST(ChainBoundaryLoop, ClosedOpenAndBranchingWalks) {
  struct row {
    const char* what;
    edge_list edges;
    bool closed;
    // A size of 0 means that the loop is not looked at, which also keeps loop[0] from being read
    // where the walk may have left nothing.
    std::size_t loop_size;
  };
  // A closed loop repeats its start at the end, so the 6 edges of the figure eight give 7 entries:
  // the walk must go on when it first comes back to node 0. In the second row node 1 leads to both
  // 2 and 3, and a branch away from the start is not accepted. The open chain still yields its 3
  // nodes, but returns false.
  const row rows[] = {
      {"figure eight through the start node", [] {
         edge_list e = ring({0, 1, 2});
         for (const auto& f : ring({0, 3, 4})) e.push_back(f);
         return e;
       }(), true, 7},
      {"branch at a node", {{0, 1}, {1, 2}, {1, 3}, {2, 0}, {3, 0}}, false, 0},
      {"open chain", {{0, 1}, {1, 2}}, false, 3},
      {"no edge", {}, false, 0},
  };
  for (const row& r : rows) {
    const boundary b = make_boundary({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {-1, 0}}, r.edges);
    brindor::successor_map successors;
    brindor::build_boundary_successors(b.marks, successors);
    // The walk has to leave the caller's map whole, because later steps read the same map; this
    // copy is what it is compared with.
    const brindor::successor_map before = successors;
    zorv::dense1D<unsigned> loop;
    EXPECT_EQ(brindor::chain_boundary_loop(successors, loop), r.closed) << r.what;
    EXPECT_EQ(successors, before) << r.what;
    if (r.loop_size != 0) {
      EXPECT_EQ(loop.size(), r.loop_size) << r.what;
      EXPECT_EQ(loop[0], 0u) << r.what;
    }
    if (r.closed) {
      EXPECT_EQ(loop[loop.size() - 1], 0u) << r.what;
    }
  }
}

TEST(BuildBoundarySuccessors, EdgeSetThenReverseSetWithoutSelfEdges) {
  // The last edge joins node 2 to itself and must leave no entry. The edge 1-0 is 0-1 turned
  // round, so node 1 ends up with two successors, 2 and 0.
  const boundary b = make_boundary({{0, 0}, {1, 0}, {2, 0}}, {{0, 1}, {1, 2}, {1, 0}, {2, 2}});
  // The entry 9-9 is stale on purpose: building must replace the contents of the map, not add to
  // them.
  brindor::successor_map s{{9, 9}};
  brindor::build_boundary_successors(b.marks, s);
  EXPECT_EQ(s, (brindor::successor_map{{0, 1}, {1, 2}, {1, 0}}));
  // Within key 1 the edge-set entry comes before the reverse-set entry.
  const auto range = s.equal_range(1);
  EXPECT_EQ(range.first->second, 2u);
}

TEST(LoopCornerAngles, InteriorAnglesOfBothOrientations) {
  const zorv::dense2D<double> pos = points({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  brindor::angle_list angles;
  // Both loops go round the same square and repeat node 0 as a fifth entry. That repeat closes the
  // loop and is not a corner, so 4 angles are expected.
  zorv::dense1D<unsigned> ccw(5), cw(5);
  const u32 a[5] = {0, 1, 2, 3, 0}, c[5] = {0, 3, 2, 1, 0};
  for (int k = 0; k < 5; ++k) ccw[k] = a[k], cw[k] = c[k];
  brindor::loop_corner_angles(pos, ccw, angles);
  ASSERT_EQ(angles.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    // The angles are held as float, so the expected value is rounded to float as well; comparing
    // with the double PI / 2 would fail.
    EXPECT_EQ(angles[k].first, static_cast<float>(PI / 2));
    EXPECT_EQ(angles[k].second, k);
  }
  brindor::loop_corner_angles(pos, cw, angles);
  // The angle is taken on a fixed side of the direction of travel. Going round clockwise, the same
  // corners are therefore seen from outside the square, as 2 * PI - PI / 2.
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(angles[k].first, static_cast<float>(3 * PI / 2));
}

TEST(DetectFourSidedDomain, LoopsThatCannotBeTestedAreLeftAlone) {
  const zorv::dense2D<double> pos = points({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  // In order: no node at all, a walk that starts at 1 but ends at 2, a closed loop of only 3
  // edges, and a closed loop of 4 edges whose node 7 lies beyond the 4 positions.
  const std::vector<std::vector<u32>> loops = {{}, {1, 2, 3, 0, 1, 2}, {1, 2, 3, 1}, {1, 2, 3, 7, 1}};
  for (const auto& l : loops) {
    zorv::dense1D<unsigned> loop(l.size());
    for (std::size_t k = 0; k < l.size(); ++k) loop[k] = l[k];
    // The outputs start as true and 5, so that leaving the loop alone cannot be mistaken for
    // leaving the answers unset.
    bool four = true;
    std::uint64_t s1 = 5, s2 = 5;
    brindor::detect_four_sided_domain(pos, loop, four, s1, s2);
    EXPECT_FALSE(four);
    EXPECT_EQ(s1 + s2, 0u);
    EXPECT_EQ(to_vector(loop), l);
  }
}

TEST(DetectFourSidedDomain, RotatesToTheSmallestCornerAndReadsTheSides) {
  // A 2 x 1 trapezoid whose corner (2.1, 1) is the sharpest.
  const zorv::dense2D<double> pos = points({{1, 0}, {2, 0}, {2.1, 1}, {1, 1}, {0, 1}, {0, 0}});
  zorv::dense1D<unsigned> loop(7);
  for (u32 k = 0; k < 6; ++k) loop[k] = k;
  loop[6] = 0;
  bool four = false;
  std::uint64_t s1 = 0, s2 = 0;
  brindor::detect_four_sided_domain(pos, loop, four, s1, s2);
  EXPECT_TRUE(four);
  // The angle at node 2 is about 84.3 degrees, against about 95.7 at node 1 and 90 at nodes 4 and
  // 5, so the loop is turned to begin there. The sides then read 2-3-4, 4-5, 5-0-1 and 1-2, that
  // is 2, 1, 2 and 1 edges, which gives s1 = 2 and s2 = 1.
  EXPECT_EQ(to_vector(loop), (std::vector<u32>{2, 3, 4, 5, 0, 1, 2}));
  EXPECT_EQ(s1, 2u);
  EXPECT_EQ(s2, 1u);
}

TEST(BoundaryDegrees, PlainAndTwoSidedChainNodesAreRegular) {
  // A square loop 0-3 and a two-sided chain 4-5-6.
  edge_list e = ring({0, 1, 2, 3});
  for (const auto& f : edge_list{{4, 5}, {5, 6}, {5, 4}, {6, 5}}) e.push_back(f);
  const boundary b = make_boundary({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {3, 0}, {4, 0}, {5, 0}, {9, 9}}, e);
  brindor::successor_map s;
  brindor::build_boundary_successors(b.marks, s);
  // The set starts with 99 and the degrees with 7, so values left over from before would show.
  brindor::irregular_set irregular{99};
  zorv::dense1D<unsigned> degree(8, 7u);
  brindor::boundary_degrees(b.marks, s, irregular, degree);
  EXPECT_EQ(irregular, (brindor::irregular_set{4, 6}));
  // The degree counts edge ends in both orientations. Node 5 has 4 of them, and the chain ends 4
  // and 6 have 2 each, just like the nodes of the square. The degree alone thus cannot tell a
  // chain end, where the walk has to turn back, and the irregular set is needed. Node 7 has no
  // edge.
  EXPECT_EQ(to_vector(degree), (std::vector<u32>{2, 2, 2, 2, 2, 4, 2, 0}));
  // An empty map gives zero degrees and no irregular node.
  brindor::boundary_degrees(b.marks, brindor::successor_map(), irregular, degree);
  EXPECT_TRUE(irregular.empty());
  EXPECT_EQ(to_vector(degree), std::vector<u32>(8, 0));
}

TEST(NextBoundaryEdge, TakesTheSmallestOnwardPairAndRemovesItOnlyOnSuccess) {
  brindor::successor_map s{{0, 5}, {0, 1}, {1, 0}, {1, 2}, {3, 4}};
  // On entry n is the node the walk came from, NONE when there is none. On return n and m are the
  // next two nodes.
  std::uint32_t n = NONE, m = 0;
  // Node 0 leads to 5 and 1, and the smaller is taken. From 1 the entry leading back to 0 is
  // passed over in favour of 2. Both used entries, 0-1 and 1-2, leave the map together.
  ASSERT_TRUE(brindor::next_boundary_edge(0, n, m, s));
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(m, 2u);
  EXPECT_EQ(s, (brindor::successor_map{{0, 5}, {1, 0}, {3, 4}}));
  // Arrived from 5, node 0 has no other onward edge.
  n = 5;
  EXPECT_FALSE(brindor::next_boundary_edge(0, n, m, s));
  EXPECT_EQ(n, NONE);
  EXPECT_EQ(m, NONE);
  // One edge found, the second missing: nothing removed.
  n = NONE;
  EXPECT_FALSE(brindor::next_boundary_edge(3, n, m, s));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(m, NONE);
  EXPECT_EQ(s.size(), 3u);
}

TEST(ChainToEdges, PairsNodesTwoByTwoAndReportsMemoryFailure) {
  zorv::dense2D<unsigned> coarse;
  zorv::dense1D<unsigned> middle;
  const std::vector<std::vector<u32>> chains = {{5}, {5, 6}, {5, 6, 7}, {1, 2, 3, 4, 5}};
  for (const auto& c : chains) {
    zorv::dense1D<unsigned> chain(c.size());
    for (std::size_t k = 0; k < c.size(); ++k) chain[k] = c[k];
    // The outputs are not cleared between calls, so they collect the results of all four chains.
    // One or two nodes make no coarse edge; 1, 2, 3, 4, 5 makes 1-3 through 2 and 3-5 through 4.
    brindor::chain_to_edges(chain, coarse, middle);
  }
  EXPECT_EQ(pairs(coarse), (edge_list{{5, 7}, {1, 3}, {3, 5}}));
  EXPECT_EQ(to_vector(middle), (std::vector<u32>{6, 2, 4}));

  zorv::dense1D<unsigned> long_chain(41, 3u);
  // The next allocation is made to fail. A chain of 41 nodes would add 20 coarse edges, and after
  // the failure both outputs must still hold the 3 they had.
  zorv::pexum::fail_allocation_at(1);
  EXPECT_THROW(brindor::chain_to_edges(long_chain, coarse, middle), std::bad_alloc);
  zorv::pexum::clear_allocation_failure();
  EXPECT_EQ(coarse.cols(), 3u);
  EXPECT_EQ(middle.size(), 3u);
}

}  // namespace
