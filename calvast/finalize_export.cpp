// Mesh finalisation and export: reordering by kind, export into a record, the split of poor
// quadrangles and the collection of the bad boundary edges.
#include "calvast/finalize_export.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <vector>

#include "brindor/status_codes.h"
#include "calvast/install_mesh.h"
#include "gandrel/structured_grids.h"
#include "measures/mesh_figures.h"
#include "measures/store_qualities.h"
#include "mesh/append_helpers.h"
#include "mesh/compaction.h"
#include "mesh/hard_entity_marker.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = store_ids::NONE;

// Entries of a column before its first NONE.
unsigned column_node_count(const unsigned* c, std::size_t rows) noexcept {
  unsigned k = 0;
  while (k < rows && c[k] != NONE) ++k;
  return k;
}

void swap_columns(zorv::dense2D<unsigned>& m, std::size_t a, std::size_t b) noexcept {
  unsigned* ca = m.col(a);
  unsigned* cb = m.col(b);
  for (std::size_t i = 0; i < m.rows(); ++i) std::swap(ca[i], cb[i]);
}

// Empties a list and makes it 0, 1, .., n-1.
void make_identity(zorv::dense1D<unsigned>& v, std::size_t n) {
  if (!v.resize(0) || !v.resize(n)) throw std::bad_alloc();
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned>(i);
}

void cut_columns(zorv::dense2D<unsigned>& m, std::size_t cols) {
  if (m.cols() != cols && !m.resize(m.rows(), cols)) throw std::bad_alloc();
}

// The permutation rule of permute_vector for any entry type: entry i moves to p[i] when
// p[i] lies inside the vector and differs from i; the result, in storage of its own, is
// cut to `count` entries.
template <class T>
void move_by_permutation(zorv::dense1D<T>& v, const zorv::dense1D<unsigned>& p, std::size_t count) {
  // Moves are written to the copy `w` and read from `v`, so no entry is overwritten before it has
  // been read. With v = [a, b, c] and p = [2, 0, 1], `w` ends as [b, c, a].
  zorv::dense1D<T> w;
  if (!w.copy(v)) throw std::bad_alloc();
  const std::size_t size = v.size();
  const std::size_t n = std::min(size, p.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t to = p[i];
    // A dropped entry has p[i] = NONE, which fails `to < size`, so its old value stays in `w`
    // until another entry lands there or the cut below removes it.
    if (to < size && to != i) w[to] = v[i];
  }
  if (!w.resize(count)) throw std::bad_alloc();
  v = w;
}

// A list that other holders share gets storage of its own before it is written.
template <class T>
void make_own(zorv::dense1D<T>& v) {
  if (v.use_count() <= 1) return;
  zorv::dense1D<T> own;
  if (!own.copy(v)) throw std::bad_alloc();
  v = own;
}

// An empty table in storage of its own, or at least an empty view when no storage can be
// had (nothing is reachable through it either way).
template <class Table>
void empty_table(Table& t) noexcept {
  try {
    t.clear_hard();
  } catch (...) {
    t.clear();
  }
}

// Positions of the record: the caller's first `keep` points, then the store's from `keep`
// on. Written in place only into a matrix nobody else holds. False (record's matrix then
// holding at most the caller's points) when memory runs out.
bool export_positions(const zorv::dense2D<double>& store_pos, std::size_t n, std::size_t keep,
                      zorv::dense2D<double>& pos) noexcept {
  // In place the caller's points are already at the front, so a cut and an append are enough. A
  // shared matrix, or one with another layout, is rebuilt in `fresh` instead.
  const bool in_place = pos.use_count() <= 1 && pos.rows() == 2 && pos.ld() == 2;
  try {
    if (in_place) {
      if (!pos.resize(2, keep)) return false;  // a cut: nothing allocated
      return n <= keep || append_columns_f64(store_pos.sub_matrix(0, keep, 2, n - keep), pos);
    }
    zorv::dense2D<double> fresh;
    // Room for all n columns is taken before the column count is set to `keep`, so running out of
    // memory shows up before any point is copied.
    if (!fresh.reserve(2, n) || !fresh.resize(2, keep)) return false;
    for (std::size_t j = 0; j < keep; ++j) {
      fresh(0, j) = pos(0, j);
      fresh(1, j) = pos(1, j);
    }
    if (n > keep && !append_columns_f64(store_pos.sub_matrix(0, keep, 2, n - keep), fresh)) return false;
    // `pos` is replaced only once `fresh` is complete; a failure before this leaves the record's
    // matrix as it was.
    pos = fresh;
    return true;
  } catch (...) {
    return false;
  }
}

// The largest colour of a sub-domain, or NONE when no entry is one.
std::uint32_t largest_subdomain_color(const zorv::dense1D<unsigned>& colors) noexcept {
  std::uint32_t best = NONE;
  for (std::size_t i = 0; i < colors.size(); ++i)
    if (is_subdomain_color(colors[i]) && (best == NONE || colors[i] > best)) best = colors[i];
  return best;
}

template <unsigned R, class Record>
bool export_mesh(const mesh_store<R>& s, Record& r, std::uint64_t N) {
  assert(s.pos.free_count() == 0 && s.connectivity.free_count() == 0);  // compacted first
  const std::size_t n = s.node_slots();
  // `keep` ends as the smallest of the record's columns, N and the store's node slots. With 100
  // columns, N = 80 and 90 slots it is 80: points 0 to 79 stay the caller's and 80 to 89 come from
  // the store. A matrix with fewer than two rows holds no usable point and gives 0.
  std::size_t keep = r.pos.rows() >= 2 ? r.pos.cols() : 0;
  if (N < keep) keep = static_cast<std::size_t>(N);
  if (n < keep) keep = n;
  const bool ok = export_positions(s.pos.matrix, n, keep, r.pos);

  r.hard_nodes_out = static_cast<std::uint32_t>(s.hard_marks.marked_count);
  r.hard_edges_out = static_cast<std::uint32_t>(s.hard_marks.hard_edge_count());
  r.metrics = s.metrics;
  // Counted from `pos` and not from the store, so the figure also holds on the failure path, where
  // `pos` may have fewer columns than the store has nodes.
  r.nods_total = static_cast<std::uint32_t>(r.pos.cols());
  if (!ok) {
    // No element may name a node that `pos` does not hold.
    if (r.metrics.cols() > r.pos.cols()) (void)r.metrics.resize(r.metrics.rows(), r.pos.cols());
    empty_table(r.connectM);
    empty_table(r.neighbors);
    empty_table(r.shape_qualities);
    empty_table(r.ancestors);
    empty_table(r.colors);
    r.nods = 0;
    r.nefs = 0;
    r.histo_Qs.clear_hits();
    return false;
  }
  r.connectM = s.connectivity.matrix;
  r.neighbors = s.neighbors.matrix;
  export_shape_qualities(s, r);  // shared, with histo_Qs refilled from them
  r.ancestors = s.node_element;
  r.colors = s.colors;

  // A node whose ancestor is NONE belongs to no element. It stays in `pos` and in `nods_total` but
  // is left out of `nods`: 90 nodes with 4 orphans give 86.
  std::size_t orphans = 0;
  for (std::size_t i = 0; i < r.ancestors.size(); ++i)
    if (r.ancestors[i] == NONE) ++orphans;
  r.nods = static_cast<std::uint32_t>(r.nods_total - orphans);
  r.nefs = static_cast<std::uint32_t>(r.connectM.cols());
  if (!r.colors.empty()) {
    const std::uint32_t top = largest_subdomain_color(r.colors);
    if (top != NONE) r.subdomains = top + 1;
  }
  return true;
}

// Key of the unordered node pair (a, b).
std::uint64_t pair_key(std::uint32_t a, std::uint32_t b) noexcept {
  // The smaller id goes into the high half, so both orientations give one key: (7, 3) and (3, 7)
  // both become (3 << 32) | 7.
  const std::uint32_t lo = a < b ? a : b;
  const std::uint32_t hi = a < b ? b : a;
  return (std::uint64_t(lo) << 32) | hi;
}

}  // namespace

// Traced example with R = 4 and columns of 3, 4, 0 and 4 nodes: the sorted pairs name columns 1,
// 3, 0, so P = 3. `perm` ends as [2, 0, NONE, 1], `node_counts` as [4, 3] and `group_ends` as [2,
// 3]. `new_to_old` is not cut: it keeps M entries, here [1, 3, 0, 2], and those from P on name the
// dropped columns.
void sort_elements_by_type(zorv::dense2D<unsigned>& C, zorv::dense2D<unsigned>& V, zorv::dense1D<unsigned>& perm,
                           zorv::dense1D<unsigned>& new_to_old, zorv::dense1D<unsigned>& node_counts,
                           zorv::dense1D<unsigned>& group_ends) {
  const std::size_t R = C.rows();
  const std::size_t M = C.empty() ? 0 : C.cols();
  const bool with_neighbors = !V.empty();
  if (with_neighbors && (V.cols() != M || V.rows() != R))
    throw std::invalid_argument("sort_elements_by_type: neighbour table of another shape");
  // A column index has to fit the low 32 bits of a sort key, and NONE must stay free to mean a
  // dropped column in `perm`.
  if (M >= NONE) throw std::invalid_argument("sort_elements_by_type: too many columns");

  if (!node_counts.resize(0) || !group_ends.resize(0)) throw std::bad_alloc();
  make_identity(perm, M);
  make_identity(new_to_old, M);

  // (R - k, j) in one key: fewer missing nodes first, then the column order.
  std::vector<std::uint64_t> pairs;
  pairs.reserve(M);
  for (std::size_t j = 0; j < M; ++j) {
    const unsigned k = column_node_count(C.col(j), R);
    if (k > 0) pairs.push_back((std::uint64_t(R - k) << 32) | j);
  }
  // The column index makes each key distinct, so the plain sort still keeps the input order within
  // a kind.
  std::sort(pairs.begin(), pairs.end());

  const std::size_t P = pairs.size();
  // With no non-empty column `current` is 0, and the pushes after the loop then record one group
  // of 0 nodes ending at 0. The group lists therefore have at least one entry on return.
  unsigned current = P > 0 ? static_cast<unsigned>(R - (pairs[0] >> 32)) : 0;
  for (std::size_t i = 0; i < P; ++i) {
    const unsigned k = static_cast<unsigned>(R - (pairs[i] >> 32));
    const std::size_t j = static_cast<std::uint32_t>(pairs[i]);
    if (k != current) {
      node_counts.push_back(current);
      group_ends.push_back(static_cast<unsigned>(i));
      current = k;
    }
    // An earlier swap may have moved column j away from its input position, so its present place
    // is looked up. Positions below i are already final, hence p >= i.
    const std::size_t p = perm[j];
    if (p != i) {
      swap_columns(C, p, i);
      if (with_neighbors) swap_columns(V, p, i);
      // Both `perm` updates read `new_to_old` as it was before the swap, so they must come before
      // the std::swap that brings the inverse up to date.
      perm[new_to_old[i]] = static_cast<unsigned>(p);
      perm[new_to_old[p]] = static_cast<unsigned>(i);
      std::swap(new_to_old[i], new_to_old[p]);
    }
  }
  // The loop closes a group only when the next kind begins, so the last one is closed here.
  node_counts.push_back(current);
  group_ends.push_back(static_cast<unsigned>(P));

  // The swaps have filled positions 0 to P-1 with the non-empty columns, so the cut loses only
  // empty ones.
  cut_columns(C, P);
  if (with_neighbors) cut_columns(V, P);
  for (std::size_t j = 0; j < M; ++j)
    if (perm[j] >= P) perm[j] = NONE;
}

void sort_quads_first(zorv::dense2D<unsigned>& connectivity, zorv::dense2D<unsigned>& neighbors,
                      zorv::dense1D<unsigned>& node_counts, zorv::dense1D<unsigned>& group_ends,
                      zorv::dense1D<unsigned>& permutation) {
  zorv::dense1D<unsigned> new_to_old;
  sort_elements_by_type(connectivity, neighbors, permutation, new_to_old, node_counts, group_ends);
  // Neighbour entries still hold input positions, so they are checked against the input column
  // count, which is the length of `permutation`, and not against the columns left. With [2, 0,
  // NONE, 1], entry 3 becomes 1 and entry 2 becomes NONE.
  const std::size_t m = permutation.size();
  for (std::size_t j = 0; j < neighbors.cols(); ++j) {
    unsigned* c = neighbors.col(j);
    for (std::size_t i = 0; i < neighbors.rows(); ++i)
      if (c[i] != NONE) c[i] = c[i] < m ? permutation[c[i]] : NONE;
  }
}

void finalize_permute_Q4(mesh_store_Q4& store, std::uint32_t& nQ4) {
  if (store.connectivity.free_count() > 0) {
    zorv::dense1D<unsigned> map;
    compact_elements_Q4(store, map);
  }
  zorv::dense1D<unsigned> counts, ends, perm;
  sort_quads_first(store.connectivity.matrix, store.neighbors.matrix, counts, ends, perm);
  const std::size_t P = store.connectivity.matrix.cols();
  // Free lists name slots by position, so none may outlive the reordering.
  store.connectivity.clear_free();
  store.neighbors.clear_free();

  if (permute_vector(store.colors, perm) != 0) throw std::bad_alloc();
  if (!store.colors.resize(P)) throw std::bad_alloc();
  move_by_permutation(store.qualities, perm, P);
  move_by_permutation(store.element_tag, perm, P);
  // `node_element` is indexed by node, so its values are renumbered while its entries stay in
  // place. A node without an element holds NONE, which is not below m and is kept.
  const std::size_t m = perm.size();
  for (std::size_t i = 0; i < store.node_element.size(); ++i) {
    const unsigned v = store.node_element[i];
    if (v < m) store.node_element[i] = perm[v];
  }
  // Quadrangles can only be the first group, and its end is then their number: counts [4, 3] with
  // ends [120, 150] give 120, while counts [3] give 0.
  nQ4 = (counts.size() > 0 && counts[0] == 4) ? ends[0] : 0;
}

bool export_mesh_to_data(const mesh_store_Q4& store, mesher::data_type& record, std::uint64_t N) {
  return export_mesh(store, record, N);
}

bool export_mesh_to_data(const mesh_store_T3& store, durmont::mesher::data_type& record, std::uint64_t N) {
  return export_mesh(store, record, N);
}

bool export_mesh_Q4(Delaunay_Q4& engine, mesher::data_type& record, std::uint64_t N, unsigned line) {
  if (export_mesh_to_data(engine, record, N)) return true;
  if (engine.task) engine.task->record(status_id::system_memory_error, source_unit::delaunay_q4, line);
  return false;
}

int split_bad_quads(Delaunay_Q4& engine, std::uint32_t& nQ4) {
  using C = finalize_constants;
  const mesher::settings_type& s = engine.settings;
  if (engine.task && engine.task->interrupted()) return 0;
  if (nQ4 == 0 || s.all_quad_flag) return 0;
  // Written as a negated comparison so that a NaN bound also splits nothing.
  if (!(s.min_Q4_quality >= C::MIN_SPLIT_QUALITY)) return 0;

  // Only live elements go to the mesh tools; `live` maps their columns back to slots.
  const std::size_t E = engine.element_slots();
  zorv::dense2D<unsigned> elements = engine.connectivity.matrix;
  zorv::dense1D<unsigned> live;
  const bool gaps = engine.connectivity.free_count() > 0;
  if (gaps) {
    for (std::size_t e = 0; e < E; ++e)
      if (!engine.is_free_element(e)) live.push_back(static_cast<unsigned>(e));
    zorv::dense2D<unsigned> packed;
    if (!append_columns_by_ids(engine.connectivity.matrix, live, packed)) throw std::bad_alloc();
    elements = packed;
  }
  // With slot 2 of 5 free, `live` is [0, 1, 3, 4] and packed column 2 is slot 3. Colours and tags
  // are read by slot, so ids returned by the split must pass through here.
  auto slot_of = [&](unsigned column) -> std::size_t { return gaps ? live[column] : column; };

  zorv::dense1D<unsigned> kept, split;
  zorv::dense2D<unsigned> out;
  const int n = zorv::gandrel2d::split_Q4_into_T3(engine.pos.matrix, elements, C::SPLIT_TOLERANCE,
                                                  s.min_Q4_quality - C::QUALITY_MARGIN,
                                                  zorv::gandrel2d::SPLIT_BEST_DIAGONAL, kept, split, out);
  if (n < 1) return n;

  const std::size_t K = kept.size();
  const std::size_t S = split.size();
  // Kept elements fill 0 to K-1 and split quadrangle i takes K + 2i and K + 2i + 1. With K = 3 and
  // S = 2 there are 7 entries, and the second split one owns 5 and 6.
  zorv::dense1D<unsigned> colors(K + 2 * S);
  zorv::dense1D<store_ids::tag_type> tags(K + 2 * S);
  for (std::size_t i = 0; i < K; ++i) {
    const std::size_t e = slot_of(kept[i]);
    colors[i] = engine.colors[e];
    tags[i] = engine.element_tag[e];
  }
  for (std::size_t i = 0; i < S; ++i) {
    const std::size_t e = slot_of(split[i]);
    colors[K + 2 * i] = colors[K + 2 * i + 1] = engine.colors[e];
    tags[K + 2 * i] = tags[K + 2 * i + 1] = engine.current_tag;
  }
  mesh_install_tables tables;
  tables.connectivity = out;
  tables.colors = colors;
  tables.element_tag = tags;
  const int installed = install_elements_Q4(engine, tables);
  if (installed != INSTALL_OK) return installed;

  // Kept elements hold their order and the new triangles go last, so a store with its quadrangles
  // first stays that way and `nQ4` still marks their end: 10 less 3 split gives 7. The guard stops
  // the unsigned count from wrapping.
  nQ4 = static_cast<std::uint32_t>(n) < nQ4 ? nQ4 - static_cast<std::uint32_t>(n) : 0;
  (void)update_element_qualities_Q4(engine, false);
  return n;
}

void collect_bad_boundary_edges(const mesh_store_Q4& store, mesher::data_type& record) {
  using C = finalize_constants;
  std::vector<std::uint64_t> hard;
  // The shortest of the three bounds the loop, so a colour or quality list shorter than the
  // element table is never read past its end.
  const std::size_t E = std::min({store.element_slots(), store.colors.size(), store.qualities.size()});
  for (std::size_t e = 0; e < E; ++e) {
    if (!is_subdomain_color(store.colors[e])) continue;
    if (store.qualities[e] > C::DEGENERATE_QUALITY) continue;  // NaN is not above: it counts
    const unsigned* c = store.element_nodes(e);
    // A triangle has NONE in row 3. The modulo closes the outline at the right corner, so its
    // third edge runs from c[2] back to c[0].
    const unsigned corners = c[3] == NONE ? 3u : 4u;
    for (unsigned k = 0; k < corners; ++k) {
      const std::uint32_t a = c[k], b = c[(k + 1) % corners];
      if (is_hard_edge(store.hard_marks, a, b)) hard.push_back(pair_key(a, b));
    }
  }
  if (hard.empty()) return;
  std::sort(hard.begin(), hard.end());
  // An edge between two degenerated elements is met twice. Sorting brings the repeats together
  // here and is also what the binary search below relies on.
  hard.erase(std::unique(hard.begin(), hard.end()), hard.end());

  const zorv::dense2D<std::uint32_t>& B = record.connectB;
  zorv::dense1D<std::uint32_t>& bad = record.bad_edges;
  const std::size_t before = bad.size();
  make_own(bad);
  if (B.rows() >= 2) {
    for (std::size_t j = 0; j < B.cols(); ++j)
      if (std::binary_search(hard.begin(), hard.end(), pair_key(B(0, j), B(1, j))))
        bad.push_back(static_cast<std::uint32_t>(j));
  }
  // When nothing was appended the list keeps its order and any repeats it came with.
  if (bad.size() == before) return;
  std::sort(bad.begin(), bad.end());
  const auto end = std::unique(bad.begin(), bad.end());
  if (!bad.resize(static_cast<std::size_t>(end - bad.begin()))) throw std::bad_alloc();
}

}  // namespace brindor
