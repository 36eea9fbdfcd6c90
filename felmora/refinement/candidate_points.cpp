// Candidate points beside the front, their validation, and the long-edge split (see
// candidate_points.h).
#include "felmora/refinement/candidate_points.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "felmora/refinement/candidate_clusters.h"
#include "felmora/refinement/candidate_filter.h"
#include "felmora/refinement/quad_completion.h"
#include "measures/metric_length.h"
#include "measures/segment_tracing.h"
#include "mesh/mesh_store.h"
#include "mesh/point_location.h"
#include "mesh/topology.h"

namespace durmont {

namespace {

using brindor::metric;

constexpr std::uint32_t NONE = brindor::store_ids::NONE;
constexpr unsigned NEXT[3] = {1, 2, 0};
constexpr unsigned PREV[3] = {2, 0, 1};
constexpr std::uint64_t SIDES = 3;
// A node candidate must leave its node at more than 60 degrees to every front side of the
// node: |cos| below one half.
constexpr double MAX_SIDE_COSINE = 0.5;
constexpr double ZERO_METRIC[3] = {0.0, 0.0, 0.0};

// Writes `rows` values into column j.
void write_column(zorv::dense2D<double>& m, std::size_t rows, std::size_t j, const double* v) noexcept {
  double* d = m.col(j);
  for (std::size_t r = 0; r < rows; ++r) d[r] = v[r];
}

// Keeps the columns whose bit is set, in order, in both tables.
void compact_kept(zorv::dense2D<double>& points, zorv::dense2D<double>& metrics, const brindor::bit_vector& kept) {
  std::size_t w = 0;
  for (std::size_t i = 0; i < points.cols(); ++i) {
    if (!kept.test(i)) continue;
    if (w != i) {
      points(0, w) = points(0, i);
      points(1, w) = points(1, i);
      for (unsigned r = 0; r < 3; ++r) metrics(r, w) = metrics(r, i);
    }
    ++w;
  }
  if (!points.resize(2, w) || !metrics.resize(3, w)) throw std::bad_alloc();
}

// Appends all columns of src behind those of dst. A full capacity grows geometrically, so
// appending piece after piece (the long-edge split) stays linear in the columns.
void append_all(zorv::dense2D<double>& dst, std::size_t rows, const zorv::dense2D<double>& src) {
  const std::size_t c = dst.cols();
  if (!dst.reserve(rows, c + src.cols(), 2) || !dst.resize(rows, c + src.cols())) throw std::bad_alloc();
  for (std::size_t j = 0; j < src.cols(); ++j)
    for (std::size_t r = 0; r < rows; ++r) dst(r, c + j) = src(r, j);
}

void store_column(zorv::dense2D<double>& m, std::size_t j, const metric& v) noexcept {
  m(0, j) = v.m11;
  m(1, j) = v.m12;
  m(2, j) = v.m22;
}

// The end nodes a, b of front half-edge h.
void front_side(const Delaunay_T3& k, std::uint64_t h, std::uint32_t& e, std::uint32_t& a, std::uint32_t& b) noexcept {
  e = static_cast<std::uint32_t>(h / SIDES);
  const unsigned j = static_cast<unsigned>(h % SIDES);
  const unsigned* c = k.connectivity.matrix.col(e);
  a = c[NEXT[j]];
  b = c[PREV[j]];
}

// Whether p lies, in the kernel's triangulation, in an unfrozen triangle of e's colour;
// the walk starts in `start` (e when it is NONE).
bool lies_in_open_part(quad_refiner& r, Delaunay_T3& k, std::uint32_t e, const double p[2], bool robust,
                       std::uint32_t start = NONE) {
  std::uint32_t found = start != NONE ? start : e;
  bool located;
  if (robust) {
    located = brindor::locate_point_robust_T3(k.locator, p, found, brindor::EDGE_TOLERANCE, false, r.draw_pool);
  } else {
    located = brindor::locate_point_T3(k.pos.matrix, k.connectivity.matrix, k.neighbors.matrix, p, found,
                                       brindor::EDGE_TOLERANCE, r.draw_pool) == brindor::locate_result::found;
  }
  return located && found != NONE && !r.frozen.test(found) && k.colors[found] == k.colors[e];
}

// lies_in_open_part for a point that a walk of the mesh itself (the edge tolerance, the
// point's own bits) has just found in triangle `holder`: a walk started there tests that
// triangle first, finds the point inside whatever edge it tests first, and ends after one
// draw. That draw is taken here and the walk left out, so every later walk draws the same.
bool held_in_open_part(quad_refiner& r, const Delaunay_T3& k, std::uint32_t e, std::uint32_t holder) {
  (void)r.draw_pool.draw();
  return !r.frozen.test(holder) && k.colors[holder] == k.colors[e];
}

}  // namespace

void place_front_points_T3(quad_refiner& r, Delaunay_T3& k, const zorv::dense1D<std::uint64_t>& front) {
  const zorv::dense2D<double>& pos = k.pos.matrix;
  brindor::background_mesh_mgr& source = r.sources->background_metric_source();
  const std::size_t F = front.size();
  // When the metric source is the mesh being refined, its element ids are the kernel's: the
  // look-ups of a side's points walk from the side's front triangle, next to them, and the
  // elements they find start the walks of the open-part test.
  const bool own_source = source.locator == &k.locator;
  r.front_nodes.clear();
  if (!r.side_end_nodes.resize(2 * F)) throw std::bad_alloc();
  unsigned* side_end = r.side_end_nodes.data();
  for (std::size_t i = 0; i < F; ++i) {
    std::uint32_t e, a, b;
    front_side(k, front[i], e, a, b);
    side_end[2 * i] = r.front_nodes.back_insert_unique_hashed(a);
    side_end[2 * i + 1] = r.front_nodes.back_insert_unique_hashed(b);
  }
  const std::size_t N = r.front_nodes.size();
  if (!r.node_point_hints.resize(N, NONE)) throw std::bad_alloc();
  for (std::size_t i = F; i > 0; --i) {
    const std::uint32_t e = static_cast<std::uint32_t>(front[i - 1] / SIDES);
    r.node_point_hints[side_end[2 * (i - 1)]] = e;
    r.node_point_hints[side_end[2 * (i - 1) + 1]] = e;
  }
  // Two columns and one bit per front side end, written in front order.
  if (!r.edge_points.resize(2, 0) || !r.edge_metrics.resize(3, 0) || !r.edge_points.reserve(2, 2 * F) ||
      !r.edge_metrics.reserve(3, 2 * F) || !r.edge_points.resize(2, 2 * F) || !r.edge_metrics.resize(3, 2 * F))
    throw std::bad_alloc();
  r.edge_point_kept.clear();
  if (!r.edge_point_kept.resize(2 * F)) throw std::bad_alloc();
  if (!r.node_points.resize(2, 0) || !r.node_points.resize(2, N, 0.0) || !r.node_metrics.resize(3, 0) ||
      !r.node_metrics.resize(3, N, 0.0))
    throw std::bad_alloc();
  r.node_point_weights.clear();
  if (!r.node_point_weights.resize(N, 0.0)) throw std::bad_alloc();
  r.node_point_kept.clear();
  if (!r.node_point_kept.resize(N)) throw std::bad_alloc();
  for (std::size_t i = 0; i < N; ++i) r.node_point_kept.set(i);

  // First pass: two points per front side.
  for (std::size_t i = 0; i < F; ++i) {
    std::uint32_t e, a, b;
    front_side(k, front[i], e, a, b);
    const std::uint32_t ends[2] = {a, b};
    double points[2][2];
    metric point_metrics[2];
    bool has_metric[2] = {true, true};
    std::uint32_t found[2] = {NONE, NONE};
    double w = place_quad_points_T3(r.quad_template, a, b, pos, k.metrics, points, point_metrics, source,
                                    r.quad_measure, r.shape_quality_weight, own_source ? e : NONE, found);
    if (!(w > 0.0)) {
      // Plain offset at the metric size across the side.
      double n[2];
      side_left_normal(pos.col(a), pos.col(b), n);
      double h[2];
      for (unsigned u = 0; u < 2; ++u) {
        const double* pu = pos.col(ends[u]);
        h[u] = metric_size_across(brindor::metric_at(k.metrics, ends[u]), n);
        points[u][0] = pu[0];
        points[u][1] = pu[1];
        if (h[u] != 0.0) {
          points[u][0] += h[u] * n[0];
          points[u][1] += h[u] * n[1];
        }
        found[u] = own_source ? e : NONE;
        has_metric[u] = lookup_background_metric(source, points[u], found[u], point_metrics[u]);
      }
      const double dx = pos(0, b) - pos(0, a);
      const double dy = pos(1, b) - pos(1, a);
      w = std::sqrt(dx * dx + dy * dy) * (h[0] + h[1]);
    }
    for (unsigned u = 0; u < 2; ++u) {
      // With the mesh as its own source, the metric look-up has located the point already.
      const bool accepted = has_metric[u] && (own_source && found[u] != NONE
                                                  ? held_in_open_part(r, k, e, found[u])
                                                  : lies_in_open_part(r, k, e, points[u], false,
                                                                      own_source ? found[u] : NONE));
      const std::size_t column = 2 * i + u;
      if (accepted) r.edge_point_kept.set(column);
      write_column(r.edge_points, 2, column, points[u]);
      if (has_metric[u]) {
        const double mv[3] = {point_metrics[u].m11, point_metrics[u].m12, point_metrics[u].m22};
        write_column(r.edge_metrics, 3, column, mv);
      } else {
        write_column(r.edge_metrics, 3, column, ZERO_METRIC);
      }
      const std::uint32_t kk = side_end[column];
      if (accepted && r.node_point_kept.test(kk)) {
        r.node_points(0, kk) += w * points[u][0];
        r.node_points(1, kk) += w * points[u][1];
        r.node_point_weights[kk] += w;
      } else {
        r.node_point_kept.reset(kk);
      }
    }
  }

  // Second pass: the weighted means and their metrics.
  for (std::size_t kk = 0; kk < N; ++kk) {
    if (!r.node_point_kept.test(kk)) continue;
    const double wsum = r.node_point_weights[kk];
    if (!(wsum > 0.0)) {  // no positive weight: the mean is undefined
      r.node_point_kept.reset(kk);
      continue;
    }
    r.node_points(0, kk) /= wsum;
    r.node_points(1, kk) /= wsum;
    const double c[2] = {r.node_points(0, kk), r.node_points(1, kk)};
    // The walk starts in the front triangle of the node's first front side, next to the
    // point, rather than from a nearest-node search; the element it finds then starts the
    // open-part test of the third pass.
    std::uint32_t hint = own_source ? r.node_point_hints[kk] : NONE;
    metric m;
    if (lookup_background_metric(source, c, hint, m))
      store_column(r.node_metrics, kk, m);
    else
      r.node_point_kept.reset(kk);
    if (own_source) r.node_point_hints[kk] = hint;
  }

  // Third pass: a node candidate must lie in the open part of the sub-domain, leave its
  // node across every front side of the node and keep a metric distance in the open
  // interval (half_length_factor, length_factor).
  for (std::size_t i = 0; i < F; ++i) {
    std::uint32_t e, a, b;
    front_side(k, front[i], e, a, b);
    const std::uint32_t ends[2] = {a, b};
    const double d[2] = {pos(0, b) - pos(0, a), pos(1, b) - pos(1, a)};
    const double dlen = std::sqrt(d[0] * d[0] + d[1] * d[1]);
    std::uint32_t node_hint = NONE;
    std::uint32_t point_hint = NONE;
    for (unsigned u = 0; u < 2; ++u) {
      const std::uint32_t kk = side_end[2 * i + u];
      if (!r.node_point_kept.test(kk)) continue;
      const double c[2] = {r.node_points(0, kk), r.node_points(1, kk)};
      // With the mesh as its own source, the second pass's look-up has located c already.
      const std::uint32_t holder = own_source ? r.node_point_hints[kk] : NONE;
      if (!(holder != NONE ? held_in_open_part(r, k, e, holder) : lies_in_open_part(r, k, e, c, true))) {
        r.node_point_kept.reset(kk);
        continue;
      }
      const double* pu = pos.col(ends[u]);
      const double v[2] = {c[0] - pu[0], c[1] - pu[1]};
      const double vlen = std::sqrt(v[0] * v[0] + v[1] * v[1]);
      if (std::fabs(d[0] * v[0] + d[1] * v[1]) >= MAX_SIDE_COSINE * dlen * vlen) {
        r.node_point_kept.reset(kk);
        continue;
      }
      // The background elements of the two ends serve the traced length only.
      if (!source.direct_mode && source.locator != nullptr) {
        (void)brindor::locate_point_robust_T3(*source.locator, pu, node_hint, brindor::EDGE_TOLERANCE, false,
                                              source.walk_draw);
        (void)brindor::locate_point_robust_T3(*source.locator, c, point_hint, brindor::EDGE_TOLERANCE, false,
                                              source.walk_draw);
      }
      const double pnode[2] = {pu[0], pu[1]};
      const metric mc(r.node_metrics(0, kk), r.node_metrics(1, kk), r.node_metrics(2, kk));
      double L = 0.0;
      if (!brindor::segment_metric_length_T3(source, pnode, node_hint, brindor::metric_at(k.metrics, ends[u]), c,
                                             point_hint, mc, L) ||
          !(L > r.half_length_factor) || !(L < r.length_factor))
        r.node_point_kept.reset(kk);
    }
  }

  // Fourth pass: a valid node candidate replaces the points its sides proposed for it.
  for (std::size_t c = 0; c < 2 * F; ++c)
    if (r.node_point_kept.test(side_end[c])) r.edge_point_kept.reset(c);
}

void append_candidate_nodes_T3(Delaunay_T3& k, const zorv::dense2D<double>& points,
                               const zorv::dense2D<double>& metrics, std::uint64_t& nodes_budget,
                               zorv::dense1D<unsigned>& new_nodes) {
  const std::uint64_t count = std::min<std::uint64_t>(points.cols(), nodes_budget);
  new_nodes.clear();
  if (!new_nodes.reserve(static_cast<std::size_t>(count))) throw std::bad_alloc();
  // Without a freed node slot to reuse, the nodes one by one would take the next new slots
  // in order: they are added as one batch, which grows the node arrays once and fills them
  // the same way (all or nothing: should it fail, the nodes go one by one below).
  const std::size_t first = k.node_slots();
  const std::size_t n = static_cast<std::size_t>(count);
  if (n != 0 && !brindor::store_detail::has_reusable_slot(k.pos) &&
      brindor::add_nodes_T3(k, points.sub_matrix(0, 0, 2, n), metrics.sub_matrix(0, 0, 3, n))) {
    if (k.node_slots() != first + n) throw std::bad_alloc();  // not the slots expected: never so
    for (std::size_t i = 0; i < n; ++i) new_nodes.push_back(static_cast<unsigned>(first + i));
    if (nodes_budget != quad_refiner::UNLIMITED_BUDGET) nodes_budget -= count;
    return;
  }
  std::uint64_t added = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const double p[2] = {points(0, i), points(1, i)};
    const std::uint32_t id = brindor::add_node_T3(k, p, metrics.col(i));
    if (id == NONE) break;
    new_nodes.push_back(id);
    ++added;
  }
  if (nodes_budget != quad_refiner::UNLIMITED_BUDGET) nodes_budget -= added;
  if (added < count) throw std::bad_alloc();  // a node could not be stored
}

void refine_points_T3(quad_refiner& r, Delaunay_T3& k, const zorv::dense1D<std::uint64_t>& front,
                      std::uint64_t& nodes_budget, double h, zorv::dense1D<unsigned>& new_nodes) {
  new_nodes.clear();
  if (nodes_budget == 0 || front.empty()) return;
  place_front_points_T3(r, k, front);
  compact_kept(r.node_points, r.node_metrics, r.node_point_kept);
  compact_kept(r.edge_points, r.edge_metrics, r.edge_point_kept);
  if (r.merge_clusters) {
    merge_candidate_clusters_T3(r, r.node_points, r.node_metrics, h * NODE_CLUSTER_RADIUS_SHARE);
    merge_candidate_clusters_T3(r, r.edge_points, r.edge_metrics, h);
  }
  if (!r.candidates.resize(2, 0) || !r.candidate_metrics.resize(3, 0)) throw std::bad_alloc();
  append_all(r.candidates, 2, r.node_points);
  append_all(r.candidates, 2, r.edge_points);
  append_all(r.candidate_metrics, 3, r.node_metrics);
  append_all(r.candidate_metrics, 3, r.edge_metrics);
  filter_close_candidates_T3(r, k, r.candidates, r.candidate_metrics, h, 2);
  append_candidate_nodes_T3(k, r.candidates, r.candidate_metrics, nodes_budget, new_nodes);
}

void refine_long_edges_T3(quad_refiner& r, Delaunay_T3& k, double min_length, double h,
                          std::uint64_t per_edge_budget, std::uint64_t& nodes_budget,
                          zorv::dense1D<unsigned>& new_nodes) {
  new_nodes.clear();
  if (r.long_edges.empty() || per_edge_budget < LONG_EDGE_MIN_PIECES || nodes_budget == 0) return;
  struct record {
    double minus_length;
    std::uint32_t a, b;
  };
  std::vector<record> records;
  const std::size_t nodes = k.node_slots();
  for (const auto& [key, length] : r.long_edges) {
    const std::uint32_t a = key.first;
    const std::uint32_t b = key.second;
    if (!(length >= min_length) || a >= nodes || b >= nodes) continue;
    std::uint32_t ea = k.node_element[a];
    if (ea == NONE) continue;
    if (k.node_element[b] != ea)
      brindor::find_element_of_edge_T3(a, b, ea, k.connectivity.matrix, k.neighbors.matrix, k.work_stack, k.stamps);
    if (ea == NONE) continue;
    records.push_back({-length, a, b});
  }
  std::sort(records.begin(), records.end(), [](const record& x, const record& y) {
    if (x.minus_length != y.minus_length) return x.minus_length < y.minus_length;
    if (x.a != y.a) return x.a < y.a;
    return x.b < y.b;
  });
  if (!r.candidates.resize(2, 0) || !r.candidate_metrics.resize(3, 0) || !r.candidates.reserve(2, records.size()) ||
      !r.candidate_metrics.reserve(3, records.size()))
    throw std::bad_alloc();
  brindor::background_mesh_mgr& source = r.sources->background_metric_source();
  const std::uint32_t pieces = static_cast<std::uint32_t>(per_edge_budget);
  for (const record& rec : records) {
    const double* pa = k.pos.matrix.col(rec.a);
    const double* pb = k.pos.matrix.col(rec.b);
    if (!brindor::discretize_segment(pa, pb, brindor::metric_at(k.metrics, rec.a), brindor::metric_at(k.metrics, rec.b),
                                     -rec.minus_length, false, LONG_EDGE_MIN_PIECES, pieces, r.merged_points,
                                     r.merged_metrics))
      continue;
    if (r.sources->has_background()) {
      for (std::size_t j = 0; j < r.merged_points.cols(); ++j) {
        const double p[2] = {r.merged_points(0, j), r.merged_points(1, j)};
        std::uint32_t hint = NONE;
        metric m;
        if (lookup_background_metric(source, p, hint, m)) store_column(r.merged_metrics, j, m);
      }
    }
    append_all(r.candidates, 2, r.merged_points);
    append_all(r.candidate_metrics, 3, r.merged_metrics);
  }
  filter_close_candidates_T3(r, k, r.candidates, r.candidate_metrics, h, 2);
  append_candidate_nodes_T3(k, r.candidates, r.candidate_metrics, nodes_budget, new_nodes);
}

}  // namespace durmont
