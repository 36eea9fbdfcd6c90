// Delaunay measure of triangles and the circumcircle routines (their arithmetic is the
// inline kernels of measures/circumcircle_kernels.h).
#include "measures/delaunay_measure.h"

#include <cmath>

#include "measures/circumcircle_kernels.h"

namespace brindor {

namespace {

using circumcircle_kernels::squared_distance;

inline void circumcircle_points(const double* p0, const double* p1, const double* p2, double& radius2,
                                double centre[2]) noexcept {
  circumcircle_kernels::circumcircle(p0, p1, p2, radius2, centre);
}

// Writes the factor (r11, r12, r22) into f and tells whether it can be used; callers must test the
// result before mapping with it.
inline bool usable_factor(const double* m, double* f) noexcept { return circumcircle_kernels::metric_factor(m, f); }

// Transformed vectors j = 1..3 = R v_j (vector 0 stays at the origin), or the vectors.
inline bool transform(Delaunay_measure_T3& r, const double* m) noexcept {
  // The Euclidean length of R v is the metric length of v, so the plain circumcircle code then
  // works in the metric's space. For example, the factor (2, 1, 3) maps (1, 1) to (3, 3).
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
  // Without a usable factor the raw differences stand in, so the ratio becomes the Euclidean one
  // and no stale vectors from an earlier metric remain.
  for (int j = 0; j < 4; ++j) {
    r.transformed[j][0] = r.vectors[j][0];
    r.transformed[j][1] = r.vectors[j][1];
  }
  return false;
}

// Points are packed as x, y pairs, hence the stride of 2. The ratio is below 1 inside the circle,
// 1 on it and above 1 outside: for (0,0), (2,0), (0,2) the centre is (1,1) and the squared radius
// 2, so the point (3,1) gives 4 / 2 = 2.
inline double ratio_of_packed(const std::uint32_t order[3], const double* points, std::uint32_t k) noexcept {
  double radius2, centre[2];
  circumcircle_points(points + 2 * std::size_t(order[0]), points + 2 * std::size_t(order[1]),
                      points + 2 * std::size_t(order[2]), radius2, centre);
  // A flat triangle is treated as having an unbounded circle that holds every point, hence 0;
  // dividing by the sentinel would not give an exact zero.
  if (radius2 == LARGEST_DOUBLE) return 0.0;
  if (radius2 == 0.0) return LARGEST_DOUBLE;
  return squared_distance(points + 2 * std::size_t(k), centre) / radius2;
}

// set_delaunay_vectors.
inline void set_vectors(Delaunay_measure_T3& r, const zorv::dense2D<double>& pos, const std::uint32_t ids[3],
                        std::uint32_t point) noexcept {
  // Differences from corner 0 are enough because the ratio does not change under translation.
  // Slots 1 and 2 are the other corners, slot 3 is the tested point.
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

// transform with a factor computed before (the same vectors as transform by its metric).
inline void transform_by_factor(Delaunay_measure_T3& r, const metric_factor_T3& f) noexcept {
  // The factor is copied even when unusable; the flag alone decides which branch fills the
  // transformed vectors.
  for (int j = 0; j < 3; ++j) r.factor[j] = f.r[j];
  if (f.usable) {
    const double r11 = r.factor[0], r12 = r.factor[1], r22 = r.factor[2];
    r.transformed[0][0] = 0.0;
    r.transformed[0][1] = 0.0;
    for (int j = 1; j < 4; ++j) {
      r.transformed[j][0] = r11 * r.vectors[j][0] + r12 * r.vectors[j][1];
      r.transformed[j][1] = r22 * r.vectors[j][1];
    }
    return;
  }
  for (int j = 0; j < 4; ++j) {
    r.transformed[j][0] = r.vectors[j][0];
    r.transformed[j][1] = r.vectors[j][1];
  }
}

// The anisotropic measure: the ratio with the point's metric (mapped by transform_point),
// then with each corner's, combined by the geometric mean.
template <class TransformPoint>
double anisotropic_measure(Delaunay_measure_T3& r, const zorv::dense2D<double>& pos, const std::uint32_t ids[3],
                           std::uint32_t point, const zorv::dense2D<double>& metrics,
                           TransformPoint transform_point) noexcept {
  // The vectors must be set before any transform. Each transform reads them and rewrites only the
  // factor and the transformed copies, so the four metrics all start from the same differences.
  set_vectors(r, pos, ids, point);
  transform_point(r);
  double q = ratio_of_packed(r.order, &r.transformed[0][0], 3);
  // The negated comparison also catches NaN, which would pass a plain "greater than" test.
  if (!(q < LARGEST_DOUBLE)) q = LARGEST_DOUBLE;
  for (int i = 0; i < 3; ++i) {
    // Once saturated, the measure stays so: without this exit a later flat triangle would reset it
    // to 0.
    if (q >= LARGEST_DOUBLE) return q;
    transform(r, metrics.col(ids[i]));
    double radius2, centre[2];
    circumcircle_points(r.transformed[r.order[0]], r.transformed[r.order[1]], r.transformed[r.order[2]], radius2,
                        centre);
    if (radius2 == LARGEST_DOUBLE) {
      // A zero survives later finite ratios, but a later zero radius or overflowing ratio still
      // turns it into LARGEST_DOUBLE.
      q = 0.0;
    } else if (radius2 == 0.0) {
      q = LARGEST_DOUBLE;
    } else {
      const double ratio = squared_distance(r.transformed[3], centre) / radius2;
      if (!(ratio < LARGEST_DOUBLE))
        q = LARGEST_DOUBLE;
      else
        q = q * ratio;
      if (q > LARGEST_DOUBLE) q = LARGEST_DOUBLE;  // the product overflowed
    }
  }
  // The sentinel returns before the roots, which would shrink it to an ordinary-looking value.
  if (q >= LARGEST_DOUBLE) return q;
  // Fourth root of the product of four ratios: 1, 2, 2 and 4 multiply to 16 and give 2.
  return std::sqrt(std::sqrt(q));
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
  set_vectors(r, pos, ids, point);
}

bool transform_by_metric_T3(Delaunay_measure_T3& record, const double m[3]) noexcept {
  // Needs the vectors from set_delaunay_vectors first; false means the transformed vectors are the
  // untransformed ones.
  return transform(record, m);
}

double Delaunay_measure_anisotropic<durev::faceT3>::operator()(const zorv::dense2D<double>& pos,
                                                              const std::uint32_t ids[3], std::uint32_t point,
                                                              const zorv::dense2D<double>& metrics) noexcept {
  // The isotropic case works on the positions directly, reads no metric and leaves the record's
  // vectors untouched.
  if (!anisotropic) {
    double radius2, centre[2];
    circumcircle_points(pos.col(ids[0]), pos.col(ids[1]), pos.col(ids[2]), radius2, centre);
    if (radius2 == LARGEST_DOUBLE) return 0.0;
    if (radius2 == 0.0) return LARGEST_DOUBLE;
    const double ratio = squared_distance(pos.col(point), centre) / radius2;
    return ratio < LARGEST_DOUBLE ? ratio : LARGEST_DOUBLE;
  }
  // The result can be dropped because both outcomes fill the transformed vectors.
  return anisotropic_measure(*this, pos, ids, point, metrics,
                             [&](Delaunay_measure_T3& r) { (void)transform(r, metrics.col(point)); });
}

double delaunay_measure_T3(Delaunay_measure_T3& record, const zorv::dense2D<double>& pos, const std::uint32_t ids[3],
                           std::uint32_t point, const zorv::dense2D<double>& metrics,
                           const metric_factor_T3& point_factor) noexcept {
  if (!record.anisotropic) return record(pos, ids, point, metrics);
  // Only the point's factor is reused; the corners are still factored from their metrics. It must
  // come from the point's own metric for the value to match the operator's.
  return anisotropic_measure(record, pos, ids, point, metrics,
                             [&](Delaunay_measure_T3& r) { transform_by_factor(r, point_factor); });
}

}  // namespace brindor
