// The refinement step: live-list upkeep, pair freezing, the advancing front, long edges
// and the metrics of the new nodes (see refine_step.h and, for the local updates,
// quad_refiner.h).
#include "felmora/refinement/refine_step.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "delaunay/cavity.h"
#include "measures/metric_length.h"
#include "measures/segment_tracing.h"
#include "mesh/append_helpers.h"
#include "mesh/hard_entity_marker.h"
#include "mesh/node_graphs.h"
#include "mesh/point_location.h"
#include "mesh/topology.h"

namespace durmont {

namespace {

using brindor::metric;
using brindor::store_ids;

constexpr std::uint32_t NONE = store_ids::NONE;
constexpr std::uint32_t FREE_SLOT = store_ids::FREE_SLOT;
constexpr std::uint64_t REMOVED_TAG = store_ids::REMOVED_TAG;
constexpr unsigned NEXT[3] = {1, 2, 0};
constexpr unsigned PREV[3] = {2, 0, 1};
constexpr std::uint64_t SIDES = 3;       // half-edges per triangle
constexpr unsigned NO_SIDE = 3;          // a triangle that is not a neighbour's neighbour
constexpr unsigned ROW_BITS = 2;         // a row 0..2 packed under a sequence number
constexpr double NO_CAP = brindor::LARGEST_DOUBLE;

bool valid_element(const Delaunay_T3& k, std::uint32_t e) noexcept {
  return e < k.element_slots() && k.colors[e] != FREE_SLOT;
}
bool is_old(const quad_refiner& r, const Delaunay_T3& k, std::uint32_t e) noexcept {
  return k.element_tag[e] <= r.step_tag;
}

void grow_bits(brindor::bit_vector& bits, std::size_t n) {
  if (bits.size() < n && !bits.resize(n)) throw std::bad_alloc();
}

// The per-slot arrays of the bookkeeping cover n element slots.
void cover_element_slots(quad_refiner& r, std::size_t n) {
  if (r.live_seq.size() < n) {
    if (!r.live_seq.reserve(n, 2) || !r.live_seq.resize(n, quad_refiner::NOT_LISTED)) throw std::bad_alloc();
  }
  grow_bits(r.active_mark, n);
  grow_bits(r.dirty_mark, n);
}

// Sequence numbers that have run out start again from the list's ranks, which keeps the
// list's order: a number only orders the entries.
void renumber_live_elements(quad_refiner& r) noexcept {
  const unsigned* d = r.live_elements.data();
  const std::size_t size = r.live_elements.size();
  for (std::size_t i = 0; i < size; ++i) r.live_seq[d[i]] = static_cast<quad_refiner::seq_type>(i);
  r.next_seq = static_cast<quad_refiner::seq_type>(size);
}

void list_element(quad_refiner& r, std::uint32_t e) {
  if (r.next_seq == quad_refiner::NOT_LISTED) renumber_live_elements(r);
  r.live_elements.push_back(e);
  r.live_seq[e] = r.next_seq++;
}

// Whether the metric update of the new nodes can run in this Refine step at all.
bool metric_update_enabled(const quad_refiner& r) noexcept {
  return r.max_gradation < brindor::LARGEST_DOUBLE && brindor::metric_is_valid(r.uniform_metric);
}

// Adds e, not marked yet, to the dirty list (its mark may need room).
void add_dirty(quad_refiner& r, std::uint32_t e) {
  if (e >= r.dirty_mark.size()) grow_bits(r.dirty_mark, std::size_t(e) + 1);
  r.dirty_mark.set(e);
  r.dirty.push_back(e);
}

inline void mark_dirty(quad_refiner& r, std::uint32_t e) {
  if (!r.dirty_mark.test(e)) add_dirty(r, e);  // the test is false beyond the marks
}

// The helper tests of the step, answered at once while the refinement has no helpers.
bool holds_helper(const quad_refiner& r, const Delaunay_T3& k, std::uint32_t e) noexcept {
  return !r.helpers.nodes.empty() && holds_core_helper(r, k, e);
}
bool inside_helpers(const quad_refiner& r, const Delaunay_T3& k, std::uint32_t e) noexcept {
  return !r.helpers.nodes.empty() && inside_core_helpers(r, k, e);
}

void clear_dirty(quad_refiner& r) noexcept {
  for (std::size_t i = 0; i < r.dirty.size(); ++i) r.dirty_mark.reset(r.dirty[i]);
  r.dirty.clear();
}

// Step 2: live_elements brought up to date with the mesh.
// Removed elements leave the list, which keeps its order. They are free slots, so they
// are found among the pool's free list and placed in the list by their sequence numbers
// (the list is sorted by them); the entries between them move down in blocks.
void drop_removed_elements(quad_refiner& r, const Delaunay_T3& k, std::size_t n) {
  const brindor::mesh_store_T3::element_pool::slot_list& free = k.connectivity.free_list;
  const zorv::dense1D<quad_refiner::seq_type>& seq = r.live_seq;
  zorv::dense1D<unsigned>& at = r.vertex_order;  // scratch: positions of the removed entries
  at.clear();
  unsigned* d = r.live_elements.data();
  const std::size_t size = r.live_elements.size();
  for (std::size_t i = 0; i < free.size(); ++i) {
    const std::uint64_t f = free[i];
    if (f >= n || !is_listed(r, static_cast<std::uint32_t>(f)) || k.element_tag[f] != REMOVED_TAG) continue;
    const std::uint64_t key = seq[f];
    const unsigned* p = std::lower_bound(d, d + size, key, [&seq](unsigned e, std::uint64_t v) { return seq[e] < v; });
    at.push_back(static_cast<unsigned>(p - d));
  }
  if (at.empty()) return;
  for (std::size_t i = 0; i < at.size(); ++i) r.live_seq[d[at[i]]] = quad_refiner::NOT_LISTED;
  std::sort(at.begin(), at.end());
  std::size_t write = at[0];
  for (std::size_t i = 0; i < at.size(); ++i) {
    const std::size_t from = std::size_t(at[i]) + 1;
    const std::size_t to = i + 1 < at.size() ? std::size_t(at[i + 1]) : size;
    if (to > from) std::memmove(d + write, d + from, (to - from) * sizeof(unsigned));
    write += to - from;
  }
  r.live_elements.resize(write);
}

void update_live_elements(quad_refiner& r, Delaunay_T3& k, std::size_t n) {
  // The sequence numbers take the room the store reserved for the refinement's elements
  // at once: growing them by doubling would hold both copies for a moment.
  if (r.step_count == 0) (void)r.live_seq.reserve(k.connectivity.col_capacity());
  cover_element_slots(r, n);
  if (r.step_count == 0) {
    // Reservations for the whole Refine step; a reservation that fails shows as a growth
    // failure later.
    (void)r.front_edges.reserve(n);
    (void)r.live_elements.reserve(k.connectivity.col_capacity());  // the refinement's room, never copied
    (void)r.frozen.reserve(k.connectivity.col_capacity());
    (void)r.node_to_patch.reserve(k.pos.col_capacity());
    r.live_elements.clear();
    for (std::size_t e = 0; e < n; ++e)
      if (k.colors[e] < FREE_SLOT) list_element(r, static_cast<std::uint32_t>(e));
    r.step_tag = k.current_tag;
    ++k.current_tag;
    for (std::size_t i = 0; i < r.live_elements.size(); ++i)
      brindor::set_or_append(k.element_tag, r.live_elements[i], k.current_tag);
    r.frozen.clear();
    if (!r.frozen.resize(n)) throw std::bad_alloc();
    for (std::size_t e = 0; e < n; ++e) r.frozen.set(e);
    return;
  }
  if (brindor::store_detail::has_reusable_slot(k.connectivity)) drop_removed_elements(r, k, n);
  // Slots free at the last step and live now, then the columns added since.
  for (std::size_t i = 0; i < r.freed_elements.size(); ++i) {
    const std::uint32_t f = r.freed_elements[i];
    if (f < n && f < k.colors.size() && k.colors[f] < FREE_SLOT && !is_listed(r, f)) list_element(r, f);
  }
  for (std::size_t e = r.frozen.size(); e < n; ++e)
    if (k.colors[e] < FREE_SLOT && !is_listed(r, static_cast<std::uint32_t>(e)))
      list_element(r, static_cast<std::uint32_t>(e));
}

// Step 3: the free slots as they are now.
void record_free_slots(quad_refiner& r, const Delaunay_T3& k) {
  const brindor::mesh_store_T3::element_pool::slot_list& list = k.connectivity.free_list;
  if (!r.freed_elements.resize(list.size())) throw std::bad_alloc();
  for (std::size_t i = 0; i < list.size(); ++i) r.freed_elements[i] = static_cast<unsigned>(list[i]);
}

// The unfrozen listed elements of `from` not yet in list_a, appended to it; triangles
// inside the core helpers (which never border the front) are left out.
void gather_unfrozen(quad_refiner& r, const Delaunay_T3& k, const zorv::dense1D<unsigned>& from) {
  for (std::size_t i = 0; i < from.size(); ++i) {
    const std::uint32_t e = from[i];
    if (!is_listed(r, e) || r.frozen.test(e) || r.active_mark.test(e) || inside_helpers(r, k, e)) continue;
    r.active_mark.set(e);
    r.list_a.push_back(e);
  }
}

// Step 4: the elements created since the last step are unfrozen.
void unfreeze_new_elements(quad_refiner& r, Delaunay_T3& k, std::size_t n) {
  if (!r.frozen.resize(n)) throw std::bad_alloc();
  const bool local = r.incremental && r.step_count > 0;
  if (!local) {
    for (std::size_t i = 0; i < r.live_elements.size(); ++i) {
      const std::uint32_t e = r.live_elements[i];
      if (k.element_tag[e] > r.step_tag) r.frozen.reset(e);
    }
  } else {
    for (std::size_t i = 0; i < r.touched.size(); ++i) {
      const std::uint32_t e = r.touched[i];
      if (is_listed(r, e) && k.element_tag[e] > r.step_tag) r.frozen.reset(e);
    }
  }
  if (r.incremental) {
    // The unfrozen listed elements: those unfrozen after the last step plus the new ones,
    // in the list's order (increasing sequence numbers).
    // Both the active list and the live list are in that order already: only the
    // touched elements appended after them are sorted, then merged in.
    r.list_a.clear();
    gather_unfrozen(r, k, local ? r.active : r.live_elements);
    const std::size_t in_order = r.list_a.size();
    if (local) gather_unfrozen(r, k, r.touched);
    for (std::size_t i = 0; i < r.list_a.size(); ++i) r.active_mark.reset(r.list_a[i]);
    const zorv::dense1D<quad_refiner::seq_type>& seq = r.live_seq;
    const auto by_seq = [&seq](unsigned a, unsigned b) { return seq[a] < seq[b]; };
    unsigned* list = r.list_a.data();
    std::sort(list + in_order, list + r.list_a.size(), by_seq);
    std::inplace_merge(list, list + in_order, list + r.list_a.size(), by_seq);
    std::swap(r.active, r.list_a);
    // Elements whose stored quality may now be stale, for the next local quality refresh.
    if (r.qualities_refreshed && metric_update_enabled(r))
      for (std::size_t i = 0; i < r.touched.size(); ++i) mark_dirty(r, r.touched[i]);
  }
  for (std::size_t i = 0; i < r.touched.size(); ++i) r.touched_mark.reset(r.touched[i]);
  r.touched.clear();
}

// Keeps the unfrozen entries of `active`, in order.
void drop_frozen_from_active(quad_refiner& r) noexcept {
  unsigned* d = r.active.data();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < r.active.size(); ++i)
    if (!r.frozen.test(d[i])) d[kept++] = d[i];
  r.active.resize(kept);
}

// Whether the segment between nodes a and b is longer than `cap` in the metric, as the
// pair test asks; a segment that cannot be traced is not (a failed trace rejects nothing).
// In direct mode the trace's end metrics are the interpolations at the two nodes, which
// are the node metrics themselves, and its length is their end-metric length: that is
// compared without the two location walks.
bool node_segment_longer(brindor::background_mesh_mgr& source, const Delaunay_T3& k, std::uint32_t a,
                         std::uint32_t b, double cap) {
  const double* pa = k.pos.matrix.col(a);
  const double* pb = k.pos.matrix.col(b);
  if (source.direct_mode) {
    const double e[2] = {pb[0] - pa[0], pb[1] - pa[1]};
    return brindor::metric_length_above(e, brindor::metric_at(k.metrics, a), brindor::metric_at(k.metrics, b), cap);
  }
  std::uint32_t ea = NONE, eb = NONE;
  metric ma, mb;
  if (!brindor::trace_segment_T3(source, pa, ea, ma, pb, eb, mb, cap)) return false;
  return brindor::traced_length(source) > cap;
}

// Steps 6 to 8: the pairs of triangles across the front's inner sides that make good
// quadrangles are frozen, best first.
void freeze_good_pairs(quad_refiner& r, Delaunay_T3& k, const zorv::dense1D<std::uint64_t>& front) {
  const zorv::dense2D<double>& pos = k.pos.matrix;
  const zorv::dense2D<double>& metrics = k.metrics;
  const zorv::dense2D<unsigned>& conn = k.connectivity.matrix;
  const zorv::dense2D<unsigned>& neigh = k.neighbors.matrix;
  brindor::background_mesh_mgr& source = r.sources->background_metric_source();
  r.pair_candidates.clear();
  for (std::size_t f = 0; f < front.size(); ++f) {
    const std::uint32_t e = static_cast<std::uint32_t>(front[f] / SIDES);
    const unsigned j = static_cast<unsigned>(front[f] % SIDES);
    const unsigned* ce = conn.col(e);
    const unsigned* ne = neigh.col(e);
    for (unsigned s = 0; s < 3; ++s) {
      if (s == j) continue;
      const std::uint32_t m = ne[s];
      if (!valid_element(k, m) || r.frozen.test(m)) continue;
      const unsigned* nm = neigh.col(m);
      const unsigned back = nm[0] == e ? 0u : nm[1] == e ? 1u : nm[2] == e ? 2u : NO_SIDE;
      if (back == NO_SIDE) continue;
      const unsigned* cm = conn.col(m);
      const std::uint32_t quad[4] = {ce[s], ce[NEXT[s]], cm[back], cm[NEXT[back]]};
      if (holds_helper(r, k, e) || holds_helper(r, k, m)) continue;  // helpers never freeze
      const double q = brindor::shape_quality_aniso_Q4(r.pair_measure, pos, metrics, quad);
      if (!(q > PAIR_QUALITY_FLOOR)) continue;
      bool too_long = false;
      for (unsigned u = 0; u < 4 && !too_long; ++u) {
        const std::uint32_t a = quad[u];
        const std::uint32_t b = quad[(u + 1) % 4];
        if (brindor::is_hard_edge(k.hard_marks, a, b)) continue;
        too_long = node_segment_longer(source, k, a, b, r.length_factor);
      }
      if (too_long) continue;
      r.pair_candidates.push_back({-q, SIDES * e + s});
    }
  }
  pair_candidate* c = r.pair_candidates.data();
  std::sort(c, c + r.pair_candidates.size(), [](const pair_candidate& a, const pair_candidate& b) {
    return a.minus_quality < b.minus_quality || (a.minus_quality == b.minus_quality && a.half_edge < b.half_edge);
  });
  for (std::size_t i = 0; i < r.pair_candidates.size(); ++i) {
    const std::uint32_t e = static_cast<std::uint32_t>(c[i].half_edge / SIDES);
    const std::uint32_t m = neigh(static_cast<std::size_t>(c[i].half_edge % SIDES), e);
    if (r.frozen.test(e) || r.frozen.test(m)) continue;
    r.frozen.set(e);
    r.frozen.set(m);
  }
}

// Step 9: the inner sides of the old unfrozen front triangles are measured for the split
// of the last iteration.
void record_long_front_sides(quad_refiner& r, Delaunay_T3& k, const zorv::dense1D<std::uint64_t>& front) {
  const zorv::dense2D<unsigned>& conn = k.connectivity.matrix;
  const zorv::dense2D<unsigned>& neigh = k.neighbors.matrix;
  for (std::size_t f = 0; f < front.size(); ++f) {
    const std::uint32_t e = static_cast<std::uint32_t>(front[f] / SIDES);
    const unsigned j = static_cast<unsigned>(front[f] % SIDES);
    if (!is_old(r, k, e) || r.frozen.test(e)) continue;
    for (unsigned s = 0; s < 3; ++s) {
      if (s == j) continue;
      const std::uint32_t m = neigh(s, e);
      if (!valid_element(k, m) || r.frozen.test(m)) continue;
      const unsigned* c = conn.col(e);
      if (is_core_helper(r, c[NEXT[s]]) || is_core_helper(r, c[PREV[s]])) continue;
      record_long_edge_T3(r, k, c[NEXT[s]], c[PREV[s]], r.length_factor);
    }
  }
}

// Step 10: the front triangles that survived the last insertions unchanged are frozen with
// their old neighbours beside them (not across the front side itself).
void give_up_unchanged_front(quad_refiner& r, const Delaunay_T3& k, const zorv::dense1D<std::uint64_t>& front) {
  const zorv::dense2D<unsigned>& neigh = k.neighbors.matrix;
  for (std::size_t f = 0; f < front.size(); ++f) {
    const std::uint32_t e = static_cast<std::uint32_t>(front[f] / SIDES);
    const unsigned j = static_cast<unsigned>(front[f] % SIDES);
    if (!is_old(r, k, e)) continue;
    // A triangle of a helper is not given up: its helpers go at the next release instead.
    if (holds_helper(r, k, e)) {
      note_reached_helpers(r, k, e);
      continue;
    }
    r.frozen.set(e);
    for (unsigned s = 0; s < 3; ++s) {
      if (s == j) continue;
      const std::uint32_t m = neigh(s, e);
      if (!valid_element(k, m) || !is_old(r, k, m)) continue;
      if (holds_helper(r, k, m))
        note_reached_helpers(r, k, m);
      else
        r.frozen.set(m);
    }
  }
}

void clear_trace(brindor::background_mesh_mgr& mgr) noexcept {
  mgr.trace_points.clear();
  mgr.trace_metrics.clear();
  mgr.trace_ids.clear();
  mgr.trace_lengths.clear();
}

// ---- the metric update ----

// The stored quality of live element e from the current positions and metrics (the
// kernel's form of the shape quality, bitwise equal, which measures a triangle whose
// corners share one metric once instead of three times).
void refresh_quality(Delaunay_T3& k, std::uint32_t e) noexcept {
  k.qualities[e] = brindor::cavity_shape_quality_T3(k.shape_work, k.pos.matrix, k.metrics, k.connectivity.matrix.col(e));
}

// The balls of the kept nodes first (their elements go into ball_set), as the refresh of
// the whole patch starts.
void refresh_kept_balls(quad_refiner& r, Delaunay_T3& k) {
  r.ball_set.clear();
  const zorv::dense1D<unsigned>& kept = r.kept_nodes.values();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::uint32_t v = kept[i];
    if (v >= k.node_element.size() || k.node_element[v] == NONE) continue;
    r.gradation_scratch.ball_elements.clear();
    k.work_stack.clear();
    const std::size_t before = r.ball_set.size();
    std::uint8_t closed = 0;
    (void)brindor::get_node_ball_hashed_T3(v, k.node_element[v], k.connectivity.matrix, k.neighbors.matrix,
                                           r.ball_set, closed, k.work_stack, k.stamps);
    for (std::size_t b = before; b < r.ball_set.size(); ++b) {
      r.gradation_scratch.ball_elements.push_back(r.ball_set[b]);
      refresh_quality(k, r.ball_set[b]);
    }
  }
}

// The refresh of every live element, the kept nodes' balls first.
void refresh_all_live_qualities(quad_refiner& r, Delaunay_T3& k) {
  refresh_kept_balls(r, k);
  for (std::size_t i = 0; i < r.live_elements.size(); ++i) {
    const std::uint32_t e = r.live_elements[i];
    if (!r.ball_set.contains(e)) refresh_quality(k, e);
  }
}

// Takes the core helpers out of the patch's node graph: no node has a helper for a
// neighbour, and a helper has none, as in the local form (the metric update never sees
// them). Nothing when the refinement has no helpers.
void drop_helpers_from_graph(quad_refiner& r) noexcept {
  if (r.helpers.nodes.empty() || r.patch_graph_offsets.empty()) return;
  unsigned* offsets = r.patch_graph_offsets.data();
  unsigned* adj = r.patch_graph_nodes.data();
  const std::size_t vertices = r.patch_graph_offsets.size() - 1;
  unsigned kept = 0;
  unsigned begin = offsets[0];
  for (std::size_t v = 0; v < vertices; ++v) {
    const unsigned end = offsets[v + 1];
    offsets[v] = kept;
    if (!is_core_helper(r, r.patch_to_node[v]))
      for (unsigned a = begin; a < end; ++a)
        if (!is_core_helper(r, r.patch_to_node[adj[a]])) adj[kept++] = adj[a];
    begin = end;
  }
  offsets[vertices] = kept;
  r.patch_graph_nodes.resize(kept);
}

// The whole-patch form: the live columns renumbered, their node graph, the metrics and
// the refresh of every live quality.
std::int32_t update_metrics_whole_patch(quad_refiner& r, Delaunay_T3& k, const zorv::dense1D<unsigned>& new_nodes) {
  r.patch_connectivity.clear();
  if (!brindor::append_columns_by_ids(k.connectivity.matrix, r.live_elements, r.patch_connectivity))
    return REFINE_OUT_OF_MEMORY;
  if (r.patch_connectivity.empty() && !r.patch_connectivity.resize(3, 0)) return REFINE_OUT_OF_MEMORY;
  zorv::dense1D<unsigned> ids = r.patch_connectivity.as_vector();
  const int renumbered = brindor::compress_indices(ids, r.patch_to_node, r.node_to_patch, true);
  if (renumbered < 0) return renumbered;
  r.patch_graph_offsets.clear();
  r.patch_graph_nodes.clear();
  if (r.patch_connectivity.cols() != 0) {
    int g = brindor::connectivity_to_graph(r.patch_connectivity, r.element_graph_offsets, r.element_graph_nodes);
    if (g < 0) return g;
    g = brindor::node_graph_of_elements(r.element_graph_offsets, r.element_graph_nodes, r.patch_graph_offsets,
                                        r.patch_graph_nodes);
    if (g < 0) return g;
  }
  drop_helpers_from_graph(r);
  const std::int32_t count = brindor::set_new_node_metrics(
      k.pos.matrix, k.metrics, k.node_element, r.patch_graph_offsets, r.patch_graph_nodes, r.patch_to_node,
      r.node_to_patch, new_nodes, r.kept_nodes, r.gradation_scratch, r.uniform_metric, r.max_gradation,
      brindor::background_cover_T3(*r.sources));
  if (count > 0) refresh_all_live_qualities(r, k);
  return count;
}

// The new nodes' metrics before the metric update, which changes no other node's metric in
// the local form (no kept nodes). False when the copy cannot grow.
bool snapshot_metrics(quad_refiner& r, const Delaunay_T3& k, const zorv::dense1D<unsigned>& new_nodes) {
  r.metrics_before.clear();
  if (!r.metrics_before.reserve(3 * new_nodes.size())) return false;
  for (std::size_t i = 0; i < new_nodes.size(); ++i) {
    const std::uint32_t v = new_nodes[i];
    if (v >= k.metrics.cols()) continue;
    const double* m = k.metrics.col(v);
    for (unsigned row = 0; row < 3; ++row) r.metrics_before.push_back(m[row]);
  }
  return true;
}

// Whether the new nodes' metrics kept every bit through the metric update.
bool metrics_unchanged(const quad_refiner& r, const Delaunay_T3& k, const zorv::dense1D<unsigned>& new_nodes) noexcept {
  std::size_t at = 0;
  for (std::size_t i = 0; i < new_nodes.size(); ++i) {
    const std::uint32_t v = new_nodes[i];
    if (v >= k.metrics.cols()) continue;
    if (std::memcmp(k.metrics.col(v), r.metrics_before.data() + at, 3 * sizeof(double)) != 0) return false;
    at += 3;
  }
  return true;
}

// Debug aid of a skipped refresh: counts a failure when an element the refresh would have
// measured holds another quality than it would have written.
void count_stale_qualities(quad_refiner& r, Delaunay_T3& k) {
  for (std::size_t i = 0; i < r.dirty.size(); ++i) {
    const std::uint32_t e = r.dirty[i];
    if (!is_listed(r, e)) continue;
    const double q = brindor::cavity_shape_quality_T3(k.shape_work, k.pos.matrix, k.metrics,
                                                       k.connectivity.matrix.col(e));
    const double stored = brindor::stored_quality_T3(k, e);
    if (std::memcmp(&q, &stored, sizeof q) != 0) {
      ++r.list_check_failures;
      return;
    }
  }
}

// The row of node v in triangle column c, or -1.
int row_of(const unsigned* c, std::uint32_t v) noexcept { return c[0] == v ? 0 : c[1] == v ? 1 : c[2] == v ? 2 : -1; }

// The local form. The graph holds the new nodes that lie in live elements, numbered in the
// order the whole patch's first-seen numbering gives them (by the rank of their first
// live element, then their row in it), each with its adjacency in the whole graph's order
// (its live elements by rank, their nodes by row, each once); then their other neighbours,
// which are fixed and whose own adjacency is never read. Only free vertices are corrected
// and only their adjacency is visited, so the propagation makes the same pushes and pops
// and writes the same metrics as on the whole patch. The qualities refreshed are those of
// the elements written or touching a changed node since the last refresh.
std::int32_t update_metrics_local(quad_refiner& r, Delaunay_T3& k, const zorv::dense1D<unsigned>& new_nodes) {
  const zorv::dense2D<unsigned>& conn = k.connectivity.matrix;
  const zorv::dense1D<quad_refiner::seq_type>& seq = r.live_seq;
  r.list_a.clear();
  r.vertex_nodes.clear();
  r.sort_keys.clear();
  r.ball_start.clear();
  r.ball_start.push_back(0);
  for (std::size_t i = 0; i < new_nodes.size(); ++i) {
    const std::uint32_t v = new_nodes[i];
    if (v >= k.node_element.size() || k.node_element[v] == NONE) continue;
    r.ball_scratch.clear();
    // Only the set of the ball matters here: its live triangles are sorted below.
    if (!turn_node_fan_T3(v, k.node_element[v], conn, k.neighbors.matrix, r.ball_scratch)) {
      r.ball_scratch.clear();
      std::uint8_t closed = 0;
      (void)brindor::get_node_ball_T3(v, k.node_element[v], conn, k.neighbors.matrix, r.ball_scratch, closed,
                                      k.work_stack, k.stamps);
    }
    // The live triangles of the ball by sequence number (all distinct), sorted by insertion
    // on a copy of their numbers: balls hold a handful of triangles.
    const std::size_t start = r.list_a.size();
    const unsigned* fan = r.ball_scratch.data();
    const std::size_t fan_size = r.ball_scratch.size();
    for (std::size_t b = 0; b < fan_size; ++b)
      if (is_listed(r, fan[b])) r.list_a.push_back(fan[b]);
    const std::size_t count = r.list_a.size() - start;
    if (count == 0) continue;  // in no live element: not in the patch
    unsigned* ball = r.list_a.data() + start;
    const auto* sq = seq.data();
    for (std::size_t b = 1; b < count; ++b) {
      const unsigned e = ball[b];
      const auto key = sq[e];
      std::size_t at = b;
      for (; at > 0 && sq[ball[at - 1]] > key; --at) ball[at] = ball[at - 1];
      ball[at] = e;
    }
    const unsigned* c = conn.col(ball[0]);
    const std::uint64_t row = c[0] == v ? 0u : c[1] == v ? 1u : 2u;
    r.sort_keys.push_back((std::uint64_t(sq[ball[0]]) << ROW_BITS) | row);
    r.vertex_nodes.push_back(v);
    r.ball_start.push_back(static_cast<unsigned>(r.list_a.size()));
  }
  const std::size_t k_new = r.vertex_nodes.size();
  if (!r.vertex_order.resize(k_new)) return REFINE_OUT_OF_MEMORY;
  for (std::size_t i = 0; i < k_new; ++i) r.vertex_order[i] = static_cast<unsigned>(i);
  const zorv::dense1D<std::uint64_t>& keys = r.sort_keys;
  std::sort(r.vertex_order.begin(), r.vertex_order.end(), [&keys](unsigned a, unsigned b) { return keys[a] < keys[b]; });

  // Local numbering: the new nodes first, their neighbours as they are met.
  const std::size_t node_count = k.node_slots();
  if (r.node_to_patch.size() < node_count) {
    if (!r.node_to_patch.reserve(node_count, 2) || !r.node_to_patch.resize(node_count, NONE))
      return REFINE_OUT_OF_MEMORY;
  }
  r.patch_to_node.clear();
  r.patch_graph_offsets.clear();
  r.patch_graph_nodes.clear();
  for (std::size_t i = 0; i < k_new; ++i) {
    const std::uint32_t v = r.vertex_nodes[r.vertex_order[i]];
    r.node_to_patch[v] = static_cast<unsigned>(r.patch_to_node.size());
    r.patch_to_node.push_back(v);
  }
  // Each ball triangle adds at most its two other corners: the adjacency lists are written
  // through raw pointers into that much room, cut to their length afterwards.
  // Each local node records the last adjacency that took it, so that a list takes a node
  // once, at its first occurrence.
  const std::size_t most_nodes = k_new + 2 * r.list_a.size();
  if (!r.patch_graph_nodes.resize(2 * r.list_a.size()) || !r.patch_graph_offsets.reserve(r.list_a.size() + 1) ||
      !r.patch_to_node.reserve(most_nodes) || !r.patch_listed_by.resize(most_nodes))
    return REFINE_OUT_OF_MEMORY;
  unsigned* to_patch = r.node_to_patch.data();
  unsigned* adj = r.patch_graph_nodes.data();
  unsigned* listed_by = r.patch_listed_by.data();
  for (std::size_t i = 0; i < most_nodes; ++i) listed_by[i] = 0;
  const unsigned* balls = r.list_a.data();
  const unsigned* ball_start = r.ball_start.data();
  const bool helpers = !r.helpers.nodes.empty();
  std::size_t written = 0;
  r.patch_graph_offsets.push_back(0);
  for (std::size_t i = 0; i < k_new; ++i) {
    const unsigned idx = r.vertex_order[i];
    const std::uint32_t v = r.vertex_nodes[idx];
    const unsigned mark = static_cast<unsigned>(i + 1);
    for (unsigned b = ball_start[idx]; b < ball_start[idx + 1]; ++b) {
      const unsigned* c = conn.col(balls[b]);
      for (unsigned row = 0; row < 3; ++row) {
        const std::uint32_t u = c[row];
        if (u == v || (helpers && is_core_helper(r, u))) continue;
        unsigned lu = to_patch[u];
        if (lu == NONE) {
          lu = static_cast<unsigned>(r.patch_to_node.size());
          to_patch[u] = lu;
          r.patch_to_node.push_back(u);
        }
        if (listed_by[lu] == mark) continue;
        listed_by[lu] = mark;
        adj[written++] = lu;
      }
    }
    r.patch_graph_offsets.push_back(static_cast<unsigned>(written));
  }
  r.patch_graph_nodes.resize(written);
  for (std::size_t i = k_new; i < r.patch_to_node.size(); ++i)
    r.patch_graph_offsets.push_back(static_cast<unsigned>(r.patch_graph_nodes.size()));

  if (!snapshot_metrics(r, k, new_nodes)) return REFINE_OUT_OF_MEMORY;
  const std::int32_t count = brindor::set_new_node_metrics(
      k.pos.matrix, k.metrics, k.node_element, r.patch_graph_offsets, r.patch_graph_nodes, r.patch_to_node,
      r.node_to_patch, new_nodes, r.kept_nodes, r.gradation_scratch, r.uniform_metric, r.max_gradation,
      brindor::background_cover_T3(*r.sources));
  for (std::size_t i = 0; i < r.patch_to_node.size(); ++i) r.node_to_patch[r.patch_to_node[i]] = NONE;
  if (count <= 0) return count;

  if (!r.qualities_refreshed) {
    refresh_all_live_qualities(r, k);
    r.qualities_refreshed = true;
    clear_dirty(r);
    return count;
  }
  // Only the new nodes' metrics changed: their live elements, and the elements written
  // since the last refresh, are the ones whose qualities can differ.
  for (std::size_t b = 0; b < r.list_a.size(); ++b) mark_dirty(r, r.list_a[b]);
  if (metrics_unchanged(r, k, new_nodes)) {
    // No metric changed since the insertions: every quality written since the last refresh
    // was measured on the metrics of now, as the refresh would measure it.
    if (r.verify_lists) count_stale_qualities(r, k);
    clear_dirty(r);
    return count;
  }
  refresh_kept_balls(r, k);
  for (std::size_t i = 0; i < r.dirty.size(); ++i) {
    const std::uint32_t e = r.dirty[i];
    if (is_listed(r, e) && !r.ball_set.contains(e)) refresh_quality(k, e);
  }
  clear_dirty(r);
  return count;
}

}  // namespace

bool turn_node_fan_T3(std::uint32_t v, std::uint32_t s, const zorv::dense2D<unsigned>& conn,
                      const zorv::dense2D<unsigned>& neigh, zorv::dense1D<unsigned>& out) {
  const std::size_t slots = conn.cols();
  if (s >= slots) return false;
  const int i = row_of(conn.col(s), v);
  if (i < 0) return false;
  out.push_back(s);
  std::size_t budget = slots;
  const unsigned first_sides[2] = {NEXT[i], PREV[i]};
  for (unsigned way = 0; way < 2; ++way) {
    std::uint32_t prev = s;
    std::uint32_t e = neigh(first_sides[way], s);
    while (e != NONE) {
      // Back at s: closed when s has the last triangle across its other side at v.
      if (e == s) return way == 0 && neigh(first_sides[1], s) == prev;
      if (e >= slots || budget-- == 0) return false;
      const int j = row_of(conn.col(e), v);
      if (j < 0) return false;
      out.push_back(e);
      const std::uint32_t a = neigh(NEXT[j], e);
      const std::uint32_t b = neigh(PREV[j], e);
      std::uint32_t next;
      if (a == prev && b != prev)
        next = b;
      else if (b == prev && a != prev)
        next = a;
      else
        return false;
      prev = e;
      e = next;
    }
  }
  return true;
}

// The slow part of note_touched_element: e is not noted yet (its mark may need room).
void note_new_touched_element(quad_refiner& r, std::uint32_t e) {
  if (e >= r.touched_mark.size()) grow_bits(r.touched_mark, std::size_t(e) + 1);
  r.touched_mark.set(e);
  r.touched.push_back(e);
}

void collect_front_edges_T3(quad_refiner& r, const Delaunay_T3& k, const zorv::dense1D<unsigned>& list,
                            zorv::dense1D<std::uint64_t>& out) {
  out.clear();
  bool found = false;
  // Nothing but `out` changes here: the tables are read through raw pointers.
  const unsigned* conn = k.connectivity.matrix.data();
  const std::size_t conn_ld = k.connectivity.matrix.ld();
  const unsigned* neigh = k.neighbors.matrix.data();
  const std::size_t neigh_ld = k.neighbors.matrix.ld();
  const brindor::bit_vector::word_type* frozen_words = r.frozen.words();
  const std::size_t frozen_bits = r.frozen.size();
  constexpr std::size_t WORD_BITS = brindor::bit_vector::WORD_BITS;
  const auto frozen = [frozen_words, frozen_bits](std::uint32_t e) {
    return e < frozen_bits && ((frozen_words[e / WORD_BITS] >> (e % WORD_BITS)) & 1u) != 0;
  };
  const unsigned* items = list.data();
  const std::size_t count = list.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t e = items[i];
    if (frozen(e)) continue;
    const unsigned* c = conn + conn_ld * e;
    const unsigned* nb = neigh + neigh_ld * e;
    for (unsigned s = 0; s < 3; ++s) {
      if (nb[s] == NONE || frozen(nb[s])) {  // a missing neighbour counts as frozen
        out.push_back(SIDES * e + s);
      } else if (r.hard_edge_fronts && brindor::is_hard_edge(k.hard_marks, c[NEXT[s]], c[PREV[s]])) {
        found = true;
        out.push_back(SIDES * e + s);
      }
    }
  }
  r.hard_edge_fronts = found ? 1 : 0;
}

void record_long_edge_T3(quad_refiner& r, Delaunay_T3& k, std::uint32_t a, std::uint32_t b, double threshold) {
  if (a > b) std::swap(a, b);
  if (brindor::is_hard_edge(k.hard_marks, a, b)) return;
  const node_pair key(a, b);
  if (r.long_edges.count(key) != 0) return;
  const double* pa = k.pos.matrix.col(a);
  const double* pb = k.pos.matrix.col(b);
  const metric ma = brindor::metric_at(k.metrics, a);
  const metric mb = brindor::metric_at(k.metrics, b);
  brindor::background_mesh_mgr& source = r.sources->background_metric_source();
  double length = 0.0;
  if (source.direct_mode || source.locator == nullptr) {
    const double e[2] = {pb[0] - pa[0], pb[1] - pa[1]};
    length = brindor::metric_length(e, ma, mb, false);
  } else {
    brindor::mesh_locator& loc = *source.locator;
    const double p[2] = {pa[0], pa[1]};
    const std::uint32_t near = loc.find_close_node(p);
    std::uint32_t e = near != NONE && near < loc.node_elements().size() ? loc.node_elements()[near] : NONE;
    const bool located = e != NONE && brindor::locate_point_T3(loc.positions(), loc.connectivity(), loc.neighbors(), p,
                                                               e, brindor::EDGE_TOLERANCE,
                                                               source.walk_draw) == brindor::locate_result::found;
    bool ok = false;
    if (located) {
      clear_trace(source);
      brindor::trace_push_point_T3(source, pa, ma);
      if (brindor::walk_segment_T3(source, pa, pb, e, NO_CAP)) {
        if (!(brindor::traced_length(source) > NO_CAP)) brindor::trace_push_point_T3(source, pb, mb);
        ok = true;
      } else {
        ok = brindor::sample_segment_T3(source, pa, pb, e, ma, mb, NO_CAP);
      }
    } else {
      ok = brindor::sample_segment_T3(source, pa, pb, NONE, ma, mb, NO_CAP);
    }
    if (!ok) return;
    length = brindor::traced_length(source);
  }
  if (length > threshold) r.long_edges[key] = length;
}

std::int32_t sort_front_edges_T3(quad_refiner& r, const Delaunay_T3& k, zorv::dense1D<std::uint64_t>& half_edges) {
  r.front_keys.clear();
  if (!r.front_keys.reserve(half_edges.size())) return REFINE_OUT_OF_MEMORY;
  const zorv::dense2D<unsigned>& conn = k.connectivity.matrix;
  for (std::size_t i = 0; i < half_edges.size(); ++i) {
    const std::uint64_t h = half_edges[i];
    const unsigned* c = conn.col(static_cast<std::size_t>(h / SIDES));
    const unsigned j = static_cast<unsigned>(h % SIDES);
    r.front_keys.push_back({std::min(c[NEXT[j]], c[PREV[j]]), h});
  }
  front_key* keys = r.front_keys.data();
  std::sort(keys, keys + r.front_keys.size(), [](const front_key& a, const front_key& b) {
    return a.node < b.node || (a.node == b.node && a.half_edge < b.half_edge);
  });
  for (std::size_t i = 0; i < half_edges.size(); ++i) half_edges[i] = keys[i].half_edge;
  return 0;
}

std::int32_t update_new_node_metrics_T3(quad_refiner& r, Delaunay_T3& k, const zorv::dense1D<unsigned>& new_nodes) {
  // The local form reads the graph of the new nodes only; kept nodes, which the whole
  // patch's numbering also orders, never exist in the refinement, but would need it.
  if (r.incremental && r.kept_nodes.empty()) return update_metrics_local(r, k, new_nodes);
  return update_metrics_whole_patch(r, k, new_nodes);
}

std::int32_t refine_step_T3(quad_refiner& r, Delaunay_T3& k, const zorv::dense1D<unsigned>& new_nodes,
                            zorv::dense1D<std::uint64_t>& front) {
  front.clear();
  const std::size_t n = k.element_slots();
  update_live_elements(r, k, n);
  record_free_slots(r, k);
  unfreeze_new_elements(r, k, n);
  const zorv::dense1D<unsigned>& walk = r.incremental ? r.active : r.live_elements;
  const std::uint8_t hard_edge_fronts = r.hard_edge_fronts;
  collect_front_edges_T3(r, k, walk, front);
  if (clear_front_helpers(r, k, front)) {
    // Helpers deleted next to the front: the lists take the new triangles in.
    const std::size_t m = k.element_slots();
    update_live_elements(r, k, m);
    record_free_slots(r, k);
    unfreeze_new_elements(r, k, m);
    r.hard_edge_fronts = hard_edge_fronts;
    collect_front_edges_T3(r, k, walk, front);
  }
  freeze_good_pairs(r, k, front);
  if (r.collect_long_edges) record_long_front_sides(r, k, front);
  give_up_unchanged_front(r, k, front);
  if (r.incremental) drop_frozen_from_active(r);
  collect_front_edges_T3(r, k, walk, front);
  const std::int32_t sorted = sort_front_edges_T3(r, k, front);
  if (sorted < 0) return sorted;
  if (!new_nodes.empty() && metric_update_enabled(r)) return update_new_node_metrics_T3(r, k, new_nodes);
  return 0;
}

bool refiner_lists_consistent(const quad_refiner& r, const Delaunay_T3& k) {
  const std::size_t n = k.element_slots();
  std::size_t live = 0;
  for (std::size_t e = 0; e < n; ++e) {
    const bool in_domain = k.colors[e] < FREE_SLOT;
    if (in_domain) ++live;
    if (in_domain != is_listed(r, static_cast<std::uint32_t>(e))) return false;
  }
  if (live != r.live_elements.size()) return false;
  for (std::size_t i = 1; i < r.live_elements.size(); ++i)
    if (!(r.live_seq[r.live_elements[i - 1]] < r.live_seq[r.live_elements[i]])) return false;
  if (!r.incremental) return true;
  std::size_t a = 0;
  for (std::size_t i = 0; i < r.live_elements.size(); ++i) {
    const std::uint32_t e = r.live_elements[i];
    if (r.frozen.test(e) || inside_helpers(r, k, e)) continue;
    if (a >= r.active.size() || r.active[a] != e) return false;
    ++a;
  }
  return a == r.active.size();
}

}  // namespace durmont
