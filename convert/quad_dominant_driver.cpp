// The quad-dominant conversion driver (see quad_dominant_driver.h).
#include "convert/quad_dominant_driver.h"

#include <algorithm>

#include "convert/tria_to_quad_converter.h"
#include "mesh/compaction.h"
#include "mesh/element_ops.h"
#include "mesh/free_memory.h"
#include "optim/regularize.h"
#include "pexum/dense1d.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = store_ids::NONE;

// Settings of the pairing pass: only triangle pairs, no other operation, a new
// quadrangle at worst half as good as the worse triangle and never below 0.01.
constexpr double CONVERSION_MIN_NEW_QUALITY = 0.01;
constexpr double CONVERSION_OLD_QUALITY_FACTOR = 0.5;
constexpr double CONVERSION_GAIN_THRESHOLD = 1.01;
constexpr std::uint64_t TABLE_WIDTH = 2;

bool run_interrupted(Delaunay_Q4& engine, task_Q4& task) {
  return engine.task ? engine.task->interrupted() : task.interrupted();
}

}  // namespace

void configure_pairing(converter_tq& converter) noexcept {
  converter.min_new_quality = CONVERSION_MIN_NEW_QUALITY;
  converter.old_quality_factor = CONVERSION_OLD_QUALITY_FACTOR;
  converter.gain_threshold = CONVERSION_GAIN_THRESHOLD;
  converter.pairs_only = 1;
  converter.skip_quads = 1;
  converter.node_inserting = 0;
  converter.node_removing = 0;
  converter.edge_swapping = 0;
  converter.quads_only = 0;
  converter.background_metric = 0;
  converter.max_ops = converter_defaults::MAX_OPS;
  converter.locked_elements = nullptr;
  converter.locked_nodes = nullptr;
}

void set_quad_weight_bonus(bonus_tq& bonus, double quad_weight) noexcept {
  const double w = std::clamp(quad_weight, LEAST_QUAD_WEIGHT, GREATEST_QUAD_WEIGHT);
  const double r = 1.0 / w - 1.0;
  init_power_table(bonus.T1, r, TABLE_WIDTH);
  init_power_table(bonus.T2, 1.0, TABLE_WIDTH);
}

void convert_quad_dominant(Delaunay_Q4& engine, bool all_quad, bool has_background, std::uint64_t& quads,
                           zorv::Ptr<task_Q4> task) {
  const mesher::settings_type& s = engine.settings;
  bonus_tq bonus;
  measurer_Q4 measurer(engine);
  measurer.w = s.shape_quality_weight;
  converter_tq converter(engine, measurer, bonus);
  const zorv::Ptr<task_Q4> conversion = task->add_sub_task(CONVERSION_SHARE, 1);
  const zorv::Ptr<task_Q4> regularization = task->add_sub_task(REGULARIZATION_SHARE, 1);
  quads = 0;
  const zorv::dense2D<unsigned>& C = engine.connectivity.matrix;
  if (C.rows() * C.cols() == 0 || !(s.quad_weight > 0.0) || run_interrupted(engine, *task)) return;

  set_quad_weight_bonus(bonus, s.quad_weight);
  configure_pairing(converter);
  op_counts counts{};
  converter.convert_with_bonus_tq(counts);
  {
    zorv::dense1D<unsigned> map;
    compact_elements_Q4(engine, map);
  }
  // About half the triangle slots are gone: their storage goes back before the
  // regularisation builds its lists (a failed cut only keeps the room). The pairing's
  // merge list and the compaction's map are gone by now: their pages go back first, so
  // that the cut copies do not come on top of them.
  return_free_memory();
  (void)fit_element_tables_Q4(engine);
  return_free_memory();
  conversion->close();

  std::uint64_t T = count_triangle_slots(engine);
  if (!run_interrupted(engine, *task) && all_quad && T > 0 && T % 2 == 0) {
    regularize_Q4(engine, ALL_QUAD_REGULARIZATION_LEVEL, true, s.min_Q4_quality > STRICT_QUAD_QUALITY, has_background,
                  s.shape_quality_weight, s.quad_weight, regularization);
    T = count_triangle_slots(engine);
  }
  quads = engine.element_slots() - T;
  regularization->close();
  task->current_bar()->remove_last_children(2);
}

}  // namespace brindor
