// The flat hash of element sides: bucket sizing, the exact key and bucket rule with its
// visiting order, chain layout, the strict pairing pass (against a brute-force adjacency
// on random triangulated and mixed grids), its failure cases, and the out-of-memory paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "mesh/edge_hash_table.h"
#include "mesh/random.h"
#include "side_test_tables.h"

namespace {

using brindor::edge_hash_context;
using brindor::edge_hash_table;
using zorv::dense2D;
constexpr std::uint32_t NONE = 0xFFFFFFFFu;
constexpr std::uint64_t END = edge_hash_table::END;

using side_tables::failure_guard;
using side_tables::make_connectivity;

// Neighbours by the hash: 0 when the pairing succeeded, -1 when it failed.
int hashed_neighbours(const dense2D<unsigned>& c, dense2D<unsigned>& n) {
  const std::size_t r = c.rows();
  const std::size_t e = c.cols();
  edge_hash_context ctx;
  ctx.matrix = &c;
  EXPECT_TRUE(ctx.table.init(r * e, static_cast<std::uint64_t>(0.67 * double(r * e))));
  n = dense2D<unsigned>(r, e, NONE);
  const bool hashed = r == 3 ? hash_half_edges_T3(ctx, e, 0) : hash_half_edges_mixed(ctx, e, 0);
  EXPECT_TRUE(hashed);
  return match_half_edges(ctx, n) ? 0 : -1;
}

// Side k of an element as (a, b); the element's side count.
std::size_t side_count(const dense2D<unsigned>& c, std::size_t e) { return c.rows() == 4 && c(3, e) != NONE ? 4 : 3; }
void side(const dense2D<unsigned>& c, std::size_t e, std::size_t k, unsigned& a, unsigned& b) {
  if (side_count(c, e) == 4) {
    a = c(k, e);
    b = c((k + 1) % 4, e);
  } else {
    a = c((k + 1) % 3, e);
    b = c((k + 2) % 3, e);
  }
}

// Brute force: element f is across side k of e when it has the side reversed.
dense2D<unsigned> brute_neighbours(const dense2D<unsigned>& c) {
  dense2D<unsigned> n(c.rows(), c.cols(), NONE);
  for (std::size_t e = 0; e < c.cols(); ++e)
    for (std::size_t k = 0; k < side_count(c, e); ++k) {
      unsigned a, b;
      side(c, e, k, a, b);
      for (std::size_t f = 0; f < c.cols(); ++f)
        for (std::size_t l = 0; l < side_count(c, f); ++l) {
          unsigned x, y;
          side(c, f, l, x, y);
          if (x == b && y == a) n(k, e) = static_cast<unsigned>(f);
        }
    }
  return n;
}

dense2D<unsigned> random_grid(std::size_t nx, std::size_t ny, bool quads, brindor::mt19937_engine& rng) {
  return make_connectivity(quads ? 4 : 3, side_tables::random_grid_elements(nx, ny, quads, rng));
}

TEST(EdgeHashTable, BucketCountIsTheNextPowerOfTwo) {
  struct init_case {
    std::uint64_t hint;
    std::uint64_t buckets;
  };
  for (const init_case& c : {init_case{5, 8}, init_case{0, 1}, init_case{1, 1}, init_case{8, 8}, init_case{9, 16},
                             init_case{1000, 1024}}) {
    edge_hash_table t;
    ASSERT_TRUE(t.init(10, c.hint)) << c.hint;
    EXPECT_EQ(t.bucket_count(), c.buckets);
    EXPECT_EQ(t.mask(), c.buckets - 1);
    EXPECT_EQ(t.entry_count(), 0u);
    ASSERT_EQ(t.slots().size(), 2 * c.buckets);
    EXPECT_GE(t.slots().capacity(), 2 * (10 + c.buckets));
    for (std::uint64_t w : t.slots()) EXPECT_EQ(w, END);
  }
  edge_hash_table t;
  EXPECT_FALSE(t.init(10, (std::uint64_t(1) << 31) + 1));  // beyond the 32-bit bucket rule
  EXPECT_EQ(t.bucket_count(), 0u);
  EXPECT_FALSE(t.insert(0, 1));  // a table without buckets takes nothing
  EXPECT_FALSE(t.init(~std::uint64_t(0) / 2, 4));  // more entries than memory can address
  EXPECT_EQ(t.bucket_count(), 0u);
}

TEST(EdgeHashTable, KeyIsTheSymmetricFnvRule) {
  // ((a ^ 2166136261) + (b ^ 2166136261)) * 16777619 on 64 bits.
  EXPECT_EQ(edge_hash_table::side_key(0, 0), 2ull * 2166136261ull * 16777619ull);
  EXPECT_EQ(edge_hash_table::side_key(7, 9), ((7ull ^ 2166136261ull) + (9ull ^ 2166136261ull)) * 16777619ull);
  EXPECT_EQ(edge_hash_table::side_key(7, 9), edge_hash_table::side_key(9, 7));
  // The sum passes 32 bits and the product wraps around 64 bits.
  const std::uint64_t big = (std::uint64_t(0xFFFFFFFFu ^ 2166136261u) * 2) * 16777619ull;
  EXPECT_EQ(edge_hash_table::side_key(NONE, NONE), big);
  edge_hash_table t;
  ASSERT_TRUE(t.init(4, 16));
  EXPECT_EQ(t.bucket_of(7, 9), t.bucket_of(9, 7));
  EXPECT_EQ(t.bucket_of(7, 9), edge_hash_table::side_key(7, 9) & 15);
}

TEST(EdgeHashTable, ChainsAppendBehindTheHeadsWithRelativeLinks) {
  edge_hash_table t;
  ASSERT_TRUE(t.init(4, 2));  // heads at words 0..3
  ASSERT_TRUE(t.insert(1, 10));  // head of bucket 1
  ASSERT_TRUE(t.insert(3, 11));  // bucket 1 again: appended at word 4
  ASSERT_TRUE(t.insert(5, 12));  // bucket 1 again: appended at word 6
  ASSERT_TRUE(t.insert(0, 20));  // head of bucket 0
  EXPECT_EQ(t.entry_count(), 4u);
  const std::vector<std::uint64_t> words(t.slots().begin(), t.slots().end());
  EXPECT_EQ(words, (std::vector<std::uint64_t>{20, END, 10, 2, 11, 2, 12, END}));
  std::vector<std::uint64_t> order;
  t.for_each_live([&](std::uint64_t v) { order.push_back(v); });
  EXPECT_EQ(order, (std::vector<std::uint64_t>{20, 10, 11, 12}));
  t.reset();
  EXPECT_EQ(t.entry_count(), 0u);
  EXPECT_EQ(t.bucket_count(), 2u);
  EXPECT_EQ(t.slots().size(), 4u);
  for (std::uint64_t w : t.slots()) EXPECT_EQ(w, END);
}

TEST(EdgeHashTable, PairsTwoTrianglesAcrossTheirSharedSide) {
  const dense2D<unsigned> c = make_connectivity(3, {{0, 1, 2}, {2, 1, 3}});
  dense2D<unsigned> n;
  ASSERT_EQ(hashed_neighbours(c, n), 0);
  EXPECT_EQ(n(0, 0), 1u);
  EXPECT_EQ(n(2, 1), 0u);
  EXPECT_EQ(n(1, 0), NONE);
  EXPECT_EQ(n(0, 1), NONE);
}

TEST(EdgeHashTable, NonConformingSidesFailTheStrictPass) {
  const dense2D<unsigned> same_direction = make_connectivity(3, {{0, 1, 2}, {1, 2, 3}});
  const dense2D<unsigned> three_on_a_side = make_connectivity(3, {{0, 1, 2}, {2, 1, 3}, {2, 1, 4}});
  const dense2D<unsigned> mixed_same_direction = make_connectivity(4, {{0, 1, 2, 3}, {0, 1, 4}});
  dense2D<unsigned> n;
  EXPECT_EQ(hashed_neighbours(same_direction, n), -1);
  EXPECT_EQ(hashed_neighbours(three_on_a_side, n), -1);
  EXPECT_EQ(hashed_neighbours(mixed_same_direction, n), -1);
  const dense2D<unsigned> empty(3, 0);
  EXPECT_EQ(hashed_neighbours(empty, n), 0);
}

TEST(EdgeHashTable, MatchEqualsBruteForceOnRandomGrids) {
  brindor::mt19937_engine rng;
  for (int trial = 0; trial < 20; ++trial) {
    const bool quads = trial % 2 == 1;
    const dense2D<unsigned> c = random_grid(2 + trial % 5, 1 + trial % 4, quads, rng);
    dense2D<unsigned> n;
    ASSERT_EQ(hashed_neighbours(c, n), 0) << "trial " << trial;
    const dense2D<unsigned> expected = brute_neighbours(c);
    for (std::size_t e = 0; e < c.cols(); ++e)
      for (std::size_t k = 0; k < c.rows(); ++k) ASSERT_EQ(n(k, e), expected(k, e)) << "trial " << trial;
  }
}

TEST(EdgeHashTable, UnpairedHalfEdgesComeInBucketOrder) {
  brindor::mt19937_engine rng;
  const dense2D<unsigned> c = random_grid(4, 3, false, rng);
  const std::size_t e = c.cols();
  edge_hash_context ctx(3 * e, 5);
  ctx.matrix = &c;
  ASSERT_TRUE(hash_half_edges_T3(ctx, e, 0));
  zorv::dense1D<std::uint64_t> list;
  ASSERT_TRUE(collect_unpaired_half_edges_T3(ctx, list));
  // Expected: the boundary half-edges, by bucket, in insertion order within a bucket.
  const dense2D<unsigned> n = brute_neighbours(c);
  std::vector<std::uint64_t> expected;
  for (std::size_t f = 0; f < e; ++f)
    for (std::size_t k = 0; k < 3; ++k)
      if (n(k, f) == NONE) expected.push_back(3 * f + k);
  std::stable_sort(expected.begin(), expected.end(), [&](std::uint64_t x, std::uint64_t y) {
    unsigned a, b, p, q;
    side(c, x / 3, x % 3, a, b);
    side(c, y / 3, y % 3, p, q);
    return ctx.table.bucket_of(a, b) < ctx.table.bucket_of(p, q);
  });
  EXPECT_EQ(std::vector<std::uint64_t>(list.begin(), list.end()), expected);
  EXPECT_EQ(expected.size(), 2u * (4 + 3));
}

TEST(EdgeHashTable, HashingFromAFirstSide) {
  // Sides k0..2 only: for a star of triangles around node 0, the sides at the centre.
  const dense2D<unsigned> c = make_connectivity(3, {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}});
  edge_hash_context ctx(6, 4);
  ctx.matrix = &c;
  ASSERT_TRUE(hash_half_edges_T3(ctx, 3, 1));
  EXPECT_EQ(ctx.table.entry_count(), 6u);
  dense2D<unsigned> n(3, 3, NONE);
  ASSERT_TRUE(match_half_edges(ctx, n));
  EXPECT_EQ(n(0, 0), NONE);  // side 0 was not hashed
  EXPECT_EQ(n(1, 0), 1u);    // side 1 of element 0 is (2, 0), reversed in element 1
  EXPECT_EQ(n(2, 0), 2u);
  EXPECT_EQ(n(1, 1), 2u);
}

TEST(EdgeHashTable, OutOfMemory) {
  failure_guard guard;
  edge_hash_table t;
  zorv::pexum::fail_allocation_at(1);
  EXPECT_FALSE(t.init(100, 16));
  EXPECT_EQ(t.bucket_count(), 0u);
  zorv::pexum::fail_allocation_at(1);
  EXPECT_THROW(edge_hash_context(100, 16), std::bad_alloc);
  // An insertion that cannot grow the slots leaves the chain as it was.
  ASSERT_TRUE(t.init(0, 1));
  ASSERT_TRUE(t.insert(0, 1));
  zorv::pexum::fail_allocation_at(1);
  EXPECT_FALSE(t.insert(0, 2));
  EXPECT_EQ(t.entry_count(), 1u);
  EXPECT_EQ(t.slots().size(), 2u);
  EXPECT_EQ(t.slots()[1], END);
  // A hashing pass that runs out of room reports it.
  const dense2D<unsigned> c = make_connectivity(3, {{0, 1, 2}, {2, 1, 3}});
  edge_hash_context ctx(0, 1);
  ctx.matrix = &c;
  zorv::pexum::fail_allocation_at(2);
  EXPECT_FALSE(hash_half_edges_T3(ctx, 2, 0));
  const dense2D<unsigned> q = make_connectivity(4, {{0, 1, 2, 3}});
  edge_hash_context qctx(0, 1);
  qctx.matrix = &q;
  zorv::pexum::fail_allocation_at(1);
  EXPECT_FALSE(hash_half_edges_mixed(qctx, 1, 0));
  // The unpaired list cannot grow: thrown, not lost.
  edge_hash_context uctx(6, 4);
  uctx.matrix = &c;
  ASSERT_TRUE(hash_half_edges_T3(uctx, 2, 0));
  zorv::dense1D<std::uint64_t> list;
  zorv::pexum::fail_allocation_at(1);
  EXPECT_THROW(collect_unpaired_half_edges_T3(uctx, list), std::bad_alloc);
}

}  // namespace
