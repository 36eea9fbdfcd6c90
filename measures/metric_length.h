// Metric length of segments and edges, the parameter at a fraction of an edge's metric
// length, and the subdivision of a segment into pieces of equal metric length.
//
// Method: the size prescribed along a segment e is taken to vary linearly between its ends,
// from |e|/L1 to |e|/L2 with Lk = sqrt(e^T Mk e). The length is then exactly
// L = L1 L2 / G with G = (L1 - L2) / ln(L1 / L2) the logarithmic mean, computed as
// m r / ln(1 + r) (m = min, r = relative gap) with a fourth-order series below r = 0.1.
// Inverting the cumulative length gives t(s) = (b^s - 1) / (b - 1), b = L1 / L2.
#pragma once

#include <cstdint>
#include <limits>

#include "measures/metric_algebra.h"
#include "pexum/dense2d.h"

namespace brindor {

// Metric length of the vector e (2 doubles) from a point with metric mi to one with mj.
// L1 and L2 receive the end lengths; when one of their squares is not > 0 they keep the
// squares and the result is 0. With invert, a length above 1 is returned as 1/L.
// An infinite end length gives an infinite length (0 with invert).
double metric_length(const double e[2], const metric& mi, const metric& mj, bool invert, double& l1,
                     double& l2) noexcept;
inline double metric_length(const double e[2], const metric& mi, const metric& mj, bool invert) noexcept {
  double l1, l2;
  return metric_length(e, mi, mj, invert, l1, l2);
}

namespace metric_length_detail {

// Relative margin of the end-length bound of metric_length_at_most, far above the few
// roundings of the length.
inline constexpr double END_BOUND_MARGIN = 1e-6;

// e^T M e in the order m11 x^2 + (2 m12 x + m22 y) y.
inline double squared_length(const metric& m, double x, double y) noexcept {
  return m.m11 * x * x + (2.0 * m.m12 * x + m.m22 * y) * y;
}

// Where the end lengths alone place metric_length against h: +1 when both are clearly above
// it (the length is then above h), -1 when both are clearly below it or one is not positive
// (the length is then below h, or 0), 0 when the length itself must decide. The length of
// two positive finite end lengths is never NaN.
inline int end_length_side(const double e[2], const metric& mi, const metric& mj, double h) noexcept {
  if (!(h > 0.0 && h < std::numeric_limits<double>::infinity())) return 0;
  const double s1 = squared_length(mi, e[0], e[1]);
  const double s2 = squared_length(mj, e[0], e[1]);
  const double above = h * h * (1.0 + END_BOUND_MARGIN);
  if (s1 > above && s2 > above) return 1;
  const double below = h * h * (1.0 - END_BOUND_MARGIN);
  if (s1 < below && s2 < below) return -1;
  return 0;
}

}  // namespace metric_length_detail

// Whether metric_length(e, mi, mj, false) <= h, with the same answer in every case. The
// length lies between the two end lengths (their product over their logarithmic mean), so
// when both end lengths are clearly on one side of h the answer needs neither their square
// roots nor the logarithm (that test is inline); near h the length itself decides.
inline bool metric_length_at_most(const double e[2], const metric& mi, const metric& mj, double h) noexcept {
  const int side = metric_length_detail::end_length_side(e, mi, mj, h);
  if (side != 0) return side < 0;
  return metric_length(e, mi, mj, false) <= h;
}
// Whether metric_length(e, mi, mj, false) > h, likewise (a NaN length is not above h).
inline bool metric_length_above(const double e[2], const metric& mi, const metric& mj, double h) noexcept {
  const int side = metric_length_detail::end_length_side(e, mi, mj, h);
  if (side != 0) return side > 0;
  return metric_length(e, mi, mj, false) > h;
}

// metric_length of pos[j] - pos[i] with the metrics of nodes i and j.
double metric_edge_length(const zorv::dense2D<double>& metrics, const zorv::dense2D<double>& pos,
                          std::uint32_t i, std::uint32_t j, bool invert) noexcept;

// Smallest, mean and largest metric length over the columns of a 2-row edge list. An empty
// list gives min = LARGEST_DOUBLE, max = -LARGEST_DOUBLE and mean = 0.
void metric_edge_length_stats(const zorv::dense2D<double>& metrics, const zorv::dense2D<double>& pos,
                              const zorv::dense2D<std::uint32_t>& edges, double& min, double& mean,
                              double& max, bool invert) noexcept;

// Parameter t along e where the metric length from the start reaches the fraction s of the
// whole. Clamped to [0, 1] when s is in [0, 1]; 0 when an end length is not positive.
double edge_param_at_metric_fraction(const double e[2], double s, const metric& mi,
                                     const metric& mj) noexcept;

// Point of edge (i, j) at the fraction s of its metric length and its interpolated metric;
// s = 0.5 gives the metric midpoint. False (outputs not written) when the reduction or the
// interpolation fails.
bool metric_point_on_edge(const zorv::dense2D<double>& metrics, const zorv::dense2D<double>& pos,
                          std::uint32_t i, std::uint32_t j, double s, double point[2],
                          metric& out) noexcept;

// Number of pieces discretize_segment makes for the metric length L: L rounded to a multiple
// of the step (2 with `even`, else 1) at the geometric mean of the two candidates, then
// bounded by max(., 1), nmin and nmax, and raised to even with `even`. A length that is not
// finite or not positive counts as 0; nmax = 0 acts as nmax = 1.
std::uint64_t discretization_count(double length, bool even, std::uint32_t nmin,
                                   std::uint32_t nmax) noexcept;

// Interior points of the segment p0-p1 dividing it into n = discretization_count(length, ...)
// pieces of equal metric length, in order from p0, with the metrics interpolated there.
// `length` is the metric length the caller assigns to the segment (the count is derived from
// it, the positions from the end metrics). Outputs: 2 x (n - 1) points and 3 x (n - 1)
// metrics, emptied first. False with both outputs empty when the reduction or an
// interpolation fails or room cannot be reserved.
bool discretize_segment(const double p0[2], const double p1[2], const metric& m0, const metric& m1,
                        double length, bool even, std::uint32_t nmin, std::uint32_t nmax,
                        zorv::dense2D<double>& points, zorv::dense2D<double>& metrics_out) noexcept;

// discretize_segment of pos[i], pos[j] with the metrics of nodes i and j.
bool discretize_edge(const zorv::dense2D<double>& metrics, const zorv::dense2D<double>& pos,
                     std::uint32_t i, std::uint32_t j, double length, bool even, std::uint32_t nmin,
                     std::uint32_t nmax, zorv::dense2D<double>& points,
                     zorv::dense2D<double>& metrics_out) noexcept;

}  // namespace brindor
