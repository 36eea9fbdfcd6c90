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
#include "optim/edge_collapse.h"
#include "optim/local_remesher_Q4.h"
#include "optim/node_collapse.h"

namespace brindor {

namespace {

// Keeps the evaluation's variant when it scores above t.
bool keep_variant(std::uint64_t best, double score, zorv::dense2D<unsigned>& elements, zorv::dense1D<double>& q,
                  zorv::dense2D<unsigned>& out, zorv::dense1D<double>& qualities, double& t) {
  // A NaN score fails this test as well, and a tie keeps the earlier candidate, so `out`,
  // `qualities` and t change only on a strict gain.
  if (best == NO_VARIANT || !(score > t)) return false;
  t = score;
  if (!out.copy(elements) || !qualities.copy(q)) throw std::bad_alloc();
  return true;
}

}  // namespace

// Two stages compete through the shared t: the quad templates run first and raise it, and the
// triangulations then have to beat the raised value. With both refused, `out` and `qualities` keep
// what the caller put there.
bool reconnect_edge_Q4(optimizer_Q4& opt, const zorv::dense1D<unsigned>& polygon, unsigned nq, double floor, bool kq,
                       zorv::dense2D<unsigned>& out, zorv::dense1D<double>& qualities, double& t) {
  const std::size_t P = polygon.size();
  if (P < 4 || P > 6) return false;
  edge_operation_work& w = opt.edge_work;
  const mixed_measure_Q4 measure = measure_view(opt.measurer);
  const std::span<const std::uint32_t> ring(polygon.data(), P);
  bool kept = false;

  // A polygon of P nodes holds P - 2 triangles and a quadrangle counts for two: 4 nodes give one
  // quadrangle, 5 give one and a triangle, 6 give two.
  const std::uint64_t most_quads = P == 6 ? 2 : 1, with_triangles = P == 5 ? 1 : 0;
  std::uint32_t mask = 0;
  if (kq) exclude_tria_variants(P, mask);
  // A set bit excludes the variant of that index. With a quadrangle among the old elements, quad
  // variant 0 would rebuild them; for two triangles (nq = 0) it is a real change and stays
  // allowed.
  if (nq > 0) mask |= 1u;
  // The bound stands for a perfect quality, so when even that does not beat t the costlier
  // template search is skipped.
  if (bonus_bound_Q4(opt, with_triangles, most_quads) > t) {
    std::uint64_t best = NO_VARIANT;
    // score carries the floor in and the variant's score out; keep_variant then compares it with
    // t, which is a separate limit.
    double score = floor;
    best_quad_template_Q4(ring, measure, opt.bonus, mask, best, w.template_elements, w.template_qualities, score);
    kept |= keep_variant(best, score, w.template_elements, w.template_qualities, out, qualities, t);
  }
  if (kq) return kept;

  // The roles are reversed here: two triangles are themselves triangulation variant 0, while no
  // pure triangulation can reproduce a polygon that held a quadrangle.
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

// The mixed store's part of the shared collapse (edge_collapse.h).
struct collapse_side_Q4 {
  // Element columns have four rows; a triangle fills the last one with NONE.
  static constexpr unsigned ROWS = 4;
  optimizer_Q4& opt;

  const Delaunay_Q4& store() const noexcept { return opt.engine; }
  bool edge_nodes(std::uint32_t e, unsigned k, std::uint32_t ab[2]) const noexcept {
    // The helper returns a position in ab, and one still at the start means that no edge was
    // found.
    return local_edge_nodes_diag_mixed(k, opt.engine.element_nodes(e), ab) != ab;
  }
  int ball_walk(std::uint32_t n, std::uint32_t e, zorv::dense1D<unsigned>& ball, std::uint8_t& closed) const {
    const Delaunay_Q4& s = opt.engine;
    return get_node_ball_walk_mixed(n, e, s.connectivity.matrix, s.neighbors.matrix, ball, closed);
  }
  // The merge node at the edge's metric midpoint (the Euclidean midpoint with shape alone,
  // keeping the metric found there), with the background metric when one answers.
  bool add_merge_node(std::uint32_t a, std::uint32_t b, trial_node& merged) {
    Delaunay_Q4& st = opt.engine;
    double p[2];
    metric m;
    // A failure here comes before any node is added, so the store needs no undoing.
    if (!metric_point_on_edge(st.metrics, st.pos.matrix, a, b, 0.5, p, m)) return false;
    if (opt.measurer.w >= 1.0) {
      p[0] = 0.5 * (st.pos.matrix(0, a) + st.pos.matrix(0, b));
      p[1] = 0.5 * (st.pos.matrix(1, a) + st.pos.matrix(1, b));
    }
    double mc[3] = {m(0, 0), m(0, 1), m(1, 1)};
    // This may replace mc, so it has to run before the trial node is stored with that metric.
    new_node_metric_Q4(opt, p, mc);
    if (!add_trial_node_Q4(st, p, mc, merged)) return false;
    // The bonus needs a fresh record for the new id before any cavity round it is scored.
    reset_fan_centre(opt.bonus, merged.id);
    return true;
  }
  void take_back_merge_node(trial_node& merged) {
    // The record is cleared first, while merged.id still names the trial node.
    clear_fan_centre(opt.bonus, merged.id);
    take_back_trial_node_Q4(opt.engine, merged);
  }
  bool remesh_merged(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::span<const std::uint32_t> ring,
                     bool all_quad, double floor, const zorv::dense2D<unsigned>& old, zorv::dense2D<unsigned>& out,
                     zorv::dense1D<double>& qualities, double& score) {
    // The bonus compares new elements with the ones they replace, so its reference must be set
    // from the old columns before the cavity is scored.
    set_bonus_reference_Q4(opt.bonus, old);
    return remesh_cavity_Q4(opt, a, b, c, ring, all_quad, floor, old, out, qualities, score);
  }
  bool remove_onto_neighbour(std::uint32_t n, std::span<const std::uint32_t> ring, std::uint32_t tries,
                             bool all_quad, double floor, const zorv::dense2D<unsigned>& old,
                             zorv::dense2D<unsigned>& out, zorv::dense1D<double>& qualities, double& best,
                             std::uint32_t& target) {
    return collapse_to_neighbor_Q4(opt, n, ring, tries, all_quad, floor, old, out, qualities, best, target);
  }
};

}  // namespace

bool collapse_edge_Q4(optimizer_Q4& opt, std::uint32_t e, unsigned k, double s, double r, std::uint32_t tries,
                      bool merge, bool keep_quads, zorv::dense1D<unsigned>& old_elements,
                      zorv::dense2D<unsigned>& old_columns, zorv::dense2D<unsigned>& out,
                      zorv::dense1D<double>& qualities, double& gain, std::uint32_t& target, trial_node& merged) {
  // The adapter only borrows the optimiser and lives for this call; the order of the trials is
  // decided in collapse_edge, which calls back into it.
  collapse_side_Q4 side{opt};
  return collapse_edge(side, e, k, s, r, tries, merge, keep_quads, old_elements, old_columns, out, qualities, gain,
                       target, merged);
}

}  // namespace brindor
