// Metric tensor algebra: eigen-pairs, generalised eigenproblem, Cholesky factor,
// simultaneous reduction, size interpolation, union, intersection and validity.
#include "measures/metric_algebra.h"

#include <cmath>
#include <cstring>

namespace brindor {

namespace {

// The smaller eigenvalue comes from a subtraction that loses its digits when the two differ this
// much.
constexpr double EIGEN_REPAIR_RATIO = 1e-12;   // below this ratio an eigenvalue is rebuilt from det
// It is compared with squared entries, so it corresponds to a ratio of 1e-12 between lengths.
constexpr double EIGEN_VECTOR_FLOOR = 1e-24;   // squared-norm floor of an eigenvector, relative
constexpr double SIZE_FLOOR = 1.4916681462400413e-154;    // 2^-511: 1/h^2 overflows below
constexpr double SIZE_CEILING = 1.3407807929942596e154;   // just below 2^512: 1/h^2 underflows above

// p^T M p, in the order m11 x^2 + (2 m12 x + m22 y) y.
inline double quadratic_form(const metric& m, double x, double y) noexcept {
  return m.m11 * x * x + (2.0 * m.m12 * x + m.m22 * y) * y;
}

// Roots of the characteristic polynomial, with r their distance. For a = c = 2 and b = 1, r is 2
// and the eigenvalues are 1 and 3.
inline bool eigenvalues_impl(double a, double b, double c, double& small, double& large) noexcept {
  const double det = a * c - b * b;
  const double r = std::sqrt((a - c) * (a - c) + 4.0 * b * b);
  small = (a + c - r) / 2.0;
  large = small + r;
  // The product of the eigenvalues is det, so the one lost to cancellation is det divided by the
  // other. With a = 1, b = 0, c = 1e-20 the subtraction gives 0 and the repair gives 1e-20. A zero
  // matrix passes both tests, which avoids 0/0.
  if (!(std::fabs(small) >= EIGEN_REPAIR_RATIO * std::fabs(large)))
    small = det / large;
  else if (!(std::fabs(large) >= EIGEN_REPAIR_RATIO * std::fabs(small)))
    large = det / small;
  return std::isfinite(small) && std::isfinite(large);
}

inline bool eigen_impl(double a, double b, double c, double eig[2], double vec[4],
                       bool normalise) noexcept {
  if (!eigenvalues_impl(a, b, c, eig[0], eig[1])) return false;
  const double l = eig[0];
  const double u = l - a;
  const double w = l - c;
  double x, y;
  // Both (w, b) and (b, u) solve (M - l I) v = 0, one from each row. The longer one is taken,
  // because the other may vanish or be mostly rounding. For a = c = 2, b = 1 this gives (1, -1)
  // for the eigenvalue 1.
  if (w * w > u * u) {
    x = w;
    y = b;
  } else {
    x = b;
    y = u;
  }
  const double n = b * b + std::fmax(u * u, w * w);
  // Here the matrix is a multiple of the identity up to rounding, so every direction serves and
  // the x axis is taken. This also covers the zero matrix and keeps the division by s away from 0.
  if (!(n > EIGEN_VECTOR_FLOOR * std::fmax(a * a, c * c))) {
    x = 1.0;
    y = 0.0;
  } else if (normalise) {
    const double s = std::sqrt(n);
    x /= s;
    y /= s;
  }
  // Eigenvectors of a symmetric matrix are orthogonal, so the quarter turn belongs to the larger
  // eigenvalue and has the same length.
  vec[0] = x;
  vec[1] = y;
  vec[2] = -y;
  vec[3] = x;
  return true;
}

inline bool generalized_eigen_impl(const metric& m1, const metric& m2, double mu[2], double vec[4],
                                   bool normalise) noexcept {
  const double a1 = m1.m11, b1 = m1.m12, c1 = m1.m22;
  const double a2 = m2.m11, b2 = m2.m12, c2 = m2.m22;
  const double det1 = a1 * c1 - b1 * b1;
  // The root of det1 and the later division by det1 * a1 both depend on this test; the negated
  // forms also turn away a NaN determinant.
  if (!(a1 != 0.0) || !(det1 > 0.0)) return false;
  const double s = std::sqrt(det1);
  // S = T^T M2 T with T = [s, -b1; 0, a1], so that T^T M1 T = a1 det1 I.
  const double s11 = a2 * det1;
  const double s12 = s * (a1 * b2 - a2 * b1);
  const double s22 = a1 * a1 * c2 - 2.0 * a1 * b1 * b2 + a2 * b1 * b1;
  double nu[2], r[4];
  // The vectors stay unnormalised because the mapping by T below changes their length anyway.
  if (!eigen_impl(s11, s12, s22, nu, r, false)) return false;
  const double scale = det1 * a1;
  for (int k = 0; k < 2; ++k) {
    // An eigenpair (nu, r) of S gives mu = nu / (a1 det1) and p = T r, since T turns M1 into a1
    // det1 I.
    mu[k] = nu[k] / scale;
    double px = s * r[2 * k] - b1 * r[2 * k + 1];
    double py = a1 * r[2 * k + 1];
    if (normalise) {
      const double n2 = px * px + py * py;
      // A zero vector is left as it is instead of becoming NaN; reduction_impl then catches it
      // through the determinant of the basis.
      if (n2 != 0.0 && n2 != 1.0) {
        const double n = std::sqrt(n2);
        px /= n;
        py /= n;
      }
    }
    vec[2 * k] = px;
    vec[2 * k + 1] = py;
  }
  return true;
}

inline void zero_reduction(metric_reduction& r) noexcept {
  for (double& v : r.basis) v = 0.0;
  for (double& v : r.dual_basis) v = 0.0;
  r.diag1[0] = r.diag1[1] = 0.0;
  r.diag2[0] = r.diag2[1] = 0.0;
}

inline bool eigenvalues_valid_impl(const double d[2]) noexcept {
  return d[0] > 0.0 && d[1] > 0.0 && d[0] < LARGEST_DOUBLE && d[1] < LARGEST_DOUBLE;
}

inline double size_of_eigenvalue(double d) noexcept {
  if (d == 0.0) return LARGEST_DOUBLE;
  if (d == LARGEST_DOUBLE) return 0.0;
  return 1.0 / std::sqrt(d);
}

// Any h below the floor, zero and negative values included, gives LARGEST_DOUBLE, so squaring
// cannot hide a wrong sign.
inline double eigenvalue_of_size(double h) noexcept {
  if (h < SIZE_FLOOR) return LARGEST_DOUBLE;
  if (h > SIZE_CEILING) return 0.0;
  return 1.0 / (h * h);
}

// M = l1 q1 q1^T + l2 q2 q2^T.
inline void metric_from_dual(const metric_reduction& r, double l1, double l2, metric& out) noexcept {
  const double* q = r.dual_basis;
  out.m11 = l1 * q[0] * q[0] + l2 * q[2] * q[2];
  out.m12 = l1 * q[0] * q[1] + l2 * q[2] * q[3];
  out.m22 = l1 * q[1] * q[1] + l2 * q[3] * q[3];
}

inline bool reduction_impl(metric_reduction& r, const metric& m1, const metric& m2) noexcept {
  double mu[2];
  if (!generalized_eigen_impl(m1, m2, mu, r.basis, true)) {
    zero_reduction(r);
    return false;
  }
  const double p1x = r.basis[0], p1y = r.basis[1], p2x = r.basis[2], p2y = r.basis[3];
  const double d = p1x * p2y - p1y * p2x;
  // The basis is invertible for any successful eigen-solve unless its vectors underflowed.
  if (!(d != 0.0) || !std::isfinite(d)) {
    zero_reduction(r);
    return false;
  }
  // Inverse of the 2x2 matrix with columns p1 and p2, stored row by row, which is the form
  // metric_from_dual reads.
  r.dual_basis[0] = p2y / d;
  r.dual_basis[1] = -p2x / d;
  r.dual_basis[2] = -p1y / d;
  r.dual_basis[3] = p1x / d;
  r.diag1[0] = quadratic_form(m1, p1x, p1y);
  r.diag1[1] = quadratic_form(m1, p2x, p2y);
  // From M2 p = mu M1 p it follows that p^T M2 p = mu p^T M1 p, so M2 needs no evaluation of its
  // own.
  r.diag2[0] = mu[0] * r.diag1[0];
  r.diag2[1] = mu[1] * r.diag1[1];
  return true;
}

inline bool interpolate_impl(const metric_reduction& r, double t, metric& out) noexcept {
  if (!eigenvalues_valid_impl(r.diag1) || !eigenvalues_valid_impl(r.diag2)) return false;
  // Both diagonals are valid, so the sizes are plain inverse square roots.
  const double h1[2] = {1.0 / std::sqrt(r.diag1[0]), 1.0 / std::sqrt(r.diag1[1])};
  const double h2[2] = {1.0 / std::sqrt(r.diag2[0]), 1.0 / std::sqrt(r.diag2[1])};
  // Sizes are interpolated, not eigenvalues: diagonals 4 and 0.25 mean sizes 0.5 and 2, so t = 0.5
  // gives 1.25 and the eigenvalue 0.64.
  const double h[2] = {h1[0] + t * (h2[0] - h1[0]), h1[1] + t * (h2[1] - h1[1])};
  // A NaN or infinite t (from a 0/0 upstream) would otherwise yield a NaN metric reported
  // as a success.
  if (!std::isfinite(h[0]) || !std::isfinite(h[1])) {
    out = metric(0.0, 0.0, 0.0);
    return false;
  }
  const double hmin = std::fmin(h[0], h[1]);
  const double hmax = std::fmax(h[0], h[1]);
  // For t in [0, 1] a size stays between two positive finite ones, so only extrapolation needs
  // this test.
  if ((t < 0.0 || t > 1.0) && (hmin <= 0.0 || hmax >= LARGEST_DOUBLE)) {
    out = metric(0.0, 0.0, 0.0);
    return false;
  }
  double l1, l2;
  if (hmin > SIZE_FLOOR && hmax < SIZE_CEILING) {
    l1 = 1.0 / (h[0] * h[0]);
    l2 = 1.0 / (h[1] * h[1]);
  } else {
    // Sizes above SIZE_CEILING give the eigenvalue 0 (a singular metric, which the validity
    // test rejects); only diagonals near the smallest subnormal can produce them.
    l1 = eigenvalue_of_size(h[0]);
    l2 = eigenvalue_of_size(h[1]);
  }
  metric_from_dual(r, l1, l2, out);
  return true;
}

// Union (take_smaller_eigenvalue) or intersection of two metrics.
inline bool combine(const metric& a_in, const metric& b_in, metric& out, bool union_op) noexcept {
  const metric a = a_in, b = b_in;  // out may alias a or b
  metric_reduction r;
  if (!reduction_impl(r, a, b)) return false;
  // For diag(1, 4) and diag(4, 1) the diagonals are (4, 1) and (1, 4). The union takes (1, 1),
  // size 1 both ways, and the intersection (4, 4), size 0.5.
  double l[2];
  for (int k = 0; k < 2; ++k)
    l[k] = union_op ? std::fmin(r.diag1[k], r.diag2[k]) : std::fmax(r.diag1[k], r.diag2[k]);
  // Copying the input avoids the rounding of a rebuild, so combining a metric with one that does
  // not change it leaves its bits alone. A tie goes to a.
  if (r.diag1[0] == l[0] && r.diag1[1] == l[1]) {
    out = a;
    return true;
  }
  if (r.diag2[0] == l[0] && r.diag2[1] == l[1]) {
    out = b;
    return true;
  }
  const double lmax = std::fmax(l[0], l[1]);
  // Otherwise out keeps its old value although the result is true, so a caller must give out a
  // meaningful value beforehand.
  if (lmax < LARGEST_DOUBLE) {
    metric_from_dual(r, l[0], l[1], out);
    return lmax > 0.0;
  }
  return true;
}

}  // namespace

bool eigenvalues_2x2(double a, double b, double c, double& small, double& large) noexcept {
  return eigenvalues_impl(a, b, c, small, large);
}

bool eigen_2x2(const metric& m, double eigenvalues[2], double vectors[4], bool normalise) noexcept {
  return eigen_impl(m.m11, m.m12, m.m22, eigenvalues, vectors, normalise);
}

bool generalized_eigen_2x2(const metric& m1, const metric& m2, double mu[2], double vectors[4],
                           bool normalise) noexcept {
  return generalized_eigen_impl(m1, m2, mu, vectors, normalise);
}

bool cholesky_2x2(const metric& m, double f[3]) noexcept {
  const double a = m.m11, b = m.m12, c = m.m22;
  // With a zero first column the general formulas would divide by 0; the factor is then just
  // sqrt(c) in the last place.
  if (a == 0.0 && b == 0.0) {
    f[0] = 0.0;
    f[1] = 0.0;
    if (!(c >= 0.0)) {
      f[2] = 0.0;
      return false;
    }
    f[2] = std::sqrt(c);
    return true;
  }
  // A zero a with a non-zero b is indefinite and fails here too. This return and the next leave f
  // unwritten.
  if (!(a > 0.0)) return false;
  const double det = a * c - b * b;
  if (!(det >= 0.0)) return false;
  const double s = std::sqrt(a);
  f[0] = s;
  f[1] = b / s;
  // This is sqrt(c - b^2 / a). For (4, 2, 5) the determinant is 16 and the factor is (2, 1, 2).
  f[2] = std::sqrt(det) / s;
  return true;
}

bool simultaneous_reduction(metric_reduction& r, const metric& m1, const metric& m2) noexcept {
  return reduction_impl(r, m1, m2);
}

void sizes_from_eigenvalues(const double d[2], double h[2]) noexcept {
  if (eigenvalues_valid_impl(d)) {
    h[0] = 1.0 / std::sqrt(d[0]);
    h[1] = 1.0 / std::sqrt(d[1]);
    return;
  }
  h[0] = size_of_eigenvalue(d[0]);
  h[1] = size_of_eigenvalue(d[1]);
}

bool eigenvalues_valid(const double d[2]) noexcept { return eigenvalues_valid_impl(d); }

bool interpolate_reduced_metric(const metric_reduction& r, double t, metric& out) noexcept {
  return interpolate_impl(r, t, out);
}

namespace {

// Between two equal metrics every point has that metric: answered without the reduction,
// whose rounding would otherwise make a constant field drift in its last bits.
inline bool constant_pair(const metric& a, const metric& b, double t) noexcept {
  // The tests on the entries and on t send an invalid metric or an outside t through the
  // reduction, which applies its own checks.
  return a.m11 == b.m11 && a.m12 == b.m12 && a.m22 == b.m22 && t >= 0.0 && t <= 1.0 && a.m11 > 0.0 &&
         a.m11 < LARGEST_DOUBLE && std::fabs(a.m12) < LARGEST_DOUBLE && a.m22 < LARGEST_DOUBLE &&
         a.m11 * a.m22 - a.m12 * a.m12 > 0.0;
}

// Comparing bits keeps 0.0 and -0.0 apart, so a memo hit means exactly the same input. Only the
// three entries are compared.
inline bool same_bits(const metric& x, const metric& y) noexcept {
  const double u[3] = {x.m11, x.m12, x.m22};
  const double v[3] = {y.m11, y.m12, y.m22};
  return std::memcmp(u, v, sizeof u) == 0;
}

}  // namespace

bool interpolate_metric_pair(const metric& a, const metric& b, double t, metric& out) noexcept {
  if (constant_pair(a, b, t)) {
    out = a;
    return true;
  }
  metric_reduction r;
  if (!reduction_impl(r, a, b)) return false;
  return interpolate_impl(r, t, out);
}

bool interpolate_metric_pair(const metric& a, const metric& b, double t, metric& out, metric_pair_memo& memo) noexcept {
  if (constant_pair(a, b, t)) {
    out = a;
    return true;
  }
  const metric_pair_memo::entry* hit = nullptr;
  // The order of the pair counts: (b, a) does not match an entry for (a, b), whose reduction has
  // the roles of the diagonals swapped.
  for (unsigned k = 0; k < memo.used && hit == nullptr; ++k)
    if (same_bits(memo.entries[k].a, a) && same_bits(memo.entries[k].b, b)) hit = &memo.entries[k];
  if (hit == nullptr) {
    metric_pair_memo::entry& e = memo.entries[memo.next];
    // The index wraps after four entries, so a fifth distinct pair replaces the first. The memo is
    // written here, so threads must not share one without locking.
    memo.next = (memo.next + 1) % metric_pair_memo::ENTRIES;
    if (memo.used < metric_pair_memo::ENTRIES) ++memo.used;
    e.a = a;
    e.b = b;
    // A failed reduction is kept as well, so the same bad pair is refused next time without
    // solving again.
    e.reduced = reduction_impl(e.r, a, b);
    hit = &e;
  }
  if (!hit->reduced) return false;
  return interpolate_impl(hit->r, t, out);
}

bool metric_union(const metric& a, const metric& b, metric& out) noexcept {
  return combine(a, b, out, true);
}

bool metric_intersection(const metric& a, const metric& b, metric& out) noexcept {
  return combine(a, b, out, false);
}

bool metric_is_valid(const metric& m) noexcept {
  if (!std::isfinite(m.m11) || !std::isfinite(m.m12) || !std::isfinite(m.m22)) return false;
  double small = 0.0, large = 0.0;
  const bool finite = eigenvalues_impl(m.m11, m.m12, m.m22, small, large);
  // The smaller eigenvalue decides for both. For (1, 2, 1) it is -1, so the metric is rejected
  // although its diagonal is positive.
  return finite && small > 0.0;
}

}  // namespace brindor
