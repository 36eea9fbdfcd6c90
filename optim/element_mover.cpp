// Element moves (see element_mover.h).
#include "optim/element_mover.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "felmora/refinement/candidate_filter.h"
#include "measures/metric_length.h"
#include "measures/store_qualities.h"
#include "mesh/topology.h"

namespace brindor {

namespace {

// Moves the free corners of one element together to raise the worst score among the elements round
// them. move_element calls prepare, which collects those elements, their edges and a displacement
// per corner; gain then limits the displacements and runs line_search, which tries them in the
// store and puts the old state back each time. The winner travels in corners_state and
// best_qualities until move_element commits it. The scratch lists are valid only for the element
// last prepared, and the stored qualities must be current, since they weight the displacements and
// set the score to beat.
constexpr step_rule ELEMENT_STEPS = {0.05, 0.001, 20.0};
constexpr double QUALITY_FLOOR = 1e-12;

}  // namespace

// Pairs the lists by index, so qualities must be in the order of ids; the shorter list ends the
// copy.
void store_element_qualities(mesh_store_Q4& store, const std::vector<std::uint32_t>& ids,
                             const std::vector<double>& qualities) noexcept {
  for (std::size_t k = 0; k < ids.size() && k < qualities.size(); ++k) store.qualities[ids[k]] = qualities[k];
}

element_mover::element_mover(mesh_store_Q4& e, background_mesh_mgr* bg, bool from_background)
    : engine(e), pos(e.pos.matrix), metrics(e.metrics), background(bg), metrics_from_background(from_background) {
  union_ball.reserve(64);
  ball.reserve(64);
  trial_qualities.reserve(64);
  best_qualities.reserve(64);
  (void)edges.reserve(2, 64);
  for (unsigned c = 0; c < CORNERS; ++c) {
    (void)corner_balls[c].reserve(16);
    corner_ball_conns[c].reserve(16);
  }
  edge_pairs.reserve(64);
}

void element_mover::prepare(std::uint32_t e, const bit_vector& locked_nodes, double t, corners_state& c) {
  const unsigned* v = engine.connectivity.matrix.col(e);
  c.count = v[3] == store_ids::NONE ? 3 : 4;
  union_ball.clear();
  edge_pairs.clear();
  for (unsigned k = 0; k < c.count; ++k) {
    const std::uint32_t n = v[k];
    c.ids[k] = n;
    c.saved_pos[k][0] = pos(0, n);
    c.saved_pos[k][1] = pos(1, n);
    c.saved_metrics[k] = metric_at(metrics, n);
    // A corner that is locked, has no starting element or has no closed ball keeps this zero
    // displacement, and so stays in place during the search.
    c.d[k][0] = c.d[k][1] = 0.0;
    corner_balls[k].clear();
    corner_ball_conns[k].clear();
    if (locked_nodes.test(n)) continue;
    const std::uint32_t start = n < engine.node_element.size() ? engine.node_element[n] : store_ids::NONE;
    if (start == store_ids::NONE) continue;
    std::uint8_t closed = 0;
    if (get_node_ball_walk_mixed(n, start, engine.connectivity.matrix, engine.neighbors.matrix, corner_balls[k],
                                 closed) != BALL_OK ||
        closed == 0) {
      corner_balls[k].clear();
      continue;
    }
    stars[k].reset(n, c.saved_metrics[k]);
    double W = 0.0, D[2] = {0.0, 0.0};
    for (std::size_t b = 0; b < corner_balls[k].size(); ++b) {
      const std::uint32_t f = corner_balls[k][b];
      const unsigned* fc = engine.connectivity.matrix.col(f);
      const element w = {fc[0], fc[1], fc[2], fc[3]};
      union_ball.push_back(f);
      corner_ball_conns[k].push_back(w);
      const unsigned cnt = w[3] == store_ids::NONE ? 3 : 4;
      add_star_triangle(stars[k], n, w.data(), cnt);
      const unsigned i = local_index(w.data(), cnt, n);
      double X[2];
      if (cnt == 4)
        ideal_node_position_Q4(pos, w.data(), metrics, t, i, c.saved_metrics[k], X);
      else
        ideal_node_position_T3(pos, w.data(), metrics, t, i, c.saved_metrics[k], X);
      const double q = engine.qualities[f];
      // Each element votes for its ideal position of the corner with a weight taken from its
      // quality. Weights 3 and 1 with x offsets 0.2 and -0.2 give (0.6 - 0.2) / 4 = 0.1.
      const double wt = proposal_weight(q);
      W += wt;
      D[0] += wt * (X[0] - c.saved_pos[k][0]);
      D[1] += wt * (X[1] - c.saved_pos[k][1]);
      // Taking only the edge to the preceding node lists each spoke of a closed ball once, since
      // the neighbouring element sees the same spoke as its following edge.
      edge_pairs.push_back({n, w[(i + cnt - 1) % cnt]});
    }
    if (W > 0.0) {
      c.d[k][0] = D[0] / W;
      c.d[k][1] = D[1] / W;
    }
  }
  // An element touching two free corners was collected from both balls; it must be scored once.
  std::sort(union_ball.begin(), union_ball.end());
  union_ball.erase(std::unique(union_ball.begin(), union_ball.end()), union_ball.end());
  ball.clear();
  // Copied in the order of union_ball, so that the trial qualities can later be stored against
  // those ids.
  for (const std::uint32_t f : union_ball) {
    const unsigned* fc = engine.connectivity.matrix.col(f);
    ball.push_back({fc[0], fc[1], fc[2], fc[3]});
  }
  std::sort(edge_pairs.begin(), edge_pairs.end());
  (void)edges.resize(2, 0);
  for (std::size_t i = 0; i < edge_pairs.size(); ++i) {
    const auto& p = edge_pairs[i];
    const std::size_t m = edges.cols();
    if (m > 0) {
      const unsigned a = edges(0, m - 1), b = edges(1, m - 1);
      if ((a == p.first && b == p.second) || (a == p.second && b == p.first)) continue;
    }
    if (!edges.resize(2, m + 1)) throw std::bad_alloc();
    edges(0, m) = p.first;
    edges(1, m) = p.second;
  }
}

// Scores the ball by its smallest shape quality, giving up at the first element that is NaN or not
// above cut; q and trial_qualities are then incomplete and must not be used. A tangled ball is
// excused from the quality floor, so that it can improve in stages.
bool element_mover::union_quality(bool tangled, double cut, double& q) {
  trial_qualities.clear();
  q = 1.0;
  for (const element& v : ball) {
    const double e = shape_quality_aniso_Q4(shape, pos, metrics, v.data());
    trial_qualities.push_back(e);
    if (std::isnan(e) || (!tangled && !(e > QUALITY_FLOOR)) || e <= cut) return false;
    if (e < q) q = e;
  }
  return true;
}

void element_mover::restore(const corners_state& c) noexcept {
  for (unsigned k = 0; k < c.count; ++k) {
    pos(0, c.ids[k]) = c.saved_pos[k][0];
    pos(1, c.ids[k]) = c.saved_pos[k][1];
    store_metric(metrics, c.ids[k], c.saved_metrics[k]);
  }
}

// Tries the displacements at a growing alpha and stops at the first trial without a gain or when
// the steps are used up; one trial is made even for zero steps. The store is left as it was found,
// with the result in c, best_qualities and best.
void element_mover::line_search(corners_state& c, double t, bool use_star, bool tangled, std::uint64_t steps,
                                double& best) {
  double alpha = 1.0;
  double r_prev = LARGEST_DOUBLE;
  metric trial[CORNERS];
  std::uint32_t hints[CORNERS];
  for (unsigned k = 0; k < c.count; ++k) {
    trial[k] = c.saved_metrics[k];
    hints[k] = store_ids::NONE;
  }
  for (std::uint64_t n = 0;; ++n) {
    double P[CORNERS][2];
    bool metrics_stop = false;
    for (unsigned k = 0; k < c.count; ++k) {
      // Measured from the saved position, not from the last trial: x = 2 with d = 0.5 and alpha =
      // 1.4 gives 2.7.
      P[k][0] = c.saved_pos[k][0] + alpha * c.d[k][0];
      P[k][1] = c.saved_pos[k][1] + alpha * c.d[k][1];
      if (metrics_stop || (c.d[k][0] == 0.0 && c.d[k][1] == 0.0)) continue;
      metric M;
      bool found = metrics_from_background && background != nullptr &&
                   background_metric_Q4(*background, P[k], hints[k], M);
      if (!found && use_star) {
        found = (n != 0 || star_lookup(stars[k], pos, metrics, P[k])) && star_metric(stars[k], alpha, M);
        // This corner and the ones after it keep the metrics of the previous trial.
        if (!found) metrics_stop = true;
      } else if (!found) {
        M = c.saved_metrics[k];
        found = true;
      }
      if (found) trial[k] = M;
    }
    // Written only once all corners have their metrics, so that the lookups above read the unmoved
    // mesh.
    for (unsigned k = 0; k < c.count; ++k) {
      pos(0, c.ids[k]) = P[k][0];
      pos(1, c.ids[k]) = P[k][1];
      store_metric(metrics, c.ids[k], trial[k]);
    }
    double Q = 0.0;
    const bool evaluated = union_quality(tangled, gain_cut(best, t), Q);
    if (evaluated && t < 1.0) {
      double lo, mean, hi;
      metric_edge_length_stats(metrics, pos, edges, lo, mean, hi, true);
      Q = blend_quality(t, lo, Q);
    }
    const bool gained = evaluated && Q > best;
    if (gained) {
      for (unsigned k = 0; k < c.count; ++k) {
        c.new_pos[k][0] = P[k][0];
        c.new_pos[k][1] = P[k][1];
        c.new_metrics[k] = trial[k];
      }
      best_qualities = trial_qualities;
      // The order matters: alpha_growth needs the previous best and ratio, and r_prev needs the
      // previous best. Going from 0.4 to 0.5 gives 1.25, but would give 1 if best were updated
      // first.
      alpha += alpha_growth(Q, best, r_prev, n == 0);
      r_prev = Q / best;
      best = Q;
    }
    restore(c);
    if (n + 1 >= steps || !gained) return;
  }
}

// Works out the starting score and a bounded step from the current mesh, then runs the search and
// returns the improvement ratio.
double element_mover::gain(corners_state& c, double t) {
  double sum_sq = 0.0, min_sq = LARGEST_DOUBLE, rho = 1.0;
  const std::size_t ne = edges.cols();
  for (std::size_t i = 0; i < ne; ++i) {
    const unsigned a = edges(0, i), b = edges(1, i);
    const double dx = pos(0, b) - pos(0, a), dy = pos(1, b) - pos(1, a);
    const double l2 = dx * dx + dy * dy;
    sum_sq += l2;
    if (l2 < min_sq) min_sq = l2;
    const double r = metric_variation(metrics, a, b);
    if (r > rho) rho = r;
  }
  // ne is not zero here: move_element returns early on an empty union_ball, and every element
  // collected there added an edge pair.
  const double h_mean = std::sqrt(sum_sq / double(ne));
  const double h_min = std::sqrt(min_sq);
  double qmin = 1.0;
  for (const std::uint32_t f : union_ball) {
    // A NaN quality counts as zero, which also makes the search treat the ball as tangled.
    const double q = nan_as_zero(engine.qualities[f]);
    if (q < qmin) qmin = q;
  }
  double s_min = 1.0;
  if (t < 1.0) {
    double mean, hi;
    metric_edge_length_stats(metrics, pos, edges, s_min, mean, hi, true);
  }
  double dmax = 0.0;
  for (unsigned k = 0; k < c.count; ++k) dmax = std::max(dmax, std::sqrt(c.d[k][0] * c.d[k][0] + c.d[k][1] * c.d[k][1]));
  if (is_still(dmax, h_mean)) return 1.0;
  // One scale for all corners keeps their relative motion: with h_mean = 0.5 and dmax = 2, each
  // displacement is multiplied by 0.25.
  if (dmax > h_mean) {
    const double scale = h_mean / dmax;
    for (unsigned k = 0; k < c.count; ++k) {
      c.d[k][0] *= scale;
      c.d[k][1] *= scale;
    }
    dmax = h_mean;
  }
  const search_steps steps = search_steps_for(ELEMENT_STEPS, h_min, h_mean, dmax, qmin, rho);
  // From here on alpha = 1 means this fraction of the displacement, not the whole of it.
  for (unsigned k = 0; k < c.count; ++k) {
    c.d[k][0] *= steps.fraction;
    c.d[k][1] *= steps.fraction;
  }
  // Must be blended the same way as the trial scores in line_search, or the two could not be
  // compared.
  const double Q0 = t >= 1.0 ? qmin : blend_quality(t, s_min, qmin);
  double best = Q0;
  line_search(c, t, steps.use_star, !(qmin > 0.0), steps.trials, best);
  return improvement_ratio(best, Q0);
}

double element_mover::move_element(std::uint32_t e, double t, const bit_vector& locked_nodes) {
  corners_state c;
  prepare(e, locked_nodes, t, c);
  if (union_ball.empty()) return 1.0;
  const double r = gain(c, t);
  // The new positions and metrics in c are filled only by a trial that gained, so nothing may be
  // committed without one.
  if (!(r > 1.0)) return r;
  for (unsigned k = 0; k < c.count; ++k) {
    pos(0, c.ids[k]) = c.new_pos[k][0];
    pos(1, c.ids[k]) = c.new_pos[k][1];
    store_metric(metrics, c.ids[k], c.new_metrics[k]);
  }
  store_element_qualities(engine, union_ball, best_qualities);
  if (engine.quadtree.empty()) return r;
  for (unsigned k = 0; k < c.count; ++k) {
    // Tested on the committed positions, since the check takes a node id. One corner that fails
    // undoes the move of all of them.
    if (is_far_from_repulsive_points(repulsion, engine, c.ids[k])) continue;
    restore(c);
    // The qualities were already overwritten by the commit, so they are recomputed once the old
    // positions and metrics are back.
    for (const std::uint32_t f : union_ball) (void)update_element_quality_Q4(engine, f);
    return 1.0;
  }
  return r;
}

}  // namespace brindor
