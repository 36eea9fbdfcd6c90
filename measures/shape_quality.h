// Shape quality of triangles and quadrangles, Euclidean and in the anisotropic metric of
// their nodes, and the mesh-wide figures built on it (refresh of the stored qualities, Qmin,
// mean, minimum over a list, threshold tests over element lists).
//
// Method. Triangle: q = 2 sqrt(3) (a x b) / (Lmax (La + Lb + Lc)), the cross product taken
// on the two edges that include the shortest. Quadrangle: q = 4 sqrt(2) min_i c_i /
// (max(Dmax, Emax) P) with c_i the cross product of the edges at corner i, Dmax the longer
// diagonal, Emax the longest edge and P the perimeter. Both are 1 for the ideal element,
// 0 for a degenerate one, negative when the corners turn clockwise, and clamped to [-1, 1].
// In a metric: at each corner i the element is mapped by the upper Cholesky factor R_i of
// the corner's metric and measured isotropically; the result is the sign-keeping geometric
// mean of the corner values, 0 as soon as one is 0 or two differ in sign. A corner whose
// metric cannot be factored with r11, r22 > 0 is measured isotropically when it comes
// first and skipped otherwise. A non-finite value counts as 0.
//
// The work record is scratch: one evaluation at a time. Nothing here allocates except the
// refresh's resize and the list tests' appends.
#pragma once

#include <cstdint>

#include "measures/face_kinds.h"
#include "measures/metric_algebra.h"
#include "measures/metric_factor.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Isotropic triangle quality from two edge vectors a and b leaving the same corner.
double shape_quality_T3(double ax, double ay, double bx, double by) noexcept;

// Isotropic quadrangle quality of the packed points (x, y per point) with indices idx[0..3].
double shape_quality_Q4(const double* points, const std::uint32_t idx[4]) noexcept;

// Triangle quality of three nodes: signed with 2 position rows, unsigned in 3-D (3 or more
// rows), 0 with fewer than 2 rows.
double shape_quality_nodes_T3(const zorv::dense2D<double>& pos, std::uint32_t n0, std::uint32_t n1,
                              std::uint32_t n2) noexcept;

// Work record of the anisotropic shape measure over a face kind (durev::face_mix: four
// corner slots, a fourth id of NO_NODE marking a triangle; durev::faceT3: three corners).
template <class Face>
struct shape_quality_measure_anisotropic {
  static constexpr unsigned corner_slots = Face::max_corners;

  std::uint32_t order[corner_slots];      // local node order; NO_NODE past the used corners
  double factor[3] = {0.0, 0.0, 0.0};     // r11, r12, r22 of the last factored metric
  double vectors[corner_slots][2] = {};   // corner - last corner; the last corner's is (0, 0)
  double transformed[corner_slots][2] = {};  // R times the vectors, or the vectors

  shape_quality_measure_anisotropic() noexcept {
    for (unsigned i = 0; i < corner_slots; ++i) order[i] = i;
  }

  // Quality of the element with node ids ids[0..corner_slots-1], positions and metrics read
  // from the matrices' columns.
  double operator()(const zorv::dense2D<double>& pos, const zorv::dense2D<double>& metrics,
                    const std::uint32_t* ids) noexcept;
};

extern template struct shape_quality_measure_anisotropic<durev::face_mix>;
extern template struct shape_quality_measure_anisotropic<durev::faceT3>;

using shape_measure_mix = shape_quality_measure_anisotropic<durev::face_mix>;
using shape_measure_T3 = shape_quality_measure_anisotropic<durev::faceT3>;

// Anisotropic quality of a quadrangle, or of a triangle when ids[3] is NO_NODE.
double shape_quality_aniso_Q4(shape_measure_mix& record, const zorv::dense2D<double>& pos,
                              const zorv::dense2D<double>& metrics, const std::uint32_t ids[4]) noexcept;

// Anisotropic quality of a triangle.
double shape_quality_aniso_T3(shape_measure_T3& record, const zorv::dense2D<double>& pos,
                              const zorv::dense2D<double>& metrics, const std::uint32_t ids[3]) noexcept;

// shape_quality_aniso_T3 with the factor of the first corner's metric given, as
// metric_factor_of(metrics.col(ids[0])) gives it: the same value, for loops over triangles
// that share their first corner.
double shape_quality_aniso_T3(shape_measure_T3& record, const zorv::dense2D<double>& pos,
                              const zorv::dense2D<double>& metrics, const std::uint32_t ids[3],
                              const metric_factor_T3& first) noexcept;
// The same with the last cube root left to the caller: `cube` is set when the value
// returned is the cube of the quality (a positive quality measured at three corners),
// whose root std::pow(value, 1.0 / 3.0) is the quality bit for bit; the value is the
// quality itself otherwise.
double shape_quality_aniso_T3_cubed(shape_measure_T3& record, const zorv::dense2D<double>& pos,
                                    const zorv::dense2D<double>& metrics, const std::uint32_t ids[3],
                                    const metric_factor_T3& first, bool& cube) noexcept;

// shape_quality_aniso_Q4 and shape_quality_aniso_T3 with the factor of every corner's
// metric given, corners[i] as metric_factor_of(metrics.col(ids[i])) gives it: the same
// value, for loops that measure elements again and again with unchanged metrics.
double shape_quality_aniso_factored_Q4(shape_measure_mix& record, const zorv::dense2D<double>& pos,
                                       const zorv::dense2D<double>& metrics, const std::uint32_t ids[4],
                                       const metric_factor_T3 corners[4]) noexcept;
double shape_quality_aniso_factored_T3(shape_measure_T3& record, const zorv::dense2D<double>& pos,
                                       const zorv::dense2D<double>& metrics, const std::uint32_t ids[3],
                                       const metric_factor_T3 corners[3]) noexcept;

// Anisotropic quality over packed points and one metric per point, indexed by idx[0..3]
// (idx[3] = NO_NODE for a triangle).
double shape_quality_aniso_packed(shape_measure_mix& record, const double* points, const metric* metrics,
                                  const std::uint32_t idx[4]) noexcept;

// Recomputes the stored quality of every element slot of a 3-row (T3) or 4-row (Q4)
// connectivity into `qualities` (resized to the slot count, 0.0 for slots not evaluated).
// Removed slots are skipped; with coloured_only also slots past the colour array and
// slots outside every sub-domain. Returns the smallest value computed (1.0 if none), or
// 0.0 when the array cannot be resized or a value is not finite (that value is stored as
// 0.0 and the refresh goes on).
double update_element_qualities_T3(shape_measure_T3& record, const zorv::dense2D<double>& pos,
                                   const zorv::dense2D<double>& metrics,
                                   const zorv::dense2D<std::uint32_t>& connectivity,
                                   const zorv::dense1D<std::uint32_t>& colors,
                                   zorv::dense1D<double>& qualities, bool coloured_only) noexcept;
double update_element_qualities_Q4(shape_measure_mix& record, const zorv::dense2D<double>& pos,
                                   const zorv::dense2D<double>& metrics,
                                   const zorv::dense2D<std::uint32_t>& connectivity,
                                   const zorv::dense1D<std::uint32_t>& colors,
                                   zorv::dense1D<double>& qualities, bool coloured_only) noexcept;

// Smallest stored quality over the live slots (within the colour array, colour below
// REMOVED_COLOR); 0.0 when none is live. A NaN quality counts as 0.
double qmin_live_elements(const zorv::dense1D<double>& qualities,
                          const zorv::dense1D<std::uint32_t>& colors) noexcept;

// Mean stored quality over the same slots; 0.0 when none is live. A NaN quality counts as 0.
double mean_element_quality(const zorv::dense1D<double>& qualities,
                            const zorv::dense1D<std::uint32_t>& colors) noexcept;

// Smallest stored quality of the listed element ids, from 1.0 (values above 1.0 never
// count); 1.0 for an empty range. A NaN quality counts as 0.
double min_element_quality(const zorv::dense1D<double>& qualities, const std::uint32_t* first,
                           const std::uint32_t* last) noexcept;

// Smallest anisotropic quality over the columns of a 4-row element matrix, from 1.0,
// stopping as soon as it is below the threshold; 1.0 for no column. NaN counts as 0.
double min_shape_quality_Q4(shape_measure_mix& record, const zorv::dense2D<double>& pos,
                            const zorv::dense2D<double>& metrics,
                            const zorv::dense2D<std::uint32_t>& elements, double threshold) noexcept;

// Qualities of the columns of a 3-row (T3) or 4-row (Q4) element matrix appended in order
// to `out` (emptied first), stopping after the first one that is not above the threshold.
// True when every column was evaluated without stopping. Throws std::bad_alloc when the
// list cannot grow.
bool shape_qualities_above_T3(shape_measure_T3& record, const zorv::dense2D<double>& pos,
                              const zorv::dense2D<double>& metrics,
                              const zorv::dense2D<std::uint32_t>& elements, zorv::dense1D<double>& out,
                              double threshold);
bool shape_qualities_above_Q4(shape_measure_mix& record, const zorv::dense2D<double>& pos,
                              const zorv::dense2D<double>& metrics,
                              const zorv::dense2D<std::uint32_t>& elements, zorv::dense1D<double>& out,
                              double threshold);

// Blend of a size quality s and a shape quality q with the shape exponent w:
// q when w >= 1, else s (q / s)^w = s^(1-w) q^w. A non-positive q is returned as it is (0
// for NaN) and a non-positive s gives 0, where the power would have no real value.
double blend_quality(double w, double s, double q) noexcept;

}  // namespace brindor
