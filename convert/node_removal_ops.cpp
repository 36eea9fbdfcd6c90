// Node removal operations (see node_removal_ops.h).
//
// Gains follow the converter's common rule B * blend(s_new, q_new) / blend(s_old, q_old):
//   kind 1: s_old over the three spokes (each at most 1 in metric length), s_new = 1;
//   kind 2: s_old over the four spokes (unbounded), s_new from the two diagonals of the
//           quadrangle estimated by the spokes they replace, (L0 + L2) and (L1 + L3) times
//           1/sqrt 2;
//   kind 7: s_old over the four spokes (each at most 1); the five-node template search
//           gives the score of the best variant, which already holds its size term and bonus.
// The ring of the ball, from the ball walk (counter-clockwise), is read through next(E),
// the node that follows the removed node c in element E.
#include "convert/node_removal_ops.h"

#include <algorithm>
#include <array>

#include "convert/converter_op_support.h"
#include "convert/polygon_templates.h"
#include "convert/template_evaluation.h"
#include "measures/metric_length.h"
#include "measures/shape_quality.h"

namespace brindor {

namespace {

using namespace converter_ops;

// The ball of node c into cv.ball when it is closed, holds `size` elements of which `trias`
// are live triangles, and c may be removed (not hard, not locked). The ball is rotated so
// that its quadrangle, if any, comes first.
template <class C>
bool removable_ball(C& cv, std::uint32_t c, std::size_t size, std::size_t trias) {
  if (c >= cv.mesh.node_element.size()) return false;
  if (is_hard_node(cv.mesh_hard(), c) || cv.is_locked_node(c)) return false;
  std::uint8_t closed = 0;
  if (!walk_ball(cv, c, closed) || !closed) return false;
  const std::span<const std::uint32_t> ids(cv.ball.data(), cv.ball.size());
  if (ids.size() != size || !distinct_live(cv, ids) || cv.count_live_trias(ids) != trias) return false;
  if (!one_colour(cv, ids)) return false;
  std::size_t q = 0;
  while (q < size && cv.is_live_tria(cv.ball[q])) ++q;
  if (q < size) std::rotate(cv.ball.begin(), cv.ball.begin() + q, cv.ball.end());
  return true;
}

template <class C>
std::uint32_t next_of(const C& cv, std::uint32_t e, std::uint32_t c) noexcept {
  return next_after(cv.mesh_connect().col(e), c);
}

template <class C>
double spoke(const C& cv, std::uint32_t c, std::uint32_t v) {
  return metric_edge_length(cv.mesh.metrics, cv.mesh_pos(), c, v, false);
}

// The pentagon of kind 7 from the rotated ball (quadrangle first): the ring from the node
// of the quadrangle opposite c, counter-clockwise.
template <class C>
std::array<std::uint32_t, 5> pentagon_of(const C& cv, std::uint32_t c) noexcept {
  const unsigned* q = cv.mesh_connect().col(cv.ball[0]);
  const unsigned v = position_of(q, c);
  return {q[(v + 2) % 4], q[(v + 3) % 4], next_of(cv, cv.ball[2], c), next_of(cv, cv.ball[3], c), q[(v + 1) % 4]};
}

// Kinds 1 and 2: the evaluation of the ball of `n` triangles into one element of its ring.
template <class C>
double evaluate_ball_of_triangles(C& cv, triad& t, std::size_t n) {
  cv.old_elements.clear();
  cv.new_elements.clear();
  const std::uint32_t c = static_cast<std::uint32_t>(t.keys[0]);
  if (!removable_ball(cv, c, n, n)) return 0.0;
  const std::span<const std::uint32_t> ids(cv.ball.data(), n);
  if (cv.any_locked(ids)) return 0.0;
  std::uint32_t ring[4] = {NONE, NONE, NONE, NONE};
  for (std::size_t i = 0; i < n; ++i) ring[i] = next_of(cv, cv.ball[i], c);
  copy_old(cv, ids);
  const double q_old = old_quality(cv, ids);
  if (!usable_old_quality(q_old)) return 0.0;
  double L[4] = {0.0, 0.0, 0.0, 0.0};
  double s_old = 1.0;
  for (std::size_t i = 0; i < n; ++i) {
    L[i] = spoke(cv, c, ring[i]);
    if (n == 3 && !(L[i] <= 1.0)) return 0.0;
    s_old = std::min(s_old, fold(L[i]));
  }
  push_new(cv, ring[0], ring[1], ring[2], ring[3]);
  const double q_new = shape_quality_aniso_Q4(cv.measurer.shape, cv.mesh_pos(), cv.mesh.metrics, ring);
  if (!(q_new >= quality_floor(cv, q_old))) return 0.0;
  double s_new = 1.0;
  if (n == 4)
    s_new = std::min(fold((L[0] + L[2]) * converter_defaults::DIAGONAL_FACTOR),
                     fold((L[1] + L[3]) * converter_defaults::DIAGONAL_FACTOR));
  const double b_old = blended_quality_Q4(cv.measurer, s_old, q_old);
  return cv.bonus_of_change() * blended_quality_Q4(cv.measurer, s_new, q_new) / b_old;
}

// The common application: the ball is checked again (closed, of the size and triangle
// count of the kind, not stale), the new elements built by `build`, the patch committed.
template <class C, class Build>
bool apply_ball(C& cv, triad& t, typename C::id_list& removed, typename C::id_list& created, std::size_t n,
                std::size_t trias, Build build) {
  removed.clear();
  created.clear();
  cv.old_elements.clear();
  cv.new_elements.clear();
  const std::uint32_t c = static_cast<std::uint32_t>(t.keys[0]);
  if (!removable_ball(cv, c, n, trias)) return false;
  for (const unsigned e : cv.ball) removed.push_back(e);
  if (cv.patch_is_stale({removed.data(), removed.size()}, t.stamp)) return false;
  copy_old(cv, removed);
  if (!build(c)) return false;
  if (!commit(cv, removed, created)) return false;
  zero_topo_record(cv, c);
  refund_nodes(cv, 1);
  return true;
}

}  // namespace

template <class C>
double evaluate_remove_node3(C& cv, triad& t) {
  return evaluate_ball_of_triangles(cv, t, 3);
}

template <class C>
double evaluate_remove_node4(C& cv, triad& t) {
  return evaluate_ball_of_triangles(cv, t, 4);
}

template <class C>
double evaluate_remove_node_pentagon(C& cv, triad& t) {
  cv.old_elements.clear();
  cv.new_elements.clear();
  const std::uint32_t c = static_cast<std::uint32_t>(t.keys[0]);
  if (!removable_ball(cv, c, 4, 3)) return 0.0;
  const std::span<const std::uint32_t> ids(cv.ball.data(), 4);
  if (cv.any_locked(ids)) return 0.0;
  const std::array<std::uint32_t, 5> P = pentagon_of(cv, c);
  copy_old(cv, ids);
  const double q_old = old_quality(cv, ids);
  if (!usable_old_quality(q_old)) return 0.0;
  double s_old = 1.0;
  for (const std::uint32_t v : {P[1], P[2], P[3], P[4]}) {
    const double L = spoke(cv, c, v);
    if (!(L <= 1.0)) return 0.0;
    s_old = std::min(s_old, fold(L));
  }
  set_references(cv);
  std::uint64_t best = NO_VARIANT;
  double score = quality_floor(cv, q_old);
  best_quad_template_Q4(P, measure_view(cv.measurer), cv.bonus, 0u, best, cv.new_elements, cv.new_qualities, score);
  t.keys[2] = best;
  if (best == NO_VARIANT) return 0.0;
  return score / blended_quality_Q4(cv.measurer, s_old, q_old);
}

template <class C>
bool apply_remove_node3(C& cv, triad& t, typename C::id_list& removed, typename C::id_list& created) {
  return apply_ball(cv, t, removed, created, 3, 3, [&cv](std::uint32_t c) {
    push_new(cv, next_of(cv, cv.ball[0], c), next_of(cv, cv.ball[1], c), next_of(cv, cv.ball[2], c));
    return true;
  });
}

template <class C>
bool apply_remove_node4(C& cv, triad& t, typename C::id_list& removed, typename C::id_list& created) {
  return apply_ball(cv, t, removed, created, 4, 4, [&cv](std::uint32_t c) {
    push_new(cv, next_of(cv, cv.ball[0], c), next_of(cv, cv.ball[1], c), next_of(cv, cv.ball[2], c),
             next_of(cv, cv.ball[3], c));
    return true;
  });
}

template <class C>
bool apply_remove_node_pentagon(C& cv, triad& t, typename C::id_list& removed, typename C::id_list& created) {
  return apply_ball(cv, t, removed, created, 4, 3, [&cv, &t](std::uint32_t c) {
    const std::array<std::uint32_t, 5> P = pentagon_of(cv, c);
    return t.keys[2] < quad_template_count(5) &&
           instantiate_quad_template(std::span<const std::uint32_t>(P), t.keys[2], cv.new_elements);
  });
}

#define BRINDOR_NODE_REMOVAL_OPS(C)                                                                  \
  template double evaluate_remove_node3<C>(C&, triad&);                                              \
  template double evaluate_remove_node4<C>(C&, triad&);                                              \
  template double evaluate_remove_node_pentagon<C>(C&, triad&);                                      \
  template bool apply_remove_node3<C>(C&, triad&, C::id_list&, C::id_list&);                         \
  template bool apply_remove_node4<C>(C&, triad&, C::id_list&, C::id_list&);                         \
  template bool apply_remove_node_pentagon<C>(C&, triad&, C::id_list&, C::id_list&);
BRINDOR_NODE_REMOVAL_OPS(converter_tq)
BRINDOR_NODE_REMOVAL_OPS(converter_prod3)
#undef BRINDOR_NODE_REMOVAL_OPS

}  // namespace brindor
