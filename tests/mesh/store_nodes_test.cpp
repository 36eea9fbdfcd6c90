// Mesh store construction, clearing and node operations: slot reuse last freed first,
// double removal, batches with missing metrics, batches through id lists, orphan removal,
// the node budget and the metric column append.
#include <gtest/gtest.h>

#include <cstdint>

#include "mesh/mesh_store.h"
#include "support/store_checker.h"
#include "store_test_meshes.h"

namespace {

using namespace brindor;
using brindor_test::check_store;

// Runs the same node tests on the triangle store and the quad store, picking the store's own
// functions at compile time from ROWS. Nodes are added singly, in batches or through id lists,
// then removed, and the tests read back the slots, positions, metrics and free count that result.
// Positions, metrics, node_element and stamps are parallel per-slot state, so check_store is run
// after most changes to confirm that they still agree. Grids from fill_grid supply elements where
// a test must tell used nodes from orphans.
template <class Store>
class StoreNodes : public ::testing::Test {};

// add_nodes_T3 or add_nodes_Q4, after the store's kind.
template <class Store>
bool add_batch(Store& s, const zorv::dense2D<double>& pos, const zorv::dense2D<double>& met) {
  // The branch not taken is discarded for the given Store, so a call that does not fit that
  // store's type is not instantiated.
  if constexpr (Store::ROWS == 4)
    return add_nodes_Q4(s, pos, met);
  else
    return add_nodes_T3(s, pos, met);
}
using store_types = ::testing::Types<mesh_store_T3, mesh_store_Q4>;
// The list is passed through an alias because a comma inside the template arguments would split
// the macro's parameters.
TYPED_TEST_SUITE(StoreNodes, store_types);

TYPED_TEST(StoreNodes, ConstructedStoreIsEmptyAndConsistent) {
  TypeParam s;
  EXPECT_EQ(s.node_slots(), 0u);
  EXPECT_EQ(s.element_slots(), 0u);
  EXPECT_EQ(s.current_tag, 0u);
  EXPECT_GE(s.work_stack.capacity(), 128u);
  EXPECT_GE(s.work_list1.capacity(), 128u);
  EXPECT_EQ(s.patch_hash.table.bucket_count(), 16u);
  for (auto v : s.null_row) EXPECT_EQ(v, store_ids::NONE);
  EXPECT_EQ(s.hard_marks.edge_set.bucket_count(), 8u);
  EXPECT_TRUE(check_store(s).ok());
}

// Slots 1 and 3 are freed in that order, so the next three adds return 3, then 1, and then 5, a
// new slot once the free ones are used up. A reused slot must look like a fresh one: its
// node_element is NONE and its metric and position are the new values.
TYPED_TEST(StoreNodes, ReusesTheMostRecentlyFreedSlotFirst) {
  TypeParam s;
  const double m[3] = {1.0, 0.0, 2.0};
  for (int i = 0; i < 5; ++i) {
    const double p[2] = {double(i), 0.0};
    EXPECT_EQ(brindor_test::add_node(s, p, m), std::uint32_t(i));
  }
  remove_node(s, 1);
  remove_node(s, 3);
  const double p[2] = {7.0, 8.0}, m2[3] = {4.0, 0.5, 3.0};
  const std::uint32_t a = brindor_test::add_node(s, p, m2);
  EXPECT_EQ(a, 3u);
  EXPECT_EQ(s.node_element[a], store_ids::NONE);
  EXPECT_EQ(s.metrics(0, a), 4.0);
  EXPECT_EQ(s.metrics(1, a), 0.5);
  EXPECT_EQ(s.metrics(2, a), 3.0);
  EXPECT_EQ(s.pos.matrix(0, a), 7.0);
  EXPECT_EQ(brindor_test::add_node(s, p, m2), 1u);
  EXPECT_EQ(brindor_test::add_node(s, p, m2), 5u);
  EXPECT_TRUE(check_store(s).ok()) << check_store(s).text();
}

TYPED_TEST(StoreNodes, RemovingTwiceListsTheSlotOnce) {
  TypeParam s;
  const double p[2] = {0.0, 0.0}, m[3] = {1.0, 0.0, 1.0};
  for (int i = 0; i < 3; ++i) brindor_test::add_node(s, p, m);
  EXPECT_EQ(remove_node(s, 2), 0);
  EXPECT_EQ(remove_node(s, 2), 0);
  EXPECT_EQ(remove_node(s, 99), 0);  // beyond the slots: ignored
  // Three calls leave one free slot. If slot 2 were listed twice, two later adds would be given
  // the same id.
  EXPECT_EQ(s.pos.free_count(), 1u);
  // The node was added with 1.0 here, so reading 0.0 shows that removal resets the metric column.
  EXPECT_EQ(s.metrics(0, 2), 0.0);
  EXPECT_TRUE(check_store(s).ok()) << check_store(s).text();
}

// There are four positions but two metric columns: nodes 0 and 1 take 5.0 from the table, and
// nodes 2 and 3 get zero metrics.
TYPED_TEST(StoreNodes, BatchGivesMissingMetricsZeroAndIsAllOrNothing) {
  TypeParam s;
  zorv::dense2D<double> pos(2, 4), met(3, 2, 5.0);
  for (std::size_t j = 0; j < 4; ++j) pos(0, j) = double(j);
  ASSERT_TRUE(add_batch(s, pos, met));
  ASSERT_EQ(s.node_slots(), 4u);
  EXPECT_EQ(s.metrics(0, 1), 5.0);
  EXPECT_EQ(s.metrics(0, 2), 0.0);
  EXPECT_EQ(s.metrics(2, 3), 0.0);
  EXPECT_EQ(s.pos.matrix(0, 3), 3.0);
  // A position table of one row is refused without adding anything.
  zorv::dense2D<double> bad(1, 3);
  EXPECT_FALSE(add_batch(s, bad, met));
  EXPECT_EQ(s.node_slots(), 4u);
  EXPECT_TRUE(check_store(s).ok());
}

// A batch leaves the store as the same nodes added one by one: on a fresh store, after
// earlier nodes, and with a freed slot to reuse first.
TYPED_TEST(StoreNodes, BatchEqualsTheNodesAddedOneByOne) {
  // Six positions against four metric columns make the batch cover both nodes with a metric and
  // nodes without one.
  zorv::dense2D<double> pos(2, 6), met(3, 4);
  for (std::size_t j = 0; j < 6; ++j) {
    pos(0, j) = 0.5 * double(j);
    pos(1, j) = -1.0 * double(j);
  }
  for (std::size_t j = 0; j < 4; ++j) met(0, j) = met(2, j) = 1.0 + double(j);
  // The value of before sets the starting state: 0 is a fresh store, 1 has one earlier node, and 2
  // has two with slot 0 freed again. In the last case the batch fills slot 0 and then appends
  // slots 2 to 6, giving 7 slots.
  for (int before = 0; before < 3; ++before) {
    SCOPED_TRACE(before);
    TypeParam batch, single;
    for (TypeParam* s : {&batch, &single}) {
      const double p[2] = {7.0, 7.0}, m[3] = {1.0, 0.0, 1.0};
      for (int i = 0; i < before; ++i) brindor_test::add_node(*s, p, m);
      if (before == 2) {
        EXPECT_EQ(remove_node(*s, 0), 0);
      }
    }
    ASSERT_TRUE(add_batch(batch, pos, met));
    for (std::size_t j = 0; j < 6; ++j) {
      const double p[2] = {pos(0, j), pos(1, j)};
      const double zero[3] = {0.0, 0.0, 0.0};
      // The test on j keeps the reads of met inside its 4 columns; for nodes 4 and 5 the reference
      // store gets the zero metric that the batch must supply by itself.
      const double m[3] = {j < 4 ? met(0, j) : 0.0, 0.0, j < 4 ? met(2, j) : 0.0};
      brindor_test::add_node(single, p, j < 4 ? m : zero);
    }
    ASSERT_EQ(batch.node_slots(), single.node_slots());
    EXPECT_EQ(batch.pos.free_count(), single.pos.free_count());
    EXPECT_EQ(batch.stamps.size(), single.stamps.size());
    for (std::size_t n = 0; n < batch.node_slots(); ++n) {
      EXPECT_EQ(batch.node_element[n], single.node_element[n]);
      EXPECT_EQ(batch.pos.is_free(n), single.pos.is_free(n));
      for (unsigned r = 0; r < 2; ++r) EXPECT_EQ(batch.pos.matrix(r, n), single.pos.matrix(r, n));
      for (unsigned r = 0; r < 3; ++r) EXPECT_EQ(batch.metrics(r, n), single.metrics(r, n));
    }
    EXPECT_TRUE(check_store(batch).ok()) << check_store(batch).text();
  }
}

TYPED_TEST(StoreNodes, BatchByIdsFollowsTheListAndRefusesBadIds) {
  TypeParam s;
  zorv::dense2D<double> pos(2, 3), met(3, 2);
  for (std::size_t j = 0; j < 3; ++j) pos(0, j) = 10.0 * double(j);
  met(0, 1) = 9.0;
  zorv::dense1D<unsigned> ids(3);
  ids[0] = 2;
  ids[1] = 1;
  ids[2] = 0;
  auto add = [&](const zorv::dense1D<unsigned>& list) {
    if constexpr (TypeParam::ROWS == 4)
      return add_nodes_by_ids_Q4(s, pos, met, list);
    else
      return add_nodes_by_ids_T3(s, pos, met, list);
  };
  // Entry k of the list names the column that node k is made from, so the list 2, 1, 0 reverses
  // the table: node 0 lands at 20, node 2 at 0, and node 1 takes the metric 9 of column 1.
  ASSERT_TRUE(add(ids));
  EXPECT_EQ(s.pos.matrix(0, 0), 20.0);
  EXPECT_EQ(s.pos.matrix(0, 2), 0.0);
  EXPECT_EQ(s.metrics(0, 1), 9.0);
  EXPECT_EQ(s.metrics(0, 0), 0.0);  // id 2 has no metric column
  ids[1] = 3;                       // no such position column
  // The first entry, 2, is still valid, yet no node is added for it: the slot count below stays at
  // 3, so a refused list leaves nothing half done.
  EXPECT_FALSE(add(ids));
  zorv::dense1D<unsigned> short_list(2, 0u);
  EXPECT_FALSE(add(short_list));
  EXPECT_EQ(s.node_slots(), 3u);
}

TYPED_TEST(StoreNodes, OrphansAndBudget) {
  TypeParam s;
  brindor_test::fill_grid(s, 3, 3);
  const double p[2] = {5.0, 5.0}, m[3] = {1.0, 0.0, 1.0};
  const std::uint32_t o1 = brindor_test::add_node(s, p, m);
  const std::uint32_t o2 = brindor_test::add_node(s, p, m);
  // NONE as the limit means no limit and is handed back unchanged.
  EXPECT_EQ(remaining_nodes_budget(s, store_ids::NONE), store_ids::NONE);
  // Eleven slots are in use, but the two orphans do not count against the budget, so 12 - 9 = 3.
  EXPECT_EQ(remaining_nodes_budget(s, 12u), 3u);  // 9 live nodes
  // A limit below the 9 counted nodes gives 0 instead of wrapping round in unsigned arithmetic.
  EXPECT_EQ(remaining_nodes_budget(s, 5u), 0u);
  // The second argument is the first slot looked at: starting from o2 leaves the orphan o1, which
  // has a lower id, in place.
  EXPECT_EQ(remove_orphan_nodes(s, o2), 1u);
  EXPECT_TRUE(s.is_free_node(o2));
  EXPECT_FALSE(s.is_free_node(o1));
  // Starting from 0 finds o1 alone; o2 is already free and is not counted a second time.
  EXPECT_EQ(remove_orphan_nodes(s, 0), 1u);
  EXPECT_TRUE(s.is_free_node(o1));
  EXPECT_EQ(remove_orphan_nodes(s, 0), 0u);
  EXPECT_TRUE(check_store(s).ok()) << check_store(s).text();
}

TYPED_TEST(StoreNodes, ClearBringsBackTheConstructedStateKeepingTagAndStamp) {
  TypeParam s;
  brindor_test::fill_grid(s, 4, 3);
  s.current_tag = 7;
  // Two calls with different arguments move the stamp state away from its start, so the checks
  // after the clear can tell that stamp() is kept while step() goes back to 1.
  s.stamps.next_stamp(1);
  s.stamps.next_stamp(5);
  const std::uint64_t stamp = s.stamps.stamp();
  // Gives the marker something to lose, so the empty marker checked below is the work of the
  // clear.
  mark_edge(s.hard_marks, 0, 1, true);
  if constexpr (TypeParam::ROWS == 4)
    clear_mesh_store_Q4(s);
  else
    clear_mesh_store_T3(s);
  EXPECT_EQ(s.node_slots(), 0u);
  EXPECT_EQ(s.element_slots(), 0u);
  EXPECT_EQ(s.current_tag, 7u);
  EXPECT_EQ(s.stamps.stamp(), stamp);
  EXPECT_EQ(s.stamps.step(), 1u);
  EXPECT_EQ(s.stamps.size(), 0u);
  EXPECT_EQ(s.hard_marks.marked_count, 0u);
  EXPECT_TRUE(s.hard_marks.edge_set.empty());
  EXPECT_EQ(s.patch_hash.table.bucket_count(), 16u);
  EXPECT_TRUE(check_store(s).ok());
  // The store is usable again.
  brindor_test::fill_grid(s, 2, 2);
  EXPECT_TRUE(check_store(s).ok()) << check_store(s).text();
}

TEST(StoreNodes, MetricAppendAndReservations) {
  zorv::dense2D<double> m;
  const double v[3] = {1.0, 2.0, 3.0};
  // An empty matrix is accepted and takes its 3 rows from the first append; a matrix that already
  // has 2 rows is refused and stays as it was.
  ASSERT_TRUE(push_back_metric(m, v));
  EXPECT_EQ(m.rows(), 3u);
  EXPECT_EQ(m.cols(), 1u);
  EXPECT_GE(m.capacity(), 12u);  // a full matrix grows to at least 4 columns
  zorv::dense2D<double> wrong(2, 2);
  EXPECT_FALSE(push_back_metric(wrong, v));
  EXPECT_EQ(wrong.cols(), 2u);

  EXPECT_EQ(quadtree_cells_for_nodes(3), 7u);  // m = 2, k = 1, c = 3, plus the 4 fixed cells
  EXPECT_EQ(quadtree_cells_for_nodes(0), 4u);
  // The 21 is 1 + 4 + 16, the powers of 4 below 4^3. The case of 3 nodes follows the same sum: 1 +
  // 2 + 4 = 7.
  EXPECT_EQ(quadtree_cells_for_nodes(30), 21u + 20u + 4u);  // m = 20, 4^3 = 64 >= 20: 21 + 20 cells

  mesh_store_Q4 s;
  ASSERT_TRUE(reserve_nodes_Q4(s, 100));
  EXPECT_GE(s.pos.col_capacity(), 100u);
  EXPECT_GE(s.node_element.capacity(), 100u);
  // One call must reserve the connectivity, neighbour and tag arrays alike, since each has an
  // entry per element.
  ASSERT_TRUE(reserve_elements_Q4(s, 50));
  EXPECT_GE(s.connectivity.col_capacity(), 50u);
  EXPECT_GE(s.neighbors.col_capacity(), 50u);
  EXPECT_GE(s.element_tag.capacity(), 50u);
}

}  // namespace
