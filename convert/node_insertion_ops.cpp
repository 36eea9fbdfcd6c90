// Node insertion in quadrangle patches (see node_insertion_ops.h).
//
// Kind 19: A across side k of Q, B across side k-1, c0 = Q[k]; with t, u the positions of c0
// in A and B the octagon is (c0, A[t+1], A[t+2], Q[k+1], Q[k+2], Q[k-1], B[u+2], B[u+3]).
// The new node m sits at the centroid of (c0, Q[k+1], Q[k-1]) with the metric interpolated
// at the triangle's centre; the new quadrangles are (m, O[2i], O[2i+1], O[2i+2]).
// Kind 20: the ball E0 = Q, ..., E5 of n = Q[k]; with t the position of n in Ei,
// opp(i) = Ei[t+2], prev(i) = Ei[t+3]. a and b cut prev(1) - prev(4) in three parts of equal
// metric length; E0..E2 become quadrangles at a, E3..E5 at b, joined by (a, prev(2), b, prev(5)).
// Gains: every length folded; q_new the smallest new shape quality (equal to the floor
// passes); the bonus is that of the new patch as a mesh against references from the old
// one; gain = B * blend(s_new, q_new) / blend(s_old, q_old).
#include "convert/node_insertion_ops.h"

#include <algorithm>
#include <array>

#include "convert/converter_op_support.h"
#include "convert/polygon_filling.h"
#include "convert/template_evaluation.h"
#include "measures/metric_interpolation.h"
#include "measures/metric_length.h"
#include "measures/shape_quality.h"

namespace brindor {

namespace {

using namespace converter_ops;

template <class C>
double folded_length(const C& cv, std::uint32_t a, std::uint32_t b) {
  const double L = metric_edge_length(cv.mesh.metrics, cv.mesh_pos(), a, b, true);
  return L == L ? L : 0.0;
}

// The patch of kind 19 or 20 with what its new nodes are made from.
struct insertion_patch {
  std::uint32_t ids[6] = {NONE, NONE, NONE, NONE, NONE, NONE};
  unsigned count = 0;
  std::array<std::uint32_t, 8> o{};   // kind 19: the octagon
  std::uint32_t opp[6] = {}, prev[6] = {};  // kind 20
  std::uint32_t n = NONE;             // kind 20: the replaced node
  std::span<const std::uint32_t> elements() const noexcept { return {ids, count}; }
};

template <class C>
bool patch3_of(const C& cv, const triad& t, insertion_patch& p) {
  const std::uint32_t Q = static_cast<std::uint32_t>(t.keys[0] / 4);
  const unsigned k = static_cast<unsigned>(t.keys[0] % 4);
  if (t.keys[0] / 4 >= C::NONE || !cv.is_live_quad(Q)) return false;
  std::uint32_t A = NONE, B = NONE;
  unsigned fa = 0, fb = 0;
  if (!across(cv, Q, k, A, fa) || !across(cv, Q, (k + 3) % 4, B, fb)) return false;
  if (!cv.is_live_quad(A) || !cv.is_live_quad(B)) return false;
  p.ids[0] = Q;
  p.ids[1] = A;
  p.ids[2] = B;
  p.count = 3;
  if (!distinct_live(cv, p.elements()) || !one_colour(cv, p.elements())) return false;
  const unsigned* q = cv.mesh_connect().col(Q);
  const unsigned* a = cv.mesh_connect().col(A);
  const unsigned* b = cv.mesh_connect().col(B);
  const std::uint32_t c0 = q[k];
  const unsigned ta = position_of(a, c0), ub = position_of(b, c0);
  if (ta > 3 || ub > 3) return false;
  p.o = {c0, a[(ta + 1) % 4], a[(ta + 2) % 4], q[(k + 1) % 4], q[(k + 2) % 4], q[(k + 3) % 4], b[(ub + 2) % 4],
         b[(ub + 3) % 4]};
  return distinct_nodes(p.o);
}

template <class C>
bool patch6_of(C& cv, const triad& t, insertion_patch& p) {
  const std::uint32_t Q = static_cast<std::uint32_t>(t.keys[0] / 4);
  const unsigned k = static_cast<unsigned>(t.keys[0] % 4);
  if (t.keys[0] / 4 >= C::NONE || !cv.is_live_quad(Q)) return false;
  p.n = cv.mesh_connect().col(Q)[k];
  if (is_hard_node(cv.mesh_hard(), p.n) || cv.is_locked_node(p.n)) return false;
  std::uint8_t closed = 0;
  if (!walk_ball(cv, p.n, closed) || !closed || cv.ball.size() != 6) return false;
  const auto at = std::find(cv.ball.begin(), cv.ball.end(), Q);
  if (at == cv.ball.end()) return false;
  std::rotate(cv.ball.begin(), at, cv.ball.end());
  std::copy(cv.ball.begin(), cv.ball.end(), p.ids);
  p.count = 6;
  if (!distinct_live(cv, p.elements()) || cv.count_live_trias(p.elements()) != 0 || !one_colour(cv, p.elements()))
    return false;
  for (unsigned i = 0; i < 6; ++i) {
    const unsigned* e = cv.mesh_connect().col(p.ids[i]);
    const unsigned pos = position_of(e, p.n);
    p.opp[i] = e[(pos + 2) % 4];
    p.prev[i] = e[(pos + 3) % 4];
  }
  std::uint32_t ring[12];
  for (unsigned i = 0; i < 6; ++i) {
    ring[2 * i] = p.opp[i];
    ring[2 * i + 1] = p.prev[i];
  }
  return distinct_nodes(ring);
}


template <class C>
new_nodes add_patch3_node(C& cv, const insertion_patch& p) {
  new_nodes nn;
  const std::uint32_t tri[3] = {p.o[0], p.o[3], p.o[5]};
  double xy[2];
  centroid_of(cv, tri, xy);
  metric m;
  if (!interpolate_metric_T3(cv.mesh.metrics, 1.0 / 3.0, 1.0 / 3.0, tri[0], tri[1], tri[2], m)) return nn;
  nn.node[0] = add_node_at(cv, xy, m);
  if (nn.node[0].id != NONE) nn.count = 1;
  return nn;
}

template <class C>
new_nodes add_patch6_nodes(C& cv, const insertion_patch& p) {
  new_nodes nn;
  zorv::dense2D<double> points, metrics;
  if (!discretize_edge(cv.mesh.metrics, cv.mesh_pos(), p.prev[1], p.prev[4], 1.0, false, 3, 3, points, metrics) ||
      points.cols() != 2 || metrics.cols() != 2)
    return nn;
  double xy[2][2];
  metric m[2];
  for (unsigned i = 0; i < 2; ++i) {
    xy[i][0] = points(0, i);
    xy[i][1] = points(1, i);
    m[i](0, 0) = metrics(0, i);
    m[i](0, 1) = metrics(1, i);
    m[i](1, 1) = metrics(2, i);
  }
  return add_nodes_at(cv, xy, m, 2);
}

// The new quadrangles and the spokes of the new nodes.
template <class C>
void build_patch3(C& cv, const insertion_patch& p, std::uint32_t m) {
  for (unsigned i = 0; i < 4; ++i) push_new(cv, m, p.o[2 * i], p.o[2 * i + 1], p.o[(2 * i + 2) % 8]);
}
template <class C>
void build_patch6(C& cv, const insertion_patch& p, std::uint32_t a, std::uint32_t b) {
  const std::uint32_t* o = p.opp;
  const std::uint32_t* v = p.prev;
  push_new(cv, a, v[0], o[1], v[1]);
  push_new(cv, a, v[1], o[2], v[2]);
  push_new(cv, b, v[3], o[4], v[4]);
  push_new(cv, b, v[4], o[5], v[5]);
  push_new(cv, a, v[5], o[0], v[0]);
  push_new(cv, a, v[2], b, v[5]);
  push_new(cv, b, v[2], o[3], v[3]);
}


// The common evaluation once the patch is known: old quality and size over `old_spokes`,
// the new nodes, the new patch and its size over its spokes, the bonus of the new patch.
template <class C, class Spokes>
double score_insertion(C& cv, const insertion_patch& p, bool six, Spokes old_spokes) {
  if (cv.any_locked(p.elements())) return 0.0;
  copy_old(cv, p.elements());
  const double q_old = old_quality(cv, p.elements());
  if (!usable_old_quality(q_old)) return 0.0;
  const double b_old = blended_quality_Q4(cv.measurer, old_spokes(), q_old);
  if (!budget_allows(cv, 1)) return 0.0;
  const new_nodes nn = six ? add_patch6_nodes(cv, p) : add_patch3_node(cv, p);
  if (nn.count != (six ? 2u : 1u)) return 0.0;
  return gain_with_trial_nodes(cv, nn, [&]() -> double {
    const std::uint32_t a = nn.node[0].id, b = six ? nn.node[1].id : NONE;
    if (six)
      build_patch6(cv, p, a, b);
    else
      build_patch3(cv, p, a);
    double q_new = 1.0;
    const double floor = quality_floor(cv, q_old);
    for (std::size_t e = 0; e < cv.new_elements.cols() && q_new >= floor; ++e)
      q_new = std::min(q_new, shape_quality_aniso_Q4(cv.measurer.shape, cv.mesh_pos(), cv.mesh.metrics,
                                                     cv.new_elements.col(e)));
    if (q_new >= floor) {
      double s_new = 1.0;
      if (six) {
        const std::uint32_t* v = p.prev;
        for (const std::uint32_t w : {v[0], v[1], v[2], v[5]}) s_new = std::min(s_new, folded_length(cv, a, w));
        for (const std::uint32_t w : {v[3], v[4], v[5], v[2]}) s_new = std::min(s_new, folded_length(cv, b, w));
      } else {
        for (unsigned i = 0; i < 4; ++i) s_new = std::min(s_new, folded_length(cv, a, p.o[2 * i]));
      }
      fresh_trial_records(cv, nn);
      set_references(cv);
      const double B = template_bonus<durev::face_mix>(cv.bonus, cv.new_elements, 0, cv.new_elements.cols());
      clear_trial_records(cv, nn);
      return B * blended_quality_Q4(cv.measurer, s_new, q_new) / b_old;
    }
    return 0.0;
  });
}

template <class C>
bool commit_insertion(C& cv, triad& t, const insertion_patch& p, bool six, typename C::id_list& removed,
                      typename C::id_list& created) {
  for (const std::uint32_t e : p.elements()) removed.push_back(e);
  if (cv.patch_is_stale({removed.data(), removed.size()}, t.stamp)) return false;
  copy_old(cv, removed);
  if (!budget_allows(cv, 1)) return false;
  const new_nodes nn = six ? add_patch6_nodes(cv, p) : add_patch3_node(cv, p);
  if (nn.count != (six ? 2u : 1u)) return false;
  const auto build_and_commit = [&] {
    if (six)
      build_patch6(cv, p, nn.node[0].id, nn.node[1].id);
    else
      build_patch3(cv, p, nn.node[0].id);
    return commit(cv, removed, created);
  };
  if (!commit_with_new_nodes(cv, nn, build_and_commit)) return false;
  if (six) zero_topo_record(cv, p.n);
  for (unsigned i = 0; i < nn.count; ++i) fresh_topo_record(cv, nn.node[i].id);
  spend_nodes(cv, 1);  // kind 20 adds two nodes and frees one
  return true;
}

template <class C>
bool apply_insertion(C& cv, triad& t, bool six, typename C::id_list& removed, typename C::id_list& created) {
  removed.clear();
  created.clear();
  cv.old_elements.clear();
  cv.new_elements.clear();
  if (cv.stamp_after(static_cast<std::uint32_t>(t.keys[0] / 4), t.stamp)) return false;
  insertion_patch p;
  if (!(six ? patch6_of(cv, t, p) : patch3_of(cv, t, p))) return false;
  return commit_insertion(cv, t, p, six, removed, created);
}

}  // namespace

template <class C>
double evaluate_patch3_to_4quads(C& cv, triad& t) {
  cv.old_elements.clear();
  cv.new_elements.clear();
  insertion_patch p;
  if (!patch3_of(cv, t, p)) return 0.0;
  return score_insertion(cv, p, false, [&cv, &p] {
    return std::min(folded_length(cv, p.o[0], p.o[3]), folded_length(cv, p.o[0], p.o[5]));
  });
}

template <class C>
double evaluate_patch6_to_7quads(C& cv, triad& t) {
  cv.old_elements.clear();
  cv.new_elements.clear();
  insertion_patch p;
  if (!patch6_of(cv, t, p)) return 0.0;
  return score_insertion(cv, p, true, [&cv, &p] {
    double s = 1.0;
    for (const std::uint32_t v : p.prev) s = std::min(s, folded_length(cv, p.n, v));
    return s;
  });
}

template <class C>
bool apply_patch3_to_4quads(C& cv, triad& t, typename C::id_list& removed, typename C::id_list& created) {
  return apply_insertion(cv, t, false, removed, created);
}

template <class C>
bool apply_patch6_to_7quads(C& cv, triad& t, typename C::id_list& removed, typename C::id_list& created) {
  return apply_insertion(cv, t, true, removed, created);
}

#define BRINDOR_NODE_INSERTION_OPS(C)                                                                \
  template double evaluate_patch3_to_4quads<C>(C&, triad&);                                          \
  template double evaluate_patch6_to_7quads<C>(C&, triad&);                                          \
  template bool apply_patch3_to_4quads<C>(C&, triad&, C::id_list&, C::id_list&);                     \
  template bool apply_patch6_to_7quads<C>(C&, triad&, C::id_list&, C::id_list&);
BRINDOR_NODE_INSERTION_OPS(converter_tq)
BRINDOR_NODE_INSERTION_OPS(converter_prod3)
#undef BRINDOR_NODE_INSERTION_OPS

}  // namespace brindor
