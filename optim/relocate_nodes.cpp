// Stepwise relocation of the all-quad middle nodes (see relocate_nodes.h).
#include "optim/relocate_nodes.h"

#include <cmath>
#include <cstdint>

#include "measures/shape_quality.h"
#include "measures/store_qualities.h"
#include "optim/regularize.h"

namespace brindor {

namespace {

// A placement is valid when every live element's quality is finite and at least this.
constexpr double VALID_QUALITY = 1e-12;
// Trial placements of one cycle before the nodes go back to the last valid fraction.
constexpr unsigned TRIALS_PER_CYCLE = 10;
// The cycle counter grows by this per cycle; the cycles end when it reaches the limit.
constexpr std::uint32_t CYCLE_STEP = 3;
constexpr std::uint32_t CYCLE_LIMIT = 60;
// The level of a cycle's regularisation is counter / LEVEL_DIVISOR + 1.
constexpr std::uint32_t LEVEL_DIVISOR = 20;
// Weights of the cycles' regularisations.
constexpr double CYCLE_SHAPE_WEIGHT = 0.7;
constexpr double CYCLE_QUAD_WEIGHT_CAP = 0.5;

struct refresh_result {
  double qmin = 0.0;
  bool valid = false;
};

// Stores the shape quality of every live element (0 for removed slots, slots past the
// colours and elements of no sub-domain) and tells whether the placement is valid.
refresh_result refresh_qualities(Delaunay_Q4& engine) noexcept {
  refresh_result r;
  const std::size_t E = engine.element_slots();
  if (!engine.qualities.resize(E, 0.0)) return r;
  double qmin = 1.0;
  bool finite = true;
  for (std::size_t e = 0; e < E; ++e) {
    double q = 0.0;
    if (e < engine.colors.size() && is_subdomain_color(engine.colors[e])) {
      q = shape_quality_aniso_Q4(engine.shape_work, engine.pos.matrix, engine.metrics, engine.element_nodes(e));
      if (!std::isfinite(q)) {
        finite = false;
        q = 0.0;
      }
      if (q < qmin) qmin = q;
    }
    engine.qualities[e] = q;
  }
  r.qmin = qmin;
  r.valid = finite && qmin >= VALID_QUALITY;
  if (!finite) r.qmin = 0.0;
  return r;
}

}  // namespace

void place_middle_nodes(quad_split_map& map, double alpha) noexcept {
  zorv::dense2D<double>& pos = map.pos();
  const zorv::dense2D<unsigned>& E = map.chain_edges;
  const std::size_t n = E.cols() < map.middle_nodes.size() ? E.cols() : map.middle_nodes.size();
  for (std::size_t i = 0; i < n && i < map.targets.cols(); ++i) {
    const std::uint32_t a = E(0, i), b = E(1, i), m = map.middle_nodes[i];
    if (a >= pos.cols() || b >= pos.cols() || m >= pos.cols()) continue;
    for (int d = 0; d < 2; ++d) {
      const double mid = (pos(d, a) + pos(d, b)) / 2.0;
      pos(d, m) = (1.0 - alpha) * mid + alpha * map.targets(d, i);
    }
  }
}

void relocate_nodes_stepwise(Delaunay_Q4& engine, quad_split_map& map, bool quad_lock, bool background,
                             const zorv::Ptr<task_Q4>& task_in) {
  const zorv::Ptr<task_Q4> task = task_in;
  const mesher::settings_type& s = engine.settings;
  // The cycles' regularisations report to a side task of weight 0: they move no progress.
  const zorv::Ptr<task_Q4> side = task->add_sub_task(0.0, 0);
  auto close_side = [&]() { task->current_bar()->remove_last_children(1); };
  if (engine.connectivity.matrix.size() == 0 || task->interrupted()) {
    close_side();
    return;
  }
  const bool final_wanted = s.optim_level != 0 && (s.mode == 1 || s.refine_flag);
  const bool chains = !map.empty();

  refresh_result placed;
  double good = 0.0;
  std::uint32_t R = 0;
  bool on_targets = false;
  if (!chains) {
    placed = refresh_qualities(engine);
    on_targets = true;
  }
  while (!on_targets) {
    double alpha = 1.0;
    unsigned trials = 0;
    bool valid = false;
    for (;;) {
      place_middle_nodes(map, alpha);
      placed = refresh_qualities(engine);
      if (placed.valid) {
        good = alpha;
        valid = true;
        break;
      }
      alpha = (alpha + good) / 2.0;
      if (alpha > 1.0) alpha = 1.0;
      if (++trials >= TRIALS_PER_CYCLE) break;
    }
    if (!valid) {
      place_middle_nodes(map, good);
      placed = refresh_qualities(engine);
      if (!placed.valid) placed.qmin = 0.0;
    }
    if (good == 1.0) {
      on_targets = true;
      break;
    }
    if (placed.qmin > VALID_QUALITY) {
      const double quad_weight = s.quad_weight < CYCLE_QUAD_WEIGHT_CAP ? s.quad_weight : CYCLE_QUAD_WEIGHT_CAP;
      regularize_Q4(engine, R / LEVEL_DIVISOR + 1, s.all_quad_flag, quad_lock, background, CYCLE_SHAPE_WEIGHT,
                    quad_weight, side);
    }
    R += CYCLE_STEP;
    if (R >= CYCLE_LIMIT || task->interrupted()) break;
  }
  if (!on_targets) {
    // Every node on its target whatever the result; a folded element is left to the
    // driver's final quality check.
    place_middle_nodes(map, 1.0);
    placed.qmin = update_element_qualities_Q4(engine, true);
  }
  if (final_wanted && placed.qmin > VALID_QUALITY && !task->interrupted())
    regularize_Q4(engine, s.optim_level, s.all_quad_flag, quad_lock, background, s.shape_quality_weight,
                  s.quad_weight, task);
  close_side();
}

}  // namespace brindor
