// Pooled column tables: last freed first reused, stale free-list entries dropped, a double
// release pushed once, appends with the table's fixed row count, the growth of the
// matrix, the assignments, and the out-of-memory paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

#include "mesh/pooled_dense2d.h"

namespace {

using brindor::pooled_dense2D;
using pool4 = pooled_dense2D<unsigned, 4>;
using pool3 = pooled_dense2D<unsigned, 3>;
using pool_pos = pooled_dense2D<double, 2>;
constexpr std::uint32_t NONE = 0xFFFFFFFFu;

struct failure_guard {
  ~failure_guard() { zorv::pexum::clear_allocation_failure(); }
};

std::uint32_t add(pool3& p, unsigned v) {
  const unsigned values[3] = {v, v + 1, v + 2};
  return p.pop_free_column_u32(values);
}

std::vector<std::uint64_t> list_of(const pool3& p) {
  return std::vector<std::uint64_t>(p.free_list.begin(), p.free_list.end());
}

TEST(PooledDense2D, AppendsThenReusesLastFreedFirst) {
  pool3 p;
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(add(p, 10 * i), i);
  EXPECT_TRUE(p.release_slot(1));
  EXPECT_TRUE(p.release_slot(4));
  EXPECT_TRUE(p.release_slot(2));
  EXPECT_TRUE(p.is_free(4));
  EXPECT_EQ(p.free_count(), 3u);
  // Last freed, first reused: 2, then 4, then 1, then a new column.
  EXPECT_EQ(add(p, 100), 2u);
  EXPECT_FALSE(p.is_free(2));
  EXPECT_EQ(p.matrix(0, 2), 100u);
  EXPECT_EQ(p.matrix(2, 2), 102u);
  EXPECT_EQ(add(p, 200), 4u);
  EXPECT_EQ(add(p, 300), 1u);
  EXPECT_EQ(add(p, 400), 6u);
  EXPECT_EQ(p.cols(), 7u);
  EXPECT_TRUE(p.free_list.empty());
  for (unsigned s = 0; s < 7; ++s) EXPECT_FALSE(p.is_free(s));
}

TEST(PooledDense2D, DoubleReleasePushesOnce) {
  pool3 p;
  for (unsigned i = 0; i < 3; ++i) add(p, i);
  EXPECT_TRUE(p.release_slot(1));
  EXPECT_FALSE(p.release_slot(1));
  EXPECT_FALSE(p.release_slot(3));  // not a column
  EXPECT_FALSE(p.release_slot(NONE));
  EXPECT_EQ(list_of(p), std::vector<std::uint64_t>{1});
  EXPECT_EQ(add(p, 7), 1u);
  EXPECT_EQ(add(p, 8), 3u);  // the slot was handed out once only
}

TEST(PooledDense2D, StaleEntriesAreDroppedWhenMet) {
  pool3 p;
  for (unsigned i = 0; i < 6; ++i) add(p, i);
  p.release_slot(1);
  p.release_slot(5);
  p.release_slot(4);
  // The table shrinks behind the list's back: 4 and 5 no longer exist.
  ASSERT_TRUE(p.matrix.resize(3, 4));
  EXPECT_EQ(p.free_count(), 1u);
  EXPECT_EQ(add(p, 50), 1u);  // 4 and 5 dropped on the way to 1
  EXPECT_TRUE(p.free_list.empty());
  // A list of stale slots only: a new column is appended and the list ends empty.
  p.release_slot(3);
  ASSERT_TRUE(p.matrix.resize(3, 3));
  EXPECT_EQ(add(p, 60), 3u);
  EXPECT_TRUE(p.free_list.empty());
  EXPECT_FALSE(p.is_free(3));  // the stale flag of the re-created column is cleared
  EXPECT_EQ(p.matrix(0, 3), 60u);
}

TEST(PooledDense2D, AppendGrowthDoublesWithAtLeastEightColumns) {
  pool4 p;
  const unsigned v[4] = {1, 2, 3, NONE};
  // Empty: 8 columns; full at 8: 16; full at 16: 32.
  std::size_t expected = 8;
  for (std::size_t n = 0; n < 33; ++n) {
    ASSERT_EQ(p.pop_free_column_u32(v), n);
    if (n == 8 || n == 16 || n == 32) expected *= 2;
    EXPECT_EQ(p.col_capacity(), expected) << "after column " << n;
  }
  EXPECT_EQ(p.matrix.rows(), 4u);
  EXPECT_EQ(p.matrix(3, 32), NONE);
}

TEST(PooledDense2D, EmptiedZeroRowTableAppendsItsOwnRowCount) {
  // Compaction of a table whose slots are all free leaves 0 rows and 0 columns.
  pool4 p;
  const unsigned v[4] = {4, 5, 6, 7};
  for (int i = 0; i < 3; ++i) p.pop_free_column_u32(v);
  ASSERT_TRUE(p.matrix.resize(0, 0));
  p.clear_free();
  ASSERT_EQ(p.matrix.rows(), 0u);
  EXPECT_EQ(p.pop_free_column_u32(v), 0u);
  EXPECT_EQ(p.matrix.rows(), 4u);
  EXPECT_EQ(p.matrix.cols(), 1u);
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(p.matrix(i, 0), v[i]);
}

TEST(PooledDense2D, ClearEmptiesTableFlagsAndList) {
  pool4 p;
  const unsigned v[4] = {1, 2, 3, 4};
  for (int i = 0; i < 5; ++i) p.pop_free_column_u32(v);
  p.release_slot(3);
  const std::size_t capacity = p.matrix.capacity();
  p.clear();
  EXPECT_EQ(p.cols(), 0u);
  EXPECT_TRUE(p.free_list.empty());
  EXPECT_FALSE(p.is_free(3));
  EXPECT_EQ(p.matrix.capacity(), capacity);
  EXPECT_EQ(p.pop_free_column_u32(v), 0u);
  p.clear_hard();
  EXPECT_EQ(p.matrix.capacity(), 0u);
  EXPECT_EQ(p.pop_free_column_u32(v), 0u);
}

TEST(PooledDense2D, PositionsPool) {
  pool_pos p;
  const double a[2] = {1.5, -2.0};
  const double b[2] = {3.0, 4.0};
  EXPECT_EQ(p.pop_free_column_f64(a), 0u);
  EXPECT_EQ(p.pop_free_column_f64(b), 1u);
  p.release_slot(0);
  EXPECT_EQ(p.pop_free_column_f64(b), 0u);
  EXPECT_EQ(p.matrix(0, 0), 3.0);
  EXPECT_EQ(p.matrix(1, 1), 4.0);
}

TEST(PooledDense2D, ConstructionSharesTheMatrixWithRoomForItsFlags) {
  zorv::dense2D<unsigned> m(3, 5, 9u);
  ASSERT_TRUE(m.reserve(3, 40));
  pool3 p(m);
  EXPECT_TRUE(p.matrix.reserved_overlaps(m));
  EXPECT_TRUE(p.free_flags.empty());
  EXPECT_GE(p.free_flags.capacity(), 40u);
  EXPECT_TRUE(p.free_list.empty());
  p.matrix(0, 0) = 1;
  EXPECT_EQ(m(0, 0), 1u);
}

TEST(PooledDense2D, ShallowAssignTakesFlagsAndSharesTheList) {
  pool3 tmp;
  for (unsigned i = 0; i < 4; ++i) add(tmp, i);
  tmp.release_slot(2);
  pool3 p;
  p.shallow_assign(std::move(tmp));
  EXPECT_TRUE(p.is_free(2));
  EXPECT_TRUE(tmp.free_flags.empty());
  EXPECT_EQ(list_of(p), std::vector<std::uint64_t>{2});
  EXPECT_EQ(p.cols(), 4u);
  EXPECT_EQ(p.matrix(0, 3), 3u);
  // The source is left empty and shares nothing with the target.
  EXPECT_EQ(tmp.cols(), 0u);
  EXPECT_TRUE(tmp.free_list.empty());
  EXPECT_FALSE(p.matrix.reserved_overlaps(tmp.matrix));
  EXPECT_FALSE(p.free_list.reserved_overlaps(tmp.free_list));
  EXPECT_EQ(add(p, 9), 2u);
  EXPECT_EQ(add(tmp, 9), 0u);
  EXPECT_EQ(p.matrix(0, 0), 0u);
  pool3 moved(std::move(p));
  EXPECT_EQ(moved.cols(), 4u);
  EXPECT_EQ(p.cols(), 0u);
}

TEST(PooledDense2D, AssignSharesTheMatrixAndCopiesFlagsAndList) {
  pool3 src;
  for (unsigned i = 0; i < 4; ++i) add(src, i);
  src.release_slot(3);
  src.release_slot(0);
  pool3 p;
  ASSERT_TRUE(p.assign(src));
  EXPECT_TRUE(p.matrix.reserved_overlaps(src.matrix));
  EXPECT_EQ(list_of(p), (std::vector<std::uint64_t>{3, 0}));
  EXPECT_TRUE(p.is_free(0) && p.is_free(3));
  // Flags and list are the target's own.
  EXPECT_FALSE(p.free_list.reserved_overlaps(src.free_list));
  p.release_slot(1);
  EXPECT_FALSE(src.is_free(1));
  EXPECT_EQ(list_of(src), (std::vector<std::uint64_t>{3, 0}));
  pool_pos a, b;
  const double xy[2] = {1.0, 2.0};
  b.pop_free_column_f64(xy);
  ASSERT_TRUE(a.assign_f64(b));
  EXPECT_EQ(a.cols(), 1u);
}

// A follower pool takes the slots a leading pool hands out and frees by flag only: the two
// stay in step (same columns, same flags) while only the leader lists free slots.
TEST(PooledDense2D, FollowerTakesTheLeadersSlotsWithFlagsOnly) {
  pool3 lead, follow;
  const unsigned zero[3] = {0, 0, 0};
  for (unsigned i = 0; i < 5; ++i) ASSERT_TRUE(follow.take_slot(add(lead, i), zero));
  EXPECT_EQ(follow.cols(), 5u);
  EXPECT_FALSE(follow.take_slot(7, zero));  // neither a flagged slot nor the next column
  EXPECT_FALSE(follow.take_slot(2, zero));  // live
  for (std::uint32_t s : {3u, 1u}) {
    EXPECT_TRUE(lead.release_slot(s));
    EXPECT_TRUE(follow.flag_free(s));
  }
  EXPECT_FALSE(follow.flag_free(3));  // flagged already
  EXPECT_FALSE(follow.flag_free(5));  // not a column
  EXPECT_TRUE(follow.free_list.empty());
  EXPECT_TRUE(follow.is_free(1) && follow.is_free(3));
  const unsigned nine[3] = {9, 9, 9};
  for (std::uint32_t want : {1u, 3u, 5u}) {
    const std::uint32_t s = add(lead, 50);
    ASSERT_EQ(s, want);
    ASSERT_TRUE(follow.take_slot(s, nine));
    EXPECT_FALSE(follow.is_free(s));
    EXPECT_EQ(follow.matrix(2, s), 9u);
  }
  EXPECT_EQ(follow.cols(), lead.cols());
  // After reserve_flags the flag-only frees need no memory.
  failure_guard guard;
  ASSERT_TRUE(follow.reserve_flags());
  zorv::pexum::fail_allocation_at(1);
  EXPECT_TRUE(follow.flag_free(5));
  EXPECT_TRUE(follow.flag_free(0));
}

TEST(PooledDense2D, OutOfMemory) {
  failure_guard guard;
  // A refused doubling is made up for by the exact growth of the append itself.
  {
    pool3 p;
    for (unsigned i = 0; i < 8; ++i) ASSERT_EQ(add(p, i), i);
    zorv::pexum::fail_allocation_at(1);
    EXPECT_EQ(add(p, 8), 8u);
    EXPECT_EQ(p.col_capacity(), 9u);
    EXPECT_EQ(p.matrix(0, 7), 7u);
  }
  // An append whose growth fails returns NONE and leaves the table as it was. A pool over
  // a strided view has room enough to skip the doubling, but its append packs the columns.
  {
    zorv::dense2D<unsigned> big(4, 10, 5u);
    pool3 p(big.sub_matrix(0, 0, 3, 2));
    const std::uint64_t before = p.matrix.offset();
    zorv::pexum::fail_allocation_at(1);
    EXPECT_EQ(add(p, 1), NONE);
    EXPECT_EQ(p.cols(), 2u);
    EXPECT_EQ(p.matrix.ld(), 4u);
    EXPECT_EQ(p.matrix.offset(), before);
    EXPECT_EQ(add(p, 1), 2u);  // packed now
    EXPECT_EQ(p.matrix.ld(), 3u);
    EXPECT_EQ(p.matrix(0, 1), 5u);
  }
  // Construction cannot reserve the flags.
  {
    const zorv::dense2D<unsigned> m(3, 40, 0u);
    zorv::pexum::fail_allocation_at(1);
    EXPECT_THROW(pool3{m}, std::bad_alloc);
  }
  // A release that cannot grow the flags or the list throws and frees nothing.
  for (std::uint64_t k : {1u, 2u}) {
    pool3 p;
    for (unsigned i = 0; i < 40; ++i) add(p, i);
    zorv::pexum::fail_allocation_at(k);
    EXPECT_THROW(p.release_slot(39), std::bad_alloc) << "failing allocation " << k;
    zorv::pexum::clear_allocation_failure();
    EXPECT_FALSE(p.is_free(39));
    EXPECT_TRUE(p.free_list.empty());
    EXPECT_TRUE(p.release_slot(39));
  }
  // After reserve_releases the releases need no memory.
  {
    pool3 p;
    for (unsigned i = 0; i < 40; ++i) add(p, i);
    ASSERT_TRUE(p.reserve_releases(3));
    zorv::pexum::fail_allocation_at(1);
    EXPECT_TRUE(p.release_slot(5));
    EXPECT_TRUE(p.release_slot(39));
    EXPECT_TRUE(p.release_slot(0));
    zorv::pexum::clear_allocation_failure();
    zorv::pexum::fail_allocation_at(1);
    EXPECT_FALSE(p.reserve_releases(10));
  }
  // A failed assignment keeps the target's flags and list.
  for (std::uint64_t k : {1u, 2u}) {
    pool3 src, p;
    for (unsigned i = 0; i < 4; ++i) {
      add(src, i);
      add(p, i);
    }
    src.release_slot(1);
    p.release_slot(2);
    zorv::pexum::fail_allocation_at(k);
    EXPECT_FALSE(p.assign(src));
    zorv::pexum::clear_allocation_failure();
    EXPECT_EQ(list_of(p), std::vector<std::uint64_t>{2});
    EXPECT_TRUE(p.is_free(2));
    EXPECT_FALSE(p.is_free(1));
  }
}

}  // namespace
