// Visit marks that are reset in constant time: one 32-bit mark per id, and an id counts as
// marked when its mark equals the current stamp. Starting a new visit adds the previous
// step to the stamp, so the marks of earlier visits no longer match. Only when the new
// visit's stamps would pass 2^32 - 1 is the stamp restarted at 1 with every mark cleared
// to 0: the marks only tell visited from not visited, so 32 bits halve their memory (one
// mark per node and per element slot of the store) at the cost of a full clear every few
// billion stamps.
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
  using mark_type = std::uint32_t;
  static constexpr mark_type FIRST_STAMP = 1;
  static constexpr mark_type UNMARKED = 0;  // a mark that no stamp equals
  static constexpr mark_type LAST_STAMP = std::numeric_limits<mark_type>::max();

  stamp_marks() = default;

  std::size_t size() const noexcept { return marks_.size(); }
  mark_type stamp() const noexcept { return stamp_; }
  mark_type step() const noexcept { return step_; }
  zorv::dense1D<mark_type>& marks() noexcept { return marks_; }
  const zorv::dense1D<mark_type>& marks() const noexcept { return marks_; }

  // Starts a new visit: the stamp advances by the previous step and s becomes the step,
  // the visit owning the stamps [stamp, stamp + s). When the advanced stamp or the last
  // stamp of the new visit would pass 2^32 - 1, the stamp restarts at 1 and every mark is
  // cleared, so a step of 0 makes the following visit reset the marks.
  void next_stamp(mark_type s = 1) noexcept {
    const mark_type old = step_;
    step_ = s;
    const mark_type span = s > 0 ? s - 1 : 0;
    if (old != 0 && stamp_ <= LAST_STAMP - old && stamp_ + old <= LAST_STAMP - span) {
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
  zorv::dense1D<mark_type> marks_;
  mark_type stamp_ = FIRST_STAMP;
  mark_type step_ = 1;
};

}  // namespace brindor
