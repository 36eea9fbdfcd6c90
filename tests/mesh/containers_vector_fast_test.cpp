// The insertion-ordered set: first-seen order, positions through the index across
// rehashes, its reference count, the 64-bit vector helpers, and the out-of-memory paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <new>
#include <stdexcept>
#include <vector>

#include "mesh/append_helpers.h"
#include "mesh/random.h"
#include "mesh/vector_fast.h"

namespace {

using brindor::vector_fast;

// Placed on the stack before a failure is armed, it disarms that failure when the scope ends, also
// when an ASSERT returns early, so later tests allocate normally.
struct failure_guard {
  ~failure_guard() { zorv::pexum::clear_allocation_failure(); }
};

std::vector<unsigned> values_of(const vector_fast& v) {
  return std::vector<unsigned>(v.values().begin(), v.values().end());
}

TEST(VectorFast, KeepsTheFirstInsertionOnly) {
  vector_fast v;
  EXPECT_EQ(v.bucket_count(), 8u);
  EXPECT_EQ(v.back_insert_unique_hashed(5), 0u);
  EXPECT_EQ(v.back_insert_unique_hashed(3), 1u);
  EXPECT_EQ(v.back_insert_unique_hashed(5), 0u);
  EXPECT_EQ(values_of(v), (std::vector<unsigned>{5, 3}));
  EXPECT_EQ(v.find(3), 1u);
  EXPECT_EQ(v.find(13), vector_fast::NONE);  // same bucket as 5, absent
  EXPECT_FALSE(v.contains(0xFFFFFFFFu));
  v.clear();
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(v.find(5), vector_fast::NONE);
  // Clearing starts the positions over: 3 held position 1 before and now gets 0.
  EXPECT_EQ(v.back_insert_unique_hashed(3), 0u);
}

TEST(VectorFast, PositionsSurviveRehashing) {
  vector_fast v;
  std::map<unsigned, unsigned> reference;  // value -> first position
  std::vector<unsigned> order;
  brindor::mt19937_engine rng;
  for (int i = 0; i < 3000; ++i) {
    // Many values share buckets: multiples of 64 and a small range.
    const std::uint32_t r = rng();
    // The lowest bit picks the range and is shifted out before the value is formed. The ranges 0
    // to 499 and 0, 64, ..., 12736 share 8 values, so 3000 draws give at most 692 distinct values
    // and repeats are plentiful.
    const unsigned value = (r & 1) ? (r >> 1) % 500 : ((r >> 1) % 200) * 64;
    // emplace leaves an existing entry alone and returns it, so expected is the first position.
    // For a new value it equals order.size(), which is how the next line recognises one.
    const unsigned expected = reference.emplace(value, static_cast<unsigned>(order.size())).first->second;
    if (expected == order.size()) order.push_back(value);
    ASSERT_EQ(v.back_insert_unique_hashed(value), expected);
  }
  EXPECT_EQ(values_of(v), order);
  EXPECT_GE(v.bucket_count() * vector_fast::MAX_LOAD, v.size());
  for (const auto& [value, position] : reference) EXPECT_EQ(v.find(value), position);
  // 501 lies above the small range and is no multiple of 64, so no draw can yield it.
  EXPECT_EQ(v.find(501), vector_fast::NONE);
}

TEST(VectorFast, CountIsZeroUntilAPointerHoldsIt) {
  vector_fast* raw = nullptr;
  {
    zorv::Ptr<vector_fast> p(new vector_fast());
    raw = p.get();
    EXPECT_EQ(raw->use_count(), 1u);
    zorv::Ptr<vector_fast> q = p;
    EXPECT_EQ(raw->use_count(), 2u);
    q->back_insert_unique_hashed(4);
    EXPECT_EQ(p->size(), 1u);
  }
  vector_fast local;
  EXPECT_EQ(local.use_count(), 0u);
}

TEST(VectorFast, InserterAppendsNewValuesOnly) {
  vector_fast v;
  const unsigned input[] = {7, 2, 7, 9, 2, 2};
  brindor::append_range(std::begin(input), std::end(input), brindor::back_insert_unique_hashed(v));
  EXPECT_EQ(values_of(v), (std::vector<unsigned>{7, 2, 9}));
}

TEST(VectorFast, ReserveMakesRoomForValuesAndBuckets) {
  vector_fast v;
  ASSERT_TRUE(v.reserve(100));
  EXPECT_GE(v.values().capacity(), 100u);
  EXPECT_GE(v.bucket_count() * vector_fast::MAX_LOAD, 100u);
  failure_guard guard;
  // From here a single allocation would throw out of the loop, so the 100 insertions have to live
  // on the reserved room alone.
  zorv::pexum::fail_allocation_at(1);
  for (unsigned i = 0; i < 100; ++i) v.back_insert_unique_hashed(i * 3);  // no allocation
  zorv::pexum::clear_allocation_failure();
  EXPECT_EQ(v.size(), 100u);
}

TEST(VectorFast, OutOfMemoryLeavesTheSetAsItWas) {
  failure_guard guard;
  // Each allocation of an insertion that grows list, links and buckets at once.
  for (std::uint64_t k = 1; k <= 3; ++k) {
    vector_fast v;
    for (unsigned i = 0; i < 32; ++i) v.back_insert_unique_hashed(i);
    // The list has to be exactly full: with spare capacity the next insertion would make fewer
    // allocations and k = 3 might fail nothing.
    ASSERT_EQ(v.values().capacity(), 32u);
    // Armed after the 32 insertions, so that k counts from the insertion under test.
    zorv::pexum::fail_allocation_at(k);
    EXPECT_THROW(v.back_insert_unique_hashed(100), std::bad_alloc) << "failing allocation " << k;
    zorv::pexum::clear_allocation_failure();
    EXPECT_EQ(v.size(), 32u);
    EXPECT_EQ(v.find(100), vector_fast::NONE);
    for (unsigned i = 0; i < 32; ++i) ASSERT_EQ(v.find(i), i);
    // The retry gets position 32, the next one in order, so the failed attempt left no partial
    // entry behind.
    EXPECT_EQ(v.back_insert_unique_hashed(100), 32u);
  }
  vector_fast v;
  zorv::pexum::fail_allocation_at(1);
  EXPECT_FALSE(v.reserve(1000));
  zorv::pexum::fail_allocation_at(1);
  EXPECT_THROW(vector_fast(), std::bad_alloc);
}

TEST(IdVectorHelpers, SetOrAppend) {
  zorv::dense1D<std::uint64_t> v(2, 5u);
  brindor::set_or_append_size_t(v, 2, 9);  // at the size: appended
  brindor::set_or_append_size_t(v, 0, 1);  // below: overwritten
  EXPECT_EQ(std::vector<std::uint64_t>(v.begin(), v.end()), (std::vector<std::uint64_t>{1, 5, 9}));
  // Index 5 with size 3 would leave a gap at 3 and 4, so it is refused and the size stays.
  EXPECT_THROW(brindor::set_or_append_size_t(v, 5, 1), std::out_of_range);
  EXPECT_EQ(v.size(), 3u);
  // The argument is the new size: indices 3 and 4 become 7. push_back_zeros below takes a count
  // instead, 5 + 2 = 7.
  ASSERT_TRUE(brindor::resize_fill(v, 5, std::uint64_t(7)));
  EXPECT_EQ(v[4], 7u);
  ASSERT_TRUE(brindor::push_back_zeros(v, 2));
  EXPECT_EQ(v.size(), 7u);
  EXPECT_EQ(v[6], 0u);
  failure_guard guard;
  zorv::dense1D<std::uint64_t> full(4, 1u);
  zorv::pexum::fail_allocation_at(1);
  EXPECT_THROW(brindor::set_or_append_size_t(full, 4, 2), std::bad_alloc);
  EXPECT_EQ(full.size(), 4u);
  zorv::pexum::fail_allocation_at(1);
  EXPECT_FALSE(brindor::push_back_zeros(full, 1));
  zorv::pexum::fail_allocation_at(1);
  EXPECT_FALSE(brindor::resize_fill(full, 9, std::uint64_t(1)));
  EXPECT_EQ(full.size(), 4u);
}

}  // namespace
