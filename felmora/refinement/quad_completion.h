// Quad completion: the two far corners of a well-shaped quadrangle on a front side.
//
// Method. For a front side (a, b), the far corners p_a (beside a) and p_b (beside b) of the
// quadrangle (a, b, p_b, p_a) start as a rectangle whose height is the mean metric size of
// a and b across the side, on the side's left (into the front triangle). Up to ten fixed-
// point iterations then move the far corners so that the three new sides (a to p_a, b to
// p_b, p_b to p_a) approach metric length 1: each side pulls or pushes its far end along
// itself by half the relative size error, clamped. Each configuration is scored by the
// blend of its worst side-size quality min(L, 1/L) and its shape quality in the metric,
// and the best one is kept. When no configuration is accepted, the rectangle's height is
// halved and the search starts again, six times at most.
//
// Everything works in fixed arrays of four slots: slots 0 and 1 hold the side's nodes, 2
// and 3 the far corners p_b and p_a; `quad_template` drives the slots. The metric at the
// far corners comes from the background metric source; the side lengths are direct
// (end metrics only) in direct mode and traced through the background otherwise.
#pragma once

#include <array>
#include <cstdint>

#include "measures/background_mesh.h"
#include "measures/metric_algebra.h"
#include "measures/shape_quality.h"
#include "pexum/dense2d.h"

namespace durmont {

// The working slots of a completion.
struct quad_slots {
  double P[4][2];              // positions
  brindor::metric M[4];        // metrics
  std::uint32_t E[4];          // background element hints (NONE for none)
};

// Number of height halvings tried and iterations per height.
inline constexpr unsigned QUAD_ATTEMPTS = 6;
inline constexpr unsigned QUAD_ITERATIONS = 10;
// Smallest shape quality of an iterate, and of the accepted quadrangle.
inline constexpr double QUAD_QUALITY_FLOOR = 1e-12;

// Completes the quadrangle on the side (a, b): on success the out points (0 beside a, 1
// beside b) with their metrics are written and twice the signed area of the quadrangle,
// the cross product of its diagonals, is returned; 0.0 when none was found. `far_hint`,
// when not NONE, is the background element the far corners' look-ups walk from (the
// front triangle of the side, when the background is the mesh being refined); else they
// walk from the side nodes' elements. With `out_elements`, the background elements
// holding the two out points are written there on success (NONE where unknown).
double place_quad_points_T3(const std::array<std::uint32_t, 9>& tmpl, std::uint32_t a, std::uint32_t b,
                            const zorv::dense2D<double>& pos, const zorv::dense2D<double>& metrics,
                            double out_points[2][2], brindor::metric out_metrics[2],
                            brindor::background_mesh_mgr& source, brindor::shape_measure_mix& measure, double w,
                            std::uint32_t far_hint = brindor::store_ids::NONE, std::uint32_t* out_elements = nullptr);

// One completion at the height scale s from the fixed corners in slots 0 and 1; true when a
// configuration was accepted, which the slots then hold (positions, metrics and the far
// corners' background elements), with its shape quality in Q.
bool complete_quad_T3(const std::array<std::uint32_t, 9>& tmpl, quad_slots& slots,
                      brindor::background_mesh_mgr& source, double s, brindor::shape_measure_mix& measure, double w,
                      double& Q);

// The unit left normal of the side from p0 to p1 (left of p0 to p1, into the triangle whose
// front side it is), not divided when its squared length is exactly 0 or 1.
void side_left_normal(const double p0[2], const double p1[2], double n[2]) noexcept;
// The size of M across the unit direction n, 1 / sqrt(n^T M n), or the non-positive
// value n^T M n itself.
double metric_size_across(const brindor::metric& M, const double n[2]) noexcept;

// The metric at point p from the background source: the first level from the hint, then,
// when it misses, the next level from no hint (the hint is NONE afterwards). False when no
// level holds p.
bool lookup_background_metric(brindor::background_mesh_mgr& source, const double p[2], std::uint32_t& hint,
                              brindor::metric& out);

}  // namespace durmont
