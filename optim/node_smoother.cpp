// Node smoothing (see node_smoother.h).
#include "optim/node_smoother.h"

#include <cmath>
#include <cstring>
#include <new>

#include "felmora/refinement/candidate_filter.h"
#include "measures/metric_length.h"
#include "measures/store_qualities.h"
#include "mesh/topology.h"
#include "optim/swap_edges_T3.h"

namespace brindor {

namespace {

constexpr step_rule NODE_STEPS = {0.25, 0.0025, 40.0};
// Compared with the smallest stored quality of the ball, not with the blended score, so the extra
// searches depend on shape alone whatever t is.
constexpr double POOR_BALL = 0.3;
// The turned searches go on while the best score is below this multiple of the starting one: from
// 0.20 they stop once 0.204 is reached.
constexpr double TURN_STOP = 1.02;
constexpr unsigned TURNED_SEARCHES = 3;
constexpr double MIN_FLOOR = 1e-12;

// The walk starts at the element that node_element names for n, so the caller must have ruled out
// NONE first, as load_ball does.
template <unsigned R>
int walk_ball(const mesh_store<R>& s, std::uint32_t n, zorv::dense1D<unsigned>& ball, std::uint8_t& closed) {
  const std::uint32_t start = s.node_element[n];
  if constexpr (R == 4)
    return get_node_ball_walk_mixed(n, start, s.connectivity.matrix, s.neighbors.matrix, ball, closed);
  else
    return get_node_ball_walk_T3(n, start, s.connectivity.matrix, s.neighbors.matrix, ball, closed);
}

// Shape quality of an element with ROWS ids through the face's measure, the factors of its
// corners' metrics given.
template <class Face>
double element_quality(shape_quality_measure_anisotropic<Face>& shape, const zorv::dense2D<double>& pos,
                       const zorv::dense2D<double>& metrics, const std::uint32_t* ids,
                       const metric_factor_T3* factors) noexcept {
  if constexpr (Face::max_corners == 4)
    return shape_quality_aniso_factored_Q4(shape, pos, metrics, ids, factors);
  else
    return shape_quality_aniso_factored_T3(shape, pos, metrics, ids, factors);
}

// The stored quality of live element e recomputed.
void refresh_quality(mesh_store_Q4& s, std::uint32_t e) noexcept { (void)update_element_quality_Q4(s, e); }
void refresh_quality(mesh_store_T3& s, std::uint32_t e) noexcept { update_quality_T3(s, e); }

// The hint is passed by reference and lives as long as one line search, so a trial's lookup can
// start from what the trial before it left there.
bool background_at(background_mesh_mgr& mgr, bool mixed, const double P[2], std::uint32_t& hint, metric& M) {
  return mixed ? background_metric_Q4(mgr, P, hint, M) : background_metric_T3(mgr, P, hint, M);
}

}  // namespace

template <unsigned R>
bool is_far_from_repulsive_points(repulsion_params& params, const mesh_store<R>& store, std::uint32_t n) {
  // Without repulsive points there is nothing to keep clear of, and the metric of n need not be
  // read.
  if (store.quadtree.empty()) return true;
  // The hit list is lent from params, so its reserved storage serves one call after another.
  const durmont::distance_test_params p{params.min_distance, params.box_factor, &params.hits};
  const double* q = store.pos.matrix.col(n);
  const double point[2] = {q[0], q[1]};
  return durmont::is_far_from_nodes(p, point, metric_at(store.metrics, n), store.metrics, store.quadtree);
}

template bool is_far_from_repulsive_points<3>(repulsion_params&, const mesh_store_T3&, std::uint32_t);
template bool is_far_from_repulsive_points<4>(repulsion_params&, const mesh_store_Q4&, std::uint32_t);

// pos and metrics are bound to the store's own matrices, so a trial written through them is at
// once what every measure reads. Flag b has no effect without a: a background metric is of use
// only where the node's metric may change.
template <class Face>
node_smoother<Face>::node_smoother(store_type& e, background_mesh_mgr* bg, bool a, bool b, bool c)
    : engine(e),
      pos(e.pos.matrix),
      metrics(e.metrics),
      background(bg),
      update_metrics(a),
      metrics_from_background(a && b),
      triangle_balls_only(c) {
  (void)ball_ids.reserve(64);
  ball.reserve(64);
  trial_qualities.reserve(64);
  best_qualities.reserve(64);
  (void)node_edges.reserve(2, 64);
  ball_factors.reserve(64);
  ball_corner.reserve(64);
}

// Fills ball_ids and ball in the same order, which the qualities, factors and corner indices of
// later steps share by position. After a false answer the two lists may be partly filled or stale
// and must not be used.
template <class Face>
bool node_smoother<Face>::load_ball(std::uint32_t n) {
  if (n >= engine.node_element.size() || engine.node_element[n] == store_ids::NONE) return false;
  std::uint8_t closed = 0;
  // An open walk means that n lies on a boundary, where moving it would change the outline of the
  // mesh.
  if (walk_ball(engine, n, ball_ids, closed) != BALL_OK || closed == 0 || ball_ids.empty()) return false;
  ball.clear();
  for (std::size_t k = 0; k < ball_ids.size(); ++k) {
    element v;
    const unsigned* c = engine.connectivity.matrix.col(ball_ids[k]);
    for (unsigned r = 0; r < ROWS; ++r) v[r] = c[r];
    // In the mixed store a triangle has NONE in its fourth row, so a real id there marks a
    // quadrangle.
    if constexpr (ROWS == 4)
      if (triangle_balls_only && v[3] != store_ids::NONE) return false;
    ball.push_back(v);
  }
  return true;
}

// Lengths are taken from the store as it stands at the call, so during a trial this measures the
// trial position and metric. node_edges must have been filled by smooth_node.
template <class Face>
double node_smoother<Face>::min_edge_size() const noexcept {
  double lo, mean, hi;
  metric_edge_length_stats(metrics, pos, node_edges, lo, mean, hi, true);
  return lo;
}

// Stops at the first element that rules the trial out, leaving trial_qualities short. It matches
// ball_ids entry for entry only after a true answer, which is when line_search may copy it.
template <class Face>
bool node_smoother<Face>::ball_quality(double floor, bool tangled, double cut, double& q) {
  trial_qualities.clear();
  q = 1.0;
  for (std::size_t k = 0; k < ball.size(); ++k) {
    const double e = element_quality(shape, pos, metrics, ball[k].data(), ball_factors[k].data());
    trial_qualities.push_back(e);
    // Written as !(e > floor) so that equality is refused too. The cut applies even to a tangled
    // ball, because an element at or below it already keeps the trial from gaining.
    if (std::isnan(e) || (!tangled && !(e > floor)) || e <= cut) return false;
    if (e < q) q = e;
  }
  return true;
}

// Sources are tried in order: the background mesh when it is enabled, then the star when the
// search uses one, and otherwise the unchanged metric m0 of the node.
template <class Face>
bool node_smoother<Face>::trial_metric(const search& s, const double P[2], std::uint64_t c, double alpha,
                                       std::uint32_t& hint, metric& M) {
  if (metrics_from_background && background != nullptr) {
    if (background_at(*background, ROWS == 4, P, hint, M)) return true;
    if (!s.use_star) {
      M = s.m0;
      return true;
    }
  } else if (!s.use_star) {
    M = s.m0;
    return true;
  }
  // The star is looked up at the first trial only. The later points lie on the same line from p0,
  // so alpha is enough to tell them apart.
  if (c == 0 && !star_lookup(star, pos, metrics, P)) return false;
  return star_metric(star, alpha, M);
}

// best comes in by reference and carries over between searches, so a turned search has to beat
// what the earlier ones found, not just the starting score.
template <class Face>
void node_smoother<Face>::line_search(std::uint32_t n, const search& s, double& best, smoothing_result& out) {
  double alpha = 1.0;
  double r_prev = LARGEST_DOUBLE;
  std::uint32_t hint = store_ids::NONE;
  double* pn = pos.col(n);
  for (std::uint64_t c = 0;; ++c) {
    const double P[2] = {s.p0[0] + alpha * s.d[0], s.p0[1] + alpha * s.d[1]};
    metric M;
    // This exit comes before the node is written, so there is nothing to restore.
    if (!trial_metric(s, P, c, alpha, hint, M)) return;
    pn[0] = P[0];
    pn[1] = P[1];
    if (update_metrics) {
      store_metric(metrics, n, M);
      const metric_factor_T3 fn = metric_factor_of(metrics.col(n));
      // Only the corner at n changes its factor. The entries are not put back after the trial,
      // since the next one overwrites them before it measures.
      for (std::size_t k = 0; k < ball.size(); ++k) ball_factors[k][ball_corner[k]] = fn;
    }
    double Q = 0.0;
    const bool evaluated = ball_quality(s.floor, s.tangled, gain_cut(best, s.t), Q);
    if (evaluated && s.t < 1.0) Q = blend_quality(s.t, min_edge_size(), Q);
    const bool gained = evaluated && Q > best;
    if (gained) {
      out.pos[0] = P[0];
      out.pos[1] = P[1];
      out.m = M;
      best_qualities = trial_qualities;
      // The growth needs the old best and the previous ratio, so alpha, r_prev and best must be
      // updated in this order.
      alpha += alpha_growth(Q, best, r_prev, c == 0);
      r_prev = Q / best;
      best = Q;
    }
    // Position and metric go back after every trial, gained or not; the winner survives only in
    // out and best_qualities until smooth_nodes writes it.
    pn[0] = s.p0[0];
    pn[1] = s.p0[1];
    if (update_metrics) store_metric(metrics, n, s.m0);
    if (c + 1 >= s.steps || !gained) return;
  }
}

// Needs load_ball(n) to have succeeded just before. The stored qualities of the ball serve as the
// starting score and as weights, so they must be current.
template <class Face>
double node_smoother<Face>::smooth_node(std::uint32_t n, double t, smoothing_result& out) {
  search s;
  const double* p0 = pos.col(n);
  s.p0[0] = p0[0];
  s.p0[1] = p0[1];
  s.m0 = metric_at(metrics, n);
  s.t = t;
  (void)node_edges.resize(2, 0);
  double W = 0.0, D[2] = {0.0, 0.0}, qmin = 1.0, sum_sq = 0.0, min_sq = LARGEST_DOUBLE, rho = 1.0;
  // The trials measure the ball with its corners' metric factors taken once here (n's again
  // at each trial where its metric moves with it).
  const metric_factor_T3 fn = metric_factor_of(metrics.col(n));
  ball_factors.resize(ball.size());
  ball_corner.resize(ball.size());
  for (std::size_t k = 0; k < ball.size(); ++k) {
    const element& v = ball[k];
    const unsigned cnt = Face::corners(v.data());
    const unsigned i = local_index(v.data(), cnt, n);
    for (unsigned r = 0; r < cnt; ++r) {
      const double* m = metrics.col(v[r]);
      // Neighbouring corners with bitwise equal metrics share one factor, which spares the
      // factorisation where the metric is uniform.
      if (r > 0 && std::memcmp(m, metrics.col(v[r - 1]), 3 * sizeof(double)) == 0)
        ball_factors[k][r] = ball_factors[k][r - 1];
      else if (v[r] == n)
        ball_factors[k][r] = fn;
      else
        ball_factors[k][r] = metric_factor_of(m);
    }
    ball_corner[k] = i;
    double X[2];
    if (cnt == 4)
      ideal_node_position_Q4(pos, v.data(), metrics, t, i, s.m0, X);
    else
      ideal_node_position_T3(pos, v.data(), metrics, t, i, s.m0, X);
    const double q = engine.qualities[ball_ids[k]];
    const double w = proposal_weight(q);
    W += w;
    D[0] += w * (X[0] - s.p0[0]);
    D[1] += w * (X[1] - s.p0[1]);
    // A NaN quality counts as 0, which makes the ball tangled below instead of slipping through
    // the comparison.
    const double qz = nan_as_zero(q);
    if (qz < qmin) qmin = qz;
    // In a closed ball the node after n differs from element to element, so each edge at n is
    // recorded once.
    const std::uint32_t j = v[(i + 1) % cnt];
    const std::size_t col = node_edges.cols();
    if (!node_edges.resize(2, col + 1)) throw std::bad_alloc();
    node_edges(0, col) = n;
    node_edges(1, col) = j;
    const double* pj = pos.col(j);
    const double dx = pj[0] - s.p0[0], dy = pj[1] - s.p0[1];
    const double l2 = dx * dx + dy * dy;
    sum_sq += l2;
    if (l2 < min_sq) min_sq = l2;
    if (update_metrics) {
      const double r = metric_variation(metrics, n, j);
      if (r > rho) rho = r;
    }
  }
  const double s_min = t < 1.0 ? min_edge_size() : 1.0;
  const double h_mean = std::sqrt(sum_sq / double(ball.size()));
  const double h_min = std::sqrt(min_sq);
  if (W > 0.0) {
    D[0] /= W;
    D[1] /= W;
  }
  double dn = std::sqrt(D[0] * D[0] + D[1] * D[1]);
  // Returns without writing out, which is harmless because the caller reads it only for a ratio
  // above 1.
  if (is_still(dn, h_mean)) return 1.0;
  // Caps the move at the RMS edge length and keeps its direction: D = (3, 4) has length 5, and
  // with h_mean = 2.5 it becomes (1.5, 2).
  if (dn > h_mean) {
    D[0] *= h_mean / dn;
    D[1] *= h_mean / dn;
    dn = h_mean;
  }
  const search_steps steps = search_steps_for(NODE_STEPS, h_min, h_mean, dn, qmin, rho);
  s.d[0] = steps.fraction * D[0];
  s.d[1] = steps.fraction * D[1];
  s.steps = steps.trials;
  s.use_star = steps.use_star;
  if (s.use_star) {
    star.reset(n, s.m0);
    for (const element& v : ball) add_star_triangle(star, n, v.data(), Face::corners(v.data()));
  }
  const double Q0 = t >= 1.0 ? qmin : blend_quality(t, s_min, qmin);
  // A ball with an inverted or degenerate element climbs its worst quality from below 0.
  s.tangled = !(qmin > 0.0);
  // At t = 1 no element may fall to the current worst quality. With a blend, shape may be traded
  // for edge size down to a quarter of it: qmin = 0.4 gives a floor of 0.1.
  const double k = t == 1.0 ? 1.0 : 0.25;
  s.floor = k * qmin > MIN_FLOOR ? k * qmin : MIN_FLOOR;
  out.pos[0] = s.p0[0];
  out.pos[1] = s.p0[1];
  out.m = s.m0;
  double best = Q0;
  line_search(n, s, best, out);
  if (qmin < POOR_BALL)
    for (unsigned turn = 0; turn < TURNED_SEARCHES && best < TURN_STOP * Q0; ++turn) {
      // A quarter turn: (1, 0) becomes (0, 1), then (-1, 0), then (0, -1). The step length stays
      // the same.
      const double dx = s.d[0];
      s.d[0] = -s.d[1];
      s.d[1] = dx;
      line_search(n, s, best, out);
    }
  return improvement_ratio(best, Q0);
}

// Moves are written to the store at once, so a later node in the list is smoothed against the new
// positions of the earlier ones.
template <class Face>
double node_smoother<Face>::smooth_nodes(const std::uint32_t* first, const std::uint32_t* last, double t) {
  double result = 1.0;
  smoothing_result best;
  for (const std::uint32_t* it = first; it != last; ++it) {
    const std::uint32_t n = *it;
    if (!load_ball(n)) continue;
    const double r = smooth_node(n, t, best);
    // The negated test also skips a NaN ratio.
    if (!(r > 1.0)) continue;
    double* pn = pos.col(n);
    const double old_pos[2] = {pn[0], pn[1]};
    const metric old_metric = metric_at(metrics, n);
    pn[0] = best.pos[0];
    pn[1] = best.pos[1];
    if (update_metrics) store_metric(metrics, n, best.m);
    for (std::size_t k = 0; k < ball_ids.size(); ++k) engine.qualities[ball_ids[k]] = best_qualities[k];
    // The test reads n from the store, so the move has to be written before it can be judged.
    if (!is_far_from_repulsive_points(repulsion, engine, n)) {
      pn[0] = old_pos[0];
      pn[1] = old_pos[1];
      if (update_metrics) store_metric(metrics, n, old_metric);
      // The old qualities were overwritten above and not saved, so they are recomputed once
      // position and metric are back.
      for (std::size_t k = 0; k < ball_ids.size(); ++k) refresh_quality(engine, ball_ids[k]);
      continue;
    }
    if (r > result) result = r;
  }
  return result;
}

template class node_smoother<durev::face_mix>;
template class node_smoother<durev::faceT3>;

template <unsigned R>
void unlocked_element_nodes(mesh_store<R>& store, const zorv::dense1D<unsigned>& elements,
                            const bit_vector& locked_nodes, zorv::dense1D<unsigned>& nodes) {
  nodes.clear();
  // The stamps must reach every node slot before the loop marks ids in them.
  if (!store.stamps.cover(store.node_slots())) throw std::bad_alloc();
  store.stamps.next_stamp(1);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const unsigned* c = store.connectivity.matrix.col(elements[i]);
    for (unsigned r = 0; r < R; ++r) {
      const unsigned v = c[r];
      // A node is marked before its lock is tested, so a locked node shared by several elements is
      // looked up once.
      if (v == store_ids::NONE || !store.stamps.test_and_mark(v)) continue;
      if (!locked_nodes.test(v)) nodes.push_back(v);
    }
  }
}

template void unlocked_element_nodes<3>(mesh_store_T3&, const zorv::dense1D<unsigned>&, const bit_vector&,
                                        zorv::dense1D<unsigned>&);
template void unlocked_element_nodes<4>(mesh_store_Q4&, const zorv::dense1D<unsigned>&, const bit_vector&,
                                        zorv::dense1D<unsigned>&);

}  // namespace brindor
