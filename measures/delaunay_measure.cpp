// Delaunay measure of triangles and the circumcircle routines.
#include "measures/delaunay_measure.h"

#include <cmath>

#include "mesh/geometric_solvers.h"

namespace brindor {

namespace {

constexpr double FLAT_RATIO = 1e-12;          // det below this times b^2: no circumcircle
constexpr unsigned CIRCUMCENTRE_REFINE_STEPS = 2;

inline void circumcircle_points(const double* p0, const double* p1, const double* p2, double& radius2,
                                double centre[2]) noexcept {
  double ux = p0[0] - p2[0], uy = p0[1] - p2[1];
  double vx = p1[0] - p2[0], vy = p1[1] - p2[1];
  const double wx = p1[0] - p0[0], wy = p1[1] - p0[1];
  double uu = ux * ux + uy * uy;
  double vv = vx * vx + vy * vy;
  const double ww = wx * wx + wy * wy;
  const double* base = p2;
  if (ww < uu && ww < vv) {  // keep the shortest edge among the two used
    base = p0;
    ux = p2[0] - p0[0];
    uy = p2[1] - p0[1];
    vx = wx;
    vy = wy;
    uu = ux * ux + uy * uy;
    vv = ww;
  }
  const double b = ux * vx + uy * vy;
  const double det = uu * vv - b * b;
  // det = 0 also passes "det >= 1e-12 b^2" when b = 0, which is exactly the case of two
  // coincident corners: the solve would divide by zero and give a NaN measure.
  if (!(det > 0.0) || !(det >= FLAT_RATIO * b * b)) {
    radius2 = LARGEST_DOUBLE;
    centre[0] = base[0];
    centre[1] = base[1];
    return;
  }
  double s = 0.0, t = 0.0;
  solve_sym_2x2_refined(uu, b, vv, 1.0 / det, uu, vv, s, t, CIRCUMCENTRE_REFINE_STEPS);
  s = s * 0.5;
  t = t * 0.5;
  const double cx = s * ux + t * vx;
  const double cy = s * uy + t * vy;
  radius2 = cx * cx + cy * cy;
  // A circumcircle too large to represent belongs to a triangle flat at machine scale.
  if (!(radius2 < LARGEST_DOUBLE)) radius2 = LARGEST_DOUBLE;
  centre[0] = base[0] + cx;
  centre[1] = base[1] + cy;
}

inline double squared_distance(const double* p, const double* c) noexcept {
  const double dx = p[0] - c[0], dy = p[1] - c[1];
  return dx * dx + dy * dy;
}

// Upper factor with r11, r22 > 0 and every entry finite.
inline bool usable_factor(const double* m, double* f) noexcept {
  const double a = m[0], b = m[1], c = m[2];
  if (a == 0.0 && b == 0.0) {
    f[0] = 0.0;
    f[1] = 0.0;
    f[2] = c >= 0.0 ? std::sqrt(c) : 0.0;
    return false;
  }
  if (!(a > 0.0)) return false;
  const double det = a * c - b * b;
  if (!(det >= 0.0)) return false;
  const double r11 = std::sqrt(a);
  f[0] = r11;
  f[1] = b / r11;
  f[2] = std::sqrt(det) / r11;
  return f[0] > 0.0 && f[2] > 0.0 && f[0] < LARGEST_DOUBLE && f[2] < LARGEST_DOUBLE &&
         std::fabs(f[1]) < LARGEST_DOUBLE;
}

// Transformed vectors j = 1..3 = R v_j (vector 0 stays at the origin), or the vectors.
inline bool transform(Delaunay_measure_T3& r, const double* m) noexcept {
  if (usable_factor(m, r.factor)) {
    const double r11 = r.factor[0], r12 = r.factor[1], r22 = r.factor[2];
    r.transformed[0][0] = 0.0;
    r.transformed[0][1] = 0.0;
    for (int j = 1; j < 4; ++j) {
      r.transformed[j][0] = r11 * r.vectors[j][0] + r12 * r.vectors[j][1];
      r.transformed[j][1] = r22 * r.vectors[j][1];
    }
    return true;
  }
  for (int j = 0; j < 4; ++j) {
    r.transformed[j][0] = r.vectors[j][0];
    r.transformed[j][1] = r.vectors[j][1];
  }
  return false;
}

inline double ratio_of_packed(const std::uint32_t order[3], const double* points, std::uint32_t k) noexcept {
  double radius2, centre[2];
  circumcircle_points(points + 2 * std::size_t(order[0]), points + 2 * std::size_t(order[1]),
                      points + 2 * std::size_t(order[2]), radius2, centre);
  if (radius2 == LARGEST_DOUBLE) return 0.0;
  if (radius2 == 0.0) return LARGEST_DOUBLE;
  return squared_distance(points + 2 * std::size_t(k), centre) / radius2;
}

}  // namespace

void circumcircle_T3(const zorv::dense2D<double>& pos, const std::uint32_t ids[3], double& radius2,
                     double centre[2]) noexcept {
  circumcircle_points(pos.col(ids[0]), pos.col(ids[1]), pos.col(ids[2]), radius2, centre);
}

void circumcircle_packed_T3(const double* points, const std::uint32_t order[3], double& radius2,
                            double centre[2]) noexcept {
  circumcircle_points(points + 2 * std::size_t(order[0]), points + 2 * std::size_t(order[1]),
                      points + 2 * std::size_t(order[2]), radius2, centre);
}

double incircle_ratio(const std::uint32_t order[3], const double* points, std::uint32_t k) noexcept {
  return ratio_of_packed(order, points, k);
}

void set_delaunay_vectors(Delaunay_measure_T3& r, const zorv::dense2D<double>& pos, const std::uint32_t ids[3],
                          std::uint32_t point) noexcept {
  const double* p0 = pos.col(ids[0]);
  const double* p1 = pos.col(ids[1]);
  const double* p2 = pos.col(ids[2]);
  const double* p = pos.col(point);
  r.vectors[0][0] = 0.0;
  r.vectors[0][1] = 0.0;
  r.vectors[1][0] = p1[0] - p0[0];
  r.vectors[1][1] = p1[1] - p0[1];
  r.vectors[2][0] = p2[0] - p0[0];
  r.vectors[2][1] = p2[1] - p0[1];
  r.vectors[3][0] = p[0] - p0[0];
  r.vectors[3][1] = p[1] - p0[1];
}

bool transform_by_metric_T3(Delaunay_measure_T3& record, const double m[3]) noexcept {
  return transform(record, m);
}

double Delaunay_measure_anisotropic<durev::faceT3>::operator()(const zorv::dense2D<double>& pos,
                                                              const std::uint32_t ids[3], std::uint32_t point,
                                                              const zorv::dense2D<double>& metrics) noexcept {
  if (!anisotropic) {
    double radius2, centre[2];
    circumcircle_points(pos.col(ids[0]), pos.col(ids[1]), pos.col(ids[2]), radius2, centre);
    if (radius2 == LARGEST_DOUBLE) return 0.0;
    if (radius2 == 0.0) return LARGEST_DOUBLE;
    const double ratio = squared_distance(pos.col(point), centre) / radius2;
    return ratio < LARGEST_DOUBLE ? ratio : LARGEST_DOUBLE;
  }
  set_delaunay_vectors(*this, pos, ids, point);
  transform(*this, metrics.col(point));
  double q = ratio_of_packed(order, &transformed[0][0], 3);
  if (!(q < LARGEST_DOUBLE)) q = LARGEST_DOUBLE;
  for (int i = 0; i < 3; ++i) {
    if (q >= LARGEST_DOUBLE) return q;
    transform(*this, metrics.col(ids[i]));
    double radius2, centre[2];
    circumcircle_points(transformed[order[0]], transformed[order[1]], transformed[order[2]], radius2, centre);
    if (radius2 == LARGEST_DOUBLE) {
      q = 0.0;
    } else if (radius2 == 0.0) {
      q = LARGEST_DOUBLE;
    } else {
      const double r = squared_distance(transformed[3], centre) / radius2;
      if (!(r < LARGEST_DOUBLE))
        q = LARGEST_DOUBLE;
      else
        q = q * r;
      if (q > LARGEST_DOUBLE) q = LARGEST_DOUBLE;  // the product overflowed
    }
  }
  if (q >= LARGEST_DOUBLE) return q;
  return std::sqrt(std::sqrt(q));
}

}  // namespace brindor
