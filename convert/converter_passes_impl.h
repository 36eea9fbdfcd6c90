// The two passes of the converter, the scoring of candidate lists, the application with
// its stamp bookkeeping and the reset (included by the file that instantiates the
// converter).
//
// Greedy pass: every live element generates its candidates (not de-duplicated), each is
// scored and queued when its gain is above the threshold; the best entry is popped and
// applied unless stale; after each application the ring of the created elements generates
// again (sorted and de-duplicated) and is scored.
//
// Pairing pass: the merges of every pair of live triangles are scored once into a list of
// (-gain as float, key0), sorted ascending (decreasing gain, equal gains by increasing
// key0), and applied in that order with stamp 0, so a merge is made only while both of its
// triangles are unchanged.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "convert/tria_to_quad_converter.h"
#include "mesh/topology.h"

namespace brindor {

namespace converter_detail {
// A gain that may be queued: above the threshold, finite, and finite in single precision.
// Gives the container a new empty body, releasing its storage; without memory for the new
// body it is only emptied.
template <class C>
void release_storage(C& c) noexcept {
  try {
    c.clear_hard();
  } catch (...) {
    c.clear();
  }
}
// Puts a flag back to its value when the scope ends, also on an exception.
struct restore_flag {
  std::uint8_t& flag;
  std::uint8_t saved;
  ~restore_flag() { flag = saved; }
};
// Room in the element pools' free lists for n removals, made once before a pass, so that
// no removal during the pass grows a list.
template <class Engine>
void reserve_removals(Engine& mesh, std::size_t n) {
  if (!mesh.connectivity.reserve_releases(n) || !mesh.neighbors.reserve_releases(n)) throw std::bad_alloc();
}
inline bool is_queued_gain(double gain, double threshold) noexcept {
  return gain > threshold && std::isfinite(gain) && gain <= double(std::numeric_limits<float>::max());
}
}  // namespace converter_detail

template <class Eng, class Meas, class Bon>
tria_to_quad_converter<Eng, Meas, Bon>::tria_to_quad_converter(Eng& engine, Meas& m, Bon& b)
    : mesh(engine), measurer(m), bonus(b) {}

template <class Eng, class Meas, class Bon>
void tria_to_quad_converter<Eng, Meas, Bon>::reset_converter() noexcept {
  applied_set.clear();
  converter_detail::release_storage(stamps);
  stamp = 0;
  old_elements.clear();
  new_elements.clear();
  inner_edges.clear();
  ball.clear();
  polygon.clear();
  link_a.clear();
  link_b.clear();
  new_qualities.clear();
}

template <class Eng, class Meas, class Bon>
void tria_to_quad_converter<Eng, Meas, Bon>::destroy_converter_arrays() noexcept {
  reset_converter();
  for (auto* m : {&old_elements, &new_elements, &inner_edges}) converter_detail::release_storage(*m);
  for (auto* l : {&ball, &polygon, &link_a, &link_b}) converter_detail::release_storage(*l);
  converter_detail::release_storage(new_qualities);
  converter_detail::release_storage(corner_cache);
}

template <class Eng, class Meas, class Bon>
void tria_to_quad_converter<Eng, Meas, Bon>::evaluate_candidates(const candidate_list& list, candidate_queue& queue) {
  for (std::size_t n = 0; n < list.size(); ++n) {
    triad copy = list[n];
    double gain = 0.0;
    if (copy.kind < OP_KIND_COUNT) gain = evaluate_kind(copy);
    if (converter_detail::is_queued_gain(gain, gain_threshold)) queue.push(static_cast<float>(gain), copy);
  }
}

template <class Eng, class Meas, class Bon>
bool tria_to_quad_converter<Eng, Meas, Bon>::apply_candidate_tq(triad& t, id_list& removed, id_list& created) {
  removed.clear();
  created.clear();
  if (t.kind >= OP_KIND_COUNT) return false;
  if (!apply_kind(t, removed, created)) return false;
  ++stamp;
  const std::size_t n = slot_count();
  if (stamps.size() < n && !stamps.resize(n, 0u)) throw std::bad_alloc();
  for (const unsigned e : removed) stamps[e] = stamp;
  for (const unsigned e : created) stamps[e] = stamp;
  return true;
}

template <class Eng, class Meas, class Bon>
bool tria_to_quad_converter<Eng, Meas, Bon>::apply_candidate(triad& t, id_list& removed, id_list& created) {
  if (!apply_candidate_tq(t, removed, created)) return false;
  if constexpr (!COUNT_BONUS) {
    if (!bonus.topo.mgr.empty()) {
      add_current_angles_Q4(bonus.topo.mgr, -1.0, old_elements);
      add_current_angles_Q4(bonus.topo.mgr, +1.0, new_elements);
    }
  }
  return true;
}

template <class Eng, class Meas, class Bon>
double tria_to_quad_converter<Eng, Meas, Bon>::convert_with_bonus_prod3(op_counts& counts) {
  counts.fill(0);
  double best = 0.0;
  candidate_list list;
  candidate_queue queue;
  const std::size_t n = slot_count();
  if (n == 0) return 0.0;
  reset_converter();
  if (!stamps.reserve(mesh_connect().col_capacity(), 1) || !stamps.resize(n, 0u)) throw std::bad_alloc();
  converter_detail::reserve_removals(mesh, n);

  {
    // The scoring leaves the mesh as it is, so the corner counts hold for the whole loop
    // (the cache is sized at the first quadrangle's corners).
    corner_cache.clear();
    const converter_detail::restore_flag cache_off{corner_cache_on, 0};
    corner_cache_on = 1;
    for (std::uint32_t e = 0; e < n; ++e) {
      if (e >= slot_count() || mesh.colors[e] == FREE_SLOT) continue;
      list.clear();
      if (mesh_connect().col(e)[3] == NONE)
        generate_around_tria(e, false, list);
      else if (!skip_quads)
        generate_around_quad(e, false, list);
      evaluate_candidates(list, queue);
    }
  }
  converter_detail::release_storage(corner_cache);

  id_list removed, created, ring;
  std::uint64_t applied = 0;
  while (!queue.empty()) {
    if (applied >= max_ops) break;
    const scored_candidate top = queue.pop();
    const double g = static_cast<double>(top.gain);
    triad copy = top.candidate;
    if (!apply_candidate(copy, removed, created)) continue;
    if (g > best) best = g;
    if (copy.kind < OP_KIND_COUNT) ++counts[copy.kind];
    ++applied;
    if (pairs_only) continue;
    element_ring_Q4(mesh, {created.data(), created.size()}, ring);
    list.clear();
    for (const unsigned r : ring) {
      if (!is_live(r)) continue;
      if (mesh_connect().col(r)[3] == NONE)
        generate_around_tria(r, true, list);
      else if (!skip_quads)
        generate_around_quad(r, true, list);
    }
    sort_unique_candidates(list);
    evaluate_candidates(list, queue);
    const op_tag k = static_cast<op_tag>(copy.kind);
    if (k != op_tag::remesh_pentagon && k != op_tag::remesh_hexagon && k != op_tag::remesh_hexagon_trias)
      applied_set.clear();
  }
  reset_converter();
  return best;
}

template <class Eng, class Meas, class Bon>
double tria_to_quad_converter<Eng, Meas, Bon>::convert_with_bonus_tq(op_counts& counts) {
  counts.fill(0);
  double best = 0.0;
  const std::size_t n = slot_count();
  if (n == 0) return 0.0;
  const converter_detail::restore_flag restore{pairs_only, pairs_only};
  pairs_only = 1;
  reset_converter();
  // The score list: (-gain as float, key0), with the new quadrangle's quality beside it.
  struct score {
    float neg_gain;
    std::uint64_t key0;
    double quality;
  };
  std::vector<score> scores;
  candidate_list list;
  if (!stamps.reserve(n, 1) || !stamps.resize(n, 0u)) throw std::bad_alloc();
  // At most one merge per side shared by two triangles, so never more than 3n / 2: the list
  // never moves while it grows, and room it does not fill is never written.
  scores.reserve(3 * n / 2 + 1);
  converter_detail::reserve_removals(mesh, n / 2 + 1);  // each merge removes one of two triangles
  for (std::uint32_t e = 0; e < n; ++e) {
    if (!is_live_tria(e)) continue;
    list.clear();
    generate_around_tria(e, false, list);
    for (std::size_t c = 0; c < list.size(); ++c) {
      triad t = list[c];
      if (static_cast<op_tag>(t.kind) != op_tag::merge_trias) continue;
      const double gain = evaluate_merge_trias(t);
      if (converter_detail::is_queued_gain(gain, gain_threshold))
        scores.push_back(score{-static_cast<float>(gain), t.keys[0], last_merge_quality_});
    }
  }
  std::sort(scores.begin(), scores.end(), [](const score& a, const score& b) {
    return a.neg_gain < b.neg_gain || (a.neg_gain == b.neg_gain && a.key0 < b.key0);
  });
  id_list removed, created;
  // The merges are applied in gain order, all over the mesh: the tables of a merge a few
  // places ahead are fetched early.
  constexpr std::size_t PREFETCH_AHEAD = 8;
  for (std::size_t k = 0; k < scores.size(); ++k) {
    if (k + PREFETCH_AHEAD < scores.size()) {
      const std::size_t ahead = static_cast<std::size_t>(scores[k + PREFETCH_AHEAD].key0 / 4);
      __builtin_prefetch(stamps.data() + ahead);
      __builtin_prefetch(mesh_connect().col(ahead));
      __builtin_prefetch(mesh_neighbors().col(ahead));
    }
    const score& sc = scores[k];
    triad t{kind_of(op_tag::merge_trias), 0u, {sc.key0, UNUSED_KEY, UNUSED_KEY}};
    merge_quality_hint_ = sc.quality;
    const bool applied = apply_candidate_tq(t, removed, created);
    merge_quality_hint_ = std::numeric_limits<double>::quiet_NaN();
    if (!applied) continue;
    const double g = -static_cast<double>(sc.neg_gain);
    if (g > best) best = g;
    ++counts[kind_of(op_tag::merge_trias)];
  }
  reset_converter();
  return best;
}

}  // namespace brindor
