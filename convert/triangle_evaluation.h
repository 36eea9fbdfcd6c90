// Template evaluation on the triangle engine: given a closed polygon of mesh nodes whose
// inside is to be re-meshed, every allowed triangulation of the polygon (polygon_templates.h)
// is scored by the quality of its triangles, times a bonus, and the best is returned with
// its triangles and their shape qualities. The evaluation only reads the mesh; the caller
// commits the chosen triangles itself.
//
// Method, per variant k in table order (variants whose mask bit is set are skipped): the
// triangles are written into the back half of the output (its front half holds the best
// so far, so nothing is allocated per variant); the size term is the smallest folded
// metric length of the inner edges (only when the blend exponent w is below 1); the shape
// term is the smallest shape quality, the loop stopping at the first triangle after which
// it is not above the floor f (a quality equal to the floor rejects); the score is the
// blended quality times the bonus. A variant becomes the best when its score beats the
// best so far (starting at 0) by more than 1e-12, so the lower index wins near-ties and a
// variant needs a score above 1e-12.
#pragma once

#include <cstdint>
#include <new>
#include <span>

#include "convert/polygon_templates.h"
#include "measures/edge_quality.h"
#include "measures/face_kinds.h"
#include "measures/quality_measurer.h"
#include "measures/shape_quality.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Best-variant output when no variant is accepted.
inline constexpr std::uint64_t NO_VARIANT = 0xFFFFFFFFu;
// A variant's score must beat the best so far by more than this.
inline constexpr double TEMPLATE_SCORE_MARGIN = 1e-12;
// Largest polygon the triangulation table serves.
inline constexpr std::size_t MAX_TRIA_TEMPLATE_NODES = 6;

// What the triangle-side evaluations read of a quality measurer: the node positions and
// metrics of its engine, its shape measure record and its blend exponent w (w >= 1: shape
// quality alone).
struct triangle_measure_T3 {
  const zorv::dense2D<double>& pos;
  const zorv::dense2D<double>& metrics;
  shape_measure_T3& shape;
  double w;
};

// The view of a triangle engine's measurer (its engine is a triangle mesh store).
template <class Engine>
triangle_measure_T3 measure_view_T3(quality_measurer_global<Engine, durev::faceT3>& measurer) noexcept {
  return triangle_measure_T3{measurer.engine.pos.matrix, measurer.engine.metrics, measurer.shape, measurer.w};
}

// The evaluation over the triangulation table with a bonus term: bonus(trial) receives a
// 3-row view of the trial's triangles and returns the factor B of the score.
//
// polygon: node ids p[0..n-1] in the mesh's orientation. mask: excluded variants. Outputs:
// best (NO_VARIANT when none is accepted), elements (3 rows, the best variant's n - 2
// triangles in table order, or none), qualities (their shape qualities) and score (on entry
// the shape floor f, on exit the best score or 0). Throws std::bad_alloc when the outputs
// cannot be sized.
template <class Bonus>
void best_tria_template_with_bonus_T3(std::span<const std::uint32_t> polygon, const triangle_measure_T3& measure,
                                      std::uint32_t mask, Bonus&& bonus, std::uint64_t& best,
                                      zorv::dense2D<unsigned>& elements, zorv::dense1D<double>& qualities,
                                      double& score) {
  const double floor = score;
  best = NO_VARIANT;
  elements.clear();
  qualities.clear();
  score = 0.0;
  const std::size_t n = polygon.size();
  if (n > MAX_TRIA_TEMPLATE_NODES) return;
  const unsigned variants = tria_template_count(n);
  const std::size_t slots = n >= 2 ? n - 2 : 0;
  if (!elements.resize(3, 2 * slots, TEMPLATE_NO_NODE) || !qualities.resize(2 * slots, 0.0)) throw std::bad_alloc();
  const bool size_term = measure.w < 1.0;
  for (unsigned k = 0; k < variants; ++k) {
    if (k < 32 && (mask >> k) & 1u) continue;
    template_variant v;
    if (!tria_templates(n, k, v)) continue;
    for (unsigned u = 0; u < v.triangles; ++u)
      for (unsigned r = 0; r < 3; ++r) elements(r, slots + u) = polygon[v.elements[3 * u + r]];
    double ms = 1.0;
    if (size_term)
      for (unsigned i = 0; i < v.edges; ++i) {
        const double s = edge_size_quality(measure.pos, measure.metrics, polygon[v.inner_edges[2 * i]],
                                           polygon[v.inner_edges[2 * i + 1]], true);
        const double sv = s == s ? s : 0.0;
        if (sv < ms) ms = sv;
      }
    double mq = 1.0;
    bool passed = true;
    for (unsigned u = 0; u < v.triangles; ++u) {
      const double q = shape_quality_aniso_T3(measure.shape, measure.pos, measure.metrics, elements.col(slots + u));
      qualities[slots + u] = q;
      const double qv = q == q ? q : 0.0;  // a NaN quality counts as 0
      if (qv < mq) mq = qv;
      if (!(mq > floor)) {
        passed = false;
        break;
      }
    }
    if (!passed) continue;
    const double blended = blend_quality(measure.w, ms, mq);
    const double s = blended * bonus(elements.sub_matrix(0, slots, 3, v.triangles));
    if (s > score + TEMPLATE_SCORE_MARGIN) {
      best = k;
      score = s;
      for (unsigned u = 0; u < v.triangles; ++u) {
        for (unsigned r = 0; r < 3; ++r) elements(r, u) = elements(r, slots + u);
        qualities[u] = qualities[slots + u];
      }
    }
  }
  const std::size_t kept = best == NO_VARIANT ? 0 : slots;
  elements.resize(3, kept);  // shrinking keeps the front columns and cannot fail
  qualities.resize(kept);
}

// The evaluation without a bonus term (B = 1): shape and size only.
void best_tria_template_shape_T3(std::span<const std::uint32_t> polygon, const triangle_measure_T3& measure,
                                 std::uint32_t mask, std::uint64_t& best, zorv::dense2D<unsigned>& elements,
                                 zorv::dense1D<double>& qualities, double& score);

template <class Engine>
void best_tria_template_shape_T3(std::span<const std::uint32_t> polygon,
                                 quality_measurer_global<Engine, durev::faceT3>& measurer, std::uint32_t mask,
                                 std::uint64_t& best, zorv::dense2D<unsigned>& elements,
                                 zorv::dense1D<double>& qualities, double& score) {
  best_tria_template_shape_T3(polygon, measure_view_T3(measurer), mask, best, elements, qualities, score);
}

}  // namespace brindor
