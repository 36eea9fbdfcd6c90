// Delaunay measure: how far a point lies inside (< 1) or outside (> 1) the circumcircle of
// a triangle, in the anisotropic metric field, with the circumcircle routines it rests on.
//
// Method: the squared ratio |P - c|^2 / R^2 is taken in the space mapped by the upper
// Cholesky factor of a metric, once with the point's metric and once with each corner's;
// the measure is the geometric mean of the four ratios, so that the test is symmetric
// between the point and the triangle. The circumcentre solves the 2x2 normal system on the
// two edges that include the shortest, with two rounds of residual refinement.
//
// A flat triangle (no circumcircle, including coincident corners) gives 0, so it always
// counts as containing the point; a zero circumradius or an overflow gives LARGEST_DOUBLE.
// A metric that cannot be factored with r11, r22 > 0 falls back to Euclidean vectors for
// its own ratio. Nothing here allocates; the record is scratch, one evaluation at a time.
#pragma once

#include <cstdint>

#include "measures/face_kinds.h"
#include "measures/metric_algebra.h"
#include "measures/metric_factor.h"
#include "pexum/dense2d.h"

namespace brindor {

// Circumcircle of the triangle (ids[0], ids[1], ids[2]): squared radius and centre. A flat
// triangle is told by the squared radius LARGEST_DOUBLE (its centre is then not meaningful).
void circumcircle_T3(const zorv::dense2D<double>& pos, const std::uint32_t ids[3], double& radius2,
                     double centre[2]) noexcept;

// The same on packed points (x, y per point) named by order[0..2].
void circumcircle_packed_T3(const double* points, const std::uint32_t order[3], double& radius2,
                            double centre[2]) noexcept;

// |P - centre|^2 / R^2 for the packed point k and the circumcircle of the points named by
// order: 0 for a flat triangle, LARGEST_DOUBLE for a zero radius.
double incircle_ratio(const std::uint32_t order[3], const double* points, std::uint32_t k) noexcept;

template <class Face>
struct Delaunay_measure_anisotropic;

// Work record of the Delaunay measure of triangles.
template <>
struct Delaunay_measure_anisotropic<durev::faceT3> {
  std::uint32_t order[4] = {0, 1, 2, durev::NO_NODE};  // the circumcircle reads the first three
  double factor[3] = {0.0, 0.0, 0.0};                  // r11, r12, r22 of the last metric
  double vectors[4][2] = {};      // 0: (0, 0); 1, 2: corners 1, 2 - corner 0; 3: point - corner 0
  double transformed[4][2] = {};  // R times the vectors, or the vectors
  std::uint8_t anisotropic = 1;   // 0: plain Euclidean test

  Delaunay_measure_anisotropic() noexcept = default;
  explicit Delaunay_measure_anisotropic(bool aniso) noexcept : anisotropic(aniso ? 1 : 0) {}

  // Measure of the point node `point` against the triangle ids[0..2].
  double operator()(const zorv::dense2D<double>& pos, const std::uint32_t ids[3], std::uint32_t point,
                    const zorv::dense2D<double>& metrics) noexcept;
};

using Delaunay_measure_T3 = Delaunay_measure_anisotropic<durev::faceT3>;

// The record's measure of the point node `point` against the triangle ids[0..2] with the
// factor of the point's metric given, as metric_factor_of(metrics.col(point)) gives it:
// the same value, for loops that measure one point against many triangles.
double delaunay_measure_T3(Delaunay_measure_T3& record, const zorv::dense2D<double>& pos, const std::uint32_t ids[3],
                           std::uint32_t point, const zorv::dense2D<double>& metrics,
                           const metric_factor_T3& point_factor) noexcept;

// Fills the record's vectors relative to triangle node 0.
void set_delaunay_vectors(Delaunay_measure_T3& record, const zorv::dense2D<double>& pos,
                          const std::uint32_t ids[3], std::uint32_t point) noexcept;

// Factors the metric (m11, m12, m22) into the record and maps the vectors by it (or copies
// them unchanged when the metric is not usable). Returns whether it was usable.
bool transform_by_metric_T3(Delaunay_measure_T3& record, const double m[3]) noexcept;

}  // namespace brindor
