// Quality figures of a finished mesh (see mesh_figures.h).
#include "measures/mesh_figures.h"

#include "measures/store_edge_qualities.h"

namespace brindor {

qmin_verdict judge_qmin(double qmin) noexcept {
  // Written so that NaN fails both tests.
  if (!(qmin >= DEGENERATE_QUALITY_BOUND)) return qmin_verdict::degenerate;
  // A NaN has already been returned as degenerate, so this test sees ordinary numbers: 0.005 is
  // poor, while exactly 0.01 is acceptable.
  if (!(qmin >= POOR_QUALITY_BOUND)) return qmin_verdict::poor;
  return qmin_verdict::acceptable;
}

void add_shape_qualities(zorv::brask::histogram& histogram, const zorv::dense1D<double>& qualities) noexcept {
  // The test q == q is false only for NaN, which is entered as 0.0.
  for (const double q : qualities) histogram.process(q == q ? q : 0.0);
}

void fill_shape_histogram(zorv::brask::histogram& histogram, const zorv::dense1D<double>& qualities) noexcept {
  // Without this step a second fill would add to the hits of the first.
  histogram.clear_hits();
  add_shape_qualities(histogram, qualities);
}

void fill_edge_length_figure_Q4(const mesh_store_Q4& store, zorv::brask::histogram& histogram, bool wanted) {
  if (wanted)
    edge_length_histogram_Q4(store, histogram);
  else
    histogram.clear_hits();
}

void fill_edge_length_figure_T3(const mesh_store_T3& store, zorv::brask::histogram& histogram, bool wanted) {
  if (wanted)
    edge_length_histogram_T3(store, histogram);
  else
    histogram.clear_hits();
}

}  // namespace brindor
