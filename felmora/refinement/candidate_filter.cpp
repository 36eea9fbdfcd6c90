// The proximity filter and the metric distance tests (see candidate_filter.h).
#include "felmora/refinement/candidate_filter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "measures/metric_length.h"
#include "measures/segment_tracing.h"
#include "mesh/point_location.h"

namespace durmont {

namespace {

using brindor::metric;

constexpr std::uint32_t NONE = brindor::store_ids::NONE;
// The unit box of a tree without the kernel's box.
constexpr double UNIT_BOX_MIN[2] = {0.0, 0.0};
constexpr double UNIT_BOX_MAX[2] = {1.0, 1.0};

void clear_trace(brindor::background_mesh_mgr& mgr) noexcept {
  mgr.trace_points.clear();
  mgr.trace_metrics.clear();
  mgr.trace_ids.clear();
  mgr.trace_lengths.clear();
}

// The metric length from p (metric M) to q (metric Mq) that the listed-node test compares,
// traced through the background of a source that is not direct.
double listed_node_length(brindor::background_mesh_mgr& source, double h, const double p[2], const metric& M,
                          const double q[2], const metric& Mq) {
  brindor::mesh_locator& loc = *source.locator;
  const std::uint32_t near = loc.find_close_node(p);
  std::uint32_t e = near != NONE && near < loc.node_elements().size() ? loc.node_elements()[near] : NONE;
  const bool located = e != NONE && brindor::locate_point_T3(loc.positions(), loc.connectivity(), loc.neighbors(), p,
                                                             e, brindor::EDGE_TOLERANCE,
                                                             source.walk_draw) == brindor::locate_result::found;
  bool ok;
  if (located) {
    clear_trace(source);
    brindor::trace_push_point_T3(source, p, M);
    if (brindor::walk_segment_T3(source, p, q, e, h)) {
      if (!(brindor::traced_length(source) > h)) brindor::trace_push_point_T3(source, q, Mq);
      ok = true;
    } else {
      ok = brindor::sample_segment_T3(source, p, q, e, M, Mq, h);
    }
  } else {
    ok = brindor::sample_segment_T3(source, p, q, NONE, M, Mq, h);
  }
  return ok ? brindor::traced_length(source) : brindor::LARGEST_DOUBLE;
}

// Whether a source gives end-metric lengths, without a trace.
bool direct_lengths(const brindor::background_mesh_mgr& source) noexcept {
  return source.direct_mode || source.locator == nullptr;
}

// The listed-node test of a direct source, run on the ids of a tree's box query as they are
// found: is_far_from_listed_nodes over the same ids measures the same lengths, and the
// first close one ends the search.
struct close_node_test {
  const double* p;
  const metric* M;
  const zorv::dense2D<double>* positions;
  const zorv::dense2D<double>* metrics;
  double h;

  static bool is_close(const void* context, std::uint32_t j) {
    const close_node_test& t = *static_cast<const close_node_test*>(context);
    return t.is_close_at(j, t.positions->col(j));
  }
  // The same with node j's position q given.
  bool is_close_at(std::uint32_t j, const double* q) const {
    const double* mj = metrics->col(j);
    if (is_zero_metric(mj)) return false;
    const double e[2] = {q[0] - p[0], q[1] - p[1]};
    return brindor::metric_length_at_most(e, *M, metric(mj[0], mj[1], mj[2]), h);
  }
};

// True when the box query of the tree (only nodes with an element when `attached` is given)
// holds no node closer than h to p, as is_far_from_listed_nodes on the query's result.
bool is_far_from_tree_nodes(const brindor::node_quadtree& tree, const double lo[2], const double hi[2],
                            const zorv::dense1D<unsigned>* attached, const close_node_test& test) {
  return !tree.find_in_box(lo, hi, attached, &close_node_test::is_close, &test);
}

// What the kept candidates in buckets say about the box query of the local tree.
enum class grid_answer { close, far, ask_tree };

// The local tree's box query holds every kept candidate of the box and may hold ids up to
// one key unit outside it, no others; the grid holds the same ids. A close candidate of the
// box therefore answers for the tree, and so does the absence of any candidate near the
// box's edges (within two key units outside); otherwise the tree must answer.
grid_answer ask_grid(const kept_candidate_grid& grid, double key_unit, const double lo[2], const double hi[2],
                     const close_node_test& test) {
  const double margin = 2.0 * key_unit;
  const double wide_lo[2] = {lo[0] - margin, lo[1] - margin};
  const double wide_hi[2] = {hi[0] + margin, hi[1] + margin};
  bool near_edge = false;
  // The grid keeps each id's position as it was added, the bits of its column.
  const bool close = grid.visit_points(wide_lo, wide_hi, [&](std::uint32_t id, const double* q) {
    if (lo[0] <= q[0] && q[0] <= hi[0] && lo[1] <= q[1] && q[1] <= hi[1]) return test.is_close_at(id, q);
    if (wide_lo[0] <= q[0] && q[0] <= wide_hi[0] && wide_lo[1] <= q[1] && q[1] <= wide_hi[1]) near_edge = true;
    return false;
  });
  if (close) return grid_answer::close;
  return near_edge ? grid_answer::ask_tree : grid_answer::far;
}

// Whether the tree would refuse a node at p because three nodes already share p's key. The
// grid holds the ids of the tree, and ids of one key lie within a key unit of each other
// (plus the rounding of the coordinates), so the ids of a small box round p are the ones
// to compare.
bool key_is_full(const kept_candidate_grid& grid, const brindor::node_quadtree& tree, const double p[2]) {
  std::uint32_t key[2];
  tree.key_of(p, key);
  const double rounding = 8.0 * std::numeric_limits<double>::epsilon() *
                          std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(tree.origin()[0]),
                                    std::fabs(tree.origin()[1]), std::fabs(tree.box()[2]), std::fabs(tree.box()[3])});
  const double margin = 2.0 / tree.scale() + rounding;
  const double lo[2] = {p[0] - margin, p[1] - margin};
  const double hi[2] = {p[0] + margin, p[1] + margin};
  std::uint32_t same = 0;
  return grid.visit_points(lo, hi, [&](std::uint32_t, const double* q) {
    std::uint32_t k[2];
    tree.key_of(q, k);
    if (k[0] == key[0] && k[1] == key[1]) ++same;
    return same >= brindor::node_quadtree::LEAF_CAPACITY;
  });
}

// Inserts the pending kept candidates into the tree, in the order they were kept: the tree
// is then the one an insertion after each keep would have built. Each was checked to fit
// when kept, so a refusal can only come from memory.
void flush_pending(brindor::node_quadtree& tree, zorv::dense1D<unsigned>& pending) {
  for (std::size_t i = 0; i < pending.size(); ++i)
    if (!tree.insert(pending[i])) throw std::bad_alloc();
  pending.clear();
}

// Lays the grid over the tree's box with cells of half the median smaller side of the
// candidates' search boxes; false when no usable side results.
bool prepare_grid(quad_refiner& r, const brindor::node_quadtree& tree, const zorv::dense2D<double>& positions,
                  const zorv::dense2D<double>& metrics) {
  const std::size_t n = positions.cols();
  zorv::dense1D<double>& sides = r.filter_box_sides;
  sides.clear();
  if (n == 0 || !sides.reserve(n)) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const double p[2] = {positions(0, i), positions(1, i)};
    const double* m = metrics.col(i);
    double lo[2], hi[2];
    metric_search_box(p, metric(m[0], m[1], m[2]), FILTER_BOX_FACTOR, lo, hi);
    const double side = std::min(hi[0] - lo[0], hi[1] - lo[1]);
    if (side > 0.0 && std::isfinite(side)) sides.push_back(side);
  }
  if (sides.empty()) return false;
  double* d = sides.data();
  std::nth_element(d, d + sides.size() / 2, d + sides.size());
  const double* box = tree.box();
  const double lo[2] = {box[0], box[1]};
  const double hi[2] = {box[2], box[3]};
  return r.filter_grid.reset(lo, hi, 0.5 * d[sides.size() / 2], n);
}

}  // namespace

void metric_search_box(const double p[2], const metric& M, double factor, double min[2], double max[2]) noexcept {
  const double det = M.m11 * M.m22 - M.m12 * M.m12;
  double hx = 0.0, hy = 0.0;
  if (det > 0.0) {
    hx = factor * std::sqrt(M.m22 / det);
    hy = factor * std::sqrt(M.m11 / det);
  }
  min[0] = p[0] - hx;
  min[1] = p[1] - hy;
  max[0] = p[0] + hx;
  max[1] = p[1] + hy;
}

bool is_far_from_listed_nodes(const distance_test_params& params, const double p[2], const metric& M,
                              const zorv::dense2D<double>& positions, const zorv::dense2D<double>& metrics,
                              brindor::background_mesh_mgr& source, const zorv::dense1D<unsigned>& list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::uint32_t j = list[i];
    const double* mj = metrics.col(j);
    if (is_zero_metric(mj)) continue;
    const double* q = positions.col(j);
    const metric Mj(mj[0], mj[1], mj[2]);
    if (direct_lengths(source)) {
      const double e[2] = {q[0] - p[0], q[1] - p[1]};
      if (brindor::metric_length_at_most(e, M, Mj, params.h)) return false;
      continue;
    }
    const double L = listed_node_length(source, params.h, p, M, q, Mj);
    if (L <= params.h) return false;
  }
  return true;
}

bool is_far_from_nodes(const distance_test_params& params, const double p[2], const metric& M,
                       const zorv::dense2D<double>& metrics, const brindor::node_quadtree& tree) {
  if (tree.empty()) return true;
  zorv::dense1D<unsigned>& list = *params.result;
  list.clear();
  double lo[2], hi[2];
  metric_search_box(p, M, params.box_factor, lo, hi);
  tree.nodes_in_box(lo, hi, list);
  const zorv::dense2D<double>& positions = tree.positions();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::uint32_t q = list[i];
    if (q >= metrics.cols()) continue;
    const double* mq = metrics.col(q);
    if (is_zero_metric(mq)) continue;
    const double* pq = positions.col(q);
    const double e[2] = {pq[0] - p[0], pq[1] - p[1]};
    if (brindor::metric_length_at_most(e, M, metric(mq[0], mq[1], mq[2]), params.h)) return false;
  }
  return true;
}

bool is_node_far_from_nodes(const distance_test_params& params, std::uint32_t node,
                            const zorv::dense2D<double>& metrics, const brindor::node_quadtree& tree) {
  const double* p = tree.positions().col(node);
  const double q[2] = {p[0], p[1]};
  return is_far_from_nodes(params, q, brindor::metric_at(metrics, node), metrics, tree);
}

void filter_close_candidates_T3(quad_refiner& r, Delaunay_T3& k, zorv::dense2D<double>& positions,
                                zorv::dense2D<double>& metrics, double h, std::int32_t level) {
  brindor::node_quadtree& local = r.filter_tree;
  local.set_positions(positions);
  if (level > 0) {
    const double lo[2] = {k.box_bounds[0], k.box_bounds[1]};
    const double hi[2] = {k.box_bounds[2], k.box_bounds[3]};
    local.reinit(lo, hi);
  } else {
    local.reinit(UNIT_BOX_MIN, UNIT_BOX_MAX);
  }
  zorv::dense1D<unsigned>& result = r.query_result;
  (void)result.reserve(FILTER_RESULT_ROOM);
  brindor::background_mesh_mgr& source = r.sources->background_metric_source();
  const distance_test_params near_params{h, FILTER_BOX_FACTOR, &result};
  const distance_test_params repulsive_params{h, REPULSIVE_BOX_FACTOR, &result};
  const brindor::node_quadtree& kernel_tree = k.locator.quadtree;
  const bool mesh_has_elements = k.element_slots() != 0;
  const bool direct = direct_lengths(source);
  // With end-metric lengths the kept candidates are asked in buckets first, and they go
  // into the local tree only when the grid leaves a query to it.
  const bool grid = level > 0 && direct && prepare_grid(r, local, positions, metrics);
  const double key_unit = 1.0 / local.scale();
  zorv::dense1D<unsigned>& pending = r.filter_tree_pending;
  pending.clear();
  if (grid && !pending.reserve(positions.cols())) throw std::bad_alloc();
  std::uint64_t in_local = 0;

  std::size_t w = 0;
  const std::size_t n = positions.cols();
  for (std::size_t i = 0; i < n; ++i) {
    const double p[2] = {positions(0, i), positions(1, i)};
    const double* mi = metrics.col(i);
    const metric M(mi[0], mi[1], mi[2]);
    double lo[2], hi[2];
    metric_search_box(p, M, FILTER_BOX_FACTOR, lo, hi);
    if (level >= 1 && in_local != 0) {
      if (direct) {
        const close_node_test test{p, &M, &positions, &metrics, h};
        const grid_answer answer = grid ? ask_grid(r.filter_grid, key_unit, lo, hi, test) : grid_answer::ask_tree;
        if (answer == grid_answer::close) continue;
        if (answer == grid_answer::ask_tree) {
          flush_pending(local, pending);
          if (!is_far_from_tree_nodes(local, lo, hi, nullptr, test)) continue;
        }
      } else {
        result.clear();
        local.nodes_in_box(lo, hi, result);
        if (!is_far_from_listed_nodes(near_params, p, M, positions, metrics, source, result)) continue;
      }
    }
    if (level != 1 && mesh_has_elements) {
      if (direct) {
        const close_node_test test{p, &M, &k.pos.matrix, &k.metrics, h};
        if (!kernel_tree.empty() && !is_far_from_tree_nodes(kernel_tree, lo, hi, &k.node_element, test)) continue;
      } else {
        result.clear();
        if (!kernel_tree.empty()) kernel_tree.nodes_in_box_attached(lo, hi, result, k.node_element);
        if (!is_far_from_listed_nodes(near_params, p, M, k.pos.matrix, k.metrics, source, result)) continue;
      }
      if (!k.quadtree.empty() && !is_far_from_nodes(repulsive_params, p, M, k.metrics, k.quadtree)) continue;
    }
    if (w != i) {
      positions(0, w) = p[0];
      positions(1, w) = p[1];
      double* mw = metrics.col(w);
      mw[0] = M.m11;
      mw[1] = M.m12;
      mw[2] = M.m22;
    }
    if (level > 0 && local.contains(p)) {
      const std::uint32_t id = static_cast<std::uint32_t>(w);
      if (grid) {
        if (!key_is_full(r.filter_grid, local, p)) {
          pending.push_back(id);
          ++in_local;
          r.filter_grid.add(id, p);
        }
      } else if (local.insert(id)) {
        ++in_local;
      }
    }
    ++w;
  }
  if (!positions.resize(2, w) || !metrics.resize(3, w)) throw std::bad_alloc();
}

}  // namespace durmont
