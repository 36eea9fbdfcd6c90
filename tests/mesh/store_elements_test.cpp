// Element operations, compaction and rebuilds of the mesh store: slot reuse, the
// compaction maps, node_element preferring elements of a sub-domain, the neighbour builds
// (also on stores with free slots), removal of uncoloured elements and the node-list and
// metric helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "mesh/compaction.h"
#include "mesh/element_ops.h"
#include "mesh/mesh_store.h"
#include "support/store_checker.h"
#include "store_test_meshes.h"

namespace {

using namespace brindor;
using brindor_test::check_neighbors_against_rebuild;
using brindor_test::check_store;
constexpr std::uint32_t NONE = store_ids::NONE;

template <class Store>
class StoreElements : public ::testing::Test {};
using store_types = ::testing::Types<mesh_store_T3, mesh_store_Q4>;
TYPED_TEST_SUITE(StoreElements, store_types);

template <unsigned R>
void compact_elements(mesh_store<R>& s, zorv::dense1D<unsigned>& map) {
  if constexpr (R == 4)
    compact_elements_Q4(s, map);
  else
    compact_elements_T3(s, map);
}

std::vector<unsigned> values(const zorv::dense1D<unsigned>& v) { return std::vector<unsigned>(v.begin(), v.end()); }

TYPED_TEST(StoreElements, NewElementReusesTheFreedSlot) {
  TypeParam s;
  brindor_test::fill_grid(s, 3, 3);
  const std::uint32_t e = 2;
  const auto nodes = brindor_test::grid_elements<TypeParam::ROWS>(3, 3)[e];
  brindor_test::remove_element(s, e);
  brindor_test::remove_element(s, e);  // twice: listed once
  EXPECT_EQ(s.connectivity.free_count(), 1u);
  EXPECT_TRUE(s.neighbors.is_free(e));  // flagged, not listed: it follows the connectivity's list
  EXPECT_TRUE(s.neighbors.free_list.empty());
  EXPECT_EQ(s.colors[e], store_ids::FREE_SLOT);
  EXPECT_EQ(s.element_tag[e], store_ids::REMOVED_TAG);
  brindor_test::build_node_elements(s);  // removal leaves the relinking to the caller
  EXPECT_TRUE(check_store(s, {.neighbors_built = false}).ok()) << check_store(s).text();
  s.current_tag = 4;
  const std::uint32_t again = brindor_test::new_element(s, nodes, 9u, 0.5);
  EXPECT_EQ(again, e);
  EXPECT_EQ(s.colors[e], 9u);
  EXPECT_EQ(s.qualities[e], 0.5);
  EXPECT_EQ(s.element_tag[e], 4u);
  for (unsigned k = 0; k < TypeParam::ROWS; ++k) EXPECT_EQ(s.neighbors.matrix(k, e), NONE);
  ASSERT_TRUE(brindor_test::build_neighbors(s));
  EXPECT_TRUE(check_store(s).ok()) << check_store(s).text();
}

TEST(StoreElements, ComputeNeighborsT3Cases) {
  auto table = [](std::vector<std::array<unsigned, 3>> cols) {
    zorv::dense2D<unsigned> c(3, cols.size());
    for (std::size_t j = 0; j < cols.size(); ++j)
      for (std::size_t i = 0; i < 3; ++i) c(i, j) = cols[j][i];
    return c;
  };
  zorv::dense2D<unsigned> out;
  ASSERT_EQ(compute_neighbors_T3(table({{0, 1, 2}, {2, 1, 3}}), out), NEIGHBORS_OK);
  EXPECT_EQ(out(0, 0), 1u);
  EXPECT_EQ(out(2, 1), 0u);
  EXPECT_EQ(out(1, 0), NONE);
  EXPECT_EQ(out(0, 1), NONE);
  EXPECT_EQ(compute_neighbors_T3(table({{0, 1, 2}, {1, 2, 3}}), out), NEIGHBORS_NON_CONFORMING);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(compute_neighbors_T3(table({{0, 1, 2}, {2, 1, 3}, {1, 2, 4}}), out), NEIGHBORS_NON_CONFORMING);
  EXPECT_EQ(compute_neighbors_T3(zorv::dense2D<unsigned>(), out), NEIGHBORS_OK);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(compute_neighbors_T3(zorv::dense2D<unsigned>(4, 2, 0u), out), NEIGHBORS_NON_CONFORMING);
}

TYPED_TEST(StoreElements, ElementOfASubdomainWinsInNodeElement) {
  TypeParam s;
  // Eight elements round node 0 at the centre of a fan; element 3 has a sub-domain,
  // element 7 and the others none. A ninth element away from node 0 is removed.
  const double m[3] = {1.0, 0.0, 1.0};
  const double c[2] = {0.0, 0.0};
  brindor_test::add_node(s, c, m);
  for (int k = 0; k < 8; ++k) {
    const double angle = 0.7853981633974483 * k;
    const double p[2] = {std::cos(angle), std::sin(angle)};
    brindor_test::add_node(s, p, m);
  }
  for (std::uint32_t e = 0; e < 9; ++e) {
    std::array<std::uint32_t, TypeParam::ROWS> ids{};
    ids.fill(NONE);
    if (e < 8) {
      ids[0] = 0;
      ids[1] = 1 + e;
      ids[2] = 1 + (e + 1) % 8;
    } else {
      ids[0] = 1;
      ids[1] = 2;
      ids[2] = 3;
    }
    const std::uint32_t color = e == 3 ? 0u : store_ids::NO_SUBDOMAIN;
    ASSERT_EQ(brindor_test::new_element(s, ids, color), e);
  }
  brindor_test::remove_element(s, 8);
  brindor_test::build_node_elements(s);
  EXPECT_EQ(s.node_element[0], 3u);  // coloured 3 beats uncoloured 7
  EXPECT_EQ(s.node_element[4], 3u);  // in 2, 3 (coloured)
  EXPECT_EQ(s.node_element[2], 1u);  // only in uncoloured 0 and 1 (8 is removed): the higher
  EXPECT_EQ(s.node_element[1], 7u);  // uncoloured 0 and 7
  EXPECT_TRUE(check_store(s, {.neighbors_built = false, .exact_node_elements = true}).ok());
}

TYPED_TEST(StoreElements, CompactionMapOfTheSevenElementStrip) {
  TypeParam s;
  // A strip of seven elements, each sharing a side with the next.
  const unsigned nx = TypeParam::ROWS == 4 ? 8 : 5;
  const double m[3] = {1.0, 0.0, 1.0};
  for (unsigned j = 0; j < 2; ++j)
    for (unsigned i = 0; i < nx; ++i) {
      const double p[2] = {double(i), double(j)};
      brindor_test::add_node(s, p, m);
    }
  const auto all = brindor_test::grid_elements<TypeParam::ROWS>(nx, 2);
  std::vector<std::array<std::uint32_t, TypeParam::ROWS>> seven(all.begin(), all.begin() + 7);
  for (std::uint32_t e = 0; e < 7; ++e) {
    ASSERT_EQ(brindor_test::new_element(s, seven[e], e, 0.1 * e), e);
    s.current_tag = e + 1;
  }
  ASSERT_TRUE(brindor_test::build_neighbors(s));
  brindor_test::build_node_elements(s);
  brindor_test::remove_element(s, 2);
  brindor_test::remove_element(s, 5);
  zorv::dense1D<unsigned> map;
  compact_elements(s, map);
  EXPECT_EQ(values(map), (std::vector<unsigned>{0, 1, NONE, 2, 3, NONE, 4}));
  EXPECT_EQ(s.element_slots(), 5u);
  EXPECT_EQ(s.colors.size(), 5u);
  const unsigned kept[5] = {0, 1, 3, 4, 6};
  for (unsigned i = 0; i < 5; ++i) {
    EXPECT_EQ(s.colors[i], kept[i]);
    EXPECT_EQ(s.element_tag[i], kept[i]);
    EXPECT_DOUBLE_EQ(s.qualities[i], 0.1 * kept[i]);
    for (unsigned k = 0; k < TypeParam::ROWS; ++k) EXPECT_EQ(s.connectivity.matrix(k, i), seven[kept[i]][k]);
  }
  // Links that named 2 or 5 are gone; the others are renumbered.
  EXPECT_TRUE(check_neighbors_against_rebuild(s).ok()) << check_neighbors_against_rebuild(s).text();
  EXPECT_TRUE(check_store(s).ok()) << check_store(s).text();
  EXPECT_EQ(s.connectivity.free_count(), 0u);
}

TYPED_TEST(StoreElements, CompactionWithoutFreeSlotsOrWithOnlyFreeSlots) {
  TypeParam s;
  brindor_test::fill_grid(s, 3, 3);
  const auto before = brindor_test::snapshot(s);
  zorv::dense1D<unsigned> map;
  compact_elements(s, map);
  EXPECT_EQ(brindor_test::snapshot(s), before);
  for (std::size_t i = 0; i < map.size(); ++i) EXPECT_EQ(map[i], i);
  const std::size_t n = s.element_slots();
  EXPECT_EQ(map.size(), n);
  for (std::uint32_t e = 0; e < n; ++e) brindor_test::remove_element(s, e);
  compact_elements(s, map);
  EXPECT_EQ(s.element_slots(), 0u);
  EXPECT_EQ(s.connectivity.matrix.rows() * s.connectivity.matrix.cols(), 0u);
  for (std::size_t i = 0; i < map.size(); ++i) EXPECT_EQ(map[i], NONE);
  for (std::size_t v = 0; v < s.node_slots(); ++v) EXPECT_EQ(s.node_element[v], NONE);
  EXPECT_TRUE(check_store(s).ok()) << check_store(s).text();
  // The emptied table still takes elements of its own row count.
  const auto e0 = brindor_test::grid_elements<TypeParam::ROWS>(3, 3)[0];
  EXPECT_EQ(brindor_test::new_element(s, e0, 0u), 0u);
  EXPECT_EQ(s.connectivity.matrix.rows(), TypeParam::ROWS);
  EXPECT_EQ(s.neighbors.matrix.rows(), TypeParam::ROWS);
}

// After a compaction that took half the elements, the element tables are cut to their
// size and a sixteenth (storage shared with another holder is copied and the holder keeps its own), the
// mesh is unchanged, and the store grows again from the cut size.
TEST(StoreElements, FitElementTablesQ4CutsTheRoomOfAShrunkMesh) {
  mesh_store_Q4 s;
  brindor_test::fill_grid(s, 9, 9);  // 64 quadrangles
  const std::size_t n = s.element_slots();
  const zorv::dense2D<unsigned> shared = s.connectivity.matrix;
  ASSERT_TRUE(brindor::store_detail::reserve_element_releases(s, n));
  for (std::uint32_t e = 0; e < n; e += 2) brindor_test::remove_element(s, e);
  zorv::dense1D<unsigned> map;
  compact_elements_Q4(s, map);
  ASSERT_EQ(s.element_slots(), n / 2);
  ASSERT_GT(s.connectivity.matrix.capacity(), s.connectivity.matrix.size());
  const auto before = brindor_test::snapshot(s);

  EXPECT_TRUE(fit_element_tables_Q4(s));
  // Only the stamps change: cut to the larger of the node and element slot counts.
  auto expected = before;
  const std::size_t covered = std::max(s.node_slots(), s.element_slots());
  ASSERT_GT(before.stamps, covered);
  expected.stamps = covered;
  EXPECT_EQ(brindor_test::snapshot(s), expected);
  EXPECT_LE(s.stamps.marks().capacity(), covered + covered / 16);
  const std::size_t room = n / 2 + n / 32;  // the slots in use and a sixteenth
  EXPECT_EQ(s.connectivity.matrix.col_capacity(), room);
  EXPECT_EQ(s.neighbors.matrix.col_capacity(), room);
  EXPECT_EQ(s.colors.capacity(), room);
  EXPECT_EQ(s.qualities.capacity(), room);
  EXPECT_EQ(s.element_tag.capacity(), room);
  EXPECT_EQ(s.connectivity.free_list.capacity(), 0u);
  EXPECT_FALSE(s.connectivity.matrix.reserved_overlaps(shared));
  EXPECT_EQ(shared.cols(), n);  // the other holder's table is its own again
  EXPECT_TRUE(check_neighbors_against_rebuild(s).ok()) << check_neighbors_against_rebuild(s).text();
  EXPECT_TRUE(check_store(s).ok()) << check_store(s).text();

  // Cut tables take new elements and removals as before.
  const auto e0 = brindor_test::grid_elements<4>(9, 9)[0];
  EXPECT_EQ(brindor_test::new_element(s, e0, 0u), n / 2);
  brindor_test::remove_element(s, 0);
  EXPECT_EQ(s.connectivity.free_count(), 1u);
  EXPECT_EQ(brindor_test::new_element(s, e0, 0u), 0u);
  // A second cut of fitted tables changes nothing.
  const auto after = brindor_test::snapshot(s);
  EXPECT_TRUE(fit_element_tables_Q4(s));
  EXPECT_EQ(brindor_test::snapshot(s), after);
}

TYPED_TEST(StoreElements, NeighbourBuildSkipsFreeSlotsAndKeepsThePoolsInStep) {
  TypeParam s;
  brindor_test::fill_grid(s, 5, 4);
  // Free a few slots, then rebuild: free columns must neither pair nor leave the pools out
  // of step.
  for (std::uint32_t e : {1u, 4u, 7u}) brindor_test::remove_element(s, e);
  brindor_test::build_node_elements(s);
  ASSERT_TRUE(brindor_test::build_neighbors(s));
  EXPECT_TRUE(check_store(s).ok()) << check_store(s).text();
  EXPECT_TRUE(check_neighbors_against_rebuild(s).ok()) << check_neighbors_against_rebuild(s).text();
  // The next two creations take the freed slots, the same in both pools.
  const auto elems = brindor_test::grid_elements<TypeParam::ROWS>(5, 4);
  EXPECT_EQ(brindor_test::new_element(s, elems[7], 0u), 7u);
  EXPECT_EQ(brindor_test::new_element(s, elems[4], 0u), 4u);
  brindor_test::build_node_elements(s);
  ASSERT_TRUE(brindor_test::build_neighbors(s));
  EXPECT_TRUE(check_store(s).ok()) << check_store(s).text();
  EXPECT_TRUE(check_neighbors_against_rebuild(s).ok());
}

TYPED_TEST(StoreElements, NonConformingBuildLeavesTheNeighboursAlone) {
  TypeParam s;
  brindor_test::fill_grid(s, 3, 2);
  auto e = brindor_test::grid_elements<TypeParam::ROWS>(3, 2)[0];
  brindor_test::new_element(s, e, 0u);  // the same element twice: its sides repeat
  const auto nb = brindor_test::snapshot(s).neighbors;
  EXPECT_FALSE(brindor_test::build_neighbors(s));
  EXPECT_EQ(brindor_test::snapshot(s).neighbors, nb);
}

TEST(StoreElements, AddElementsQ4AllOrNothingAndInputChecks) {
  mesh_store_Q4 s;
  brindor_test::fill_grid(s, 3, 3);
  clear_elements_Q4(s);
  EXPECT_EQ(s.element_slots(), 0u);
  for (std::size_t v = 0; v < s.node_slots(); ++v) EXPECT_EQ(s.node_element[v], NONE);
  const auto elems = brindor_test::grid_elements<4>(3, 3);
  zorv::dense2D<unsigned> c(4, elems.size());
  zorv::dense1D<unsigned> colors(elems.size());
  for (std::size_t j = 0; j < elems.size(); ++j) {
    for (std::size_t i = 0; i < 4; ++i) c(i, j) = elems[j][i];
    colors[j] = static_cast<unsigned>(10 + j);
  }
  zorv::dense1D<unsigned> out;
  ASSERT_TRUE(add_elements_Q4(s, c, colors, out));
  ASSERT_EQ(out.size(), elems.size());
  for (std::size_t j = 0; j < out.size(); ++j) {
    EXPECT_EQ(out[j], j);
    EXPECT_EQ(s.colors[j], 10 + j);
    EXPECT_EQ(s.qualities[j], 0.0);
  }
  build_neighbors_Q4(s);
  build_node_elements_Q4(s);
  EXPECT_TRUE(check_store(s, {.exact_node_elements = true}).ok()) << check_store(s).text();
  zorv::dense1D<unsigned> few(1, 0u);
  EXPECT_FALSE(add_elements_Q4(s, c, few, out));
  EXPECT_TRUE(out.empty());
  zorv::dense2D<unsigned> three_rows(3, 1, 0u);
  EXPECT_FALSE(add_elements_Q4(s, three_rows, colors, out));
  EXPECT_TRUE(add_elements_Q4(s, zorv::dense2D<unsigned>(), colors, out));
  EXPECT_EQ(s.element_slots(), elems.size());
}

TEST(StoreElements, RemoveUncoloredElementsT3UnlinksAndRebuildsNodeElements) {
  mesh_store_T3 s;
  brindor_test::fill_grid(s, 4, 3);
  for (std::uint32_t e = 0; e < s.element_slots(); e += 2) s.colors[e] = store_ids::NO_SUBDOMAIN;
  const std::size_t total = s.element_slots();
  EXPECT_EQ(remove_uncolored_elements_T3(s), (total + 1) / 2);
  for (std::uint32_t e = 0; e < total; ++e) EXPECT_EQ(s.is_free_element(e), e % 2 == 0);
  EXPECT_TRUE(check_store(s, {.exact_node_elements = true}).ok()) << check_store(s).text();
  EXPECT_EQ(remove_uncolored_elements_T3(s), 0u);
}

TEST(StoreElements, KeepLiveNodesAndGatherMetrics) {
  mesh_store_Q4 s;
  brindor_test::fill_grid(s, 3, 2);
  const double p[2] = {9.0, 9.0}, m[3] = {1.0, 0.0, 1.0};
  const std::uint32_t orphan = add_node_Q4(s, p, m);
  s.colors[0] = store_ids::NO_SUBDOMAIN;
  build_node_elements_Q4(s);
  zorv::dense1D<unsigned> list;
  for (unsigned v : {4u, orphan, 77u, 0u, 2u}) list.push_back(v);
  keep_live_nodes(s, list);
  // Node 0 lies only in the uncoloured element 0.
  EXPECT_EQ(values(list), (std::vector<unsigned>{4u, 2u}));

  zorv::dense2D<double> mm(3, 1);
  mm(0, 0) = 1.0;
  mm(1, 0) = 2.0;
  mm(2, 0) = 3.0;
  zorv::dense1D<unsigned> ids(3, 0u);  // three copies of column 0: longer than the matrix
  ASSERT_TRUE(gather_metrics_by_ids(mm, ids));
  ASSERT_EQ(mm.cols(), 3u);
  for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(mm(2, j), 3.0);
  zorv::dense1D<unsigned> far(1, 4u);
  ASSERT_TRUE(gather_metrics_by_ids(mm, far));
  EXPECT_EQ(mm.cols(), 5u);
  EXPECT_EQ(mm(0, 0), 0.0);  // column 4 did not exist: zero
  zorv::dense2D<double> two_rows(2, 2);
  EXPECT_FALSE(gather_metrics_by_ids(two_rows, ids));
}

TEST(StoreElements, CompactMeshQ4RenumbersNodesMarksAndQuadtree) {
  mesh_store_Q4 s;
  brindor_test::fill_grid(s, 4, 3);  // 12 nodes
  // Two extra nodes, one of them freed, below the hard nodes of a hard edge.
  const double m[3] = {1.0, 0.0, 1.0};
  const double pa[2] = {0.5, 0.5}, pb[2] = {1.5, 0.5};
  const std::uint32_t a = add_node_Q4(s, pa, m);
  const std::uint32_t b = add_node_Q4(s, pb, m);
  ASSERT_EQ(a, 12u);
  ASSERT_EQ(b, 13u);
  remove_node(s, a);
  // Free node 1 too: take the elements holding it away first.
  std::vector<std::uint32_t> doomed;
  for (std::uint32_t e = 0; e < s.element_slots(); ++e) {
    const unsigned* c = s.element_nodes(e);
    for (unsigned k = 0; k < 4; ++k)
      if (c[k] == 1) doomed.push_back(e);
  }
  for (std::uint32_t e : doomed) remove_element_Q4(s, e);
  build_node_elements_Q4(s);
  remove_node(s, 1);
  ASSERT_TRUE(build_neighbors_Q4(s));
  zorv::dense2D<unsigned> hard(2, 2);
  hard(0, 0) = 10;
  hard(1, 0) = 11;
  hard(0, 1) = 11;
  hard(1, 1) = 10;
  mark_edges(s.hard_marks, hard, true);
  mark_node(s.kernel_marks, 13);
  const double lo[2] = {0.0, 0.0}, hi[2] = {3.0, 2.0};
  s.quadtree.reinit(lo, hi);
  ASSERT_TRUE(s.quadtree.insert(13));
  ASSERT_TRUE(s.quadtree.insert(5));
  const double pos13[2] = {s.pos.matrix(0, 13), s.pos.matrix(1, 13)};

  compact_mesh_Q4(s);
  ASSERT_EQ(s.node_slots(), 12u);
  EXPECT_TRUE(check_store(s).ok()) << check_store(s).text();
  EXPECT_TRUE(check_neighbors_against_rebuild(s).ok());
  // Node ids above 1 moved down by one, 13 by two.
  EXPECT_TRUE(is_hard_edge(s.hard_marks, 9, 10));
  EXPECT_FALSE(is_hard_edge(s.hard_marks, 10, 11));
  EXPECT_EQ(s.hard_marks.reverse_set.size(), 1u);
  EXPECT_TRUE(is_hard_node(s.kernel_marks, 11));
  EXPECT_EQ(s.kernel_marks.marked_count, 1u);
  EXPECT_EQ(s.pos.matrix(0, 11), pos13[0]);
  EXPECT_EQ(s.quadtree.count(), 2u);
  double best = 1e300;
  EXPECT_EQ(s.quadtree.find_closest(pos13, best), 11u);
}

// Freed node slots that all follow the live ones (the box corners of a point cloud) leave
// every node where it is: the elements keep their ids, and the tables only lose the tail.
TEST(StoreElements, CompactMeshT3WithTrailingFreeNodesKeepsTheIds) {
  mesh_store_T3 s;
  brindor_test::fill_grid(s, 4, 3);  // 12 nodes
  const double m[3] = {1.0, 0.0, 1.0};
  const double pa[2] = {0.5, 0.5}, pb[2] = {1.5, 0.5};
  const std::uint32_t a = add_node_T3(s, pa, m);
  const std::uint32_t b = add_node_T3(s, pb, m);
  ASSERT_EQ(b, a + 1);
  std::vector<std::uint32_t> before;
  for (std::uint32_t e = 0; e < s.element_slots(); ++e)
    for (unsigned k = 0; k < 3; ++k) before.push_back(s.connectivity.matrix(k, e));
  const double last[2] = {s.pos.matrix(0, a - 1), s.pos.matrix(1, a - 1)};
  compact_mesh_T3(s, a, true, true);  // a and b hold no element: freed, then cut off
  ASSERT_EQ(s.node_slots(), std::size_t(a));
  EXPECT_TRUE(check_store(s).ok()) << check_store(s).text();
  EXPECT_TRUE(check_neighbors_against_rebuild(s).ok());
  std::vector<std::uint32_t> after;
  for (std::uint32_t e = 0; e < s.element_slots(); ++e)
    for (unsigned k = 0; k < 3; ++k) after.push_back(s.connectivity.matrix(k, e));
  EXPECT_EQ(after, before);
  EXPECT_EQ(s.pos.matrix(0, a - 1), last[0]);
  EXPECT_EQ(s.pos.matrix(1, a - 1), last[1]);
  EXPECT_EQ(s.metrics.cols(), std::size_t(a));
  EXPECT_EQ(s.node_element.size(), std::size_t(a));
}

}  // namespace
