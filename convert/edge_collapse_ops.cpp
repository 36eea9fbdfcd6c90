// Edge removal and collapse (see edge_collapse_ops.h).
//
// The shell of the edge (a, b) comes from the converter's edge_shell: its elements, the
// links of a and b (per element the node after the end, and for a quadrangle the node
// opposite it) and the counter-clockwise boundary polygon. The old size term is the
// smallest folded size quality of the segments from a to its links and from b to its links
// other than a (edges and quadrangle diagonals). The collapse node sits at the midpoint of
// a-b and carries the metric of a (the background metric instead when asked for and
// found). The best filling of the polygon, templates and (with a centre) fans, scores the
// new patch; gain = score / b_old.
#include "convert/edge_collapse_ops.h"

#include <algorithm>

#include "convert/converter_op_support.h"
#include "convert/polygon_filling.h"
#include "convert/polygon_templates.h"
#include "measures/metric_interpolation.h"
#include "measures/store_edge_qualities.h"

namespace brindor {

namespace {

using namespace converter_ops;

// Polygon size of the kind's pair; the odd kind a fan is recorded as.
unsigned shell_size(std::uint32_t kind) noexcept {
  const op_tag k = static_cast<op_tag>(kind);
  return k == op_tag::remove_edge_hexagon || k == op_tag::collapse_edge_hexagon ? 6u : 8u;
}
std::uint32_t fan_kind(unsigned n) noexcept {
  return kind_of(n == 6 ? op_tag::collapse_edge_hexagon : op_tag::collapse_edge_octagon);
}

// The end nodes of side k of E; false when E is not live or k is not one of its sides.
template <class C>
bool edge_ends(const C& cv, const triad& t, std::uint32_t& a, std::uint32_t& b) noexcept {
  const std::uint32_t E = static_cast<std::uint32_t>(t.keys[0] / 4);
  const unsigned k = static_cast<unsigned>(t.keys[0] % 4);
  if (t.keys[0] / 4 >= C::NONE || !cv.is_live(E) || k >= corner_count(cv.mesh_connect().col(E))) return false;
  std::uint32_t ab[2] = {NONE, NONE};
  local_edge_nodes_mixed(k, cv.mesh_connect().col(E), ab);
  a = ab[0];
  b = ab[1];
  return a != NONE && b != NONE && a != b;
}

// Node v may be removed: not hard, not locked, with a closed ball.
template <class C>
bool removable_node(C& cv, std::uint32_t v) {
  if (is_hard_node(cv.mesh_hard(), v) || cv.is_locked_node(v)) return false;
  std::uint8_t closed = 0;
  return walk_ball(cv, v, closed) && closed;
}

// The shell of the candidate's edge with a polygon of n distinct nodes, its elements live,
// distinct and of one colour.
template <class C>
bool shell_of(C& cv, const triad& t, unsigned n, std::uint32_t& a, std::uint32_t& b) {
  if (!edge_ends(cv, t, a, b) || !removable_node(cv, a) || !removable_node(cv, b)) return false;
  cv.edge_shell(static_cast<std::uint32_t>(t.keys[0] / 4), static_cast<unsigned>(t.keys[0] % 4));
  const std::span<const std::uint32_t> ids(cv.ball.data(), cv.ball.size());
  const std::span<const std::uint32_t> ring(cv.polygon.data(), cv.polygon.size());
  if (ring.size() != n || !distinct_nodes(ring) || !distinct_live(cv, ids) || !one_colour(cv, ids)) return false;
  for (const std::uint32_t v : ring)
    if (v == a || v == b) return false;
  return true;
}

// The collapse node at the midpoint of a-b with the metric of a.
template <class C>
added_node add_collapse_node(C& cv, std::uint32_t a, std::uint32_t b) {
  const double xy[2] = {0.5 * (cv.mesh_pos()(0, a) + cv.mesh_pos()(0, b)),
                        0.5 * (cv.mesh_pos()(1, a) + cv.mesh_pos()(1, b))};
  metric m;
  if (!interpolate_metric_E2(cv.mesh.metrics, 0.0, a, b, m)) return {};
  return add_node_at(cv, xy, m);
}

}  // namespace

template <class C>
double evaluate_edge_shell(C& cv, triad& t) {
  cv.old_elements.clear();
  cv.new_elements.clear();
  const unsigned n = shell_size(t.kind);
  std::uint32_t a = NONE, b = NONE;
  if (!shell_of(cv, t, n, a, b)) return 0.0;
  const std::span<const std::uint32_t> ids(cv.ball.data(), cv.ball.size());
  if (cv.any_locked(ids)) return 0.0;
  copy_old(cv, ids);
  const double q_old = old_quality(cv, ids);
  if (!usable_old_quality(q_old)) return 0.0;
  double s_old = 1.0;
  for (const unsigned v : cv.link_a) s_old = std::min(s_old, edge_size_quality_Q4(cv.measurer, a, v, true));
  for (const unsigned v : cv.link_b)
    if (v != a) s_old = std::min(s_old, edge_size_quality_Q4(cv.measurer, b, v, true));
  const double b_old = blended_quality_Q4(cv.measurer, s_old, q_old);
  added_node c;
  if (cv.node_inserting) c = add_collapse_node(cv, a, b);
  double score = 0.0;
  const std::uint64_t best = best_filling(cv, cv.polygon, c, quality_floor(cv, q_old), true, score);
  t.keys[2] = best;
  if (best == NO_VARIANT) return 0.0;
  return score / b_old;
}

template <class C>
bool apply_edge_shell(C& cv, triad& t, typename C::id_list& removed, typename C::id_list& created) {
  removed.clear();
  created.clear();
  cv.old_elements.clear();
  cv.new_elements.clear();
  const unsigned n = shell_size(t.kind);
  if (cv.stamp_after(static_cast<std::uint32_t>(t.keys[0] / 4), t.stamp)) return false;
  std::uint32_t a = NONE, b = NONE;
  if (!shell_of(cv, t, n, a, b)) return false;
  for (const unsigned e : cv.ball) removed.push_back(e);
  if (cv.patch_is_stale({removed.data(), removed.size()}, t.stamp)) return false;
  copy_old(cv, removed);
  const std::uint64_t k = t.keys[2];
  if (k >= quad_template_count(n) + FAN_VARIANTS) return false;
  const bool fan = is_fan_variant(cv.polygon, k);
  added_node c;
  if (fan) {
    c = add_collapse_node(cv, a, b);
    if (c.id == NONE) return false;
  }
  if (!commit_filling(cv, cv.polygon, c, k, removed, created)) return false;
  zero_topo_record(cv, a);
  zero_topo_record(cv, b);
  if (fan) {
    t.kind = fan_kind(n);
    fresh_topo_record(cv, c.id);
  }
  refund_nodes(cv, fan ? 1 : 2);
  return true;
}

#define BRINDOR_EDGE_COLLAPSE_OPS(C)                                                                 \
  template double evaluate_edge_shell<C>(C&, triad&);                                                \
  template bool apply_edge_shell<C>(C&, triad&, C::id_list&, C::id_list&);
BRINDOR_EDGE_COLLAPSE_OPS(converter_tq)
BRINDOR_EDGE_COLLAPSE_OPS(converter_prod3)
#undef BRINDOR_EDGE_COLLAPSE_OPS

}  // namespace brindor
