// Geometric kernels: refined 2x2 solves, robust cross products, vertex angle, segment
// intersection, barycentric coordinates and the bounding box of flagged nodes. See the header
// for the contracts; the comments here explain the branch rules.
#include "mesh/geometric_solvers.h"

#include <bit>
#include <cmath>
#include <limits>

namespace brindor {

namespace {

constexpr double LARGEST = std::numeric_limits<double>::max();

// Both corrections small relative to the updated values. Written as "not larger" so that a
// comparison involving a NaN counts as converged and ends the refinement.
bool corrections_converged(double dx, double dy, double x, double y) {
  const bool x_done = !(std::fabs(dx) > REFINE_TOLERANCE * std::fabs(x));
  const bool y_done = !(std::fabs(dy) > REFINE_TOLERANCE * std::fabs(y));
  return x_done && y_done;
}

// p x q = p.x q.y - q.x p.y.
double cross(double px, double py, double qx, double qy) { return px * qy - qx * py; }

}  // namespace

unsigned solve_2x2_refined(double a, double b, double c, double d, double inv, double r1,
                           double r2, double& x, double& y, unsigned steps) {
  x = (d * r1 - c * r2) * inv;
  y = (a * r2 - b * r1) * inv;
  unsigned done = 0;
  while (done < steps) {
    const double e1 = r1 - (c * y + a * x);
    const double e2 = r2 - (d * y + b * x);
    const double dy = (a * e2 - b * e1) * inv;
    const double dx = (d * e1 - c * e2) * inv;
    x = x + dx;
    y = y + dy;
    ++done;
    if (corrections_converged(dx, dy, x, y)) break;
  }
  return steps - done;
}

double robust_cross_norm_3D(double ux, double uy, double uz, double wx, double wy, double wz) {
  const double dx = wx - ux;
  const double dy = wy - uy;
  const double dz = wz - uz;
  const double uu = ux * ux + uy * uy + uz * uz;
  const double ww = wx * wx + wy * wy + wz * wz;
  const double dd = dx * dx + dy * dy + dz * dz;
  // u x d equals u x w (u x u = 0) but cancels less when w is close to u.
  const bool plain = dd >= std::min(uu, ww);
  const double vx = plain ? wx : dx;
  const double vy = plain ? wy : dy;
  const double vz = plain ? wz : dz;
  const double cx = uy * vz - uz * vy;
  const double cy = uz * vx - ux * vz;
  const double cz = ux * vy - uy * vx;
  return std::sqrt(cx * cx + cy * cy + cz * cz);
}

double vertex_angle_3D(const double* p0, const double* p1, const double* p2) {
  const double ax = p1[0] - p0[0], ay = p1[1] - p0[1], az = p1[2] - p0[2];
  const double bx = p2[0] - p0[0], by = p2[1] - p0[1], bz = p2[2] - p0[2];
  const double cx = ay * bz - az * by;
  const double cy = az * bx - ax * bz;
  const double cz = ax * by - ay * bx;
  const double cross_norm = std::sqrt(cx * cx + cy * cy + cz * cz);
  const double dot = ax * bx + ay * by + az * bz;
  return std::atan2(cross_norm, dot);
}

double intersect_segments_2D(const double* a0, const double* a1, const double* b0,
                             const double* b1, bool& parallel, double& s, double& t) {
  const double ux = a1[0] - a0[0], uy = a1[1] - a0[1];
  const double wx = b1[0] - b0[0], wy = b1[1] - b0[1];
  const double dx = wx - ux, dy = wy - uy;
  const double uu = ux * ux + uy * uy;
  const double ww = wx * wx + wy * wy;
  const double dd = dx * dx + dy * dy;

  // k = u x w; for nearly equal directions it is taken as u x d (the same value, less
  // cancellation). The parallel test is the same relative rule in both cases:
  // k^2 <= 1e-24 |u|^2 |w|^2, i.e. the sine of the angle is at most 1e-12.
  const double k = dd > std::min(uu, ww) ? cross(ux, uy, wx, wy) : cross(ux, uy, dx, dy);
  parallel = PARALLEL_TOLERANCE * ww * uu >= k * k;

  // Base points: the closest pair of end points, taken in the order (a0, b0), (a0, b1),
  // (a1, b0) only when strictly closer than the other three pairs, otherwise (a1, b1). Ties
  // fall to (a1, b1); the choice only affects rounding.
  auto sq = [](const double* p, const double* q) {
    const double ex = q[0] - p[0], ey = q[1] - p[1];
    return ex * ex + ey * ey;
  };
  const double d00 = sq(a0, b0), d01 = sq(a0, b1), d10 = sq(a1, b0), d11 = sq(a1, b1);
  bool base_a1 = true;
  bool base_b1 = true;
  if (d00 < d01 && d00 < d10 && d00 < d11) {
    base_a1 = false;
    base_b1 = false;
  } else if (d01 < d00 && d01 < d10 && d01 < d11) {
    base_a1 = false;
  } else if (d10 < d00 && d10 < d01 && d10 < d11) {
    base_b1 = false;
  }
  const double* pa = base_a1 ? a1 : a0;
  const double* pb = base_b1 ? b1 : b0;
  const double ex = pb[0] - pa[0], ey = pb[1] - pa[1];

  if (!parallel) {
    s = cross(ex, ey, wx, wy) / k;
    t = cross(ex, ey, ux, uy) / k;
    if (base_a1) s = s + 1.0;
    if (base_b1) t = t + 1.0;
    return 0.0;
  }

  s = LARGEST;
  t = LARGEST;
  if (uu >= ww) {
    // Two zero-length segments span no line: their distance is that of the two points.
    if (uu == 0.0) return ex * ex + ey * ey;
    const double h = cross(ex, ey, ux, uy);
    return h * h / uu;
  }
  const double h = cross(ex, ey, wx, wy);
  return h * h / ww;
}

double barycentric_T3(const zorv::dense2D<double>& positions, const std::uint32_t* nodes,
                      const double* P, double& l0, double& l1) {
  const double* p0 = positions.col(nodes[0]);
  const double* p1 = positions.col(nodes[1]);
  const double* p2 = positions.col(nodes[2]);

  const double e0x = p0[0] - p2[0], e0y = p0[1] - p2[1];
  double e1x = p1[0] - p2[0], e1y = p1[1] - p2[1];
  const double fx = p1[0] - p0[0], fy = p1[1] - p0[1];
  // Use the shortest pair of edges from a common corner: when p0-p1 is the shortest side,
  // solve in the frame (p0 - p2, p1 - p0) and convert back at the end.
  const double ff = fx * fx + fy * fy;
  const bool replaced = ff < e0x * e0x + e0y * e0y && ff < e1x * e1x + e1y * e1y;
  if (replaced) {
    e1x = fx;
    e1y = fy;
  }

  l0 = 0.0;
  l1 = 0.0;
  const double det = e0x * e1y - e1x * e0y;
  if (P[0] == p0[0] && P[1] == p0[1]) {
    l0 = 1.0;
    return det;
  }
  if (P[0] == p1[0] && P[1] == p1[1]) {
    l1 = 1.0;
    return det;
  }
  if (det == 0.0) return 0.0;

  constexpr unsigned BARYCENTRIC_REFINE_STEPS = 2;
  solve_2x2_refined(e0x, e0y, e1x, e1y, 1.0 / det, P[0] - p2[0], P[1] - p2[1], l0, l1,
                    BARYCENTRIC_REFINE_STEPS);
  if (replaced) l0 = l0 - l1;
  return det;
}

void bounding_box_of_flagged(std::span<const std::uint32_t> flag_words, std::size_t bit_count,
                             const zorv::dense2D<double>& positions, std::span<double, 2> box_min,
                             std::span<double, 2> box_max) {
  constexpr std::size_t WORD_BITS = 32;
  box_min[0] = LARGEST;
  box_min[1] = LARGEST;
  box_max[0] = -LARGEST;
  box_max[1] = -LARGEST;
  const std::size_t n = std::min({bit_count, flag_words.size() * WORD_BITS, positions.cols()});
  for (std::size_t w = 0; w * WORD_BITS < n; ++w) {
    std::uint32_t bits = flag_words[w];
    while (bits != 0) {
      const std::size_t i = w * WORD_BITS + static_cast<std::size_t>(std::countr_zero(bits));
      bits &= bits - 1;
      if (i >= n) break;
      const double* p = positions.col(i);
      for (std::size_t k = 0; k < 2; ++k) {
        if (p[k] < box_min[k]) box_min[k] = p[k];
        if (p[k] > box_max[k]) box_max[k] = p[k];
      }
    }
  }
}

}  // namespace brindor
