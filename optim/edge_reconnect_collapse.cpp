// Reconnection and collapse of the quad optimiser (see edge_reconnect_collapse.h).
#include "optim/edge_reconnect_collapse.h"

#include <algorithm>
#include <new>
#include <span>

#include "convert/polygon_templates.h"
#include "convert/template_evaluation.h"
#include "measures/metric_length.h"
#include "mesh/append_helpers.h"
#include "mesh/hard_entity_marker.h"
#include "mesh/topology.h"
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

}  // namespace

bool collapse_edge_Q4(optimizer_Q4& opt, std::uint32_t e, unsigned k, double s, double r, std::uint32_t tries,
                      bool keep_quads, zorv::dense1D<unsigned>& old_elements, zorv::dense2D<unsigned>& old_columns,
                      zorv::dense2D<unsigned>& out, zorv::dense1D<double>& qualities, double& gain,
                      std::uint32_t& target) {
  old_elements.clear();
  old_columns.clear();
  out.clear();
  qualities.clear();
  target = store_ids::NONE;
  Delaunay_Q4& st = opt.engine;
  std::uint32_t ab[2];
  if (local_edge_nodes_diag_mixed(k, st.element_nodes(e), ab) == ab) return false;
  edge_operation_work& w = opt.edge_work;
  const double wexp = opt.measurer.w;
  for (unsigned end = 0; end < 2; ++end) {
    const std::uint32_t n = ab[end], other = ab[1 - end];
    if (n < opt.locked_nodes.size() && opt.locked_nodes.test(n)) continue;
    if (is_hard_node(st.hard_marks, n)) continue;
    if (!closed_ball_and_link(st, n, e, w.ball, w.link)) continue;
    double quality = 1.0, reference = s;
    bool all_quads = true;
    for (const std::uint32_t x : w.ball) {
      const double q = st.qualities[x];
      quality = std::min(quality, q == q ? q : 0.0);
      const unsigned* c = st.element_nodes(x);
      all_quads = all_quads && c[3] != store_ids::NONE;
      if (wexp < 1.0) {
        const unsigned kk = c[3] == store_ids::NONE ? 3u : 4u;
        unsigned i = 0;
        while (i < kk && c[i] != n) ++i;
        const std::uint32_t before = c[(i + kk - 1) % kk];
        if (before != other) {
          const double l = metric_edge_length(st.metrics, st.pos.matrix, n, before, true);
          reference = std::min(reference, l == l ? l : 0.0);
        }
      }
    }
    if (!(quality > EDGE_OP_MIN_QUALITY)) continue;
    const double floor = std::max(quality * r, EDGE_OP_MIN_QUALITY);
    const double v = wexp >= 1.0 ? quality : blend_quality(wexp, reference, quality);
    if (!(v > 0.0)) continue;
    double best = v * gain;
    w.collapse_columns.clear();
    if (!append_columns_by_ids(st.connectivity.matrix, w.ball, w.collapse_columns)) throw std::bad_alloc();
    const std::span<const std::uint32_t> ring(w.link.data(), w.link.size());
    if (collapse_to_neighbor_Q4(opt, n, ring, tries, keep_quads && all_quads, floor, w.collapse_columns, out,
                                qualities, best, target) &&
        out.cols() > 0) {
      gain = best / v;
      if (!old_elements.copy(w.ball) || !old_columns.copy(w.collapse_columns)) throw std::bad_alloc();
      return true;
    }
  }
  out.clear();
  qualities.clear();
  target = store_ids::NONE;
  return false;
}

}  // namespace brindor
