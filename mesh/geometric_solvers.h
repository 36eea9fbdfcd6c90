// Small geometric kernels shared by the whole library: 2x2 linear solves by Cramer's rule
// with iterative refinement, cross products in a difference form that limits cancellation,
// the angle at a vertex, the intersection of two segments, the barycentric coordinates of a
// point in a mesh triangle and the bounding box of a flagged node set.
//
// None of them allocates or keeps state. Their branch rules and tolerances are part of the
// behaviour the callers rely on (walk decisions and hence the random draws depend on them),
// so every expression is written in a fixed evaluation order; the build forbids contraction
// into fused multiply-adds.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "pexum/dense2d.h"

namespace brindor {

// Relative size of a refinement correction below which a 2x2 solve has converged.
inline constexpr double REFINE_TOLERANCE = 1e-12;
// Two directions u, v are parallel when (u x v)^2 <= PARALLEL_TOLERANCE |u|^2 |v|^2.
inline constexpr double PARALLEL_TOLERANCE = 1e-24;

// Solves a x + c y = r1, b x + d y = r2 (matrix columns (a, b) and (c, d)) with
// inv = 1 / (a d - b c) supplied by the caller, then refines for up to `steps` rounds until
// both corrections are within REFINE_TOLERANCE of the updated values (a comparison with a
// NaN counts as converged). Returns the rounds not used: steps minus the rounds done.
unsigned solve_2x2_refined(double a, double b, double c, double d, double inv, double r1,
                           double r2, double& x, double& y, unsigned steps);

// Solves a x + b y = r1, b x + c y = r2 with inv = 1 / (a c - b^2); same refinement, stop
// rule and result as solve_2x2_refined. Inline: the circumcircle kernels of the Delaunay
// measure call it for every cavity triangle.
inline unsigned solve_sym_2x2_refined(double a, double b, double c, double inv, double r1, double r2,
                                      double& x, double& y, unsigned steps) {
  x = (c * r1 - b * r2) * inv;
  y = (a * r2 - b * r1) * inv;
  unsigned done = 0;
  while (done < steps) {
    const double e1 = r1 - (b * y + a * x);
    const double e2 = r2 - (c * y + b * x);
    const double dy = (a * e2 - b * e1) * inv;
    const double dx = (c * e1 - b * e2) * inv;
    x = x + dx;
    y = y + dy;
    ++done;
    const bool x_done = !(std::fabs(dx) > REFINE_TOLERANCE * std::fabs(x));
    const bool y_done = !(std::fabs(dy) > REFINE_TOLERANCE * std::fabs(y));
    if (x_done && y_done) break;
  }
  return steps - done;
}

// u x w, twice the signed area of the triangle (0, u, w). When u and w are nearly equal
// (|w - u|^2 < min(|u|^2, |w|^2)) it is computed as u x (w - u), the same value with less
// cancellation. Inline: the point-location walk calls it up to three times per triangle.
inline double robust_cross_2D(double ux, double uy, double wx, double wy) {
  const double uu = ux * ux + uy * uy;
  const double ww = wx * wx + wy * wy;
  const double dx = wx - ux;
  const double dy = wy - uy;
  const double dd = dx * dx + dy * dy;
  if (dd >= std::min(uu, ww)) return ux * wy - wx * uy;
  return ux * dy - dx * uy;
}

// |u x w| of 3-D vectors, with the same difference form as robust_cross_2D when u and w are
// nearly equal.
double robust_cross_norm_3D(double ux, double uy, double uz, double wx, double wy, double wz);

// Unsigned angle in [0, pi] at p0 between p1 - p0 and p2 - p0 (points of 3 doubles):
// atan2(|a x b|, a . b), so coincident points give 0.
double vertex_angle_3D(const double* p0, const double* p1, const double* p2);

// Intersection of the segments a0-a1 and b0-b1 (points of 2 doubles). Writes the parallel
// flag. Not parallel: a0 + s (a1 - a0) = b0 + t (b1 - b0) at the lines' intersection (s and t
// in [0, 1] when it lies on both segments); returns 0.0. Parallel, under the rule of
// PARALLEL_TOLERANCE: s = t = the largest double; returns the squared distance between the
// two lines, measured across the longer direction (between the points when both segments
// have zero length).
double intersect_segments_2D(const double* a0, const double* a1, const double* b0,
                             const double* b1, bool& parallel, double& s, double& t);

// Barycentric coordinates (l0, l1) of point P (2 doubles) in the triangle of the three node
// ids `nodes` over the position matrix (one column per node, x and y in rows 0 and 1); the
// coordinate of node 2 is 1 - l0 - l1. Returns twice the signed area used. P equal to node 0
// or node 1 gives exactly (1, 0) or (0, 1), before any degeneracy test; otherwise a
// degenerate triangle (zero area) gives (0, 0) and returns 0.0.
double barycentric_T3(const zorv::dense2D<double>& positions, const std::uint32_t* nodes,
                      const double* P, double& l0, double& l1);

// Bounding box of the positions of the nodes whose bit is set in a bit vector of 32-bit
// words (bit i in word i / 32, bit i % 32) holding `bit_count` bits. The box starts inverted
// (min at +largest double, max at -largest double) and stays so when no bit is set. Bits
// beyond the words given or beyond the position columns name no node and are ignored.
void bounding_box_of_flagged(std::span<const std::uint32_t> flag_words, std::size_t bit_count,
                             const zorv::dense2D<double>& positions, std::span<double, 2> box_min,
                             std::span<double, 2> box_max);

}  // namespace brindor
