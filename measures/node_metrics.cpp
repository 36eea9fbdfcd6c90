// Initial node metrics and the fix-up of invalid ones.
#include "measures/node_metrics.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "gandrel/interpolate_metrics.h"
#include "gandrel/metric_bounds.h"
#include "gandrel/node_detector.h"
#include "measures/metric_interpolation.h"
#include "mesh/element_ops.h"
#include "mesh/geometric_solvers.h"
#include "mesh/random.h"
#include "mesh/topology.h"

namespace brindor {

namespace {

// Gives nodes their first metrics and replaces the invalid ones. Sizes come from averaged boundary
// edge lengths, become isotropic metrics, and valid user metrics can be written over them. The
// fix-up collects the nodes in use whose metric is invalid and passes that list through its
// stages: the background mesh if asked for, then either a uniform metric with bounded gradation or
// a repair from neighbouring nodes. The list is the shared state: a stage removes the nodes it has
// dealt with, and what remains goes to the next one or is reported as unfixed through the returned
// count.
constexpr std::uint32_t NONE = 0xFFFFFFFFu;

// A table without 3 rows, or too short for n, counts as an invalid metric, so nothing is read out
// of range.
bool node_metric_valid(const zorv::dense2D<double>& metrics, std::uint32_t n) noexcept {
  if (metrics.rows() != 3 || n >= metrics.cols()) return false;
  const double* c = metrics.col(n);
  return metric_is_valid(c[0], c[1], c[2]);
}

// This is also the precondition for element_ball, which starts from node_element[n]. The fix-up
// ignores nodes without an element.
template <unsigned R>
bool has_element(const mesh_store<R>& store, std::uint32_t n) noexcept {
  return n < store.node_element.size() && store.node_element[n] != store_ids::NONE;
}

// The live nodes with an invalid metric, in increasing id order.
template <unsigned R>
void invalid_live_nodes(const mesh_store<R>& store, zorv::dense1D<unsigned>& nodes) {
  nodes.clear();
  for (std::uint32_t n = 0; n < store.node_slots(); ++n)
    if (has_element(store, n) && !node_metric_valid(store.metrics, n)) nodes.push_back(n);
  keep_live_nodes(store, nodes);
}

// The elements of a sub-domain, packed (the mesh tools see no removed slot).
template <unsigned R>
zorv::dense2D<unsigned> live_connectivity(const mesh_store<R>& store) {
  // Counted first so that out gets its exact width. The copy loop repeats the same condition; the
  // two must stay identical, or j would run past the last column or leave columns unfilled.
  std::size_t live = 0;
  for (std::size_t e = 0; e < store.element_slots(); ++e)
    if (e < store.colors.size() && is_subdomain_color(store.colors[e]) && !store.is_free_element(e)) ++live;
  // Every slot live: the store's own table serves, without a copy.
  if (live == store.element_slots() && store.connectivity.matrix.rows() == R) return store.connectivity.matrix;
  zorv::dense2D<unsigned> out(R, live);
  std::size_t j = 0;
  for (std::size_t e = 0; e < store.element_slots(); ++e) {
    if (!(e < store.colors.size() && is_subdomain_color(store.colors[e]) && !store.is_free_element(e))) continue;
    const unsigned* c = store.element_nodes(e);
    // Packing keeps the slot order but renumbers: column j is no longer element slot e. An unused
    // corner entry is copied as it stands.
    for (unsigned r = 0; r < R; ++r) out(r, j) = c[r];
    ++j;
  }
  return out;
}

// Collects the elements around n, starting from the element recorded for it, which must exist. The
// walk uses the store's own work_stack and stamps as scratch space, so two balls of one store
// cannot be gathered at the same time.
template <unsigned R>
int element_ball(mesh_store<R>& store, std::uint32_t n, zorv::dense1D<unsigned>& ball) {
  std::uint8_t closed = 0;
  const std::uint32_t seed = store.node_element[n];
  if constexpr (R == 3)
    return get_node_ball_T3(n, seed, store.connectivity.matrix, store.neighbors.matrix, ball, closed,
                            store.work_stack, store.stamps);
  else
    return get_node_ball_mixed(n, seed, store.connectivity.matrix, store.neighbors.matrix, ball, closed,
                               store.work_stack, store.stamps);
}

// Repairs the listed nodes from their valid neighbours in two attempts: interpolation over a
// triangulation of those neighbours, then a copy from the closest one for what is still invalid.
// On an early return, nodes holds the ones left unrepaired. Running out of memory in the library
// calls is raised as std::bad_alloc.
template <unsigned R>
void repair_metrics(zorv::dense1D<unsigned>& nodes, metric_fix_context<R>& ctx) {
  if (nodes.size() == 0) return;
  mesh_store<R>& store = *ctx.store;
  // Besides nodes that are already valid, this drops those without an element, so each ball below
  // has a seed.
  keep_nodes_by_metric_validity(store, nodes, false);

  // Valid neighbours: the nodes of the balls, each ball's part sorted, unique and reduced to
  // nodes with an element and a valid metric; then unique over the whole list, first
  // occurrence kept.
  zorv::dense1D<unsigned> valid;
  zorv::dense1D<unsigned> ball;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    ball.clear();
    element_ball(store, nodes[k], ball);
    // Marks where this ball's part begins; the parts of earlier balls are already reduced and stay
    // untouched.
    const std::size_t start = valid.size();
    for (std::size_t b = 0; b < ball.size(); ++b) {
      const unsigned* c = store.element_nodes(ball[b]);
      for (unsigned r = 0; r < R; ++r)
        if (c[r] != store_ids::NONE) valid.push_back(c[r]);
    }
    // Taken only after the last push_back of this ball, since growing the list may move its
    // storage.
    unsigned* first = valid.data() + start;
    unsigned* last = valid.data() + valid.size();
    std::sort(first, last);
    last = std::unique(first, last);
    // Filters in place: w never passes p, so no entry is overwritten before it has been read.
    unsigned* w = first;
    for (unsigned* p = first; p != last; ++p)
      if (has_element(store, *p) && node_metric_valid(store.metrics, *p)) *w++ = *p;
    (void)valid.resize(static_cast<std::size_t>(w - valid.data()));
  }
  {
    // Neighbouring balls share nodes, and the later steps should get each node once. Parts 2 5 7
    // and 5 7 9 become 2 5 7 9. A flag per node slot does this without sorting, which would lose
    // the order of first occurrence.
    zorv::dense1D<unsigned char> seen(store.node_slots(), static_cast<unsigned char>(0));
    std::size_t w = 0;
    for (std::size_t k = 0; k < valid.size(); ++k) {
      const unsigned v = valid[k];
      if (v >= seen.size() || seen[v]) continue;
      seen[v] = 1;
      valid[w++] = v;
    }
    (void)valid.resize(w);
  }

  // Interpolation over a triangulation of the valid neighbours.
  if (valid.size() > 2 && ctx.triangulate.triangulate != nullptr) {
    // A triangle needs three points, hence the size test above. If the callback returns false, the
    // nodes simply go on to the closest-neighbour copy.
    nested_triangulation nested;
    if (ctx.triangulate.triangulate(ctx.triangulate.context, store.pos.matrix, valid, nested)) {
      const int r = zorv::gandrel2d::interpolate_metrics(nested.pos, nested.connectivity, nested.neighbors,
                                                         nested.ancestors, store.metrics, nodes, true,
                                                         zorv::element_type::T3);
      // Only lack of memory is raised here. For other results the metrics themselves decide: the
      // filter below keeps whichever nodes are still invalid.
      if (r == zorv::gandrel::OUT_OF_MEMORY) throw std::bad_alloc();
    }
    keep_nodes_by_metric_validity(store, nodes, false);
  }
  // With no valid neighbour there is nothing to copy from, so the nodes stay in the list and the
  // caller does not count them as fixed.
  if (nodes.size() == 0 || valid.size() == 0) return;

  // Closest valid neighbour, the neighbours taken in an order shuffled by a fresh generator.
  mt19937_engine generator;
  // Fisher-Yates shuffle growing from the front: r is in [0, p], so entry p may also stay in
  // place. The generator is local to this call, so no state carries over from an earlier repair.
  for (std::size_t p = 1; p < valid.size(); ++p) {
    const std::size_t r = mt19937_next(generator) % (p + 1);
    if (r != p) std::swap(valid[p], valid[r]);
  }
  zorv::gandrel::node_detector detector;
  const int status = detector.reinit(store.pos.matrix, valid);
  if (status == zorv::gandrel::OUT_OF_MEMORY) throw std::bad_alloc();
  // Another failure of the detector leaves the remaining nodes listed as unrepaired.
  if (status < 0) return;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    const std::uint32_t closest = detector.find_closest(nodes[k]);
    if (closest == NONE) continue;
    // Sources were valid and targets invalid when the lists were built, so no target serves as a
    // source and the order of the nodes does not affect the result.
    const double* src = store.metrics.col(closest);
    double* dst = store.metrics.col(nodes[k]);
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
  }
  nodes.clear();
}

// Returns how many of the invalid nodes were dealt with. With 10 found, 6 settled by the
// background and 3 by the repair, one is left in the list and the result is 9. WithMarks selects
// the background routine at compile time.
template <unsigned R, bool WithMarks>
std::uint64_t fix_invalid_metrics(metric_fix_context<R>& ctx, bool use_background, bool use_uniform) {
  mesh_store<R>& store = *ctx.store;
  zorv::dense1D<unsigned> nodes;
  invalid_live_nodes(store, nodes);
  // Taken before any stage shortens the list, as the results below are differences from it.
  const std::uint64_t n = nodes.size();
  if (n == 0) return 0;
  // An interruption at this point returns before any metric has been changed.
  if (ctx.interrupted()) return 0;
  if (use_background && ctx.background != nullptr) {
    if constexpr (WithMarks)
      metrics_from_background_T3(*ctx.background, store.pos.matrix, nodes, store.metrics);
    else
      metrics_from_background_Q4(*ctx.background, store.pos.matrix, nodes, store.metrics);
    if (nodes.size() == 0) return n;
  }
  // Without element slots there are no balls to walk and no connectivity to bound over, so only
  // the background stage can have contributed.
  if (store.element_slots() == 0) return n - nodes.size();
  if (use_uniform) {
    // The uniform metric has to be in place before the gradation bound, which works on the stored
    // metrics. This branch replaces the neighbour repair, and since every remaining node receives
    // a metric, the full count is returned.
    for (std::size_t k = 0; k < nodes.size(); ++k) store_metric(store.metrics, nodes[k], ctx.uniform_metric);
    const zorv::dense2D<unsigned> live = live_connectivity(store);
    const zorv::element_type kind = R == 3 ? zorv::element_type::T3 : zorv::element_type::mixed;
    const int r = zorv::gandrel::bound_metric_gradations(store.pos.matrix, live, kind, nodes, false, 0,
                                                         ctx.max_gradation, store.metrics);
    if (r == zorv::gandrel::OUT_OF_MEMORY) throw std::bad_alloc();
    return n;
  }
  repair_metrics(nodes, ctx);
  return n - nodes.size();
}

}  // namespace

// ---- initial metrics ----

bool boundary_node_sizes(double& g, const zorv::dense2D<double>& pos, const zorv::dense2D<std::uint32_t>& edges,
                         zorv::dense1D<double>& sizes) {
  const std::size_t n = pos.cols();
  sizes.clear();
  if (!sizes.resize(n, 0.0)) return false;
  zorv::dense1D<unsigned> counts;
  if (!counts.resize(n, 0u)) return false;
  const std::size_t rows = pos.rows();
  std::size_t unusable = 0;  // edges naming no node
  if (edges.size() != 0 && edges.rows() == 2) {
    for (std::size_t e = 0; e < edges.cols(); ++e) {
      const std::uint32_t i = edges(0, e);
      const std::uint32_t j = edges(1, e);
      // Only edges with an id out of range are counted. An edge from a node to itself adds no
      // length to the averages but still goes to the bound, so the copy further down must test the
      // range alone.
      if (i >= n || j >= n) ++unusable;
      if (i == j || i >= n || j >= n) continue;
      double length = 0.0;
      if (rows == 2 || rows == 3) {
        const double* a = pos.col(i);
        const double* b = pos.col(j);
        double s = 0.0;
        for (std::size_t r = 0; r < rows; ++r) s += (b[r] - a[r]) * (b[r] - a[r]);
        length = std::sqrt(s);
      }
      // Each end collects the edge's length, to be divided by its number of edges: a node on edges
      // of lengths 1 and 3 gets the size 2.
      sizes[i] += length;
      sizes[j] += length;
      ++counts[i];
      ++counts[j];
    }
  }
  // A node on no counted edge keeps 0 here, and the test avoids dividing by zero.
  for (std::size_t k = 0; k < n; ++k)
    if (counts[k] != 0) sizes[k] /= counts[k];
  const zorv::dense1D<std::uint32_t> no_ids;
  if (unusable == 0)
    return zorv::gandrel::bound_metric_variations(pos, edges, zorv::element_type::E2, no_ids, true, 1, g, sizes) >= 0;
  // The bound runs over the edges that name nodes only.
  zorv::dense2D<std::uint32_t> usable;
  // The width is exact because the loop below skips the same edges that unusable counted.
  if (!usable.resize(2, edges.cols() - unusable)) return false;
  std::size_t k = 0;
  for (std::size_t e = 0; e < edges.cols(); ++e) {
    if (edges(0, e) >= n || edges(1, e) >= n) continue;
    usable(0, k) = edges(0, e);
    usable(1, k) = edges(1, e);
    ++k;
  }
  return zorv::gandrel::bound_metric_variations(pos, usable, zorv::element_type::E2, no_ids, true, 1, g, sizes) >= 0;
}

// Writes the isotropic metric of each size, for as many nodes as both tables hold.
void metrics_from_sizes(zorv::dense2D<double>& metrics, const zorv::dense1D<double>& sizes) {
  if (metrics.rows() != 3) return;
  const std::size_t n = std::min(metrics.cols(), sizes.size());
  for (std::size_t k = 0; k < n; ++k) {
    const double h = sizes[k];
    // Catches zero, negative and NaN sizes; the column then keeps what it held before.
    if (!(h > 0.0)) continue;
    // A vector of length h must measure 1, so the diagonal is 1/h^2: h = 0.5 gives 4, and sqrt(4 *
    // 0.25) = 1.
    const double v = 1.0 / (h * h);
    double* c = metrics.col(k);
    c[0] = v;
    c[1] = 0.0;
    c[2] = v;
  }
}

void copy_valid_metrics(zorv::dense2D<double>& metrics, const zorv::dense2D<double>& user,
                        const zorv::dense1D<std::uint32_t>& ids) {
  if (user.size() == 0 || user.rows() != 3 || metrics.rows() != 3) return;
  auto copy_column = [&](std::size_t from, std::size_t to) {
    const double* s = user.col(from);
    // An invalid user metric is skipped, so a value written to the column earlier acts as the
    // default.
    if (!metric_is_valid(s[0], s[1], s[2])) return;
    double* d = metrics.col(to);
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  };
  // With ids, node k takes user column ids[k], and an id beyond the user table leaves the node as
  // it is: ids 4, 0 give node 0 column 4 and node 1 column 0. Without ids, node k takes column k.
  if (ids.size() != 0) {
    const std::size_t n = std::min(metrics.cols(), ids.size());
    for (std::size_t k = 0; k < n; ++k)
      if (ids[k] < user.cols()) copy_column(ids[k], k);
  } else {
    const std::size_t n = std::min(metrics.cols(), user.cols());
    for (std::size_t k = 0; k < n; ++k) copy_column(k, k);
  }
}

// Moves the wanted nodes to the front in their original order and returns the end of that part.
// Unlike std::partition it does not preserve the others: 3 8 5 with only 8 valid and valid = false
// becomes 3 5 5, with the end after the second entry. Nodes without an element are dropped for
// either value of valid.
template <unsigned R>
std::uint32_t* partition_nodes_by_metric_validity(const mesh_store<R>& store, std::uint32_t* first,
                                                  std::uint32_t* last, bool valid) noexcept {
  std::uint32_t* w = first;
  for (std::uint32_t* p = first; p != last; ++p)
    if (has_element(store, *p) && node_metric_valid(store.metrics, *p) == valid) *w++ = *p;
  return w;
}

template <unsigned R>
void keep_nodes_by_metric_validity(const mesh_store<R>& store, zorv::dense1D<unsigned>& nodes, bool valid) noexcept {
  if (nodes.size() == 0) return;
  std::uint32_t* first = nodes.data();
  std::uint32_t* end = partition_nodes_by_metric_validity(store, first, first + nodes.size(), valid);
  (void)nodes.resize(static_cast<std::size_t>(end - first));
}

// The template bodies are in this source file, so other sources can link only to the versions
// instantiated here, for 3 and 4 nodes per element.
template std::uint32_t* partition_nodes_by_metric_validity(const mesh_store<3>&, std::uint32_t*, std::uint32_t*,
                                                           bool) noexcept;
template std::uint32_t* partition_nodes_by_metric_validity(const mesh_store<4>&, std::uint32_t*, std::uint32_t*,
                                                           bool) noexcept;
template void keep_nodes_by_metric_validity(const mesh_store<3>&, zorv::dense1D<unsigned>&, bool) noexcept;
template void keep_nodes_by_metric_validity(const mesh_store<4>&, zorv::dense1D<unsigned>&, bool) noexcept;

// ---- background metrics ----

void metrics_from_background_Q4(background_mesh_mgr& mgr, const zorv::dense2D<double>& pos,
                                zorv::dense1D<unsigned>& nodes, zorv::dense2D<double>& metrics) {
  // Without a locator the list is left unchanged, so its nodes go on to the later stages.
  if (mgr.locator == nullptr) return;
  const zorv::dense1D<unsigned>& background_elements = mgr.locator->node_elements();
  std::size_t w = 0;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    const std::uint32_t id = nodes[k];
    // A node with a recorded background element leaves the list here without a metric being
    // written.
    if (id < background_elements.size() && background_elements[id] != NONE) continue;
    bool set = false;
    if (id < pos.cols() && id < metrics.cols()) {
      const double p[2] = {pos(0, id), pos(1, id)};
      const std::uint32_t e = locate_in_first_level(mgr, p);
      if (e != NONE) {
        const std::uint32_t* corners = mgr.locator->connectivity().col(e);
        double u = 0.0, v = 0.0;
        // u and v are the weights of the first two corners; the third has 1 - u - v, as the
        // interpolation expects.
        barycentric_T3(mgr.locator->positions(), corners, p, u, v);
        metric m;
        if (interpolate_metric_in_triangle(*mgr.interp_metrics, corners, u, v, m)) {
          store_metric(metrics, id, m);
          set = true;
        }
      }
    }
    // Nodes that were not located, or whose interpolation failed, are packed to the front in their
    // order. w never exceeds k, so unread entries are not overwritten.
    if (!set) nodes[w++] = id;
  }
  (void)nodes.resize(w);
}

// Keeps the same contract for the list as the Q4 routine, but one call both locates the point and
// interpolates its metric.
void metrics_from_background_T3(background_mesh_mgr& mgr, const zorv::dense2D<double>& pos,
                                zorv::dense1D<unsigned>& nodes, zorv::dense2D<double>& metrics) {
  if (mgr.locator == nullptr) return;
  const zorv::dense1D<unsigned>& background_elements = mgr.locator->node_elements();
  std::size_t w = 0;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    const std::uint32_t id = nodes[k];
    if (id < background_elements.size() && background_elements[id] != NONE) continue;
    bool set = false;
    if (id < pos.cols() && id < metrics.cols()) {
      const double p[2] = {pos(0, id), pos(1, id)};
      // Reset for each node, so a search does not start from the previous node's result.
      std::uint32_t hint = NONE;
      metric m;
      if (locate_and_interpolate_T3(mgr, p, hint, m)) {
        store_metric(metrics, id, m);
        set = true;
      }
    }
    if (!set) nodes[w++] = id;
  }
  (void)nodes.resize(w);
}

// ---- fix-up ----

std::uint64_t fix_invalid_metrics_Q4(metric_fix_context<4>& ctx, bool use_background, bool use_uniform) {
  return fix_invalid_metrics<4, false>(ctx, use_background, use_uniform);
}

// The flag true selects metrics_from_background_T3, while the four-node version passes false and
// uses the Q4 routine.
std::uint64_t fix_invalid_metrics_T3(metric_fix_context<3>& ctx, bool use_background, bool use_uniform) {
  return fix_invalid_metrics<3, true>(ctx, use_background, use_uniform);
}

// Enters directly at the neighbour repair for a list the caller supplies, without the background
// or uniform stages. The list is modified.
void repair_metrics_Q4(zorv::dense1D<unsigned>& nodes, metric_fix_context<4>& ctx) { repair_metrics(nodes, ctx); }

void repair_metrics_T3(zorv::dense1D<unsigned>& nodes, metric_fix_context<3>& ctx) { repair_metrics(nodes, ctx); }

}  // namespace brindor
