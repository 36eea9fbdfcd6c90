// The triangle mesher's point-cloud driver (mode 2): the Delaunay triangulation of the
// cloud in the Euclidean metric, its nodes inserted in a biased randomised order of
// Hilbert-sorted rounds (every node carries the zero metric, which every measure
// reads as "no metric"), inside an enclosing square ten times the cloud's extent whose
// triangles are then marked outside; optionally the convex hull as a boundary; one
// recovery of the hard edges and nodes; a swap pass; the export.
#include <algorithm>
#include <cfloat>
#include <new>
#include <vector>

#include "brindor/status_codes.h"
#include "delaunay/boundary_recovery.h"
#include "delaunay/delaunay_mgr.h"
#include "delaunay/insertion_order.h"
#include "felmora/driver_steps_t3.h"
#include "felmora/drivers_t3.h"
#include "calvast/finalize_export.h"
#include "measures/euclidean_shape.h"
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
constexpr unsigned ALIGNED_NODES_LINE = 486;  // the kernel's message for aligned nodes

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
zorv::dense2D<unsigned> with_hull(const mesher::data_type& data, const zorv::dense2D<unsigned>& hull) {
  zorv::dense2D<unsigned> extended;
  if (data.connectB.size() != 0 && !extended.copy(data.connectB)) throw std::bad_alloc();
  if (extended.size() == 0) extended = zorv::dense2D<unsigned>(2, 0);
  if (!brindor::append_columns_u32(hull, extended)) throw std::bad_alloc();
  return extended;
}

// Gives the record its connectB back when it goes out of scope.
class connectB_restorer {
 public:
  explicit connectB_restorer(mesher::data_type& data) : data_(data), saved_(data.connectB) {}
  ~connectB_restorer() { data_.connectB = saved_; }
  connectB_restorer(const connectB_restorer&) = delete;
  connectB_restorer& operator=(const connectB_restorer&) = delete;

 private:
  mesher::data_type& data_;
  zorv::dense2D<unsigned> saved_;
};

// One recovery of every hard edge and isolated node of the record. The nodes the kernel
// could not insert stay marked when the recovery leaves them out too.
void recover_record_constraints(Delaunay_T3& engine, mesher::data_type& data) {
  if (data.connectB.size() == 0 && data.isolated_nodes.empty()) return;
  zorv::dense1D<unsigned> kernel_conflicts;
  brindor::append_set_bits(engine.kernel_marks.node_flags, brindor::back_insert_u32(kernel_conflicts));
  brindor::recover_boundary_T3(engine, data);
  for (std::size_t i = 0; i < kernel_conflicts.size(); ++i)
    if (!brindor::node_in_mesh_T3(engine, kernel_conflicts[i])) brindor::mark_node(engine.kernel_marks, kernel_conflicts[i]);
}

// With the strict flag the convex hull becomes hard edges appended to connectB, recovered
// with the record's own hard entities.
void recover_cloud_constraints(Delaunay_T3& engine, mesher::data_type& data, std::size_t N0) {
  if (engine.settings.strict_constraints_flag && engine.box_corner_nodes.size() == BOX_CORNERS) {
    zorv::dense2D<unsigned> hull;
    brindor::convex_hull_edges_T3(engine, static_cast<std::uint32_t>(N0), hull);
    if (hull.cols() != 0) {
      for (std::size_t j = 0; j < hull.cols(); ++j) brindor::mark_edge(engine.hard_marks, hull(0, j), hull(1, j), false);
      data.connectB = with_hull(data, hull);
    }
  }
  recover_record_constraints(engine, data);
  brindor::clear_hard_edges(engine.hard_marks);
  brindor::mark_edges(engine.hard_marks, data.connectB, false);
}

// Whether node v is held by a triangle of the cloud (not one of the box corners').
bool in_cloud_triangle(const Delaunay_T3& engine, std::uint32_t v) noexcept {
  if (v >= engine.node_slots()) return false;
  const std::uint32_t e = engine.node_element[v];
  return e < engine.element_slots() && e < engine.colors.size() && brindor::is_subdomain_color(engine.colors[e]);
}

// The cloud nodes that no triangle of the cloud holds join discarded_nodes, which stays in
// increasing id order without repeats; true when some did.
bool list_lost_cloud_nodes(const Delaunay_T3& engine, mesher::data_type& data, const zorv::dense1D<unsigned>& cloud) {
  std::vector<unsigned> lost;
  for (std::size_t i = 0; i < cloud.size(); ++i)
    if (!in_cloud_triangle(engine, cloud[i])) lost.push_back(cloud[i]);
  if (lost.empty()) return false;
  std::vector<unsigned> all(lost);
  for (std::size_t i = 0; i < data.discarded_nodes.size(); ++i) all.push_back(data.discarded_nodes[i]);
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  zorv::dense1D<unsigned> listed;
  if (!listed.resize(all.size())) throw std::bad_alloc();
  for (std::size_t i = 0; i < all.size(); ++i) listed[i] = all[i];
  data.discarded_nodes = listed;
  return true;
}

// Without the strict flag, a flat cloud can have nodes whose triangles all reach a box
// corner, so that marking the box triangles outside would drop them. The convex hull is
// then recovered along with connectB (it stays out of connectB and the hard edges), so that
// the triangulation covers the hull of the cloud. A cloud that keeps every node is left as
// the Delaunay triangulation it is.
void recover_hull_of_flat_cloud(Delaunay_T3& engine, mesher::data_type& data, std::size_t N0,
                                const zorv::dense1D<unsigned>& cloud) {
  if (engine.settings.strict_constraints_flag || engine.box_corner_nodes.size() != BOX_CORNERS) return;
  brindor::mark_outside_box_T3(engine);
  brindor::set_node_elements_T3(engine.connectivity.matrix, engine.colors, engine.node_element);
  bool loses_nodes = false;
  for (std::size_t i = 0; i < cloud.size() && !loses_nodes; ++i) loses_nodes = !in_cloud_triangle(engine, cloud[i]);
  if (!loses_nodes) return;
  zorv::dense2D<unsigned> hull;
  brindor::convex_hull_edges_T3(engine, static_cast<std::uint32_t>(N0), hull);
  if (hull.cols() == 0) return;
  connectB_restorer restore(data);
  data.connectB = with_hull(data, hull);
  recover_record_constraints(engine, data);
}

// A point cloud never fails on a hard-entity conflict: the error gives way to the warnings
// it stood in front of, in their order, so that the nodes and edges it left out keep a code.
void conflicts_become_warnings(Delaunay_T3& engine, const mesher::data_type& data) {
  if (engine.kernel_marks.marked_count != 0)
    record_T3(engine, status_id::node_in_hard_entity_warning, t3_lines::NODE_IN_ENTITY);
  if (!engine.kernel_marks.edge_set.empty())
    record_T3(engine, status_id::edge_intersection_warning, t3_lines::EDGE_INTERSECTION);
  if (!data.discarded_nodes.empty()) record_T3(engine, status_id::node_outside_warning, t3_lines::NODE_OUTSIDE);
  if (!data.discarded_edges.empty()) record_T3(engine, status_id::edge_outside_warning, t3_lines::EDGE_OUTSIDE);
}

// The kernel's settings for the cloud's triangulation, for as long as this lives: the nodes
// go in the list's order, which order_for_insertion gives them, each located from the star
// of the node inserted before it (usually close); and while every node carries the zero
// metric (checked here; the nodes the kernel adds get it too), the insertions take their
// Euclidean forms.
class cloud_insertion {
 public:
  explicit cloud_insertion(Delaunay_T3& engine) : engine_(engine) {
    engine_.list_hints = true;
    engine_.list_in_insertion_order = true;
    engine_.zero_metrics = brindor::metrics_all_zero(engine_.metrics, engine_.node_slots());
  }
  ~cloud_insertion() {
    engine_.list_hints = false;
    engine_.list_in_insertion_order = false;
    engine_.zero_metrics = false;
  }
  cloud_insertion(const cloud_insertion&) = delete;
  cloud_insertion& operator=(const cloud_insertion&) = delete;

 private:
  Delaunay_T3& engine_;
};

// Live triangles of the cloud.
bool has_cloud_triangle(const Delaunay_T3& engine) noexcept {
  const std::size_t slots = std::min<std::size_t>(engine.element_slots(), engine.colors.size());
  for (std::size_t e = 0; e < slots; ++e)
    if (brindor::is_subdomain_color(engine.colors[e])) return true;
  return false;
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

  // In its insertion order from the triangulation on (what follows reads it as a set).
  zorv::dense1D<unsigned> cloud = cloud_nodes(engine, data, N0);
  if (engine.task) {
    const cloud_insertion insertion(engine);
    brindor::order_for_insertion(engine.pos.matrix, cloud);
    brindor::init_delaunay_T3(engine, cloud, data.box_min, data.box_max, POINT_CLOUD_BOX_FACTOR, 0,
                              engine.task->step_task(STEP_FRONT));
  }

  if (!interrupted_T3(engine)) recover_cloud_constraints(engine, data, N0);
  if (!interrupted_T3(engine)) recover_hull_of_flat_cloud(engine, data, N0, cloud);

  brindor::mark_outside_box_T3(engine);
  data.area = 0.5 * mesh_area2_T3(engine);
  brindor::set_node_elements_T3(engine.connectivity.matrix, engine.colors, engine.node_element);
  check_hard_entities_T3(engine, data, false);
  // Hard-entity conflicts never fail a point cloud.
  if ((data.error_code == NODE_ERROR_CODE || data.error_code == EDGE_ERROR_CODE) && engine.task) {
    engine.task->clear_error();
    conflicts_become_warnings(engine, data);
  }
  // Every node is triangulated, or listed with a code; a cloud of which nothing could be
  // triangulated (fewer than three nodes, or all on one line, whatever its direction) is
  // the kernel's aligned-nodes error.
  if (!interrupted_T3(engine)) {
    if (list_lost_cloud_nodes(engine, data, cloud))
      record_T3(engine, status_id::node_outside_warning, t3_lines::NODE_OUTSIDE);
    if (!has_cloud_triangle(engine) && engine.task)
      engine.task->record(status_id::aligned_nodes, brindor::source_unit::delaunay_mgr, ALIGNED_NODES_LINE);
  }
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
