// Quality figures of a finished mesh in a data record: Qmin and its verdict, the shared
// shape qualities with a histogram consistent with them, and the edge-length figure.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "brindor/mesher.h"
#include "felmora/triangle_mesher_records.h"
#include "measures/mesh_figures.h"
#include "measures/store_qualities.h"
#include "mesh/element_ops.h"
#include "measures/store_test_grids.h"

namespace {

using namespace store_measures_test;
using brindor::mesh_store_Q4;
using brindor::mesh_store_T3;
using brindor::qmin_verdict;

// NaN compares false with everything, itself included, so the tests below check the value or
// verdict it is turned into and never compare against it.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Both limits belong to the better class: 0.01 is still acceptable and 1e-12 still poor, while
// 0.0099 and 0.99e-12 fall one class lower. Zero, negative and NaN values all end in the lowest
// class.
TEST(StoreMeshFigures, VerdictOnQmin) {
  const struct {
    double qmin;
    qmin_verdict verdict;
  } cases[] = {
      {1.0, qmin_verdict::acceptable},     {0.01, qmin_verdict::acceptable},
      {0.0099, qmin_verdict::poor},        {1e-12, qmin_verdict::poor},
      {0.99e-12, qmin_verdict::degenerate}, {0.0, qmin_verdict::degenerate},
      {-0.5, qmin_verdict::degenerate},    {NaN, qmin_verdict::degenerate},
  };
  for (const auto& c : cases) EXPECT_EQ(brindor::judge_qmin(c.qmin), c.verdict) << c.qmin;
}

TEST(StoreMeshFigures, FinalQminIsTheLiveMinimum) {
  mesh_store_Q4 s;
  fill_grid(s, {5, 4, 1.0, 0.8, {2.0, 0.4, 1.0}, cells::mixed}, 0.2);
  brindor::update_element_qualities_Q4(s, false);
  brindor::remove_element_Q4(s, 2);  // a free slot, quality 0, is not counted
  brindor::mesher::data_type data;
  EXPECT_EQ(brindor::set_final_qmin(s, data), qmin_verdict::acceptable);
  // The minimum is picked from stored values without arithmetic, so it can be compared exactly.
  double expected = 1.0;
  for (std::size_t e = 0; e < s.element_slots(); ++e)
    if (e != 2) expected = std::min(expected, s.qualities[e]);
  EXPECT_EQ(data.Qmin, expected);
  EXPECT_GT(data.Qmin, 0.0);

  // A broken element makes the mesh degenerate, whatever the others.
  s.qualities[4] = NaN;
  // A plain running std::min(m, NaN) keeps m, because NaN < m is false, and would miss this
  // element. The call has to notice the NaN and store 0 in its place.
  EXPECT_EQ(brindor::set_final_qmin(s, data), qmin_verdict::degenerate);
  EXPECT_EQ(data.Qmin, 0.0);

  // No live element: Qmin 0.
  mesh_store_T3 empty;
  durmont::mesher::data_type tdata;
  // A nonzero start value shows that the 0 checked below is written by the call.
  tdata.Qmin = 0.7;
  EXPECT_EQ(brindor::set_final_qmin(empty, tdata), qmin_verdict::degenerate);
  EXPECT_EQ(tdata.Qmin, 0.0);
}

// The histogram's bins, hits and attributes agree with the values it was given.
void check_histogram_of(const zorv::brask::histogram& h, const std::vector<double>& values, const std::string& name) {
  // There is one more bound than there are bins: lower_bin_bound(bins) is the top of the last bin.
  const std::uint64_t bins = h.bin_count();
  ASSERT_GT(bins, 0u);
  std::vector<std::uint32_t> hits(bins, 0);
  std::uint32_t below = 0, above = 0;
  double sum = 0.0, lo = 1e300, hi = -1e300;
  for (const double v : values) {
    // Sum and extremes are taken before the range tests, so values outside the bins count in the
    // minimum, maximum and mean but not in total_hits.
    sum += v;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    if (v < h.lower_bin_bound(0)) {
      ++below;
      continue;
    }
    if (v > h.lower_bin_bound(bins)) {
      ++above;
      continue;
    }
    // A value on an inner bound goes to the bin above it. The search stops at bins - 1, so a value
    // equal to the top bound stays in the last bin.
    std::uint64_t k = 0;
    while (k + 1 < bins && v >= h.lower_bin_bound(k + 1)) ++k;  // the last bin is closed at its top
    ++hits[k];
  }
  std::uint32_t total = 0;
  for (std::uint64_t k = 0; k < bins; ++k) {
    EXPECT_EQ(h.hits(k), hits[k]) << name << " bin " << k;
    total += hits[k];
  }
  EXPECT_EQ(h.total_hits(), total) << name;
  EXPECT_EQ(h.below_count(), below) << name;
  EXPECT_EQ(h.above_count(), above) << name;
  // Without values, lo and hi still hold their start values and the mean would divide by zero.
  if (values.empty()) return;
  EXPECT_EQ(h.min_value(), lo) << name;
  EXPECT_EQ(h.max_value(), hi) << name;
  // The mean has a tolerance because its rounding depends on how the sum is accumulated; the
  // extremes are copies and must match exactly.
  EXPECT_NEAR(h.mean_value(), sum / double(values.size()), 1e-15) << name;
}

template <class Data, class Store>
void check_export(Store& s, const std::string& name) {
  Data data;
  // If this hit survived the export, total_hits would be one more than the count rebuilt from the
  // qualities.
  data.histo_Qs.process(0.55);  // stale hits go
  brindor::export_shape_qualities(s, data);
  EXPECT_EQ(data.shape_qualities.size(), s.element_slots()) << name;
  EXPECT_EQ(data.shape_qualities.data(), s.qualities.data()) << name;  // shared, not copied
  // One value per element slot, with no filter on live elements.
  std::vector<double> values(s.qualities.begin(), s.qualities.end());
  check_histogram_of(data.histo_Qs, values, name);
  EXPECT_EQ(data.histo_Qs.bin_count(), 11u) << name;
}

TEST(StoreMeshFigures, ExportSharesTheQualitiesAndFillsTheirHistogram) {
  mesh_store_Q4 q;
  fill_grid(q, {6, 5, 1.0, 0.6, {1.5, -0.3, 2.0}, cells::mixed}, 0.24);
  const std::uint32_t reversed[4] = {0, 6, 7, 1};  // a clockwise quadrangle: below the first bound
  brindor::new_element_Q4(q, reversed, 0, 0.0);
  brindor::update_element_qualities_Q4(q, false);
  // Without a negative quality the below-range count would go untested, so the test stops here.
  ASSERT_LT(brindor::qmin_live_elements(q), 0.0);
  check_export<brindor::mesher::data_type>(q, "quad store");

  mesh_store_T3 t;
  fill_grid(t, {5, 5, 1.0, 1.0, {1.0, 0.0, 1.0}, cells::triangles}, 0.24);
  brindor::update_element_qualities_T3(t, false);
  // Set after the update, which would otherwise recompute it.
  t.qualities[3] = 1.0;  // the top bound lands in the top bin
  check_export<durmont::mesher::data_type>(t, "triangle store");
}

TEST(StoreMeshFigures, ANaNQualityIsHistogrammedAsZero) {
  zorv::dense1D<double> q(4, 0.5);
  q[1] = NaN;
  brindor::mesher::data_type data;
  brindor::fill_shape_histogram(data.histo_Qs, q);
  // The NaN enters as 0, so the minimum is 0 and the mean 1.5 / 4 = 0.375.
  check_histogram_of(data.histo_Qs, {0.5, 0.0, 0.5, 0.5}, "NaN");
  // Adding keeps what was there.
  brindor::add_shape_qualities(data.histo_Qs, q);
  // Four values from the fill and four from the addition; the NaN of each pass lands in bin 0.
  EXPECT_EQ(data.histo_Qs.total_hits(), 8u);
  EXPECT_EQ(data.histo_Qs.hits(0), 2u);
}

TEST(StoreMeshFigures, EdgeLengthFigure) {
  const grid g{4, 3, 0.5, 0.25, {4.0, 0.0, 16.0}, cells::quads};
  mesh_store_Q4 q;
  fill_grid(q, g);
  brindor::mesher::data_type data;
  brindor::fill_edge_length_figure_Q4(q, data.histo_Qh, true);
  // 4 by 3 nodes give 3 * 3 + 4 * 2 = 17 sides.
  EXPECT_EQ(data.histo_Qh.total_hits(), grid_edge_count(g, false));
  // With the flag off the earlier hits are cleared, but the 20 bins stay.
  brindor::fill_edge_length_figure_Q4(q, data.histo_Qh, false);
  EXPECT_EQ(data.histo_Qh.total_hits(), 0u);
  EXPECT_EQ(data.histo_Qh.bin_count(), 20u);

  mesh_store_T3 t;
  fill_grid(t, {3, 3, 1.0, 1.0, {1.0, 0.0, 1.0}, cells::triangles});
  durmont::mesher::data_type tdata;
  brindor::fill_edge_length_figure_T3(t, tdata.histo_Qh, true);
  EXPECT_EQ(tdata.histo_Qh.total_hits(), 16u);  // 12 sides and 4 diagonals
  brindor::fill_edge_length_figure_T3(t, tdata.histo_Qh, false);
  EXPECT_EQ(tdata.histo_Qh.total_hits(), 0u);
}

}  // namespace
