// Construction and clearing of the triangle mesher's data record.
#include "felmora/triangle_mesher_records.h"

#include <cfloat>
#include <cstddef>

namespace durmont {

namespace {

// Bin bounds of the shape-quality histogram (11 bins) and of the edge-length histogram
// (20 bins).
constexpr double QS_BOUNDS[] = {0.0, 0.01, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};
constexpr double QH_BOUNDS[] = {0.0,  0.1,  0.2,  0.3,  0.4, 0.5, 0.6, 0.7,  0.8, 0.9,    1.0,
                                1.11, 1.25, 1.43, 1.67, 2.0, 2.5, 3.33, 5.0, 10.0, DBL_MAX};

template <std::size_t N>
zorv::brask::histogram histogram_over(const double (&bounds)[N]) {
  zorv::dense1D<double> b(N);
  for (std::size_t i = 0; i < N; ++i) b[i] = bounds[i];
  return zorv::brask::histogram(b);
}

}  // namespace

mesher::data_type::data_type() { clear(); }

void mesher::data_type::clear() {
  pos.clear_hard();
  connectB.clear_hard();
  isolated_nodes.clear_hard();
  repulsive_points.clear_hard();
  background_mesh.clear_hard();
  metrics.clear_hard();
  connectM.clear_hard();
  colors.clear_hard();
  clear_data_out();
}

void mesher::data_type::clear_data_out() {
  error_code = 0;
  warning_code = 0;
  error_name[0] = '\0';
  error_msg[0] = '\0';
  hard_nodes_in = hard_edges_in = hard_nodes_out = hard_edges_out = 0;
  nefs = nefs_Q4 = nefs_T3 = nods = nods_total = 0;
  area = area_Q4 = area_T3 = 0.0;
  Qmin_in = Qmin = 0.0;
  box_min[0] = box_min[1] = box_max[0] = box_max[1] = 0.0;
  subdomains = 0;
  orientation = 0;
  front_time = refine_time = optim_time = total_time = speed = 0.0;
  // Storage is released last: these are the steps that can run out of memory.
  discarded_edges.clear_hard();
  discarded_nodes.clear_hard();
  bad_edges.clear_hard();
  neighbors.clear_hard();
  ancestors.clear_hard();
  shape_qualities.clear_hard();
  histo_Qs = histogram_over(QS_BOUNDS);
  histo_Qh = histogram_over(QH_BOUNDS);
}

}  // namespace durmont
