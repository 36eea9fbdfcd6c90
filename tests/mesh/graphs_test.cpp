// Tests of the compressed graph builders, the id compression and the node renumbering:
// hand-traced cases (paths, stars, components, small meshes), the permutation property on
// larger meshes, determinism, and allocation failures of every builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mesh/node_graphs.h"
#include "mesh/renumbering.h"
#include "mesh/stamp_marks.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"
#include "pexum/vector_num.h"

namespace {

using brindor::csr_graph;
using brindor::GRAPH_OK;
using brindor::GRAPH_OUT_OF_MEMORY;
using brindor::stamp_marks;
using zorv::dense1D;
using zorv::dense2D;

constexpr unsigned NONE = 0xFFFFFFFFu;

dense1D<unsigned> make_vector(const std::vector<unsigned>& v) {
  dense1D<unsigned> d(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) d[i] = v[i];
  return d;
}

std::vector<unsigned> to_std(const dense1D<unsigned>& d) { return std::vector<unsigned>(d.begin(), d.end()); }

// Connectivity with one column per element.
dense2D<unsigned> make_connectivity(std::size_t rows, const std::vector<std::vector<unsigned>>& elements) {
  dense2D<unsigned> m(rows, elements.size());
  for (std::size_t e = 0; e < elements.size(); ++e)
    for (std::size_t k = 0; k < rows; ++k) m(k, e) = elements[e][k];
  return m;
}

// A graph given by its neighbour lists.
csr_graph make_graph(const std::vector<std::vector<unsigned>>& lists) {
  std::vector<unsigned> offsets{0};
  std::vector<unsigned> values;
  for (const auto& l : lists) {
    values.insert(values.end(), l.begin(), l.end());
    offsets.push_back(static_cast<unsigned>(values.size()));
  }
  csr_graph g;
  g.offsets = make_vector(offsets);
  g.values = make_vector(values);
  return g;
}

std::vector<unsigned> renumber(const csr_graph& g) {
  dense1D<unsigned> order;
  stamp_marks stamps;
  brindor::renumber_nodes(g, order, stamps);
  return to_std(order);
}

// Triangles of an nx x ny grid of nodes, two per cell, counter-clockwise.
dense2D<unsigned> grid_triangles(unsigned nx, unsigned ny) {
  std::vector<std::vector<unsigned>> tris;
  for (unsigned j = 0; j + 1 < ny; ++j)
    for (unsigned i = 0; i + 1 < nx; ++i) {
      const unsigned a = j * nx + i, b = a + 1, c = a + nx + 1, d = a + nx;
      tris.push_back({a, b, c});
      tris.push_back({a, c, d});
    }
  return make_connectivity(3, tris);
}

// ---- graph builders ----

TEST(ConnectivityToGraph, ContiguousColumnsAreSharedAndStridedOnesCopied) {
  const dense2D<unsigned> conn = make_connectivity(3, {{0, 1, 2}, {2, 1, 3}});
  dense1D<unsigned> offsets, values;
  ASSERT_EQ(brindor::connectivity_to_graph(conn, offsets, values), GRAPH_OK);
  EXPECT_EQ(to_std(offsets), (std::vector<unsigned>{0, 3, 6}));
  EXPECT_EQ(to_std(values), (std::vector<unsigned>{0, 1, 2, 2, 1, 3}));
  EXPECT_TRUE(conn.reserved_overlaps(values));

  // Rows 0 and 1 of a 4-row table: ld 4 != 2 rows, so the values are a compact copy.
  const dense2D<unsigned> quads = make_connectivity(4, {{0, 1, 2, NONE}, {4, 5, 6, 7}});
  const dense2D<unsigned> view = quads.sub_matrix(0, 0, 2, 2);
  ASSERT_EQ(brindor::connectivity_to_graph(view, offsets, values), GRAPH_OK);
  EXPECT_FALSE(quads.reserved_overlaps(values));
  EXPECT_EQ(to_std(offsets), (std::vector<unsigned>{0, 2, 4}));
  EXPECT_EQ(to_std(values), (std::vector<unsigned>{0, 1, 4, 5}));

  // The all-ones fourth id of a triangle stays; an empty matrix gives empty outputs.
  ASSERT_EQ(brindor::connectivity_to_graph(quads, offsets, values), GRAPH_OK);
  EXPECT_EQ(to_std(values), (std::vector<unsigned>{0, 1, 2, NONE, 4, 5, 6, 7}));
  ASSERT_EQ(brindor::connectivity_to_graph(dense2D<unsigned>(), offsets, values), GRAPH_OK);
  EXPECT_TRUE(offsets.empty());
  EXPECT_TRUE(values.empty());
}

TEST(ConnectivityToGraph, ReusedOutputsNeverWriteIntoAnEarlierConnectivity) {
  const dense2D<unsigned> conn = make_connectivity(3, {{0, 1, 2}});
  dense1D<unsigned> offsets, values;
  ASSERT_EQ(brindor::connectivity_to_graph(conn, offsets, values), GRAPH_OK);
  const dense2D<unsigned> other = make_connectivity(4, {{7, 8, 9, 10}}).sub_matrix(0, 0, 3, 1);
  ASSERT_EQ(brindor::connectivity_to_graph(other, offsets, values), GRAPH_OK);
  EXPECT_EQ(conn(0, 0), 0u);
  EXPECT_EQ(conn(2, 0), 2u);
  EXPECT_EQ(to_std(values), (std::vector<unsigned>{7, 8, 9}));
}

TEST(TransposeGraph, SourcesComeOutInIncreasingOrder) {
  const dense2D<unsigned> conn = make_connectivity(3, {{0, 1, 2}, {2, 1, 3}});
  dense1D<unsigned> eo, ev, no, nv;
  ASSERT_EQ(brindor::connectivity_to_graph(conn, eo, ev), GRAPH_OK);
  ASSERT_EQ(brindor::transpose_graph(eo, ev, no, nv), GRAPH_OK);
  // max id 3: five offsets; node 1 in elements (0, 1), node 3 in (1).
  EXPECT_EQ(to_std(no), (std::vector<unsigned>{0, 1, 3, 5, 6}));
  EXPECT_EQ(to_std(nv), (std::vector<unsigned>{0, 0, 1, 0, 1, 1}));
}

TEST(TransposeGraph, AllOnesIdsAndEmptyInputs) {
  struct case_t {
    std::vector<unsigned> offsets, values, out_offsets, out_values;
  };
  const std::vector<case_t> cases = {
      {{}, {}, {0}, {}},                                     // no offsets
      {{0}, {}, {0}, {}},                                    // one offset
      {{0, 2}, {NONE, NONE}, {0}, {}},                       // no valid target
      {{0, 4, 8}, {0, 1, 2, NONE, 2, 1, 3, NONE}, {0, 1, 3, 5, 6}, {0, 0, 1, 0, 1, 1}},
      {{0, 1, 1, 2}, {2, 0}, {0, 1, 1, 2}, {2, 0}},          // sources without targets
  };
  for (const auto& c : cases) {
    dense1D<unsigned> oo, ov;
    ASSERT_EQ(brindor::transpose_graph(make_vector(c.offsets), make_vector(c.values), oo, ov), GRAPH_OK);
    EXPECT_EQ(to_std(oo), c.out_offsets);
    EXPECT_EQ(to_std(ov), c.out_values);
  }
}

TEST(AdjacencyGraph, NeighboursOnceInTheOrderMetAndNeverTheNodeItself) {
  // Two triangles (0, 1, 2), (2, 1, 3) and a quadrangle-style row with all ones.
  const dense2D<unsigned> conn = make_connectivity(4, {{0, 1, 2, NONE}, {2, 1, 3, NONE}});
  dense1D<unsigned> no, nv;
  ASSERT_EQ(brindor::build_node_graph(conn, no, nv), GRAPH_OK);
  // node 0: element 0 -> 1, 2; node 1: elements 0, 1 -> 0, 2, 3; node 2: 0, 1 -> 0, 1, 3;
  // node 3: element 1 -> 2, 1.
  EXPECT_EQ(to_std(no), (std::vector<unsigned>{0, 2, 5, 8, 10}));
  EXPECT_EQ(to_std(nv), (std::vector<unsigned>{1, 2, 0, 2, 3, 0, 1, 3, 2, 1}));
}

TEST(AdjacencyGraph, GridGraphIsSymmetricWithoutRepeats) {
  const dense2D<unsigned> conn = grid_triangles(7, 5);
  csr_graph g;
  ASSERT_EQ(brindor::build_node_graph(conn, g), GRAPH_OK);
  ASSERT_EQ(g.source_count(), 35u);
  for (unsigned i = 0; i < 35; ++i) {
    std::vector<unsigned> l(g.values.begin() + g.offsets[i], g.values.begin() + g.offsets[i + 1]);
    std::vector<unsigned> s = l;
    std::sort(s.begin(), s.end());
    EXPECT_EQ(std::adjacent_find(s.begin(), s.end()), s.end()) << "node " << i;
    EXPECT_EQ(std::count(l.begin(), l.end(), i), 0);
    for (unsigned j : l) {
      const auto* b = g.values.begin() + g.offsets[j];
      const auto* e = g.values.begin() + g.offsets[j + 1];
      EXPECT_NE(std::find(b, e, i), e) << i << " -> " << j << " has no way back";
    }
  }
  // An interior node of the split grid has six neighbours; the corner 0, on a diagonal,
  // three; the corner 6, on none, two.
  EXPECT_EQ(g.offsets[1] - g.offsets[0], 3u);
  EXPECT_EQ(g.offsets[7] - g.offsets[6], 2u);
  EXPECT_EQ(g.offsets[9] - g.offsets[8], 6u);
}

TEST(GraphBuilders, AllocationFailuresReportMemoryAndSucceedOtherwise) {
  const dense2D<unsigned> conn = grid_triangles(4, 4);
  csr_graph reference;
  ASSERT_EQ(brindor::build_node_graph(conn, reference), GRAPH_OK);
  int failures = 0;
  for (std::uint64_t k = 1; k <= 40; ++k) {
    csr_graph g;
    zorv::pexum::fail_allocation_at(k);
    const int r = brindor::build_node_graph(conn, g);
    zorv::pexum::clear_allocation_failure();
    if (r == GRAPH_OK) {
      EXPECT_EQ(to_std(g.offsets), to_std(reference.offsets)) << k;
      EXPECT_EQ(to_std(g.values), to_std(reference.values)) << k;
    } else {
      EXPECT_EQ(r, GRAPH_OUT_OF_MEMORY);
      ++failures;
    }
  }
  EXPECT_GT(failures, 0);
}

// ---- compress_indices ----

TEST(CompressIndices, FirstSeenOrderWithAllOnesKept) {
  for (const bool reset_all : {true, false}) {
    dense1D<unsigned> ids = make_vector({7, 3, NONE, 7});
    dense1D<unsigned> new_to_old, map;
    ASSERT_EQ(brindor::compress_indices(ids, new_to_old, map, reset_all), GRAPH_OK);
    EXPECT_EQ(to_std(ids), (std::vector<unsigned>{0, 1, NONE, 0}));
    EXPECT_EQ(to_std(new_to_old), (std::vector<unsigned>{7, 3}));
    ASSERT_EQ(map.size(), 8u);
    EXPECT_EQ(map[7], 0u);
    EXPECT_EQ(map[3], 1u);
    EXPECT_EQ(map[0], reset_all ? NONE : 0u);
  }
  dense1D<unsigned> empty, n2o, map;
  EXPECT_EQ(brindor::compress_indices(empty, n2o, map, true), GRAPH_OK);
  EXPECT_TRUE(n2o.empty());
  EXPECT_TRUE(map.empty());
}

TEST(CompressIndices, MemoryFailureIsReported) {
  int failures = 0;
  for (std::uint64_t k = 1; k <= 4; ++k) {
    dense1D<unsigned> ids = make_vector({5, 1, 5, 2});
    dense1D<unsigned> n2o, map;
    zorv::pexum::fail_allocation_at(k);
    const int r = brindor::compress_indices(ids, n2o, map, true);
    zorv::pexum::clear_allocation_failure();
    if (r == GRAPH_OK) {
      EXPECT_EQ(to_std(ids), (std::vector<unsigned>{0, 1, 0, 2}));
      EXPECT_EQ(to_std(n2o), (std::vector<unsigned>{5, 1, 2}));
    } else {
      EXPECT_EQ(r, GRAPH_OUT_OF_MEMORY);
      ++failures;
    }
  }
  EXPECT_GT(failures, 0);
}

// ---- renumbering ----

TEST(RenumberNodes, HandTracedGraphs) {
  struct case_t {
    const char* name;
    std::vector<std::vector<unsigned>> lists;
    std::vector<unsigned> order;
  };
  const std::vector<case_t> cases = {
      // Pairs (1, 0), (1, 2), (2, 1); searches from 0 then 2 keep 2; equal degrees start at 0.
      {"path", {{1}, {0, 2}, {1}}, {0, 1, 2}},
      // The path is numbered first (its node 0 has the lowest degree), then the triangle
      // from 3 (searches 3 -> 4 -> 4; equal degrees, lower id). At 3 the candidates 4 and 5
      // tie fully and the first draw (1) keeps 4.
      {"two components", {{1}, {0, 2}, {1}, {4, 5}, {3, 5}, {3, 4}}, {0, 1, 2, 3, 4, 5}},
      // Star: the search from 1 ends on 2 (first of the deepest level), from 2 stays; start 1.
      // After 1 and 0, the leaves tie fully: draws 1, 1, 2 keep 2; then draws 0, 0 pick 4
      // and then 5; then draw 1 keeps 3; then 4 alone.
      {"star", {{1, 2, 3, 4, 5}, {0}, {0}, {0}, {0}, {0}}, {1, 0, 2, 5, 3, 4}},
      // Isolated nodes (degree 0) are not listed.
      {"isolated", {{}, {2}, {1}, {}}, {1, 2}},
      {"no edges", {{}, {}}, {}},
      {"no nodes", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(renumber(make_graph(c.lists)), c.order) << c.name;
}

TEST(RenumberNodes, SearchRecordCarriesOverWithinAComponent) {
  // Path 0 - 1 - 2 - 3 - 4 with a pendant 5 on node 1 (degrees 1, 3, 2, 2, 1, 1).
  // s0 = 0 (degree 1, lowest id). Search from 0: level 1 {1}, level 2 reached from 1 in
  // graph order 0, 2, 5: 2 (degree 2) is met first, then 5 (degree 1) replaces it; level 3
  // {3}, level 4 {4}: best 4. Search from 4 with the record at level 4: levels 1 to 3 are
  // below it; level 4 holds 0 and 5 (both degree 1, not lower): 4 stays. Start: 0 and 4
  // have equal degrees, so 0.
  const csr_graph g = make_graph({{1}, {0, 2, 5}, {1, 3}, {2, 4}, {3}, {1}});
  // Numbering from 0: 1 (the only neighbour). At 1: 2 (a = 1, u = 1) and 5 (a = 1, u = 0):
  // 5 has fewer unnumbered neighbours. Back at 1: 2, then 3, then 4.
  EXPECT_EQ(renumber(g), (std::vector<unsigned>{0, 1, 5, 2, 3, 4}));
}

TEST(RenumberNodes, MeshOrderIsADeterministicPermutation) {
  for (const auto& [nx, ny] : std::vector<std::pair<unsigned, unsigned>>{{2, 2}, {5, 3}, {17, 11}, {40, 40}}) {
    csr_graph g;
    ASSERT_EQ(brindor::build_node_graph(grid_triangles(nx, ny), g), GRAPH_OK);
    const std::vector<unsigned> order = renumber(g);
    ASSERT_EQ(order.size(), std::size_t(nx) * ny);
    std::vector<unsigned> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (unsigned i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i);
    EXPECT_EQ(renumber(g), order) << "same graph, same order";
    // The numbering starts at one of the two corners of degree 2 (the split diagonals
    // run from the lower left to the upper right of each cell).
    EXPECT_TRUE(order[0] == nx - 1 || order[0] == nx * (ny - 1)) << order[0];
  }
}

TEST(RenumberNodes, ManyComponentsAndSharedStamps) {
  // Ten disjoint triangles interleaved with isolated nodes; the stamps are shared with an
  // earlier visit that marked everything.
  std::vector<std::vector<unsigned>> lists(40);
  for (unsigned c = 0; c < 10; ++c) {
    const unsigned a = 4 * c, b = a + 1, d = a + 2;
    lists[a] = {b, d};
    lists[b] = {a, d};
    lists[d] = {a, b};
  }
  const csr_graph g = make_graph(lists);
  stamp_marks stamps;
  ASSERT_TRUE(stamps.cover(40));
  for (unsigned i = 0; i < 40; ++i) stamps.mark(i);
  dense1D<unsigned> order;
  brindor::renumber_nodes(g, order, stamps);
  std::vector<unsigned> expected;
  for (unsigned c = 0; c < 10; ++c) {
    // Each triangle starts at its lowest id; its two other nodes tie and the draws decide.
    EXPECT_EQ(order[3 * c], 4 * c);
  }
  std::vector<unsigned> sorted = to_std(order);
  std::sort(sorted.begin(), sorted.end());
  for (unsigned c = 0; c < 10; ++c)
    for (unsigned k = 0; k < 3; ++k) expected.push_back(4 * c + k);
  EXPECT_EQ(sorted, expected);
}

TEST(RenumberNodes, OneSidedListsStillGiveEachNodeOnce) {
  // 0 -> 1 without 1 -> 0, 2 <-> 3: node 1 has degree 0 but is reachable from 0.
  const std::vector<unsigned> order = renumber(make_graph({{1}, {}, {3}, {2}}));
  EXPECT_EQ(order, (std::vector<unsigned>{0, 2, 3}));
  std::vector<unsigned> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  for (unsigned id : order) EXPECT_LT(id, 4u);
}

TEST(RenumberNodes, MemoryExhaustionThrowsWithAnEmptyOrder) {
  csr_graph g;
  ASSERT_EQ(brindor::build_node_graph(grid_triangles(6, 6), g), GRAPH_OK);
  const std::vector<unsigned> reference = renumber(g);
  int thrown = 0;
  for (std::uint64_t k = 1; k <= 8; ++k) {
    dense1D<unsigned> order;
    stamp_marks stamps;
    zorv::pexum::fail_allocation_at(k);
    try {
      brindor::renumber_nodes(g, order, stamps);
      zorv::pexum::clear_allocation_failure();
      EXPECT_EQ(to_std(order), reference) << k;
    } catch (const std::bad_alloc&) {
      zorv::pexum::clear_allocation_failure();
      EXPECT_TRUE(order.empty());
      ++thrown;
    }
  }
  EXPECT_GT(thrown, 0);
}

}  // namespace

TEST(CompleteNodeOrder, PlacesListedThenUnplacedNodes) {
  zorv::dense1D<unsigned> order;
  for (unsigned v : {2u, 0u, 7u}) order.push_back(v);  // 7 names no input node
  zorv::dense1D<unsigned> first(1, 3u);
  zorv::dense1D<unsigned> rank;
  ASSERT_TRUE(brindor::complete_node_order(order, rank, 4, first));
  const unsigned expected_order[] = {1, 2, 0, 3};
  const unsigned expected_rank[] = {2, 0, 1, 3};
  ASSERT_EQ(order.size(), 4u);
  ASSERT_EQ(rank.size(), 4u);
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(order[i], expected_order[i]) << i;
    EXPECT_EQ(rank[i], expected_rank[i]) << i;
    EXPECT_EQ(order[rank[i]], i);
  }
}
