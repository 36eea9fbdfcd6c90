// The quad engine's regularisation (see regularize.h).
#include "measures/store_qualities.h"
#include "mesh/compaction.h"
#include "optim/optimizer_Q4.h"
#include "optim/regularize.h"
#include "optim/worst_elements.h"

namespace brindor {

namespace {

constexpr std::uint32_t SECOND_RUN_MIN_LEVEL = 3;
constexpr std::uint32_t SECOND_RUN_LEVEL_DROP = 2;
constexpr double POOR_QMIN = 0.01;
// The nodes limit that sets no limit.
constexpr std::uint32_t NO_NODES_LIMIT = 0xFFFFFFFFu;

// The test reads only the fourth entry of a column and no colour, so a removed slot with NONE
// there would count as well; `regularize_Q4` calls it after compacting.
std::uint64_t triangle_slots(const Delaunay_Q4& engine) noexcept {
  std::uint64_t t = 0;
  for (std::size_t e = 0; e < engine.element_slots(); ++e) t += engine.connectivity.matrix(3, e) == store_ids::NONE;
  return t;
}

}  // namespace

std::uint64_t optimisation_node_budget(const Delaunay_Q4& engine, std::uint32_t nodes_limit) noexcept {
  if (nodes_limit == NO_NODES_LIMIT) return UNLIMITED_NODES;
  std::uint64_t live = 0;
  for (std::size_t n = 0; n < engine.node_element.size(); ++n) live += engine.node_element[n] != store_ids::NONE;
  // The comparison comes first because the subtraction is unsigned: a limit of 100 with 70 live
  // nodes leaves 30, while 120 live nodes would wrap round to a huge budget instead of giving 0.
  return live >= nodes_limit ? 0 : nodes_limit - live;
}

std::uint32_t second_run_level(std::uint32_t level, double qmin, bool all_quad, std::uint64_t triangles) noexcept {
  // The negated comparison makes a NaN quality count as poor. With qmin 0.005, level 3 gives a
  // second run at level 1 and level 2 gives none; the minimum of 3 keeps a wanted run from coming
  // out as 0, the value for no run.
  const bool poor = !(qmin >= POOR_QMIN) || (all_quad && triangles > 0);
  return level >= SECOND_RUN_MIN_LEVEL && poor ? level - SECOND_RUN_LEVEL_DROP : 0;
}

void regularize_Q4(Delaunay_Q4& engine, std::uint32_t level, bool all_quad, bool strict_quad, bool background,
                   double shape_quality_weight, double quad_weight, zorv::Ptr<task_Q4> task) {
  optimizer_Q4 opt(engine, task, true, background, true, strict_quad);
  std::uint64_t budget = optimisation_node_budget(engine, engine.settings.nodes_limit);
  if (level == 0) return;
  if (engine.connectivity.matrix.rows() * engine.connectivity.matrix.cols() == 0) return;
  if (engine.task && engine.task->interrupted()) return;
  opt.measurer.w = shape_quality_weight;
  const mesher::settings_type& s = engine.settings;
  optimize_Q4(opt, level, quad_weight, &budget, s.node_smoothing_flag, s.node_inserting_flag, s.node_removing_flag,
              s.edge_swapping_flag, all_quad, 1);
  compact_mesh_Q4(engine);
  const std::uint32_t second = second_run_level(level, qmin_live_elements(engine), all_quad, triangle_slots(engine));
  if (second != 0) {
    // `budget` is passed by address to both runs, so this one starts from what the first left
    // instead of a fresh allowance.
    optimize_Q4(opt, second, quad_weight, &budget, s.node_smoothing_flag,
                s.node_inserting_flag, s.node_removing_flag, s.edge_swapping_flag, all_quad, 1);
    compact_mesh_Q4(engine);
  }
  release_worst_element_scratch();
}

void smoothing_run_Q4(Delaunay_Q4& engine, bool background, zorv::Ptr<task_Q4> task) {
  optimizer_Q4 opt(engine, task, true, background, true, true);
  const mesher::settings_type& s = engine.settings;
  opt.measurer.w = s.shape_quality_weight;
  // A zero budget goes with the disabled insertion, removal and swapping switches; only the
  // smoothing switch is taken from the settings.
  std::uint64_t budget = 0;
  optimize_Q4(opt, s.optim_level, s.quad_weight, &budget, s.node_smoothing_flag, false, false, false, false, 1);
  release_worst_element_scratch();
}

}  // namespace brindor
