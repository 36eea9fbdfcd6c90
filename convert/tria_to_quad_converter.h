// The triangle-to-quad converter: edits the mixed mesh of a quad engine by local operations
// that each replace a small patch of elements by another (two triangles by a quadrangle, a
// polygon by a template filling, a node ball by fewer or more elements). Every possible
// operation is a candidate (a `triad`) of one of 21 kinds; its evaluation scores it by a
// gain, B * b_new / b_old (blended qualities of the new and the old patch times a bonus),
// and its application performs it.
//
// Two passes drive generation, scoring and application:
// - `convert_with_bonus_tq`, the pairing pass of the conversion drivers: every merge of two
//   triangles is scored once, and the merges whose gain is above the threshold are applied
//   in order of decreasing gain (equal gains by increasing key0) while both triangles are
//   unchanged;
// - `convert_with_bonus_prod3`, the greedy best-first pass of the quad optimiser: a
//   priority queue of scored candidates (converter_types.h), lazy invalidation by element
//   stamps, and regeneration round every applied operation.
//
// Invalidation: `stamp` counts the operations applied since the last reset; an applied
// operation writes it into the stamps of the slots it removed and created, and a candidate
// generated at an earlier stamp is stale as soon as one slot it depends on (or a neighbour
// of one) carries a larger stamp.
//
// The converter refers to the engine, the measurer and the bonus, and reads the engine's
// arrays at each use (they may be replaced or grow during a pass); it owns its stamps, its
// applied set and its scratch arrays, which keep their storage between candidates.
//
// Kind 0 (the pair merge) is a member; the other kinds live in one file per group of
// operations (node removal, polygon re-meshing, ...) and are reached through the dispatch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>

#include "calvast/delaunay_q4.h"
#include "convert/bonus_policies.h"
#include "convert/converter_types.h"
#include "measures/face_kinds.h"
#include "measures/quality_measurer.h"
#include "mesh/bit_vector.h"
#include "mesh/element_types.h"
#include "mesh/hard_entity_marker.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

namespace converter_detail {
class pairing_order;
}

using measurer_Q4 = quality_measurer_global<Delaunay_Q4, durev::face_mix>;
using bonus_topo_Q4 = bonus_topo<durev::face_mix>;
using bonus_constraint_rate_Q4 = bonus_constraint_rate<Delaunay_Q4>;
using bonus_prod3_Q4 = bonus_prod3<durev::face_mix, Delaunay_Q4>;

// Defaults of the converter's settings.
struct converter_defaults {
  static constexpr double MIN_NEW_QUALITY = 1e-12;
  static constexpr double OLD_QUALITY_FACTOR = 1e-12;
  static constexpr double GAIN_THRESHOLD = 1.01;
  static constexpr std::uint64_t MAX_OPS = 4294967295u;
  // An old patch whose worst stored quality is below this is never replaced.
  static constexpr double MIN_OLD_QUALITY = 1e-12;
  // A quadrangle diagonal is compared with the unit length after this factor (1/sqrt 2).
  static constexpr double DIAGONAL_FACTOR = 0.7071067811865476;
};

template <class Engine, class Measurer, class Bonus>
class tria_to_quad_converter {
 public:
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;
  static constexpr std::uint32_t FREE_SLOT = 0xFFFFFFFEu;
  static constexpr std::uint64_t UNUSED_KEY = triad::UNUSED_KEY;
  // True for the instance whose bonus is the count bonus alone.
  static constexpr bool COUNT_BONUS = std::is_same_v<Bonus, bonus_tq>;

  using id_list = zorv::dense1D<unsigned>;
  using candidate_list = zorv::dense1D<triad>;

  tria_to_quad_converter(Engine& engine, Measurer& m, Bonus& b);
  tria_to_quad_converter(const tria_to_quad_converter&) = delete;
  tria_to_quad_converter& operator=(const tria_to_quad_converter&) = delete;
  ~tria_to_quad_converter() { destroy_converter_arrays(); }

  // ---- the engine's arrays, read at each use ----
  zorv::dense2D<double>& mesh_pos() const noexcept { return mesh.pos.matrix; }
  zorv::dense2D<unsigned>& mesh_connect() const noexcept { return mesh.connectivity.matrix; }
  zorv::dense2D<unsigned>& mesh_neighbors() const noexcept { return mesh.neighbors.matrix; }
  hard_entity_marker& mesh_hard() const noexcept { return mesh.hard_marks; }

  Engine& mesh;
  Measurer& measurer;
  Bonus& bonus;

  zorv::dense1D<std::uint32_t> stamps;  // per element slot: stamp of the last change
  std::uint32_t stamp = 0;              // operations applied since the last reset
  std::uint8_t stamp_slots = 1;         // applications stamp their slots (the pairing pass needs none)
  const bit_vector* locked_elements = nullptr;
  const bit_vector* locked_nodes = nullptr;
  kind_element_set applied_set;         // re-meshings of kinds 3, 4, 5 applied
  zorv::dense2D<unsigned> old_elements;  // 4 rows: what the candidate removes
  zorv::dense2D<unsigned> new_elements;  // 4 rows: what it creates
  zorv::dense2D<unsigned> inner_edges;   // 2 rows: scratch of template fillings
  id_list ball;
  id_list polygon;
  id_list link_a;
  id_list link_b;
  zorv::dense1D<double> new_qualities;
  // Corner counts found while the greedy pass generates its first candidates (the mesh does
  // not change then): per element slot and corner, one byte (live triangles << 4 | other
  // elements) of the corner's ball, or UNKNOWN_CORNER; a ball with 15 or more of either is
  // searched each time. Every element of a ball has the same ball at that node, so one
  // search serves all of them.
  static constexpr std::uint8_t UNKNOWN_CORNER = 0xFFu;
  static constexpr unsigned CORNER_COUNT_BITS = 4;
  zorv::dense1D<std::uint8_t> corner_cache;
  std::uint8_t corner_cache_on = 0;

  // ---- settings, written by the caller between construction and a pass ----
  double min_new_quality = converter_defaults::MIN_NEW_QUALITY;
  double old_quality_factor = converter_defaults::OLD_QUALITY_FACTOR;
  double gain_threshold = converter_defaults::GAIN_THRESHOLD;
  std::uint8_t pairs_only = 0;
  std::uint8_t skip_quads = 0;
  std::uint8_t node_inserting = 1;
  std::uint8_t node_removing = 1;
  std::uint8_t edge_swapping = 1;
  std::uint8_t quads_only = 0;
  std::uint8_t background_metric = 0;
  std::uint64_t max_ops = converter_defaults::MAX_OPS;
  // Nodes the operations may still add, shared with the caller: an operation that adds
  // nodes needs them in the budget and takes them out, one that removes nodes gives them
  // back. Null, or the value 4294967295, means unlimited (never changed).
  std::uint64_t* node_budget = nullptr;

  // ---- passes ----
  // The greedy pass; fills the counts and returns the largest applied gain (0.0 if none).
  double convert_with_bonus_prod3(op_counts& counts);
  // The pairing pass; the same results.
  double convert_with_bonus_tq(op_counts& counts);
  // Scores every candidate of the list and queues those above the threshold (a gain that
  // is not finite, or whose single-precision form is not, is never queued).
  void evaluate_candidates(const candidate_list& list, candidate_queue& queue);
  // Applies the candidate and, on success, stamps the removed and created slots (and, in
  // the instance of the product bonus, moves the angle sums).
  bool apply_candidate(triad& t, id_list& removed, id_list& created);
  bool apply_candidate_tq(triad& t, id_list& removed, id_list& created);
  // Empties the pass state: applied set, stamps (storage freed), stamp 0, scratch arrays.
  void reset_converter() noexcept;
  // Releases the owned arrays.
  void destroy_converter_arrays() noexcept;

  // ---- candidates (generation and ordering) ----
  void generate_around_tria(std::uint32_t e, bool regenerating, candidate_list& list);
  void generate_around_quad(std::uint32_t e, bool regenerating, candidate_list& list);
  void sort_unique_candidates(candidate_list& list) const;
  std::int32_t compare_candidates(const triad& a, const triad& b) const noexcept;
  std::int32_t compare_quad_pair_candidates(const triad& a, const triad& b) const noexcept;
  // Side classes of element e: 0 no neighbour, hard side or a neighbour that is not a live
  // element; 6 a live triangle across; 7 a live quadrangle across.
  void classify_sides(std::uint32_t e, unsigned cls[4], unsigned& nq, unsigned& nt) const noexcept;
  std::size_t count_live_trias(std::span<const std::uint32_t> ids) const noexcept;
  bool any_locked(std::span<const std::uint32_t> ids) const noexcept;
  bool patch_is_stale(std::span<const std::uint32_t> ids, std::uint32_t s) const noexcept;
  // The elements round the edge of side k of E (E = NONE: from node_element of its first
  // node) into `ball`, their boundary into `polygon`, the links of both ends into
  // `link_a` and `link_b`.
  void edge_shell(std::uint32_t E, unsigned k);

  // ---- operations ----
  double evaluate_kind(triad& t);
  bool apply_kind(triad& t, id_list& removed, id_list& created);
  double evaluate_merge_trias(triad& t);
  bool apply_merge_trias(triad& t, id_list& removed, id_list& created);

  // ---- element predicates ----
  std::size_t slot_count() const noexcept { return mesh_connect().cols(); }
  bool is_live(std::uint32_t e) const noexcept { return e < slot_count() && mesh.colors[e] != FREE_SLOT; }
  bool is_live_tria(std::uint32_t e) const noexcept { return is_live(e) && mesh_connect().col(e)[3] == NONE; }
  bool is_live_quad(std::uint32_t e) const noexcept { return is_live(e) && mesh_connect().col(e)[3] != NONE; }
  bool is_locked(std::uint32_t e) const noexcept { return locked_elements && locked_elements->test(e); }
  bool is_locked_node(std::uint32_t v) const noexcept { return locked_nodes && locked_nodes->test(v); }

  // The bonus of replacing old_elements by new_elements.
  double bonus_of_change();
  bool stamp_after(std::uint32_t e, std::uint32_t s) const noexcept { return e < stamps.size() && stamps[e] > s; }

 private:
  void append_candidate(candidate_list& list, op_tag kind, std::uint64_t k0, std::uint64_t k1 = UNUSED_KEY,
                        std::uint64_t k2 = UNUSED_KEY);
  // Corner counts of quadrangle e: live triangles T, other elements Q and A = 4T + 6Q in
  // each corner's ball.
  void corner_counts(std::uint32_t e, unsigned T[4], unsigned Q[4], unsigned A[4]);
  // The ball search of corner v of e into `ball` and its counts; the search's result code.
  int search_corner(std::uint32_t e, std::uint32_t v, unsigned& t, unsigned& q);
  // True when a fresh search of corner v of e finds the counts t and q (checks the cache).
  bool corner_search_agrees(std::uint32_t e, std::uint32_t v, unsigned t, unsigned q);
  // The pairing pass with its merges ranked by keys of type Key (one word, or a pair of
  // words where one cannot hold a rank and key0); the largest applied gain.
  template <class Key>
  double run_pairing(const converter_detail::pairing_order& order, op_counts& counts);
};

using converter_tq = tria_to_quad_converter<Delaunay_Q4, measurer_Q4, bonus_tq>;
using converter_prod3 = tria_to_quad_converter<Delaunay_Q4, measurer_Q4, bonus_prod3_Q4>;

extern template class tria_to_quad_converter<Delaunay_Q4, measurer_Q4, bonus_tq>;
extern template class tria_to_quad_converter<Delaunay_Q4, measurer_Q4, bonus_prod3_Q4>;

}  // namespace brindor
