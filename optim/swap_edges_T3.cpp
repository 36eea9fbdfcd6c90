// Diagonal swaps in a triangle mesh: evaluation, the elementary swap and the best-first
// pass (see swap_edges_T3.h).
#include "optim/swap_edges_T3.h"

#include <algorithm>
#include <limits>
#include <new>

#include "felmora/delaunay_t3.h"
#include "measures/euclidean_shape.h"
#include "measures/metric_length.h"
#include "mesh/append_helpers.h"
#include "mesh/hard_entity_marker.h"
#include "mesh/topology.h"
#include "mesh/vector_fast.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = store_ids::NONE;
constexpr std::uint32_t FREE_SLOT = store_ids::FREE_SLOT;
constexpr unsigned NOT_FOUND = 3;  // position of an element absent from a neighbour column

inline unsigned next3(unsigned i) noexcept { return i == 2 ? 0 : i + 1; }
inline unsigned prev3(unsigned i) noexcept { return i == 0 ? 2 : i - 1; }

// A stored quality as the floor of a pair: NaN counts as 0.
inline double stored_quality(const mesh_store_T3& s, std::uint32_t e) noexcept {
  const double q = s.qualities[e];
  return q == q ? q : 0.0;
}

// Position of g among the neighbours of e, NOT_FOUND when absent.
inline unsigned position_among_neighbors(const mesh_store_T3& s, std::uint32_t e, std::uint32_t g) noexcept {
  const unsigned* nb = s.neighbors.matrix.col(e);
  for (unsigned j = 0; j < 3; ++j)
    if (nb[j] == g) return j;
  return NOT_FOUND;
}

// Gain of a swap: the new smaller quality over the old one. A pair whose old smaller quality
// is not positive is repaired by any acceptable swap, which gets the largest gain.
inline double swap_gain(double score, double floor) noexcept {
  return floor > 0.0 ? score / floor : std::numeric_limits<double>::infinity();
}

// Heap order: larger gain first; equal gains by element, then edge, then version, so the
// pass does not depend on the heap's handling of ties.
struct record_less {
  bool operator()(const swap_record_T3& a, const swap_record_T3& b) const noexcept {
    if (a.gain != b.gain) return a.gain < b.gain;
    if (a.element != b.element) return a.element > b.element;
    if (a.edge != b.edge) return a.edge > b.edge;
    return a.version > b.version;
  }
};

void push_record(std::vector<swap_record_T3>& heap, const swap_record_T3& r) {
  heap.push_back(r);
  std::push_heap(heap.begin(), heap.end(), record_less{});
}

// A pair cut never stops an evaluation.
struct no_cut {
  bool operator()(double) const noexcept { return false; }
};

// The shape quality of a new triangle: the anisotropic measure, or its Euclidean form (the
// same value) when the store has no usable metric.
inline double new_shape(mesh_store_T3& store, shape_measure_T3& shape, bool euclidean, const std::uint32_t ids[3]) {
  if (euclidean) return euclidean_shape_T3(store.pos.matrix, ids);
  return shape_quality_aniso_T3(shape, store.pos.matrix, store.metrics, ids);
}

// The evaluation of evaluate_swap_T3 up to the score, the new triangles left in `first` and
// `second`. `cut(q1)` is asked once q1 is known; true abandons the pair (the answer is then
// false).
template <class Cut>
bool score_swap(mesh_store_T3& store, shape_measure_T3& shape, bool euclidean, double w, std::uint32_t e0,
                std::uint32_t k0, std::uint32_t e1, std::uint32_t k1, double floor, bool hard_edge_test, Cut cut,
                std::uint32_t first[3],
                std::uint32_t second[3], double& q1, double& q2, double& score) {
  q1 = q2 = score = 0.0;
  if (k0 > 2 || k1 > 2) return false;
  const unsigned* t0 = store.connectivity.matrix.col(e0);
  const unsigned* t1 = store.connectivity.matrix.col(e1);
  const std::uint32_t a = t0[k0], b = t0[next3(k0)], c = t0[prev3(k0)], d = t1[k1];
  // e1 must hold the shared edge as (c, b), with d the other apex.
  if (t1[next3(k1)] != c || t1[prev3(k1)] != b || a == d) return false;
  if (hard_edge_test && is_hard_edge(store.hard_marks, c, b)) return false;
  first[0] = b, first[1] = d, first[2] = a;
  q1 = new_shape(store, shape, euclidean, first);
  if (!(q1 > SWAP_QUALITY_FLOOR) || cut(q1)) return false;
  second[0] = c, second[1] = a, second[2] = d;
  q2 = new_shape(store, shape, euclidean, second);
  if (!(q2 > SWAP_QUALITY_FLOOR)) return false;
  const double m = std::min(q1, q2);
  if (m < floor) return false;
  if (w >= 1.0) {
    score = m;
  } else {
    const double s = metric_edge_length(store.metrics, store.pos.matrix, a, d, true);
    score = blend_quality(w, s, m);
  }
  return true;
}

// Whether the swap of the pair (e, j) / (g, kg) can gain more than the factor over the
// floor, on a store without usable metrics and with the score the smaller shape quality:
// the new triangles' qualities are at most their root-free bounds, and division by the
// floor is monotone also in rounding, so when the smaller bound over the floor is not
// above the factor, neither is the gain. False only then.
bool euclidean_swap_may_gain(const mesh_store_T3& s, std::uint32_t e, unsigned j, std::uint32_t g, unsigned kg,
                             double factor, double floor) noexcept {
  const unsigned* t0 = s.connectivity.matrix.col(e);
  const unsigned* t1 = s.connectivity.matrix.col(g);
  const std::uint32_t a = t0[j], b = t0[next3(j)], c = t0[prev3(j)], d = t1[kg];
  // The triangles score_swap measures, in its corner order.
  const std::uint32_t first[3] = {b, d, a}, second[3] = {c, a, d};
  const double bound =
      std::min(euclidean_shape_bound_T3(s.pos.matrix, first), euclidean_shape_bound_T3(s.pos.matrix, second));
  return !(bound / floor <= factor);  // a bound that is not a number decides nothing
}

// Queues the edge opposite node j of e (towards its neighbour g) when its swap gains more
// than the factor.
//
// With w >= 1 the score is the new smaller shape quality m, and shape qualities are at most
// 1 (clamped corner values, a geometric mean of them), so the gain m / floor is at most
// q1 / floor and at most 1 / floor. Division by a positive floor is monotone also in
// rounding, so when 1 / floor or q1 / floor is not above the factor, neither is the gain:
// those pairs are left without measuring (what remains of) them, with the same outcome.
void consider_edge(diagonal_swap_work_T3& work, std::uint32_t e, unsigned j, std::uint32_t g, double factor,
                   std::uint32_t version) {
  mesh_store_T3& s = work.engine;
  const double floor = std::min(stored_quality(s, e), stored_quality(s, g));
  const bool bounded = work.w >= 1.0 && floor > 0.0;
  if (bounded && !(1.0 / floor > factor)) return;
  const unsigned kg = position_among_neighbors(s, g, e);
  if (kg == NOT_FOUND) return;
  if (bounded && work.euclidean && !euclidean_swap_may_gain(s, e, j, g, kg, factor, floor)) return;
  const auto cut = [&](double q1) { return bounded && !(q1 / floor > factor); };
  std::uint32_t first[3], second[3];
  double q1 = 0.0, q2 = 0.0, score = 0.0;
  if (!score_swap(s, work.shape, work.euclidean, work.w, e, j, g, kg, floor, true, cut, first, second, q1, q2, score))
    return;
  const double gain = swap_gain(score, floor);
  if (gain > factor) push_record(work.heap, swap_record_T3{gain, version, e, j});
}

// Re-queues the edges of e towards its same-coloured neighbours other than `skip`.
void requeue_around(diagonal_swap_work_T3& work, std::uint32_t e, std::uint32_t skip, double factor,
                    std::uint32_t version) {
  mesh_store_T3& s = work.engine;
  for (unsigned j = 0; j < 3; ++j) {
    const std::uint32_t g = s.neighbors.matrix(j, e);
    if (g == NONE || g == skip) continue;
    if (s.colors[e] != s.colors[g]) continue;
    consider_edge(work, e, j, g, factor, version);
  }
}

// Seeds ahead of the scan whose rows are asked for (twice as far for the seed's own rows).
constexpr std::size_t SEED_PREFETCH_DISTANCE = 8;

// Asks for the rows of triangle e that the scan reads: a cache hint, without effect.
inline void prefetch_rows(const mesh_store_T3& s, std::uint32_t e) noexcept {
  __builtin_prefetch(s.connectivity.matrix.col(e), 0, 1);
  __builtin_prefetch(s.neighbors.matrix.col(e), 0, 1);
  __builtin_prefetch(&s.qualities[e], 0, 1);
  __builtin_prefetch(&s.colors[e], 0, 1);
}

// The same for the neighbours of e that its scan reads (those of lower slot), once e's
// neighbour row is in.
inline void prefetch_neighbor_rows(const mesh_store_T3& s, std::uint32_t e) noexcept {
  const unsigned* nb = s.neighbors.matrix.col(e);
  for (unsigned j = 0; j < 3; ++j)
    if (nb[j] < e) prefetch_rows(s, nb[j]);
}

// Nodes per bucket of the seeding order.
constexpr unsigned ORDER_BUCKET_SHIFT = 2;

// The triangles that seed the pass (live, of a sub-domain when `coloured_only`) into
// work.order, sorted by the smallest id among their nodes (a counting sort on buckets of
// a few ids; slot order within a bucket). The order of the seeding decides nothing: every
// pair is still scored once, from its higher slot, and the heap pops its records in the
// total order of record_less whatever their push order. But node ids usually follow the
// nodes' places (the caller's order, the front's), while slots are reused all over the
// mesh by the insertion, so scanning by node keeps the rows of neighbouring triangles,
// read again by their neighbours' pairs soon after, in the cache.
void seeding_order(const mesh_store_T3& s, bool coloured_only, diagonal_swap_work_T3& work) {
  const std::size_t slots = s.element_slots();
  const std::size_t nodes = s.node_slots();
  const std::size_t buckets = (nodes >> ORDER_BUCKET_SHIFT) + 1;
  std::vector<std::uint32_t>& start = work.bucket_start;
  start.assign(buckets + 1, 0);
  const auto bucket_of = [&](std::uint32_t e) -> std::size_t {
    const unsigned* t = s.connectivity.matrix.col(e);
    const std::size_t lowest = std::min(std::min(t[0], t[1]), t[2]);
    return lowest < nodes ? (lowest >> ORDER_BUCKET_SHIFT) : buckets - 1;
  };
  const auto seeds = [&](std::uint32_t e) {
    if (s.is_free_element(e) || s.colors[e] == FREE_SLOT) return false;
    return !coloured_only || (e < s.colors.size() && is_subdomain_color(s.colors[e]));
  };
  std::size_t total = 0;
  for (std::uint32_t e = 0; e < slots; ++e)
    if (seeds(e)) {
      ++start[bucket_of(e) + 1];
      ++total;
    }
  for (std::size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
  work.order.resize(total);
  for (std::uint32_t e = 0; e < slots; ++e)
    if (seeds(e)) work.order[start[bucket_of(e)]++] = e;
}

}  // namespace

bool evaluate_swap_T3(mesh_store_T3& store, shape_measure_T3& shape, double w, std::uint32_t e0, std::uint32_t k0,
                      std::uint32_t e1, std::uint32_t k1, double floor, bool hard_edge_test,
                      zorv::dense2D<unsigned>& new_triangles, double& q1, double& q2, double& score) {
  new_triangles.clear();
  std::uint32_t first[3], second[3];
  if (!score_swap(store, shape, false, w, e0, k0, e1, k1, floor, hard_edge_test, no_cut{}, first, second, q1, q2,
                  score))
    return false;
  if (!push_back_T3(first, new_triangles) || !push_back_T3(second, new_triangles)) throw std::bad_alloc();
  return true;
}

bool swap_edge_T3(mesh_store_T3& store, std::uint32_t e, std::uint32_t& k, std::uint32_t f, std::uint32_t& kp,
                  unsigned d) {
  const std::size_t slots = store.element_slots();
  if (e >= slots || f >= slots || e == f || k > 2 || kp > 2 || d > 1) return false;
  if (store.is_free_element(e) || store.is_free_element(f)) return false;
  zorv::dense2D<unsigned>& conn = store.connectivity.matrix;
  zorv::dense2D<unsigned>& nb = store.neighbors.matrix;
  std::uint32_t A[3], B[3], NA[3], NB[3];
  for (unsigned i = 0; i < 3; ++i) {
    A[i] = conn(i, e);
    B[i] = conn(i, f);
    NA[i] = nb(i, e);
    NB[i] = nb(i, f);
  }
  // e and f must be linked across one shared side, seen in opposite directions.
  if (NA[k] != f || NB[kp] != e) return false;
  if (A[next3(k)] != B[prev3(kp)] || A[prev3(k)] != B[next3(kp)] || A[k] == B[kp]) return false;

  std::uint32_t E[3] = {A[0], A[1], A[2]};
  std::uint32_t F[3] = {B[0], B[1], B[2]};
  const unsigned replaced = (k + 1 + d) % 3;
  const std::uint32_t x = A[replaced];
  E[replaced] = B[kp];
  F[(kp + 1 + d) % 3] = A[k];
  const double qe = shape_quality_aniso_T3(store.shape_work, store.pos.matrix, store.metrics, E);
  const double qf = shape_quality_aniso_T3(store.shape_work, store.pos.matrix, store.metrics, F);
  if (!(qe > SWAP_QUALITY_FLOOR && qf > SWAP_QUALITY_FLOOR)) return false;

  // The outer neighbours that change sides, and the entries of theirs that must follow.
  const std::uint32_t outer_e = NB[(kp + 2 - d) % 3];  // becomes e's neighbour k
  const std::uint32_t outer_f = NA[(k + 2 - d) % 3];   // becomes f's neighbour kp
  if (outer_e == e || outer_e == f || outer_f == e || outer_f == f) return false;
  int back_e = NO_LOCAL_INDEX, back_f = NO_LOCAL_INDEX;
  if (outer_e != NONE) {
    back_e = local_edge_index_T3(E[next3(k)], E[prev3(k)], conn.col(outer_e));
    if (back_e == NO_LOCAL_INDEX || nb(static_cast<unsigned>(back_e), outer_e) != f) return false;
  }
  if (outer_f != NONE) {
    back_f = local_edge_index_T3(F[next3(kp)], F[prev3(kp)], conn.col(outer_f));
    if (back_f == NO_LOCAL_INDEX || nb(static_cast<unsigned>(back_f), outer_f) != e) return false;
  }

  // Nothing can fail from here on.
  for (unsigned i = 0; i < 3; ++i) {
    conn(i, e) = E[i];
    conn(i, f) = F[i];
  }
  store.qualities[e] = qe;
  store.qualities[f] = qf;
  set_or_append(store.element_tag, e, store.current_tag);
  set_or_append(store.element_tag, f, store.current_tag);
  nb(k, e) = outer_e;
  if (outer_e != NONE) nb(static_cast<unsigned>(back_e), outer_e) = e;
  nb(kp, f) = outer_f;
  if (outer_f != NONE) nb(static_cast<unsigned>(back_f), outer_f) = f;
  const unsigned nk = (k + 2 - d) % 3;
  const unsigned nkp = (kp + 2 - d) % 3;
  nb(nk, e) = f;
  nb(nkp, f) = e;
  store.node_element[A[nk]] = e;
  store.node_element[x] = f;
  k = nk;
  kp = nkp;
  return true;
}

void update_quality_T3(mesh_store_T3& store, std::uint32_t e) noexcept {
  store.qualities[e] =
      shape_quality_aniso_T3(store.shape_work, store.pos.matrix, store.metrics, store.connectivity.matrix.col(e));
}

std::uint32_t diagonal_swap_pass_T3(diagonal_swap_work_T3& work, double factor, bool coloured_only) {
  if (!(factor >= MIN_IMPROVEMENT_FACTOR)) return 0;
  mesh_store_T3& s = work.engine;
  const std::size_t slots = s.element_slots();
  work.versions.assign(slots, 0);
  work.heap.clear();
  work.euclidean = metrics_unusable(s.metrics, s.node_slots());
  std::uint32_t count = 0;

  seeding_order(s, coloured_only, work);
  const std::size_t seeds = work.order.size();
  for (std::size_t i = 0; i < seeds; ++i) {
    if (i + 2 * SEED_PREFETCH_DISTANCE < seeds) prefetch_rows(s, work.order[i + 2 * SEED_PREFETCH_DISTANCE]);
    if (i + SEED_PREFETCH_DISTANCE < seeds) prefetch_neighbor_rows(s, work.order[i + SEED_PREFETCH_DISTANCE]);
    const std::uint32_t e = work.order[i];
    for (unsigned k = 0; k < 3; ++k) {
      const std::uint32_t f = s.neighbors.matrix(k, e);
      if (f == NONE || f > e || f == e) continue;
      if (s.colors[e] != s.colors[f]) continue;
      consider_edge(work, e, k, f, factor, 0);
    }
  }

  while (!work.heap.empty()) {
    std::pop_heap(work.heap.begin(), work.heap.end(), record_less{});
    const swap_record_T3 r = work.heap.back();
    work.heap.pop_back();
    std::uint32_t e = r.element, k = r.edge;
    const std::uint32_t f = s.neighbors.matrix(k, e);
    if (f == NONE || work.versions[e] > r.version || work.versions[f] > r.version) continue;
    std::uint32_t kp = position_among_neighbors(s, f, e);
    if (kp == NOT_FOUND) continue;
    if (!swap_edge_T3(s, e, k, f, kp, SWAP_ROTATION)) continue;
    ++count;
    work.versions[e] = count;
    work.versions[f] = count;
    update_quality_T3(s, e);
    update_quality_T3(s, f);
    requeue_around(work, e, f, factor, count);
    requeue_around(work, f, e, factor, count);
  }
  return count;
}

std::uint32_t swap_edges_T3(mesh_store_T3& engine, double factor) {
  return swap_edges_T3<no_interruption_test>(engine, factor, nullptr);
}

std::uint32_t swap_edges_T3(durmont::Delaunay_T3& engine, double factor) {
  return swap_edges_T3(static_cast<mesh_store_T3&>(engine), factor, engine.task.get());
}

}  // namespace brindor
