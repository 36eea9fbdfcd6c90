// Initial and repaired node metrics of both engines.
//
// Initial metrics: isotropic metrics from the mean length of the boundary edges at each
// node (their variation bounded along the boundary), the caller's metrics where they are
// valid, and for hard nodes that are not background nodes the background metric at their
// position.
//
// Repair of the live nodes whose metric is still invalid, in this order: the background
// mesh; then either the uniform metric followed by a bound on the metric gradation around
// the repaired nodes, or interpolation over a triangulation of their valid neighbours and,
// failing that, the metric of the closest valid neighbour (found among the neighbours taken
// in a shuffled order from a generator seeded with 1, so the result is reproducible).
//
// A metric is valid when it is finite and its smaller eigenvalue is positive
// (metric_is_valid).
#pragma once

#include <cstdint>

#include "measures/background_mesh.h"
#include "measures/metric_algebra.h"
#include "mesh/mesh_store.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Variation bound of the initial boundary sizes.
inline constexpr double BOUNDARY_SIZE_VARIATION = 4.0;

// sizes = one value per node: the mean Euclidean length (2-D or 3-D by the row count of
// `pos`) of the boundary edges at the node, 0 on no edge; then their variation along the
// edges bounded by g. Edges naming no node are skipped. False when the lists cannot be sized
// or the bound fails.
bool boundary_node_sizes(double& g, const zorv::dense2D<double>& pos, const zorv::dense2D<std::uint32_t>& edges,
                         zorv::dense1D<double>& sizes);

// Every node k with sizes[k] = h > 0 (below both counts) gets the metric (1/h^2, 0, 1/h^2).
void metrics_from_sizes(zorv::dense2D<double>& metrics, const zorv::dense1D<double>& sizes);

// The caller's metric matrix (3 x m) into column k of `metrics` where valid: column ids[k]
// with an id list, column k without one. A matrix without three rows is no metric input.
void copy_valid_metrics(zorv::dense2D<double>& metrics, const zorv::dense2D<double>& user,
                        const zorv::dense1D<std::uint32_t>& ids);

// Keeps at the front of [first, last), in their order, the ids of nodes that have an element
// and whose metric validity equals `valid`; returns the end of that part (what follows it is
// unspecified).
template <unsigned R>
std::uint32_t* partition_nodes_by_metric_validity(const mesh_store<R>& store, std::uint32_t* first,
                                                  std::uint32_t* last, bool valid) noexcept;
// The same on a whole list, cut to the kept part.
template <unsigned R>
void keep_nodes_by_metric_validity(const mesh_store<R>& store, zorv::dense1D<unsigned>& nodes, bool valid) noexcept;

// Background metrics of the listed nodes (first level only). A node of the background mesh
// leaves the list untouched (it carries the background metric already); a node located in a
// background triangle takes the interpolated metric and leaves the list; the others stay.
void metrics_from_background_Q4(background_mesh_mgr& mgr, const zorv::dense2D<double>& pos,
                                zorv::dense1D<unsigned>& nodes, zorv::dense2D<double>& metrics);
void metrics_from_background_T3(background_mesh_mgr& mgr, const zorv::dense2D<double>& pos,
                                zorv::dense1D<unsigned>& nodes, zorv::dense2D<double>& metrics);

// The triangulation of a node set made for the repair: the nested record's positions and
// its triangles (3 rows, ids into those positions), neighbours and ancestors.
struct nested_triangulation {
  zorv::dense2D<double> pos;
  zorv::dense2D<unsigned> connectivity;
  zorv::dense2D<unsigned> neighbors;
  zorv::dense1D<unsigned> ancestors;
};

// Hook of the repair's nested triangulation: a point-cloud run (mode 2) of the engine's
// mesher on the listed nodes of the positions, with default settings except the
// optimisation level 6. True when the nested run ended without an error. Without a hook the
// step is skipped and the closest-neighbour step repairs every node.
struct nested_point_triangulation {
  bool (*triangulate)(void* context, const zorv::dense2D<double>& pos, const zorv::dense1D<unsigned>& nodes,
                      nested_triangulation& out) = nullptr;
  void* context = nullptr;
};

// The engine's interruption test (the task manager's `interrupted`).
struct interruption_check {
  bool (*ask)(void* context) = nullptr;
  void* context = nullptr;
  bool operator()() const { return ask != nullptr && ask(context); }
};
template <class Task>
interruption_check interruption_of(Task& task) {
  return {[](void* t) { return static_cast<Task*>(t)->interrupted(); }, &task};
}

// What the metric fix-up reads from an engine.
template <unsigned R>
struct metric_fix_context {
  mesh_store<R>* store = nullptr;
  // First metric level: the quad engine's manager (null without a background mesh), or the
  // triangle engine's background_metric_source.
  background_mesh_mgr* background = nullptr;
  metric uniform_metric{0.0, 0.0, 0.0};
  double max_gradation = 0.5;
  interruption_check interrupted;
  nested_point_triangulation triangulate;
};

// Fixes the live nodes (of a live element) whose metric is invalid: background first (with
// use_background), then the uniform metric and a gradation bound (with use_uniform) or the
// repair. Returns the number of nodes fixed (0 after an interruption). Throws
// std::bad_alloc when memory runs out.
std::uint64_t fix_invalid_metrics_Q4(metric_fix_context<4>& ctx, bool use_background, bool use_uniform);
std::uint64_t fix_invalid_metrics_T3(metric_fix_context<3>& ctx, bool use_background, bool use_uniform);

// Repairs the listed nodes from their valid neighbours; the list ends with the nodes left
// unrepaired. Throws std::bad_alloc when memory runs out.
void repair_metrics_Q4(zorv::dense1D<unsigned>& nodes, metric_fix_context<4>& ctx);
void repair_metrics_T3(zorv::dense1D<unsigned>& nodes, metric_fix_context<3>& ctx);

}  // namespace brindor
