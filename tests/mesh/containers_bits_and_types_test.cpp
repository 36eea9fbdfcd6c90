// Bit vectors (growth with clear bits, shrinking, scans, deep copies, out of memory) and
// the own element types in container vectors (the shared growth rule and the value of new
// tail entries).
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

#include "mesh/bit_vector.h"
#include "mesh/element_types.h"
#include "pexum/dense1d.h"

namespace {

using brindor::bit_vector;

// The destructor disarms the injected allocation failure on every exit from a test, including the
// early return of a failed ASSERT, so a pending failure cannot reach the tests that run later.
struct failure_guard {
  ~failure_guard() { zorv::pexum::clear_allocation_failure(); }
};

// Walks the set bits in ascending order; find_next yields size() once no set bit is left, which
// ends the loop.
std::vector<std::size_t> set_bits(const bit_vector& b) {
  std::vector<std::size_t> out;
  for (std::size_t i = b.find_next(0); i < b.size(); i = b.find_next(i + 1)) out.push_back(i);
  return out;
}

TEST(BitVector, GrowsWithClearBitsAndReadsClearBeyondItsSize) {
  bit_vector b;
  EXPECT_FALSE(b.test(0));
  EXPECT_FALSE(b.test(1000));
  ASSERT_TRUE(b.resize(70));
  // The indices sit on both sides of the 32-bit and 64-bit word borders, and 69 is the last valid
  // bit of 70.
  for (std::size_t i : {0u, 31u, 32u, 63u, 64u, 69u}) b.set(i);
  EXPECT_EQ(b.count(), 6u);
  EXPECT_EQ(set_bits(b), (std::vector<std::size_t>{0, 31, 32, 63, 64, 69}));
  b.reset(31);
  EXPECT_FALSE(b[31]);
  EXPECT_FALSE(b.test(70));
  // Shrinking drops the bits beyond the new size; growing back brings clear bits.
  ASSERT_TRUE(b.resize(40));
  // Bits 63, 64 and 69 fell beyond the new size of 40, and 31 was reset earlier, so 0 and 32
  // remain.
  EXPECT_EQ(set_bits(b), (std::vector<std::size_t>{0, 32}));
  // A size of 33 keeps bit 32 as the very last one; growing to 100 then exposes 63, 64 and 69
  // again, which must not reappear.
  ASSERT_TRUE(b.resize(33));
  ASSERT_TRUE(b.resize(100));
  EXPECT_EQ(set_bits(b), (std::vector<std::size_t>{0, 32}));
  b.reset_if_inside(500);
  b.reset_all();
  EXPECT_EQ(b.count(), 0u);
  EXPECT_EQ(b.size(), 100u);
  EXPECT_EQ(b.find_next(0), 100u);
}

TEST(BitVector, GrowingBitByBitDoublesTheStorage) {
  bit_vector b;
  std::vector<std::size_t> capacities;
  // 288 bits go just far enough to pass 256, so the last doubling to 512 is seen too.
  for (std::size_t n = 1; n <= 32 * 9; ++n) {
    ASSERT_TRUE(b.resize(n));
    if (capacities.empty() || capacities.back() != b.capacity()) capacities.push_back(b.capacity());
  }
  EXPECT_EQ(capacities, (std::vector<std::size_t>{64, 128, 256, 512}));
}

TEST(BitVector, CopiesAreDeepAndMovesLeaveTheSourceEmpty) {
  bit_vector a;
  ASSERT_TRUE(a.resize(10));
  a.set(3);
  bit_vector b(a);
  // Written after the copy, so a clear bit 4 in the source shows that the two have separate
  // storage.
  b.set(4);
  EXPECT_FALSE(a.test(4));
  bit_vector c;
  c = b;
  EXPECT_EQ(set_bits(c), (std::vector<std::size_t>{3, 4}));
  bit_vector d(std::move(c));
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(set_bits(d), (std::vector<std::size_t>{3, 4}));
  ASSERT_TRUE(c.resize(10));  // the source stays usable and shares nothing
  c.set(9);
  EXPECT_FALSE(d.test(9));
}

TEST(BitVector, OutOfMemoryLeavesItAsItWas) {
  failure_guard guard;
  bit_vector b;
  ASSERT_TRUE(b.resize(5));
  b.set(2);
  // The injected failure hits one allocation only, so it is armed again before each call that has
  // to fail.
  zorv::pexum::fail_allocation_at(1);
  EXPECT_FALSE(b.resize(1000));
  EXPECT_EQ(b.size(), 5u);
  EXPECT_TRUE(b.test(2));
  zorv::pexum::fail_allocation_at(1);
  EXPECT_FALSE(b.reserve(1000));
  bit_vector c;
  zorv::pexum::fail_allocation_at(1);
  EXPECT_FALSE(c.copy(b));
  EXPECT_TRUE(c.empty());
  zorv::pexum::fail_allocation_at(1);
  // A constructor cannot return false as copy does, so it reports the failure by throwing.
  EXPECT_THROW(bit_vector{b}, std::bad_alloc);
}

TEST(ElementTypes, GrowthRuleOfTheOwnVectors) {
  // Capacity after growth: max(capacity * factor, 2, needed).
  zorv::dense1D<std::uint64_t> v;
  v.push_back(1);
  EXPECT_EQ(v.capacity(), 2u);
  zorv::dense1D<std::uint64_t> five;
  ASSERT_TRUE(five.reserve(5));
  // max(5 * 2, 2, 7) = 10: the factor wins over the need.
  ASSERT_TRUE(five.reserve(7, 2));
  EXPECT_EQ(five.capacity(), 10u);
  zorv::dense1D<std::uint64_t> five_b;
  ASSERT_TRUE(five_b.reserve(5));
  // max(5 * 2, 2, 11) = 11: the need wins over the factor.
  ASSERT_TRUE(five_b.reserve(11, 2));
  EXPECT_EQ(five_b.capacity(), 11u);
}

TEST(ElementTypes, NewTailEntries) {
  // Edges name no node; every other type starts at zero.
  zorv::dense1D<durev::edge2> edges;
  edges.push_back({1, 2});
  // Room for 6 entries with only 4 in use leaves entry 5 allocated but past the size, so it is
  // read through data().
  ASSERT_TRUE(edges.reserve(6));
  ASSERT_TRUE(edges.resize(4));
  EXPECT_EQ(edges[0], (durev::edge2{1, 2}));
  const durev::edge2 none{durev::edge2::NONE, durev::edge2::NONE};
  EXPECT_EQ(edges[3], none);       // added by resizing
  EXPECT_EQ(edges.data()[5], none);  // added by growth, not yet in use
  zorv::dense1D<brindor::pair_f64_u32> pairs;
  ASSERT_TRUE(pairs.reserve(3));
  EXPECT_EQ(pairs.data()[2], (brindor::pair_f64_u32{0.0, 0u}));
  zorv::dense1D<brindor::topo_quality> topo;
  ASSERT_TRUE(topo.resize(3, brindor::topo_quality{6.25f, 1.5f, 0.0f}));
  EXPECT_EQ(topo[2].available, 6.25f);
  zorv::dense1D<brindor::triad> triads;
  ASSERT_TRUE(triads.reserve(4));
  EXPECT_EQ(triads.data()[3], (brindor::triad{0, 0, {0, 0, 0}}));
  triads.push_back({3, 7, {1, brindor::triad::UNUSED_KEY, brindor::triad::UNUSED_KEY}});
  EXPECT_EQ(triads[0].keys[1], 0xFFFFFFFFu);
  zorv::dense1D<signed char> bytes(3);
  EXPECT_EQ(bytes[2], 0);
}

}  // namespace
