// Small pieces shared by the converter's operation kinds beyond the pair merge: reading an
// element's corners, walking a node ball, filling the old and new patch matrices, the
// bonus references, the commit of a patch, and trial nodes that are added for a score or
// an application and taken back exactly (an appended slot is cut off again, a reused free
// slot goes back on the free list with its old position), so that an evaluation, or an
// application whose commit is refused, leaves the store as it found it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

#include "convert/bonus_policies.h"
#include "convert/polygon_filling.h"
#include "convert/tria_to_quad_converter.h"
#include "measures/background_mesh.h"
#include "measures/metric_algebra.h"
#include "mesh/append_helpers.h"
#include "mesh/mesh_store.h"
#include "mesh/patch_commit.h"
#include "mesh/topology.h"

namespace brindor::converter_ops {

inline constexpr std::uint32_t NONE = 0xFFFFFFFFu;

// Corner count of an element column (3 for a triangle).
inline unsigned corner_count(const unsigned* c) noexcept { return c[3] == NONE ? 3u : 4u; }
// Position of node v in the element column; corner_count when absent.
inline unsigned position_of(const unsigned* c, std::uint32_t v) noexcept {
  const unsigned n = corner_count(c);
  unsigned i = 0;
  while (i < n && c[i] != v) ++i;
  return i;
}
// The node that follows v in the element (NONE when v is not one of its nodes).
inline std::uint32_t next_after(const unsigned* c, std::uint32_t v) noexcept {
  const unsigned n = corner_count(c);
  const unsigned i = position_of(c, v);
  return i < n ? c[(i + 1) % n] : NONE;
}
inline double fold(double L) noexcept { return L < 1.0 ? L : 1.0 / L; }

// The ball of node v, counter-clockwise from the element the store links to v, into the
// converter's `ball`. False when v has no element or the walk broke.
template <class C>
bool walk_ball(C& cv, std::uint32_t v, std::uint8_t& closed) {
  cv.ball.clear();
  closed = 0;
  if (v >= cv.mesh.node_element.size()) return false;
  const std::uint32_t start = cv.mesh.node_element[v];
  if (start == NONE || !cv.is_live(start)) return false;
  return get_node_ball_walk_mixed(v, start, cv.mesh_connect(), cv.mesh_neighbors(), cv.ball, closed) == 0;
}

// The element columns of the listed ids appended to old_elements.
template <class C>
void copy_old(C& cv, std::span<const std::uint32_t> ids) {
  if (!append_columns_by_ids(cv.mesh_connect(), ids, cv.old_elements)) throw std::bad_alloc();
}
template <class C>
void copy_old(C& cv, const zorv::dense1D<unsigned>& ids) {
  copy_old(cv, std::span<const std::uint32_t>(ids.data(), ids.size()));
}
// One new element (a triangle with d = NONE) appended to new_elements.
template <class C>
void push_new(C& cv, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d = NONE) {
  const std::uint32_t ids[4] = {a, b, c, d};
  if (!push_back_Q4(ids, cv.new_elements)) throw std::bad_alloc();
}

// Smallest of 1 and the stored qualities of the listed elements.
template <class C>
double old_quality(const C& cv, std::span<const std::uint32_t> ids) noexcept {
  double q = 1.0;
  for (const std::uint32_t e : ids)
    if (!(cv.mesh.qualities[e] >= q)) q = cv.mesh.qualities[e];  // a NaN is kept
  return q;
}
template <class C>
double quality_floor(const C& cv, double q_old) noexcept {
  const double f = q_old * cv.old_quality_factor;
  return f > cv.min_new_quality ? f : cv.min_new_quality;
}
// The old quality may be replaced: at least 1e-12 and a number.
inline bool usable_old_quality(double q) noexcept { return q >= converter_defaults::MIN_OLD_QUALITY; }

// The bonus references from old_elements, in the converter's instance.
template <class C>
void set_references(C& cv) {
  if constexpr (C::COUNT_BONUS)
    set_bonus_tq_reference(cv.bonus, cv.old_elements);
  else
    set_bonus_reference_Q4(cv.bonus, cv.old_elements);
}

// The topology record of a removed node set to zero, of a new node to a fresh record
// (product bonus only, and only when the records are kept).
template <class C>
void zero_topo_record(C& cv, std::uint32_t v) noexcept {
  if constexpr (!C::COUNT_BONUS) {
    auto& mgr = cv.bonus.topo.mgr;
    if (v < mgr.size()) mgr.records[v] = topo_quality{0.0f, 0.0f, 0.0f};
  }
}
template <class C>
void fresh_topo_record(C& cv, std::uint32_t v) noexcept {
  if constexpr (!C::COUNT_BONUS) {
    if (!cv.bonus.topo.mgr.empty()) reset_topo_node(cv.bonus, v);
  }
}

// Replaces the removed elements by new_elements; the ids of the new elements into created.
template <class C>
bool commit(C& cv, const zorv::dense1D<unsigned>& removed, zorv::dense1D<unsigned>& created) {
  return commit_patch_checked_mixed(cv.mesh, removed, cv.new_elements, created);
}

// True when every listed element has one colour (a patch never spans two sub-domains).
template <class C>
bool one_colour(const C& cv, std::span<const std::uint32_t> ids) noexcept {
  for (const std::uint32_t e : ids)
    if (cv.mesh.colors[e] != cv.mesh.colors[ids[0]]) return false;
  return true;
}
// True when every listed id is a live element, and no two are the same.
template <class C>
bool distinct_live(const C& cv, std::span<const std::uint32_t> ids) noexcept {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!cv.is_live(ids[i])) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (ids[j] == ids[i]) return false;
  }
  return true;
}

// The node budget: room for n more nodes; n nodes added; n nodes removed.
inline constexpr std::uint64_t UNLIMITED_NODES = 4294967295u;
template <class C>
bool budget_allows(const C& cv, std::uint64_t n) noexcept {
  return cv.node_budget == nullptr || *cv.node_budget == UNLIMITED_NODES || *cv.node_budget >= n;
}
template <class C>
void spend_nodes(C& cv, std::uint64_t n) noexcept {
  if (cv.node_budget && *cv.node_budget != UNLIMITED_NODES) *cv.node_budget -= std::min(n, *cv.node_budget);
}
template <class C>
void refund_nodes(C& cv, std::uint64_t n) noexcept {
  if (cv.node_budget && *cv.node_budget != UNLIMITED_NODES)
    *cv.node_budget = std::min<std::uint64_t>(*cv.node_budget + n, UNLIMITED_NODES - 1);
}

// A node added for a trial or an application, with what is needed to take it back.
struct added_node {
  std::uint32_t id = NONE;
  std::size_t old_slots = 0;
  double old_pos[2] = {0.0, 0.0};
};

// Adds a node at p with metric m, or with the background metric at p when the converter
// asks for it and one is found. id NONE when memory runs out (store unchanged).
template <class C>
added_node add_node_at(C& cv, const double p[2], const metric& m) {
  added_node out;
  double mm[3] = {m(0, 0), m(0, 1), m(1, 1)};
  if (cv.background_metric) {
    metric b;
    if (background_metric_at_point(cv.mesh.background_source, p, b)) {
      mm[0] = b(0, 0);
      mm[1] = b(0, 1);
      mm[2] = b(1, 1);
    }
  }
  auto& store = cv.mesh;
  out.old_slots = store.node_slots();
  const std::size_t reuse = store.pos.free_list.size();
  if (reuse > 0) {
    const std::uint32_t slot = store.pos.free_list[reuse - 1];
    if (slot < out.old_slots) {
      out.old_pos[0] = store.pos.matrix(0, slot);
      out.old_pos[1] = store.pos.matrix(1, slot);
    }
  }
  out.id = add_node_Q4(store, p, mm);
  return out;
}

// Takes back a node added by add_node_at that belongs to no element: the store's node
// arrays as they were before the addition.
template <class Store>
void take_back(Store& store, const added_node& n) noexcept {
  if (n.id == NONE) return;
  if (n.id >= n.old_slots) {
    store.node_element.resize(n.old_slots);
    store.metrics.resize(3, n.old_slots);
    store.pos.matrix.resize(2, n.old_slots);
    return;
  }
  store.pos.matrix(0, n.id) = n.old_pos[0];
  store.pos.matrix(1, n.id) = n.old_pos[1];
  store.pos.free_list.push_back_n(n.id, 1);  // the list keeps the capacity it had before the pop
  store.pos.free_flags.set(n.id);
  store.node_element[n.id] = NONE;
  for (unsigned r = 0; r < 3; ++r) store.metrics(r, n.id) = 0.0;
}

// Up to two nodes added for one patch, in order (count 0 when one could not be made).
struct new_nodes {
  added_node node[2];
  unsigned count = 0;
};
template <class C>
void take_back_all(C& cv, const new_nodes& nn) noexcept {
  for (unsigned i = nn.count; i > 0; --i) take_back(cv.mesh, nn.node[i - 1]);
}

// Adds the nodes at xy[i] with metric m[i], i < n <= 2, in order; all or none (count 0).
template <class C>
new_nodes add_nodes_at(C& cv, const double (&xy)[2][2], const metric (&m)[2], unsigned n) {
  new_nodes nn;
  for (unsigned i = 0; i < n && i < 2; ++i) {
    nn.node[i] = add_node_at(cv, xy[i], m[i]);
    if (nn.node[i].id == NONE) {
      take_back_all(cv, nn);
      nn.count = 0;
      return nn;
    }
    nn.count = i + 1;
  }
  return nn;
}

// The mean of the listed nodes.
template <class C>
void centroid_of(const C& cv, std::span<const std::uint32_t> ids, double p[2]) noexcept {
  p[0] = p[1] = 0.0;
  for (const std::uint32_t v : ids) {
    p[0] += cv.mesh_pos()(0, v);
    p[1] += cv.mesh_pos()(1, v);
  }
  p[0] /= double(ids.size());
  p[1] /= double(ids.size());
}

}  // namespace brindor::converter_ops

namespace brindor::converter_ops {

// True when no node of the ring appears twice (a ring through a node twice would give
// elements with a repeated corner).
inline bool distinct_nodes(std::span<const std::uint32_t> ring) noexcept {
  for (std::size_t i = 0; i < ring.size(); ++i) {
    if (ring[i] == NONE) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (ring[j] == ring[i]) return false;
  }
  return true;
}

// The element across side k of e and the side of that element which faces e; false when
// there is none or the table is not symmetric there.
template <class C>
bool across(const C& cv, std::uint32_t e, unsigned k, std::uint32_t& n, unsigned& f) noexcept {
  n = cv.mesh_neighbors().col(e)[k];
  if (n == NONE || !cv.is_live(n)) return false;
  f = neighbor_local_index(cv.mesh, n, e);
  return f < corner_count(cv.mesh_connect().col(n));
}

}  // namespace brindor::converter_ops

namespace brindor::converter_ops {

// The best filling of the polygon (templates when asked, fans round the trial centre c when
// it exists), scored against bonus references set from old_elements; c is taken back
// before returning, also on an exception. The variant (NO_VARIANT when none passed).
template <class C, class Polygon>
std::uint64_t best_filling(C& cv, const Polygon& ring, const added_node& c, double floor, bool templates,
                           double& score) {
  std::uint64_t best = NO_VARIANT;
  score = 0.0;
  try {
    set_references(cv);
    best_polygon_variant(converter_polygon_filling(cv), ring, c.id, floor, templates, best, score);
  } catch (...) {
    take_back(cv.mesh, c);
    throw;
  }
  take_back(cv.mesh, c);
  return best;
}

// Trial nodes scored by the product bonus get a fresh angle record first and a zero record
// afterwards (nothing with the count bonus, or when the records are not kept).
template <class C>
void fresh_trial_records(C& cv, const new_nodes& nn) {
  if constexpr (!C::COUNT_BONUS)
    for (unsigned i = 0; i < nn.count; ++i) reset_fan_centre(cv.bonus, nn.node[i].id);
}
template <class C>
void clear_trial_records(C& cv, const new_nodes& nn) noexcept {
  if constexpr (!C::COUNT_BONUS)
    for (unsigned i = 0; i < nn.count; ++i) clear_fan_centre(cv.bonus, nn.node[i].id);
}

// The gain `score` computes with the trial nodes nn in the mesh; the nodes are taken back
// afterwards, also when `score` throws. A NaN gain counts as 0.
template <class C, class Score>
double gain_with_trial_nodes(C& cv, const new_nodes& nn, Score&& score) {
  double gain = 0.0;
  try {
    gain = score();
  } catch (...) {
    clear_trial_records(cv, nn);
    take_back_all(cv, nn);
    throw;
  }
  take_back_all(cv, nn);
  return gain == gain ? gain : 0.0;
}

// Runs `build_and_commit` with the new nodes nn in the mesh; when it throws or its commit is
// refused the nodes are taken back, so the mesh is as it was. True when the commit was made.
template <class C, class Commit>
bool commit_with_new_nodes(C& cv, const new_nodes& nn, Commit&& build_and_commit) {
  bool done = false;
  try {
    done = build_and_commit();
  } catch (...) {
    take_back_all(cv, nn);
    throw;
  }
  if (!done) take_back_all(cv, nn);
  return done;
}

// Replaces the removed elements by variant k of the polygon (round c for a fan); when the
// variant does not exist or the commit is refused, c is taken back and the mesh is as it was.
template <class C, class Polygon>
bool commit_filling(C& cv, const Polygon& ring, const added_node& c, std::uint64_t k,
                    const zorv::dense1D<unsigned>& removed, zorv::dense1D<unsigned>& created) {
  bool done = false;
  try {
    done = polygon_variant_quads(ring, c.id, k, cv.new_elements) && commit(cv, removed, created);
  } catch (...) {
    take_back(cv.mesh, c);
    throw;
  }
  if (!done) take_back(cv.mesh, c);
  return done;
}

}  // namespace brindor::converter_ops
