// Unique-edge iteration: every edge of a mesh handed out once, element by element, from
// the connectivity and neighbour tables (`unique_edge_iterator_T3` over three-row tables,
// `unique_edge_iterator_Q4` over four-row tables whose fourth id NONE marks a triangle).
//
// Method: the elements are stepped in slot order. Stepping element e pushes into a small
// edge buffer those of its edges that no earlier element reported, and then flags e as
// visited; the next edge is the one pushed last (last in, first out, an order that decides
// the ids of the nodes created on edges). An edge between two live elements is therefore
// reported by the first of the two in slot order.
//
// Dead elements (free slots, colour 0xFFFFFFFE; elements of no sub-domain, 0xFFFFFFFF; and
// slots beyond the colour list) are never stepped. With `report_all` set, boundary edges and
// edges next to dead elements are reported too (each once); without it they are not
// reported at all.
//
// Side k of a triangle joins n[(k+1) mod 3] and n[(k+2) mod 3], side k of a quadrangle
// n[k] and n[(k+1) mod 4]; neighbour entry k is the element across side k.
#pragma once

#include <cstdint>

#include "mesh/bit_vector.h"
#include "mesh/element_types.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

template <unsigned R>
struct unique_edge_iterator {
  static_assert(R == 3 || R == 4, "edges of three-row or four-row element tables");
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;
  static constexpr std::uint32_t FREE_SLOT = 0xFFFFFFFEu;
  static constexpr std::uint64_t NO_ELEMENT = ~std::uint64_t(0);  // no element stepped yet

  // An iterator before the first element, with every slot unvisited and the dead slots
  // flagged. The tables must outlive it and keep their contents while it runs. Throws
  // std::bad_alloc when its flags or buffers cannot be allocated.
  unique_edge_iterator(const zorv::dense2D<unsigned>& connectivity, const zorv::dense2D<unsigned>& neighbors,
                       bool report_all, const zorv::dense1D<unsigned>& colors);
  unique_edge_iterator(const unique_edge_iterator&) = delete;
  unique_edge_iterator& operator=(const unique_edge_iterator&) = delete;

  // The next edge (as its element orients it); false when every element has been stepped
  // and the buffer is empty.
  bool next(durev::edge2& edge);

  // Number of element slots stepped over.
  std::size_t slot_count() const noexcept { return visited.size(); }

  // Members, in order.
  const zorv::dense2D<unsigned>* connectivity;
  const zorv::dense2D<unsigned>* neighbors;
  bool report_all;
  const zorv::dense1D<unsigned>* colors;
  bit_vector visited;                  // one bit per element slot
  bit_vector dead;                     // one bit per element slot
  zorv::dense1D<unsigned> skip;        // local edges left out for the current element
  std::uint64_t current = NO_ELEMENT;  // element stepped last
  zorv::dense1D<durev::edge2> buffer;  // edges pushed, taken from the back
};

using unique_edge_iterator_T3 = unique_edge_iterator<3>;
using unique_edge_iterator_Q4 = unique_edge_iterator<4>;

extern template struct unique_edge_iterator<3>;
extern template struct unique_edge_iterator<4>;

// Step of element e of a four-row iterator: fills the skip list (an edge is skipped when
// its neighbour was visited, and without report_all also when there is none or it is
// dead), then pushes a quadrangle's edges (n[i], n[(i+1) mod 4]) not skipped, in
// increasing i, or a triangle's by the triangle rule below. Throws std::bad_alloc when the
// buffer cannot grow.
void push_element_edges_mixed(unique_edge_iterator_Q4& it, std::uint32_t e);

// Step of triangle e: the skip list over its three sides, then by its length:
// 0: (n0, n1), (n0, n2), (n1, n2); 1 (edge i skipped): (n[i], n[i+1]), (n[i], n[i+2]), the
// two edges at node i; 2 (edges i, j skipped): (n[i], n[j]); 3: nothing.
// The three-row iterator's step:
void push_element_edges_qh_T3(unique_edge_iterator_T3& it, std::uint32_t e);
// The triangles of the four-row iterator:
void push_triangle_edges_mixed(unique_edge_iterator_Q4& it, std::uint32_t e);
// The same rule for an iterator of either kind built on this model.
template <unsigned R>
void push_element_edges_T3(unique_edge_iterator<R>& it, std::uint32_t e);

extern template void push_element_edges_T3(unique_edge_iterator<3>&, std::uint32_t);
extern template void push_element_edges_T3(unique_edge_iterator<4>&, std::uint32_t);

}  // namespace brindor
