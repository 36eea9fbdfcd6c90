// The fixed-bound histogram: bin rule at the bounds, out-of-range and NaN values, value
// attributes, clearing and copies.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "brask/histogram.h"

namespace {

using zorv::brask::histogram;

// These cases feed values to a histogram built from a list of ascending bounds and read its
// counters back. Bin k takes bound k <= value < bound k+1, the last bin also takes its upper
// bound, and a value outside goes to the below or the above counter. The vec helper turns a plain
// list into the vector the histogram expects.
zorv::dense1D<double> vec(const std::vector<double>& v) {
  zorv::dense1D<double> d(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) d[i] = v[i];
  return d;
}

const std::vector<double> QS = {0, 0.01, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};

TEST(Histogram, BinOfEachValue) {
  struct row {
    double value;
    int bin;  // -1 below, -2 above
  };
  // Lower bounds are inclusive, so 0.01 opens bin 1 while 0.0999 is still in it. The top bound 1.0
  // belongs to bin 10, and NaN is counted as above.
  const row rows[] = {{0.0, 0},   {0.005, 0}, {0.01, 1},  {0.0999, 1}, {0.1, 2},
                      {0.95, 10}, {1.0, 10},  {-0.0, 0},  {-1e-300, -1}, {1.0000001, -2},
                      {-INFINITY, -1}, {INFINITY, -2}, {NAN, -2}};
  for (const row& r : rows) {
    histogram h(vec(QS));
    h.process(r.value);
    SCOPED_TRACE(r.value);
    EXPECT_EQ(h.below_count(), r.bin == -1 ? 1u : 0u);
    EXPECT_EQ(h.above_count(), r.bin == -2 ? 1u : 0u);
    EXPECT_EQ(h.total_hits(), r.bin >= 0 ? 1u : 0u);
    if (r.bin >= 0) {
      EXPECT_EQ(h.hits(r.bin), 1u);
    }
  }
}

TEST(Histogram, AttributesCoverEveryProcessedValueButNaN) {
  histogram h(vec(QS));
  EXPECT_EQ(h.bin_count(), 11u);
  EXPECT_EQ(h.mean_value(), 0.0);
  EXPECT_EQ(h.min_value(), DBL_MAX);
  EXPECT_EQ(h.max_value(), -DBL_MAX);
  // The mean covers out-of-range values but not NaN: (0.5 - 2 + 3 + 0.5) / 4 = 0.5. NaN still
  // raises the above count to 2.
  h.process(vec({0.5, -2.0, 3.0, NAN, 0.5}));
  EXPECT_EQ(h.total_hits(), 2u);
  EXPECT_EQ(h.hits(6), 2u);  // [0.5, 0.6)
  EXPECT_EQ(h.below_count(), 1u);
  EXPECT_EQ(h.above_count(), 2u);
  EXPECT_EQ(h.min_value(), -2.0);
  EXPECT_EQ(h.max_value(), 3.0);
  EXPECT_DOUBLE_EQ(h.mean_value(), 2.0 / 4.0);
  for (std::size_t k = 0; k <= 11; ++k) EXPECT_EQ(h.lower_bin_bound(k), QS[k]);
}

TEST(Histogram, OpenTopBoundTakesHugeValues) {
  // The last bin is [10, DBL_MAX] with both ends included, so no finite value can be too large.
  histogram h(vec({0.0, 10.0, DBL_MAX}));
  h.process(1e300);
  h.process(DBL_MAX);
  EXPECT_EQ(h.hits(1), 2u);
  EXPECT_EQ(h.above_count(), 0u);
}

TEST(Histogram, ClearHitsKeepsBoundsAndCopiesAreIndependent) {
  histogram h(vec(QS));
  h.process(0.75);
  histogram copy = h;
  h.process(0.75);
  EXPECT_EQ(copy.hits(8), 1u);
  EXPECT_EQ(h.hits(8), 2u);
  h.clear_hits();
  EXPECT_EQ(h.total_hits(), 0u);
  EXPECT_EQ(h.bin_count(), 11u);
  EXPECT_EQ(h.min_value(), DBL_MAX);
  EXPECT_EQ(h.mean_value(), 0.0);
  EXPECT_EQ(copy.total_hits(), 1u);
}

TEST(Histogram, FewerThanTwoBoundsHaveNoBin) {
  for (const std::vector<double>& b : {std::vector<double>{}, std::vector<double>{1.0}}) {
    histogram h(vec(b));
    EXPECT_EQ(h.bin_count(), 0u);
    h.process(0.0);
    h.process(2.0);
    EXPECT_EQ(h.total_hits(), 0u);
    // Only the sum is fixed; which side each value falls on is left open.
    EXPECT_EQ(h.below_count() + h.above_count(), 2u);
  }
  histogram empty;
  EXPECT_EQ(empty.bin_count(), 0u);
  // An index past the last bin reads as zero hits.
  EXPECT_EQ(empty.hits(0), 0u);
}

}  // namespace
