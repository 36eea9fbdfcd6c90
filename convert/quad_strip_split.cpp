// Quad strip split (see quad_strip_split.h).
//
// The pentagons L1 (A with T1, from Q[c] to Q[c+1] round the outside) and L2 (B with T2,
// from Q[c+2] to Q[c+3]) are (T1 apex, A[p+1], A[p+2], A[p+3], A[p]) rotated left by
// 1 + ((pos(Q in A) - p) mod 4) places, and likewise for B. m1 is the midpoint of
// L1[0]-L1[4] with the metric of L1[0], m2 the midpoint of L2[0]-L2[4] with the metric of
// L2[0] (the background metric instead when asked for and found). New quadrangles:
// (L1[0], L1[1], L1[2], m1), (L1[2], L1[3], L1[4], m1), the same for L2 and m2, and the two
// halves of Q, (m1, L1[4], L2[0], m2) and (m2, L2[4], L1[0], m1). Every new quadrangle must
// be above the floor; size terms over the removed and the new inner edges; the bonus is
// that of the change; gain = B * blend(s_new, q_new) / blend(s_old, q_old).
#include "convert/quad_strip_split.h"

#include <algorithm>
#include <array>

#include "convert/converter_op_support.h"
#include "measures/metric_interpolation.h"
#include "measures/shape_quality.h"
#include "measures/store_edge_qualities.h"

namespace brindor {

namespace {

using namespace converter_ops;

struct strip_patch {
  std::uint32_t ids[5] = {NONE, NONE, NONE, NONE, NONE};  // Q, A, B, T1, T2
  std::array<std::uint32_t, 5> L1{}, L2{};
  std::uint32_t side_a[2] = {NONE, NONE}, side_b[2] = {NONE, NONE};  // A-T1 and B-T2
  std::span<const std::uint32_t> elements() const noexcept { return {ids, 5}; }
};

// One side of the strip: the quadrangle X across side `side` of Q with its triangle across
// side p; L from Q[side] to Q[side+1].
template <class C>
bool strip_end(const C& cv, std::uint32_t Q, unsigned side, std::uint64_t key, std::uint32_t& X, std::uint32_t& T,
               std::array<std::uint32_t, 5>& L, std::uint32_t (&shared)[2]) {
  unsigned fq = 0, ft = 0;
  if (!across(cv, Q, side, X, fq) || !cv.is_live_quad(X) || key / 4 != X || key % 4 == fq) return false;
  const unsigned p = static_cast<unsigned>(key % 4);
  if (!across(cv, X, p, T, ft) || !cv.is_live_tria(T)) return false;
  const unsigned* x = cv.mesh_connect().col(X);
  const std::array<std::uint32_t, 5> raw = {cv.mesh_connect().col(T)[ft], x[(p + 1) % 4], x[(p + 2) % 4],
                                            x[(p + 3) % 4], x[p]};
  const unsigned shift = 1 + (fq + 4 - p) % 4;
  for (unsigned i = 0; i < 5; ++i) L[i] = raw[(i + shift) % 5];
  shared[0] = x[p];
  shared[1] = x[(p + 1) % 4];
  const unsigned* q = cv.mesh_connect().col(Q);
  return L[0] == q[side] && L[4] == q[(side + 1) % 4];
}

template <class C>
bool strip_of(const C& cv, const triad& t, strip_patch& p) {
  const std::uint32_t Q = static_cast<std::uint32_t>(t.keys[0] / 4);
  const unsigned c = static_cast<unsigned>(t.keys[0] % 4);
  if (t.keys[0] / 4 >= C::NONE || c > 1 || !cv.is_live_quad(Q)) return false;
  p.ids[0] = Q;
  if (!strip_end(cv, Q, c, t.keys[1], p.ids[1], p.ids[3], p.L1, p.side_a) ||
      !strip_end(cv, Q, c + 2, t.keys[2], p.ids[2], p.ids[4], p.L2, p.side_b))
    return false;
  if (!distinct_live(cv, p.elements()) || !one_colour(cv, p.elements())) return false;
  std::uint32_t ring[10];
  std::copy(p.L1.begin(), p.L1.end(), ring);
  std::copy(p.L2.begin(), p.L2.end(), ring + 5);
  return distinct_nodes(ring);
}

template <class C>
new_nodes add_strip_nodes(C& cv, const strip_patch& p) {
  double xy[2][2];
  metric m[2];
  for (unsigned i = 0; i < 2; ++i) {
    const std::array<std::uint32_t, 5>& L = i == 0 ? p.L1 : p.L2;
    xy[i][0] = 0.5 * (cv.mesh_pos()(0, L[0]) + cv.mesh_pos()(0, L[4]));
    xy[i][1] = 0.5 * (cv.mesh_pos()(1, L[0]) + cv.mesh_pos()(1, L[4]));
    if (!interpolate_metric_E2(cv.mesh.metrics, 0.0, L[0], L[4], m[i])) return {};
  }
  return add_nodes_at(cv, xy, m, 2);
}

// The six quadrangles: the evaluation lists the two of each end together, the application
// the first of each end, then the second of each end; the halves of Q come last.
template <class C>
void strip_quads(const strip_patch& p, std::uint32_t m1, std::uint32_t m2, bool application, std::uint32_t (&out)[6][4]) {
  const auto& a = p.L1;
  const auto& b = p.L2;
  const std::uint32_t end[4][4] = {
      {a[0], a[1], a[2], m1}, {a[2], a[3], a[4], m1}, {b[0], b[1], b[2], m2}, {b[2], b[3], b[4], m2}};
  const unsigned order[2][4] = {{0, 1, 2, 3}, {0, 2, 1, 3}};
  for (unsigned i = 0; i < 4; ++i) std::copy(end[order[application][i]], end[order[application][i]] + 4, out[i]);
  const std::uint32_t halves[2][4] = {{m1, a[4], b[0], m2}, {m2, b[4], a[0], m1}};
  std::copy(halves[0], halves[0] + 4, out[4]);
  std::copy(halves[1], halves[1] + 4, out[5]);
}

}  // namespace

template <class C>
double evaluate_split_quad_strip(C& cv, triad& t) {
  cv.old_elements.clear();
  cv.new_elements.clear();
  strip_patch p;
  if (!strip_of(cv, t, p) || cv.any_locked(p.elements())) return 0.0;
  copy_old(cv, p.elements());
  const double q_old = old_quality(cv, p.elements());
  if (!usable_old_quality(q_old)) return 0.0;
  const std::uint32_t old_inner[4][2] = {
      {p.L1[0], p.L1[4]}, {p.L2[0], p.L2[4]}, {p.side_a[0], p.side_a[1]}, {p.side_b[0], p.side_b[1]}};
  double s_old = 1.0;
  for (const auto& e : old_inner) s_old = std::min(s_old, edge_size_quality_Q4(cv.measurer, e[0], e[1], true));
  const double b_old = blended_quality_Q4(cv.measurer, s_old, q_old);
  if (!budget_allows(cv, 2)) return 0.0;
  const new_nodes nn = add_strip_nodes(cv, p);
  if (nn.count != 2) return 0.0;
  return gain_with_trial_nodes(cv, nn, [&]() -> double {
    const std::uint32_t m1 = nn.node[0].id, m2 = nn.node[1].id;
    std::uint32_t quads[6][4];
    strip_quads<C>(p, m1, m2, false, quads);
    const double floor = quality_floor(cv, q_old);
    double q_new = 1.0;
    for (unsigned i = 0; i < 6 && q_new > floor; ++i) {
      push_new(cv, quads[i][0], quads[i][1], quads[i][2], quads[i][3]);
      q_new = std::min(q_new, shape_quality_aniso_Q4(cv.measurer.shape, cv.mesh_pos(), cv.mesh.metrics, quads[i]));
    }
    if (q_new > floor) {
      const std::uint32_t new_inner[7][2] = {{m1, m2},      {m1, p.L1[0]}, {m1, p.L1[2]}, {m1, p.L1[4]},
                                             {m2, p.L2[0]}, {m2, p.L2[2]}, {m2, p.L2[4]}};
      double s_new = 1.0;
      for (const auto& e : new_inner) s_new = std::min(s_new, edge_size_quality_Q4(cv.measurer, e[0], e[1], true));
      fresh_trial_records(cv, nn);
      const double B = cv.bonus_of_change();
      clear_trial_records(cv, nn);
      return B * blended_quality_Q4(cv.measurer, s_new, q_new) / b_old;
    }
    return 0.0;
  });
}

template <class C>
bool apply_split_quad_strip(C& cv, triad& t, typename C::id_list& removed, typename C::id_list& created) {
  removed.clear();
  created.clear();
  cv.old_elements.clear();
  cv.new_elements.clear();
  for (const std::uint64_t k : {t.keys[0], t.keys[1], t.keys[2]})
    if (cv.stamp_after(static_cast<std::uint32_t>(k / 4), t.stamp)) return false;
  strip_patch p;
  if (!strip_of(cv, t, p)) return false;
  for (const std::uint32_t e : p.elements()) removed.push_back(e);
  if (cv.patch_is_stale({removed.data(), removed.size()}, t.stamp)) return false;
  copy_old(cv, removed);
  if (!budget_allows(cv, 2)) return false;
  const new_nodes nn = add_strip_nodes(cv, p);
  if (nn.count != 2) return false;
  const auto build_and_commit = [&] {
    std::uint32_t quads[6][4];
    strip_quads<C>(p, nn.node[0].id, nn.node[1].id, true, quads);
    for (const auto& q : quads) push_new(cv, q[0], q[1], q[2], q[3]);
    return commit(cv, removed, created);
  };
  if (!commit_with_new_nodes(cv, nn, build_and_commit)) return false;
  for (unsigned i = 0; i < 2; ++i) fresh_topo_record(cv, nn.node[i].id);
  spend_nodes(cv, 2);
  return true;
}

#define BRINDOR_QUAD_STRIP_OPS(C)                                                                    \
  template double evaluate_split_quad_strip<C>(C&, triad&);                                          \
  template bool apply_split_quad_strip<C>(C&, triad&, C::id_list&, C::id_list&);
BRINDOR_QUAD_STRIP_OPS(converter_tq)
BRINDOR_QUAD_STRIP_OPS(converter_prod3)
#undef BRINDOR_QUAD_STRIP_OPS

}  // namespace brindor
