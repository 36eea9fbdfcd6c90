// Topology queries: local side numbering, edge search in a node's ball, search and walk
// balls, and the node and element sets of element lists (see topology.h for the order in
// which each query visits the elements).
#include "mesh/topology.h"

#include <algorithm>

namespace brindor {

namespace {

// Stands for an absent seed, a side without a neighbour and the missing fourth corner of a
// triangle in a four-row table. Code that treats absence differently from a bad id tests for it
// before the range check, because it would fail that check too.
constexpr std::uint32_t NONE = store_ids::NONE;

// Position of v among the first `corners` ids of an element column, or -1.
inline int position_of(const unsigned* c, unsigned corners, std::uint32_t v) noexcept {
  // The first match wins, so an id repeated in a column is reported at its lowest position.
  for (unsigned i = 0; i < corners; ++i)
    if (c[i] == v) return static_cast<int>(i);
  return -1;
}

// Corners of column e: 3 in a three-row table, 3 or 4 in a four-row one.
template <bool Mixed>
inline unsigned corners_of(const unsigned* c) noexcept {
  // The fourth id is read only for mixed tables; a three-row column has no such entry.
  if constexpr (Mixed)
    return c[3] == NONE ? 3u : 4u;
  else
    return 3u;
}

// The stack must not be empty. The value is read before the shrink, which drops its slot.
inline std::uint32_t pop(zorv::dense1D<unsigned>& stack) noexcept {
  const std::uint32_t e = stack.back();
  stack.resize(stack.size() - 1);  // shrinking never allocates
  return e;
}

// Visit records of the search balls.
struct stamp_visit {
  // Held by reference, so the copy of this record passed to the search still writes the caller's
  // marks. The marks must cover every column of the element table, since seen() indexes them
  // directly.
  stamp_marks& stamps;
  void start() noexcept { stamps.next_stamp(1); }
  bool seen(std::uint32_t e) const noexcept { return stamps.is_marked(e); }
  void record(std::uint32_t e) { stamps.mark(e); }
};

// Same interface as stamp_visit, but the visited elements are kept in a hashed set that the caller
// can read after the search.
struct set_visit {
  vector_fast& set;
  void start() noexcept { set.clear(); }
  bool seen(std::uint32_t e) const noexcept { return set.contains(e); }
  void record(std::uint32_t e) { set.back_insert_unique_hashed(e); }
};

// The depth-first search ball shared by every variant.
template <bool Mixed, class Visit, class Output>
int search_ball(std::uint32_t n, std::uint32_t s, const zorv::dense2D<unsigned>& conn,
                const zorv::dense2D<unsigned>& neigh, std::uint8_t& closed, zorv::dense1D<unsigned>& stack,
                Visit visit, Output&& output) {
  stack.clear();
  closed = 0;
  // No seed means an empty, open ball rather than an error, so this comes before the range check
  // that would report it as broken.
  if (s == NONE) return BALL_OK;
  const std::size_t e_count = conn.cols();
  if (s >= e_count) return BALL_BROKEN;
  closed = 1;
  visit.start();
  // Elements are recorded when they are pushed, not when they are popped. Each one is therefore
  // stacked and output at most once, even when the ring closes and it is reachable from both
  // sides.
  visit.record(s);
  stack.push_back(s);
  while (!stack.empty()) {
    const std::uint32_t e = pop(stack);
    const unsigned* c = conn.col(e);
    const unsigned corners = corners_of<Mixed>(c);
    const int i = position_of(c, corners, n);
    // Crossing a side at n must lead to another element holding n. One that lacks it shows that
    // the two tables disagree; elements output before this point stay in the caller's list.
    if (i < 0) return BALL_BROKEN;
    output(e);
    unsigned a, b;
    // Picks the two sides that touch n. In a triangle side k lies opposite corner k, so n at
    // corner 0 gives sides 1 and 2. In a quad side k runs from corner k to k + 1, so n at corner 0
    // gives sides 3 and 0.
    if (corners == 3) {
      a = (unsigned(i) + 1) % 3;
      b = (unsigned(i) + 2) % 3;
    } else {
      a = (unsigned(i) + 3) % 4;
      b = unsigned(i);
    }
    // Side b is pushed first so that the neighbour across a is popped first. Swapping them changes
    // the order of the output.
    const unsigned sides[2] = {b, a};
    for (const unsigned k : sides) {
      const std::uint32_t f = neigh(k, e);
      // A border side opens the ball for good: closed starts at 1 and is never set back to 1
      // during the search.
      if (f == NONE) {
        closed = 0;
      } else if (f >= e_count) {
        return BALL_BROKEN;
      } else if (!visit.seen(f)) {
        visit.record(f);
        stack.push_back(f);
      }
    }
  }
  return BALL_OK;
}

// Follows the ring around n in one direction only, with neither stack nor marks. If the ball is
// open, elements on the other side of s are not visited, so the result is the whole ball only when
// s lies at the end where the walk begins.
template <bool Mixed>
int walk_ball(std::uint32_t n, std::uint32_t s, const zorv::dense2D<unsigned>& conn,
              const zorv::dense2D<unsigned>& neigh, zorv::dense1D<unsigned>& ball, std::uint8_t& closed) {
  ball.clear();
  closed = 0;
  if (s == NONE) return BALL_OK;
  const std::size_t e_count = conn.cols();
  std::uint32_t e = s;
  // A walk that has not come back after visiting every column cycles without s.
  for (std::size_t step = 0; step <= e_count; ++step) {
    // Checks both the seed and every neighbour followed, since e takes each in turn.
    if (e >= e_count) return BALL_BROKEN;
    ball.push_back(e);
    const unsigned* c = conn.col(e);
    const unsigned corners = corners_of<Mixed>(c);
    const int i = position_of(c, corners, n);
    // The element was appended before this test, so a broken walk leaves the offending id last in
    // the ball.
    if (i < 0) return BALL_BROKEN;
    // This is the side called a in search_ball. For n at corner 0 it is side 1 of a triangle
    // (corners 2 and 0) or side 3 of a quad (corners 3 and 0).
    const unsigned k = corners == 3 ? (unsigned(i) + 1) % 3 : (unsigned(i) + 3) % 4;
    const std::uint32_t next = neigh(k, e);
    // Overwritten at each step, so after BALL_OK it tells whether the last side led back to s (1)
    // or to the border (0).
    closed = next != NONE ? 1 : 0;
    if (next == s || next == NONE) return BALL_OK;
    e = next;
  }
  return BALL_BROKEN;
}

// Edge search from a seed through the ball of p (see find_element_of_edge_T3).
template <bool Mixed>
void find_element_of_edge(std::uint32_t p, std::uint32_t q, std::uint32_t& seed, const zorv::dense2D<unsigned>& conn,
                          const zorv::dense2D<unsigned>& neigh, zorv::dense1D<unsigned>& stack,
                          stamp_marks& stamps) {
  if (seed == NONE) return;
  const std::size_t e_count = conn.cols();
  stack.clear();
  if (seed >= e_count) {
    seed = NONE;
    return;
  }
  stamps.next_stamp(1);
  stamps.mark(seed);
  stack.push_back(seed);
  // The seed is also the result. Clearing it once it is on the stack makes an exhausted search
  // report NONE.
  seed = NONE;
  while (!stack.empty()) {
    const std::uint32_t e = pop(stack);
    const unsigned* c = conn.col(e);
    const unsigned corners = corners_of<Mixed>(c);
    const int jp = position_of(c, corners, p);
    unsigned pushes[3];
    unsigned count = 0;
    if constexpr (Mixed) {
      // Holding both nodes is not enough here, because p and q may be diagonal corners of a quad;
      // only a real side gives an index.
      if (local_edge_index_mixed(p, q, c) != NO_LOCAL_INDEX) {
        seed = e;
        stack.clear();
        return;
      }
      // Only elements holding p lead on, across their two sides at p.
      if (jp < 0) continue;
      if (corners == 3) {
        pushes[count++] = (unsigned(jp) + 1) % 3;
        pushes[count++] = (unsigned(jp) + 2) % 3;
      } else {
        pushes[count++] = (unsigned(jp) + 3) % 4;
        pushes[count++] = unsigned(jp);
      }
    } else {
      // The element must hold p as well as q: a seed without p would otherwise be taken
      // for an element of the edge just because it holds q.
      if (jp >= 0 && position_of(c, 3, q) >= 0) {
        seed = e;
        stack.clear();
        return;
      }
      // With p in the element, the side opposite it is left out and two sides remain. Without p,
      // jp is -1 and all three are taken, so a triangle search can start from a seed away from p
      // and spread until it meets the edge.
      for (unsigned k = 0; k < 3; ++k)
        if (int(k) != jp) pushes[count++] = k;
    }
    for (unsigned t = 0; t < count; ++t) {
      const std::uint32_t f = neigh(pushes[t], e);
      // Neighbour ids out of range are passed over like border sides, not reported as the ball
      // searches do.
      if (f == NONE || f >= e_count || stamps.is_marked(f)) continue;
      stamps.mark(f);
      stack.push_back(f);
    }
  }
}

// Results are appended to list, which is not cleared here. The search overwrites the store's work
// stack and starts a new stamp, so neither may be in use by a caller's own visit.
template <unsigned R>
void get_edge_elements(mesh_store<R>& store, std::uint32_t p, std::uint32_t q, zorv::dense1D<unsigned>& list,
                       std::uint8_t& interior, std::uint32_t hint) {
  // Without a hint the search starts from the element stored for p; a p beyond that table leaves
  // the hint at NONE and nothing is found.
  if (hint == NONE) hint = p < store.node_element.size() ? store.node_element[p] : NONE;
  interior = 0;
  const zorv::dense2D<unsigned>& conn = store.connectivity.matrix;
  const zorv::dense2D<unsigned>& neigh = store.neighbors.matrix;
  find_element_of_edge<R == 4>(p, q, hint, conn, neigh, store.work_stack, store.stamps);
  if (hint == NONE) return;
  const int k = R == 4 ? local_edge_index_mixed(p, q, conn.col(hint)) : local_edge_index_T3(p, q, conn.col(hint));
  // Also catches p == q, which the triangle search accepts in any element holding p but which has
  // no local side.
  if (k < 0 || k >= int(R)) return;
  list.push_back(hint);
  const std::uint32_t f = neigh(static_cast<std::size_t>(k), hint);
  if (f != NONE) {
    list.push_back(f);
    interior = 1;
  }
}

template <std::size_t Rows>
void sorted_unique_nodes(const zorv::dense2D<unsigned>& conn, zorv::dense1D<unsigned>& nodes, bool skip_none_in_last) {
  nodes.clear();
  if (conn.empty() || conn.rows() < Rows) return;
  // One reservation covers every id before duplicates are removed: 10 columns of 4 rows need room
  // for 40.
  if (!nodes.reserve(Rows * conn.cols())) throw std::bad_alloc();
  for (std::size_t j = 0; j < conn.cols(); ++j) {
    const unsigned* c = conn.col(j);
    // With the flag set, only a NONE in the last row is skipped, which is how a triangle appears
    // in a four-row table.
    for (std::size_t r = 0; r < Rows; ++r)
      if (!(skip_none_in_last && r == Rows - 1 && c[r] == NONE)) nodes.push_back(c[r]);
  }
  std::sort(nodes.begin(), nodes.end());
  nodes.resize(static_cast<std::size_t>(std::unique(nodes.begin(), nodes.end()) - nodes.begin()));
}

}  // namespace

// The corner positions 0, 1 and 2 add up to 3, so subtracting the two found leaves the opposite
// corner, which is the side's index: positions 2 and 0 give 1. The order of p and q does not
// matter. Equal nodes are refused first, as the subtraction would give a meaningless index.
int local_edge_index_T3(std::uint32_t p, std::uint32_t q, const std::uint32_t* n) noexcept {
  if (p == q) return NO_LOCAL_INDEX;
  const int i0 = position_of(n, 3, p);
  const int i1 = position_of(n, 3, q);
  if (i0 < 0 || i1 < 0) return NO_LOCAL_INDEX;
  return 3 - i0 - i1;
}

int local_edge_index_mixed(std::uint32_t p, std::uint32_t q, const std::uint32_t* n) noexcept {
  if (n[3] == NONE) return local_edge_index_T3(p, q, n);
  const int i0 = position_of(n, 4, p);
  const int i1 = position_of(n, 4, q);
  if (i0 < 0 || i1 < 0) return NO_LOCAL_INDEX;
  // Adjacent corners give the index of the one that comes first around the quad: positions 3 and 0
  // give side 3. Diagonal corners such as 0 and 2 match neither test.
  if (i1 == (i0 + 1) % 4) return i0;
  if (i0 == (i1 + 1) % 4) return i1;
  return NO_LOCAL_INDEX;
}

// Returns the end of what was written: out + 2 for a valid side, or out unchanged when k names
// none. The caller must compare the two before reading the nodes.
std::uint32_t* local_edge_nodes_mixed(unsigned k, const std::uint32_t* n, std::uint32_t* out) noexcept {
  if (n[3] == NONE) {
    if (k >= 3) return out;
    out[0] = n[(k + 1) % 3];
    out[1] = n[(k + 2) % 3];
    return out + 2;
  }
  if (k >= 4) return out;
  out[0] = n[k];
  out[1] = n[(k + 1) % 4];
  return out + 2;
}

// Extends the side numbers of a quad with its diagonals: 4 gives corners 0 and 2, 5 gives corners
// 1 and 3. On a triangle these numbers write nothing.
std::uint32_t* local_edge_nodes_diag_mixed(unsigned k, const std::uint32_t* n, std::uint32_t* out) noexcept {
  constexpr unsigned FIRST_DIAGONAL = 4;
  constexpr unsigned LAST_DIAGONAL = 5;
  if (n[3] == NONE || k < FIRST_DIAGONAL) return local_edge_nodes_mixed(k, n, out);
  if (k > LAST_DIAGONAL) return out;
  out[0] = n[k - FIRST_DIAGONAL];
  out[1] = n[k - FIRST_DIAGONAL + 2];
  return out + 2;
}

// Compares raw table entries, so the lowest matching row is returned, and passing NONE for f finds
// the first row without a neighbour.
unsigned neighbor_local_index(const mesh_store_Q4& store, std::uint32_t e, std::uint32_t f) noexcept {
  const unsigned* c = store.neighbors.matrix.col(e);
  for (unsigned k = 0; k < 4; ++k)
    if (c[k] == f) return k;
  return NOT_A_NEIGHBOR;
}

void find_element_of_edge_T3(std::uint32_t p, std::uint32_t q, std::uint32_t& seed,
                             const zorv::dense2D<unsigned>& connectivity, const zorv::dense2D<unsigned>& neighbors,
                             zorv::dense1D<unsigned>& work_stack, stamp_marks& stamps) {
  find_element_of_edge<false>(p, q, seed, connectivity, neighbors, work_stack, stamps);
}

void find_element_of_edge_mixed(std::uint32_t p, std::uint32_t q, std::uint32_t& seed,
                                const zorv::dense2D<unsigned>& connectivity, const zorv::dense2D<unsigned>& neighbors,
                                zorv::dense1D<unsigned>& work_stack, stamp_marks& stamps) {
  find_element_of_edge<true>(p, q, seed, connectivity, neighbors, work_stack, stamps);
}

void get_edge_elements_T3(mesh_store_T3& store, std::uint32_t p, std::uint32_t q, zorv::dense1D<unsigned>& list,
                          std::uint8_t& interior, std::uint32_t hint) {
  get_edge_elements(store, p, q, list, interior, hint);
}

void get_edge_elements_Q4(mesh_store_Q4& store, std::uint32_t p, std::uint32_t q, zorv::dense1D<unsigned>& list,
                          std::uint8_t& interior, std::uint32_t hint) {
  get_edge_elements(store, p, q, list, interior, hint);
}

void elements_of_edge_T3(mesh_store_T3& store, std::uint32_t a, std::uint32_t b, zorv::dense1D<unsigned>& list) {
  list.clear();
  std::uint8_t interior = 0;
  get_edge_elements_T3(store, a, b, list, interior);
  // The second element comes straight from the neighbour table without a look at its nodes, so the
  // list is filtered in place for elements that really hold both a and b. kept never passes i, so
  // no unread entry is overwritten.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (local_edge_index_T3(a, b, store.connectivity.matrix.col(list[i])) != NO_LOCAL_INDEX) list[kept++] = list[i];
  list.resize(kept);
}

void collect_element_edges_T3(const zorv::dense2D<unsigned>& connectivity, std::span<const std::uint32_t> ids,
                              zorv::dense1D<durev::edge2>& out) {
  for (const std::uint32_t e : ids) {
    // Edges are written in side order, edge k lying opposite corner k. Nothing is merged, so an
    // edge shared by two listed elements appears twice.
    const unsigned* c = connectivity.col(e);
    out.push_back(durev::edge2{c[1], c[2]});
    out.push_back(durev::edge2{c[2], c[0]});
    out.push_back(durev::edge2{c[0], c[1]});
  }
}

// Appends to ball without clearing it, unlike the walk variants, which start from an empty ball.
int get_node_ball_T3(std::uint32_t n, std::uint32_t s, const zorv::dense2D<unsigned>& connectivity,
                     const zorv::dense2D<unsigned>& neighbors, zorv::dense1D<unsigned>& ball, std::uint8_t& closed,
                     zorv::dense1D<unsigned>& work_stack, stamp_marks& stamps) {
  return search_ball<false>(n, s, connectivity, neighbors, closed, work_stack, stamp_visit{stamps},
                            [&ball](std::uint32_t e) { ball.push_back(e); });
}

int get_node_ball_set_T3(std::uint32_t n, std::uint32_t s, const zorv::dense2D<unsigned>& connectivity,
                         const zorv::dense2D<unsigned>& neighbors, zorv::dense1D<unsigned>& ball,
                         std::uint8_t& closed, zorv::dense1D<unsigned>& work_stack, vector_fast& visited) {
  // With no seed the shared search returns before it starts the visit, so the set is cleared here
  // to keep an earlier search's elements out of it.
  if (s == NONE) visited.clear();
  return search_ball<false>(n, s, connectivity, neighbors, closed, work_stack, set_visit{visited},
                            [&ball](std::uint32_t e) { ball.push_back(e); });
}

// The stamps decide what has been visited; out only collects the elements and is not cleared
// first.
int get_node_ball_hashed_T3(std::uint32_t n, std::uint32_t s, const zorv::dense2D<unsigned>& connectivity,
                            const zorv::dense2D<unsigned>& neighbors, vector_fast& out, std::uint8_t& closed,
                            zorv::dense1D<unsigned>& work_stack, stamp_marks& stamps) {
  return search_ball<false>(n, s, connectivity, neighbors, closed, work_stack, stamp_visit{stamps},
                            [&out](std::uint32_t e) { out.back_insert_unique_hashed(e); });
}

int get_node_ball_mixed(std::uint32_t n, std::uint32_t s, const zorv::dense2D<unsigned>& connectivity,
                        const zorv::dense2D<unsigned>& neighbors, zorv::dense1D<unsigned>& ball, std::uint8_t& closed,
                        zorv::dense1D<unsigned>& work_stack, stamp_marks& stamps) {
  return search_ball<true>(n, s, connectivity, neighbors, closed, work_stack, stamp_visit{stamps},
                           [&ball](std::uint32_t e) { ball.push_back(e); });
}

int get_node_ball_walk_T3(std::uint32_t n, std::uint32_t s, const zorv::dense2D<unsigned>& connectivity,
                          const zorv::dense2D<unsigned>& neighbors, zorv::dense1D<unsigned>& ball,
                          std::uint8_t& closed) {
  return walk_ball<false>(n, s, connectivity, neighbors, ball, closed);
}

int get_node_ball_walk_mixed(std::uint32_t n, std::uint32_t s, const zorv::dense2D<unsigned>& connectivity,
                             const zorv::dense2D<unsigned>& neighbors, zorv::dense1D<unsigned>& ball,
                             std::uint8_t& closed) {
  return walk_ball<true>(n, s, connectivity, neighbors, ball, closed);
}

void append_element_nodes_mixed(const zorv::dense2D<unsigned>& connectivity, std::span<const std::uint32_t> ids,
                                zorv::dense1D<unsigned>& nodes) {
  unique_element_nodes_mixed(connectivity, ids, back_insert_u32(nodes));
}

void unique_nodes_T3(const zorv::dense2D<unsigned>& connectivity, zorv::dense1D<unsigned>& nodes) {
  sorted_unique_nodes<3>(connectivity, nodes, false);
}

void unique_nodes_mixed(const zorv::dense2D<unsigned>& connectivity, zorv::dense1D<unsigned>& nodes) {
  sorted_unique_nodes<4>(connectivity, nodes, true);
}

void element_ring_Q4(const mesh_store_Q4& store, std::span<const std::uint32_t> ids, zorv::dense1D<unsigned>& out) {
  out.clear();
  // Five entries per element: itself and its four neighbour rows. Since out has already been
  // cleared, ids must not be a view of its storage.
  if (!out.reserve(5 * ids.size())) throw std::bad_alloc();
  for (const std::uint32_t e : ids) out.push_back(e);
  for (const std::uint32_t e : ids) {
    const unsigned* c = store.neighbors.matrix.col(e);
    for (unsigned k = 0; k < 4; ++k) out.push_back(c[k]);
  }
  std::sort(out.begin(), out.end());
  out.resize(static_cast<std::size_t>(std::unique(out.begin(), out.end()) - out.begin()));
  // NONE sorts behind every real id and is single after the unique step, so one removal is enough.
  // Element 7 with neighbours 3, NONE, 9, NONE gives 3, 7, 9, NONE and ends as 3, 7, 9.
  if (!out.empty() && out.back() == NONE) out.resize(out.size() - 1);
}

void merge_bits_or(const bit_vector& source, bit_vector& target) noexcept {
  // The target is not grown: source bits at or beyond the shorter length are dropped, and bits
  // already set in the target stay set.
  const std::size_t n = std::min(source.size(), target.size());
  for (std::size_t i = source.find_next(0); i < n; i = source.find_next(i + 1)) target.set(i);
}

}  // namespace brindor
