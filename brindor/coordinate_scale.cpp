// Scaling of a run's coordinates by a power of two (see the header).
#include "brindor/coordinate_scale.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace brindor {
namespace detail {
namespace {

// Extents from 2^-32 to 2^32 are meshed as given: the fixed thresholds of the meshing are
// far from their limits there.
constexpr int ORDINARY_EXPONENT = 32;

// A metric whose entries pass 1e100 / L^2 for a domain of extent L asks for sizes below
// 1e-50 L, which no node count can reach, and its products overflow in the meshing: it is
// brought down to that bound, which still asks for more nodes than any limit.
constexpr double METRIC_BOUND = 1e100;

// Size of a metric's entries, at least its larger eigenvalue (Gershgorin's bound).
double metric_magnitude(double m11, double m12, double m22) noexcept {
  return std::max(std::fabs(m11), std::fabs(m22)) + std::fabs(m12);
}

// Brings the metric (m[0], m[1], m[2]) down to the bound when it is finite and beyond it;
// true when it changed.
bool cap_metric(double* m, double bound) noexcept {
  const double g = metric_magnitude(m[0], m[1], m[2]);
  if (!(g > bound) || !std::isfinite(g)) return false;
  const double f = bound / g;
  for (int k = 0; k < 3; ++k) m[k] *= f;
  return true;
}

// A deep copy of m with every entry multiplied by 2^e.
zorv::dense2D<double> scaled_copy(const zorv::dense2D<double>& m, int e) {
  zorv::dense2D<double> out(m.rows(), m.cols());
  for (std::size_t j = 0; j < m.cols(); ++j)
    for (std::size_t i = 0; i < m.rows(); ++i) out(i, j) = std::ldexp(m(i, j), e);
  return out;
}

// Multiplies every entry of m by 2^-e in place, except the entries that the run left as it
// was handed them (`handed`, the given matrix `given` as the run received it): those take
// the given value exactly. Answers whether m now equals the given matrix in shape and
// entries.
bool scale_back(zorv::dense2D<double>& m, const zorv::dense2D<double>& given, const zorv::dense2D<double>& handed,
                int e) noexcept {
  const std::size_t rows = std::min({m.rows(), given.rows(), handed.rows()});
  const std::size_t cols = std::min({m.cols(), given.cols(), handed.cols()});
  bool unchanged = m.rows() == given.rows() && m.cols() == given.cols();
  for (std::size_t j = 0; j < m.cols(); ++j)
    for (std::size_t i = 0; i < m.rows(); ++i) {
      double& v = m(i, j);
      if (i < rows && j < cols && v == handed(i, j)) {
        v = given(i, j);
      } else {
        v = std::ldexp(v, -e);
        unchanged = false;
      }
    }
  return unchanged;
}

}  // namespace

bool has_finite_coordinates(const mesher::data_type& data) noexcept {
  const zorv::dense2D<double>& pos = data.pos;
  for (std::size_t j = 0; j < pos.cols(); ++j)
    for (std::size_t i = 0; i < pos.rows(); ++i)
      if (!std::isfinite(pos(i, j))) return false;
  return true;
}

coordinate_scale::coordinate_scale(const mesher::data_type& data) noexcept {
  const zorv::dense2D<double>& pos = data.pos;
  double half_extent = 0.0;
  for (std::size_t i = 0; i < pos.rows(); ++i) {
    if (pos.cols() == 0) break;
    double lo = pos(i, 0), hi = pos(i, 0);
    for (std::size_t j = 1; j < pos.cols(); ++j) {
      lo = std::min(lo, pos(i, j));
      hi = std::max(hi, pos(i, j));
    }
    // Halves first, so that an extent beyond the largest double stays finite.
    half_extent = std::max(half_extent, 0.5 * hi - 0.5 * lo);
  }
  if (!(half_extent > 0.0) || !std::isfinite(half_extent)) return;
  int e = 0;
  (void)std::frexp(half_extent, &e);  // half_extent in [2^(e-1), 2^e)
  if (e < -ORDINARY_EXPONENT || e > ORDINARY_EXPONENT) exponent_ = -e;
  const double extent = 2.0 * std::ldexp(half_extent, exponent_);
  metric_bound_ = METRIC_BOUND / (extent * extent);
}

void coordinate_scale::apply(mesher::settings_type& settings, mesher::data_type& data) {
  zorv::symmetric_fixed<double, 2>& u = settings.uniform_metric;
  if (exponent_ != 0)
    u = zorv::symmetric_fixed<double, 2>(std::ldexp(u.m11, -2 * exponent_), std::ldexp(u.m12, -2 * exponent_),
                                         std::ldexp(u.m22, -2 * exponent_));
  double uniform[3] = {u.m11, u.m12, u.m22};
  if (cap_metric(uniform, metric_bound_)) u = zorv::symmetric_fixed<double, 2>(uniform[0], uniform[1], uniform[2]);

  bool capped = false;
  const zorv::dense2D<double>& given = data.metrics;
  for (std::size_t j = 0; j < given.cols() && given.rows() == 3 && !capped; ++j) {
    const double g = metric_magnitude(std::ldexp(given(0, j), -2 * exponent_), std::ldexp(given(1, j), -2 * exponent_),
                                      std::ldexp(given(2, j), -2 * exponent_));
    capped = g > metric_bound_ && std::isfinite(g);
  }
  if (exponent_ == 0 && !capped) return;

  zorv::dense2D<double> pos = exponent_ != 0 ? scaled_copy(data.pos, exponent_) : data.pos;
  zorv::dense2D<double> metrics = scaled_copy(data.metrics, -2 * exponent_);
  if (capped)
    for (std::size_t j = 0; j < metrics.cols(); ++j) (void)cap_metric(metrics.col(j), metric_bound_);
  zorv::dense2D<double> handed, handed_pos;
  if (!handed.copy(metrics)) throw std::bad_alloc();
  if (exponent_ != 0 && !handed_pos.copy(pos)) throw std::bad_alloc();
  caller_pos_ = data.pos;
  caller_metrics_ = data.metrics;
  handed_metrics_ = handed;
  handed_pos_ = handed_pos;
  data.pos = pos;
  data.metrics = metrics;
  applied_ = true;
}

void coordinate_scale::undo(mesher::data_type& data) noexcept {
  if (!applied_) return;
  applied_ = false;
  const int e = exponent_;
  if (e != 0 && scale_back(data.pos, caller_pos_, handed_pos_, e)) data.pos = caller_pos_;
  if (scale_back(data.metrics, caller_metrics_, handed_metrics_, -2 * e)) data.metrics = caller_metrics_;
  data.area = std::ldexp(data.area, -2 * e);
  data.area_Q4 = std::ldexp(data.area_Q4, -2 * e);
  data.area_T3 = std::ldexp(data.area_T3, -2 * e);
  for (int k = 0; k < 2; ++k) {
    data.box_min[k] = std::ldexp(data.box_min[k], -e);
    data.box_max[k] = std::ldexp(data.box_max[k], -e);
  }
}

}  // namespace detail
}  // namespace brindor
