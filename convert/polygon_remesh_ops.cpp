// Polygon re-meshing around a quadrangle (see polygon_remesh_ops.h).
//
// Polygons run counter-clockwise, in the orientation of the elements:
//   kind 3, T across side k of Q, f the side of T facing Q: (T[f], Q[k+1], Q[k+2], Q[k+3], Q[k]);
//   kind 4, B across side k of A, f the side of B facing A:
//     (A[k], B[f+2], B[f+3], A[k+1], A[k+2], A[k+3]);
//   kind 5, triangles across sides i < j with apexes a(i), a(j):
//     (Q[i], a(i), Q[i+1], Q[i+2], Q[i+3]) with a(j) inserted right after Q[j].
// The old size term is the folded size quality of the removed shared sides; the new patch
// is scored by the template (and fan) searches, whose score already holds the size term
// and the bonus against references set from the old patch; gain = score / b_old.
// Kind 5's centre: for adjacent sides the centroid of H[0], H[2], H[4] with the metric
// interpolated at the triangle's centre, for opposite sides the centroid of Q with the
// bilinear metric at its centre (the background metric instead when asked for and found).
// Evaluation adds it for the trial and takes it back; an application whose commit is
// refused takes it back too, and a re-meshing enters the applied set only once committed.
#include "convert/polygon_remesh_ops.h"

#include <algorithm>
#include <array>

#include "convert/converter_op_support.h"
#include "convert/polygon_filling.h"
#include "convert/polygon_templates.h"
#include "convert/template_evaluation.h"
#include "measures/metric_interpolation.h"
#include "measures/store_edge_qualities.h"

namespace brindor {

namespace {

using namespace converter_ops;

constexpr std::uint64_t FIRST_FAN_6 = 18;

// Two elements and the polygon of their union.
struct pair_patch {
  std::uint32_t ids[2] = {NONE, NONE};
  std::array<std::uint32_t, 6> ring{};
  unsigned n = 0;
  std::uint32_t side[2] = {NONE, NONE};  // the shared side's nodes
  std::span<const std::uint32_t> elements() const noexcept { return {ids, 2}; }
  std::span<const std::uint32_t> polygon() const noexcept { return {ring.data(), n}; }
};

// Kind 3 (second a triangle) or kind 4 (second a quadrangle) from key0 = 4 e + k.
template <class C>
bool pair_patch_of(const C& cv, const triad& t, bool quads, pair_patch& p) {
  const std::uint32_t e = static_cast<std::uint32_t>(t.keys[0] / 4);
  const unsigned k = static_cast<unsigned>(t.keys[0] % 4);
  if (!cv.is_live_quad(e)) return false;
  std::uint32_t N = NONE;
  unsigned f = 0;
  if (!across(cv, e, k, N, f) || N == e) return false;
  if (quads ? !cv.is_live_quad(N) : !cv.is_live_tria(N)) return false;
  p.ids[0] = e;
  p.ids[1] = N;
  if (!one_colour(cv, p.elements())) return false;
  const unsigned* q = cv.mesh_connect().col(e);
  const unsigned* m = cv.mesh_connect().col(N);
  if (quads) {
    p.ring = {q[k], m[(f + 2) % 4], m[(f + 3) % 4], q[(k + 1) % 4], q[(k + 2) % 4], q[(k + 3) % 4]};
    p.n = 6;
  } else {
    p.ring = {m[f], q[(k + 1) % 4], q[(k + 2) % 4], q[(k + 3) % 4], q[k], NONE};
    p.n = 5;
  }
  p.side[0] = q[k];
  p.side[1] = q[(k + 1) % 4];
  return distinct_nodes(p.polygon());
}

// A quadrangle with the triangles across two of its sides (key0 = Q, key1 = 4 i + j).
struct trias_patch {
  std::uint32_t ids[3] = {NONE, NONE, NONE};
  std::array<std::uint32_t, 6> ring{};
  unsigned i = 0, j = 0;
  std::span<const std::uint32_t> elements() const noexcept { return {ids, 3}; }
};

template <class C>
bool trias_patch_of(const C& cv, const triad& t, trias_patch& p) {
  const std::uint32_t Q = static_cast<std::uint32_t>(t.keys[0]);
  if (t.keys[0] >= C::NONE || t.keys[1] >= 16 || !cv.is_live_quad(Q)) return false;
  p.i = static_cast<unsigned>(t.keys[1] / 4);
  p.j = static_cast<unsigned>(t.keys[1] % 4);
  if (p.i >= p.j) return false;
  std::uint32_t Ti = NONE, Tj = NONE;
  unsigned fi = 0, fj = 0;
  if (!across(cv, Q, p.i, Ti, fi) || !across(cv, Q, p.j, Tj, fj)) return false;
  if (!cv.is_live_tria(Ti) || !cv.is_live_tria(Tj) || Ti == Tj) return false;
  p.ids[0] = Q;
  p.ids[1] = Ti;
  p.ids[2] = Tj;
  if (!one_colour(cv, p.elements())) return false;
  const unsigned* q = cv.mesh_connect().col(Q);
  const std::uint32_t ai = cv.mesh_connect().col(Ti)[fi];
  const std::uint32_t aj = cv.mesh_connect().col(Tj)[fj];
  if (ai == aj) return false;
  std::uint32_t h[6] = {q[p.i], ai, q[(p.i + 1) % 4], q[(p.i + 2) % 4], q[(p.i + 3) % 4], NONE};
  const unsigned at = 2 + p.j - p.i;
  for (unsigned m = 5; m > at; --m) h[m] = h[m - 1];
  h[at] = aj;
  std::copy(h, h + 6, p.ring.begin());
  return distinct_nodes(p.ring);
}

// The centre node of kind 5, added to the store (id NONE when it could not be added).
template <class C>
added_node add_hexagon_centre(C& cv, const trias_patch& p) {
  double xy[2];
  metric m;
  bool ok;
  if (p.j == p.i + 1 || (p.i == 0 && p.j == 3)) {
    const std::uint32_t tri[3] = {p.ring[0], p.ring[2], p.ring[4]};
    centroid_of(cv, tri, xy);
    ok = interpolate_metric_T3(cv.mesh.metrics, 1.0 / 3.0, 1.0 / 3.0, tri[0], tri[1], tri[2], m);
  } else {
    const unsigned* q = cv.mesh_connect().col(p.ids[0]);
    const std::uint32_t quad[4] = {q[0], q[1], q[2], q[3]};
    centroid_of(cv, quad, xy);
    ok = interpolate_metric_Q4(cv.mesh.metrics, 0.0, 0.0, q[0], q[1], q[2], q[3], m);
  }
  if (!ok) return {};
  return add_node_at(cv, xy, m);
}

template <class C>
double folded_side(C& cv, std::uint32_t a, std::uint32_t b) {
  const double s = edge_size_quality_Q4(cv.measurer, a, b, true);
  return s == s ? s : 0.0;
}

// Kinds 3 and 4.
template <class C>
double evaluate_pair(C& cv, triad& t, bool quads) {
  cv.old_elements.clear();
  cv.new_elements.clear();
  pair_patch p;
  if (!pair_patch_of(cv, t, quads, p)) return 0.0;
  if (cv.any_locked(p.elements())) return 0.0;
  copy_old(cv, p.elements());
  const double q_old = old_quality(cv, p.elements());
  if (!usable_old_quality(q_old)) return 0.0;
  const double b_old = blended_quality_Q4(cv.measurer, folded_side(cv, p.side[1], p.side[0]), q_old);
  set_references(cv);
  std::uint32_t mask = 0;
  if (quads) {
    exclude_tria_variants(6, mask);
    mask |= 1u;  // variant 0 is the present pair
  }
  std::uint64_t best = NO_VARIANT;
  double score = quality_floor(cv, q_old);
  best_quad_template_Q4(p.polygon(), measure_view(cv.measurer), cv.bonus, mask, best, cv.new_elements,
                        cv.new_qualities, score);
  t.keys[2] = best;
  if (best == NO_VARIANT) return 0.0;
  return score / b_old;
}

template <class C>
bool apply_pair(C& cv, triad& t, typename C::id_list& removed, typename C::id_list& created, bool quads) {
  removed.clear();
  created.clear();
  cv.old_elements.clear();
  cv.new_elements.clear();
  const std::uint32_t e = static_cast<std::uint32_t>(t.keys[0] / 4);
  if (cv.stamp_after(e, t.stamp)) return false;
  pair_patch p;
  if (!pair_patch_of(cv, t, quads, p)) return false;
  removed.push_back(p.ids[0]);
  removed.push_back(p.ids[1]);
  if (cv.patch_is_stale({removed.data(), removed.size()}, t.stamp)) return false;
  copy_old(cv, removed);
  if (cv.applied_set.contains(t.kind, e)) return false;
  if (t.keys[2] >= quad_template_count(p.n) || !instantiate_quad_template(p.polygon(), t.keys[2], cv.new_elements))
    return false;
  if (!commit(cv, removed, created)) return false;
  cv.applied_set.insert(t.kind, e);
  return true;
}

}  // namespace

template <class C>
double evaluate_remesh_pentagon(C& cv, triad& t) {
  return evaluate_pair(cv, t, false);
}

template <class C>
double evaluate_remesh_hexagon(C& cv, triad& t) {
  return evaluate_pair(cv, t, true);
}

template <class C>
double evaluate_remesh_hexagon_trias(C& cv, triad& t) {
  cv.old_elements.clear();
  cv.new_elements.clear();
  trias_patch p;
  if (!trias_patch_of(cv, t, p)) return 0.0;
  if (cv.any_locked(p.elements())) return 0.0;
  copy_old(cv, p.elements());
  const double q_old = old_quality(cv, p.elements());
  if (!usable_old_quality(q_old)) return 0.0;
  const unsigned* q = cv.mesh_connect().col(p.ids[0]);
  const double s_old = std::min(folded_side(cv, q[(p.i + 1) % 4], q[p.i]), folded_side(cv, q[(p.j + 1) % 4], q[p.j]));
  const double b_old = blended_quality_Q4(cv.measurer, s_old, q_old);
  added_node c;
  if (cv.node_inserting && budget_allows(cv, 1)) c = add_hexagon_centre(cv, p);
  double score = 0.0;
  const std::uint64_t best = best_filling(cv, p.ring, c, quality_floor(cv, q_old), cv.edge_swapping != 0, score);
  t.keys[2] = best;
  if (best == NO_VARIANT) return 0.0;
  return score / b_old;
}

template <class C>
bool apply_remesh_pentagon(C& cv, triad& t, typename C::id_list& removed, typename C::id_list& created) {
  return apply_pair(cv, t, removed, created, false);
}

template <class C>
bool apply_remesh_hexagon(C& cv, triad& t, typename C::id_list& removed, typename C::id_list& created) {
  return apply_pair(cv, t, removed, created, true);
}

template <class C>
bool apply_remesh_hexagon_trias(C& cv, triad& t, typename C::id_list& removed, typename C::id_list& created) {
  removed.clear();
  created.clear();
  cv.old_elements.clear();
  cv.new_elements.clear();
  const std::uint32_t Q = static_cast<std::uint32_t>(t.keys[0]);
  if (cv.stamp_after(Q, t.stamp)) return false;
  trias_patch p;
  if (!trias_patch_of(cv, t, p)) return false;
  for (const std::uint32_t e : p.ids) removed.push_back(e);
  if (cv.patch_is_stale({removed.data(), removed.size()}, t.stamp)) return false;
  copy_old(cv, removed);
  const std::uint64_t k = t.keys[2];
  const bool fan = k >= FIRST_FAN_6;
  if (k >= FIRST_FAN_6 + FAN_VARIANTS) return false;
  const std::uint32_t kind = kind_of(op_tag::remesh_hexagon_trias);
  if (!fan && cv.applied_set.contains(kind, Q)) return false;
  added_node c;
  if (fan) {
    if (!budget_allows(cv, 1)) return false;
    c = add_hexagon_centre(cv, p);
    if (c.id == NONE) return false;
  }
  if (!commit_filling(cv, p.ring, c, k, removed, created)) return false;
  if (fan) {
    t.kind = kind_of(op_tag::centre_hexagon);
    fresh_topo_record(cv, c.id);
    spend_nodes(cv, 1);
  } else {
    cv.applied_set.insert(kind, Q);
  }
  return true;
}

#define BRINDOR_POLYGON_REMESH_OPS(C)                                                                \
  template double evaluate_remesh_pentagon<C>(C&, triad&);                                           \
  template double evaluate_remesh_hexagon<C>(C&, triad&);                                            \
  template double evaluate_remesh_hexagon_trias<C>(C&, triad&);                                      \
  template bool apply_remesh_pentagon<C>(C&, triad&, C::id_list&, C::id_list&);                      \
  template bool apply_remesh_hexagon<C>(C&, triad&, C::id_list&, C::id_list&);                       \
  template bool apply_remesh_hexagon_trias<C>(C&, triad&, C::id_list&, C::id_list&);
BRINDOR_POLYGON_REMESH_OPS(converter_tq)
BRINDOR_POLYGON_REMESH_OPS(converter_prod3)
#undef BRINDOR_POLYGON_REMESH_OPS

}  // namespace brindor
