// The local re-mesh commits (see patch_commit.h): the patch commit of both stores, its
// quality-checked variant and the star commit of the triangle store.
//
// Scratch layout of a patch commit (all store members, storage kept between commits):
// - patch_elements: first the old columns, then the m new columns followed by a copy of
//   each outside element across the old outline;
// - patch_neighbors: the neighbours of those columns as patch column numbers;
// - work_list1: the old outline codes, then their outside views R * column + side;
// - work_list2: the old ids sorted (membership tests), then the old sides on the mesh
//   boundary and the new sides left unpaired, as packed node pairs (a << 32 | b).
//
// The star commit, which the Delaunay kernel runs once per inserted node, pairs the sides
// of a star of up to SMALL_STAR triangles directly, in time linear in its size: cavity
// membership and the codes seen are marks of a visit of the store's stamps, and the star
// is a fan round the node, so the neighbours across the sides at the node follow from the
// outline nodes through a small table on the stack. It appends its surplus triangles to
// the pools in one step; larger stars go through the side hash. Both ways accept the same
// stars and make the same changes.
#include "mesh/patch_commit.h"

#include <algorithm>
#include <cassert>
#include <new>

#include "measures/shape_quality.h"
#include "mesh/bit_vector.h"
#include "mesh/edge_hash_table.h"
#include "mesh/element_ops.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = store_ids::NONE;
constexpr std::uint32_t FREE_SLOT = store_ids::FREE_SLOT;
constexpr std::uint64_t NO_CODE = ~std::uint64_t(0);  // a star side on the mesh boundary
// Bucket hint of the star's hash: this factor times the number of hashed sides, truncated.
constexpr double STAR_BUCKET_FACTOR = 0.67;
constexpr unsigned STAR_HASHED_SIDES = 2;  // sides 1 and 2, at the new node
// Largest cavity (triangles and outline sides) that the star commit pairs by direct scans;
// larger ones go through the side hash.
constexpr std::size_t SMALL_STAR = 256;
// The direct commit's marks: a step of 8 stamp values, the low three bits per side.
constexpr stamp_marks::mark_type CAVITY_MARK_SPAN = 8;
// Its table of outline nodes: 2^bits entries, at least twice the outline, by Fibonacci
// hashing.
constexpr unsigned STAR_TABLE_MIN_BITS = 4;
constexpr unsigned STAR_TABLE_MAX_BITS = 9;  // 2 * SMALL_STAR entries
constexpr std::uint32_t STAR_HASH_MULTIPLIER = 0x9E3779B1u;
constexpr std::uint16_t NO_ENTRY = 0xFFFF;
// The corners after and before corner k of a triangle.
constexpr unsigned NEXT3[3] = {1, 2, 0};
constexpr unsigned PREV3[3] = {2, 0, 1};

inline std::uint64_t pack_side(std::uint32_t a, std::uint32_t b) noexcept { return (std::uint64_t(a) << 32) | b; }

template <unsigned R>
unsigned corner_count(const unsigned* c) noexcept {
  return (R == 4 && c[3] == NONE) ? 3u : R;
}

template <unsigned R>
bool live_element(const mesh_store<R>& s, std::uint64_t e) noexcept {
  return e < s.element_slots() && !s.is_free_element(static_cast<std::size_t>(e));
}

template <unsigned R>
bool live_node(const mesh_store<R>& s, std::uint32_t v) noexcept {
  return v < s.node_slots() && !s.is_free_node(v);
}

// Every new element names 3 (or R) live nodes, none twice.
template <unsigned R>
bool valid_new_elements(const mesh_store<R>& s, const zorv::dense2D<unsigned>& elements) noexcept {
  const std::size_t m = elements.cols();
  for (std::size_t u = 0; u < m; ++u) {
    unsigned c[R];
    for (unsigned k = 0; k < R; ++k) c[k] = elements(k, u);
    const unsigned corners = corner_count<R>(c);
    for (unsigned k = 0; k < corners; ++k) {
      if (!live_node(s, c[k])) return false;
      for (unsigned j = 0; j < k; ++j)
        if (c[j] == c[k]) return false;
    }
  }
  return true;
}

// Membership in a sorted range of ids.
inline bool contains_sorted(const std::uint64_t* first, const std::uint64_t* last, std::uint64_t v) noexcept {
  return std::binary_search(first, last, v);
}

// Copies [first, first + n) of `ids` sorted into the back of `list` (room reserved);
// false when an id repeats.
template <class Id>
bool append_sorted_distinct(zorv::dense1D<std::uint64_t>& list, const Id* ids, std::size_t n) noexcept {
  const std::size_t base = list.size();
  list.resize(base + n);  // within the reserved room
  std::uint64_t* d = list.data() + base;
  for (std::size_t i = 0; i < n; ++i) d[i] = ids[i];
  std::sort(d, d + n);
  return std::adjacent_find(d, d + n) == d + n;
}

// The side of live element f whose neighbour is e and whose nodes are (b, a): the outside
// view of the side (a, b) of e. -1 when f names e across no side, or across a side with
// other nodes (an inconsistent neighbour table).
template <unsigned R>
int outside_side(const mesh_store<R>& s, std::uint32_t f, std::uint32_t e, std::uint32_t a, std::uint32_t b) noexcept {
  const unsigned* nb = s.neighbors.matrix.col(f);
  const unsigned sides = corner_count<R>(s.element_nodes(f));
  for (unsigned j = 0; j < sides; ++j) {
    if (nb[j] != e) continue;
    std::uint32_t c, d;
    half_edge_nodes(s.connectivity.matrix, f, j, c, d);
    return (c == b && d == a) ? static_cast<int>(j) : -1;
  }
  return -1;
}

template <unsigned R>
bool hash_new_columns(edge_hash_context& ctx, std::size_t m, std::size_t first_side) noexcept {
  if constexpr (R == 3)
    return hash_half_edges_T3(ctx, m, first_side);
  else
    return hash_half_edges_mixed(ctx, m, first_side);
}

template <unsigned R>
std::uint32_t add_element(mesh_store<R>& s, const unsigned* nodes, std::uint32_t color, double quality) noexcept {
  if constexpr (R == 3)
    return new_element_T3(s, nodes, color, quality);
  else
    return new_element_Q4(s, nodes, color, quality);
}

template <unsigned R>
void drop_element(mesh_store<R>& s, std::uint32_t e) {
  if constexpr (R == 3)
    remove_element_T3(s, e);
  else
    remove_element_Q4(s, e);
}

// node_element of every node of element e becomes NONE.
template <unsigned R>
void detach_nodes(mesh_store<R>& s, std::uint32_t e) noexcept {
  const unsigned* c = s.element_nodes(e);
  const std::size_t n = s.node_element.size();
  for (unsigned k = 0; k < R; ++k)
    if (c[k] < n) s.node_element[c[k]] = NONE;
}

// Room for `need` element slots in every element array, growing the tables to at least
// twice their capacity when they must grow, and for `releases` slot releases.
template <unsigned R>
bool reserve_store_room(mesh_store<R>& s, std::size_t need, std::size_t releases) noexcept {
  if (need >= FREE_SLOT) return false;  // ids from FREE_SLOT up are not element ids
  const std::size_t cap = s.connectivity.col_capacity();
  if (releases == 0 && cap >= need && store_detail::element_slots_ready(s, need)) return true;  // the common case
  if (cap < need && !store_detail::reserve_element_slots(s, std::max(need, 2 * cap))) return false;
  if (!store_detail::reserve_element_slots(s, need)) return false;
  return releases == 0 || store_detail::reserve_element_releases(s, releases);
}

// Every neighbour entry other than NONE of one patch column is distinct.
template <unsigned R>
bool distinct_neighbors(const unsigned* nb) noexcept {
  for (unsigned k = 0; k < R; ++k) {
    if (nb[k] == NONE) continue;
    for (unsigned j = 0; j < k; ++j)
      if (nb[j] == nb[k]) return false;
  }
  return true;
}

template <unsigned R>
bool commit_patch(mesh_store<R>& s, const zorv::dense1D<unsigned>& old_ids, const zorv::dense2D<unsigned>& elements,
                  const zorv::dense1D<double>& qualities, zorv::dense1D<unsigned>& output) {
  // The output must not share storage with the old ids, nor the input with the scratch.
  if (output.reserved_overlaps(old_ids) || elements.reserved_overlaps(s.patch_elements)) return false;
  output.clear();
  const std::size_t n = old_ids.size();
  const std::size_t m = elements.rows() * elements.cols() == 0 ? 0 : elements.cols();
  if (n + m == 0) return true;
  // A patch without old or without new elements has an outline on one side only.
  if (n == 0 || m == 0) return false;
  if (elements.rows() != R || qualities.size() < m) return false;
  if (!valid_new_elements(s, elements)) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (!live_element(s, old_ids[i])) return false;
  const std::size_t k_reused = std::min(n, m);
  const std::size_t slots = s.element_slots();

  // ---- preparation ----
  // Bounds: at most R outline sides per old element, hence as many outside elements.
  const std::size_t outline_bound = std::size_t(R) * n;
  const std::size_t patch_cols = std::max(n, m + outline_bound);
  s.patch_elements.clear();
  s.patch_neighbors.clear();
  edge_hash_context& ctx = s.patch_hash;
  zorv::dense1D<std::uint64_t>& codes = s.work_list1;
  zorv::dense1D<std::uint64_t>& scratch = s.work_list2;
  codes.clear();
  scratch.clear();
  if (!s.patch_elements.reserve(R, patch_cols) || !s.patch_neighbors.reserve(R, patch_cols) ||
      !output.reserve(m + outline_bound) || !codes.reserve(outline_bound) ||
      !scratch.reserve(n + outline_bound + std::size_t(R) * m))
    return false;
  if (!reserve_store_room(s, slots - k_reused + m, n - k_reused)) return false;
  ctx.matrix = &s.patch_elements;
  if (!ctx.table.init(std::uint64_t(R) * (n + m), std::uint64_t(R) * std::max(n, m))) return false;

  // ---- checking ----
  if (!append_sorted_distinct(scratch, old_ids.data(), n)) return false;  // an old id twice
  const std::uint64_t* old_sorted = scratch.data();

  // The old patch and its outline.
  s.patch_elements.resize(R, n);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned* src = s.element_nodes(old_ids[i]);
    unsigned* dst = s.patch_elements.col(i);
    for (unsigned k = 0; k < R; ++k) dst[k] = src[k];
  }
  if (!hash_new_columns<R>(ctx, n, 0)) return false;
  try {
    if (!collect_unpaired_half_edges_T3(ctx, codes)) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }

  // Each outline side seen from the outside element across it; sides on the mesh boundary
  // are kept aside as node pairs.
  const std::size_t boundary_begin = scratch.size();
  std::size_t kept = 0;
  for (std::size_t c = 0; c < codes.size(); ++c) {
    const std::size_t i = static_cast<std::size_t>(codes[c] / R);
    const unsigned side = static_cast<unsigned>(codes[c] % R);
    const std::uint32_t e = old_ids[i];
    std::uint32_t a, b;
    half_edge_nodes(s.connectivity.matrix, e, side, a, b);
    const std::uint32_t f = s.neighbors.matrix(side, e);
    if (f == NONE) {
      scratch.push_back_n(pack_side(a, b), 1);
      continue;
    }
    // An unpaired side must face an element outside the patch that faces it back.
    if (!live_element(s, f) || contains_sorted(old_sorted, old_sorted + n, f)) return false;
    const int j = outside_side(s, f, e, a, b);
    if (j < 0) return false;
    codes[kept++] = std::uint64_t(R) * f + static_cast<unsigned>(j);
  }
  codes.resize(kept);
  const std::size_t boundary_end = scratch.size();
  std::sort(codes.begin(), codes.end());

  // The new columns, then one copy of each outside element.
  s.patch_elements.resize(R, m);
  for (std::size_t u = 0; u < m; ++u) {
    unsigned* dst = s.patch_elements.col(u);
    for (unsigned k = 0; k < R; ++k) dst[k] = elements(k, u);
  }
  std::uint32_t previous = NONE;
  for (std::size_t c = 0; c < codes.size(); ++c) {
    const std::uint32_t f = static_cast<std::uint32_t>(codes[c] / R);
    const unsigned j = static_cast<unsigned>(codes[c] % R);
    if (f != previous) {
      output.push_back_n(f, 1);
      const std::size_t col = s.patch_elements.cols();
      s.patch_elements.resize(R, col + 1);
      const unsigned* src = s.element_nodes(f);
      unsigned* dst = s.patch_elements.col(col);
      for (unsigned k = 0; k < R; ++k) dst[k] = src[k];
      previous = f;
    }
    codes[c] = std::uint64_t(R) * (s.patch_elements.cols() - 1) + j;
  }
  const std::size_t total = s.patch_elements.cols();
  const std::size_t outside = total - m;
  s.patch_neighbors.resize(R, total, NONE);

  // Pair the new sides among themselves and with the outside views.
  ctx.table.reset();
  if (!hash_new_columns<R>(ctx, m, 0)) return false;
  for (std::size_t c = 0; c < codes.size(); ++c) {
    std::uint32_t a, b;
    half_edge_nodes(s.patch_elements, static_cast<std::size_t>(codes[c] / R), static_cast<std::size_t>(codes[c] % R),
                    a, b);
    if (!ctx.table.insert(edge_hash_table::side_key(a, b), codes[c])) return false;
  }
  if (!match_half_edges(ctx, s.patch_neighbors)) return false;
  for (std::size_t u = 0; u < total; ++u)
    if (!distinct_neighbors<R>(s.patch_neighbors.col(u))) return false;

  // The outline must match: every outside view is met by a new element ...
  for (std::size_t c = 0; c < codes.size(); ++c) {
    const std::uint32_t partner =
        s.patch_neighbors(static_cast<std::size_t>(codes[c] % R), static_cast<std::size_t>(codes[c] / R));
    if (partner == NONE || partner >= m) return false;
  }
  // ... and the new sides left unpaired are exactly the old sides on the mesh boundary.
  for (std::size_t u = 0; u < m; ++u) {
    const unsigned sides = corner_count<R>(s.patch_elements.col(u));
    for (unsigned k = 0; k < sides; ++k) {
      if (s.patch_neighbors(k, u) != NONE) continue;
      if (scratch.size() - boundary_end == boundary_end - boundary_begin) return false;  // one too many
      std::uint32_t a, b;
      half_edge_nodes(s.patch_elements, u, k, a, b);
      scratch.push_back_n(pack_side(a, b), 1);
    }
  }
  {
    std::uint64_t* w = scratch.data();
    std::sort(w + boundary_begin, w + boundary_end);
    std::sort(w + boundary_end, w + scratch.size());
    if (!std::equal(w + boundary_begin, w + boundary_end, w + boundary_end, w + scratch.size())) return false;
  }

  // ---- commit (nothing below fails: the room was reserved) ----
  const std::uint32_t color0 = s.colors[old_ids[0]];
  for (std::size_t u = 0; u < k_reused; ++u) {
    const std::uint32_t slot = old_ids[u];
    output.push_back_n(slot, 1);
    detach_nodes(s, slot);
    unsigned* dst = s.connectivity.matrix.col(slot);
    const unsigned* src = s.patch_elements.col(u);
    for (unsigned k = 0; k < R; ++k) dst[k] = src[k];
    s.qualities[slot] = qualities[u];
    s.element_tag[slot] = s.current_tag;
  }
  for (std::size_t u = k_reused; u < m; ++u) {
    const std::uint32_t id = add_element(s, s.patch_elements.col(u), color0, qualities[u]);
    assert(id != NONE);
    output.push_back_n(id, 1);
  }
  for (std::size_t u = k_reused; u < n; ++u) {
    detach_nodes(s, old_ids[u]);
    drop_element(s, old_ids[u]);
  }
  // New ids first, then the outside elements in ascending order: entry x is the element
  // of patch column x.
  std::rotate(output.begin(), output.begin() + outside, output.end());
  const unsigned* ids = output.data();
  for (std::size_t u = 0; u < total; ++u) {
    unsigned* pn = s.patch_neighbors.col(u);
    unsigned* nb = s.neighbors.matrix.col(ids[u]);
    for (unsigned k = 0; k < R; ++k) {
      if (pn[k] != NONE) pn[k] = ids[pn[k]];
      if (u < m || pn[k] != NONE) nb[k] = pn[k];
    }
  }
  output.resize(m);
  for (std::size_t u = 0; u < m; ++u) {
    const unsigned* c = s.element_nodes(ids[u]);
    const unsigned corners = corner_count<R>(c);
    for (unsigned k = 0; k < corners; ++k) s.node_element[c[k]] = ids[u];
  }
  return true;
}

}  // namespace

bool commit_patch_T3(mesh_store_T3& store, const zorv::dense1D<unsigned>& old_ids,
                     const zorv::dense2D<unsigned>& new_elements, const zorv::dense1D<double>& qualities,
                     zorv::dense1D<unsigned>& output) {
  return commit_patch(store, old_ids, new_elements, qualities, output);
}

bool commit_patch_mixed(mesh_store_Q4& store, const zorv::dense1D<unsigned>& old_ids,
                        const zorv::dense2D<unsigned>& new_elements, const zorv::dense1D<double>& qualities,
                        zorv::dense1D<unsigned>& output) {
  return commit_patch(store, old_ids, new_elements, qualities, output);
}

bool commit_patch_checked_mixed(mesh_store_Q4& store, const zorv::dense1D<unsigned>& old_ids,
                                const zorv::dense2D<unsigned>& new_elements, zorv::dense1D<unsigned>& output) {
  output.clear();
  const bool has_columns = new_elements.rows() * new_elements.cols() != 0;
  // The measure reads the positions and metrics of the nodes named: check them first.
  if (has_columns && (new_elements.rows() != mesh_store_Q4::ROWS || !valid_new_elements(store, new_elements)))
    return false;
  store.spare_qualities.clear();
  if (has_columns) {
    try {
      if (!shape_qualities_above_Q4(store.shape_work, store.pos.matrix, store.metrics, new_elements,
                                    store.spare_qualities, COMMIT_QUALITY_FLOOR))
        return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  return commit_patch(store, old_ids, new_elements, store.spare_qualities, output);
}

namespace {

// The star commit with the side hash: any star size (see commit_star_T3 for the contract;
// the caller has checked the node and the cavity triangles).
bool commit_star_hashed(mesh_store_T3& s, zorv::dense1D<unsigned>& elements, zorv::dense1D<std::uint64_t>& boundary,
                        std::uint32_t node, const zorv::dense1D<double>& qualities) {
  constexpr unsigned R = 3;
  const std::size_t m = boundary.size();
  const std::size_t n = elements.size();
  const std::size_t k_reused = std::min(n, m);
  const std::size_t slots = s.element_slots();

  // ---- preparation ----
  zorv::dense1D<std::uint64_t>& scratch = s.work_list2;
  scratch.clear();
  s.patch_elements.clear();
  s.patch_neighbors.clear();
  if (!scratch.reserve(n + m) || !s.patch_elements.resize(R, m) || !s.patch_neighbors.resize(R, m, NONE) ||
      !elements.reserve(m))
    return false;
  if (!reserve_store_room(s, slots - k_reused + m, n - k_reused)) return false;
  edge_hash_context& ctx = s.patch_hash;
  ctx.matrix = &s.patch_elements;
  const std::uint64_t hashed = std::uint64_t(STAR_HASHED_SIDES) * m;
  if (!ctx.table.init(hashed, static_cast<std::uint64_t>(STAR_BUCKET_FACTOR * double(hashed)))) return false;

  // ---- checking ----
  if (!append_sorted_distinct(scratch, elements.data(), n)) return false;  // a cavity triangle twice
  const std::uint64_t* cavity = scratch.data();
  auto in_cavity = [&](std::uint32_t f) { return f != NONE && contains_sorted(cavity, cavity + n, f); };
  // The cavity's outline: the sides whose neighbour is not a cavity triangle.
  std::size_t outline = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (unsigned k = 0; k < R; ++k) {
      const std::uint32_t f = s.neighbors.matrix(k, elements[i]);
      if (in_cavity(f)) continue;
      if (f != NONE && !live_element(s, f)) return false;
      ++outline;
    }
  if (outline != m) return false;
  if (!append_sorted_distinct(scratch, boundary.data(), m)) return false;  // a code twice
  // Every code names an outline side: with as many distinct codes as outline sides, the
  // codes are exactly the outline.
  for (std::size_t u = 0; u < m; ++u) {
    const std::uint64_t code = boundary[u];
    const std::uint64_t e = code / R;
    if (e >= slots || !in_cavity(static_cast<std::uint32_t>(e))) return false;
    if (in_cavity(s.neighbors.matrix(code % R, e))) return false;
  }

  // The star's columns; each code becomes the outside view of its side.
  for (std::size_t u = 0; u < m; ++u) {
    const std::uint32_t e = static_cast<std::uint32_t>(boundary[u] / R);
    const unsigned side = static_cast<unsigned>(boundary[u] % R);
    const unsigned* c = s.element_nodes(e);
    const std::uint32_t a = c[(side + 1) % R];
    const std::uint32_t b = c[(side + 2) % R];
    if (a == node || b == node || a == b) return false;  // a new triangle would repeat a node
    unsigned* col = s.patch_elements.col(u);
    col[0] = node;
    col[1] = a;
    col[2] = b;
    const std::uint32_t f = s.neighbors.matrix(side, e);
    if (f == NONE) {
      boundary[u] = NO_CODE;
      continue;
    }
    const int j = outside_side(s, f, e, a, b);
    if (j < 0) return false;
    boundary[u] = std::uint64_t(R) * f + static_cast<unsigned>(j);
  }
  // The sides at the node must pair up all round it, each with another triangle.
  if (!hash_new_columns<R>(ctx, m, 1)) return false;
  if (!match_half_edges(ctx, s.patch_neighbors)) return false;
  for (std::size_t u = 0; u < m; ++u) {
    const std::uint32_t p1 = s.patch_neighbors(1, u);
    const std::uint32_t p2 = s.patch_neighbors(2, u);
    if (p1 == NONE || p2 == NONE || p1 == p2) return false;
  }
  // ... in one loop: turning across side 1 from the first triangle meets all of them.
  std::size_t turns = 0;
  std::uint32_t u = 0;
  do {
    u = s.patch_neighbors(1, u);
    ++turns;
  } while (u != 0 && turns < m);
  if (u != 0 || turns != m) return false;

  // ---- commit (nothing below fails: the room was reserved) ----
  const std::uint32_t color0 = s.colors[elements[0]];
  // The cavity's nodes first lose their element, so that a node enclosed by the cavity
  // does not keep pointing at a reused or removed slot.
  for (std::size_t i = 0; i < n; ++i) detach_nodes(s, elements[i]);
  for (std::size_t u = 0; u < k_reused; ++u) {
    const std::uint32_t slot = elements[u];
    unsigned* dst = s.connectivity.matrix.col(slot);
    const unsigned* src = s.patch_elements.col(u);
    for (unsigned k = 0; k < R; ++k) dst[k] = src[k];
    s.qualities[slot] = qualities[u];
    s.element_tag[slot] = s.current_tag;
  }
  if (n > m) remove_elements_T3(s, elements.data() + m, elements.data() + n);
  elements.resize(m);
  for (std::size_t u = k_reused; u < m; ++u) {
    elements[u] = add_element(s, s.patch_elements.col(u), color0, qualities[u]);
    assert(elements[u] != NONE);
  }
  for (std::size_t u = 0; u < m; ++u) {
    const std::uint32_t id = elements[u];
    std::uint32_t side0 = NONE;
    if (boundary[u] != NO_CODE) {
      const std::uint32_t f = static_cast<std::uint32_t>(boundary[u] / R);
      s.neighbors.matrix(static_cast<std::size_t>(boundary[u] % R), f) = id;
      side0 = f;
    }
    unsigned* nb = s.neighbors.matrix.col(id);
    nb[0] = side0;
    nb[1] = elements[s.patch_neighbors(1, u)];
    nb[2] = elements[s.patch_neighbors(2, u)];
  }
  set_node_elements_by_ids_T3(s, elements.data(), elements.data() + m);
  s.patch_elements.clear();
  s.patch_neighbors.clear();
  return true;
}

// True when new_element_T3 would append its element as a new column of both pools: no
// free slot is listed (stale entries included; the neighbour pool follows the connectivity
// pool's list) and the pools are in step.
inline bool appendable_element_slot(const mesh_store_T3& s) noexcept {
  return s.connectivity.free_list.empty() && s.connectivity.cols() == s.neighbors.cols();
}

// `count` calls of new_element_T3 in the case appendable_element_slot tells, once
// reserve_store_room has made the room: the elements take the next columns of both pools,
// in order, and every array ends as those calls leave it, without the slot search and
// the growth checks of the general operation. nodes(i) gives the nodes of element i.
template <class Nodes>
std::uint32_t append_element_slots(mesh_store_T3& s, std::size_t count, std::uint32_t color, const double* quality,
                                   Nodes nodes) noexcept {
  constexpr unsigned R = 3;
  const std::size_t first = s.element_slots();
  assert(appendable_element_slot(s) && first + count <= s.connectivity.col_capacity() &&
         first + count <= s.neighbors.col_capacity());
  (void)s.connectivity.matrix.resize(R, first + count);  // within the reserved room
  (void)s.neighbors.matrix.resize(R, first + count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t slot = first + i;
    s.connectivity.free_flags.reset_if_inside(slot);
    s.neighbors.free_flags.reset_if_inside(slot);
    const std::uint32_t* v = nodes(i);
    unsigned* c = s.connectivity.matrix.col(slot);
    unsigned* nb = s.neighbors.matrix.col(slot);
    for (unsigned k = 0; k < R; ++k) {
      c[k] = v[k];
      nb[k] = s.null_row[k];
    }
  }
  // Colours and qualities: the slots below the colour list's size are overwritten, the
  // others appended (with their stamps); the tags likewise by the tag list's size.
  const std::size_t colored = s.colors.size() > first ? std::min(count, s.colors.size() - first) : 0;
  for (std::size_t i = 0; i < colored; ++i) {
    s.colors[first + i] = color;
    s.qualities[first + i] = quality[i];
  }
  if (colored < count) {
    (void)s.colors.push_back_n(color, count - colored);
    for (std::size_t i = colored; i < count; ++i) (void)s.qualities.push_back_n(quality[i], 1);
    (void)s.stamps.cover(first + count);
  }
  const std::size_t tagged = s.element_tag.size() > first ? std::min(count, s.element_tag.size() - first) : 0;
  for (std::size_t i = 0; i < tagged; ++i) s.element_tag[first + i] = s.current_tag;
  if (tagged < count) (void)s.element_tag.push_back_n(s.current_tag, count - tagged);
  return static_cast<std::uint32_t>(first);
}

// The side of live triangle f whose neighbour is e and whose nodes are (b, a), as
// outside_side<3> finds it: the first side naming e decides.
inline int outside_side_T3(const unsigned* nb_f, const unsigned* c_f, std::uint32_t e, std::uint32_t a,
                           std::uint32_t b) noexcept {
  for (unsigned j = 0; j < 3; ++j) {
    if (nb_f[j] != e) continue;
    return (c_f[NEXT3[j]] == b && c_f[PREV3[j]] == a) ? static_cast<int>(j) : -1;
  }
  return -1;
}

// The star commit by direct scans, for at most SMALL_STAR cavity triangles and outline
// sides. The star is a fan round the node: new triangle u = (node, a_u, b_u) meets, across
// its side 1 (b_u, node), the triangle v whose a_v is b_u, and across its side 2
// (node, a_u) the triangle w whose b_w is a_u. The side hash refuses a star exactly when a
// half-edge at the node occurs twice, that is when two a's or two b's are equal, so the
// scans below accept and refuse the same stars as commit_star_hashed, check in the same
// order where it shows (the outside views written into `boundary`) and make the same
// changes to the store.
bool commit_star_direct(mesh_store_T3& s, zorv::dense1D<unsigned>& elements, zorv::dense1D<std::uint64_t>& boundary,
                        std::uint32_t node, const zorv::dense1D<double>& qualities) {
  constexpr unsigned R = 3;
  const std::size_t m = boundary.size();
  const std::size_t n = elements.size();
  assert(n <= SMALL_STAR && m <= SMALL_STAR);
  const std::size_t k_reused = std::min(n, m);
  const std::size_t slots = s.element_slots();

  // ---- preparation ----
  s.patch_elements.clear();
  s.patch_neighbors.clear();
  if (!elements.reserve(m)) return false;
  if (!reserve_store_room(s, slots - k_reused + m, n - k_reused)) return false;

  // ---- checking ----
  const unsigned* cavity = elements.data();
  std::uint64_t* codes = boundary.data();
  // Raw columns of the tables, taken once: reading through the containers would reload
  // their fields after every store of a 64-bit mark. No table changes size before the
  // commit phase.
  const unsigned* conn = s.connectivity.matrix.data();
  const std::size_t conn_ld = s.connectivity.matrix.ld();
  unsigned* neigh = s.neighbors.matrix.data();
  const std::size_t neigh_ld = s.neighbors.matrix.ld();
  const bit_vector& free_flags = s.connectivity.free_flags;
  auto live = [&free_flags, slots](std::uint64_t f) { return f < slots && !free_flags.test(f); };
  // Membership is a visit of the store's stamps with a step of 8: a triangle is in the
  // cavity when its mark lies in [base, base + 8), and the three low bits of the mark
  // record which of its sides a code has named. The stamps cover every element id, and a
  // later visit starts past base + 7, so these marks never match it.
  stamp_marks& stamps = s.stamps;
  if (!stamps.cover(slots)) return false;
  stamps.next_stamp(CAVITY_MARK_SPAN);
  const stamp_marks::mark_type base = stamps.stamp();
  stamp_marks::mark_type* marks = stamps.marks().data();
  auto in_cavity = [marks, base, slots](std::uint64_t f) {
    return f < slots && marks[f] - base < CAVITY_MARK_SPAN;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t e = cavity[i];
    if (!live(e) || in_cavity(e)) return false;  // not a live triangle, or one twice
    marks[e] = base;
  }
  // The cavity's outline: the sides whose neighbour is not a cavity triangle.
  std::size_t outline = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned* nb = neigh + neigh_ld * cavity[i];
    outline += std::size_t(!in_cavity(nb[0])) + std::size_t(!in_cavity(nb[1])) + std::size_t(!in_cavity(nb[2]));
  }
  if (outline != m) return false;
  // One pass over the codes. Every code names an outline side, none twice, across which
  // lies a live triangle or the mesh boundary: with as many distinct codes as outline
  // sides, the codes are exactly the outline, and every outline neighbour is checked.
  // The same pass takes the star's outline nodes and turns each code into the outside
  // view of its side, as long as no new triangle or outside view has been refused. The
  // boundary list then ends as the checks made one after the other leave it: untouched
  // when a code is refused (the codes written are put back), the outside views up to
  // the first refused triangle or view otherwise.
  std::uint32_t a[SMALL_STAR], b[SMALL_STAR];
  std::uint64_t code_of[SMALL_STAR];
  std::uint32_t outside_of[SMALL_STAR];  // the triangle across each outline side (NONE: none)
  std::uint8_t outside_side_of[SMALL_STAR];  // and its side there
  std::size_t first_refused = m;
  auto refuse_code = [&](std::size_t u) {
    std::copy(code_of, code_of + std::min(u, first_refused), codes);
    return false;
  };
  for (std::size_t u = 0; u < m; ++u) {
    const std::uint64_t code = codes[u];
    const std::uint64_t e = code / R;
    if (!in_cavity(e)) return refuse_code(u);
    const unsigned side = static_cast<unsigned>(code % R);
    const stamp_marks::mark_type side_bit = stamp_marks::mark_type(1) << side;
    if (((marks[e] - base) & side_bit) != 0) return refuse_code(u);  // a code twice
    marks[e] += side_bit;
    const std::uint32_t f = neigh[neigh_ld * e + side];
    if (in_cavity(f) || (f != NONE && !live(f))) return refuse_code(u);
    if (first_refused < m) continue;
    // The neighbour row of the triangle outside is updated in the commit: its read is
    // issued early (a cache hint, without effect on the result).
    if (f != NONE) __builtin_prefetch(neigh + neigh_ld * f, 1, 3);
    const unsigned* c = conn + conn_ld * e;
    const std::uint32_t au = c[NEXT3[side]];
    const std::uint32_t bu = c[PREV3[side]];
    a[u] = au;
    b[u] = bu;
    if (au == node || bu == node || au == bu) {  // a new triangle would repeat a node
      first_refused = u;
      continue;
    }
    std::uint64_t view = NO_CODE;
    if (f != NONE) {
      const int j = outside_side_T3(neigh + neigh_ld * f, conn + conn_ld * f, static_cast<std::uint32_t>(e), au, bu);
      if (j < 0) {
        first_refused = u;
        continue;
      }
      view = std::uint64_t(R) * f + static_cast<unsigned>(j);
      outside_side_of[u] = static_cast<std::uint8_t>(j);
    }
    outside_of[u] = f;
    code_of[u] = code;
    codes[u] = view;
  }
  if (first_refused < m) return false;
  // The sides at the node must pair up all round it, each with another triangle, in one
  // loop. Turning from the first triangle to the first one whose a is the current b, the
  // walk is back at the first triangle after exactly m turns (and not before) only when
  // it met every triangle once; then no a and no b occurs twice (a later equal a could
  // not be reached, two equal b's would lead to the same triangle), so each triangle has
  // exactly one partner across side 1 and one across side 2. These are the same
  // triangle only in a loop of two, which is refused.
  if (m < 3) return false;
  std::uint32_t across1[SMALL_STAR], across2[SMALL_STAR];
  // The first triangle of each a, by an open-addressing table of at least 2m entries.
  unsigned table_bits = STAR_TABLE_MIN_BITS;
  while ((std::size_t(1) << table_bits) < 2 * m) ++table_bits;
  const std::uint32_t table_mask = (std::uint32_t(1) << table_bits) - 1;
  std::uint16_t first_of[std::size_t(1) << STAR_TABLE_MAX_BITS];
  std::fill_n(first_of, std::size_t(1) << table_bits, NO_ENTRY);
  auto slot_of = [&](std::uint32_t key) { return (key * STAR_HASH_MULTIPLIER) >> (32 - table_bits); };
  for (std::size_t u = 0; u < m; ++u) {
    std::uint32_t h = slot_of(a[u]);
    while (first_of[h] != NO_ENTRY && a[first_of[h]] != a[u]) h = (h + 1) & table_mask;
    if (first_of[h] == NO_ENTRY) first_of[h] = static_cast<std::uint16_t>(u);
  }
  auto first_with_a = [&](std::uint32_t key) -> std::uint32_t {
    std::uint32_t h = slot_of(key);
    while (first_of[h] != NO_ENTRY) {
      if (a[first_of[h]] == key) return first_of[h];
      h = (h + 1) & table_mask;
    }
    return static_cast<std::uint32_t>(m);
  };
  std::uint32_t u0 = 0;
  std::size_t turns = 0;
  do {
    const std::uint32_t v = first_with_a(b[u0]);
    if (v == m) return false;
    across1[u0] = v;
    across2[v] = u0;
    u0 = v;
    ++turns;
  } while (u0 != 0 && turns < m);
  if (u0 != 0 || turns != m) return false;

  // ---- commit (nothing below fails: the room was reserved) ----
  const std::uint32_t color0 = s.colors[cavity[0]];
  // The cavity's nodes first lose their element, so that a node enclosed by the cavity
  // does not keep pointing at a reused or removed slot; a reused slot loses its old
  // nodes in the pass that writes its new triangle.
  const double* quality_in = qualities.data();
  {
    const std::size_t node_count = s.node_element.size();
    unsigned* node_element = s.node_element.data();
    auto detach = [node_element, node_count](const unsigned* c) {
      for (unsigned k = 0; k < R; ++k)
        if (c[k] < node_count) node_element[c[k]] = NONE;
    };
    unsigned* conn_w = s.connectivity.matrix.data();
    double* quality_of = s.qualities.data();
    store_ids::tag_type* tag_of = s.element_tag.data();
    const store_ids::tag_type tag = s.current_tag;
    for (std::size_t u = 0; u < k_reused; ++u) {
      const std::uint32_t slot = cavity[u];
      unsigned* dst = conn_w + conn_ld * slot;
      detach(dst);
      dst[0] = node;
      dst[1] = a[u];
      dst[2] = b[u];
      quality_of[slot] = quality_in[u];
      tag_of[slot] = tag;
    }
    for (std::size_t i = k_reused; i < n; ++i) detach(conn + conn_ld * cavity[i]);
  }
  if (n > m) remove_elements_T3(s, elements.data() + m, elements.data() + n);
  elements.resize(m);
  unsigned* ids = elements.data();
  if (m > k_reused && appendable_element_slot(s)) {
    std::uint32_t nodes[R] = {node, NONE, NONE};
    const std::uint32_t first =
        append_element_slots(s, m - k_reused, color0, quality_in + k_reused, [&](std::size_t i) {
          nodes[1] = a[k_reused + i];
          nodes[2] = b[k_reused + i];
          return nodes;
        });
    for (std::size_t u = k_reused; u < m; ++u) ids[u] = first + static_cast<std::uint32_t>(u - k_reused);
  } else {
    for (std::size_t u = k_reused; u < m; ++u) {
      const std::uint32_t nodes[R] = {node, a[u], b[u]};
      ids[u] = add_element(s, nodes, color0, quality_in[u]);
      assert(ids[u] != NONE);
    }
  }
  // The tables may have new columns now (within the reserved room, so at the same place);
  // their columns are taken again. One pass writes each new triangle's neighbour row, the
  // outside triangle's side towards it, and node_element of its outline nodes as
  // set_node_elements_by_ids_T3 leaves it, the last triangle holding a node winning;
  // triangle u is (node, a[u], b[u]), so the node itself ends with the last one.
  unsigned* neigh_w = s.neighbors.matrix.data();
  const std::size_t neigh_w_ld = s.neighbors.matrix.ld();
  const std::size_t node_count = s.node_element.size();
  unsigned* node_element = s.node_element.data();
  for (std::size_t u = 0; u < m; ++u) {
    const std::uint32_t id = ids[u];
    const std::uint32_t f = outside_of[u];
    if (f != NONE) neigh_w[neigh_w_ld * f + outside_side_of[u]] = id;
    unsigned* nb = neigh_w + neigh_w_ld * id;
    nb[0] = f;
    nb[1] = ids[across1[u]];
    nb[2] = ids[across2[u]];
    if (a[u] < node_count) node_element[a[u]] = id;
    if (b[u] < node_count) node_element[b[u]] = id;
  }
  if (node < node_count) node_element[node] = ids[m - 1];
  return true;
}

}  // namespace

bool commit_star_T3(mesh_store_T3& s, zorv::dense1D<unsigned>& elements, zorv::dense1D<std::uint64_t>& boundary,
                    std::uint32_t node, const zorv::dense1D<double>& qualities) {
  return commit_star_T3(s, elements, boundary, node, qualities, star_pairing::automatic);
}

bool commit_star_T3(mesh_store_T3& s, zorv::dense1D<unsigned>& elements, zorv::dense1D<std::uint64_t>& boundary,
                    std::uint32_t node, const zorv::dense1D<double>& qualities, star_pairing pairing) {
  const std::size_t m = boundary.size();
  const std::size_t n = elements.size();
  if (n + m == 0) return true;
  if (n == 0 || m == 0 || qualities.size() < m || !live_node(s, node)) return false;
  // The direct scans check the cavity triangles' ids in their first pass.
  if (pairing != star_pairing::hashed && n <= SMALL_STAR && m <= SMALL_STAR)
    return commit_star_direct(s, elements, boundary, node, qualities);
  for (std::size_t i = 0; i < n; ++i)
    if (!live_element(s, elements[i])) return false;
  return commit_star_hashed(s, elements, boundary, node, qualities);
}

}  // namespace brindor
