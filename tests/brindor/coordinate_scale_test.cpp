// The power-of-two scale of a run's coordinates: which extents it touches, that it hands the
// run scaled copies and leaves the caller's arrays alone, and that undoing it gives back the
// caller's values exactly, subnormal ones included.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "brindor/coordinate_scale.h"
#include "brindor/mesher.h"

namespace {

using brindor::mesher;
using brindor::detail::coordinate_scale;
using data_type = mesher::data_type;

data_type square(double s) {
  data_type d;
  d.pos = zorv::dense2D<double>(2, 4, 0.0);
  d.pos(0, 1) = d.pos(0, 2) = s;
  d.pos(1, 2) = d.pos(1, 3) = s;
  return d;
}

TEST(CoordinateScale, OrdinaryExtentsAreLeftAlone) {
  for (const double s : {1.0, 1e-9, 1e9, 0.0})
    EXPECT_EQ(coordinate_scale(square(s)).exponent(), 0) << s;
  EXPECT_EQ(coordinate_scale(data_type()).exponent(), 0);
}

TEST(CoordinateScale, ExtremeExtentsAreBroughtToUnitSize) {
  for (const double s : {1e-100, 1e100, 1e300, 1e-310, std::numeric_limits<double>::max()}) {
    const int e = coordinate_scale(square(s)).exponent();
    const double extent = std::ldexp(s, e);
    EXPECT_GE(extent, 1.0) << s;
    EXPECT_LT(extent, 2.0) << s;
  }
  // The extent counts, not the distance from the origin.
  data_type far = square(1.0);
  for (std::size_t j = 0; j < 4; ++j) far.pos(0, j) += 1e9;
  EXPECT_EQ(coordinate_scale(far).exponent(), 0);
}

TEST(CoordinateScale, ApplyAndUndoGiveTheCallerItsValuesBack) {
  data_type d = square(1e150);
  d.pos(0, 0) = 5e-324;  // far below the extent: lost to underflow once scaled down
  d.metrics = zorv::dense2D<double>(3, 4, 0.0);
  for (std::size_t j = 0; j < 4; ++j) d.metrics(0, j) = d.metrics(2, j) = 1e-298;
  const zorv::dense2D<double> pos = d.pos, metrics = d.metrics;
  zorv::dense2D<double> pos_given, metrics_given;
  ASSERT_TRUE(pos_given.copy(pos));
  ASSERT_TRUE(metrics_given.copy(metrics));
  mesher::settings_type s;
  s.uniform_metric = {1e-298, 0.0, 1e-298};

  coordinate_scale scale(d);
  ASSERT_NE(scale.exponent(), 0);
  scale.apply(s, d);
  EXPECT_EQ(d.pos(0, 1), std::ldexp(1e150, scale.exponent()));
  EXPECT_EQ(d.pos(0, 0), 0.0);
  EXPECT_EQ(s.uniform_metric.m11, std::ldexp(1e-298, -2 * scale.exponent()));
  EXPECT_EQ(pos(0, 1), 1e150);  // the caller's arrays are not written
  d.area = 1.0;
  scale.undo(d);
  for (std::size_t j = 0; j < 4; ++j)
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(d.pos(i, j), pos_given(i, j));
  for (std::size_t j = 0; j < 4; ++j)
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(d.metrics(i, j), metrics_given(i, j));
  EXPECT_EQ(d.pos.data(), pos.data());  // nothing changed: the caller's own array again
  EXPECT_EQ(d.area, std::ldexp(1.0, -2 * scale.exponent()));
}

TEST(CoordinateScale, MetricsBeyondTheBoundAreBroughtDown) {
  data_type d = square(1.0);
  d.metrics = zorv::dense2D<double>(3, 4, 0.0);
  for (std::size_t j = 0; j < 4; ++j) d.metrics(0, j) = d.metrics(2, j) = 1e300;
  mesher::settings_type s;
  s.uniform_metric = {1e200, 0.0, 1e200};
  coordinate_scale scale(d);
  EXPECT_EQ(scale.exponent(), 0);
  scale.apply(s, d);
  EXPECT_LE(s.uniform_metric.m11, 1e100);
  EXPECT_GT(s.uniform_metric.m11, 1e99);
  EXPECT_LE(d.metrics(0, 0), 1e100);
  // An ordinary metric is not touched.
  data_type ordinary = square(1.0);
  mesher::settings_type t;
  t.uniform_metric = {100.0, 0.0, 100.0};
  coordinate_scale none(ordinary);
  none.apply(t, ordinary);
  EXPECT_EQ(t.uniform_metric.m11, 100.0);
}

}  // namespace
