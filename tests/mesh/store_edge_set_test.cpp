// The deterministic set of unordered node pairs: equality in either order, the stored
// orientation, a listing order that depends on the insertions alone (also across growth and
// removals), deep copies, and growth failures that leave the set unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "mesh/edge_pair_set.h"
#include "mesh/random.h"
#include "pexum/vector_num.h"

namespace {

using brindor::edge_pair;
using brindor::edge_pair_set;

std::vector<std::pair<std::uint32_t, std::uint32_t>> listing(const edge_pair_set& s) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  s.for_each([&](const edge_pair& p) { out.emplace_back(p.a, p.b); });
  return out;
}

// The listing order expected from the definition: buckets in increasing order, each chain
// in insertion order, for a given final bucket count.
std::vector<std::pair<std::uint32_t, std::uint32_t>> expected_listing(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& inserted, std::size_t buckets) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (std::size_t b = 0; b < buckets; ++b)
    for (const auto& p : inserted)
      if ((edge_pair_set::pair_hash(p.first, p.second) & (buckets - 1)) == b) out.push_back(p);
  return out;
}

struct failure_guard {
  ~failure_guard() { zorv::pexum::clear_allocation_failure(); }
};

TEST(EdgePairSet, PairsAreEqualInEitherOrderAndKeepTheirFirstOrientation) {
  edge_pair_set s;
  EXPECT_EQ(s.bucket_count(), 8u);
  EXPECT_EQ(edge_pair_set::pair_hash(7, 9), edge_pair_set::pair_hash(9, 7));
  EXPECT_TRUE(s.insert(2, 5));
  EXPECT_FALSE(s.insert(5, 2));
  EXPECT_EQ(s.size(), 1u);
  const edge_pair* p = s.find(5, 2);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->a, 2u);
  EXPECT_EQ(p->b, 5u);
  EXPECT_FALSE(s.contains(2, 6));
  EXPECT_TRUE(s.erase(5, 2));
  EXPECT_FALSE(s.erase(2, 5));
  EXPECT_TRUE(s.empty());
}

TEST(EdgePairSet, HashIsTheSymmetricFnvSumOn64Bits) {
  const std::uint64_t basis = 2166136261u;
  const std::uint64_t a = 0xFFFFFFFDu, b = 3;
  EXPECT_EQ(edge_pair_set::pair_hash(0xFFFFFFFDu, 3), ((a ^ basis) + (b ^ basis)) * 16777619u);
}

TEST(EdgePairSet, ListingOrderFollowsBucketsAndInsertionsAcrossGrowth) {
  brindor::mt19937_engine rng;
  edge_pair_set s;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> inserted;
  std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
  while (inserted.size() < 500) {
    const std::uint32_t a = rng() % 300, b = rng() % 300;
    if (a == b || seen.count({std::min(a, b), std::max(a, b)})) continue;
    seen.insert({std::min(a, b), std::max(a, b)});
    ASSERT_TRUE(s.insert(a, b));
    inserted.emplace_back(a, b);
    // The load never passes four entries per bucket.
    ASSERT_LE(s.size(), edge_pair_set::MAX_LOAD * s.bucket_count());
  }
  EXPECT_EQ(s.bucket_count(), 128u);
  EXPECT_EQ(listing(s), expected_listing(inserted, s.bucket_count()));

  // Removals keep the relative order of the others.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> kept;
  for (std::size_t i = 0; i < inserted.size(); ++i) {
    if (i % 3 == 1)
      ASSERT_TRUE(s.erase(inserted[i].second, inserted[i].first));
    else
      kept.push_back(inserted[i]);
  }
  EXPECT_EQ(s.size(), kept.size());
  EXPECT_EQ(listing(s), expected_listing(kept, s.bucket_count()));
  for (const auto& p : kept) EXPECT_TRUE(s.contains(p.first, p.second));
}

TEST(EdgePairSet, CopiesAreDeepAndClearRestartsAtEightBuckets) {
  edge_pair_set s;
  for (std::uint32_t i = 0; i < 40; ++i) s.insert(i, i + 1);
  edge_pair_set c(s);
  edge_pair_set d;
  d.insert(100, 101);
  d = s;
  s.erase(0, 1);
  s.insert(500, 501);
  EXPECT_TRUE(c.contains(0, 1));
  EXPECT_FALSE(c.contains(500, 501));
  EXPECT_EQ(listing(c), listing(d));
  EXPECT_FALSE(d.contains(100, 101));
  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.bucket_count(), 8u);
  EXPECT_EQ(c.size(), 40u);
}

TEST(EdgePairSet, FailedGrowthThrowsAndLeavesTheSetAsItWas) {
  failure_guard guard;
  // 32 entries fill 8 buckets to the load limit: the next insertion must rehash.
  for (std::uint64_t k = 1; k < 10; ++k) {
    edge_pair_set s;
    for (std::uint32_t i = 0; i < 32; ++i) s.insert(i, 1000 + i);
    const auto before = listing(s);
    const std::uint64_t start = zorv::pexum::allocation_count();
    zorv::pexum::fail_allocation_at(k);
    bool threw = false;
    try {
      s.insert(7, 8);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    const bool failure_reached = zorv::pexum::allocation_count() - start >= k;
    zorv::pexum::clear_allocation_failure();
    if (threw) {
      EXPECT_EQ(listing(s), before);
      EXPECT_EQ(s.bucket_count(), 8u);
    } else {
      EXPECT_TRUE(s.contains(8, 7));
      if (!failure_reached) break;
    }
  }
}

}  // namespace
