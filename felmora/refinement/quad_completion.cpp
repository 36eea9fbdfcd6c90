// Quad completion on a front side (see quad_completion.h).
#include "felmora/refinement/quad_completion.h"

#include <algorithm>
#include <cmath>

#include "measures/metric_length.h"
#include "measures/segment_tracing.h"
#include "mesh/point_location.h"

namespace durmont {

namespace {

using brindor::metric;

constexpr std::uint32_t NONE = brindor::store_ids::NONE;
constexpr double NO_CAP = brindor::LARGEST_DOUBLE;
constexpr double FIRST_SCALE = 1.0;
constexpr double SCALE_STEP = 0.5;
constexpr double HALF = 0.5;
// Iterates whose worst side-size quality is below 1/sqrt(2) reset the reference score
// when they improve on it.
constexpr double SHORT_SIDE_QUALITY = 0.7071067811865476;
constexpr double MOVE_DEVIATION = 1e-12;  // smallest relative side error that moves the corners
constexpr double GO_ON_DEVIATION = 0.02;  // iterations go on while the error is above this
constexpr double STEP_LOW = -0.5;         // clamp of sqrt(1/L) - 1
constexpr double STEP_HIGH = 1.0;

// Slots of the far corners: p_a beside a, p_b beside b.
constexpr unsigned SLOT_A = 3;
constexpr unsigned SLOT_B = 2;
// The template's entries.
constexpr std::size_t CORNER_ORDER = 2;  // four corner slots, in quadrangle order
constexpr std::size_t SIDE_ENDS = 6;     // end slots of the three new sides (starts 0, 1, 2)

// The metrics of the far corners, p_a first; false at the first miss.
bool lookup_far_corners(brindor::background_mesh_mgr& source, quad_slots& s) {
  for (const unsigned slot : {SLOT_A, SLOT_B})
    if (!lookup_background_metric(source, s.P[slot], s.E[slot], s.M[slot])) return false;
  return true;
}

// Metric length of the new side from slot i to slot t; false when the trace fails.
bool side_length(brindor::background_mesh_mgr& source, quad_slots& s, unsigned i, unsigned t, double& L) {
  if (source.direct_mode || source.locator == nullptr) {
    const double e[2] = {s.P[t][0] - s.P[i][0], s.P[t][1] - s.P[i][1]};
    L = brindor::metric_length(e, s.M[i], s.M[t], false);
    return true;
  }
  std::uint32_t start = s.E[i];
  if (start == NONE) {
    (void)brindor::locate_point_robust_T3(*source.locator, s.P[i], start, brindor::EDGE_TOLERANCE, false,
                                          source.walk_draw);
    s.E[i] = start;
  }
  bool ok;
  if (start == NONE)
    ok = brindor::sample_segment_T3(source, s.P[i], s.P[t], NONE, s.M[i], s.M[t], NO_CAP);
  else
    ok = brindor::trace_segment_from_element_T3(source, s.P[i], start, s.M[i], s.P[t], s.E[t], s.M[t], NO_CAP);
  if (!ok) return false;
  L = brindor::traced_length(source);
  return true;
}

}  // namespace

double metric_size_across(const metric& m, const double n[2]) noexcept {
  const double q = n[0] * (m.m11 * n[0] + m.m12 * n[1]) + n[1] * (m.m12 * n[0] + m.m22 * n[1]);
  return q > 0.0 ? 1.0 / std::sqrt(q) : q;
}

void side_left_normal(const double p0[2], const double p1[2], double n[2]) noexcept {
  n[0] = p0[1] - p1[1];
  n[1] = p1[0] - p0[0];
  const double l2 = n[0] * n[0] + n[1] * n[1];
  if (l2 != 0.0 && l2 != 1.0) {
    const double l = std::sqrt(l2);
    n[0] /= l;
    n[1] /= l;
  }
}

bool lookup_background_metric(brindor::background_mesh_mgr& source, const double p[2], std::uint32_t& hint,
                              metric& out) {
  if (brindor::locate_and_interpolate_T3(source, p, hint, out)) return true;
  hint = NONE;
  if (source.next_level == nullptr) return false;
  const bool found = brindor::background_metric_T3(*source.next_level, p, hint, out);
  hint = NONE;
  return found;
}

bool complete_quad_T3(const std::array<std::uint32_t, 9>& tmpl, quad_slots& s, brindor::background_mesh_mgr& source,
                      double scale, brindor::shape_measure_mix& measure, double w, double& Q) {
  Q = 0.0;
  double best = 0.0;       // S*
  double reference = 1.0;  // S0
  double best_size = 0.0;  // q*
  double saved_P[4][2];
  metric saved_M[4];
  std::uint32_t saved_E[2] = {NONE, NONE};  // elements of slots 2 and 3

  double n[2];
  side_left_normal(s.P[0], s.P[1], n);
  const double d = scale * HALF * (metric_size_across(s.M[0], n) + metric_size_across(s.M[1], n));
  for (unsigned k = 0; k < 2; ++k) {
    s.P[SLOT_A][k] = s.P[0][k];
    s.P[SLOT_B][k] = s.P[1][k];
  }
  if (d != 0.0) {
    for (unsigned k = 0; k < 2; ++k) {
      s.P[SLOT_A][k] += d * n[k];
      s.P[SLOT_B][k] += d * n[k];
    }
  }
  if (!lookup_far_corners(source, s)) return false;

  const std::uint32_t corners[4] = {tmpl[CORNER_ORDER], tmpl[CORNER_ORDER + 1], tmpl[CORNER_ORDER + 2],
                                    tmpl[CORNER_ORDER + 3]};
  bool go_on = true;
  for (unsigned iteration = 0; iteration < QUAD_ITERATIONS && go_on; ++iteration) {
    double D[4][2] = {};
    double dev = 0.0;
    double v[3];
    bool traced = true;
    for (unsigned i = 0; i < 3 && traced; ++i) {
      const unsigned t = tmpl[SIDE_ENDS + i];
      const double e[2] = {s.P[t][0] - s.P[i][0], s.P[t][1] - s.P[i][1]};
      double L = 0.0;
      if (!side_length(source, s, i, t, L) || std::isnan(L)) {
        traced = false;
        break;
      }
      v[i] = L > 1.0 ? 1.0 / L : L;
      dev = std::max(dev, std::fabs(1.0 / L - 1.0));
      const double c = HALF * std::clamp(std::sqrt(1.0 / L) - 1.0, STEP_LOW, STEP_HIGH);
      if (i < 2) {
        D[t][0] += c * e[0];
        D[t][1] += c * e[1];
      } else {
        D[2][0] -= HALF * c * e[0];
        D[2][1] -= HALF * c * e[1];
        D[3][0] += HALF * c * e[0];
        D[3][1] += HALF * c * e[1];
      }
    }
    if (!traced) break;
    const double q = std::min(std::min(v[0], v[1]), v[2]);
    const double qk = brindor::shape_quality_aniso_packed(measure, &s.P[0][0], s.M, corners);
    if (!(qk >= QUAD_QUALITY_FLOOR)) break;
    const double score = brindor::blend_quality(w, q, qk);
    bool accepted;
    if (iteration == 0 || (q < SHORT_SIDE_QUALITY && q > best_size)) {
      best_size = q;
      reference = score;
      accepted = true;
    } else {
      accepted = score >= best;
    }
    bool looked_up = true;
    if (accepted) {
      best = score;
      std::copy(&s.P[0][0], &s.P[0][0] + 8, &saved_P[0][0]);
      std::copy(s.M, s.M + 4, saved_M);
      saved_E[0] = s.E[SLOT_B];
      saved_E[1] = s.E[SLOT_A];
      Q = qk;
      // The move only prepares the next iteration: when there is none (the error is down
      // to GO_ON_DEVIATION), the saved configuration is the result and the moved corners
      // and their metric look-ups would be thrown away.
      if (dev > MOVE_DEVIATION && dev > GO_ON_DEVIATION) {
        for (unsigned slot = 0; slot < 4; ++slot) {
          s.P[slot][0] += D[slot][0];
          s.P[slot][1] += D[slot][1];
        }
        looked_up = lookup_far_corners(source, s);
      }
    }
    go_on = accepted && dev > GO_ON_DEVIATION && looked_up;
  }
  const bool found = best >= reference;
  if (found) {
    std::copy(&saved_P[0][0], &saved_P[0][0] + 8, &s.P[0][0]);
    std::copy(saved_M, saved_M + 4, s.M);
    s.E[SLOT_B] = saved_E[0];
    s.E[SLOT_A] = saved_E[1];
  }
  return found;
}

double place_quad_points_T3(const std::array<std::uint32_t, 9>& tmpl, std::uint32_t a, std::uint32_t b,
                            const zorv::dense2D<double>& pos, const zorv::dense2D<double>& metrics,
                            double out_points[2][2], metric out_metrics[2], brindor::background_mesh_mgr& source,
                            brindor::shape_measure_mix& measure, double w, std::uint32_t far_hint,
                            std::uint32_t* out_elements) {
  quad_slots s;
  const std::uint32_t ids[2] = {a, b};
  for (unsigned u = 0; u < 2; ++u) {
    const double* p = pos.col(ids[u]);
    s.P[u][0] = p[0];
    s.P[u][1] = p[1];
    s.M[u] = brindor::metric_at(metrics, ids[u]);
  }
  // The side nodes' background elements: the one the background attaches to the node id,
  // else a walk to the node's position (from a's element for b).
  for (unsigned u = 0; u < 2; ++u) {
    s.E[u] = NONE;
    if (source.locator == nullptr) continue;
    const zorv::dense1D<unsigned>& attached = source.locator->node_elements();
    if (ids[u] < attached.size()) s.E[u] = attached[ids[u]];
    if (s.E[u] != NONE) continue;
    std::uint32_t start = u == 1 ? s.E[0] : NONE;
    if (start == NONE) {
      const std::uint32_t near = source.locator->find_close_node(s.P[u]);
      start = near != NONE && near < attached.size() ? attached[near] : NONE;
    }
    if (start != NONE &&
        brindor::locate_point_T3(source.locator->positions(), source.locator->connectivity(),
                                 source.locator->neighbors(), s.P[u], start, brindor::EDGE_TOLERANCE,
                                 source.walk_draw) == brindor::locate_result::found)
      s.E[u] = start;
  }
  double scale = FIRST_SCALE;
  for (unsigned attempt = 0; attempt < QUAD_ATTEMPTS; ++attempt, scale *= SCALE_STEP) {
    s.E[SLOT_B] = far_hint != NONE ? far_hint : s.E[0];
    s.E[SLOT_A] = far_hint != NONE ? far_hint : s.E[1];
    double Q = 0.0;
    if (!complete_quad_T3(tmpl, s, source, scale, measure, w, Q)) continue;
    if (!(Q > QUAD_QUALITY_FLOOR)) return 0.0;
    out_points[0][0] = s.P[SLOT_A][0];
    out_points[0][1] = s.P[SLOT_A][1];
    out_metrics[0] = s.M[SLOT_A];
    out_points[1][0] = s.P[SLOT_B][0];
    out_points[1][1] = s.P[SLOT_B][1];
    out_metrics[1] = s.M[SLOT_B];
    if (out_elements != nullptr) {
      out_elements[0] = s.E[SLOT_A];
      out_elements[1] = s.E[SLOT_B];
    }
    // The cross product of the diagonals (0 to p_b, 1 to p_a) in the template's order.
    return (s.P[SLOT_B][0] - s.P[0][0]) * (s.P[SLOT_A][1] - s.P[1][1]) -
           (s.P[SLOT_B][1] - s.P[0][1]) * (s.P[SLOT_A][0] - s.P[1][0]);
  }
  return 0.0;
}

}  // namespace durmont
