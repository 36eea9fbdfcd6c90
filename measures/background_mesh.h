// Background metric sources: the caller's background mesh (triangles whose nodes carry
// metrics) and, on the triangle side, the engine's own triangulation, as a chain of levels
// that a metric query walks through until one of them holds the point.
//
// Method: a query locates the point in the level's triangles by the visibility walk of
// point_location.h (from a hint triangle or from the triangle of the nearest level node)
// and interpolates the metrics of the found triangle's corners at the point's barycentric
// coordinates (metric_interpolation.h). A level that misses hands the query to the next.
//
// The background level reads a snapshot: the positions and node metrics of the engine are
// copied when the mesh is installed, so later changes to the engine's nodes (moves, a reset
// of the metric matrix, reused node slots) never change what the background answers. The
// triangle engine's own level reads the engine's live arrays, as it must.
//
// Set-up validates the triangles (box overlap with the domain, extent, quality, neighbour
// pairing) and records an invalid mesh as -110 (quad side) or -108 (triangle side)
// "BACKGROUND MESH IS NOT VALID". The triangle side never loses its own level: whatever
// happens during a build, `background_metric_source` names a live manager.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "brindor/status_codes.h"
#include "measures/metric_algebra.h"
#include "mesh/mesh_locator.h"
#include "mesh/mesh_store.h"
#include "mesh/pooled_dense2d.h"
#include "mesh/random.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// One level of a metric-source chain, with the scratch lists of the segment traces
// (segment_tracing.h). It refers to arrays owned elsewhere (a background_level, or the
// triangle engine's store and kernel locator), which must outlive it.
struct background_mesh_mgr {
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;

  const zorv::dense2D<double>* base_metrics = nullptr;    // the level's node metrics
  const zorv::dense2D<double>* interp_metrics = nullptr;  // read by the interpolation (the same)
  mesh_locator* locator = nullptr;                        // point location in the level's triangles
  // Triangle side: an element whose entry is FREE_SLOT or above, or that lies beyond the
  // list, is outside the domain. Null on the quad side (every triangle counts).
  const zorv::dense1D<unsigned>* element_marks = nullptr;
  edge_draw walk_draw;                                    // first edges of the location walks
  const zorv::dense2D<double>* trace_metric_matrix = nullptr;
  const zorv::dense2D<double>* trace_pos = nullptr;
  const zorv::dense2D<unsigned>* trace_connectivity = nullptr;
  bool direct_mode = false;                 // a segment trace uses only its two end points
  background_mesh_mgr* next_level = nullptr;
  edge_draw trace_draw;                     // first edges of the segment walks
  zorv::dense2D<double> trace_points;       // 2 x k
  zorv::dense2D<double> trace_metrics;      // 3 x k
  zorv::dense1D<unsigned> trace_ids;        // 0, 1, 2, ...
  zorv::dense1D<double> trace_lengths;      // cumulative metric length from the first point
  metric_pair_memo edge_memo;               // reductions of the edges met by the interpolation
};

// Fills a manager: both metric references, the locator, the marks (null for none), the
// trace references taken from the locator, the direct-mode flag and the next level; both
// draw records restart from seed 1 and the trace lists are emptied.
void background_mesh_mgr_T3(background_mesh_mgr& mgr, const zorv::dense2D<double>& metrics, mesh_locator& locator,
                            bool direct_mode, const zorv::dense1D<unsigned>* element_marks,
                            background_mesh_mgr* next_level);

// The arrays of an installed background mesh and its manager. Built by the set-up only;
// neither copied nor moved (the locator and the manager point into it).
struct background_level {
  zorv::dense2D<double> positions;              // snapshot of the engine positions
  zorv::dense2D<double> metrics;                // snapshot of the engine node metrics
  pooled_dense2D<unsigned, 3> connectivity;     // the background triangles (engine node ids)
  pooled_dense2D<unsigned, 3> neighbors;        // their neighbour table
  zorv::dense1D<unsigned> node_element;         // one background triangle per node, or NONE
  zorv::dense1D<unsigned> element_marks;        // triangle side: copy of the marks given
  zorv::dense1D<unsigned> nodes;                // the background nodes, first seen first
  mesh_locator locator;
  background_mesh_mgr manager;

  // Throws std::bad_alloc.
  background_level();
  background_level(const background_level&) = delete;
  background_level& operator=(const background_level&) = delete;
};

// The quad engine's metric source: at most one background level.
class background_source_Q4 {
 public:
  // The manager, or null when no background mesh is installed.
  background_mesh_mgr* manager() noexcept { return level_ ? &level_->manager : nullptr; }
  background_mesh_mgr* get() noexcept { return manager(); }
  const background_level* level() const noexcept { return level_.get(); }
  void release() noexcept { level_.reset(); }
  void install(std::unique_ptr<background_level> level) noexcept { level_ = std::move(level); }
  // Multiplies every metric of the level's snapshot by f, so that the level answers on the
  // scale of node metrics scaled by f (metric interpolation commutes with the scaling).
  // Nothing without a level.
  void scale_metrics(double f) noexcept;

 private:
  std::unique_ptr<background_level> level_;
};

// The triangle engine's metric sources: `own_metric_source` over the engine's current
// triangulation (the kernel's locator, the engine's colours as marks, direct mode) and, once
// installed, a background level whose next level is the own source.
class metric_sources_T3 {
 public:
  // The own source over the engine's node metrics, the kernel's locator and the engine's
  // element colours; all must outlive this object.
  metric_sources_T3(const zorv::dense2D<double>& metrics, mesh_locator& kernel_locator,
                    const zorv::dense1D<unsigned>& colors);
  metric_sources_T3(const metric_sources_T3&) = delete;
  metric_sources_T3& operator=(const metric_sources_T3&) = delete;

  background_mesh_mgr& own_metric_source() noexcept { return own_; }
  // The first level of a query: the background manager when one is installed, else the own
  // source (never null).
  background_mesh_mgr& background_metric_source() noexcept { return level_ ? level_->manager : own_; }
  bool has_background() const noexcept { return level_ != nullptr; }
  const background_level* level() const noexcept { return level_.get(); }
  // Back to the own source alone.
  void release_background() noexcept { level_.reset(); }
  void install(std::unique_ptr<background_level> level) noexcept { level_ = std::move(level); }
  // The background level stops falling back to the engine's own triangulation.
  void cut_own_fallback() noexcept {
    if (level_) level_->manager.next_level = nullptr;
  }

 private:
  background_mesh_mgr own_;
  std::unique_ptr<background_level> level_;
};

// Deep copy of a pooled table: matrix copied, free list emptied then refilled from the
// source, free flags assigned; nothing when both are the same. False when memory runs out.
bool copy_pooled_u32(pooled_dense2D<unsigned, 3>& target, const pooled_dense2D<unsigned, 3>& source) noexcept;

// ---- set-up ----

// Results of the builds: installed, nothing installed (empty, or the mesh misses the domain
// box), invalid.
inline constexpr int BACKGROUND_INSTALLED = 1;
inline constexpr int BACKGROUND_IGNORED = 0;
inline constexpr int BACKGROUND_INVALID = -1;

// Source lines of the set-up's messages.
inline constexpr unsigned BACKGROUND_EXTENT_LINE_Q4 = 740;
inline constexpr unsigned BACKGROUND_QUALITY_LINE_Q4 = 750;
inline constexpr unsigned BACKGROUND_NEIGHBORS_LINE_Q4 = 754;
inline constexpr unsigned BACKGROUND_LINE_T3 = 747;

// Quad side, after releasing any installed level: validates the triangles (3 x n, ids into
// the store's nodes) over the store's positions against the domain box and installs them.
// BACKGROUND_INVALID sets `line` to the message line (extent 740; quality, a wrong row count
// or ids beyond the nodes 750; neighbour pairing 754). Non-hard background nodes that
// belong to an element of the store are duplicated (add_node_Q4) first. Throws
// std::bad_alloc when memory runs out; the source then has no level.
int build_background_mesh_Q4(background_source_Q4& source, mesh_store_Q4& store,
                             const zorv::dense2D<std::uint32_t>& triangles, const double box_min[2],
                             const double box_max[2], unsigned& line);

// Triangle side, with one mark per triangle (a copy is kept): the same steps with the
// engine's anisotropic shape quality, the marks refreshing the node-to-element list, the
// exact bounding box for the quadtree and the own source as next level. Any failure leaves
// the own source as the first level. Throws std::bad_alloc when memory runs out (the own
// source is then the first level).
int build_background_mesh_T3(metric_sources_T3& sources, mesh_store_T3& store,
                             const zorv::dense2D<std::uint32_t>& triangles, const zorv::dense1D<unsigned>& marks,
                             const double box_min[2], const double box_max[2]);

// setup_background_mesh_Q4: 1 when the data record's background mesh was installed, else 0
// (nothing without triangles or after an interruption; an invalid mesh records -110 through
// the task). Task: interrupted() and record(status_id, source_unit, line), as zorv::task_mgr.
template <class Data, class Task>
std::uint32_t setup_background_mesh_Q4(background_source_Q4& source, mesh_store_Q4& store, const Data& data,
                                       Task& task) {
  source.release();
  if (data.background_mesh.size() == 0) return 0;
  if (task.interrupted()) return 0;
  unsigned line = 0;
  const int r = build_background_mesh_Q4(source, store, data.background_mesh, data.box_min, data.box_max, line);
  if (r == BACKGROUND_INVALID) task.record(status_id::background_mesh_not_valid, source_unit::delaunay_q4, line);
  return r == BACKGROUND_INSTALLED ? 1u : 0u;
}

// setup_background_mesh_T3: false without triangles or after an interruption; otherwise the
// build with all-zero marks and the record's box; an invalid mesh records -108 (line 747).
template <class Data, class Task>
bool setup_background_mesh_T3(metric_sources_T3& sources, mesh_store_T3& store, const Data& data, Task& task) {
  if (data.background_mesh.size() == 0) return false;
  if (task.interrupted()) return false;
  zorv::dense1D<unsigned> marks(data.background_mesh.cols(), 0u);  // throws std::bad_alloc
  const int r = build_background_mesh_T3(sources, store, data.background_mesh, marks, data.box_min, data.box_max);
  if (r < 0) task.record(status_id::background_mesh_not_valid_T3, source_unit::delaunay_t3, BACKGROUND_LINE_T3);
  return r > 0;
}

// ---- queries ----

// Locates p in the manager's level (from the hint, else from the nearest level node) and
// interpolates the metric there. The hint becomes the found triangle, NONE on a miss.
bool locate_and_interpolate_Q4(background_mesh_mgr& mgr, const double p[2], std::uint32_t& hint, metric& out);
// The same, refusing a point strictly inside a triangle outside the domain by the marks; a
// point on the border of such a triangle is located again among the triangles inside.
bool locate_and_interpolate_T3(background_mesh_mgr& mgr, const double p[2], std::uint32_t& hint, metric& out);

// The chain: this level, then the next ones from a NONE hint. A hint stays meaningful only
// for a hit in the first level (it is NONE after any miss there). When no level answers, the
// zero metric and false.
bool background_metric_Q4(background_mesh_mgr& mgr, const double p[2], std::uint32_t& hint, metric& out);
bool background_metric_T3(background_mesh_mgr& mgr, const double p[2], std::uint32_t& hint, metric& out);

// First-level location from the nearest level node (no hint): the triangle holding p, or
// NONE. Used where the engine asks whether the background covers a point.
std::uint32_t locate_in_first_level(background_mesh_mgr& mgr, const double p[2]);

// The quad engine's point query: false, output untouched, without a background; else the
// chain from a NONE hint (zero metric and false when nothing answers).
bool background_metric_at_point(background_source_Q4& source, const double p[2], metric& out);

// Writes the background metric at node `node`'s position into its metric column; false
// (metric unchanged) without a background or when no level answers.
bool set_node_metric_from_background(background_source_Q4& source, mesh_store_Q4& store, std::uint32_t node);

}  // namespace brindor
