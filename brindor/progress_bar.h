// Weighted progress steps: a tree of bars whose reported value never decreases.
//
// A bar has `steps` steps of which `done` are finished, a start value and a cap (its range).
// Its value is
//   max(min((min(done, steps) + sum of child value x child weight) x scale, cap) + start,
//       last value reported)
// with scale = range / steps (0 for a bar of 0 steps), children visited in the order they
// were added. A child made by add_child or add_children has start 0 and range 1, so it
// adds at most its weight of one step of its parent. The value is stored as the new last
// value, so every bar reports a non-decreasing sequence within [start, start + cap], and
// removing or finishing children never lowers it.
//
// Bars are reference counted (zorv::Ptr); a bar lives while a task or a parent bar holds
// it. `finish` releases the children, so a finished sub-tree is freed once no task refers
// to it any more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pexum/dense1d.h"
#include "pexum/ref_counted.h"

namespace zorv {

class progress_bar : public pexum::ref_counted {
 public:
  // A bar of `steps` steps reporting from `start` over `range`. A range that is negative or
  // not finite counts as 0: the bar then stays at its start, so it can never leave its
  // window or go back.
  progress_bar(std::uint64_t steps, double start, double range) noexcept;
  // A new bar held by the returned reference; throws std::bad_alloc when memory runs out.
  static Ptr<progress_bar> make(std::uint64_t steps, double start, double range);
  progress_bar(const progress_bar&) = delete;
  progress_bar& operator=(const progress_bar&) = delete;
  // Finishes the bar, then frees its list of children.
  ~progress_bar() override;

  // Steps finished; callers raise it by one per finished unit of work, or set it. Values
  // above `steps` count as `steps`.
  std::uint64_t done = 0;

  // The current value, also stored as the last value (algorithm above).
  double progress() noexcept;
  // Releases every child (the last added first), sets done = steps and the last value to
  // start + cap.
  void finish() noexcept;

  // Appends a child bar (steps, start 0, range 1) with the weight and returns it. Throws
  // std::bad_alloc when memory runs out (the bar is then unchanged).
  Ptr<progress_bar> add_child(double weight, std::uint64_t steps);
  // One child (1 step, start 0, range 1) per weight, appended in list order; a weight of 0
  // still gets its child. Throws std::bad_alloc when memory runs out (the bar is then
  // unchanged).
  void add_children(const dense1D<double>& weights);
  // Releases the last k children (all of them when there are fewer), the last added first.
  // The value reported never decreases: a removed child's share stays in the last value.
  void remove_last_children(std::size_t k) noexcept;

  std::uint64_t steps() const noexcept { return steps_; }
  double start() const noexcept { return start_; }
  double scale() const noexcept { return scale_; }
  double cap() const noexcept { return cap_; }
  double last() const noexcept { return last_; }
  std::size_t child_count() const noexcept { return children_.size(); }
  // Child i and its weight; i must be below child_count().
  const Ptr<progress_bar>& child(std::size_t i) const noexcept { return children_[i].bar; }
  double child_weight(std::size_t i) const noexcept { return children_[i].weight; }

 private:
  struct child_entry {
    Ptr<progress_bar> bar;
    double weight;
  };

  std::uint64_t steps_;
  double start_;
  double scale_;
  double cap_;
  double last_;
  std::vector<child_entry> children_;
};

}  // namespace zorv
