// Best re-meshing of a polygon on the quad engine: a hexagon or octagon of mesh nodes is
// filled either by one of its quad templates (template_evaluation.h) or by a fan of
// quadrangles around a centre node that the caller has placed and inserted beforehand.
// `best_polygon_variant` scores both kinds with the same quality and bonus rules and
// returns the best variant index and its score; `polygon_variant_quads` gives the elements
// of a chosen variant to the applier.
//
// Variant numbering: 0 .. V(n) - 1 are the quad templates of n, V(n) is fan 0 and
// V(n) + 1 fan 1. Fan j holds the n/2 quadrangles (p[i+j], p[i+j+1], p[i+j+2], c) for
// i = 0, 2, ..., n - 2 (indices mod n), in that order, whose inner edges are the spokes
// p[i+j] - c. Fans exist for even n only.
//
// Choice: the best template (ties to the lower index within 1e-12), then fan 0 and fan 1;
// fan 1 must beat fan 0 strictly, and a fan must beat the best template strictly (the
// template wins an exact tie). An element at or below the floor rejects its filling, and a
// filling whose score is not finite is never chosen.
//
// Topology term. Before the fans are scored the policy is offered the centre node through
// `reset_fan_centre(bonus, c)` (its topology record is set to a full turn available, no
// angle used) and afterwards through `clear_fan_centre(bonus, c)` (the record back to
// zero); policies without a topology term do not declare these.
#pragma once

#include <array>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <new>
#include <span>
#include <type_traits>

#include "convert/bonus_policies.h"
#include "convert/polygon_templates.h"
#include "convert/template_evaluation.h"
#include "convert/topo_qualities.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Number of centre-node fans that follow the templates of a polygon size.
inline constexpr unsigned FAN_VARIANTS = 2;

// What the best re-meshing reads and uses of its converter: the measurer's view, the bonus
// policy (its references already set from the patch being replaced), the scratch element
// matrix and quality vector (empty on return) and the switch that excludes the template
// variants holding a triangle.
template <class Bonus>
struct polygon_filling {
  mixed_measure_Q4 measure;
  Bonus& bonus;
  zorv::dense2D<unsigned>& elements;
  zorv::dense1D<double>& qualities;
  bool quads_only = false;
};

// The context of a converter (tria_to_quad_converter, or any object with the same
// members): its measurer's view, its bonus, its new-elements matrix and quality vector as
// the scratch, and its quads-only switch.
template <class Converter>
auto converter_polygon_filling(Converter& converter) {
  using bonus_type = std::remove_reference_t<decltype(converter.bonus)>;
  return polygon_filling<bonus_type>{measure_view(converter.measurer), converter.bonus, converter.new_elements,
                                     converter.new_qualities, converter.quads_only != 0};
}

// The centre-record hooks of the product bonus. Before the fans: a fresh record for the
// centre (nothing when the angle records are empty, the topology term being off). A
// record that could not be grown to the centre is a memory failure (std::bad_alloc),
// never a read past the records. After the fans: the centre's record back to zero.
template <class Engine>
void reset_fan_centre(bonus_prod3<durev::face_mix, Engine>& bonus, std::uint32_t centre) {
  reset_topo_node(bonus, centre);
  const topo_qualities_Q4& mgr = bonus.topo.mgr;
  if (!mgr.empty() && centre >= mgr.size()) throw std::bad_alloc();
}
template <class Engine>
void clear_fan_centre(bonus_prod3<durev::face_mix, Engine>& bonus, std::uint32_t centre) noexcept {
  topo_qualities_Q4& mgr = bonus.topo.mgr;
  if (centre < mgr.size()) mgr.records[centre] = topo_quality{0.0f, 0.0f, 0.0f};
}

// Writes the quadrangles of fan j of the polygon around c into `elements` (4 rows, n/2
// columns). False, with `elements` empty, when n is odd or below 4, j is not 0 or 1, or c
// is NONE. Throws std::bad_alloc when the matrix cannot be sized.
bool fan_quads(std::span<const std::uint32_t> polygon, std::uint32_t centre, unsigned j,
               zorv::dense2D<unsigned>& elements);

// Score of fan j (its quadrangles already written into ctx.elements): 0 when a quadrangle
// is at or below the floor, else the blended quality of the fan times its bonus.
template <class Bonus>
double fan_score(std::span<const std::uint32_t> polygon, std::uint32_t centre, unsigned j,
                 const polygon_filling<Bonus>& ctx, double floor) {
  const zorv::dense2D<unsigned>& quads = ctx.elements;
  double mq = 1.0;
  for (std::size_t e = 0; e < quads.cols(); ++e) {
    const double q = element_shape_quality(ctx.measure, quads.col(e));
    if (!(q > floor)) return 0.0;  // NaN rejects too
    if (q < mq) mq = q;
  }
  double ms = 1.0;
  if (ctx.measure.w < 1.0)
    for (std::size_t i = 0; i < polygon.size(); i += 2) {
      const double s = folded_edge_quality(ctx.measure, polygon[i + j], centre);
      if (s < ms) ms = s;
    }
  const double score =
      blend_quality(ctx.measure.w, ms, mq) * template_bonus<durev::face_mix>(ctx.bonus, quads, 0, quads.cols());
  return std::isfinite(score) ? score : 0.0;
}

// The best filling of the polygon: templates when try_templates is set, fans when centre
// is not NONE. best: the variant index, or NO_VARIANT with score 0 when nothing qualifies
// (no template above 1e-12 and no fan above 0). floor: every element must exceed it.
// True when a filling was chosen. Throws std::bad_alloc when the scratch cannot be sized.
template <class Bonus>
bool best_polygon_variant(const polygon_filling<Bonus>& ctx, std::span<const std::uint32_t> polygon,
                          std::uint32_t centre, double floor, bool try_templates, std::uint64_t& best, double& score) {
  best = NO_VARIANT;
  score = 0.0;
  const std::size_t n = polygon.size();
  if (try_templates) {
    std::uint32_t mask = 0;
    if (ctx.quads_only) exclude_tria_variants(n, mask);
    score = floor;
    best_quad_template_Q4(polygon, ctx.measure, ctx.bonus, mask, best, ctx.elements, ctx.qualities, score);
  }
  if (centre != TEMPLATE_NO_NODE && n >= 4 && n % 2 == 0) {
    assert(centre < ctx.measure.pos.cols() && centre < ctx.measure.metrics.cols());
    if constexpr (requires { reset_fan_centre(ctx.bonus, centre); }) reset_fan_centre(ctx.bonus, centre);
    double fan[FAN_VARIANTS] = {0.0, 0.0};
    for (unsigned j = 0; j < FAN_VARIANTS; ++j)
      if (fan_quads(polygon, centre, j, ctx.elements)) fan[j] = fan_score(polygon, centre, j, ctx, floor);
    if constexpr (requires { clear_fan_centre(ctx.bonus, centre); }) clear_fan_centre(ctx.bonus, centre);
    const unsigned chosen = fan[1] > fan[0] ? 1u : 0u;
    if (fan[chosen] > score) {
      best = quad_template_count(n) + chosen;
      score = fan[chosen];
    }
  }
  ctx.elements.clear();
  ctx.qualities.clear();
  return best != NO_VARIANT;
}

// The fixed-size instances (a hexagon or an octagon as an array of node ids) and a polygon
// held in a node list.
template <std::size_t N, class Bonus>
requires(N == 6 || N == 8) bool best_polygon_variant(const polygon_filling<Bonus>& ctx,
                                                     const std::array<std::uint32_t, N>& polygon, std::uint32_t centre,
                                                     double floor, bool try_templates, std::uint64_t& best,
                                                     double& score) {
  return best_polygon_variant(ctx, std::span<const std::uint32_t>(polygon), centre, floor, try_templates, best, score);
}
template <class Bonus>
bool best_polygon_variant(const polygon_filling<Bonus>& ctx, const zorv::dense1D<unsigned>& polygon,
                          std::uint32_t centre, double floor, bool try_templates, std::uint64_t& best, double& score) {
  return best_polygon_variant(ctx, std::span<const std::uint32_t>(polygon.data(), polygon.size()), centre, floor,
                              try_templates, best, score);
}

// The elements of variant k of the polygon into `elements` (emptied first; 4 rows): the
// template's quadrangles and triangles in table order, or the fan's quadrangles around
// centre. False, with `elements` empty, when k names neither a template nor a fan of the
// polygon (k beyond V(n) + 1, a fan of an odd polygon or without a centre). Throws
// std::bad_alloc when the matrix cannot be sized.
bool polygon_variant_quads(std::span<const std::uint32_t> polygon, std::uint32_t centre, std::uint64_t k,
                           zorv::dense2D<unsigned>& elements);
bool polygon_variant_quads(const zorv::dense1D<unsigned>& polygon, std::uint32_t centre, std::uint64_t k,
                           zorv::dense2D<unsigned>& elements);
template <std::size_t N>
requires(N == 6 || N == 8) bool polygon_variant_quads(const std::array<std::uint32_t, N>& polygon, std::uint32_t centre,
                                                      std::uint64_t k, zorv::dense2D<unsigned>& elements) {
  return polygon_variant_quads(std::span<const std::uint32_t>(polygon), centre, k, elements);
}

}  // namespace brindor
