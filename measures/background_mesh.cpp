// Background metric sources: set-up of the background level on both engines and the metric
// queries through the chain of levels.
#include "measures/background_mesh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

#include "gandrel/index_tools.h"
#include "gandrel/mesh_topology.h"
#include "gandrel/min_quality.h"
#include "measures/metric_interpolation.h"
#include "measures/shape_quality.h"
#include "mesh/element_ops.h"
#include "mesh/geometric_solvers.h"
#include "mesh/hard_entity_marker.h"
#include "mesh/point_location.h"

namespace brindor {

namespace {

// Turns a caller's triangles into a background level with its own tables, then answers metric
// queries by locating a point in a level and interpolating between the triangle's corners. Both
// builders drop the old background first, check ids, position, extent, quality and neighbour
// pairing in that order, and install a level only once it is complete, so any other outcome leaves
// no background. Queries start at a manager's own level and follow next_level until one answers.
// The T3 chain ends at the mesher's own metrics, while a Q4 background is built with no next
// level.
constexpr std::uint32_t NONE = 0xFFFFFFFFu;
constexpr double QUALITY_FLOOR = 1e-12;      // a background triangle below this is unusable
constexpr double BORDER_TOLERANCE = 1e-12;   // barycentric distance of a point from a border
constexpr double THIRD_WEIGHT_SCALE = 0.7071067811865476;  // sqrt(1/2), the third coordinate's scale
constexpr double INFINITE = std::numeric_limits<double>::infinity();

// Distinct node ids of the triangles in first-seen order (column by column, rows 0 to 2), and
// their bounding box; `finite` is false when a position is not finite.
struct node_collection {
  zorv::dense1D<unsigned> nodes;
  // The box starts inverted, so the first finite coordinate sets both of its ends.
  double lo[2] = {INFINITE, INFINITE};
  double hi[2] = {-INFINITE, -INFINITE};
  bool finite = true;
};

void collect_nodes(const zorv::dense2D<std::uint32_t>& triangles, const zorv::dense2D<double>& pos,
                   node_collection& out) {
  // Ids index this table and the positions without a check here, so ids_within must have passed
  // before the call.
  zorv::dense1D<unsigned char> seen(pos.cols(), static_cast<unsigned char>(0));
  for (std::size_t e = 0; e < triangles.cols(); ++e) {
    for (std::size_t r = 0; r < 3; ++r) {
      const std::uint32_t n = triangles(r, e);
      if (seen[n]) continue;
      seen[n] = 1;
      out.nodes.push_back(n);
      const double* p = pos.col(n);
      for (int c = 0; c < 2; ++c) {
        if (!std::isfinite(p[c])) {
          out.finite = false;
          // Only the bad coordinate is left out of the box; the node's other coordinate still
          // counts.
          continue;
        }
        out.lo[c] = std::min(out.lo[c], p[c]);
        out.hi[c] = std::max(out.hi[c], p[c]);
      }
    }
  }
}

// Every id names one of the first `limit` nodes, and the table has three rows.
bool ids_within(const zorv::dense2D<std::uint32_t>& triangles, std::size_t limit) noexcept {
  // The row count comes first because the loop reads rows 0 to 2 of each column.
  if (triangles.rows() != 3) return false;
  for (std::size_t e = 0; e < triangles.cols(); ++e)
    for (std::size_t r = 0; r < 3; ++r)
      if (triangles(r, e) >= limit) return false;
  return true;
}

// The background box misses the domain box (a box touching it on a line still meets it).
bool misses_domain(const node_collection& c, const double box_min[2], const double box_max[2]) noexcept {
  // The comparisons are strict: x ranges 0 to 1 and 1 to 2 share the line x = 1 and are not a
  // miss.
  for (int k = 0; k < 2; ++k)
    if (c.lo[k] > box_max[k] || box_min[k] > c.hi[k]) return true;
  return false;
}

// The box has a zero side, an infinite or largest-double side, or a non-finite position.
bool bad_extent(const node_collection& c) noexcept {
  if (!c.finite) return true;
  const double wx = c.hi[0] - c.lo[0];
  const double wy = c.hi[1] - c.lo[1];
  const double large = std::max(wx, wy);
  const double small = std::min(wx, wy);
  // Finite positions can still give an infinite side, as -1.5e308 to 1.5e308 does. The negated
  // tests also reject a NaN. A zero smaller side means that the nodes lie on one horizontal or
  // vertical line.
  return !(large < LARGEST_DOUBLE) || !(small > 0.0);
}

// Deep copy of a metric matrix padded with zero columns up to `columns`.
void snapshot_metrics(const zorv::dense2D<double>& metrics, std::size_t columns, zorv::dense2D<double>& out) {
  // The size is the larger of the two column counts, so no metric is dropped. A source without
  // three rows contributes nothing and the result is all zeros.
  zorv::dense2D<double> copy(3, std::max(columns, metrics.rows() == 3 ? metrics.cols() : 0), 0.0);
  if (metrics.rows() == 3)
    for (std::size_t j = 0; j < metrics.cols(); ++j) {
      const double* s = metrics.col(j);
      double* d = copy.col(j);
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  out = copy;
}

// Steps shared by both engines once the triangles are valid: pooled tables, node separation
// (through add_node, which returns NONE when memory runs out), snapshots and the
// node-to-element list. Throws std::bad_alloc.
template <class Store, class AddNode>
std::unique_ptr<background_level> make_level(Store& store, const zorv::dense2D<std::uint32_t>& triangles,
                                             zorv::dense2D<unsigned>& neighbors, node_collection& collected,
                                             AddNode add_node) {
  // The locator is constructed over the level's own tables while they are still empty, and the
  // steps below fill those same members in place.
  auto level = std::make_unique<background_level>();
  level->neighbors = pooled_dense2D<unsigned, 3>(neighbors);
  const pooled_dense2D<unsigned, 3> caller(triangles);
  if (!copy_pooled_u32(level->connectivity, caller)) throw std::bad_alloc();
  level->nodes = collected.nodes;

  // Node separation: a background node that the mesher may move or re-meter (a node of an
  // element that is not hard) is replaced by a copy of its own.
  bool has_live_element = false;
  // One element slot in use is enough to require the separation. With none, the level keeps the
  // caller's node ids.
  for (std::size_t e = 0; e < store.element_slots() && !has_live_element; ++e)
    has_live_element = !store.is_free_element(e);
  if (has_live_element) {
    // The map is indexed by ids that existed before any copy is added, so its size need not follow
    // the growing store; new ids appear only as values. NONE remains for nodes that no background
    // triangle uses.
    zorv::dense1D<unsigned> map(store.node_slots(), NONE);
    for (std::size_t k = 0; k < level->nodes.size(); ++k) {
      const std::uint32_t n = level->nodes[k];
      // A node is movable when an element of the store refers to it and it carries no hard mark.
      // The size test covers nodes beyond the end of node_element.
      const bool movable = n < store.node_element.size() && store.node_element[n] != NONE &&
                           !is_hard_node(store.hard_marks, n);
      if (!movable) {
        map[n] = n;
        continue;
      }
      const double* p = store.pos.matrix.col(n);
      // The coordinates and the metric are copied to locals because add_node may enlarge the
      // tables that p and c point into.
      const double point[2] = {p[0], p[1]};
      double m[3] = {0.0, 0.0, 0.0};
      if (n < store.metrics.cols() && store.metrics.rows() == 3) {
        const double* c = store.metrics.col(n);
        m[0] = c[0];
        m[1] = c[1];
        m[2] = c[2];
      }
      const std::uint32_t copy = add_node(store, point, m);
      if (copy == NONE) throw std::bad_alloc();
      map[n] = copy;
    }
    // Triangles and node list go through the same map, so they keep naming the same nodes. If
    // movable node 7 was copied to 40 while 2 and 3 stayed, triangle (7, 2, 3) becomes (40, 2, 3).
    zorv::gandrel::change_indices(level->connectivity.matrix, map);
    zorv::gandrel::change_indices(level->nodes, map);
  }

  // The snapshots must follow the separation: only now do the store's tables hold the copied nodes
  // that the level's triangles name. node_slots() is read again below for the same reason.
  if (!level->positions.copy(store.pos.matrix)) throw std::bad_alloc();
  snapshot_metrics(store.metrics, store.node_slots(), level->metrics);
  level->node_element = zorv::dense1D<unsigned>(store.node_slots(), NONE);
  if (zorv::gandrel::get_ancestors(level->connectivity.matrix, level->node_element) < 0) throw std::bad_alloc();
  // Room for the quadtree's cells, so that no insertion is refused for lack of memory.
  if (!level->locator.quadtree.reserve_cells(quadtree_cells_for_nodes(level->nodes.size()) + 4 * level->nodes.size()))
    throw std::bad_alloc();
  return level;
}

// Neighbour pairing of the triangles: 0, or -1 for a mesh that does not pair; throws
// std::bad_alloc.
int pair_neighbors(const zorv::dense2D<std::uint32_t>& triangles, zorv::dense2D<unsigned>& neighbors) {
  const int r = compute_neighbors_T3(triangles, neighbors);
  // Running out of memory is told apart from a bad mesh before the sign test, so that it is not
  // reported as an invalid background.
  if (r == NEIGHBORS_OUT_OF_MEMORY) throw std::bad_alloc();
  return r < 0 ? -1 : 0;
}

bool outside_by_marks(const background_mesh_mgr& mgr, std::uint32_t e) noexcept {
  // Without marks no triangle is outside, which is how a Q4 level is set up.
  if (mgr.element_marks == nullptr) return false;
  // A triangle with no entry in the marks counts as outside, like one whose mark is FREE_SLOT or
  // above.
  return e >= mgr.element_marks->size() || (*mgr.element_marks)[e] >= store_ids::FREE_SLOT;
}

// Barycentric coordinates of p in triangle e of the level and the metric interpolated there.
bool interpolate_in(background_mesh_mgr& mgr, std::uint32_t e, const double p[2], metric& out, double& u,
                    double& v) {
  const std::uint32_t* ids = mgr.locator->connectivity().col(e);
  // The weights are set beforehand because the result of barycentric_T3 is not examined; u and v
  // hold defined values whatever it does.
  u = 0.0;
  v = 0.0;
  barycentric_T3(mgr.locator->positions(), ids, p, u, v);
  return interpolate_metric_in_triangle(*mgr.interp_metrics, ids, u, v, out, mgr.edge_memo);
}

template <bool WithMarks>
bool chain_query(background_mesh_mgr& mgr, const double p[2], std::uint32_t& hint, metric& out) {
  auto one_level = [&](background_mesh_mgr& level, std::uint32_t& h) {
    return WithMarks ? locate_and_interpolate_T3(level, p, h, out) : locate_and_interpolate_Q4(level, p, h, out);
  };
  // The caller's hint is a triangle id of this first level, so only this level may start from it.
  if (one_level(mgr, hint)) return true;
  for (background_mesh_mgr* level = mgr.next_level; level != nullptr; level = level->next_level) {
    hint = NONE;
    std::uint32_t h = NONE;
    const bool found = one_level(*level, h);
    // A triangle found in a later level means nothing in the first one, so its id is not handed
    // back; the next query starts without a hint.
    hint = NONE;
    if (found) return true;
  }
  out = metric(0.0, 0.0, 0.0);
  return false;
}

}  // namespace

// ---- records ----

background_level::background_level()
    : locator(positions, connectivity.matrix, neighbors.matrix, node_element) {}

// Binds a manager to its tables for either engine, and resets its random draws and trace lists.
// Only addresses are stored, so metrics, locator, marks and next level must outlive the manager
// and stay where they are. Base and interpolation metrics start as the same matrix.
void background_mesh_mgr_T3(background_mesh_mgr& mgr, const zorv::dense2D<double>& metrics, mesh_locator& locator,
                            bool direct_mode, const zorv::dense1D<unsigned>* element_marks,
                            background_mesh_mgr* next_level) {
  mgr.base_metrics = &metrics;
  mgr.interp_metrics = &metrics;
  mgr.locator = &locator;
  mgr.element_marks = element_marks;
  mgr.walk_draw = edge_draw();
  mgr.trace_metric_matrix = &metrics;
  mgr.trace_pos = &locator.positions();
  mgr.trace_connectivity = &locator.connectivity();
  mgr.direct_mode = direct_mode;
  mgr.next_level = next_level;
  mgr.trace_draw = edge_draw();
  mgr.trace_points.clear();
  mgr.trace_metrics.clear();
  mgr.trace_ids.clear();
  mgr.trace_lengths.clear();
}

metric_sources_T3::metric_sources_T3(const zorv::dense2D<double>& metrics, mesh_locator& kernel_locator,
                                     const zorv::dense1D<unsigned>& colors) {
  // The mesher's own source reads the live kernel tables through their addresses, uses the colors
  // as element marks, and has no next level, so a chain that reaches it ends there.
  background_mesh_mgr_T3(own_, metrics, kernel_locator, true, &colors, nullptr);
}

bool copy_pooled_u32(pooled_dense2D<unsigned, 3>& target, const pooled_dense2D<unsigned, 3>& source) noexcept {
  if (&target == &source) return true;
  zorv::dense2D<unsigned> matrix;
  pooled_dense2D<unsigned, 3>::slot_list list;
  bit_vector flags;
  // All three parts are copied into locals first, so a failed allocation returns false with the
  // target unchanged.
  if (!matrix.copy(source.matrix) || !list.copy(source.free_list) || !flags.copy(source.free_flags)) return false;
  target.matrix = matrix;
  target.free_list.clear();
  target.free_list = list;
  target.free_flags.take(flags);
  return true;
}

// ---- set-up ----

int build_background_mesh_Q4(background_source_Q4& source, mesh_store_Q4& store,
                             const zorv::dense2D<std::uint32_t>& triangles, const double box_min[2],
                             const double box_max[2], unsigned& line) {
  // The old background goes before any check, so a rejected or ignored mesh does not leave the
  // previous one in use.
  source.release();
  line = 0;
  if (triangles.size() == 0) return BACKGROUND_IGNORED;
  // An id that names no node is rejected as the quality test of the mesh tools rejects it,
  // before any position is read.
  if (!ids_within(triangles, store.node_slots())) {
    line = BACKGROUND_QUALITY_LINE_Q4;
    return BACKGROUND_INVALID;
  }
  node_collection collected;
  collect_nodes(triangles, store.pos.matrix, collected);
  // The domain test precedes the extent test, so a flat mesh lying wholly outside the domain is
  // ignored and not reported as invalid.
  if (misses_domain(collected, box_min, box_max)) return BACKGROUND_IGNORED;
  if (bad_extent(collected)) {
    line = BACKGROUND_EXTENT_LINE_Q4;
    return BACKGROUND_INVALID;
  }
  double qmin = 0.0;
  std::uint32_t worst = NONE;
  const int status = zorv::gandrel::min_quality(store.pos.matrix, triangles, zorv::element_type::T3, qmin, worst);
  // Written as a negated comparison so that a NaN quality is rejected as well.
  if (status < 0 || !(qmin >= QUALITY_FLOOR)) {
    line = BACKGROUND_QUALITY_LINE_Q4;
    return BACKGROUND_INVALID;
  }
  zorv::dense2D<unsigned> neighbors;
  if (pair_neighbors(triangles, neighbors) < 0) {
    line = BACKGROUND_NEIGHBORS_LINE_Q4;
    return BACKGROUND_INVALID;
  }

  std::unique_ptr<background_level> level = make_level(store, triangles, neighbors, collected, add_node_Q4);
  // Quadtree over the square of half-side S round the box centre.
  const double cx = (collected.lo[0] + collected.hi[0]) / 2.0;
  const double cy = (collected.lo[1] + collected.hi[1]) / 2.0;
  // s is the full longer side but serves as half-side, so the square is twice as wide as the box.
  // A box from (0, 0) to (2, 1) has centre (1, 0.5) and s = 2, giving the square (-1, -1.5) to (3,
  // 2.5).
  const double s = std::max(collected.hi[0] - collected.lo[0], collected.hi[1] - collected.lo[1]);
  const double qmin_box[2] = {cx - s, cy - s};
  const double qmax_box[2] = {cx + s, cy + s};
  level->locator.build_quadtree(qmin_box, qmax_box);
  background_mesh_mgr_T3(level->manager, level->metrics, level->locator, false, nullptr, nullptr);
  // The manager holds addresses of the level's members. Moving the unique_ptr changes the owner
  // and not the level's place in memory, so they remain valid.
  source.install(std::move(level));
  return BACKGROUND_INSTALLED;
}

int build_background_mesh_T3(metric_sources_T3& sources, mesh_store_T3& store,
                             const zorv::dense2D<std::uint32_t>& triangles, const zorv::dense1D<unsigned>& marks,
                             const double box_min[2], const double box_max[2]) {
  sources.release_background();
  if (triangles.size() == 0) return BACKGROUND_IGNORED;
  // The quality test below reads a metric at each corner, so ids must be within the metric columns
  // too. A matrix without three rows counts as zero columns, which makes the ids of any triangle
  // fail.
  const std::size_t metric_columns = store.metrics.rows() == 3 ? store.metrics.cols() : 0;
  if (!ids_within(triangles, std::min(store.node_slots(), metric_columns)) || marks.size() < triangles.cols())
    return BACKGROUND_INVALID;
  node_collection collected;
  collect_nodes(triangles, store.pos.matrix, collected);
  if (misses_domain(collected, box_min, box_max)) return BACKGROUND_IGNORED;
  if (bad_extent(collected)) return BACKGROUND_INVALID;
  // Running minimum of the engine's anisotropic quality, stopping at the first unusable
  // triangle (a NaN quality counts as unusable).
  shape_measure_T3 measure;
  double qmin = 1.0;
  for (std::size_t e = 0; e < triangles.cols(); ++e) {
    const double q = shape_quality_aniso_T3(measure, store.pos.matrix, store.metrics, triangles.col(e));
    if (!(q >= qmin)) qmin = q;
    // Stopping here is needed for NaN: a later 0.8 would pass the test above, since 0.8 >= NaN is
    // false, and would replace the NaN in qmin.
    if (!(qmin >= QUALITY_FLOOR)) break;
  }
  if (!(qmin >= QUALITY_FLOOR)) return BACKGROUND_INVALID;
  zorv::dense2D<unsigned> neighbors;
  if (pair_neighbors(triangles, neighbors) < 0) return BACKGROUND_INVALID;

  std::unique_ptr<background_level> level = make_level(store, triangles, neighbors, collected, add_node_T3);
  level->element_marks = zorv::dense1D<unsigned>(triangles.cols());
  // The level keeps its own marks, since its manager stores their address and the caller's array
  // may change. They must be filled before set_node_elements_T3 reads them.
  for (std::size_t e = 0; e < triangles.cols(); ++e) level->element_marks[e] = marks[e];
  set_node_elements_T3(level->connectivity.matrix, level->element_marks, level->node_element);
  level->locator.build_quadtree(collected.lo, collected.hi);
  // The own metric source comes next in the chain, so a point that the background cannot answer
  // falls through to the mesher's metrics. Its address is stored, so sources must stay in place
  // while the level is installed.
  background_mesh_mgr_T3(level->manager, level->metrics, level->locator, false, &level->element_marks,
                         &sources.own_metric_source());
  sources.install(std::move(level));
  return BACKGROUND_INSTALLED;
}

// ---- queries ----

bool locate_and_interpolate_Q4(background_mesh_mgr& mgr, const double p[2], std::uint32_t& hint, metric& out) {
  std::uint32_t e = hint;
  if (mgr.locator == nullptr || !locate_point_robust_T3(*mgr.locator, p, e, EDGE_TOLERANCE, false, mgr.walk_draw)) {
    hint = NONE;
    return false;
  }
  // The hint is updated before interpolating, so a failed interpolation returns false but still
  // leaves the located triangle in it.
  hint = e;
  double u, v;
  return interpolate_in(mgr, e, p, out, u, v);
}

bool locate_and_interpolate_T3(background_mesh_mgr& mgr, const double p[2], std::uint32_t& hint, metric& out) {
  std::uint32_t e = hint;
  if (mgr.locator == nullptr || !locate_point_robust_T3(*mgr.locator, p, e, EDGE_TOLERANCE, false, mgr.walk_draw)) {
    hint = NONE;
    return false;
  }
  // A triangle inside by its marks answers directly. Otherwise the point may lie on an edge shared
  // with an inside triangle, which the steps below look for.
  if (!outside_by_marks(mgr, e)) {
    hint = e;
    double u, v;
    return interpolate_in(mgr, e, p, out, u, v);
  }
  double u = 0.0, v = 0.0;
  barycentric_T3(mgr.locator->positions(), mgr.locator->connectivity().col(e), p, u, v);
  // A point is on the border when its smallest weight is about zero or negative. With u = 0.2 and
  // v = 0.3 the scaled third weight is about 0.354, the minimum is 0.2, and the query fails; with
  // u = 0 and v = 0.4 the point is on an edge and a second search follows.
  const bool on_border = std::min(std::min(u, v), (1.0 - u - v) * THIRD_WEIGHT_SCALE) < BORDER_TOLERANCE;
  // The second search takes the marks into account. The pointer is not null here, because
  // outside_by_marks returns false without marks.
  if (!on_border ||
      !locate_point_filtered_T3(*mgr.locator, p, e, EDGE_TOLERANCE, true, mgr.walk_draw, *mgr.element_marks)) {
    hint = NONE;
    return false;
  }
  hint = e;
  return interpolate_in(mgr, e, p, out, u, v);
}

bool background_metric_Q4(background_mesh_mgr& mgr, const double p[2], std::uint32_t& hint, metric& out) {
  return chain_query<false>(mgr, p, hint, out);
}

bool background_metric_T3(background_mesh_mgr& mgr, const double p[2], std::uint32_t& hint, metric& out) {
  return chain_query<true>(mgr, p, hint, out);
}

std::uint32_t locate_in_first_level(background_mesh_mgr& mgr, const double p[2]) {
  if (mgr.locator == nullptr) return NONE;
  // The walk starts from the triangle recorded for a nearby node. There is no fallback: a missing
  // node, a node without a triangle, or any walk result other than found gives NONE.
  const std::uint32_t n = mgr.locator->find_close_node(p);
  if (n == NONE) return NONE;
  const zorv::dense1D<unsigned>& node_elements = mgr.locator->node_elements();
  std::uint32_t e = n < node_elements.size() ? node_elements[n] : NONE;
  if (e == NONE) return NONE;
  const locate_result r = locate_point_T3(mgr.locator->positions(), mgr.locator->connectivity(),
                                          mgr.locator->neighbors(), p, e, EDGE_TOLERANCE, mgr.walk_draw);
  return r == locate_result::found ? e : NONE;
}

void background_source_Q4::scale_metrics(double f) noexcept {
  if (!level_) return;
  zorv::dense2D<double>& M = level_->metrics;
  for (std::size_t j = 0; j < M.cols(); ++j) {
    double* c = M.col(j);
    // Only the level's snapshot is scaled, not the store's metrics; the zero padding columns stay
    // zero for a finite f.
    for (std::size_t i = 0; i < M.rows(); ++i) c[i] *= f;
  }
}

bool background_metric_at_point(background_source_Q4& source, const double p[2], metric& out) {
  background_mesh_mgr* mgr = source.manager();
  // With no background installed, out is left as it was; a failed chain query sets it to the zero
  // metric instead.
  if (mgr == nullptr) return false;
  std::uint32_t hint = NONE;
  return background_metric_Q4(*mgr, p, hint, out);
}

bool set_node_metric_from_background(background_source_Q4& source, mesh_store_Q4& store, std::uint32_t node) {
  background_mesh_mgr* mgr = source.manager();
  if (mgr == nullptr || node >= store.node_slots() || node >= store.metrics.cols()) return false;
  const double* q = store.pos.matrix.col(node);
  const double p[2] = {q[0], q[1]};
  metric m;
  bool found = false;
  // The first level is tried through the close-node search and later levels through the robust
  // one. A failed interpolation in the first level also moves on to the next.
  const std::uint32_t e = locate_in_first_level(*mgr, p);
  if (e != NONE) {
    double u, v;
    found = interpolate_in(*mgr, e, p, m, u, v);
  }
  for (background_mesh_mgr* level = mgr->next_level; !found && level != nullptr; level = level->next_level) {
    std::uint32_t h = NONE;
    found = locate_and_interpolate_Q4(*level, p, h, m);
  }
  // The metric is stored only on success, so a node that no level can answer keeps the one it had.
  if (!found) return false;
  store_metric(store.metrics, node, m);
  return true;
}

}  // namespace brindor
