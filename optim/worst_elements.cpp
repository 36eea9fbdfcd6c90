// Worst-element lists and edge candidate lists (see worst_elements.h).
#include "optim/worst_elements.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "measures/element_geometry.h"
#include "measures/metric_length.h"
#include "mesh/hard_entity_marker.h"
#include "mesh/topology.h"

namespace brindor {

namespace {

// Selection is partial from this many eligible records on.
constexpr std::size_t PARTIAL_SELECTION_MIN = 33;
// Ratio of the diagonal to the side of a unit square; it brings diagonal lengths to the scale of
// the sides before the two are ranked together.
constexpr double SQRT2 = 1.4142135623730951;

// The key is a float, so two qualities that differ by less than its precision compare equal and
// the id decides between them.
struct worst_record {
  float key;
  std::uint32_t id;
};

// Slot ids differ and quality_key never yields NaN, so no two records tie. The sort and the
// partial selection need this to agree on the result.
bool record_less(const worst_record& a, const worst_record& b) noexcept {
  return a.key < b.key || (a.key == b.key && a.id < b.id);
}

// The stored quality as a sort key; NaN orders first (the worst).
float quality_key(double q) noexcept {
  // A NaN key would compare false both ways and break the strict ordering that the sorts rely on.
  return std::isnan(q) ? -std::numeric_limits<float>::infinity() : static_cast<float>(q);
}

// Scratch of the worst-element lists, kept between calls (one per thread, shared by every
// kind of list) so that repeated lists allocate nothing; release_worst_element_scratch
// gives it back when a run ends.
thread_local std::vector<worst_record> worst_scratch;

// Records of the eligible slots, in increasing id order. `kind_ok(e)` filters by kind.
template <unsigned R, class KindTest>
void gather_worst(const mesh_store<R>& store, double qmax, const bit_vector& locked, std::uint64_t n,
                  KindTest kind_ok, zorv::dense1D<unsigned>& out) {
  out.clear();
  // A request for zero elements still leaves the caller's list emptied.
  if (n == 0) return;
  std::vector<worst_record>& records = worst_scratch;
  records.clear();
  const std::size_t slots = store.element_slots();
  const std::size_t ncol = store.colors.size();
  for (std::size_t e = 0; e < slots; ++e) {
    if (locked.test(e)) continue;
    // The colour array can be shorter than the slot count, hence the bound before the read; slots
    // past its end are judged by is_free_element alone.
    if (e < ncol && store.colors[e] == store_ids::FREE_SLOT) continue;
    if (store.is_free_element(e)) continue;
    const double q = store.qualities[e];
    // Written so that NaN passes: the comparison is then false and the element is kept whatever
    // qmax is. A quality equal to qmax is kept too.
    if (q > qmax) continue;
    // Asked last, so the kind is looked up just for live, unlocked slots that already met the
    // quality limit.
    if (!kind_ok(e)) continue;
    records.push_back({quality_key(q), static_cast<std::uint32_t>(e)});
  }
  const std::size_t m = records.size();
  // The comparison is made before the cast, so a huge n, meaning all of them, is clamped to m.
  const std::size_t k = n < m ? static_cast<std::size_t>(n) : m;
  if (k < m && m >= PARTIAL_SELECTION_MIN)
    std::nth_element(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(k), records.end(), record_less);
  // Both ways give the same k records: the (key, id) order is total.
  const auto last = (k < m && m >= PARTIAL_SELECTION_MIN) ? records.begin() + static_cast<std::ptrdiff_t>(k)
                                                          : records.end();
  // With m = 100 and k = 5 the selection has moved the five worst to the front and just those are
  // sorted; with m = 20 and k = 5 all 20 are sorted and the first five are read.
  std::sort(records.begin(), last, record_less);
  // Room for all k ids is requested at once, so an allocation failure surfaces before the first id
  // is written.
  if (!out.reserve(k)) throw std::bad_alloc();
  for (std::size_t i = 0; i < k; ++i) out.push_back(records[i].id);
}

// k is the local edge number; it outlives the sorting and leads back to the edge's nodes in
// `ends`.
struct edge_score {
  double score;
  std::uint32_t k;
};

// Insertion sort of the at most six records of one element.
template <class Less>
void sort_few(edge_score* r, unsigned n, Less less) noexcept {
  for (unsigned i = 1; i < n; ++i) {
    const edge_score x = r[i];
    unsigned j = i;
    for (; j > 0 && less(x, r[j - 1]); --j) r[j] = r[j - 1];
    r[j] = x;
  }
}

// The candidate list of one store; `edges_of(e)` gives the local edge count of element e
// and `nodes_of(e, k, ab)` writes the nodes of its local edge k.
template <unsigned R, class EdgeCount, class EdgeNodes>
void gather_candidates(mesh_store<R>& store, const zorv::dense1D<unsigned>& elements,
                       const edge_candidate_options& o, edge_candidate_work& work, unsigned stride,
                       EdgeCount edges_of, EdgeNodes nodes_of, zorv::dense1D<std::uint64_t>& codes) {
  // The taken edges are forgotten per call but kept from one element to the next, so the order of
  // `elements` decides which of two neighbours lists a shared edge.
  codes.clear();
  work.taken.clear();
  edge_score scores[6];
  std::uint32_t ends[6][2];
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const std::uint32_t e = elements[i];
    const unsigned n = edges_of(e);
    unsigned c = 0;
    for (unsigned k = 0; k < n; ++k) {
      std::uint32_t ab[2];
      nodes_of(e, k, ab);
      // Edges taken by earlier elements are skipped; one that was scored but not taken remains
      // open to later elements.
      if (work.taken.contains(ab[0], ab[1])) continue;
      if (is_hard_edge(store.hard_marks, ab[0], ab[1])) continue;
      double s = o.metric ? metric_edge_length(store.metrics, store.pos.matrix, ab[0], ab[1], false)
                          : sqr_distance(store.pos.matrix, ab[0], ab[1]);
      // Local edges 4 and 5 exist just for quadrangles in the diagonal list. In metric lengths a
      // unit square's diagonal, 1.414, scores 1 like its sides.
      if (k >= 4) s /= SQRT2;
      // NaN would upset the comparisons of the sort; as 0 it ranks as the shortest edge.
      if (std::isnan(s)) s = 0.0;
      scores[c] = {s, k};
      ends[k][0] = ab[0];
      ends[k][1] = ab[1];
      ++c;
    }
    // Turns lengths into closeness to a reference: the mean of the element's remaining scores in
    // the Euclidean case, length 1 in the metric case, which needs no scaling.
    if (o.normalise && c > 0) {
      if (!o.metric) {
        double sum = 0.0;
        for (unsigned j = 0; j < c; ++j) sum += scores[j].score;
        // A zero or non-finite sum has no mean to scale to.
        if (sum > 0.0 && std::isfinite(sum))
          for (unsigned j = 0; j < c; ++j) scores[j].score *= double(c) / sum;
      }
      // Folds long edges onto (0, 1). Squared lengths 1, 2, 3 are scaled by 3/6 to 0.5, 1, 1.5 and
      // become 0.5, 1, 0.667, so increasing order gives edges 0, 2, 1.
      for (unsigned j = 0; j < c; ++j)
        if (scores[j].score > 1.0) scores[j].score = 1.0 / scores[j].score;
    }
    // Non-negative order puts the smallest score first, negative the largest; in both, equal
    // scores go by lower edge number, which keeps the list reproducible.
    if (o.order >= 0)
      sort_few(scores, c, [](const edge_score& a, const edge_score& b) {
        return a.score < b.score || (a.score == b.score && a.k < b.k);
      });
    else
      sort_few(scores, c, [](const edge_score& a, const edge_score& b) {
        return a.score > b.score || (a.score == b.score && a.k < b.k);
      });
    const unsigned take = o.per_element < c ? o.per_element : c;
    for (unsigned j = 0; j < take; ++j) {
      const unsigned k = scores[j].k;
      // The element is widened to 64 bits before the product, which could overflow 32 bits. While
      // k is below the stride, division by it gives back e and the remainder k.
      codes.push_back(std::uint64_t(e) * stride + k);
      work.taken.insert(ends[k][0], ends[k][1]);
    }
  }
}

}  // namespace

// Swapping with an empty temporary releases the capacity, which clear() would keep. It acts on the
// calling thread's scratch alone.
void release_worst_element_scratch() noexcept { std::vector<worst_record>().swap(worst_scratch); }

// Both kind limits are inclusive; lowest above highest selects nothing.
void worst_elements_by_kind(const mesh_store_Q4& store, double qmax, const bit_vector& locked, unsigned lowest,
                            unsigned highest, std::uint64_t n, zorv::dense1D<unsigned>& out) {
  gather_worst(store, qmax, locked, n,
               [&](std::size_t e) {
                 const unsigned kind = element_kind_Q4(store, e);
                 return kind >= lowest && kind <= highest;
               },
               out);
}

template <unsigned R>
void worst_elements(const mesh_store<R>& store, double qmax, const bit_vector& locked, std::uint64_t n,
                    zorv::dense1D<unsigned>& out) {
  gather_worst(store, qmax, locked, n, [](std::size_t) { return true; }, out);
}

// The template body is visible in this source file alone, so callers elsewhere link against these
// two instantiations.
template void worst_elements<3>(const mesh_store_T3&, double, const bit_vector&, std::uint64_t,
                                zorv::dense1D<unsigned>&);
template void worst_elements<4>(const mesh_store_Q4&, double, const bit_vector&, std::uint64_t,
                                zorv::dense1D<unsigned>&);

void edge_candidates_diag_Q4(mesh_store_Q4& store, const zorv::dense1D<unsigned>& elements,
                             const edge_candidate_options& options, edge_candidate_work& work,
                             zorv::dense1D<std::uint64_t>& codes) {
  const auto& conn = store.connectivity.matrix;
  // A column whose fourth node is NONE is a triangle and offers three edges; a quadrangle offers
  // its four sides and two diagonals.
  gather_candidates(
      store, elements, options, work, STRIDE_DIAGONALS,
      [&](std::uint32_t e) { return conn(3, e) == store_ids::NONE ? 3u : 6u; },
      [&](std::uint32_t e, unsigned k, std::uint32_t* ab) { local_edge_nodes_diag_mixed(k, conn.col(e), ab); },
      codes);
}

void edge_candidates_Q4(mesh_store_Q4& store, const zorv::dense1D<unsigned>& elements,
                        const edge_candidate_options& options, edge_candidate_work& work,
                        zorv::dense1D<std::uint64_t>& codes) {
  const auto& conn = store.connectivity.matrix;
  // At most four edges per element here, so the diagonal scaling never applies.
  gather_candidates(
      store, elements, options, work, STRIDE_SIDES,
      [&](std::uint32_t e) { return conn(3, e) == store_ids::NONE ? 3u : 4u; },
      [&](std::uint32_t e, unsigned k, std::uint32_t* ab) { local_edge_nodes_mixed(k, conn.col(e), ab); }, codes);
}

void edge_candidates_T3(mesh_store_T3& store, const zorv::dense1D<unsigned>& elements,
                        const edge_candidate_options& options, edge_candidate_work& work,
                        zorv::dense1D<std::uint64_t>& codes) {
  const auto& conn = store.connectivity.matrix;
  gather_candidates(
      store, elements, options, work, STRIDE_T3, [](std::uint32_t) { return 3u; },
      [&](std::uint32_t e, unsigned k, std::uint32_t* ab) {
        // Edge k is the one opposite node k, as in the neighbour columns: k = 1 gives nodes c[2]
        // and c[0].
        const unsigned* c = conn.col(e);
        ab[0] = c[(k + 1) % 3];
        ab[1] = c[(k + 2) % 3];
      },
      codes);
}

// Keeps the elements whose tag is strictly older than the store's current one: with current tag 5,
// tag 4 stays and tag 5 goes. An element without a tag entry is dropped as well.
template <unsigned R>
void drop_changed_elements(const mesh_store<R>& store, zorv::dense1D<unsigned>& elements) noexcept {
  // Compacts in place and preserves order; `kept` never passes i, so no unread entry is
  // overwritten.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const unsigned e = elements[i];
    if (e < store.element_tag.size() && store.element_tag[e] < store.current_tag) elements[kept++] = e;
  }
  (void)elements.resize(kept);
}

template void drop_changed_elements<3>(const mesh_store_T3&, zorv::dense1D<unsigned>&) noexcept;
template void drop_changed_elements<4>(const mesh_store_Q4&, zorv::dense1D<unsigned>&) noexcept;

}  // namespace brindor
