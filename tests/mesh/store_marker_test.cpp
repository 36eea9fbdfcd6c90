// The hard-entity marker: node marks with their count, the edge set and the reverse set
// filled by mark_edges, the hard-edge test, removal, clearing, deep copies and the
// renumbering that follows a node compaction.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "mesh/hard_entity_marker.h"

namespace {

using namespace brindor;

// Builds small hard_entity_marker objects from hand-written edge lists and checks the counts, sets
// and answers they give. The edges helper turns pairs into a 2 by n matrix with one edge per
// column, and listing reads a set back in its for_each order with the stored orientation, so two
// sets can be compared directly. Node marks and edge sets are separate state in a marker: marking
// an edge also marks its ends, while clearing the nodes or clearing the edges leaves the other
// part alone.
zorv::dense2D<unsigned> edges(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> list) {
  zorv::dense2D<unsigned> e(2, list.size());
  std::size_t j = 0;
  for (const auto& [a, b] : list) {
    e(0, j) = a;
    e(1, j) = b;
    ++j;
  }
  return e;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> listing(const edge_pair_set& s) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  s.for_each([&](const edge_pair& p) { out.emplace_back(p.a, p.b); });
  return out;
}

TEST(HardEntityMarker, MarkNodeCountsNewMarksOnly) {
  hard_entity_marker m;
  EXPECT_TRUE(mark_node(m, 5));
  EXPECT_FALSE(mark_node(m, 5));
  // The flags are indexed by node id and grow just far enough to hold it, so marking node 5 gives
  // 6 entries.
  EXPECT_EQ(m.node_flags.size(), 6u);
  EXPECT_EQ(m.marked_count, 1u);
  zorv::dense1D<unsigned> ids(4);
  ids[0] = 1;
  ids[1] = 5;
  ids[2] = 1;
  ids[3] = 2;
  // Of the ids 1, 5, 1, 2, node 5 is already marked and the second 1 repeats within the list, so
  // two marks are new and the total goes from 1 to 3.
  EXPECT_EQ(mark_nodes(m, ids), 2u);
  EXPECT_EQ(m.marked_count, 3u);
  EXPECT_TRUE(is_hard_node(m, 2));
  EXPECT_FALSE(is_hard_node(m, 3));
  EXPECT_FALSE(is_hard_node(m, 1000));
  // Ids that are not node ids are never marked (no 2^32-bit growth).
  EXPECT_FALSE(mark_node(m, 0xFFFFFFFEu));
  EXPECT_FALSE(mark_node(m, 0xFFFFFFFFu));
  EXPECT_EQ(m.node_flags.size(), 6u);
}

// One table row: the given columns and the state expected after them. In each row result equals
// edge_set plus reverse_set, because mark_edges returns the entries it adds to the sets, not the
// columns it reads.
struct mark_edges_case {
  const char* name;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> given;
  bool with_reverse;
  std::uint64_t result;
  std::size_t edge_set;
  std::size_t reverse_set;
  std::uint64_t marked;
};

TEST(HardEntityMarker, MarkEdgesTable) {
  const std::uint32_t FREE = 0xFFFFFFFEu, NONE = 0xFFFFFFFFu;
  const std::vector<mark_edges_case> cases = {
      {"opposite orientation enters the reverse set", {{1, 2}, {2, 1}}, true, 2, 1, 1, 2},
      {"same orientation twice stays single", {{1, 2}, {1, 2}}, true, 1, 1, 0, 2},
      {"without the flag the reverse set stays empty", {{1, 2}, {2, 1}}, false, 1, 1, 0, 2},
      {"a loop edge marks its node only", {{4, 4}}, true, 0, 0, 0, 1},
      {"an end that is no node id is skipped", {{3, NONE}, {FREE, 6}}, true, 0, 0, 0, 2},
      {"three given orientations", {{1, 2}, {2, 1}, {2, 1}}, true, 2, 1, 1, 2},
  };
  for (const auto& c : cases) {
    hard_entity_marker m;
    zorv::dense2D<unsigned> e(2, c.given.size());
    for (std::size_t j = 0; j < c.given.size(); ++j) {
      e(0, j) = c.given[j].first;
      e(1, j) = c.given[j].second;
    }
    EXPECT_EQ(mark_edges(m, e, c.with_reverse), c.result) << c.name;
    EXPECT_EQ(m.edge_set.size(), c.edge_set) << c.name;
    EXPECT_EQ(m.reverse_set.size(), c.reverse_set) << c.name;
    EXPECT_EQ(m.marked_count, c.marked) << c.name;
    EXPECT_EQ(m.hard_edge_count(), c.edge_set + c.reverse_set) << c.name;
  }
}

TEST(HardEntityMarker, HardEdgeNeedsBothMarksAndTheEdge) {
  hard_entity_marker m;
  // This marks nodes 3, 7 and 9, so the pair (3, 9) below passes the node test and fails on the
  // edge set alone.
  mark_edges(m, edges({{3, 7}, {7, 9}}), false);
  EXPECT_TRUE(is_hard_edge(m, 3, 7));
  EXPECT_TRUE(is_hard_edge(m, 7, 3));  // either order
  EXPECT_FALSE(is_hard_edge(m, 3, 9));  // both ends hard, but never given as an edge
  EXPECT_FALSE(is_hard_edge(m, 3, 1000));
  // An edge whose end lost its mark is no longer hard.
  clear_hard_nodes(m);
  EXPECT_FALSE(is_hard_edge(m, 3, 7));
  EXPECT_EQ(m.edge_set.size(), 2u);
}

TEST(HardEntityMarker, EdgeSetKeepsTheFirstOrientationAndListsDeterministically) {
  hard_entity_marker a, b;
  const auto given = edges({{10, 11}, {12, 11}, {13, 12}, {10, 13}, {11, 12}});
  mark_edges(a, given, true);
  mark_edges(b, given, true);
  EXPECT_EQ(listing(a.edge_set), listing(b.edge_set));
  EXPECT_EQ(a.edge_set.find(11, 12)->a, 12u);  // first given as (12, 11)
  // The fifth pair (11, 12) is the opposite of the second, (12, 11), so it is the one entry of the
  // reverse set.
  ASSERT_EQ(a.reverse_set.size(), 1u);
  EXPECT_EQ(listing(a.reverse_set)[0], std::make_pair(11u, 12u));
  // The edge leaves both sets in one call, hence 2; repeating the call finds nothing and returns
  // 0.
  EXPECT_EQ(erase_hard_edge(a, 12, 11), 2u);
  EXPECT_FALSE(is_hard_edge(a, 11, 12));
  EXPECT_EQ(erase_hard_edge(a, 12, 11), 0u);
}

TEST(HardEntityMarker, CopiesAndAssignmentsAreWholeDeepSets) {
  hard_entity_marker m;
  mark_edges(m, edges({{0, 1}, {1, 2}, {2, 1}}), true);
  hard_entity_marker saved(m);
  // The marks of nodes 0, 1 and 2 survive this; with 5 and 6 from the next call they make the 5
  // marks checked in the copy at the end.
  clear_hard_edges(m);
  mark_edges(m, edges({{5, 6}}), true);
  EXPECT_FALSE(is_hard_edge(m, 0, 1));
  EXPECT_TRUE(is_hard_edge(saved, 0, 1));
  EXPECT_FALSE(is_hard_edge(saved, 5, 6));
  // Putting the saved sets back: the node marks made since stay where the copy has them.
  m.edge_set = saved.edge_set;
  m.reverse_set = saved.reverse_set;
  EXPECT_TRUE(is_hard_edge(m, 1, 2));
  EXPECT_EQ(m.reverse_set.size(), 1u);
  EXPECT_TRUE(is_hard_node(m, 5));
  hard_entity_marker other;
  other = m;
  clear_hard_entity_marker(m);
  EXPECT_EQ(m.marked_count, 0u);
  EXPECT_TRUE(m.edge_set.empty());
  EXPECT_EQ(other.marked_count, 5u);
  EXPECT_EQ(listing(other.edge_set), listing(saved.edge_set));
}

TEST(HardEntityMarker, RenumberingFollowsACompactionMap) {
  hard_entity_marker m;
  mark_edges(m, edges({{1, 4}, {4, 6}, {6, 4}, {2, 4}}), true);
  mark_node(m, 0);
  // Nodes 3 and 2 were dropped: 0->0, 1->1, 4->2, 5->3, 6->4.
  zorv::dense1D<unsigned> map(7);
  const unsigned NONE = 0xFFFFFFFFu;
  const unsigned to[7] = {0, 1, NONE, NONE, 2, 3, 4};
  for (unsigned i = 0; i < 7; ++i) map[i] = to[i];
  EXPECT_TRUE(marker_moves_under(m, map));
  const hard_entity_marker r = renumbered_marker(m, map, 5);
  EXPECT_EQ(r.marked_count, 4u);  // 0, 1, 4 and 6; 2 was dropped
  EXPECT_TRUE(is_hard_edge(r, 1, 2));
  EXPECT_TRUE(is_hard_edge(r, 2, 4));
  // The reverse entry (6, 4) becomes (4, 2), so the edge keeps both orientations after
  // renumbering.
  EXPECT_EQ(r.reverse_set.size(), 1u);
  EXPECT_EQ(r.edge_set.size(), 2u);  // (2, 4) lost its end 2
  EXPECT_EQ(r.edge_set.bucket_count(), m.edge_set.bucket_count());
  // An identity map leaves each marked node where it is, so the marker does not move.
  for (unsigned i = 0; i < 7; ++i) map[i] = i;
  EXPECT_FALSE(marker_moves_under(m, map));
}

}  // namespace
