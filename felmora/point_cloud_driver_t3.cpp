// The triangle mesher's point-cloud driver (mode 2): the Delaunay triangulation of the
// cloud in the Euclidean metric (every node carries the zero metric, which every measure
// reads as "no metric"), inside an enclosing square ten times the cloud's extent whose
// triangles are then marked outside; optionally the convex hull as a boundary; one
// recovery of the hard edges and nodes; a swap pass; the export.
#include <cfloat>
#include <new>

#include "brindor/status_codes.h"
#include "delaunay/boundary_recovery.h"
#include "delaunay/delaunay_mgr.h"
#include "felmora/driver_steps_t3.h"
#include "felmora/drivers_t3.h"
#include "calvast/finalize_export.h"
#include "measures/store_qualities.h"
#include "mesh/append_helpers.h"
#include "mesh/compaction.h"
#include "mesh/element_ops.h"
#include "optim/swap_edges_T3.h"

namespace durmont {

namespace {

using brindor::status_id;

constexpr std::int32_t NODE_ERROR_CODE = -104;
constexpr std::int32_t EDGE_ERROR_CODE = -105;
constexpr std::size_t BOX_CORNERS = 4;

// The nodes to triangulate: the hard nodes in id order when isolated nodes are given,
// every node of the record otherwise (then the record's box becomes theirs). Nothing when
// the nodes could not be copied.
zorv::dense1D<unsigned> cloud_nodes(Delaunay_T3& engine, mesher::data_type& data, std::size_t N0) {
  zorv::dense1D<unsigned> cloud;
  if (engine.node_slots() < N0) return cloud;
  if (!data.isolated_nodes.empty()) {
    brindor::append_set_bits(engine.hard_marks.node_flags, brindor::back_insert_u32(cloud));
    return cloud;
  }
  if (!cloud.resize(N0)) throw std::bad_alloc();
  for (std::size_t i = 0; i < N0; ++i) cloud[i] = static_cast<unsigned>(i);
  data.box_min[0] = data.box_min[1] = DBL_MAX;
  data.box_max[0] = data.box_max[1] = -DBL_MAX;
  if (N0 != 0) brindor::bounding_box_of_nodes(engine.pos.matrix, cloud.data(), cloud.data() + N0, data.box_min,
                                              data.box_max);
  return cloud;
}

// `connectB` followed by the hull edges, in storage of its own.
void append_hull(mesher::data_type& data, const zorv::dense2D<unsigned>& hull) {
  zorv::dense2D<unsigned> extended;
  if (data.connectB.size() != 0 && !extended.copy(data.connectB)) throw std::bad_alloc();
  if (extended.size() == 0) extended = zorv::dense2D<unsigned>(2, 0);
  if (!brindor::append_columns_u32(hull, extended)) throw std::bad_alloc();
  data.connectB = extended;
}

// The hull (with the strict flag), then one recovery of every hard edge and isolated node.
// The nodes the kernel could not insert stay marked when the recovery leaves them out too.
void recover_cloud_constraints(Delaunay_T3& engine, mesher::data_type& data, std::size_t N0) {
  if (engine.settings.strict_constraints_flag && engine.box_corner_nodes.size() == BOX_CORNERS) {
    zorv::dense2D<unsigned> hull;
    brindor::convex_hull_edges_T3(engine, static_cast<std::uint32_t>(N0), hull);
    if (hull.cols() != 0) {
      for (std::size_t j = 0; j < hull.cols(); ++j) brindor::mark_edge(engine.hard_marks, hull(0, j), hull(1, j), false);
      append_hull(data, hull);
    }
  }
  if (data.connectB.size() != 0 || !data.isolated_nodes.empty()) {
    zorv::dense1D<unsigned> kernel_conflicts;
    brindor::append_set_bits(engine.kernel_marks.node_flags, brindor::back_insert_u32(kernel_conflicts));
    brindor::recover_boundary_T3(engine, data);
    for (std::size_t i = 0; i < kernel_conflicts.size(); ++i)
      if (!brindor::node_in_mesh_T3(engine, kernel_conflicts[i])) brindor::mark_node(engine.kernel_marks, kernel_conflicts[i]);
  }
  brindor::clear_hard_edges(engine.hard_marks);
  brindor::mark_edges(engine.hard_marks, data.connectB, false);
}

}  // namespace

double point_cloud_swap_factor(std::uint32_t L) noexcept {
  if (L >= CLOUD_SWAP_LEVEL_LIMIT) return CLOUD_SWAP_FACTOR_HIGH_LEVELS;
  const double l = static_cast<double>(L);
  return 1.0 + 1.0 / (l * l);
}

void mesh_point_cloud_T3(Delaunay_T3& engine, mesher::data_type& data, brindor::metric_sources_T3&) {
  const std::size_t N0 = data.pos.cols();
  const double start = clock_seconds_T3();

  // Nodes without metrics: the triangulation is Euclidean.
  const zorv::dense2D<double> no_metrics;
  copy_nodes_T3(engine, data, no_metrics);
  prepare_hard_entities_T3(engine, data, false);
  close_step_T3(engine, STEP_INITIALIZATION);

  const zorv::dense1D<unsigned> cloud = cloud_nodes(engine, data, N0);
  if (engine.task)
    brindor::init_delaunay_T3(engine, cloud, data.box_min, data.box_max, POINT_CLOUD_BOX_FACTOR, 0,
                              engine.task->step_task(STEP_FRONT));

  if (!interrupted_T3(engine)) recover_cloud_constraints(engine, data, N0);

  brindor::mark_outside_box_T3(engine);
  data.area = 0.5 * mesh_area2_T3(engine);
  brindor::set_node_elements_T3(engine.connectivity.matrix, engine.colors, engine.node_element);
  check_hard_entities_T3(engine, data, false);
  // Hard-entity conflicts never fail a point cloud.
  if ((data.error_code == NODE_ERROR_CODE || data.error_code == EDGE_ERROR_CODE) && engine.task)
    engine.task->clear_error();
  data.front_time = clock_seconds_T3() - start;
  close_step_T3(engine, STEP_FRONT);

  const std::uint32_t L = engine.settings.optim_level;
  const double optim_start = clock_seconds_T3();
  if (L > 0 && !interrupted_T3(engine)) {
    send_text_T3(engine, TEXT_REGULARIZE);
    brindor::swap_edges_T3(engine, point_cloud_swap_factor(L));
  }
  close_step_T3(engine, STEP_REGULARIZE);
  data.optim_time = clock_seconds_T3() - optim_start;

  if (data.error_code == 0) {
    send_text_T3(engine, TEXT_FINALIZE);
  } else {
    brindor::clear_elements_T3(engine);
    data.area = 0.0;
  }
  brindor::compact_mesh_T3(engine, static_cast<std::uint32_t>(N0), true, true);
  data.Qmin = brindor::qmin_live_elements(engine);
  export_triangles_T3(engine, data, N0, t3_lines::EXPORT_POINT_CLOUD);
  data.area_T3 = data.area;
  data.nefs_T3 = data.nefs;
  set_hard_counts_out_T3(data);
}

}  // namespace durmont
