// Algebra of 2x2 metric tensors: eigen-pairs, the generalised eigenproblem, the upper
// Cholesky factor, the simultaneous reduction of two metrics to a common basis, the
// interpolation of sizes along that basis, union and intersection, and the validity test
// applied to every node metric.
//
// Method: two metrics M1, M2 are reduced by the generalised eigenvectors p_k of
// M2 p = mu M1 p (found through the congruence T^T M1 T = a1 det1 I). In the basis P = [p1 p2]
// both are diagonal: Mi = sum_k diag_i[k] q_k q_k^T with q_k the rows of P^-1, and the size
// of Mi along p_k is diag_i[k]^(-1/2). Interpolation varies these sizes linearly.
//
// Everything here works on fixed-size records on the stack and allocates nothing.
#pragma once

#include <cstdint>

#include "pexum/dense2d.h"
#include "pexum/symmetric_fixed.h"

namespace brindor {

// A metric tensor (m11, m12, m22). The length of e under M is sqrt(e^T M e); the size of M
// along a unit direction u is 1 / sqrt(u^T M u).
using metric = zorv::symmetric_fixed<double, 2>;

// The largest double, the "unbounded" value of sizes, eigenvalues and measures.
inline constexpr double LARGEST_DOUBLE = 1.7976931348623157e308;

// Two metrics in a common basis (see the header comment).
struct metric_reduction {
  double basis[4];       // p1.x, p1.y, p2.x, p2.y: unit common directions (columns of P)
  double dual_basis[4];  // q1.x, q1.y, q2.x, q2.y: rows of P^-1
  double diag1[2];       // p_k^T M1 p_k
  double diag2[2];       // p_k^T M2 p_k
};

// Metric stored in column `id` of a 3 x n metric matrix.
inline metric metric_at(const zorv::dense2D<double>& metrics, std::uint32_t id) noexcept {
  const double* c = metrics.col(id);
  return metric(c[0], c[1], c[2]);
}
inline void store_metric(zorv::dense2D<double>& metrics, std::uint32_t id, const metric& m) noexcept {
  double* c = metrics.col(id);
  c[0] = m.m11;
  c[1] = m.m12;
  c[2] = m.m22;
}

// Eigenvalues of [a b; b c], smaller first, with a repair of the cancellation in the
// smaller (or larger) one through the determinant. Both outputs are written; false when
// either is not finite.
bool eigenvalues_2x2(double a, double b, double c, double& small, double& large) noexcept;

// Eigenvalues as above and eigenvectors (first.x, first.y, second.x, second.y), the first
// belonging to the smaller eigenvalue, the second its quarter turn. With `normalise` the
// first vector has unit length. False, vectors not written, when an eigenvalue is not finite.
bool eigen_2x2(const metric& m, double eigenvalues[2], double vectors[4], bool normalise) noexcept;

// mu and p with M2 p = mu M1 p, smaller mu first. False unless m11 of M1 is non-zero and
// det(M1) > 0, or when the inner eigenproblem fails.
bool generalized_eigen_2x2(const metric& m1, const metric& m2, double mu[2], double vectors[4],
                           bool normalise) noexcept;

// Upper factor F = (f11, f12, f22) with M = F^T F. False when M is not positive semi-definite
// in the sense of the factorisation (the output is then not to be used).
bool cholesky_2x2(const metric& m, double factor[3]) noexcept;

// Common reduction of M1 and M2. False, with every field zeroed, when M1 fails the
// positive-definiteness test of generalized_eigen_2x2 or the reduction degenerates.
bool simultaneous_reduction(metric_reduction& r, const metric& m1, const metric& m2) noexcept;

// Sizes 1/sqrt(d_k). When one value is not in (0, LARGEST_DOUBLE), each value is mapped
// separately: 0 gives LARGEST_DOUBLE, LARGEST_DOUBLE gives 0.
void sizes_from_eigenvalues(const double d[2], double h[2]) noexcept;

// True iff both values lie in (0, LARGEST_DOUBLE).
bool eigenvalues_valid(const double d[2]) noexcept;

// Metric at t between the reduced metrics (t = 0: M1, t = 1: M2), sizes varying linearly
// along the common directions. False, output not written, when a diagonal is not valid.
// False with the zero metric when t or an interpolated size is not finite, or when an
// extrapolation (t outside [0, 1]) gives a size <= 0 or >= LARGEST_DOUBLE.
bool interpolate_reduced_metric(const metric_reduction& r, double t, metric& out) noexcept;

// The pair step of every interpolation: simultaneous_reduction(a, b) then
// interpolate_reduced_metric(t).
bool interpolate_metric_pair(const metric& a, const metric& b, double t, metric& out) noexcept;

// Reductions of recent metric pairs (by their bits), for interpolations that meet the same
// pair again and again (the edges of the triangles a walk ends in). A few entries, replaced
// in turn.
struct metric_pair_memo {
  static constexpr unsigned ENTRIES = 4;
  struct entry {
    metric a, b;
    metric_reduction r;
    bool reduced = false;  // the reduction succeeded
  };
  entry entries[ENTRIES];
  unsigned used = 0;  // entries filled
  unsigned next = 0;  // the entry replaced next
};

// interpolate_metric_pair with the reduction of (a, b) taken from the memo when it holds
// that pair, else computed and kept there: the same result, bit for bit.
bool interpolate_metric_pair(const metric& a, const metric& b, double t, metric& out, metric_pair_memo& memo) noexcept;

// The larger size of A and B in each common direction. A bit copy of A (or of B) when it
// already is the result. False, output not written, when the reduction fails; when a
// resulting eigenvalue is not below LARGEST_DOUBLE the output is left as it was (true).
bool metric_union(const metric& a, const metric& b, metric& out) noexcept;

// The smaller size in each common direction; otherwise as metric_union.
bool metric_intersection(const metric& a, const metric& b, metric& out) noexcept;

// Validity of a node metric: all entries finite, eigenvalues finite and the smaller one > 0.
bool metric_is_valid(const metric& m) noexcept;
inline bool metric_is_valid(double m11, double m12, double m22) noexcept {
  return metric_is_valid(metric(m11, m12, m22));
}

}  // namespace brindor
