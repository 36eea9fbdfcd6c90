// The quad-dominant conversion of the mode-0 quad driver: the triangle mesh that the inner
// triangle mesher installed in the quad engine becomes a quad-dominant mesh by one pairing
// pass of the count-bonus converter, whose merge bonus follows `quad_weight`; when every
// element must be a quadrangle and an even, non-zero number of triangles is left, a short
// quad regularisation then works towards removing them.
#pragma once

#include <cstdint>

#include "brindor/task_mgr.h"
#include "calvast/delaunay_q4.h"
#include "convert/bonus_policies.h"
#include "convert/tria_to_quad_converter.h"

namespace brindor {

// Shares of the caller's step: the conversion pass, then the regularisation.
inline constexpr double CONVERSION_SHARE = 0.6;
inline constexpr double REGULARIZATION_SHARE = 0.4;
// The quad weight is used within [0.01, 0.99], so the merge bonus stays finite.
inline constexpr double LEAST_QUAD_WEIGHT = 0.01;
inline constexpr double GREATEST_QUAD_WEIGHT = 0.99;
// Level of the regularisation that removes the triangles left in an all-quad run.
inline constexpr std::uint32_t ALL_QUAD_REGULARIZATION_LEVEL = 2;
// min_Q4_quality above this asks the regularisation to lock the quadrangles.
inline constexpr double STRICT_QUAD_QUALITY = 0.999999999999;

// Sets the count bonus of the conversion for a quad weight w (clamped to [0.01, 0.99]): the
// triangle table of base r = 1/w - 1 and width 2, so a merge of two triangles weighs
// 1/r = w/(1-w); the quadrangle table neutral with width 2.
void set_quad_weight_bonus(bonus_tq& bonus, double quad_weight) noexcept;

// The converter settings of the pairing pass (the quad-dominant and the all-quad
// conversions): triangle pairs only, quadrangles skipped, no other operation, a new
// quadrangle at least max(0.5 x the worse old quality, 0.01) and a gain above 1.01.
void configure_pairing(converter_tq& converter) noexcept;

// Converts the engine's triangles (see above). `quads` receives the number of quadrangles
// (element slots minus triangles after the compaction), 0 when nothing was done: an empty
// mesh, a quad weight not above 0, or an interruption before the pass. Records no code.
void convert_quad_dominant(Delaunay_Q4& engine, bool all_quad, bool has_background, std::uint64_t& quads,
                           zorv::Ptr<task_Q4> task);

}  // namespace brindor
