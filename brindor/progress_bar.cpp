// Weighted progress steps.
#include "brindor/progress_bar.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zorv {

progress_bar::progress_bar(std::uint64_t steps, double start, double range) noexcept
    : steps_(steps), start_(start) {
  const double r = (std::isfinite(range) && range > 0.0) ? range : 0.0;
  cap_ = r;
  scale_ = steps == 0 ? 0.0 : r / static_cast<double>(steps);
  last_ = start;
}

progress_bar::~progress_bar() { finish(); }

Ptr<progress_bar> progress_bar::make(std::uint64_t steps, double start, double range) {
  return Ptr<progress_bar>(new progress_bar(steps, start, range));
}

// Reading changes state: the call goes down the whole sub-tree, and each bar visited updates its
// last_.
double progress_bar::progress() noexcept {
  double v = static_cast<double>(std::min(done, steps_));
  for (child_entry& c : children_) v += c.bar->progress() * c.weight;
  // With 4 steps, range 1 and start 0 the scale is 0.25; one step done and a child of weight 2 at
  // 0.5 give (1 + 1) x 0.25 = 0.5.
  double value = std::min(v * scale_, cap_) + start_;
  value = std::max(value, last_);
  last_ = value;
  return value;
}

void progress_bar::finish() noexcept {
  while (!children_.empty()) children_.pop_back();
  done = steps_;
  // Set directly, because a bar of 0 steps has scale 0 and progress() alone would leave it at its
  // start.
  last_ = cap_ + start_;
}

Ptr<progress_bar> progress_bar::add_child(double weight, std::uint64_t steps) {
  Ptr<progress_bar> bar = make(steps, 0.0, 1.0);
  children_.push_back({bar, weight});
  return bar;
}

void progress_bar::add_children(const dense1D<double>& weights) {
  std::vector<child_entry> made;
  made.reserve(weights.size());
  for (const double w : weights) made.push_back({make(1, 0.0, 1.0), w});
  // The new bars are complete and the room is reserved before children_ gains an entry, so the
  // loop below needs no further allocation.
  children_.reserve(children_.size() + made.size());
  for (child_entry& c : made) children_.push_back(std::move(c));
}

void progress_bar::remove_last_children(std::size_t k) noexcept {
  // Fold the share of the children into the last value first, so removing them cannot make
  // a later value look smaller than what they had already contributed.
  progress();
  for (std::size_t i = 0; i < k && !children_.empty(); ++i) children_.pop_back();
}

}  // namespace zorv
