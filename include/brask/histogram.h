// Histogram over fixed bin bounds (stand-in for the family's general tools, zorv::brask).
//
// A histogram built from n increasing bounds b0 < b1 < ... < b(n-1) has n - 1 bins; bin k
// counts the values v with b(k) <= v < b(k+1), and the last bin is closed at its top, so a
// value equal to the last bound lands in the last bin (a quality of exactly 1.0 is counted
// in the top bin of a [0, 1] histogram). Values below the first bound and above the last
// one are counted apart. The bin of a value is found by binary search over the bounds.
//
// Besides the counts the histogram keeps the smallest, the largest and the mean of every
// value processed, in or out of the bins. A NaN is counted as a value above the last
// bound and takes no part in the smallest, the largest or the mean.
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pexum/dense1d.h"

namespace zorv {
namespace brask {

class histogram {
 public:
  // No bounds, no bins.
  histogram() = default;
  // An empty histogram over the given bounds (one bin fewer than bounds; none when fewer
  // than two bounds are given). Throws std::bad_alloc when memory runs out.
  explicit histogram(const dense1D<double>& bounds);

  // Copies bounds, hits and attributes.
  histogram(const histogram&) = default;
  histogram& operator=(const histogram&) = default;
  histogram(histogram&&) noexcept = default;
  histogram& operator=(histogram&&) noexcept = default;
  ~histogram() = default;

  // Zeroes every count and the value attributes; keeps the bounds.
  void clear_hits() noexcept;

  // Adds one value, or every value of the vector, to its bin and updates the attributes.
  void process(double value) noexcept;
  void process(const dense1D<double>& values) noexcept;

  // Number of bins: one less than the number of bounds.
  std::uint64_t bin_count() const noexcept { return hits_.size(); }
  // Values counted in the bins.
  std::uint32_t total_hits() const noexcept;
  // Values counted in bin k (0 when k is not a bin).
  std::uint32_t hits(std::uint64_t k) const noexcept { return k < hits_.size() ? hits_[k] : 0; }
  // Bound k for k = 0 to bin_count(); bound bin_count() is the top of the last bin. 0 when
  // k is not a bound.
  double lower_bin_bound(std::uint64_t k) const noexcept {
    return k < bounds_.size() ? bounds_[k] : 0.0;
  }
  // Values processed above the last bound (NaN included) and below the first bound.
  std::uint32_t above_count() const noexcept { return above_; }
  std::uint32_t below_count() const noexcept { return below_; }
  // Smallest and largest value processed (+DBL_MAX and -DBL_MAX before any), and their
  // mean (0 before any).
  double min_value() const noexcept { return min_; }
  double max_value() const noexcept { return max_; }
  double mean_value() const noexcept;

 private:
  std::vector<double> bounds_;
  std::vector<std::uint32_t> hits_;
  std::uint32_t above_ = 0;
  std::uint32_t below_ = 0;
  double min_ = DBL_MAX;
  double max_ = -DBL_MAX;
  double sum_ = 0.0;
  std::uint64_t count_ = 0;  // values (NaN excepted) taken into min, max and sum
};

}  // namespace brask
}  // namespace zorv
