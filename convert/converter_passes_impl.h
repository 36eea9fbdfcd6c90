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
// 64-bit keys (the rank of the gain as a float, then key0), sorted ascending (decreasing
// gain, equal gains by increasing key0), and applied in that order, a merge only while both
// of its triangles are unchanged (still live triangles: no stamps are kept). Eight bytes a merge: the new
// quadrangle's quality is measured again when the merge is applied.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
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
  if (!store_detail::reserve_element_releases(mesh, n)) throw std::bad_alloc();
}
inline bool is_queued_gain(double gain, double threshold) noexcept {
  return gain > threshold && std::isfinite(gain) && gain <= double(std::numeric_limits<float>::max());
}

// The order of the pairing pass, decreasing gain (in single precision) and equal gains by
// increasing key0, as the ascending order of one integer per merge: the rank of the gain
// among the floats from the threshold up to the largest float, above the bits of key0.
// Above a threshold of 1 the ranks take 30 bits and key0 (4 e + side, e below 2^32) at
// most 34; a lower threshold on a store too large for one word ranks pairs of words.
class pairing_order {
 public:
  using wide_key = std::pair<std::uint64_t, std::uint64_t>;

  pairing_order(double threshold, std::size_t slots) noexcept {
    // The largest float at most the threshold: every queued gain rounds to it or above.
    constexpr float largest = std::numeric_limits<float>::max();
    float low = largest;  // a threshold of NaN or above every float queues nothing
    if (threshold < -double(largest)) {
      low = std::numeric_limits<float>::lowest();
    } else if (threshold < double(largest)) {
      low = static_cast<float>(threshold);
      if (static_cast<double>(low) > threshold) low = std::nextafter(low, std::numeric_limits<float>::lowest());
    }
    const std::uint64_t ranks = std::uint64_t(float_key(largest)) - float_key(low) + 1;
    const std::uint64_t largest_key0 = 4 * std::uint64_t(slots);
    key_bits_ = static_cast<unsigned>(std::bit_width(largest_key0));
    packed_ = key_bits_ + std::bit_width(ranks) <= 64;
  }
  bool packed() const noexcept { return packed_; }

  template <class Key>
  Key key(float gain, std::uint64_t key0) const noexcept {
    const std::uint64_t rank = rank_of(gain);
    if constexpr (std::is_same_v<Key, wide_key>)
      return wide_key{rank, key0};
    else
      return (rank << key_bits_) | key0;
  }
  std::uint64_t key0(std::uint64_t k) const noexcept { return k & ((std::uint64_t(1) << key_bits_) - 1); }
  std::uint64_t key0(const wide_key& k) const noexcept { return k.second; }
  float gain(std::uint64_t k) const noexcept { return gain_of(k >> key_bits_); }
  float gain(const wide_key& k) const noexcept { return gain_of(k.first); }

 private:
  // Order-preserving image of a float (not NaN) among the 32-bit integers; both zeros are one.
  static std::uint32_t float_key(float f) noexcept {
    if (f == 0.0f) f = 0.0f;
    const std::uint32_t u = std::bit_cast<std::uint32_t>(f);
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
  }
  static float key_float(std::uint32_t k) noexcept {
    return std::bit_cast<float>((k & 0x80000000u) ? (k & 0x7FFFFFFFu) : ~k);
  }
  static std::uint64_t rank_of(float gain) noexcept {
    return float_key(std::numeric_limits<float>::max()) - float_key(gain);
  }
  static float gain_of(std::uint64_t rank) noexcept {
    return key_float(float_key(std::numeric_limits<float>::max()) - static_cast<std::uint32_t>(rank));
  }

  unsigned key_bits_ = 0;
  bool packed_ = false;
};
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
  if (!stamp_slots) return true;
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
  const std::size_t n = slot_count();
  if (n == 0) return 0.0;
  const converter_detail::restore_flag restore{pairs_only, pairs_only};
  const converter_detail::restore_flag restore_stamping{stamp_slots, stamp_slots};
  pairs_only = 1;
  // No stamps: a merge turns one triangle into a quadrangle and frees the other slot, which
  // no merge takes again, so a merge whose triangles changed finds them no longer live
  // triangles; the liveness tests of the application decide as the stamps would.
  stamp_slots = 0;
  reset_converter();
  converter_detail::reserve_removals(mesh, n / 2 + 1);  // each merge removes one of two triangles
  const converter_detail::pairing_order order(gain_threshold, n);
  double best = 0.0;
  if (order.packed())
    best = run_pairing<std::uint64_t>(order, counts);
  else
    best = run_pairing<converter_detail::pairing_order::wide_key>(order, counts);
  reset_converter();
  return best;
}

template <class Eng, class Meas, class Bon>
template <class Key>
double tria_to_quad_converter<Eng, Meas, Bon>::run_pairing(const converter_detail::pairing_order& order,
                                                           op_counts& counts) {
  const std::size_t n = slot_count();
  std::vector<Key> keys;
  candidate_list list;
  // At most one merge per side shared by two triangles, so never more than 3n / 2: the list
  // never moves while it grows, and room it does not fill is never written.
  keys.reserve(3 * n / 2 + 1);
  for (std::uint32_t e = 0; e < n; ++e) {
    if (!is_live_tria(e)) continue;
    list.clear();
    generate_around_tria(e, false, list);
    for (std::size_t c = 0; c < list.size(); ++c) {
      triad t = list[c];
      if (static_cast<op_tag>(t.kind) != op_tag::merge_trias) continue;
      const double gain = evaluate_merge_trias(t);
      if (converter_detail::is_queued_gain(gain, gain_threshold))
        keys.push_back(order.template key<Key>(static_cast<float>(gain), t.keys[0]));
    }
  }
  std::sort(keys.begin(), keys.end());
  double best = 0.0;
  id_list removed, created;
  // The merges are applied in gain order, all over the mesh: the tables of a merge a few
  // places ahead are fetched early.
  constexpr std::size_t PREFETCH_AHEAD = 8;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (k + PREFETCH_AHEAD < keys.size()) {
      const std::size_t ahead = static_cast<std::size_t>(order.key0(keys[k + PREFETCH_AHEAD]) / 4);
      __builtin_prefetch(mesh_connect().col(ahead));
      __builtin_prefetch(mesh_neighbors().col(ahead));
    }
    triad t{kind_of(op_tag::merge_trias), 0u, {order.key0(keys[k]), UNUSED_KEY, UNUSED_KEY}};
    if (!apply_candidate_tq(t, removed, created)) continue;
    const double g = static_cast<double>(order.gain(keys[k]));
    if (g > best) best = g;
    ++counts[kind_of(op_tag::merge_trias)];
  }
  return best;
}

}  // namespace brindor
