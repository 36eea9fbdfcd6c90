// Unique-edge iteration over three-row and four-row element tables (see unique_edges.h).
#include "mesh/unique_edges.h"

#include <cassert>
#include <new>

namespace brindor {

namespace {

// Steps through the element table in slot order and hands out edges one at a time. A call of next
// drains the small buffer from the back and, only when that is empty, steps further elements until
// one pushes something. Each step first fills the skip list from the visited and dead flags, then
// pushes the sides not on it. An element is flagged visited only after its step, which makes later
// neighbours leave out the shared side.
constexpr unsigned TRIANGLE_SIDES = 3;
constexpr unsigned QUAD_SIDES = 4;
constexpr std::size_t MAX_SIDES = 4;  // the buffer never holds more than one element's edges

// Fills the skip list of element e over its first `sides` sides.
template <unsigned R>
void collect_skips(unique_edge_iterator<R>& it, std::uint32_t e, unsigned sides) {
  it.skip.clear();
  const unsigned* nb = it.neighbors->col(e);
  for (unsigned i = 0; i < sides; ++i) {
    const std::uint32_t f = nb[i];
    // Dead elements are never flagged visited, so with report_all a side next to one is still
    // pushed by its live element.
    const bool skipped = it.report_all ? (f != it.NONE && it.visited.test(f))
                                       : (f == it.NONE || it.visited.test(f) || it.dead.test(f));
    // Sides enter in increasing order; the quadrangle loop's single cursor relies on that.
    if (skipped) it.skip.push_back(i);
  }
}

template <unsigned R>
void push_edge(unique_edge_iterator<R>& it, std::uint32_t a, std::uint32_t b) {
  it.buffer.push_back(durev::edge2{a, b});
}

// The triangle push by the length of the skip list.
template <unsigned R>
void push_triangle(unique_edge_iterator<R>& it, std::uint32_t e) {
  collect_skips(it, e, TRIANGLE_SIDES);
  const unsigned* n = it.connectivity->col(e);
  switch (it.skip.size()) {
    case 0:
      push_edge(it, n[0], n[1]);
      push_edge(it, n[0], n[2]);
      push_edge(it, n[1], n[2]);
      break;
    case 1: {
      // Side i lies opposite n[i], so the two sides left are those meeting at n[i]: with i = 1
      // they are (n1, n2) and (n1, n0).
      const unsigned i = it.skip[0];
      push_edge(it, n[i], n[(i + 1) % TRIANGLE_SIDES]);
      push_edge(it, n[i], n[(i + 2) % TRIANGLE_SIDES]);
      break;
    }
    case 2:
      // The side left is opposite the third node and so joins the two skipped positions: skipping
      // 0 and 2 leaves side 1, (n0, n2).
      push_edge(it, n[it.skip[0]], n[it.skip[1]]);
      break;
    default:
      break;
  }
}

}  // namespace

template <unsigned R>
unique_edge_iterator<R>::unique_edge_iterator(const zorv::dense2D<unsigned>& conn,
                                              const zorv::dense2D<unsigned>& neigh, bool all,
                                              const zorv::dense1D<unsigned>& cols)
    : connectivity(&conn), neighbors(&neigh), report_all(all), colors(&cols) {
  const std::size_t slots = conn.cols();
  assert(slots == 0 || (conn.rows() == R && neigh.rows() == R && neigh.cols() >= slots));
  if (!visited.resize(slots) || !dead.resize(slots) || !skip.reserve(MAX_SIDES) || !buffer.reserve(MAX_SIDES))
    throw std::bad_alloc();
  // The length test comes first, so a colour list shorter than the table is not read past its end.
  for (std::size_t e = 0; e < slots; ++e)
    if (e >= cols.size() || cols[e] == FREE_SLOT || cols[e] == NONE) dead.set(e);
}

template <unsigned R>
bool unique_edge_iterator<R>::next(durev::edge2& edge) {
  // A loop, since an element whose sides are all skipped leaves the buffer empty.
  while (buffer.empty()) {
    const std::uint64_t e = current + 1;  // NO_ELEMENT + 1 wraps to the first slot
    // current stays unchanged here, so further calls return false again.
    if (e >= visited.size()) return false;
    current = e;
    if (dead.test(e)) continue;
    const auto id = static_cast<std::uint32_t>(e);
    if constexpr (R == 4)
      push_element_edges_mixed(*this, id);
    else
      push_element_edges_qh_T3(*this, id);
    visited.set(e);
  }
  edge = buffer.back();
  buffer.resize(buffer.size() - 1);
  return true;
}

template struct unique_edge_iterator<3>;
template struct unique_edge_iterator<4>;

void push_element_edges_mixed(unique_edge_iterator_Q4& it, std::uint32_t e) {
  const unsigned* n = it.connectivity->col(e);
  // Row 3 of a triangle holds no node, so it must not reach the quadrangle loop.
  if (n[3] == it.NONE) {
    push_triangle_edges_mixed(it, e);
    return;
  }
  collect_skips(it, e, QUAD_SIDES);
  if (it.skip.size() >= QUAD_SIDES) return;
  std::size_t next_skipped = 0;
  for (unsigned i = 0; i < QUAD_SIDES; ++i) {
    // With sides 1 and 3 skipped, the cursor passes both and (n0, n1) and (n2, n3) are pushed;
    // next then returns (n2, n3) first.
    if (next_skipped < it.skip.size() && it.skip[next_skipped] == i) {
      ++next_skipped;
      continue;
    }
    push_edge(it, n[i], n[(i + 1) % QUAD_SIDES]);
  }
}

void push_element_edges_qh_T3(unique_edge_iterator_T3& it, std::uint32_t e) { push_triangle(it, e); }

void push_triangle_edges_mixed(unique_edge_iterator_Q4& it, std::uint32_t e) { push_triangle(it, e); }

template <unsigned R>
void push_element_edges_T3(unique_edge_iterator<R>& it, std::uint32_t e) {
  push_triangle(it, e);
}

template void push_element_edges_T3(unique_edge_iterator<3>&, std::uint32_t);
template void push_element_edges_T3(unique_edge_iterator<4>&, std::uint32_t);

}  // namespace brindor
