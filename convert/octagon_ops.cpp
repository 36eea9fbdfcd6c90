// Octagon re-meshing (see octagon_ops.h).
//
// Octagons, counter-clockwise (pos(X in Y) = the side of Y facing X, positions modulo the
// element's node count):
//   kinds 8/9: (apex of T0, q1, apex of T1, q2, apex of T2, q3, apex of T3, q0);
//   kinds 10/11, Nm across side e+m, t = pos(Q in Nm): o[2m], o[2m+1] = Nm[t-1], Nm[t] for
//     even m and Nm[t-2], Nm[t-1] for odd m; q[e] and q[e+2] lie inside;
//   kinds 14/15, t = pos(Q in N): the hexagon (q[e+1], q[e+2], q[e+3], q[e], N[t+2], N[t+3])
//     with the apex of T1 inserted at (i - e) mod 4 and then the apex of T2 at
//     4 + ((j - t) mod 4).
// Old size term: the folded size qualities of the removed inner edges (the sides of Q; for
// kind 10 also the third edges at the removed corners; for kind 14 the three shared sides).
// Centre: the centroid of Q with the bilinear metric at its centre (kinds 8-11), the
// midpoint of q[e+1]-q[e] with the metric of q[e+1] (kinds 14/15); the background metric
// instead when asked for and found. Templates are tried with edge swapping for kinds 8 and
// 14 and always for kind 10; gain = score of the best variant / b_old.
#include "convert/octagon_ops.h"

#include <algorithm>
#include <array>

#include "convert/converter_op_support.h"
#include "convert/polygon_filling.h"
#include "convert/polygon_templates.h"
#include "measures/metric_interpolation.h"
#include "measures/store_edge_qualities.h"

namespace brindor {

namespace {

using namespace converter_ops;

enum class octagon_form { trias, diagonal, quad_pair };

octagon_form form_of(std::uint32_t kind) noexcept {
  switch (static_cast<op_tag>(kind)) {
    case op_tag::remesh_octagon_trias:
    case op_tag::centre_octagon:
      return octagon_form::trias;
    case op_tag::remove_diagonal_nodes:
    case op_tag::collapse_quad_diagonal:
      return octagon_form::diagonal;
    default:
      return octagon_form::quad_pair;
  }
}
std::uint32_t fan_kind(octagon_form f) noexcept {
  switch (f) {
    case octagon_form::trias:
      return kind_of(op_tag::centre_octagon);
    case octagon_form::diagonal:
      return kind_of(op_tag::collapse_quad_diagonal);
    default:
      return kind_of(op_tag::split_edge_octagon);
  }
}

struct octagon_patch {
  octagon_form form = octagon_form::trias;
  std::uint32_t ids[5] = {NONE, NONE, NONE, NONE, NONE};
  unsigned count = 0;
  std::array<std::uint32_t, 8> o{};
  std::uint32_t corners[2] = {NONE, NONE};  // kind 10: the removed corners
  std::uint32_t inner[6][2] = {};           // the removed inner edges
  unsigned inner_count = 0;
  std::span<const std::uint32_t> elements() const noexcept { return {ids, count}; }
  void add_inner(std::uint32_t a, std::uint32_t b) noexcept {
    inner[inner_count][0] = a;
    inner[inner_count][1] = b;
    ++inner_count;
  }
};

template <class C>
const unsigned* nodes_of(const C& cv, std::uint32_t e) noexcept {
  return cv.mesh_connect().col(e);
}

// Node v lies in exactly three elements, all quadrangles, with a closed ball.
template <class C>
bool in_three_quads(C& cv, std::uint32_t v) {
  std::uint8_t closed = 0;
  if (!walk_ball(cv, v, closed) || !closed || cv.ball.size() != 3) return false;
  return cv.count_live_trias({cv.ball.data(), cv.ball.size()}) == 0;
}

template <class C>
bool trias_octagon(const C& cv, std::uint32_t Q, octagon_patch& p) {
  p.ids[0] = Q;
  p.count = 5;
  const unsigned* q = nodes_of(cv, Q);
  for (unsigned k = 0; k < 4; ++k) {
    std::uint32_t T = NONE;
    unsigned f = 0;
    if (!across(cv, Q, k, T, f) || !cv.is_live_tria(T)) return false;
    p.ids[1 + k] = T;
    p.o[2 * k] = nodes_of(cv, T)[f];
    p.o[2 * k + 1] = nodes_of(cv, T)[(f + 1) % 3];
    p.add_inner(q[k], q[(k + 1) % 4]);
  }
  return true;
}

template <class C>
bool diagonal_octagon(C& cv, std::uint32_t Q, unsigned e, octagon_patch& p) {
  if (e > 1) return false;
  p.ids[0] = Q;
  p.count = 5;
  const unsigned* q = nodes_of(cv, Q);
  p.corners[0] = q[e];
  p.corners[1] = q[e + 2];
  for (unsigned m = 0; m < 4; ++m) {
    std::uint32_t N = NONE;
    unsigned t = 0;
    const unsigned side = (e + m) % 4;
    if (!across(cv, Q, side, N, t) || !cv.is_live_quad(N)) return false;
    p.ids[1 + m] = N;
    const unsigned* n = nodes_of(cv, N);
    const unsigned back = m % 2 == 0 ? 1 : 2;
    p.o[2 * m] = n[(t + 4 - back) % 4];
    p.o[2 * m + 1] = n[(t + 5 - back) % 4];
  }
  // The elements of Q's side order go first in the old patch.
  std::array<std::uint32_t, 4> around{};
  for (unsigned m = 0; m < 4; ++m) around[(e + m) % 4] = p.ids[1 + m];
  for (unsigned s = 0; s < 4; ++s) p.ids[1 + s] = around[s];
  for (unsigned k = 0; k < 4; ++k) p.add_inner(q[k], q[(k + 1) % 4]);
  p.add_inner(q[e], p.o[7]);
  p.add_inner(q[e + 2], p.o[3]);
  for (const std::uint32_t c : p.corners)
    if (is_hard_node(cv.mesh_hard(), c) || cv.is_locked_node(c) || !in_three_quads(cv, c)) return false;
  return true;
}

template <class C>
bool pair_octagon(const C& cv, std::uint32_t Q, unsigned e, std::uint64_t key1, octagon_patch& p) {
  if (key1 >= 16) return false;
  const unsigned i = static_cast<unsigned>(key1 / 4), j = static_cast<unsigned>(key1 % 4);
  std::uint32_t N = NONE, T1 = NONE, T2 = NONE;
  unsigned t = 0, f1 = 0, f2 = 0;
  if (i == e || !across(cv, Q, e, N, t) || !cv.is_live_quad(N) || N == Q || j == t) return false;
  if (!across(cv, Q, i, T1, f1) || !across(cv, N, j, T2, f2)) return false;
  if (!cv.is_live_tria(T1) || !cv.is_live_tria(T2) || T1 == T2) return false;
  p.ids[0] = Q;
  p.ids[1] = N;
  p.ids[2] = T1;
  p.ids[3] = T2;
  p.count = 4;
  const unsigned* q = nodes_of(cv, Q);
  const unsigned* n = nodes_of(cv, N);
  const std::uint32_t apex1 = nodes_of(cv, T1)[f1], apex2 = nodes_of(cv, T2)[f2];
  if (position_of(nodes_of(cv, T2), apex1) < 3 || position_of(n, apex1) < 4 || position_of(q, apex2) < 4) return false;
  std::uint32_t h[8] = {q[(e + 1) % 4], q[(e + 2) % 4], q[(e + 3) % 4], q[e], n[(t + 2) % 4], n[(t + 3) % 4], NONE,
                        NONE};
  const auto insert = [&h](unsigned at, unsigned used, std::uint32_t v) {
    for (unsigned m = used; m > at; --m) h[m] = h[m - 1];
    h[at] = v;
  };
  insert((i + 4 - e) % 4, 6, apex1);
  insert(4 + (j + 4 - t) % 4, 7, apex2);
  std::copy(h, h + 8, p.o.begin());
  p.add_inner(q[(e + 1) % 4], q[e]);
  p.add_inner(q[i], q[(i + 1) % 4]);
  p.add_inner(n[j], n[(j + 1) % 4]);
  return true;
}

// The candidate's patch and octagon on the current mesh.
template <class C>
bool octagon_of(C& cv, const triad& t, octagon_patch& p) {
  p.form = form_of(t.kind);
  const std::uint64_t k0 = t.keys[0];
  bool ok = false;
  if (p.form == octagon_form::trias) {
    ok = k0 < C::NONE && cv.is_live_quad(static_cast<std::uint32_t>(k0)) &&
         trias_octagon(cv, static_cast<std::uint32_t>(k0), p);
  } else {
    const std::uint32_t Q = static_cast<std::uint32_t>(k0 / 4);
    if (k0 / 4 >= C::NONE || !cv.is_live_quad(Q)) return false;
    ok = p.form == octagon_form::diagonal ? diagonal_octagon(cv, Q, static_cast<unsigned>(k0 % 4), p)
                                          : pair_octagon(cv, Q, static_cast<unsigned>(k0 % 4), t.keys[1], p);
  }
  return ok && distinct_live(cv, p.elements()) && one_colour(cv, p.elements()) && distinct_nodes(p.o);
}

template <class C>
added_node add_octagon_centre(C& cv, const octagon_patch& p) {
  double xy[2];
  metric m;
  bool ok;
  if (p.form == octagon_form::quad_pair) {
    xy[0] = 0.5 * (cv.mesh_pos()(0, p.o[0]) + cv.mesh_pos()(0, p.o[4]));
    xy[1] = 0.5 * (cv.mesh_pos()(1, p.o[0]) + cv.mesh_pos()(1, p.o[4]));
    ok = interpolate_metric_E2(cv.mesh.metrics, 0.0, p.o[0], p.o[4], m);
  } else {
    const unsigned* q = nodes_of(cv, p.ids[0]);
    const std::uint32_t quad[4] = {q[0], q[1], q[2], q[3]};
    centroid_of(cv, quad, xy);
    ok = interpolate_metric_Q4(cv.mesh.metrics, 0.0, 0.0, q[0], q[1], q[2], q[3], m);
  }
  if (!ok) return {};
  return add_node_at(cv, xy, m);
}

// Nodes the fan adds (its centre) less the nodes the patch removes.
int node_change(const octagon_patch& p, bool fan) noexcept {
  return (fan ? 1 : 0) - (p.form == octagon_form::diagonal ? 2 : 0);
}

}  // namespace

template <class C>
double evaluate_octagon(C& cv, triad& t) {
  cv.old_elements.clear();
  cv.new_elements.clear();
  octagon_patch p;
  if (!octagon_of(cv, t, p)) return 0.0;
  if (cv.any_locked(p.elements())) return 0.0;
  copy_old(cv, p.elements());
  const double q_old = old_quality(cv, p.elements());
  if (!usable_old_quality(q_old)) return 0.0;
  double s_old = 1.0;
  for (unsigned k = 0; k < p.inner_count; ++k)
    s_old = std::min(s_old, edge_size_quality_Q4(cv.measurer, p.inner[k][0], p.inner[k][1], true));
  const double b_old = blended_quality_Q4(cv.measurer, s_old, q_old);
  added_node c;
  if (cv.node_inserting && (node_change(p, true) <= 0 || budget_allows(cv, 1))) c = add_octagon_centre(cv, p);
  const bool templates = p.form == octagon_form::diagonal || cv.edge_swapping;
  double score = 0.0;
  const std::uint64_t best = best_filling(cv, p.o, c, quality_floor(cv, q_old), templates, score);
  t.keys[2] = best;
  if (best == NO_VARIANT) return 0.0;
  return score / b_old;
}

template <class C>
bool apply_octagon(C& cv, triad& t, typename C::id_list& removed, typename C::id_list& created) {
  removed.clear();
  created.clear();
  cv.old_elements.clear();
  cv.new_elements.clear();
  const octagon_form form = form_of(t.kind);
  const std::uint32_t Q = static_cast<std::uint32_t>(form == octagon_form::trias ? t.keys[0] : t.keys[0] / 4);
  if (cv.stamp_after(Q, t.stamp)) return false;
  octagon_patch p;
  if (!octagon_of(cv, t, p)) return false;
  if (form == octagon_form::quad_pair && cv.stamp_after(p.ids[1], t.stamp)) return false;
  for (const std::uint32_t e : p.elements()) removed.push_back(e);
  if (cv.patch_is_stale({removed.data(), removed.size()}, t.stamp)) return false;
  copy_old(cv, removed);
  const std::uint64_t k = t.keys[2];
  if (k >= quad_template_count(8) + FAN_VARIANTS) return false;
  const bool fan = k >= quad_template_count(8);
  const int change = node_change(p, fan);
  if (change > 0 && !budget_allows(cv, std::uint64_t(change))) return false;
  added_node c;
  if (fan) {
    c = add_octagon_centre(cv, p);
    if (c.id == NONE) return false;
  }
  if (!commit_filling(cv, p.o, c, k, removed, created)) return false;
  for (const std::uint32_t v : p.corners)
    if (v != NONE) zero_topo_record(cv, v);
  if (fan) {
    t.kind = fan_kind(form);
    fresh_topo_record(cv, c.id);
  }
  if (change > 0) spend_nodes(cv, std::uint64_t(change));
  if (change < 0) refund_nodes(cv, std::uint64_t(-change));
  return true;
}

#define BRINDOR_OCTAGON_OPS(C)                                                                       \
  template double evaluate_octagon<C>(C&, triad&);                                                   \
  template bool apply_octagon<C>(C&, triad&, C::id_list&, C::id_list&);
BRINDOR_OCTAGON_OPS(converter_tq)
BRINDOR_OCTAGON_OPS(converter_prod3)
#undef BRINDOR_OCTAGON_OPS

}  // namespace brindor
