// The triangle mesher's boundary driver (mode 0): the Delaunay front mesh of the hard nodes
// inside a box three times their extent, the recovery of the boundary and hard edges, the
// sub-domain colouring and numbering, the metric fix-up and a first swap pass, the
// refinement by quad-forming nodes, the regularisation, and the finalisation (quality
// verdict, compaction from the first created node, export, input ids restored).
//
// The structured triangle grid of four-sided domains is not part of the library, so the
// grid is never tried here (the quad mesher's bridge always runs with `structured_pattern`
// -1, which asks for no grid).
#include <cmath>
#include <cstddef>
#include <new>

#include "brindor/status_codes.h"
#include "calvast/finalize_export.h"
#include "delaunay/boundary_recovery.h"
#include "delaunay/delaunay_mgr.h"
#include "felmora/driver_steps_t3.h"
#include "felmora/drivers_t3.h"
#include "felmora/refine_wiring_t3.h"
#include "measures/metric_algebra.h"
#include "measures/mesh_figures.h"
#include "measures/node_metrics.h"
#include "measures/store_qualities.h"
#include "mesh/append_helpers.h"
#include "mesh/compaction.h"
#include "mesh/element_ops.h"
#include "mesh/free_memory.h"
#include "optim/regularize.h"
#include "optim/swap_edges_T3.h"

namespace durmont {

namespace {

using brindor::status_id;

// More boundary edges than this are renumbered (when the engine allows it).
constexpr std::size_t RENUMBER_MIN_EDGES = 4;

// The hard-entity counts of the result: the discarded edges leave the hard edges.
void set_boundary_hard_counts_out(Delaunay_T3& engine, mesher::data_type& data) {
  data.hard_nodes_out = data.hard_edges_out = 0;
  if (data.connectM.size() == 0) return;
  brindor::hard_entity_marker& marks = engine.hard_marks;
  const zorv::dense2D<unsigned>& B = data.connectB;
  for (std::size_t i = 0; i < data.discarded_edges.size(); ++i) {
    const std::size_t j = data.discarded_edges[i];
    if (B.rows() >= 2 && j < B.cols()) brindor::erase_hard_edge(marks, B(0, j), B(1, j));
  }
  const std::uint64_t dn = data.discarded_nodes.size();
  data.hard_nodes_out = marks.marked_count > dn ? static_cast<std::uint32_t>(marks.marked_count - dn) : 0;
  data.hard_edges_out = static_cast<std::uint32_t>(marks.hard_edge_count());
}

}  // namespace

void mesh_from_boundary_T3(Delaunay_T3& engine, mesher::data_type& data, brindor::metric_sources_T3& sources) {
  if (data.connectB.size() == 0) return;
  const mesher::settings_type& s = engine.settings;
  const std::size_t N0 = data.pos.cols();

  // Initialization.
  send_text_T3(engine, TEXT_INITIALIZATION);
  const double start = clock_seconds_T3();
  const bool uniform_valid = s.refine_flag && brindor::metric_is_valid(s.uniform_metric);

  // Nodes, in the renumbered order when the engine allows it.
  zorv::dense1D<unsigned> order, map;
  bool renumbered = false;
  if (engine.renumber_nodes && data.connectB.cols() > RENUMBER_MIN_EDGES) {
    if (data.connectM.reserved_overlaps(data.background_mesh)) data.connectM.clear_hard();
    renumbered = true;
    if (renumber_input_nodes_T3(engine, data, N0, order, map)) {
      const zorv::dense2D<double> metrics = data.metrics;
      if (!brindor::add_nodes_by_ids_T3(engine, data.pos, metrics, order))
        record_T3(engine, status_id::system_memory_error, t3_lines::ADD_RENUMBERED_NODES);
      apply_node_renumbering(data, map);
    } else {
      // The failure is recorded; without maps the nodes keep their ids.
      renumbered = false;
      copy_nodes_T3(engine, data, data.metrics);
    }
  } else {
    copy_nodes_T3(engine, data, data.metrics);
  }

  prepare_hard_entities_T3(engine, data, true);
  bool background = engine.task && brindor::setup_background_mesh_T3(sources, engine, data, *engine.task);
  init_node_metrics_T3(engine, data, order, background, sources);
  close_step_T3(engine, STEP_INITIALIZATION);

  if (!interrupted_T3(engine)) {
    // Front mesh.
    send_text_T3(engine, TEXT_FRONT);
    zorv::dense1D<unsigned> hard;
    brindor::append_set_bits(engine.hard_marks.node_flags, brindor::back_insert_u32(hard));
    const std::uint64_t ring =
        static_cast<std::uint64_t>(static_cast<double>(hard.size()) * FRONT_RING_SHARE);
    brindor::init_delaunay_T3(engine, hard, data.box_min, data.box_max, FRONT_BOX_FACTOR, ring,
                              engine.task->step_task(STEP_FRONT));
    close_step_T3(engine, STEP_FRONT);

    // Boundary.
    brindor::recover_boundary_T3(engine, data);
    close_step_T3(engine, STEP_BOUNDARY);
    if (!interrupted_T3(engine)) {
      std::uint32_t count = brindor::colour_subdomains_T3(engine);
      data.orientation = 0;
      if (count > 0) brindor::number_subdomains_T3(engine, count, s.subdomain_rule, data.orientation);
      data.subdomains = count;
      data.area = 0.5 * mesh_area2_T3(engine);
    }
    brindor::set_node_elements_T3(engine.connectivity.matrix, engine.colors, engine.node_element);
    check_hard_entities_T3(engine, data);

    // Metric fix-up of the nodes the boundary gives no size, and a first swap pass.
    if (data.area > 0.0 && (!data.isolated_nodes.empty() || !data.discarded_edges.empty())) {
      if (!data.discarded_edges.empty()) init_node_metrics_T3(engine, data, order, background, sources);
      brindor::metric_fix_context<3> ctx = metric_fix_context_T3(engine, sources);
      const std::uint64_t fixed = brindor::fix_invalid_metrics_T3(ctx, background, uniform_valid);
      if (fixed != 0 || !data.discarded_edges.empty()) brindor::update_element_qualities_T3(engine, true);
    }
    if (s.refine_flag || s.optim_level > 0) brindor::swap_edges_T3(engine, FRONT_SWAP_FACTOR);
    if (data.area > 0.0 && !background && s.boundary_metric_flag) {
      zorv::dense1D<unsigned> element_map;
      brindor::compact_elements_T3(engine, element_map);
      const zorv::dense2D<unsigned> triangles = engine.connectivity.matrix;
      if (brindor::build_background_mesh_T3(sources, engine, triangles, engine.colors, data.box_min,
                                             data.box_max) > 0)
        background = true;
    }
    rebuild_repulsive_quadtree_T3(engine, data);
    data.front_time = clock_seconds_T3() - start;

    // Refine mesh.
    if (data.area > 0.0 && s.refine_flag && !interrupted_T3(engine)) {
      send_text_T3(engine, TEXT_REFINE);
      const std::uint64_t hard_count = engine.hard_marks.marked_count;
      reserve_for_refinement_T3(engine, N0 > hard_count ? N0 - hard_count : 0);
      engine.hard_check_flag = 1;
      refine_front_mesh_T3(engine, data, sources);
      // The refinement's bookkeeping and then the swap pass's lists are gone: their pages
      // go back before the next structures (the export's copies) are built.
      brindor::return_free_memory();
      brindor::swap_edges_T3(engine, REFINE_SWAP_FACTOR);
      brindor::return_free_memory();
    }
    close_step_T3(engine, STEP_REFINE);
    data.refine_time = clock_seconds_T3() - start - data.front_time;
  }

  // Regularize mesh.
  const double optim_start = clock_seconds_T3();
  if (data.area > 0.0 && s.optim_level > 0 && !interrupted_T3(engine)) {
    send_text_T3(engine, TEXT_REGULARIZE);
    brindor::regularize_T3(engine, background, sources);
  }
  close_step_T3(engine, STEP_REGULARIZE);
  data.optim_time = clock_seconds_T3() - optim_start;

  // Finalize mesh.
  if (data.error_code == 0) send_text_T3(engine, TEXT_FINALIZE);
  if (data.area > 0.0) {
    data.Qmin = brindor::qmin_live_elements(engine);
    const brindor::qmin_verdict verdict = brindor::judge_qmin(data.Qmin);
    if (verdict == brindor::qmin_verdict::degenerate)
      record_T3(engine, status_id::degenerated_element_T3, t3_lines::DEGENERATED_BOUNDARY);
    if (verdict != brindor::qmin_verdict::acceptable)
      record_T3(engine, status_id::shape_quality_warning_T3, t3_lines::POOR_QUALITY_BOUNDARY);
  }
  if (data.error_code != 0) {
    brindor::clear_elements_T3(engine);
    data.Qmin = 0.0;
  }
  brindor::compact_mesh_T3(engine, static_cast<std::uint32_t>(N0), true, true);
  brindor::return_free_memory();  // the compaction's maps, before the export's copies
  brindor::fill_edge_length_figure_T3(engine, data.histo_Qh, s.compute_Qh_flag && !interrupted_T3(engine));
  export_triangles_T3(engine, data, N0, t3_lines::EXPORT_BOUNDARY);
  data.area_T3 = data.area;
  data.nefs_T3 = data.nefs;
  set_boundary_hard_counts_out(engine, data);

  if (renumbered) {
    apply_node_renumbering(data, order);
    if (data.area > 0.0 && !brindor::gather_metrics_by_ids(data.metrics, map))
      record_T3(engine, status_id::system_memory_error, t3_lines::GATHER_METRICS);
  }
}

}  // namespace durmont
