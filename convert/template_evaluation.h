// Template evaluation: given a closed polygon of mesh nodes whose inside is to be re-meshed,
// every allowed variant of the polygon's template table (polygon_templates.h) is scored by
// the quality of its elements times a bonus, and the best is returned with its elements,
// their shape qualities and its inner edges. One body serves every member of the family:
// the quad templates and the triangulations on the quad engine (4-row elements, a fourth
// id of NONE marking a triangle) and the triangulations on the triangle engine (3 rows).
// The evaluation only reads the mesh; the caller commits the chosen elements itself.
//
// Method, per variant k in table order (variants whose mask bit is set are skipped): the
// elements are written into the back half of the caller's output (its front half holds
// the best so far, so nothing is allocated per variant); the size term is the smallest
// folded metric length of the inner edges (only when the blend exponent w is below 1,
// traced through the engine's background metric when the measurer asks for it); the
// shape term is the smallest shape quality, the loop stopping at the first element after
// which it is not above the floor f (a quality equal to the floor rejects); the score is
// the blended quality times the bonus. A variant becomes the best when its score is finite
// and beats the best so far (starting at 0) by more than 1e-12, so the lower index wins
// near-ties and a variant needs a score above 1e-12.
//
// Bonus term. The evaluation is a template over the bonus policy, which it asks for the
// factor of a trial patch relative to the references the caller has set from the patch
// being replaced: a policy offering `bonus_prod3_of_mesh_Q4(patch)` (quad engine) or
// `bonus_prod3_of_mesh_T3(patch)` (triangle engine) is asked that, as a member or a free
// function of (policy, patch); otherwise one offering `bonus_tq_value(t, q)` is asked at
// the trial's triangle and quadrangle counts. `no_template_bonus` gives 1.
#pragma once

#include <array>
#include <cassert>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <new>
#include <span>

#include "convert/polygon_templates.h"
#include "measures/background_mesh.h"
#include "measures/edge_quality.h"
#include "measures/face_kinds.h"
#include "measures/quality_measurer.h"
#include "measures/shape_quality.h"
#include "measures/store_edge_qualities.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Best-variant output when no variant is accepted.
inline constexpr std::uint64_t NO_VARIANT = 0xFFFFFFFFu;
// A variant's score must beat the best so far by more than this.
inline constexpr double TEMPLATE_SCORE_MARGIN = 1e-12;
// Largest polygons the two tables serve.
inline constexpr std::size_t MAX_QUAD_TEMPLATE_NODES = 8;
inline constexpr std::size_t MAX_TRIA_TEMPLATE_NODES = 6;

// What the evaluations read of a quality measurer: the node positions and metrics of its
// engine, its shape measure record, its blend exponent w (w >= 1: shape quality alone) and
// the metric source that edges are traced through (null: end metrics only).
template <class Face>
struct template_measure {
  const zorv::dense2D<double>& pos;
  const zorv::dense2D<double>& metrics;
  shape_quality_measure_anisotropic<Face>& shape;
  double w;
  background_mesh_mgr* trace = nullptr;
};

using triangle_measure_T3 = template_measure<durev::faceT3>;
using mixed_measure_Q4 = template_measure<durev::face_mix>;

// The view of an engine's measurer (its engine is a mesh store of the face kind).
template <class Engine, class Face>
template_measure<Face> measure_view(quality_measurer_global<Engine, Face>& measurer) noexcept {
  return template_measure<Face>{measurer.engine.pos.matrix, measurer.engine.metrics, measurer.shape, measurer.w,
                                measurer.extent.trace ? trace_source(measurer.engine) : nullptr};
}
template <class Engine>
triangle_measure_T3 measure_view_T3(quality_measurer_global<Engine, durev::faceT3>& measurer) noexcept {
  return measure_view(measurer);
}

// Shape quality of one element of the face kind (a NaN counts as 0 where compared).
inline double element_shape_quality(const template_measure<durev::face_mix>& m, const std::uint32_t* ids) noexcept {
  return shape_quality_aniso_Q4(m.shape, m.pos, m.metrics, ids);
}
inline double element_shape_quality(const template_measure<durev::faceT3>& m, const std::uint32_t* ids) noexcept {
  return shape_quality_aniso_T3(m.shape, m.pos, m.metrics, ids);
}

// Folded size quality min(L, 1/L) of the edge (a, b), traced when the measure has a source;
// a NaN length counts as 0.
template <class Face>
double folded_edge_quality(const template_measure<Face>& m, std::uint32_t a, std::uint32_t b) {
  const double s = edge_size_quality(m.pos, m.metrics, a, b, true, m.trace != nullptr,
                                     [&](std::uint32_t i, std::uint32_t j, double& l) {
                                       return store_edge_detail::trace_edge<Face>(*m.trace, m.pos, i, j, l);
                                     });
  return s == s ? s : 0.0;
}

// The bonus policy that scores nothing: B = 1.
struct no_template_bonus {};

// Policies that score a trial patch itself on the quad side and on the triangle side (as a
// member or as a free function of the policy and the patch), and policies that score the
// trial's triangle and quadrangle counts.
template <class Bonus>
concept patch_bonus_Q4 = requires(Bonus& b, const zorv::dense2D<unsigned>& p) { b.bonus_prod3_of_mesh_Q4(p); } ||
                         requires(Bonus& b, const zorv::dense2D<unsigned>& p) { bonus_prod3_of_mesh_Q4(b, p); };
template <class Bonus>
concept patch_bonus_T3 = requires(Bonus& b, const zorv::dense2D<unsigned>& p) { b.bonus_prod3_of_mesh_T3(p); } ||
                         requires(Bonus& b, const zorv::dense2D<unsigned>& p) { bonus_prod3_of_mesh_T3(b, p); };
template <class Bonus>
concept count_bonus_tq = requires(Bonus& b, std::uint64_t n) { b.bonus_tq_value(n, n); } ||
                         requires(Bonus& b, std::uint64_t n) { bonus_tq_value(b, n, n); };

// Policies whose bonus of a 4-row patch is at most bonus_tq_of_mesh(b.tq, patch) times
// bonus_bound_factor(b) (the references held for the whole evaluation).
template <class Bonus>
concept bounded_bonus_Q4 = requires(Bonus& b, const zorv::dense2D<unsigned>& p) {
  bonus_bound_factor(b);
  bonus_tq_of_mesh(b.tq, p);
};

// True when the policy reads the trial patch itself on the side of the face kind.
template <class Face, class Bonus>
inline constexpr bool bonus_reads_patch =
    std::same_as<Face, durev::face_mix> ? patch_bonus_Q4<Bonus> : patch_bonus_T3<Bonus>;

// Bonus term B of a trial patch (elements of the face kind; `triangles` and `quads` its
// counts), as the header comment describes.
template <class Face, class Bonus>
double template_bonus(Bonus& bonus, const zorv::dense2D<unsigned>& patch, std::uint64_t triangles,
                      std::uint64_t quads) {
  if constexpr (std::same_as<std::remove_cv_t<Bonus>, no_template_bonus>) {
    return 1.0;
  } else if constexpr (std::same_as<Face, durev::face_mix> && patch_bonus_Q4<Bonus>) {
    if constexpr (requires { bonus.bonus_prod3_of_mesh_Q4(patch); })
      return bonus.bonus_prod3_of_mesh_Q4(patch);
    else
      return bonus_prod3_of_mesh_Q4(bonus, patch);
  } else if constexpr (std::same_as<Face, durev::faceT3> && patch_bonus_T3<Bonus>) {
    if constexpr (requires { bonus.bonus_prod3_of_mesh_T3(patch); })
      return bonus.bonus_prod3_of_mesh_T3(patch);
    else
      return bonus_prod3_of_mesh_T3(bonus, patch);
  } else {
    static_assert(count_bonus_tq<Bonus>, "not a bonus policy of this side");
    if constexpr (requires { bonus.bonus_tq_value(triangles, quads); })
      return bonus.bonus_tq_value(triangles, quads);
    else
      return bonus_tq_value(bonus, triangles, quads);
  }
}

// Which table a member of the family evaluates.
enum class template_table { quads, triangles };

// The elements and inner edges that the variants of one table size share. Many variants
// hold the same element (the same local ids in the same order), so an evaluation measures
// each distinct element and inner edge once per call: `element_of[k * slots + u]` is the
// distinct index of element u of variant k, `edge_of[k * edge_slots + i]` that of inner
// edge i. Identical id sequences give bitwise identical measures, so the sharing changes
// no result.
struct template_sharing {
  static constexpr unsigned MAX_DISTINCT = 64;
  static constexpr unsigned MAX_SLOTS = 18 * 4;
  unsigned slots = 0;
  unsigned edge_slots = 0;
  std::uint8_t element_of[MAX_SLOTS] = {};
  std::uint8_t edge_of[MAX_SLOTS] = {};
};

// The sharing of the table for polygons of n nodes (a table with no variant for n gives
// one without slots). Built once per table size, on first use.
const template_sharing& shared_template_parts(template_table table, std::size_t n) noexcept;

// The outputs of an evaluation, held by the caller so that repeated calls reuse their
// storage: the best variant's elements (one column each, in table order), their shape
// qualities and, when `inner_edges` is set, its inner edges (2 rows of node ids, in table
// order with their ends as listed).
struct template_outputs {
  zorv::dense2D<unsigned>& elements;
  zorv::dense1D<double>& qualities;
  zorv::dense2D<unsigned>* inner_edges = nullptr;
};

// The evaluation of every member. polygon: node ids p[0..n-1] in the mesh's orientation.
// mask: excluded variants. best: the chosen variant (NO_VARIANT when none is accepted).
// score: on entry the shape floor f, on exit the best score or 0. The outputs are sized
// once to twice the largest variant and shrunk to the best at the end (empty for none).
// True when a variant was accepted. Throws std::bad_alloc when the outputs cannot be sized.
template <template_table Table, class Face, class Bonus>
bool best_template(std::span<const std::uint32_t> polygon, const template_measure<Face>& measure, Bonus& bonus,
                   std::uint32_t mask, std::uint64_t& best, const template_outputs& out, double& score) {
  static_assert(Table == template_table::triangles || std::same_as<Face, durev::face_mix>,
                "quad templates are measured on the quad engine");
  constexpr bool quads = Table == template_table::quads;
  constexpr unsigned rows = Face::max_corners;
  constexpr unsigned stride = quads ? 4u : 3u;  // local ids per element slot of the table
  const double floor = score;
  best = NO_VARIANT;
  out.elements.clear();
  out.qualities.clear();
  if (out.inner_edges) out.inner_edges->clear();
  score = 0.0;
  const std::size_t n = polygon.size();
  if (n > (quads ? MAX_QUAD_TEMPLATE_NODES : MAX_TRIA_TEMPLATE_NODES)) return false;
  const unsigned variants = quads ? quad_template_count(n) : tria_template_count(n);
  const std::size_t slots = quads ? quad_template_slots(n) : (n >= 2 ? n - 2 : 0);
  const std::size_t edge_slots = quads ? quad_template_edge_slots(n) : (n >= 3 ? n - 3 : 0);
  if (!out.elements.resize(rows, 2 * slots, TEMPLATE_NO_NODE) || !out.qualities.resize(2 * slots, 0.0) ||
      (out.inner_edges && !out.inner_edges->resize(2, 2 * edge_slots, TEMPLATE_NO_NODE)))
    throw std::bad_alloc();
  zorv::dense2D<unsigned>& elements = out.elements;
  zorv::dense1D<double>& qualities = out.qualities;
  const std::uint32_t* p = polygon.data();
  for (std::size_t i = 0; i < n; ++i) assert(p[i] < measure.pos.cols() && p[i] < measure.metrics.cols());
  const bool size_term = measure.w < 1.0;
  const template_sharing& sharing = shared_template_parts(Table, n);
  // A variant whose blended quality times the bound of its bonus cannot beat the best so far
  // is passed over without its bonus (the slack covers the rounding of bonus and bound).
  constexpr bool bounded = std::same_as<Face, durev::face_mix> && patch_bonus_Q4<Bonus> && bounded_bonus_Q4<Bonus>;
  constexpr double BOUND_SLACK = 1.0 + 1e-9;
  double bound_factor = 0.0;
  if constexpr (bounded) bound_factor = bonus_bound_factor(bonus);
  double element_quality[template_sharing::MAX_DISTINCT], edge_quality[template_sharing::MAX_DISTINCT];
  std::uint64_t elements_known = 0, edges_known = 0;  // bit d: distinct part d measured
  unsigned kept_elements = 0, kept_edges = 0;
  for (unsigned k = 0; k < variants; ++k) {
    if (k < 32 && (mask >> k) & 1u) continue;
    template_variant v;
    if (!(quads ? quad_templates(n, k, v) : tria_templates(n, k, v))) continue;
    const unsigned count = v.quads + v.triangles;
    for (unsigned u = 0; u < count; ++u) {
      unsigned* column = elements.col(slots + u);
      const std::uint32_t* local = v.elements + stride * u;
      for (unsigned r = 0; r < rows; ++r)
        column[r] = r < stride && local[r] != LOCAL_NONE ? p[local[r]] : TEMPLATE_NO_NODE;
    }
    double ms = 1.0;
    if (size_term)
      for (unsigned i = 0; i < v.edges; ++i) {
        const unsigned d = sharing.edge_of[k * sharing.edge_slots + i];
        if (!((edges_known >> d) & 1u)) {
          edge_quality[d] = folded_edge_quality(measure, p[v.inner_edges[2 * i]], p[v.inner_edges[2 * i + 1]]);
          edges_known |= std::uint64_t(1) << d;
        }
        if (edge_quality[d] < ms) ms = edge_quality[d];
      }
    double mq = 1.0;
    bool passed = true;
    for (unsigned u = 0; u < count; ++u) {
      const unsigned d = sharing.element_of[k * sharing.slots + u];
      if (!((elements_known >> d) & 1u)) {
        element_quality[d] = element_shape_quality(measure, elements.col(slots + u));
        elements_known |= std::uint64_t(1) << d;
      }
      const double q = element_quality[d];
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
    if constexpr (bounded) {
      const double bound = bonus_tq_of_mesh(bonus.tq, elements.sub_matrix(0, slots, rows, count)) * bound_factor;
      if (blended * bound * BOUND_SLACK <= score + TEMPLATE_SCORE_MARGIN) continue;
    }
    double b;
    if constexpr (bonus_reads_patch<Face, Bonus>)
      b = template_bonus<Face>(bonus, elements.sub_matrix(0, slots, rows, count), v.triangles, v.quads);
    else
      b = template_bonus<Face>(bonus, elements, v.triangles, v.quads);
    const double s = blended * b;
    if (std::isfinite(s) && s > score + TEMPLATE_SCORE_MARGIN) {
      best = k;
      score = s;
      kept_elements = count;
      kept_edges = v.edges;
      for (unsigned u = 0; u < count; ++u) {
        for (unsigned r = 0; r < rows; ++r) elements(r, u) = elements(r, slots + u);
        qualities[u] = qualities[slots + u];
      }
      if (out.inner_edges)
        for (unsigned i = 0; i < v.edges; ++i)
          for (unsigned r = 0; r < 2; ++r) (*out.inner_edges)(r, i) = p[v.inner_edges[2 * i + r]];
    }
  }
  // Shrinking keeps the front columns and cannot fail.
  elements.resize(rows, kept_elements);
  qualities.resize(kept_elements);
  if (out.inner_edges) out.inner_edges->resize(2, kept_edges);
  return best != NO_VARIANT;
}

// ---- the members of the family ----

// Quad templates of the polygon's size on the quad engine, with a bonus policy
// (bonus_prod3 or bonus_tq); 4-row elements.
template <class Bonus>
bool best_quad_template_Q4(std::span<const std::uint32_t> polygon, const mixed_measure_Q4& measure, Bonus& bonus,
                           std::uint32_t mask, std::uint64_t& best, zorv::dense2D<unsigned>& elements,
                           zorv::dense1D<double>& qualities, double& score,
                           zorv::dense2D<unsigned>* inner_edges = nullptr) {
  return best_template<template_table::quads>(polygon, measure, bonus, mask, best, {elements, qualities, inner_edges},
                                              score);
}
// The fixed-size instances (polygons of exactly 5, 6 or 8 nodes).
template <std::size_t N, class Bonus>
requires(N == 5 || N == 6 || N == 8) bool best_quad_template_Q4(const std::array<std::uint32_t, N>& polygon,
                                                                const mixed_measure_Q4& measure, Bonus& bonus,
                                                                std::uint32_t mask, std::uint64_t& best,
                                                                zorv::dense2D<unsigned>& elements,
                                                                zorv::dense1D<double>& qualities, double& score,
                                                                zorv::dense2D<unsigned>* inner_edges = nullptr) {
  return best_quad_template_Q4(std::span<const std::uint32_t>(polygon), measure, bonus, mask, best, elements, qualities,
                               score, inner_edges);
}
// A polygon held in a node list of the converter.
template <class Bonus>
bool best_quad_template_Q4(const zorv::dense1D<unsigned>& polygon, const mixed_measure_Q4& measure, Bonus& bonus,
                           std::uint32_t mask, std::uint64_t& best, zorv::dense2D<unsigned>& elements,
                           zorv::dense1D<double>& qualities, double& score,
                           zorv::dense2D<unsigned>* inner_edges = nullptr) {
  return best_quad_template_Q4(std::span<const std::uint32_t>(polygon.data(), polygon.size()), measure, bonus, mask,
                               best, elements, qualities, score, inner_edges);
}

// Triangulations of the polygon on the quad engine (4-row elements, fourth id NONE).
template <class Bonus>
bool best_tria_template_Q4(std::span<const std::uint32_t> polygon, const mixed_measure_Q4& measure, Bonus& bonus,
                           std::uint32_t mask, std::uint64_t& best, zorv::dense2D<unsigned>& elements,
                           zorv::dense1D<double>& qualities, double& score,
                           zorv::dense2D<unsigned>* inner_edges = nullptr) {
  return best_template<template_table::triangles>(polygon, measure, bonus, mask, best,
                                                  {elements, qualities, inner_edges}, score);
}

// Triangulations of the polygon on the triangle engine (3-row elements), with a bonus
// policy of the triangle side.
template <class Bonus>
bool best_tria_template_T3(std::span<const std::uint32_t> polygon, const triangle_measure_T3& measure, Bonus& bonus,
                           std::uint32_t mask, std::uint64_t& best, zorv::dense2D<unsigned>& elements,
                           zorv::dense1D<double>& qualities, double& score,
                           zorv::dense2D<unsigned>* inner_edges = nullptr) {
  return best_template<template_table::triangles>(polygon, measure, bonus, mask, best,
                                                  {elements, qualities, inner_edges}, score);
}

// The same without a bonus term (B = 1): shape and size only.
bool best_tria_template_shape_T3(std::span<const std::uint32_t> polygon, const triangle_measure_T3& measure,
                                 std::uint32_t mask, std::uint64_t& best, zorv::dense2D<unsigned>& elements,
                                 zorv::dense1D<double>& qualities, double& score,
                                 zorv::dense2D<unsigned>* inner_edges = nullptr);

template <class Engine>
bool best_tria_template_shape_T3(std::span<const std::uint32_t> polygon,
                                 quality_measurer_global<Engine, durev::faceT3>& measurer, std::uint32_t mask,
                                 std::uint64_t& best, zorv::dense2D<unsigned>& elements,
                                 zorv::dense1D<double>& qualities, double& score) {
  return best_tria_template_shape_T3(polygon, measure_view(measurer), mask, best, elements, qualities, score);
}

}  // namespace brindor
