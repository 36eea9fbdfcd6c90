// Metric length under linearly varying sizes, fraction parameters and equal-length
// discretisation of segments.
#include "measures/metric_length.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace brindor {

namespace {

// Measures vectors in a metric that changes from one end to the other, and places points at chosen
// fractions of that length. length_impl yields the length and fraction_impl the position
// parameter; both start from the end lengths sqrt(e^T M e), and the edge functions fetch positions
// and metrics by node id before using them. The discretisation first turns a length into a number
// of pieces, then takes the parameter of each cut from fraction_impl and interpolates the metric
// there from a single reduction made beforehand. Nothing is kept between calls.
constexpr double LOG_SERIES_LIMIT = 0.1;              // r below this uses the series of r / ln(1 + r)
// The series of r / ln(1 + r) has the term -19 r^4 / 720; written in h = r/2 its factor is 16 * 19
// / 720 = 0.4222.
constexpr double LOG_SERIES_C4 = 0.42222222222222217;  // fourth coefficient of that series
constexpr double ONE_THIRD = 1.0 / 3.0;
constexpr double BINOMIAL_BAND = 0.001;                // |b - 1| within this uses the binomial series
constexpr double INFINITE = std::numeric_limits<double>::infinity();
using metric_length_detail::squared_length;

inline double length_impl(double x, double y, const metric& mi, const metric& mj, bool invert,
                          double& l1, double& l2) noexcept {
  const double s1 = squared_length(mi, x, y);
  // Ends with the same metric bits have the same length: it is measured once.
  const bool same = std::memcmp(&mi, &mj, sizeof(metric)) == 0;
  const double s2 = same ? s1 : squared_length(mj, x, y);
  l1 = s1;
  l2 = s2;
  // The negated comparisons also catch NaN. The squares were stored in l1 and l2 beforehand, so
  // this exit leaves them there for the caller.
  if (!(s1 > 0.0) || !(s2 > 0.0)) return 0.0;
  l1 = std::sqrt(s1);
  l2 = same ? l1 : std::sqrt(s2);
  const double m = std::fmin(l1, l2);
  const double mx = std::fmax(l1, l2);
  // An end of zero size makes the integral of 1/h diverge.
  if (!(mx < INFINITE)) return invert ? 0.0 : INFINITE;
  const double p = l1 * l2;
  const double r = (mx - m) / m;
  double g;
  if (!(r < INFINITE)) {
    // The relative gap overflowed (m near the smallest subnormal): the logarithmic mean
    // in its direct form does not.
    g = (mx - m) / (std::log(mx) - std::log(m));
  } else {
    double f;
    if (r >= LOG_SERIES_LIMIT) {
      f = r / std::log(1.0 + r);
    } else {
      // Equal end lengths give r = 0, where r / ln(1 + r) would be 0/0; the series gives f = 1 and
      // so g = m. Multiplied out it reads 1 + h - h^2/3 + h^3/3 - 0.4222 h^4.
      const double h = r / 2.0;
      f = 1.0 + h * (1.0 - h * (ONE_THIRD - h * (ONE_THIRD - LOG_SERIES_C4 * h)));
    }
    g = m * f;
  }
  // The length is p / g. End lengths 1 and 2 give m = 1, r = 1, g = 1 / ln 2 = 1.443 and p = 2, so
  // the length is 1.386, or 0.721 with invert. Comparing p with g decides whether the length
  // exceeds 1 without dividing first.
  if (invert && p > g) return g / p;
  return g > 0.0 ? p / g : 0.0;
}

inline double fraction_impl(double x, double y, double s, const metric& mi, const metric& mj) noexcept {
  const double s1 = squared_length(mi, x, y);
  const double s2 = squared_length(mj, x, y);
  if (!(s1 > 0.0) || !(s2 > 0.0)) return 0.0;
  // b > 1 means the metric length is denser at the start, so equal fractions advance in shorter
  // steps there: b = 2 and s = 0.5 give t = 1.4142 - 1 = 0.414, nearer the start than the middle.
  const double b = std::sqrt(s1) / std::sqrt(s2);
  double t;
  // Close to b = 1 both differences of the closed form cancel, and at b = 1 it is 0/0. The
  // expansion in d = b - 1 has no division and gives t = s at d = 0.
  if (b >= 1.0 - BINOMIAL_BAND && b <= 1.0 + BINOMIAL_BAND) {
    const double d = b - 1.0;
    t = s * (1.0 + (s - 1.0) * d * 0.5 + (s - 1.0) * (s - 2.0) * d * d * 0.16666666666666666 +
             (s - 1.0) * (s - 2.0) * (s - 3.0) * d * d * d * 0.041666666666666664);
  } else {
    t = (std::pow(b, s) - 1.0) / (b - 1.0);
  }
  // Rounding may push t slightly past an end, so it is clamped for fractions inside the segment
  // only; an s outside [0, 1] keeps its extrapolated t.
  if (s >= 0.0 && s <= 1.0) {
    if (t < 0.0) t = 0.0;
    if (t > 1.0) t = 1.0;
  }
  return t;
}

}  // namespace

double metric_length(const double e[2], const metric& mi, const metric& mj, bool invert, double& l1,
                     double& l2) noexcept {
  return length_impl(e[0], e[1], mi, mj, invert, l1, l2);
}

double metric_edge_length(const zorv::dense2D<double>& metrics, const zorv::dense2D<double>& pos,
                          std::uint32_t i, std::uint32_t j, bool invert) noexcept {
  const double* pi = pos.col(i);
  const double* pj = pos.col(j);
  double l1, l2;
  return length_impl(pj[0] - pi[0], pj[1] - pi[1], metric_at(metrics, i), metric_at(metrics, j), invert,
                     l1, l2);
}

void metric_edge_length_stats(const zorv::dense2D<double>& metrics, const zorv::dense2D<double>& pos,
                              const zorv::dense2D<std::uint32_t>& edges, double& min, double& mean,
                              double& max, bool invert) noexcept {
  min = LARGEST_DOUBLE;
  max = -LARGEST_DOUBLE;
  double sum = 0.0;
  const std::size_t m = edges.cols();
  for (std::size_t k = 0; k < m; ++k) {
    const std::uint32_t* e = edges.col(k);
    const double l = metric_edge_length(metrics, pos, e[0], e[1], invert);
    if (l < min) min = l;
    if (l > max) max = l;
    sum += l;
  }
  // The guard avoids 0/0 for an empty edge list.
  mean = m == 0 ? 0.0 : sum / static_cast<double>(m);
}

double edge_param_at_metric_fraction(const double e[2], double s, const metric& mi,
                                     const metric& mj) noexcept {
  return fraction_impl(e[0], e[1], s, mi, mj);
}

bool metric_point_on_edge(const zorv::dense2D<double>& metrics, const zorv::dense2D<double>& pos,
                          std::uint32_t i, std::uint32_t j, double s, double point[2],
                          metric& out) noexcept {
  const metric mi = metric_at(metrics, i);
  const metric mj = metric_at(metrics, j);
  metric_reduction r;
  if (!simultaneous_reduction(r, mi, mj)) return false;
  const double* pi = pos.col(i);
  const double* pj = pos.col(j);
  const double ex = pj[0] - pi[0], ey = pj[1] - pi[1];
  // The same t places the point and interpolates the metric, so the two belong together. Both
  // outputs are assigned only after the last step that can fail.
  const double t = fraction_impl(ex, ey, s, mi, mj);
  metric m;
  if (!interpolate_reduced_metric(r, t, m)) return false;
  out = m;
  point[0] = pi[0] + t * ex;
  point[1] = pi[1] + t * ey;
  return true;
}

std::uint64_t discretization_count(double length, bool even, std::uint32_t nmin,
                                   std::uint32_t nmax) noexcept {
  const std::uint64_t step = even ? 2 : 1;
  // Any length beyond nmax + step ends at nmax; bounding it first keeps the conversion to an
  // integer defined (NaN, infinity, huge values) and the products below exact.
  double l = length > 0.0 ? length : 0.0;
  // One step above nmax is enough room: a length cut here still gives a candidate of at least
  // nmax, which the upper bound below then reduces.
  const double cap = static_cast<double>(nmax) + static_cast<double>(step);
  if (l > cap) l = cap;
  // Truncation makes m the largest multiple of step not above l, so l lies between the candidates
  // m and m + step. Comparing squares avoids a root: 2.4 gives 5.76 < 2 * 3 and stays at 2, while
  // 2.5 gives 6.25 > 6 and becomes 3.
  const std::uint64_t k = static_cast<std::uint64_t>(l / static_cast<double>(step));
  const std::uint64_t m = k * step;
  // m and m + step are below 2^34, so each double is exact and the product rounds once, as
  // the exact integer product converted to double would.
  std::uint64_t n = l * l > static_cast<double>(m) * static_cast<double>(m + step) ? m + step : m;
  if (n < 1) n = 1;
  if (n < nmin) n = nmin;
  if (n > nmax) n = nmax;
  // Needed a second time because nmax = 0 has just brought n down to 0.
  if (n < 1) n = 1;
  // Done after the bounds, so an odd nmax can be exceeded by one: nmax = 5 with even may return 6.
  if (even && n % 2 == 1) ++n;
  return n;
}

bool discretize_segment(const double p0[2], const double p1[2], const metric& m0, const metric& m1,
                        double length, bool even, std::uint32_t nmin, std::uint32_t nmax,
                        zorv::dense2D<double>& points, zorv::dense2D<double>& metrics_out) noexcept {
  points.clear();
  metrics_out.clear();
  metric_reduction r;
  if (!simultaneous_reduction(r, m0, m1)) return false;
  const std::uint64_t n = discretization_count(length, even, nmin, nmax);
  // A single piece has no interior point; this is a success with both outputs empty.
  if (n <= 1) return true;
  const std::size_t cols = static_cast<std::size_t>(n - 1);
  if (!points.reserve(2, cols) || !metrics_out.reserve(3, cols)) return false;
  // One resize may have succeeded before the other failed, so both outputs are emptied again.
  if (!points.resize(2, cols) || !metrics_out.resize(3, cols)) {
    points.clear();
    metrics_out.clear();
    return false;
  }
  const double ex = p1[0] - p0[0], ey = p1[1] - p0[1];
  const double dn = static_cast<double>(n);
  for (std::size_t i = 1; i < n; ++i) {
    // Each parameter is computed from the segment's own ends, not from the previous point, so
    // rounding does not build up along the segment. Point i goes to column i - 1 because the end
    // points are not stored.
    const double t = fraction_impl(ex, ey, static_cast<double>(i) / dn, m0, m1);
    metric m;
    if (!interpolate_reduced_metric(r, t, m)) {
      points.clear();
      metrics_out.clear();
      return false;
    }
    double* pc = points.col(i - 1);
    pc[0] = p0[0] + t * ex;
    pc[1] = p0[1] + t * ey;
    double* mc = metrics_out.col(i - 1);
    mc[0] = m.m11;
    mc[1] = m.m12;
    mc[2] = m.m22;
  }
  return true;
}

bool discretize_edge(const zorv::dense2D<double>& metrics, const zorv::dense2D<double>& pos,
                     std::uint32_t i, std::uint32_t j, double length, bool even, std::uint32_t nmin,
                     std::uint32_t nmax, zorv::dense2D<double>& points,
                     zorv::dense2D<double>& metrics_out) noexcept {
  const double* pi = pos.col(i);
  const double* pj = pos.col(j);
  // The end coordinates are copied into locals, so discretize_segment does not read pos while it
  // fills points.
  const double p0[2] = {pi[0], pi[1]};
  const double p1[2] = {pj[0], pj[1]};
  return discretize_segment(p0, p1, metric_at(metrics, i), metric_at(metrics, j), length, even, nmin,
                            nmax, points, metrics_out);
}

}  // namespace brindor
