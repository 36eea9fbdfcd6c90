// Visit marks that are reset in constant time: one 64-bit mark per id, and an id counts as
// marked when its mark equals the current stamp. Starting a new visit adds the previous
// step to the stamp, so the marks of earlier visits no longer match. Only when the stamp
// would pass 2^64 - 1 is it restarted at 1 with every mark cleared to 0.
//
// The walks of the mesh store start each visit with next_stamp(1) and test is_marked; ids
// must lie below size(), which the store grows with its node and element counts.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

#include "pexum/dense1d.h"

namespace brindor {

class stamp_marks {
 public:
  static constexpr std::uint64_t FIRST_STAMP = 1;
  static constexpr std::uint64_t UNMARKED = 0;  // a mark that no stamp equals

  stamp_marks() = default;

  std::size_t size() const noexcept { return marks_.size(); }
  std::uint64_t stamp() const noexcept { return stamp_; }
  std::uint64_t step() const noexcept { return step_; }
  zorv::dense1D<std::uint64_t>& marks() noexcept { return marks_; }
  const zorv::dense1D<std::uint64_t>& marks() const noexcept { return marks_; }

  // Starts a new visit: the stamp advances by the previous step and s becomes the step.
  // When the stamp would overflow 64 bits it restarts at 1 and every mark is cleared, so
  // a step of 0 makes the following visit reset the marks.
  void next_stamp(std::uint64_t s = 1) noexcept {
    const std::uint64_t old = step_;
    step_ = s;
    if (stamp_ < std::uint64_t(0) - old) {
      stamp_ += old;
    } else {
      stamp_ = FIRST_STAMP;
      marks_ = UNMARKED;
    }
  }

  bool is_marked(std::size_t i) const noexcept {
    assert(i < marks_.size());
    return marks_[i] == stamp_;
  }
  // Marks id i with the current stamp; i equal to size() appends a mark (growth factor 2).
  // Throws std::bad_alloc when that append runs out of memory and std::out_of_range when i
  // lies beyond size().
  void mark(std::size_t i) {
    if (i < marks_.size()) {
      marks_[i] = stamp_;
    } else if (i == marks_.size()) {
      marks_.push_back(stamp_);
    } else {
      throw std::out_of_range("stamp_marks::mark beyond the marks");
    }
  }
  // Marks id i (i < size()) and tells whether it was unmarked before.
  bool test_and_mark(std::size_t i) noexcept {
    assert(i < marks_.size());
    if (marks_[i] == stamp_) return false;
    marks_[i] = stamp_;
    return true;
  }
  void unmark(std::size_t i) noexcept {
    assert(i < marks_.size());
    marks_[i] = UNMARKED;
  }

  // Grows the marks to cover n ids (new marks unmarked, capacity doubled when short);
  // never shrinks. False when memory runs out, the marks then as they were.
  bool cover(std::size_t n) noexcept {
    if (n <= marks_.size()) return true;
    if (!marks_.reserve(n, 2)) return false;
    return marks_.resize(n, UNMARKED);
  }
  // Room for n marks (growth factor 1); true when the room is there afterwards.
  bool reserve(std::size_t n) noexcept { return marks_.reserve(n, 1); }

  // No marks and step 1; the stamp keeps its value (storage kept).
  void clear() noexcept {
    marks_.clear();
    step_ = 1;
  }

 private:
  zorv::dense1D<std::uint64_t> marks_;
  std::uint64_t stamp_ = FIRST_STAMP;
  std::uint64_t step_ = 1;
};

}  // namespace brindor
