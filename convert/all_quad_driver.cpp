// The all-quad conversion driver (see all_quad_driver.h).
#include "convert/all_quad_driver.h"

#include <new>

#include "brindor/status_codes.h"
#include "convert/bonus_policies.h"
#include "convert/hard_node_balls.h"
#include "convert/quad_dominant_driver.h"
#include "convert/split_into_quads.h"
#include "measures/background_mesh.h"
#include "measures/store_qualities.h"
#include "mesh/append_helpers.h"
#include "mesh/compaction.h"
#include "mesh/element_ops.h"
#include "mesh/hard_entity_marker.h"
#include "optim/regularize.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = store_ids::NONE;
// Progress shares of the conversion, the regularisation with the merge, and the split.
constexpr double COARSE_CONVERSION_SHARE = 0.4;
constexpr double COARSE_REGULARIZATION_SHARE = 0.4;
constexpr double SPLIT_SHARE = 0.2;
constexpr std::size_t SUB_TASKS = 3;
// Quad weight of the coarse regularisation.
constexpr double COARSE_QUAD_WEIGHT = 0.714;
// Count bonus of the coarse pairing: base 0.4 and width 2 for the triangle count, so a
// merge of two triangles weighs 2.5 (the quad-dominant weighting of a quad weight of
// 1/1.4); the quadrangle count neutral.
constexpr double COARSE_TRIANGLE_BASE = 0.4;
constexpr std::uint64_t BONUS_TABLE_WIDTH = 2;

// The background level answers on the coarse scale while it lives, unless restored first.
class coarse_background_scale {
 public:
  explicit coarse_background_scale(background_source_Q4& source) noexcept : source_(source) {
    source_.scale_metrics(1.0 / COARSE_METRIC_FACTOR);
  }
  coarse_background_scale(const coarse_background_scale&) = delete;
  coarse_background_scale& operator=(const coarse_background_scale&) = delete;
  ~coarse_background_scale() { restore(); }
  void restore() noexcept {
    if (scaled_) source_.scale_metrics(COARSE_METRIC_FACTOR);
    scaled_ = false;
  }

 private:
  background_source_Q4& source_;
  bool scaled_ = true;
};

// The engine's element tables from the split connectivity and colours. False (with -200
// recorded) when the split mesh is not conforming.
bool install_split_mesh(Delaunay_Q4& engine, const zorv::dense2D<unsigned>& connectivity,
                        const zorv::dense1D<unsigned>& colors) {
  clear_elements_Q4(engine);
  zorv::dense1D<unsigned> ids;
  if (!add_elements_Q4(engine, connectivity, colors, ids)) throw std::bad_alloc();
  build_node_elements_Q4(engine);
  if (!build_neighbors_Q4(engine)) {
    if (engine.task) engine.task->record(status_id::internal_error, source_unit::delaunay_q4, ALL_QUAD_SPLIT_LINE);
    return false;
  }
  update_element_qualities_Q4(engine, true);
  return true;
}

}  // namespace

void convert_all_quad(Delaunay_Q4& engine, const zorv::dense2D<unsigned>& chain_edges,
                      const zorv::dense1D<unsigned>& middle_nodes, quad_split_map& split_map, std::int32_t orientation,
                      bool has_background, std::uint64_t& quads, zorv::Ptr<task_Q4> task) {
  const mesher::settings_type& s = engine.settings;
  const std::size_t N0 = engine.node_slots();
  hard_entity_marker& marks = engine.hard_marks;
  const edge_pair_set saved_edges = marks.edge_set;
  const edge_pair_set saved_reverse = marks.reverse_set;
  const zorv::Ptr<task_Q4> conversion = task->add_sub_task(COARSE_CONVERSION_SHARE, 1);
  const zorv::Ptr<task_Q4> regularization = task->add_sub_task(COARSE_REGULARIZATION_SHARE, 1);
  const zorv::Ptr<task_Q4> split = task->add_sub_task(SPLIT_SHARE, 1);
  quads = 0;
  split_map.clear();
  if (engine.connectivity.matrix.size() == 0 || task->interrupted()) return;
  const bool quad_lock = s.min_Q4_quality > STRICT_QUAD_QUALITY;

  // The chain edges are the only hard edges of the coarse steps; their ends are hard nodes.
  coarse_background_scale coarse(engine.background_source);
  clear_hard_edges(marks);
  mark_edges(marks, chain_edges, true);
  {
    bonus_tq bonus;
    init_power_table(bonus.T1, COARSE_TRIANGLE_BASE, BONUS_TABLE_WIDTH);
    init_power_table(bonus.T2, 1.0, BONUS_TABLE_WIDTH);
    measurer_Q4 measurer(engine);
    measurer.w = s.shape_quality_weight;
    converter_tq converter(engine, measurer, bonus);
    configure_pairing(converter);
    op_counts counts{};
    converter.convert_with_bonus_tq(counts);
    zorv::dense1D<unsigned> map;
    compact_elements_Q4(engine, map);
  }
  conversion->close();

  regularize_Q4(engine, s.optim_level, false, quad_lock, has_background, s.shape_quality_weight, COARSE_QUAD_WEIGHT,
                regularization);
  std::uint64_t triangles = count_triangle_slots(engine);
  zorv::dense1D<unsigned> merged_elements, removed_nodes;
  merge_hard_node_balls(engine, triangles, merged_elements, removed_nodes);
  quads = engine.element_slots() - triangles;
  marks.edge_set = saved_edges;
  marks.reverse_set = saved_reverse;
  regularization->close();

  // Back to the requested size, then the split.
  zorv::dense2D<unsigned> connectivity;
  zorv::dense1D<unsigned> colors;
  if (!connectivity.copy(engine.connectivity.matrix) || !colors.copy(engine.colors)) throw std::bad_alloc();
  scale_matrix(COARSE_METRIC_FACTOR, engine.metrics);
  coarse.restore();
  const std::size_t N1 = engine.node_slots();
  if (!build_quad_split_map(split_map, chain_edges, middle_nodes, merged_elements, removed_nodes, orientation)) {
    if (engine.task) engine.task->record(status_id::irregular_boundaries, source_unit::delaunay_q4, ALL_QUAD_SPLIT_LINE);
    return;
  }
  split_context ctx{connectivity, colors};
  if (!split_all_into_quads(ctx, split_map, quads)) {
    split_map.clear();
    if (engine.task) engine.task->record(status_id::irregular_boundaries, source_unit::delaunay_q4, ALL_QUAD_SPLIT_LINE);
    return;
  }
  if (!install_split_mesh(engine, connectivity, colors)) {
    split_map.clear();
    return;
  }
  if (has_background) {
    const std::size_t first = N0 < N1 ? N0 : N1;
    for (std::size_t n = first; n < engine.node_slots(); ++n)
      if (n < engine.node_element.size() && engine.node_element[n] != NONE)
        set_node_metric_from_background(engine.background_source, engine, static_cast<std::uint32_t>(n));
    update_element_qualities_Q4(engine, true);
  }
  split->close();
  task->current_bar()->remove_last_children(SUB_TASKS);
}

}  // namespace brindor
