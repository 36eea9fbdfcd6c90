// Visit marks: a new visit unmarks everything in constant time, the stamp advances by the
// previous step, wrap-around (of the stamp or of the new visit's last stamp) restarts at 1
// with every mark cleared, and marks grow by appending at the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

#include "mesh/stamp_marks.h"

namespace {

using brindor::stamp_marks;
using mark_type = stamp_marks::mark_type;
constexpr mark_type MAX = std::numeric_limits<mark_type>::max();

struct failure_guard {
  ~failure_guard() { zorv::pexum::clear_allocation_failure(); }
};

TEST(StampMarks, NewVisitUnmarksEverything) {
  stamp_marks s;
  EXPECT_EQ(s.stamp(), 1u);
  EXPECT_EQ(s.step(), 1u);
  ASSERT_TRUE(s.cover(5));
  for (std::size_t i = 0; i < 5; ++i) EXPECT_FALSE(s.is_marked(i));
  s.mark(1);
  s.mark(3);
  EXPECT_TRUE(s.is_marked(1));
  EXPECT_FALSE(s.test_and_mark(3));
  EXPECT_TRUE(s.test_and_mark(4));
  s.next_stamp(1);
  EXPECT_EQ(s.stamp(), 2u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_FALSE(s.is_marked(i));
  s.mark(2);
  s.unmark(2);
  EXPECT_FALSE(s.is_marked(2));
}

TEST(StampMarks, StampAdvancesByThePreviousStep) {
  stamp_marks s;
  s.next_stamp(5);  // adds the old step 1
  EXPECT_EQ(s.stamp(), 2u);
  EXPECT_EQ(s.step(), 5u);
  s.next_stamp(1);  // adds 5
  EXPECT_EQ(s.stamp(), 7u);
  s.next_stamp(1);
  EXPECT_EQ(s.stamp(), 8u);
}

TEST(StampMarks, WrapAroundRestartsAtOneAndClearsEveryMark) {
  struct wrap_case {
    mark_type stamp_before;  // reached through next_stamp
    mark_type step;          // step of the visit that would pass 2^32 - 1
    mark_type next_step;     // step of the visit after it
    bool resets;
  };
  const wrap_case cases[] = {
      {MAX, 1, 1, true},       // 2^32 - 1 + 1 overflows
      {MAX - 1, 1, 1, false},  // reaches 2^32 - 1 exactly
      {MAX - 5, 6, 1, true},
      {MAX - 5, 5, 1, false},
      {7, 0, 1, true},  // a step of 0 always resets
      // The new visit's own stamps would pass 2^32 - 1: MAX - 8 + 4 = MAX - 4, and a step
      // of 8 would own MAX - 4 to MAX + 3.
      {MAX - 8, 4, 8, true},
      {MAX - 8, 4, 5, false},  // owns MAX - 4 to MAX
  };
  for (const wrap_case& c : cases) {
    stamp_marks s;
    ASSERT_TRUE(s.cover(3));
    // From stamp 1 (step 1): next_stamp(x) gives stamp 2 and step x; then next_stamp(step)
    // gives 2 + x.
    s.next_stamp(c.stamp_before - 2);
    s.next_stamp(c.step);
    ASSERT_EQ(s.stamp(), c.stamp_before);
    s.mark(0);
    s.mark(2);
    s.next_stamp(c.next_step);
    if (c.resets) {
      EXPECT_EQ(s.stamp(), 1u) << c.stamp_before << " + " << c.step;
      for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(s.marks()[i], 0u);
    } else {
      EXPECT_EQ(s.stamp(), c.stamp_before + c.step);
    }
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(s.is_marked(i));
    s.mark(1);
    EXPECT_TRUE(s.is_marked(1));
    EXPECT_FALSE(s.is_marked(0));
  }
}

TEST(StampMarks, MarkAppendsAtTheEndOnly) {
  stamp_marks s;
  s.mark(0);
  s.mark(1);
  EXPECT_EQ(s.size(), 2u);
  EXPECT_TRUE(s.is_marked(1));
  EXPECT_THROW(s.mark(3), std::out_of_range);
  EXPECT_EQ(s.size(), 2u);
  ASSERT_TRUE(s.cover(10));
  EXPECT_FALSE(s.is_marked(9));
  EXPECT_TRUE(s.cover(4));  // never shrinks
  EXPECT_EQ(s.size(), 10u);
}

TEST(StampMarks, ClearKeepsTheStamp) {
  stamp_marks s;
  s.next_stamp(3);
  s.mark(0);
  s.clear();
  EXPECT_EQ(s.size(), 0u);
  EXPECT_EQ(s.stamp(), 2u);
  EXPECT_EQ(s.step(), 1u);
}

TEST(StampMarks, OutOfMemory) {
  failure_guard guard;
  stamp_marks s;
  zorv::pexum::fail_allocation_at(1);
  EXPECT_THROW(s.mark(0), std::bad_alloc);
  EXPECT_EQ(s.size(), 0u);
  zorv::pexum::fail_allocation_at(1);
  EXPECT_FALSE(s.cover(100));
  EXPECT_EQ(s.size(), 0u);
  zorv::pexum::fail_allocation_at(1);
  EXPECT_FALSE(s.reserve(100));
}

}  // namespace
