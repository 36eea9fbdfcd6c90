// Histogram over fixed bin bounds: bin search, counts and value attributes.
#include "brask/histogram.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace zorv {
namespace brask {

histogram::histogram(const dense1D<double>& bounds) {
  bounds_.assign(bounds.begin(), bounds.end());
  if (bounds_.size() >= 2) hits_.assign(bounds_.size() - 1, 0u);
}

void histogram::clear_hits() noexcept {
  std::fill(hits_.begin(), hits_.end(), 0u);
  above_ = 0;
  below_ = 0;
  min_ = DBL_MAX;
  max_ = -DBL_MAX;
  sum_ = 0.0;
  count_ = 0;
}

void histogram::process(double value) noexcept {
  if (std::isnan(value)) {
    ++above_;
    return;
  }
  min_ = std::min(min_, value);
  max_ = std::max(max_, value);
  sum_ += value;
  ++count_;

  if (bounds_.empty() || value < bounds_.front()) {
    // With no bounds there is no bin: a value counts as below.
    ++below_;
    return;
  }
  if (value > bounds_.back() || hits_.empty()) {
    ++above_;
    return;
  }
  // First bound above the value; the value lies in the bin that ends there. A value equal
  // to the last bound has no bound above it and goes into the last bin.
  const auto it = std::upper_bound(bounds_.begin(), bounds_.end(), value);
  std::size_t k = static_cast<std::size_t>(it - bounds_.begin());
  k = (k == 0) ? 0 : k - 1;
  if (k >= hits_.size()) k = hits_.size() - 1;
  ++hits_[k];
}

void histogram::process(const dense1D<double>& values) noexcept {
  for (const double v : values) process(v);
}

std::uint32_t histogram::total_hits() const noexcept {
  std::uint32_t total = 0;
  for (const std::uint32_t h : hits_) total += h;
  return total;
}

double histogram::mean_value() const noexcept {
  return count_ == 0 ? 0.0 : sum_ / static_cast<double>(count_);
}

}  // namespace brask
}  // namespace zorv
