// Dense vectors and matrices: sharing, views, deep copies, the growth rule and every
// out-of-memory path (reached through allocation-failure injection).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pexum/dense.h"

namespace {

using zorv::dense1D;
using zorv::dense2D;

// Disarms failure injection even when a test fails half-way.
struct failure_guard {
  // ASSERT macros return from the test body at once, so the reset sits in a destructor. The
  // failure setting is made through free functions and would otherwise still be armed when a later
  // test allocates.
  ~failure_guard() { zorv::pexum::clear_allocation_failure(); }
};

// A sub-vector counts as a holder of the body just as a plain copy does, hence the count of 3. The
// view starts at entry 1, so view[0] is a[1] and view[1] is a[2].
TEST(Dense1D, ShallowCopiesAndViewsSeeWritesAndGrowth) {
  dense1D<double> a(3, 1.0);
  dense1D<double> b(a);
  dense1D<double> view = a.sub_vector(1, 2);
  EXPECT_EQ(a.use_count(), 3);
  b[0] = 7.0;
  view[1] = 9.0;
  EXPECT_EQ(a[0], 7.0);
  EXPECT_EQ(a[2], 9.0);
  // Growth replaces the buffer inside the shared body: every holder sees it.
  for (int i = 0; i < 100; ++i) a.push_back(i);
  // Written after the growth: b and view can only see this 5 if they reach the buffer through the
  // shared body. A pointer kept from before the growth would miss it.
  a[1] = 5.0;
  EXPECT_EQ(b[1], 5.0);
  EXPECT_EQ(view[0], 5.0);
  EXPECT_EQ(view[1], 9.0);
  EXPECT_EQ(b.size(), 3u);  // a holder's size is its own
}

TEST(Dense1D, CopyIsDeep) {
  dense1D<unsigned> a(4, 2u);
  dense1D<unsigned> b;
  ASSERT_TRUE(b.copy(a));
  b[0] = 11u;
  EXPECT_EQ(a[0], 2u);
  EXPECT_EQ(b.size(), 4u);
  // A count of 1 shows that the copy made a body of its own instead of joining that of a. The
  // shallow copy below is the opposite case, where the storage must overlap.
  EXPECT_EQ(a.use_count(), 1);
  EXPECT_FALSE(a.reserved_overlaps(b));
  EXPECT_TRUE(a.reserved_overlaps(dense1D<unsigned>(a)));
}

TEST(Dense1D, FailedCopyLeavesTargetAsItWas) {
  failure_guard guard;
  dense1D<unsigned> src(10, 3u);
  dense1D<unsigned> dst(2, 8u);
  // Armed only after both vectors exist, so the next allocation is the one inside copy. The target
  // must keep its size and its entries, which means the new buffer has to be obtained before
  // anything is given up.
  zorv::pexum::fail_allocation_at(1);
  EXPECT_FALSE(dst.copy(src));
  ASSERT_EQ(dst.size(), 2u);
  EXPECT_EQ(dst[0], 8u);
  EXPECT_EQ(dst[1], 8u);
}

// One row of the growth table: the capacity reserved first, the factor and the need passed to the
// second reserve, and the exact capacity that must result.
struct growth_case {
  std::size_t start_capacity;
  std::size_t factor;
  std::size_t needed;
  std::size_t expected_capacity;
};

TEST(Dense1D, GrowthRule) {
  const growth_case cases[] = {
      {0, 2, 1, 2},    // empty -> 1 gives 2
      {5, 2, 7, 10},   // doubling covers the need
      {5, 2, 11, 11},  // the need exceeds the doubling
      {5, 1, 6, 6},    // factor 1 grows to the need
      {0, 1, 0, 0},    // nothing needed, nothing grown
  };
  for (const growth_case& c : cases) {
    dense1D<std::uint64_t> v;
    // A start of 0 skips the reserve, so that row begins with a vector that has not asked for
    // storage. The check below makes sure the first reserve gave exactly the start capacity, since
    // the expected values are computed from it.
    if (c.start_capacity) {
      ASSERT_TRUE(v.reserve(c.start_capacity));
    }
    ASSERT_EQ(v.capacity(), c.start_capacity);
    ASSERT_TRUE(v.reserve(c.needed, c.factor));
    EXPECT_EQ(v.capacity(), c.expected_capacity) << c.start_capacity << " x" << c.factor << " -> " << c.needed;
  }
}

// Pushes 1, 3, 5 and 9 find the vector full and grow it to 2, 4, 8 and 16; the others leave the
// capacity alone.
TEST(Dense1D, PushBackDoublesAndZeroFillsTheTail) {
  dense1D<std::uint64_t> v;
  std::vector<std::size_t> capacities;
  for (std::uint64_t i = 0; i < 9; ++i) {
    v.push_back(i);
    capacities.push_back(v.capacity());
  }
  EXPECT_EQ(capacities, (std::vector<std::size_t>{2, 2, 4, 4, 8, 8, 8, 8, 16}));
  // Entries behind the size were zeroed by growth.
  v.resize(16);
  // Indices 9 to 15 were never pushed, and the resize to 16 fits the capacity that the ninth push
  // left.
  for (std::size_t i = 9; i < 16; ++i) EXPECT_EQ(v[i], 0u);
}

TEST(Dense1D, ResizeKeepsOldEntriesAndFillsNewOnes) {
  dense1D<int> v(2, 4);
  // Only the new entries take the fill value: 0 and 1 stay 4, while 2, 3 and 4 become -1.
  ASSERT_TRUE(v.resize(5, -1));
  EXPECT_EQ(v[0], 4);
  EXPECT_EQ(v[4], -1);
  ASSERT_TRUE(v.resize(1));
  EXPECT_EQ(v.capacity(), 5u);  // shrinking keeps the storage
  // Assigning a scalar sets the entries and leaves the size alone, which is 1 here.
  v = 6;
  EXPECT_EQ(v[0], 6);
}

TEST(Dense1D, ClearHardReleasesTheBody) {
  dense1D<double> a(8, 1.0);
  dense1D<double> keep(a);
  EXPECT_EQ(keep.use_count(), 2);
  // Only this holder's reference is dropped: the count falls from 2 to 1, and keep still has its 8
  // entries.
  a.clear_hard();
  EXPECT_EQ(keep.use_count(), 1);
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.capacity(), 0u);
  EXPECT_EQ(keep.size(), 8u);
}

// Calls that return bool report a failure as false, while push_back and the constructor throw
// bad_alloc. Each step arms the hook again, because one injected failure is used up by one
// allocation.
TEST(Dense1D, EveryOutOfMemoryPathReportsAndKeepsTheVector) {
  failure_guard guard;
  dense1D<unsigned> v(2, 1u);
  const std::size_t cap = v.capacity();

  zorv::pexum::fail_allocation_at(1);
  EXPECT_FALSE(v.resize(100, 5u));
  EXPECT_EQ(v.size(), 2u);

  zorv::pexum::fail_allocation_at(1);
  EXPECT_FALSE(v.reserve(100));
  EXPECT_EQ(v.capacity(), cap);

  zorv::pexum::fail_allocation_at(1);
  EXPECT_FALSE(v.push_back_n(3u, 50));
  EXPECT_EQ(v.size(), 2u);

  // The resize fits the capacity and allocates nothing, so the failure stays pending for the
  // push_back. The vector is then full, which forces that push to grow.
  zorv::pexum::fail_allocation_at(1);
  v.resize(v.capacity());
  EXPECT_THROW(v.push_back(3u), std::bad_alloc);
  EXPECT_EQ(v.size(), cap);

  zorv::pexum::fail_allocation_at(1);
  EXPECT_THROW(dense1D<unsigned>(10), std::bad_alloc);

  // The first entry is still the original 1 after all the failed calls above.
  EXPECT_EQ(v[0], 1u);
  EXPECT_TRUE(v.push_back_n(3u, 50));  // the injected failure is spent
}

TEST(Dense1D, SeveralAllocationsInARowCanFail) {
  failure_guard guard;
  dense1D<int> v;
  // The first argument is the position of the first failing allocation, the second how many fail
  // in a row. A failed reserve leaves the capacity below 40, so each repeat really tries to
  // allocate again and moves the window on.
  zorv::pexum::fail_allocation_at(2, 2);
  EXPECT_TRUE(v.reserve(4));    // first allocation from now: succeeds
  EXPECT_FALSE(v.reserve(40));  // second and third fail
  EXPECT_FALSE(v.reserve(40));
  EXPECT_TRUE(v.reserve(40));   // the window is spent
}

TEST(Dense1D, HugeAndOverflowingSizesFailCleanly) {
  dense1D<double> v;
  // The byte counts overflow, not just the memory: max / 4 doubles of 8 bytes come to nearly twice
  // the range of a 64-bit size_t. An unchecked product would wrap round to some other size.
  const std::size_t max = std::numeric_limits<std::size_t>::max();
  EXPECT_FALSE(v.resize(max));
  EXPECT_FALSE(v.reserve(max / 4));
  EXPECT_FALSE(v.push_back_n(0.0, max));
  EXPECT_THROW(dense1D<double>(max / 2), std::bad_alloc);
  EXPECT_EQ(v.size(), 0u);
  dense1D<double> w(3, 0.0);
  // Start plus length may not pass the size: 2 + 2 exceeds 3. A start of 4 is refused even for
  // length 0, while a start equal to the size gives an empty view.
  EXPECT_THROW(w.sub_vector(2, 2), std::out_of_range);
  EXPECT_THROW(w.sub_vector(4, 0), std::out_of_range);
  EXPECT_EQ(w.sub_vector(3, 0).size(), 0u);
}

TEST(Dense1D, PushBackOfItsOwnEntrySurvivesGrowth) {
  dense1D<double> v(2, 0.0);
  v[0] = 42.0;
  v.resize(v.capacity());
  // The vector is full, so this push replaces the buffer that its own argument lives in. The 42
  // has to be read before the old buffer goes away.
  v.push_back(v[0]);
  EXPECT_EQ(v.back(), 42.0);
}

TEST(Dense2D, ColumnMajorLayoutAndViews) {
  dense2D<unsigned> m(3, 4);
  for (std::size_t j = 0; j < 4; ++j)
    for (std::size_t i = 0; i < 3; ++i) m(i, j) = unsigned(10 * j + i);
  EXPECT_EQ(m.ld(), 3u);
  // Entry (i, j) sits at ld * j + i, so offset 7 is row 1 of column 2, filled with 10 * 2 + 1 =
  // 21. A block keeps the leading dimension of its parent, which makes block(1, 1) the same entry
  // as m(2, 2).
  EXPECT_EQ(m.data()[3 * 2 + 1], 21u);
  dense2D<unsigned> block = m.sub_matrix(1, 1, 2, 2);
  EXPECT_EQ(block.ld(), 3u);
  EXPECT_EQ(block(0, 0), 11u);
  block(1, 1) = 99u;
  EXPECT_EQ(m(2, 2), 99u);
  dense1D<unsigned> flat = m.as_vector();
  EXPECT_EQ(flat.size(), 12u);
  EXPECT_EQ(flat[7], 21u);
  flat[0] = 5u;
  EXPECT_EQ(m(0, 0), 5u);
  // Rows 2 + 2 exceed 3, and in the next line columns 3 + 2 exceed 4. The block has 2 rows at a
  // leading dimension of 3, so its columns have gaps between them and it cannot be read as one
  // vector.
  EXPECT_THROW(m.sub_matrix(2, 0, 2, 1), std::out_of_range);
  EXPECT_THROW(m.sub_matrix(0, 3, 1, 2), std::out_of_range);
  EXPECT_THROW(block.as_vector(), std::logic_error);
}

TEST(Dense2D, ResizeKeepsColumnsAndSharesGrowth) {
  dense2D<double> m(2, 2, 1.0);
  dense2D<double> shared(m);
  // The row count stays, so the columns keep their offsets and the shared body can grow for both
  // holders. Each holder has its own column count, so shared still has 2.
  ASSERT_TRUE(m.resize(2, 50, -1.0));
  EXPECT_EQ(m(1, 1), 1.0);
  EXPECT_EQ(m(0, 49), -1.0);
  m(0, 0) = 3.0;
  EXPECT_EQ(shared(0, 0), 3.0);
  EXPECT_EQ(shared.cols(), 2u);
  EXPECT_GE(m.col_capacity(), 50u);
}

TEST(Dense2D, ResizeOfAStridedViewPacksIt) {
  dense2D<int> m(3, 3);
  for (std::size_t j = 0; j < 3; ++j)
    for (std::size_t i = 0; i < 3; ++i) m(i, j) = int(3 * j + i);
  dense2D<int> view = m.sub_matrix(0, 0, 2, 3);
  // Packing moves the columns from a stride of 3 to one of 2. Done in place, old entry (0, 1)
  // would land at offset 2, which is m(2, 0), so the parent's 2 there shows that a separate buffer
  // was used.
  ASSERT_TRUE(view.resize(2, 4, 7));
  EXPECT_EQ(view.ld(), 2u);
  EXPECT_EQ(view(1, 2), 7);  // (1, 2) of the old view was 7 by coincidence of values
  EXPECT_EQ(view(0, 2), 6);
  EXPECT_EQ(view(1, 3), 7);
  EXPECT_EQ(m(2, 0), 2);  // the parent's third row was not overwritten
}

TEST(Dense2D, ChangingTheRowCountKeepsCommonEntries) {
  dense2D<unsigned> m(4, 2, 0u);
  m(0, 1) = 5u;
  m(3, 1) = 6u;
  // Entries keep their row and column, not their offset: the 5 at (0, 1) moves from offset 4 to 3.
  // Row 3 with its 6 is dropped, and the new column is filled with 9.
  ASSERT_TRUE(m.resize(3, 3, 9u));
  EXPECT_EQ(m.rows(), 3u);
  EXPECT_EQ(m.ld(), 3u);
  EXPECT_EQ(m(0, 1), 5u);
  EXPECT_EQ(m(2, 2), 9u);
  // No columns means nothing to carry over when the row count changes, so all entries take the
  // fill value.
  dense2D<unsigned> empty_quads(4, 0);
  ASSERT_TRUE(empty_quads.resize(3, 2, 1u));
  EXPECT_EQ(empty_quads(2, 1), 1u);
}

TEST(Dense2D, CopyIsDeepAndPacked) {
  dense2D<double> m(3, 3, 2.0);
  dense2D<double> view = m.sub_matrix(1, 0, 2, 3);
  dense2D<double> c;
  ASSERT_TRUE(c.copy(view));
  EXPECT_EQ(c.ld(), 2u);
  EXPECT_EQ(c.rows(), 2u);
  EXPECT_EQ(c.cols(), 3u);
  c(0, 0) = -1.0;
  EXPECT_EQ(m(1, 0), 2.0);
}

TEST(Dense2D, OutOfMemoryAndOverflowFailCleanly) {
  failure_guard guard;
  dense2D<double> m(2, 3, 1.0);
  zorv::pexum::fail_allocation_at(1);
  EXPECT_FALSE(m.resize(2, 1000));
  EXPECT_EQ(m.cols(), 3u);
  dense2D<double> c(1, 1, 0.0);
  zorv::pexum::fail_allocation_at(1);
  EXPECT_FALSE(c.copy(m));
  EXPECT_EQ(c.rows(), 1u);
  zorv::pexum::fail_allocation_at(1);
  // This resize changes the row count, unlike the one above, so it tests failure on the path that
  // lays the columns out anew.
  EXPECT_FALSE(m.resize(3, 3));
  EXPECT_EQ(m.rows(), 2u);

  // The product of the two is 2^66, which wraps to 0 in 64 bits, so an unchecked size would look
  // like a request for nothing.
  const std::size_t big = std::size_t(1) << 33;
  EXPECT_FALSE(m.resize(big, big));
  EXPECT_FALSE(m.reserve(big, big));
  EXPECT_THROW(dense2D<double>(big, big), std::bad_alloc);
  EXPECT_EQ(m(1, 2), 1.0);
}

TEST(Dense2D, ReallocateDetachesSharedStorage) {
  dense2D<unsigned> m(2, 2, 1u);
  dense2D<unsigned> local(m);
  // The storage is let go before the resize; if local still shared the body, the fives could land
  // in the entries of m.
  local.clear();
  EXPECT_TRUE(local.reallocate());
  ASSERT_TRUE(local.resize(2, 2, 5u));
  EXPECT_EQ(m(0, 0), 1u);
  EXPECT_FALSE(local.reserved_overlaps(m));
}

TEST(Dense2D, FillSetsEveryEntryOfAView) {
  dense2D<int> m(3, 3, 0);
  dense2D<int> v = m.sub_matrix(1, 1, 2, 2);
  // The view covers offsets 4, 5, 7 and 8 of the parent. A fill of four entries in a row would hit
  // m(0, 2) at offset 6 and miss m(2, 2).
  v = 4;
  EXPECT_EQ(m(0, 0), 0);
  EXPECT_EQ(m(1, 1), 4);
  EXPECT_EQ(m(2, 2), 4);
  EXPECT_EQ(m(0, 2), 0);
}

TEST(RefCounted, CountsAreAtomicAcrossThreads) {
  dense1D<double> a(4, 0.0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&a] {
      // The threads make 160000 copies in all, each one a count up and a count down. A single lost
      // update would leave the final count different from 1.
      for (int i = 0; i < 20000; ++i) {
        dense1D<double> copy(a);
        (void)copy;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(a.use_count(), 1);
}

TEST(RefCounted, PtrAssignmentTakesBeforeReleasing) {
  zorv::Ptr<zorv::vector_num<int>> p(new zorv::vector_num<int>());
  zorv::Ptr<zorv::vector_num<int>>& alias = p;
  // The alias makes this a self-assignment with a count of 1. Releasing first would bring the
  // count to 0 and destroy the object before it is taken again.
  p = alias;
  EXPECT_EQ(p->use_count(), 1u);
  zorv::Ptr<zorv::vector_num<int>> q(p);
  EXPECT_EQ(p->use_count(), 2u);
  q.reset();
  EXPECT_EQ(p->use_count(), 1u);
}

}  // namespace

// An element type whose new entries are all ones rather than zero.
struct id_pair {
  unsigned a, b;
};
// The specialization has to be declared before anything instantiates the template for id_pair.
template <>
struct zorv::vector_num_tail<id_pair> {
  static constexpr id_pair value() noexcept { return {0xFFFFFFFFu, 0xFFFFFFFFu}; }
};

TEST(VectorNum, TailValueOfAnElementType) {
  zorv::dense1D<id_pair> v;
  v.push_back({1, 2});
  ASSERT_TRUE(v.reserve(8));
  // Fills entries 1 and 2 only. Entry 5 is read through data() below because it lies past the size
  // of 3 but inside the reserved 8.
  v.resize(3, id_pair{4, 5});
  ASSERT_TRUE(v.reserve(8));
  zorv::dense1D<id_pair> all = v;
  all.resize(3);
  EXPECT_EQ(v[0].a, 1u);
  EXPECT_EQ(v[2].b, 5u);
  // Entries past the size that growth created carry the tail value.
  EXPECT_EQ(v.data()[5].a, 0xFFFFFFFFu);
}

// Zero-tail growth takes a zeroed buffer instead of filling it: small and large buffers
// (the latter straight from the system) keep their entries and read zero past them, and
// the failure hook counts these allocations like any other.
TEST(VectorNum, ZeroTailGrowthKeepsEntriesAndReadsZero) {
  // The large case holds 2^22 doubles, which is 32 MiB.
  for (const std::size_t n : {std::size_t(16), std::size_t(1) << 22}) {
    zorv::dense1D<double> v;
    v.push_back(-1.5);
    v.push_back(2.25);
    ASSERT_TRUE(v.reserve(n));
    ASSERT_GE(v.capacity(), n);
    EXPECT_EQ(v[0], -1.5);
    EXPECT_EQ(v[1], 2.25);
    const double* d = v.data();
    // Samples the tail in steps to keep the large case quick; with n = 16 only entry 2 is read
    // here, and the last entry is checked separately.
    for (std::size_t i = 2; i < n; i += 4093) EXPECT_EQ(d[i], 0.0) << i;
    EXPECT_EQ(d[n - 1], 0.0);
    zorv::dense2D<unsigned> m(3, 2, 7u);
    // Rounds up to enough columns for n entries: n = 16 gives 6 columns, or 18 entries. Offset 6
    // is the first one behind the 3 x 2 entries in use.
    ASSERT_TRUE(m.reserve(3, n / 3 + 1));
    EXPECT_EQ(m(2, 1), 7u);
    EXPECT_EQ(m.data()[6], 0u);
  }
  failure_guard guard;
  zorv::dense1D<std::uint64_t> w(3, 9u);
  const std::uint64_t before = zorv::pexum::allocation_count();
  zorv::pexum::fail_allocation_at(1);
  EXPECT_FALSE(w.reserve(std::size_t(1) << 20));
  // The count goes up by one although the allocation failed, so attempts are counted and not just
  // successes.
  EXPECT_EQ(zorv::pexum::allocation_count(), before + 1);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[2], 9u);
}
