// Candidate generation and ordering of the triangle-to-quad converter (included by the
// file that instantiates the converter).
//
// Around a triangle: kind 0 for each neighbouring triangle across a side that is not hard
// (in the initial generation only from the triangle of smaller slot), kind 3 towards a
// neighbouring quadrangle, and kinds 1, 2 and 7 for node balls of three or four elements.
// Around a quadrangle, in this order: kinds 3, 5, 8, 14, 16, 7, 19, 20, 10, 4, 12 and 18,
// each triggered by the side classes and the corner counts A = 4T + 6Q (the ideal angles at
// the corner in units of 15 degrees). The patterns are rough triggers that each kind's
// evaluation checks again.
//
// Keys: an edge code is 4 x element slot + local side. The order identifies kinds 0 and 4
// by their unordered element pair, kinds 5/6 by (key0, key1), 18 by its three keys, 14/15
// by the quadrangle pair and then the triangle pair, every other kind by key0.
#pragma once

#include <algorithm>
#include <cassert>
#include <new>

#include "convert/tria_to_quad_converter.h"
#include "mesh/topology.h"

namespace brindor {

namespace converter_detail {
// Turns purely topological patterns around a live triangle or quadrangle into candidate
// operations, leaving geometry and gain to later evaluation. The two generators append stamped
// triads to a caller's list, and sort_unique_candidates then orders the list and keeps one triad
// per operation. Many keys are edge codes that the comparison decodes through the current
// neighbour table, so a list must be sorted before the adjacency it names changes. The node ball
// search is shared by the generators, the corner counts and edge_shell through the scratch list
// ball, which the next search overwrites.
inline std::int32_t sign_of_less(std::uint64_t a, std::uint64_t b) noexcept { return a < b ? -1 : 1; }
// The subtraction wraps modulo 2^32 and is read back as signed, so 5 against 7 gives -2. The sign
// is the true order while the values lie less than 2^31 apart, and the result is zero exactly when
// their low 32 bits agree.
inline std::int32_t diff32(std::uint64_t a, std::uint64_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
inline std::int32_t compare_u64(std::uint64_t a, std::uint64_t b) noexcept { return a < b ? -1 : (a > b ? 1 : 0); }
}  // namespace converter_detail

template <class Eng, class Meas, class Bon>
void tria_to_quad_converter<Eng, Meas, Bon>::append_candidate(candidate_list& list, op_tag kind, std::uint64_t k0,
                                                       std::uint64_t k1, std::uint64_t k2) {
  // The stamp is taken at the moment of creation. The comparison ignores it, so the same operation
  // proposed at two stamps still counts as a duplicate.
  list.push_back(triad{kind_of(kind), stamp, {k0, k1, k2}});
}

// Class 0 marks a side that no operation may cross: border, dead neighbour or hard edge. Class 6
// is a free side towards a live triangle and class 7 one towards a live quadrangle; nt and nq
// count them. The fourth class of a triangle stays 0.
template <class Eng, class Meas, class Bon>
void tria_to_quad_converter<Eng, Meas, Bon>::classify_sides(std::uint32_t e, unsigned cls[4], unsigned& nq,
                                                     unsigned& nt) const noexcept {
  cls[0] = cls[1] = cls[2] = cls[3] = 0;
  nq = nt = 0;
  const unsigned* c = mesh_connect().col(e);
  const unsigned* nb = mesh_neighbors().col(e);
  const unsigned sides = c[3] == NONE ? 3 : 4;
  for (unsigned i = 0; i < sides; ++i) {
    const std::uint32_t N = nb[i];
    if (N == NONE || !is_live(N)) continue;  // a dead neighbour is never read
    std::uint32_t ab[2];
    local_edge_nodes_mixed(i, c, ab);
    if (is_hard_edge(mesh_hard(), ab[0], ab[1])) continue;
    if (is_live_quad(N)) {
      cls[i] = 7;
      ++nq;
    } else {
      cls[i] = 6;
      ++nt;
    }
  }
}

template <class Eng, class Meas, class Bon>
std::size_t tria_to_quad_converter<Eng, Meas, Bon>::count_live_trias(std::span<const std::uint32_t> ids) const noexcept {
  std::size_t n = 0;
  for (const std::uint32_t e : ids)
    if (is_live_tria(e)) ++n;
  return n;
}

template <class Eng, class Meas, class Bon>
bool tria_to_quad_converter<Eng, Meas, Bon>::any_locked(std::span<const std::uint32_t> ids) const noexcept {
  // Without a lock set nothing is locked, so a null pointer is a normal state here.
  if (!locked_elements) return false;
  for (const std::uint32_t e : ids)
    if (locked_elements->test(e)) return true;
  return false;
}

// A patch is stale when an id is NONE or beyond the slots, or when a neighbour of one of its
// elements was stamped after s. Looking at neighbours catches changes just outside the patch as
// well as those among its adjacent members. An empty patch is not stale.
template <class Eng, class Meas, class Bon>
bool tria_to_quad_converter<Eng, Meas, Bon>::patch_is_stale(std::span<const std::uint32_t> ids,
                                                     std::uint32_t s) const noexcept {
  for (const std::uint32_t e : ids) {
    if (e == NONE || e >= slot_count()) return true;
    const unsigned* nb = mesh_neighbors().col(e);
    for (unsigned k = 0; k < 4; ++k)
      if (nb[k] != NONE && stamp_after(nb[k], s)) return true;
  }
  return false;
}

template <class Eng, class Meas, class Bon>
void tria_to_quad_converter<Eng, Meas, Bon>::generate_around_tria(std::uint32_t e, bool regenerating, candidate_list& list) {
  if (is_locked(e)) return;
  const unsigned* c = mesh_connect().col(e);
  if (edge_swapping || pairs_only) {
    for (unsigned i = 0; i < 3; ++i) {
      const std::uint32_t N = mesh_neighbors().col(e)[i];
      if (N == NONE || !is_live(N)) continue;
      if (is_hard_edge(mesh_hard(), c[(i + 1) % 3], c[(i + 2) % 3])) continue;
      if (is_live_tria(N)) {
        // In the initial pass a pair is proposed once, from its smaller slot. A regeneration may
        // visit just one of the two triangles, so it proposes from either side and leaves the
        // duplicate to the sort.
        if (e >= N && !regenerating) continue;
        append_candidate(list, op_tag::merge_trias, 4 * std::uint64_t(e) + i);
      } else {
        // In the initial pass generate_around_quad proposes this same candidate from the
        // quadrangle, so the triangle does it only when quadrangles are skipped or during a
        // regeneration.
        if (!regenerating && !skip_quads) continue;
        if (pairs_only) continue;
        const unsigned j = neighbor_local_index(mesh, N, e);
        if (j == NOT_A_NEIGHBOR) continue;
        // The code names the side of the quadrangle, not of the triangle, so both generators form
        // the same key. With quadrangle 5 and its local side 2 facing the triangle, either one
        // gives 4 * 5 + 2 = 22.
        append_candidate(list, op_tag::remesh_pentagon, 4 * std::uint64_t(N) + j);
      }
    }
  }
  if (!node_removing || pairs_only) return;
  for (unsigned k = 0; k < 3; ++k) {
    const std::uint32_t v = mesh_connect().col(e)[k];
    if (is_hard_node(mesh_hard(), v) || is_locked_node(v)) continue;
    ball.clear();
    std::uint8_t closed = 0;
    // A node without a start element leaves the ball empty, and then none of the size tests below
    // matches.
    const std::uint32_t start = v < mesh.node_element.size() ? mesh.node_element[v] : NONE;
    if (start != NONE) get_node_ball_walk_mixed(v, start, mesh_connect(), mesh_neighbors(), ball, closed);
    const std::size_t t = count_live_trias({ball.data(), ball.size()});
    const std::size_t s = ball.size();
    // The key of these kinds is the node id itself, not an edge code. The three triangles around a
    // node of valence three therefore propose equal keys, which collapse to one in the sort.
    if (s == 3 && t == 3)
      append_candidate(list, op_tag::remove_node3, v);
    else if (s == 4 && t == 4)
      append_candidate(list, op_tag::remove_node4, v);
    else if (s == 4 && t == 3 && regenerating)
      append_candidate(list, op_tag::remove_node_pentagon, v);
  }
}

// Collects the ball of v starting from e and splits its size into live triangles t and the rest q.
// The ball stays in the scratch list on return, because corner_counts uses it to store the result
// for the other elements around v.
template <class Eng, class Meas, class Bon>
int tria_to_quad_converter<Eng, Meas, Bon>::search_corner(std::uint32_t e, std::uint32_t v, unsigned& t,
                                                          unsigned& q) {
  std::uint8_t closed = 0;
  ball.clear();  // the search appends: each corner counts its own ball only
  const int found = get_node_ball_mixed(v, e, mesh_connect(), mesh_neighbors(), ball, closed, mesh.work_stack,
                                        mesh.stamps);
  t = static_cast<unsigned>(count_live_trias({ball.data(), ball.size()}));
  q = static_cast<unsigned>(ball.size()) - t;
  return found;
}

// Fills T, Q and the angle count A for the four corners of e, which must be a quadrangle since its
// fourth node is read. A regular corner has A = 24, a full turn of 360 degrees: four quadrangles
// give 4 * 6 and six triangles 6 * 4. Two triangles and two quadrangles give only 20.
template <class Eng, class Meas, class Bon>
void tria_to_quad_converter<Eng, Meas, Bon>::corner_counts(std::uint32_t e, unsigned T[4], unsigned Q[4], unsigned A[4]) {
  constexpr unsigned COUNT_LIMIT = (1u << CORNER_COUNT_BITS) - 1;  // both below it: never UNKNOWN_CORNER
  // The cache is allocated on first use, with one byte per corner of the present slots. A slot
  // beyond that size reads as unknown below and is searched afresh.
  if (corner_cache_on && corner_cache.empty() && !corner_cache.resize(4 * slot_count(), UNKNOWN_CORNER))
    throw std::bad_alloc();
  for (unsigned k = 0; k < 4; ++k) {
    const std::uint32_t v = mesh_connect().col(e)[k];
    const std::size_t at = 4 * std::size_t(e) + k;
    const std::uint8_t known = corner_cache_on && at < corner_cache.size() ? corner_cache[at] : UNKNOWN_CORNER;
    if (known != UNKNOWN_CORNER) {
      T[k] = known >> CORNER_COUNT_BITS;
      Q[k] = known & COUNT_LIMIT;
      assert(corner_search_agrees(e, v, T[k], Q[k]));
    } else {
      const int found = search_corner(e, v, T[k], Q[k]);
      // Only a complete search whose two counts fit the packed byte is stored; other corners are
      // searched again at the next visit.
      if (corner_cache_on && found == BALL_OK && T[k] < COUNT_LIMIT && Q[k] < COUNT_LIMIT) {
        const std::uint8_t packed = static_cast<std::uint8_t>(T[k] << CORNER_COUNT_BITS | Q[k]);
        // The counts belong to the node, so one search fills the matching corner of the elements
        // in its ball and saves their own searches later.
        for (const std::uint32_t f : ball) {
          const unsigned* cf = mesh_connect().col(f);
          for (unsigned r = 0; r < 4; ++r) {
            const std::size_t slot = 4 * std::size_t(f) + r;
            if (cf[r] == v && slot < corner_cache.size()) corner_cache[slot] = packed;
          }
        }
      }
    }
    A[k] = 4 * T[k] + 6 * Q[k];
  }
}

// Repeats the search to check a cached count. It overwrites ball, and it runs only where
// assertions are enabled, so callers of corner_counts must not rely on what ball holds afterwards.
template <class Eng, class Meas, class Bon>
bool tria_to_quad_converter<Eng, Meas, Bon>::corner_search_agrees(std::uint32_t e, std::uint32_t v, unsigned t,
                                                                  unsigned q) {
  unsigned searched_t = 0;
  unsigned searched_q = 0;
  search_corner(e, v, searched_t, searched_q);
  return searched_t == t && searched_q == q;
}

template <class Eng, class Meas, class Bon>
void tria_to_quad_converter<Eng, Meas, Bon>::generate_around_quad(std::uint32_t e, bool regenerating, candidate_list& list) {
  if (pairs_only || is_locked(e)) return;
  unsigned cls[4], nq = 0, nt = 0;
  classify_sides(e, cls, nq, nt);
  const std::uint64_t e4 = 4 * std::uint64_t(e);
  const bool swap_or_insert = edge_swapping || node_inserting;
  if (nt > 0 && edge_swapping)
    for (unsigned i = 0; i < 4; ++i)
      if (cls[i] == 6) append_candidate(list, op_tag::remesh_pentagon, e4 + i);
  if (nt >= 2 && swap_or_insert)
    for (unsigned i = 0; i < 4; ++i)
      for (unsigned j = i + 1; j < 4; ++j)
        if (cls[i] == 6 && cls[j] == 6) append_candidate(list, op_tag::remesh_hexagon_trias, e, 4 * i + j);
  if (nt == 4 && swap_or_insert) append_candidate(list, op_tag::remesh_octagon_trias, e);
  if (nq > 0 && nt > 0) {
    if (swap_or_insert) {
      for (unsigned i = 0; i < 4; ++i) {
        if (cls[i] != 7) continue;
        const std::uint32_t N = mesh_neighbors().col(e)[i];
        // The pattern needs a triangle on both quadrangles, so it looks the same from either one
        // and the initial pass can leave it to the smaller slot.
        if (e > N && !regenerating) continue;
        unsigned cls_n[4], nq_n = 0, nt_n = 0;
        classify_sides(N, cls_n, nq_n, nt_n);
        if (nt_n == 0) continue;
        for (unsigned a = 0; a < 4; ++a)
          if (cls[a] == 6)
            for (unsigned b = 0; b < 4; ++b)
              if (cls_n[b] == 6) append_candidate(list, op_tag::remesh_quad_pair_octagon, e4 + i, 4 * a + b);
      }
    }
    if (node_removing) {
      for (unsigned i = 0; i < 4; ++i) {
        if (cls[i] != 7) continue;
        // There is no slot test here because the two ends are not alike: if e has two triangle
        // sides and N has none, N does not reach this block and only e can propose the edge.
        const std::uint32_t N = mesh_neighbors().col(e)[i];
        unsigned cls_n[4], nq_n = 0, nt_n = 0;
        classify_sides(N, cls_n, nq_n, nt_n);
        if (nt + nt_n >= 2) append_candidate(list, op_tag::remove_edge_octagon, e4 + i);
      }
    }
  }
  // A quadrangle with at most one free side of each class stops here, before the costlier ball
  // searches of its corners.
  if (nt < 2 && nq < 2) return;
  unsigned T[4], Q[4], A[4];
  corner_counts(e, T, Q, A);
  const unsigned* c = mesh_connect().col(e);
  if (node_removing)
    for (unsigned k = 0; k < 4; ++k)
      if (Q[k] == 1 && T[k] == 3) append_candidate(list, op_tag::remove_node_pentagon, c[k]);
  if (nq >= 2 && node_inserting)
    for (unsigned k = 0; k < 4; ++k)
      if (cls[k] == 7 && cls[(k + 3) % 4] == 7 && A[k] + A[(k + 1) % 4] + A[(k + 3) % 4] >= A[(k + 2) % 4] + 66)
        append_candidate(list, op_tag::patch3_to_4quads, e4 + k);
  if (nq >= 2 && node_removing && node_inserting)
    for (unsigned k = 0; k < 4; ++k)
      if (A[k] == 36 && A[(k + 1) % 4] < 24) append_candidate(list, op_tag::patch6_to_7quads, e4 + k);
  if (nq == 4 && node_removing)
    for (unsigned k = 0; k < 2; ++k)
      if (Q[k] == 3 && T[k] == 0 && Q[k + 2] == 3 && T[k + 2] == 0)
        append_candidate(list, op_tag::remove_diagonal_nodes, e4 + k);
  for (unsigned k = 0; k < 4; ++k) {
    if (cls[k] != 7) continue;
    const std::uint32_t N = mesh_neighbors().col(e)[k];
    if (e > N && !regenerating) continue;
    // The shared side must be overloaded and a far corner of e underloaded. Regular ends sum to 48
    // and fail; 30 + 24 = 54 passes if corner k + 2 or k + 3 has at most 18, as three quadrangles
    // give.
    if (A[k] + A[(k + 1) % 4] >= 54 && (A[(k + 2) % 4] <= 18 || A[(k + 3) % 4] <= 18))
      append_candidate(list, op_tag::remesh_hexagon, e4 + k);
  }
  if (nq >= 3 && node_removing)
    for (unsigned k = 0; k < 4; ++k)
      if (Q[k] == 3 && T[k] == 0 && Q[(k + 1) % 4] == 3 && T[(k + 1) % 4] == 0)
        append_candidate(list, op_tag::remove_edge_hexagon, e4 + k);
  if (nq >= 2 && node_inserting) {
    // A strip is e between the quadrangles on two opposite sides, so two values of k cover both
    // directions. Each outer quadrangle then needs a free side towards a live triangle, and each
    // combination of such sides becomes its own candidate.
    for (unsigned k = 0; k < 2; ++k) {
      if (cls[k] != 7 || cls[k + 2] != 7) continue;
      const std::uint32_t Ea = mesh_neighbors().col(e)[k];
      const std::uint32_t Eb = mesh_neighbors().col(e)[k + 2];
      const auto tria_side = [this](std::uint32_t x, unsigned p) {
        const std::uint32_t n = mesh_neighbors().col(x)[p];
        if (n == NONE || !is_live_tria(n)) return false;
        std::uint32_t ab[2];
        local_edge_nodes_mixed(p, mesh_connect().col(x), ab);
        return !is_hard_edge(mesh_hard(), ab[0], ab[1]);
      };
      for (unsigned p = 0; p < 4; ++p) {
        if (!tria_side(Ea, p)) continue;
        for (unsigned q = 0; q < 4; ++q)
          if (tria_side(Eb, q))
            append_candidate(list, op_tag::split_quad_strip, e4 + k, 4 * std::uint64_t(Ea) + p,
                             4 * std::uint64_t(Eb) + q);
      }
    }
  }
}

// Orders candidates by the smaller and larger quadrangle, then by the smaller and larger triangle.
// The key depends on which quadrangle proposed it, whereas these sorted ids do not, so a proposal
// from either side compares equal.
template <class Eng, class Meas, class Bon>
std::int32_t tria_to_quad_converter<Eng, Meas, Bon>::compare_quad_pair_candidates(const triad& a,
                                                                           const triad& b) const noexcept {
  using namespace converter_detail;
  const auto ids = [this](const triad& t, std::uint64_t out[4]) {
    const std::uint32_t e = static_cast<std::uint32_t>(t.keys[0] / 4);
    const std::uint32_t N = mesh_neighbors().col(e)[t.keys[0] % 4];
    const std::uint32_t T1 = mesh_neighbors().col(e)[(t.keys[1] / 4) % 4];
    const std::uint32_t T2 = N == NONE ? NONE : mesh_neighbors().col(N)[t.keys[1] % 4];
    out[0] = std::min(e, N);
    out[1] = std::max(e, N);
    out[2] = std::min(T1, T2);
    out[3] = std::max(T1, T2);
  };
  std::uint64_t x[4], y[4];
  ids(a, x);
  ids(b, y);
  for (unsigned k = 0; k < 3; ++k)
    if (x[k] != y[k]) return sign_of_less(x[k], y[k]);
  return diff32(x[3], y[3]);
}

// Orders by kind first and then by the identity of the operation; zero means the same operation,
// even when the raw keys differ.
template <class Eng, class Meas, class Bon>
std::int32_t tria_to_quad_converter<Eng, Meas, Bon>::compare_candidates(const triad& a, const triad& b) const noexcept {
  using namespace converter_detail;
  if (a.kind != b.kind) return static_cast<std::int32_t>(a.kind) - static_cast<std::int32_t>(b.kind);
  switch (static_cast<op_tag>(a.kind)) {
    case op_tag::merge_trias:
    case op_tag::remesh_hexagon: {
      // Resolves the edge code to its two elements. If triangles 3 and 8 meet at side 1 of the
      // first and side 2 of the second, the codes 13 and 34 both become the pair (3, 8).
      const auto pair = [this](const triad& t, std::uint64_t& m, std::uint64_t& M) {
        const std::uint32_t e = static_cast<std::uint32_t>(t.keys[0] / 4);
        const std::uint32_t N = mesh_neighbors().col(e)[t.keys[0] % 4];
        m = std::min(e, N);
        M = std::max(e, N);
      };
      std::uint64_t ma, Ma, mb, Mb;
      pair(a, ma, Ma);
      pair(b, mb, Mb);
      if (ma != mb) return sign_of_less(ma, mb);
      return diff32(Ma, Mb);
    }
    case op_tag::remesh_hexagon_trias:
    case op_tag::centre_hexagon:
      if (a.keys[0] != b.keys[0]) return compare_u64(a.keys[0], b.keys[0]);
      return compare_u64(a.keys[1], b.keys[1]);
    case op_tag::split_quad_strip:
      for (unsigned k = 0; k < 3; ++k)
        if (a.keys[k] != b.keys[k]) return compare_u64(a.keys[k], b.keys[k]);
      return 0;
    case op_tag::remesh_quad_pair_octagon:
    case op_tag::split_edge_octagon:
      return compare_quad_pair_candidates(a, b);
    default:
      // Kinds outside the known range have no defined key, so two of the same kind compare equal
      // and the sort keeps just one.
      if (a.kind >= OP_KIND_COUNT) return 0;
      return diff32(a.keys[0], b.keys[0]);
  }
}

// Sorting brings equal candidates together, and because both sorts are stable, the survivor of a
// group is the one appended first.
template <class Eng, class Meas, class Bon>
void tria_to_quad_converter<Eng, Meas, Bon>::sort_unique_candidates(candidate_list& list) const {
  triad* first = list.data();
  const std::size_t n = list.size();
  if (n < 2) return;
  const auto before = [this](const triad& a, const triad& b) { return compare_candidates(a, b) < 0; };
  // A stable insertion sort for the short lists of a regeneration (no allocation), the
  // library's stable sort beyond; either way the outcome depends on the list alone.
  constexpr std::size_t INSERTION_LIMIT = 48;
  if (n <= INSERTION_LIMIT) {
    for (std::size_t i = 1; i < n; ++i) {
      const triad x = first[i];
      std::size_t j = i;
      for (; j > 0 && before(x, first[j - 1]); --j) first[j] = first[j - 1];
      first[j] = x;
    }
  } else {
    std::stable_sort(first, first + n, before);
  }
  std::size_t kept = 1;
  for (std::size_t i = 1; i < n; ++i)
    if (compare_candidates(first[kept - 1], first[i]) != 0) first[kept++] = first[i];
  list.resize(kept);
}

// Collects the elements around either end of side k of E in ball, and the nodes of their outline
// in polygon. Both walks must start at E and turn the same way, so that the second element around
// b is the one across the side. With four triangles around each end, ball gets 4 + 2 = 6 elements
// and polygon 2 + 2 = 4 nodes.
template <class Eng, class Meas, class Bon>
void tria_to_quad_converter<Eng, Meas, Bon>::edge_shell(std::uint32_t E, unsigned k) {
  ball.clear();
  polygon.clear();
  link_a.clear();
  link_b.clear();
  if (E == NONE || !is_live(E)) return;  // the side is named through its element
  std::uint32_t ab[2] = {NONE, NONE};
  local_edge_nodes_mixed(k, mesh_connect().col(E), ab);
  const std::uint32_t a = ab[0], b = ab[1];
  // Lists the ring around v: each element gives the node after v and, for a quadrangle, the
  // opposite one. Its last node is left out because the next element in the walk supplies it.
  // first_two receives the ring length after two elements, which varies from 2 to 4 with their
  // shapes.
  const auto links = [this](std::uint32_t v, const id_list& elements, id_list& out, std::size_t first_two[1]) {
    for (std::size_t n = 0; n < elements.size(); ++n) {
      const unsigned* c = mesh_connect().col(elements[n]);
      const unsigned corners = c[3] == NONE ? 3 : 4;
      unsigned i = 0;
      while (i < corners && c[i] != v) ++i;
      if (i == corners) continue;
      out.push_back(c[(i + 1) % corners]);
      if (corners == 4) out.push_back(c[(i + 2) % 4]);
      if (n == 1) first_two[0] = out.size();
    }
    if (elements.size() < 2) first_two[0] = out.size();
  };
  std::uint8_t closed = 0;
  get_node_ball_walk_mixed(a, E, mesh_connect(), mesh_neighbors(), ball, closed);
  std::size_t unused = 0;
  links(a, ball, link_a, &unused);
  // polygon temporarily holds the ball of b here; it is emptied and refilled with the outline
  // further down.
  get_node_ball_walk_mixed(b, E, mesh_connect(), mesh_neighbors(), polygon, closed);
  std::size_t first_two_b = 0;
  links(b, polygon, link_b, &first_two_b);
  // The first two elements around b contain the side and are already in the ball of a, so adding
  // them would duplicate them.
  for (std::size_t n = 2; n < polygon.size(); ++n) ball.push_back(polygon[n]);
  polygon.clear();
  // The first entry of a's ring is b, which is interior to the patch. The last is dropped because
  // b's ring supplies that node again right after its first two elements.
  for (std::size_t n = 1; n + 1 < link_a.size(); ++n) polygon.push_back(link_a[n]);
  for (std::size_t n = first_two_b; n < link_b.size(); ++n) polygon.push_back(link_b[n]);
}

}  // namespace brindor
