// The triangle engine's regularisation (see regularize.h).
#include "measures/store_qualities.h"
#include "optim/optimizer_T3.h"
#include "optim/regularize.h"
#include "optim/worst_elements.h"

namespace brindor {

namespace {

constexpr std::int32_t REGULARIZE_STEP = 4;

// Live element slots: the columns that are not on the pool's free list.
std::uint64_t live_element_slots(const mesh_store_T3& s) noexcept {
  const std::size_t cols = s.connectivity.matrix.cols();
  std::uint64_t free_below = 0;
  for (std::size_t e = 0; e < cols; ++e) free_below += e < s.colors.size() && s.colors[e] == store_ids::FREE_SLOT;
  return cols - free_below;
}

}  // namespace

void regularize_T3(durmont::Delaunay_T3& engine, bool background, metric_sources_T3& sources) {
  task_T3_ref task;
  if (engine.task) task = engine.task->step_task(REGULARIZE_STEP);
  background_mesh_mgr* source = background && sources.has_background() ? &sources.background_metric_source() : nullptr;
  optimizer_T3 opt(engine, task, true, source, true);
  const durmont::mesher::settings_type& s = engine.settings;
  std::uint64_t budget = remaining_nodes_budget(engine, s.nodes_limit);
  if (live_element_slots(engine) == 0 || s.optim_level == 0 || opt.interrupted()) return;
  opt.measurer.w = s.shape_quality_weight;
  // The metric of new and moved nodes comes from the background mesh alone, no longer
  // from the engine's own mesh that is being changed.
  if (source != nullptr) sources.cut_own_fallback();
  optimize_T3(opt, s.optim_level, &budget, s.node_smoothing_flag, s.node_inserting_flag, s.node_removing_flag,
              s.edge_swapping_flag, s.extra_optim_flag, 1);
  const std::uint32_t second = second_run_level(s.optim_level, qmin_live_elements(engine), false, 0);
  if (second != 0 && !opt.interrupted())
    optimize_T3(opt, second, &budget, s.node_smoothing_flag, s.node_inserting_flag, s.node_removing_flag,
                s.edge_swapping_flag, s.extra_optim_flag, 1);
  release_worst_element_scratch();
}

}  // namespace brindor
