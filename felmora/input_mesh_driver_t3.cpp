// The triangle mesher's input-mesh driver (mode 1): the caller's triangles are loaded,
// turned counter-clockwise for the run when they are given clockwise, checked for
// conformity, their boundary (or colour interfaces) made hard, given node metrics and
// regularised; the result goes back in the caller's orientation. A failed run keeps its
// elements.
#include <cstddef>
#include <new>

#include "brindor/status_codes.h"
#include "calvast/finalize_export.h"
#include "felmora/driver_steps_t3.h"
#include "felmora/drivers_t3.h"
#include "gandrel/mesh_tools_2d.h"
#include "measures/element_geometry.h"
#include "measures/metric_algebra.h"
#include "measures/mesh_figures.h"
#include "measures/node_metrics.h"
#include "measures/store_qualities.h"
#include "mesh/append_helpers.h"
#include "mesh/boundary_edges.h"
#include "mesh/compaction.h"
#include "mesh/element_ops.h"
#include "optim/regularize.h"

namespace durmont {

namespace {

using brindor::status_id;
using brindor::store_ids;

// Line of the refusal of element tables that name no node or carry colours of the engine's
// own (free slot, no sub-domain).
constexpr unsigned LINE_INPUT_DATA = 326;
constexpr std::size_t TRIANGLE_ROWS = 3;

// The caller's triangles and colours can be loaded: three rows or more, every id a node of
// the record, one colour per column (or none), every colour a sub-domain colour.
bool input_elements_valid(const mesher::data_type& data, std::size_t N) noexcept {
  const zorv::dense2D<unsigned>& C = data.connectM;
  if (C.rows() < TRIANGLE_ROWS) return false;
  for (std::size_t j = 0; j < C.cols(); ++j)
    for (std::size_t i = 0; i < TRIANGLE_ROWS; ++i)
      if (C(i, j) >= N) return false;
  if (data.colors.empty()) return true;
  if (data.colors.size() != C.cols()) return false;
  for (std::size_t j = 0; j < data.colors.size(); ++j)
    if (!brindor::is_subdomain_color(data.colors[j])) return false;
  return true;
}

// Loads the columns as triangles of colour 0 and quality 0; false after a memory failure
// (nothing added then).
bool load_triangles(Delaunay_T3& engine, const zorv::dense2D<unsigned>& C) {
  const std::size_t live = engine.element_slots() - engine.connectivity.free_count();
  const std::size_t need = live + C.cols();
  const std::size_t capacity = engine.connectivity.col_capacity();
  if (need > capacity) {
    const std::size_t room = need > 2 * capacity ? need : 2 * capacity;
    if (!brindor::reserve_elements_T3(engine, room)) return false;
  }
  for (std::size_t j = 0; j < C.cols(); ++j) {
    const std::uint32_t nodes[3] = {C(0, j), C(1, j), C(2, j)};
    if (brindor::new_element_T3(engine, nodes, 0, 0.0) == store_ids::NONE) return false;
  }
  return true;
}

void flip_triangles(Delaunay_T3& engine) {
  zorv::gandrel2d::flip(engine.connectivity.matrix);
  zorv::gandrel2d::flip(engine.neighbors.matrix);
}

// The colour interfaces (or the boundary) become hard edges; connectB lists every hard edge
// when that added any.
void harden_input_boundary(Delaunay_T3& engine, mesher::data_type& data) {
  zorv::dense2D<unsigned> E(2, 0);
  int r = brindor::EDGE_TABLE_OK;
  if (!data.colors.empty()) {
    for (std::size_t j = 0; j < data.colors.size(); ++j) engine.colors[j] = data.colors[j];
    r = brindor::get_color_interfaces_T3(engine.connectivity.matrix, engine.neighbors.matrix, engine.colors, false, E);
  } else {
    r = brindor::get_boundary_edges_T3(engine.connectivity.matrix, engine.neighbors.matrix, E);
  }
  if (r != brindor::EDGE_TABLE_OK) throw std::bad_alloc();
  brindor::hard_entity_marker& marks = engine.hard_marks;
  const std::size_t before = marks.hard_edge_count();
  for (std::size_t j = 0; j < E.cols(); ++j) brindor::mark_edge(marks, E(0, j), E(1, j), false);
  if (marks.hard_edge_count() > before) {
    zorv::dense2D<unsigned> edges(2, 0);
    if (brindor::append_edge_list(marks.edge_set, edges) < 0 || brindor::append_edge_list(marks.reverse_set, edges) < 0)
      throw std::bad_alloc();
    data.connectB = edges;
  }
  data.hard_nodes_in = static_cast<std::uint32_t>(marks.marked_count);
  data.hard_edges_in = static_cast<std::uint32_t>(marks.hard_edge_count());
}

}  // namespace

void mesh_from_input_T3(Delaunay_T3& engine, mesher::data_type& data, brindor::metric_sources_T3& sources) {
  const std::size_t N0 = data.pos.cols();
  const bool uniform_valid = brindor::metric_is_valid(engine.settings.uniform_metric);
  if (data.connectM.size() == 0) return;

  send_text_T3(engine, TEXT_INITIALIZATION);
  copy_nodes_T3(engine, data, data.metrics);

  bool flipped = false;
  if (data.error_code != 0) {
    // The nodes are not in the store: no element can be loaded.
  } else if (!input_elements_valid(data, N0)) {
    record_T3(engine, status_id::data_error, LINE_INPUT_DATA);
  } else if (!load_triangles(engine, data.connectM)) {
    record_T3(engine, status_id::system_memory_error, t3_lines::RESERVE_INPUT);
  } else {
    data.area = 0.5 * brindor::total_area_T3(engine.pos.matrix, engine.connectivity.matrix, engine.colors);
    if (data.area < 0.0) {
      flip_triangles(engine);
      data.area = -data.area;
      flipped = true;
    }
    brindor::build_node_elements_T3(engine);
    if (!brindor::build_neighbors_T3(engine))
      record_T3(engine, status_id::non_conformal_input_mesh, t3_lines::NON_CONFORMAL_INPUT);
  }

  prepare_hard_entities_T3(engine, data, false);
  if (!interrupted_T3(engine)) harden_input_boundary(engine, data);

  const bool background = engine.task && brindor::setup_background_mesh_T3(sources, engine, data, *engine.task);
  init_node_metrics_T3(engine, data, zorv::dense1D<unsigned>(), background, sources);
  brindor::metric_fix_context<3> ctx = metric_fix_context_T3(engine, sources);
  brindor::fix_invalid_metrics_T3(ctx, background, uniform_valid);
  rebuild_repulsive_quadtree_T3(engine, data);
  data.Qmin_in = brindor::update_element_qualities_T3(engine, true);
  close_step_T3(engine, STEP_INITIALIZATION);

  const double optim_start = clock_seconds_T3();
  if (engine.settings.optim_level > 0 && !interrupted_T3(engine)) {
    send_text_T3(engine, TEXT_REGULARIZE);
    brindor::regularize_T3(engine, background, sources);
  }
  close_step_T3(engine, STEP_REGULARIZE);
  data.optim_time = clock_seconds_T3() - optim_start;

  if (data.error_code == 0) send_text_T3(engine, TEXT_FINALIZE);
  data.Qmin = brindor::qmin_live_elements(engine);
  const brindor::qmin_verdict verdict = brindor::judge_qmin(data.Qmin);
  if (verdict == brindor::qmin_verdict::degenerate)
    record_T3(engine, status_id::degenerated_element_T3, t3_lines::DEGENERATED_INPUT);
  if (verdict != brindor::qmin_verdict::acceptable)
    record_T3(engine, status_id::shape_quality_warning_T3, t3_lines::POOR_QUALITY_INPUT);

  brindor::compact_mesh_T3(engine, static_cast<std::uint32_t>(N0), true, true);
  brindor::fill_edge_length_figure_T3(engine, data.histo_Qh,
                                      engine.settings.compute_Qh_flag && !interrupted_T3(engine));
  if (flipped) flip_triangles(engine);
  export_triangles_T3(engine, data, 0, t3_lines::EXPORT_INPUT);
  data.area_T3 = data.area;
  data.nefs_T3 = data.nefs;
  set_hard_counts_out_T3(data);
}

}  // namespace durmont
