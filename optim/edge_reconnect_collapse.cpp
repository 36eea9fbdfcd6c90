// Reconnection and collapse of the quad optimiser (see edge_reconnect_collapse.h).
#include "optim/edge_reconnect_collapse.h"

#include <algorithm>
#include <new>
#include <span>

#include "convert/polygon_filling.h"
#include "convert/polygon_templates.h"
#include "convert/template_evaluation.h"
#include "measures/metric_length.h"
#include "mesh/append_helpers.h"
#include "mesh/hard_entity_marker.h"
#include "mesh/topology.h"
#include "optim/local_remesher_Q4.h"
#include "optim/node_collapse.h"

namespace brindor {

namespace {

// Keeps the evaluation's variant when it scores above t.
bool keep_variant(std::uint64_t best, double score, zorv::dense2D<unsigned>& elements, zorv::dense1D<double>& q,
                  zorv::dense2D<unsigned>& out, zorv::dense1D<double>& qualities, double& t) {
  if (best == NO_VARIANT || !(score > t)) return false;
  t = score;
  if (!out.copy(elements) || !qualities.copy(q)) throw std::bad_alloc();
  return true;
}

}  // namespace

bool reconnect_edge_Q4(optimizer_Q4& opt, const zorv::dense1D<unsigned>& polygon, unsigned nq, double floor, bool kq,
                       zorv::dense2D<unsigned>& out, zorv::dense1D<double>& qualities, double& t) {
  const std::size_t P = polygon.size();
  if (P < 4 || P > 6) return false;
  edge_operation_work& w = opt.edge_work;
  const mixed_measure_Q4 measure = measure_view(opt.measurer);
  const std::span<const std::uint32_t> ring(polygon.data(), P);
  bool kept = false;

  const std::uint64_t most_quads = P == 6 ? 2 : 1, with_triangles = P == 5 ? 1 : 0;
  std::uint32_t mask = 0;
  if (kq) exclude_tria_variants(P, mask);
  if (nq > 0) mask |= 1u;
  if (bonus_bound_Q4(opt, with_triangles, most_quads) > t) {
    std::uint64_t best = NO_VARIANT;
    double score = floor;
    best_quad_template_Q4(ring, measure, opt.bonus, mask, best, w.template_elements, w.template_qualities, score);
    kept |= keep_variant(best, score, w.template_elements, w.template_qualities, out, qualities, t);
  }
  if (kq) return kept;

  mask = nq == 0 ? 1u : 0u;
  if (bonus_bound_Q4(opt, P - 2, 0) > t) {
    std::uint64_t best = NO_VARIANT;
    double score = floor;
    best_tria_template_Q4(ring, measure, opt.bonus, mask, best, w.template_elements, w.template_qualities, score);
    kept |= keep_variant(best, score, w.template_elements, w.template_qualities, out, qualities, t);
  }
  return kept;
}

}  // namespace brindor

// ---- collapse ----

namespace brindor {

namespace {

// The closed ball of n seeded at e and its link: per ball element the node before n (a
// quadrangle gives the node opposite n first). False when the ball does not close.
bool closed_ball_and_link(const Delaunay_Q4& s, std::uint32_t n, std::uint32_t e, zorv::dense1D<unsigned>& ball,
                          zorv::dense1D<unsigned>& link) {
  std::uint8_t closed = 0;
  if (get_node_ball_walk_mixed(n, e, s.connectivity.matrix, s.neighbors.matrix, ball, closed) != BALL_OK ||
      closed == 0 || ball.size() < 2)
    return false;
  link.clear();
  for (const std::uint32_t x : ball) {
    const unsigned* c = s.element_nodes(x);
    const unsigned k = c[3] == store_ids::NONE ? 3u : 4u;
    unsigned i = 0;
    while (i < k && c[i] != n) ++i;
    if (i == k) return false;
    if (k == 4) link.push_back(c[(i + 2) % 4]);
    link.push_back(c[(i + k - 1) % k]);
  }
  return true;
}


// What the collapse needs of one end node.
struct end_node {
  std::uint32_t id = store_ids::NONE;
  bool free = false;  // may take part: not locked, not hard, closed ball
  double quality = 1.0;
  double reference = 1.0;
  bool all_quads = true;
};

void measure_end(optimizer_Q4& opt, std::uint32_t n, std::uint32_t other, std::uint32_t e, double s,
                 zorv::dense1D<unsigned>& ball, zorv::dense1D<unsigned>& link, end_node& out) {
  const Delaunay_Q4& st = opt.engine;
  out.id = n;
  out.free = !(n < opt.locked_nodes.size() && opt.locked_nodes.test(n)) && !is_hard_node(st.hard_marks, n) &&
             closed_ball_and_link(st, n, e, ball, link);
  if (!out.free) return;
  out.quality = 1.0;
  out.reference = s;
  out.all_quads = true;
  const bool size_term = opt.measurer.w < 1.0;
  for (const std::uint32_t x : ball) {
    const double q = st.qualities[x];
    out.quality = std::min(out.quality, q == q ? q : 0.0);
    const unsigned* c = st.element_nodes(x);
    const unsigned kk = c[3] == store_ids::NONE ? 3u : 4u;
    out.all_quads = out.all_quads && kk == 4;
    if (size_term) {
      unsigned i = 0;
      while (i < kk && c[i] != n) ++i;
      const std::uint32_t before = c[(i + kk - 1) % kk];
      if (before != other) {
        const double l = metric_edge_length(st.metrics, st.pos.matrix, n, before, true);
        out.reference = std::min(out.reference, l == l ? l : 0.0);
      }
    }
  }
  if (!(out.quality > EDGE_OP_MIN_QUALITY)) out.free = false;
}

bool contains(const zorv::dense1D<unsigned>& list, std::uint32_t n) noexcept {
  for (const std::uint32_t x : list)
    if (x == n) return true;
  return false;
}

// The merge of both end nodes into a new node at the edge's metric midpoint; see
// collapse_edge_Q4.
bool merge_end_nodes(optimizer_Q4& opt, const end_node& a, const end_node& b, double r, bool keep_quads,
                     zorv::dense1D<unsigned>& old_elements, zorv::dense2D<unsigned>& old_columns,
                     zorv::dense2D<unsigned>& out, zorv::dense1D<double>& qualities, double& gain,
                     trial_node& merged) {
  Delaunay_Q4& st = opt.engine;
  edge_operation_work& w = opt.edge_work;
  // The union of the two balls, each element once: a's ball after the seed (dropping the
  // element across the edge, which b's ball holds second), then b's ball.
  old_elements.clear();
  for (std::size_t i = 1; i < w.ball.size(); ++i) old_elements.push_back(w.ball[i]);
  if (!old_elements.empty() && w.ball_b.size() > 1 && old_elements.back() == w.ball_b[1])
    old_elements.resize(old_elements.size() - 1);
  for (const std::uint32_t x : w.ball_b) old_elements.push_back(x);
  for (std::size_t i = 0; i < old_elements.size(); ++i)
    for (std::size_t j = i + 1; j < old_elements.size(); ++j)
      if (old_elements[i] == old_elements[j]) return false;  // the balls meet elsewhere
  // The merged link: a's without b, then b's entries that are neither in a's nor a.
  zorv::dense1D<unsigned>& ring = w.merged_link;
  ring.clear();
  for (const std::uint32_t x : w.link)
    if (x != b.id) ring.push_back(x);
  for (const std::uint32_t x : w.link_b)
    if (x != a.id && !contains(w.link, x)) ring.push_back(x);
  std::size_t triangles = 0;
  for (const std::uint32_t x : old_elements) triangles += st.connectivity.matrix(3, x) == store_ids::NONE ? 1 : 0;
  // Euler: the union is a disk round a and b exactly when this holds.
  if (ring.size() + 2 != 2 * old_elements.size() - triangles) return false;
  for (std::size_t i = 0; i < ring.size(); ++i)
    for (std::size_t j = i + 1; j < ring.size(); ++j)
      if (ring[i] == ring[j]) return false;

  double p[2];
  metric m;
  if (!metric_point_on_edge(st.metrics, st.pos.matrix, a.id, b.id, 0.5, p, m)) return false;
  if (opt.measurer.w >= 1.0) {
    // Shape only: the Euclidean midpoint, with the metric found at the metric midpoint.
    p[0] = 0.5 * (st.pos.matrix(0, a.id) + st.pos.matrix(0, b.id));
    p[1] = 0.5 * (st.pos.matrix(1, a.id) + st.pos.matrix(1, b.id));
  }
  double mc[3] = {m(0, 0), m(0, 1), m(1, 1)};
  new_node_metric_Q4(opt, p, mc);
  if (!add_trial_node_Q4(st, p, mc, merged)) return false;
  reset_fan_centre(opt.bonus, merged.id);

  old_columns.clear();
  if (!append_columns_by_ids(st.connectivity.matrix, old_elements, old_columns)) throw std::bad_alloc();
  double q = 1.0;
  for (const std::uint32_t x : old_elements) {
    const double v = st.qualities[x];
    q = std::min(q, v == v ? v : 0.0);
  }
  const double reference = std::min(a.reference, b.reference);
  const double v = opt.measurer.w >= 1.0 ? q : blend_quality(opt.measurer.w, reference, q);
  const double floor = std::max(r * std::min(a.quality, b.quality), EDGE_OP_MIN_QUALITY);
  set_bonus_reference_Q4(opt.bonus, old_columns);
  double score = 0.0;
  const std::span<const std::uint32_t> outline(ring.data(), ring.size());
  if (v > 0.0 &&
      remesh_cavity_Q4(opt, a.id, b.id, merged.id, outline, keep_quads && a.all_quads && b.all_quads, floor,
                       old_columns, out, qualities, score) &&
      v * gain < score) {
    gain = score / v;
    return true;
  }
  clear_fan_centre(opt.bonus, merged.id);
  take_back_trial_node_Q4(st, merged);
  out.clear();
  qualities.clear();
  old_elements.clear();
  old_columns.clear();
  return false;
}

}  // namespace

bool collapse_edge_Q4(optimizer_Q4& opt, std::uint32_t e, unsigned k, double s, double r, std::uint32_t tries,
                      bool merge, bool keep_quads, zorv::dense1D<unsigned>& old_elements,
                      zorv::dense2D<unsigned>& old_columns, zorv::dense2D<unsigned>& out,
                      zorv::dense1D<double>& qualities, double& gain, std::uint32_t& target, trial_node& merged) {
  old_elements.clear();
  old_columns.clear();
  out.clear();
  qualities.clear();
  target = store_ids::NONE;
  merged.id = store_ids::NONE;
  Delaunay_Q4& st = opt.engine;
  std::uint32_t ab[2];
  if (local_edge_nodes_diag_mixed(k, st.element_nodes(e), ab) == ab) return false;
  edge_operation_work& w = opt.edge_work;
  end_node ends[2];
  measure_end(opt, ab[0], ab[1], e, s, w.ball, w.link, ends[0]);
  measure_end(opt, ab[1], ab[0], e, s, w.ball_b, w.link_b, ends[1]);
  if (!ends[0].free && !ends[1].free) return false;

  if (merge && ends[0].free && ends[1].free &&
      merge_end_nodes(opt, ends[0], ends[1], r, keep_quads, old_elements, old_columns, out, qualities, gain, merged)) {
    target = merged.id;
    return true;
  }

  for (unsigned end = 0; end < 2; ++end) {
    const end_node& n = ends[end];
    if (!n.free) continue;
    const zorv::dense1D<unsigned>& ball = end == 0 ? w.ball : w.ball_b;
    const zorv::dense1D<unsigned>& link = end == 0 ? w.link : w.link_b;
    const double floor = std::max(n.quality * r, EDGE_OP_MIN_QUALITY);
    const double v = opt.measurer.w >= 1.0 ? n.quality : blend_quality(opt.measurer.w, n.reference, n.quality);
    if (!(v > 0.0)) continue;
    double best = v * gain;
    w.collapse_columns.clear();
    if (!append_columns_by_ids(st.connectivity.matrix, ball, w.collapse_columns)) throw std::bad_alloc();
    const std::span<const std::uint32_t> ring(link.data(), link.size());
    if (collapse_to_neighbor_Q4(opt, n.id, ring, tries, keep_quads && n.all_quads, floor, w.collapse_columns, out,
                                qualities, best, target) &&
        out.cols() > 0) {
      gain = best / v;
      if (!old_elements.copy(ball) || !old_columns.copy(w.collapse_columns)) throw std::bad_alloc();
      return true;
    }
  }
  out.clear();
  qualities.clear();
  target = store_ids::NONE;
  return false;
}

}  // namespace brindor
