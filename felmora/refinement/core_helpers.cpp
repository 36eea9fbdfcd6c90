// Helper nodes of the core of the front refinement (see core_helpers.h).
#include "felmora/refinement/core_helpers.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "delaunay/cavity.h"
#include "felmora/delaunay_t3.h"
#include "felmora/refinement/candidate_filter.h"
#include "felmora/refinement/quad_completion.h"
#include "felmora/refinement/quad_refiner.h"
#include "felmora/refinement/refine_step.h"
#include "measures/metric_algebra.h"
#include "measures/metric_gradation.h"
#include "measures/metric_length.h"
#include "mesh/point_location.h"
#include "mesh/topology.h"

namespace durmont {

namespace {

using brindor::metric;

constexpr std::uint32_t NONE = 0xFFFFFFFFu;
constexpr std::uint32_t FREE_SLOT = brindor::mesh_store_T3::FREE_SLOT;
// Most buckets along a side of the helper grid.
constexpr std::uint32_t GRID_LIMIT = 2048;
// Values per pending cell: x, y, side, depth, the size of the parent's metric.
constexpr std::size_t CELL_VALUES = 5;
// Values per leaf: x, y and the metric.
constexpr std::size_t LEAF_VALUES = 5;
// Relative difference up to which a helper's metric is taken as the uniform metric.
constexpr double METRIC_SNAP = 1e-9;
// Smallest bend of three front nodes that the bend test considers (far above rounding).
constexpr double BEND_SHARE = 1e-6;

// The smallest size of metric M (1 / sqrt of its larger eigenvalue), 0 when not positive.
double smallest_size(const metric& M) noexcept {
  double small = 0.0, large = 0.0;
  if (!brindor::eigenvalues_2x2(M.m11, M.m12, M.m22, small, large) || !(large > 0.0)) return 0.0;
  return 1.0 / std::sqrt(large);
}

// Whether a node of the mesh lies within the clearance of p in the metric.
bool near_mesh_node(core_helper_set& h, const Delaunay_T3& k, const double p[2], const metric& M) {
  double lo[2], hi[2];
  metric_search_box(p, M, CORE_HELPER_CLEARANCE, lo, hi);
  h.found.clear();
  if (k.locator.quadtree.empty()) return false;
  k.locator.quadtree.nodes_in_box_attached(lo, hi, h.found, k.node_element);
  for (std::size_t i = 0; i < h.found.size(); ++i) {
    const std::uint32_t q = h.found[i];
    const double e[2] = {k.pos.matrix(0, q) - p[0], k.pos.matrix(1, q) - p[1]};
    if (!(brindor::metric_length(e, M, brindor::metric_at(k.metrics, q), false) > CORE_HELPER_CLEARANCE)) return true;
  }
  return false;
}

// Whether p lies inside a live triangle of a sub-domain.
bool inside_domain(Delaunay_T3& k, const double p[2], std::uint32_t& hint) {
  if (hint == NONE || hint >= k.element_slots() || k.colors[hint] == FREE_SLOT) {
    const std::uint32_t near = k.locator.find_close_node(p);
    hint = near != NONE && near < k.node_element.size() ? k.node_element[near] : NONE;
  }
  if (hint == NONE) return false;
  std::uint32_t e = hint;
  if (brindor::locate_point_T3(k.pos.matrix, k.connectivity.matrix, k.neighbors.matrix, p, e,
                               brindor::LOCATION_TOLERANCE, k.walk_draw) != brindor::locate_result::found ||
      e == NONE)
    return false;
  hint = e;
  return k.colors[e] < FREE_SLOT;
}

// The level of position i of the Morton order in the coarse-to-fine insertion order: the
// number of trailing zero base-4 digits (the first position ranks above all).
unsigned order_level(std::size_t i) noexcept {
  if (i == 0) return 64;
  unsigned level = 0;
  while ((i & 3u) == 0) {
    i >>= 2;
    ++level;
  }
  return level;
}

// The edges of the domain's triangles, as sorted keys.
void record_initial_edges(core_helper_set& h, const Delaunay_T3& k) {
  h.initial_edges.clear();
  const std::size_t n = k.element_slots();
  for (std::size_t e = 0; e < n; ++e) {
    if (!(k.colors[e] < FREE_SLOT)) continue;
    const unsigned* c = k.connectivity.matrix.col(e);
    for (unsigned i = 0; i < 3; ++i) h.initial_edges.push_back(brindor::kept_edge_key(c[i], c[(i + 1) % 3]));
  }
  std::sort(h.initial_edges.begin(), h.initial_edges.end());
  const auto end = std::unique(h.initial_edges.begin(), h.initial_edges.end());
  h.initial_edges.resize(std::size_t(end - h.initial_edges.begin()));
}

// Whether the metric update gives a new node at p the settings' uniform metric: the update
// runs (a finite gradation and a valid uniform metric) and no background level covers p.
bool given_uniform(quad_refiner& r, const double p[2]) {
  if (!(r.max_gradation < brindor::LARGEST_DOUBLE) || !brindor::metric_is_valid(r.uniform_metric)) return false;
  return !brindor::background_cover_T3(*r.sources)(p);
}

void build_buckets(core_helper_set& h, const Delaunay_T3& k, const double lo[2], double side, double finest) {
  h.origin[0] = lo[0];
  h.origin[1] = lo[1];
  h.cell = std::max(finest, side / GRID_LIMIT);
  h.columns = static_cast<std::uint32_t>(std::min<double>(GRID_LIMIT, std::floor(side / h.cell) + 1));
  h.rows = h.columns;
  const std::size_t buckets = std::size_t(h.columns) * h.rows;
  h.bucket_start.clear();
  if (!h.bucket_start.resize(buckets + 1, 0u) || !h.bucket_nodes.resize(h.nodes.size())) throw std::bad_alloc();
  auto bucket_of = [&h, &k](std::uint32_t v) {
    const double* p = k.pos.matrix.col(v);
    const double fx = std::floor((p[0] - h.origin[0]) / h.cell);
    const double fy = std::floor((p[1] - h.origin[1]) / h.cell);
    const std::uint32_t x = static_cast<std::uint32_t>(std::clamp(fx, 0.0, double(h.columns - 1)));
    const std::uint32_t y = static_cast<std::uint32_t>(std::clamp(fy, 0.0, double(h.rows - 1)));
    return std::size_t(y) * h.columns + x;
  };
  for (std::size_t i = 0; i < h.nodes.size(); ++i) ++h.bucket_start[bucket_of(h.nodes[i]) + 1];
  for (std::size_t b = 0; b < buckets; ++b) h.bucket_start[b + 1] += h.bucket_start[b];
  zorv::dense1D<unsigned> fill;
  if (!fill.copy(h.bucket_start)) throw std::bad_alloc();
  for (std::size_t i = 0; i < h.nodes.size(); ++i) h.bucket_nodes[fill[bucket_of(h.nodes[i])]++] = h.nodes[i];
}

// The tag of a triangle made by a deletion: the largest of its corners' insertion tags and
// the refinement's initial tag.
std::uint64_t made_tag(const core_helper_set& h, const unsigned* c) noexcept {
  std::uint64_t tag = h.initial_tag;
  for (unsigned i = 0; i < 3; ++i)
    if (c[i] < h.insert_tag.size()) tag = std::max(tag, h.insert_tag[c[i]]);
  return tag;
}

void delete_helper(quad_refiner& r, Delaunay_T3& k, std::uint32_t v) {
  core_helper_set& h = r.helpers;
  if (v >= k.node_element.size() || k.node_element[v] == NONE) return;
  if (!brindor::delete_interior_node_T3(k, v, h.deletion, &h.rank, &h.initial_edges)) {
    // Not expected (a simple ring always has an ear); the node then stays as an ordinary
    // node of the mesh, so that the front can freeze its triangles.
    ++h.failed_deletions;
    h.marks.reset(v);
    // Its triangles may have been left out of the unfrozen list as helper triangles.
    h.ball.clear();
    k.work_stack.clear();
    std::uint8_t closed = 0;
    (void)brindor::get_node_ball_T3(v, k.node_element[v], k.connectivity.matrix, k.neighbors.matrix, h.ball, closed,
                                    k.work_stack, k.stamps);
    for (std::size_t i = 0; i < h.ball.size(); ++i) note_touched_element(r, h.ball[i]);
    return;
  }
  ++h.deleted;
  for (std::size_t i = 0; i < h.deletion.output.size(); ++i) {
    const std::uint32_t e = h.deletion.output[i];
    k.element_tag[e] = made_tag(h, k.connectivity.matrix.col(e));
    // A reused slot may carry the frozen bit of an element before it; a triangle with
    // an old tag is not unfrozen by the step, so it is here.
    if (e < r.frozen.size()) r.frozen.reset(e);
    note_touched_element(r, e);
  }
}

constexpr unsigned NEXT[3] = {1, 2, 0};
constexpr unsigned PREV[3] = {2, 0, 1};

unsigned row_of(const unsigned* c, std::uint32_t n) noexcept {
  return c[0] == n ? 0u : c[1] == n ? 1u : c[2] == n ? 2u : 3u;
}

// The triangle that holds the side a -> b counter-clockwise, NONE when there is none.
std::uint32_t triangle_on_side(Delaunay_T3& k, std::uint32_t a, std::uint32_t b) {
  if (a >= k.node_element.size()) return NONE;
  std::uint32_t e = k.node_element[a];
  if (e == NONE) return NONE;
  k.work_stack.clear();
  brindor::find_element_of_edge_T3(a, b, e, k.connectivity.matrix, k.neighbors.matrix, k.work_stack, k.stamps);
  if (e == NONE) return NONE;
  const unsigned* c = k.connectivity.matrix.col(e);
  const unsigned i = row_of(c, a);
  if (i == 3) return NONE;
  if (c[NEXT[i]] == b) return e;
  return k.neighbors.matrix(NEXT[i], e);  // across b -> a, the side opposite the third corner
}

// Deletes the helpers of the triangle on side a -> b until it holds none; that triangle
// (NONE when there is none).
std::uint32_t clear_side(quad_refiner& r, Delaunay_T3& k, std::uint32_t a, std::uint32_t b) {
  for (;;) {
    const std::uint32_t e = triangle_on_side(k, a, b);
    if (e == NONE || !holds_core_helper(r, k, e)) return e;
    const unsigned* c = k.connectivity.matrix.col(e);
    const std::uint32_t corners[3] = {c[0], c[1], c[2]};
    for (const std::uint32_t v : corners)
      if (is_core_helper(r, v)) delete_helper(r, k, v);
  }
}

// Whether helper v holds three consecutive nodes u, w, x of its ring, none a helper, with
// sides u-w and w-x no longer than the length factor, turning left round v's side, whose
// circle (the kernel's Delaunay measure) holds v: without v the short triangle (u, w, x)
// across the bend of the front would border it.
bool hides_short_triangle(quad_refiner& r, Delaunay_T3& k, std::uint32_t v) {
  brindor::node_deletion_work& w = r.helpers.ring_work;
  if (!brindor::ordered_node_ring_T3(k, v, w)) return false;
  const std::size_t m = w.ring.size();
  const zorv::dense2D<double>& pos = k.pos.matrix;
  for (std::size_t i = 0; i < m; ++i) {
    const std::uint32_t t[3] = {w.ring[(i + m - 1) % m], w.ring[i], w.ring[(i + 1) % m]};
    if (is_core_helper(r, t[0]) || is_core_helper(r, t[1]) || is_core_helper(r, t[2])) continue;
    const double* a = pos.col(t[0]);
    const double* b = pos.col(t[1]);
    const double* c = pos.col(t[2]);
    // A bend: twice the area above a share of the squared chord u-x (a straight front
    // has none; a circle of radius R through nodes spaced s gives about s / 4R).
    const double chord = (c[0] - a[0]) * (c[0] - a[0]) + (c[1] - a[1]) * (c[1] - a[1]);
    if (!((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]) > BEND_SHARE * chord)) continue;
    bool short_sides = true;
    for (unsigned j = 0; j < 2 && short_sides; ++j) {
      const double e[2] = {pos(0, t[j + 1]) - pos(0, t[j]), pos(1, t[j + 1]) - pos(1, t[j])};
      const metric ma = brindor::metric_at(k.metrics, t[j]);
      const metric mb = brindor::metric_at(k.metrics, t[j + 1]);
      short_sides = brindor::metric_length(e, ma, mb, false) <= r.length_factor;
    }
    if (!short_sides) continue;
    if (!(brindor::cavity_delaunay_measure_T3(k.delaunay_work, pos, k.metrics, t, v) > brindor::DELAUNAY_THRESHOLD))
      return true;
  }
  return false;
}

// Queues helper v for the bend test once.
void queue_helper(core_helper_set& h, std::uint32_t v) {
  if (!h.marks.test(v) || h.queued.test(v)) return;
  h.queued.set(v);
  h.pending.push_back(v);
}

// The helpers of the balls of the listed nodes that hide a short triangle across a bend of
// the front are deleted, and so, in turn, are those that the deletions bring next to it.
void clear_bends(quad_refiner& r, Delaunay_T3& k, const zorv::dense1D<unsigned>& new_nodes) {
  core_helper_set& h = r.helpers;
  h.pending.clear();
  for (std::size_t i = 0; i < new_nodes.size(); ++i) {
    const std::uint32_t v = new_nodes[i];
    if (v >= k.node_element.size() || k.node_element[v] == NONE) continue;
    h.ball.clear();
    k.work_stack.clear();
    std::uint8_t closed = 0;
    (void)brindor::get_node_ball_T3(v, k.node_element[v], k.connectivity.matrix, k.neighbors.matrix, h.ball, closed,
                                    k.work_stack, k.stamps);
    for (std::size_t b = 0; b < h.ball.size(); ++b) {
      const unsigned* c = k.connectivity.matrix.col(h.ball[b]);
      for (unsigned j = 0; j < 3; ++j) queue_helper(h, c[j]);
    }
  }
  while (!h.pending.empty()) {
    const std::uint32_t v = h.pending[h.pending.size() - 1];
    h.pending.resize(h.pending.size() - 1);
    h.queued.reset(v);
    if (k.node_element[v] == NONE || !is_core_helper(r, v) || !hides_short_triangle(r, k, v)) continue;
    delete_helper(r, k, v);
    for (std::size_t i = 0; i < h.deletion.output.size(); ++i) {
      const unsigned* c = k.connectivity.matrix.col(h.deletion.output[i]);
      for (unsigned j = 0; j < 3; ++j)
        if (k.node_element[c[j]] != NONE) queue_helper(h, c[j]);
    }
  }
}

}  // namespace

bool holds_core_helper(const quad_refiner& r, const Delaunay_T3& k, std::uint32_t e) noexcept {
  if (r.helpers.nodes.empty()) return false;
  const unsigned* c = k.connectivity.matrix.col(e);
  return is_core_helper(r, c[0]) || is_core_helper(r, c[1]) || is_core_helper(r, c[2]);
}

bool inside_core_helpers(const quad_refiner& r, const Delaunay_T3& k, std::uint32_t e) noexcept {
  if (r.helpers.nodes.empty()) return false;
  const unsigned* c = k.connectivity.matrix.col(e);
  const unsigned count = (is_core_helper(r, c[0]) ? 1u : 0u) + (is_core_helper(r, c[1]) ? 1u : 0u) +
                         (is_core_helper(r, c[2]) ? 1u : 0u);
  return count >= 2;
}

void note_reached_helpers(quad_refiner& r, const Delaunay_T3& k, std::uint32_t e) {
  const unsigned* c = k.connectivity.matrix.col(e);
  for (unsigned i = 0; i < 3; ++i)
    if (is_core_helper(r, c[i])) r.helpers.reached.push_back(c[i]);
}

void seed_core_helpers(quad_refiner& r, Delaunay_T3& k) {
  core_helper_set& h = r.helpers;
  if (!h.enabled || r.sources == nullptr) return;
  // The box of the nodes of the domain's triangles.
  double lo[2] = {brindor::LARGEST_DOUBLE, brindor::LARGEST_DOUBLE};
  double hi[2] = {-brindor::LARGEST_DOUBLE, -brindor::LARGEST_DOUBLE};
  const std::size_t n = k.element_slots();
  for (std::size_t e = 0; e < n; ++e) {
    if (!(k.colors[e] < FREE_SLOT)) continue;
    const unsigned* c = k.connectivity.matrix.col(e);
    for (unsigned i = 0; i < 3; ++i) {
      const double* p = k.pos.matrix.col(c[i]);
      lo[0] = std::min(lo[0], p[0]);
      lo[1] = std::min(lo[1], p[1]);
      hi[0] = std::max(hi[0], p[0]);
      hi[1] = std::max(hi[1], p[1]);
    }
  }
  const double side = std::max(hi[0] - lo[0], hi[1] - lo[1]);
  if (!(side > 0.0) || !std::isfinite(side)) return;
  record_initial_edges(h, k);

  // The leaves of the cell quadtree, in Morton order: a cell is split while its side is
  // above the spacing times the smallest size of the metric at its centre (of its
  // parent's centre when the background has no metric there).
  brindor::background_mesh_mgr& source = r.sources->background_metric_source();
  zorv::dense1D<double> leaves;  // x, y, m11, m12, m22 per leaf
  h.cells.clear();
  const double root[CELL_VALUES] = {lo[0], lo[1], side, 0.0, 0.0};
  for (double v : root) h.cells.push_back(v);
  double finest = side;
  std::uint32_t hint = NONE;
  while (!h.cells.empty()) {
    const std::size_t top = h.cells.size() - CELL_VALUES;
    const double x = h.cells[top], y = h.cells[top + 1], s = h.cells[top + 2];
    const unsigned depth = static_cast<unsigned>(h.cells[top + 3]);
    const double parent_size = h.cells[top + 4];
    h.cells.resize(top);
    const double centre[2] = {x + 0.5 * s, y + 0.5 * s};
    metric M;
    const bool has_metric = lookup_background_metric(source, centre, hint, M);
    const double size = has_metric ? smallest_size(M) : parent_size;
    // A cell whose centre and ancestors found no metric (a centre in a hole) is split
    // down to a few levels until the background answers.
    const bool split = size > 0.0 ? s > CORE_HELPER_SPACING * size : depth < CORE_HELPER_BLIND_DEPTH;
    if (split && depth < CORE_HELPER_DEPTH) {
      const double half = 0.5 * s;
      // Pushed in reverse so that the children are taken in Morton order.
      const double children[4][2] = {{x + half, y + half}, {x, y + half}, {x + half, y}, {x, y}};
      for (const auto& c : children) {
        const double cell[CELL_VALUES] = {c[0], c[1], half, double(depth + 1), size};
        for (double v : cell) h.cells.push_back(v);
      }
      continue;
    }
    if (!has_metric || !(size > 0.0)) continue;
    finest = std::min(finest, s);
    const double leaf[5] = {centre[0], centre[1], M.m11, M.m12, M.m22};
    for (double v : leaf) leaves.push_back(v);
  }

  // Coarse-to-fine order over the Morton order, so that every insertion meets triangles
  // of about its own cell's size.
  const std::size_t L = leaves.size() / LEAF_VALUES;
  zorv::dense1D<unsigned> order;
  if (!order.resize(L)) throw std::bad_alloc();
  for (std::size_t i = 0; i < L; ++i) order[i] = static_cast<unsigned>(i);
  std::stable_sort(order.begin(), order.end(),
                   [](unsigned a, unsigned b) { return order_level(a) > order_level(b); });

  std::uint32_t domain_hint = NONE;
  for (std::size_t i = 0; i < L; ++i) {
    const unsigned j = order[i];
    const double* leaf = &leaves[std::size_t(j) * LEAF_VALUES];
    const double p[2] = {leaf[0], leaf[1]};
    const metric M(leaf[2], leaf[3], leaf[4]);
    if (!inside_domain(k, p, domain_hint) || near_mesh_node(h, k, p, M)) continue;
    // The helper carries the metric the refinement's new nodes get there: the settings'
    // uniform metric where the metric update gives it to them (no background covers the
    // point) or where the field is that metric up to rounding, else the field's. Where
    // the field is uniform but for the boundary nodes' own metrics, every triangle of the
    // core then has one metric at its corners, whose measures and qualities the kernel
    // computes once per triangle.
    const double m[3] = {M.m11, M.m12, M.m22};
    const metric& U = r.uniform_metric;
    const double scale = std::abs(U.m11) + std::abs(U.m22);
    const double snap = METRIC_SNAP * scale;
    const bool uniform = given_uniform(r, p) ||
                         (scale > 0.0 && std::abs(M.m11 - U.m11) <= snap && std::abs(M.m12 - U.m12) <= snap &&
                          std::abs(M.m22 - U.m22) <= snap);
    const double mu[3] = {U.m11, U.m12, U.m22};
    const std::uint32_t v = brindor::add_node_T3(k, p, uniform ? mu : m);
    if (v == NONE) throw std::bad_alloc();
    if (h.marks.size() <= v && !h.marks.resize(std::size_t(v) + 1)) throw std::bad_alloc();
    h.marks.set(v);
    h.nodes.push_back(v);
    // In the kernel's quadtree while the core is seeded, so that each location starts
    // from a helper nearby; taken out again below, so that nothing else sees them.
    note_core_insertion(r, k, v);
    if (brindor::insert_node_T3(k, v, false, true, h.cavity)) ++h.seeded;
  }
  for (std::size_t i = 0; i < h.nodes.size(); ++i) (void)k.locator.quadtree.remove(h.nodes[i]);
  if (h.nodes.empty()) return;
  build_buckets(h, k, lo, side, finest);
  if (!h.queued.resize(h.marks.size())) throw std::bad_alloc();
}

void note_core_insertion(quad_refiner& r, const Delaunay_T3& k, std::uint32_t v) {
  core_helper_set& h = r.helpers;
  if (!h.enabled) return;
  if (v >= h.rank.size()) {
    const std::size_t size = std::max<std::size_t>(std::size_t(v) + 1, 2 * h.rank.size());
    if (!h.rank.resize(size, 0u) || !h.insert_tag.resize(size, 0u)) throw std::bad_alloc();
  }
  h.rank[v] = ++h.last_rank;
  h.insert_tag[v] = k.current_tag;
}

bool clear_front_helpers(quad_refiner& r, Delaunay_T3& k, const zorv::dense1D<std::uint64_t>& front) {
  core_helper_set& h = r.helpers;
  // No element is older than the last iteration at the first step.
  if (h.nodes.empty() || h.deleted + h.failed_deletions >= h.seeded || r.step_count == 0) return false;
  const auto older = [&h, &r](std::uint32_t v) {
    return std::max(h.initial_tag, v < h.insert_tag.size() ? h.insert_tag[v] : 0u) <= r.step_tag;
  };
  const auto old_element = [&r, &k](std::uint32_t e) {
    return e < k.element_slots() && k.colors[e] != FREE_SLOT && k.element_tag[e] <= r.step_tag;
  };
  const zorv::dense2D<unsigned>& conn = k.connectivity.matrix;
  const zorv::dense2D<unsigned>& neigh = k.neighbors.matrix;
  h.sides.clear();
  for (std::size_t f = 0; f < front.size(); ++f) {
    const std::uint32_t e = static_cast<std::uint32_t>(front[f] / 3);
    const unsigned j = static_cast<unsigned>(front[f] % 3);
    const unsigned* c = conn.col(e);
    const std::uint32_t a = c[NEXT[j]], b = c[PREV[j]];
    if (!older(a) || !older(b)) continue;
    bool needed = holds_core_helper(r, k, e);
    if (!needed && old_element(e))
      for (unsigned s = 0; s < 3 && !needed; ++s) {
        const std::uint32_t m = neigh(s, e);
        needed = s != j && m != NONE && m < k.element_slots() && k.colors[m] != FREE_SLOT && holds_core_helper(r, k, m);
      }
    if (!needed) continue;
    h.sides.push_back(a);
    h.sides.push_back(b);
  }
  if (h.sides.empty()) return false;
  const std::uint64_t before = h.deleted + h.failed_deletions;
  for (std::size_t i = 0; i + 1 < h.sides.size(); i += 2) {
    const std::uint32_t e = clear_side(r, k, h.sides[i], h.sides[i + 1]);
    if (!old_element(e)) continue;
    const unsigned* c = conn.col(e);
    const std::uint32_t corners[3] = {c[0], c[1], c[2]};
    const unsigned j = row_of(corners, h.sides[i]) == 3 ? 0u : PREV[row_of(corners, h.sides[i])];
    for (unsigned s = 0; s < 3; ++s)
      if (s != j) (void)clear_side(r, k, corners[PREV[s]], corners[NEXT[s]]);
  }
  return h.deleted + h.failed_deletions > before;
}

void release_core_helpers(quad_refiner& r, Delaunay_T3& k, const zorv::dense1D<unsigned>& new_nodes) {
  core_helper_set& h = r.helpers;
  if (h.nodes.empty() || h.deleted + h.failed_deletions >= h.seeded) {
    h.reached.clear();
    return;
  }
  for (std::size_t i = 0; i < new_nodes.size(); ++i) {
    const std::uint32_t v = new_nodes[i];
    if (v >= k.node_element.size() || k.node_element[v] == NONE) continue;
    const double* p = k.pos.matrix.col(v);
    const metric Mv = brindor::metric_at(k.metrics, v);
    double lo[2], hi[2];
    metric_search_box(p, Mv, CORE_HELPER_CLEARANCE, lo, hi);
    const double fx0 = std::floor((lo[0] - h.origin[0]) / h.cell), fx1 = std::floor((hi[0] - h.origin[0]) / h.cell);
    const double fy0 = std::floor((lo[1] - h.origin[1]) / h.cell), fy1 = std::floor((hi[1] - h.origin[1]) / h.cell);
    const double last_x = double(h.columns - 1), last_y = double(h.rows - 1);
    if (!(fx1 >= 0.0) || !(fy1 >= 0.0) || !(fx0 <= last_x) || !(fy0 <= last_y)) continue;
    const std::uint32_t x0 = static_cast<std::uint32_t>(std::max(fx0, 0.0));
    const std::uint32_t x1 = static_cast<std::uint32_t>(std::min(fx1, last_x));
    const std::uint32_t y0 = static_cast<std::uint32_t>(std::max(fy0, 0.0));
    const std::uint32_t y1 = static_cast<std::uint32_t>(std::min(fy1, last_y));
    for (std::uint32_t y = y0; y <= y1; ++y) {
      for (std::uint32_t x = x0; x <= x1; ++x) {
        const std::size_t b = std::size_t(y) * h.columns + x;
        for (unsigned t = h.bucket_start[b]; t < h.bucket_start[b + 1]; ++t) {
          const std::uint32_t w = h.bucket_nodes[t];
          if (k.node_element[w] == NONE) continue;
          const double e[2] = {k.pos.matrix(0, w) - p[0], k.pos.matrix(1, w) - p[1]};
          if (!(brindor::metric_length(e, Mv, brindor::metric_at(k.metrics, w), false) > CORE_HELPER_CLEARANCE))
            delete_helper(r, k, w);
        }
      }
    }
  }
  for (std::size_t i = 0; i < h.reached.size(); ++i) delete_helper(r, k, h.reached[i]);
  h.reached.clear();
  clear_bends(r, k, new_nodes);
}

void delete_all_core_helpers(quad_refiner& r, Delaunay_T3& k) {
  core_helper_set& h = r.helpers;
  for (std::size_t i = 0; i < h.nodes.size(); ++i) delete_helper(r, k, h.nodes[i]);
  h.reached.clear();
}

}  // namespace durmont
