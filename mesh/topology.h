// Topology queries over element tables: local numbering of element sides, the element that
// holds an edge and the elements on both sides of it, the ball of elements round a node
// (by a depth-first search over neighbours, or by turning round the node), the nodes of a
// set of elements and the ring of elements round a set. They read connectivity, neighbours,
// colours and node_element, use the given work stack and visit marks as scratch, and never
// change the mesh.
//
// Local numbering (n[i] the node ids of an element): a triangle's side k is opposite n[k],
// (n[(k+1) mod 3], n[(k+2) mod 3]); a quadrangle's side k is (n[k], n[(k+1) mod 4]), its
// diagonals 4 = (n[0], n[2]) and 5 = (n[1], n[3]). In a four-row table a fourth id NONE
// marks a triangle. Neighbour entry k is the element across side k.
//
// Every walk is bounded: searches visit each element once (visit marks), and the turning
// walks stop after as many steps as the table has columns.
//
// The tables are taken as arguments, so the same code serves the triangle store (_T3), the
// quad store (_mixed, _Q4) and background meshes. A failed append throws std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "mesh/append_helpers.h"
#include "mesh/bit_vector.h"
#include "mesh/element_types.h"
#include "mesh/mesh_store.h"
#include "mesh/stamp_marks.h"
#include "mesh/vector_fast.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Result of a local index query that found nothing.
inline constexpr int NO_LOCAL_INDEX = -1;
// Result of neighbor_local_index when f is no neighbour of e.
inline constexpr unsigned NOT_A_NEIGHBOR = 4;
// Results of the ball queries.
inline constexpr int BALL_OK = 0;
inline constexpr int BALL_BROKEN = -1;  // an element met does not hold the node

// ---- local numbering ----

// The side (p, q) of a triangle (either order): 3 - i0 - i1 with i0, i1 the positions of p
// and q; NO_LOCAL_INDEX when p = q or either is missing.
int local_edge_index_T3(std::uint32_t p, std::uint32_t q, const std::uint32_t* n) noexcept;
// The side (p, q) (either order) of an element of a four-row table; NO_LOCAL_INDEX when it
// is not a side (a quadrangle's diagonal included).
int local_edge_index_mixed(std::uint32_t p, std::uint32_t q, const std::uint32_t* n) noexcept;
// Writes the two nodes of side k of an element of a four-row table at out and returns the
// position after them; writes nothing (returns out) for k >= 3 on a triangle or k >= 4.
std::uint32_t* local_edge_nodes_mixed(unsigned k, const std::uint32_t* n, std::uint32_t* out) noexcept;
// The same with k = 4, 5 also giving a quadrangle's diagonals.
std::uint32_t* local_edge_nodes_diag_mixed(unsigned k, const std::uint32_t* n, std::uint32_t* out) noexcept;
// The first k in 0 .. 3 with neighbour entry k of e equal to f; NOT_A_NEIGHBOR when none.
unsigned neighbor_local_index(const mesh_store_Q4& store, std::uint32_t e, std::uint32_t f) noexcept;

// ---- edges ----

// Searches from `seed` (an element holding p) through the ball of p for an element holding
// the edge (p, q); seed becomes it, or NONE. A seed of NONE stays NONE.
void find_element_of_edge_T3(std::uint32_t p, std::uint32_t q, std::uint32_t& seed,
                             const zorv::dense2D<unsigned>& connectivity, const zorv::dense2D<unsigned>& neighbors,
                             zorv::dense1D<unsigned>& work_stack, stamp_marks& stamps);
void find_element_of_edge_mixed(std::uint32_t p, std::uint32_t q, std::uint32_t& seed,
                                const zorv::dense2D<unsigned>& connectivity, const zorv::dense2D<unsigned>& neighbors,
                                zorv::dense1D<unsigned>& work_stack, stamp_marks& stamps);

// Appends the element holding the edge (p, q), found from `hint` (node_element of p when
// NONE), and then its neighbour across the edge when there is one (interior = 1 then,
// else 0). Nothing is appended when no element holds the edge.
void get_edge_elements_T3(mesh_store_T3& store, std::uint32_t p, std::uint32_t q, zorv::dense1D<unsigned>& list,
                          std::uint8_t& interior, std::uint32_t hint = store_ids::NONE);
void get_edge_elements_Q4(mesh_store_Q4& store, std::uint32_t p, std::uint32_t q, zorv::dense1D<unsigned>& list,
                          std::uint8_t& interior, std::uint32_t hint = store_ids::NONE);
// The triangles, live or removed, that get_edge_elements_T3 finds for the edge (a, b) and
// that hold both a and b.
void elements_of_edge_T3(mesh_store_T3& store, std::uint32_t a, std::uint32_t b, zorv::dense1D<unsigned>& list);
// Appends the sides (n1, n2), (n2, n0), (n0, n1) of each listed triangle.
void collect_element_edges_T3(const zorv::dense2D<unsigned>& connectivity, std::span<const std::uint32_t> ids,
                              zorv::dense1D<durev::edge2>& out);

// ---- balls ----
//
// Search balls list every element holding node n reachable from the seed s across the
// sides at n, depth first: of the two sides at n of an element (for a triangle with n at
// position i, those opposite a = (i+1) mod 3 and b = (i+2) mod 3; for a quadrangle,
// a = (i-1) mod 4 and b = i), the neighbour across b is pushed first, so the one across a
// is taken first. closed = 1 when every side at n has a neighbour, 0 at the boundary or
// without a seed. BALL_BROKEN when an element met does not hold n (what was appended
// stays).

int get_node_ball_T3(std::uint32_t n, std::uint32_t s, const zorv::dense2D<unsigned>& connectivity,
                     const zorv::dense2D<unsigned>& neighbors, zorv::dense1D<unsigned>& ball, std::uint8_t& closed,
                     zorv::dense1D<unsigned>& work_stack, stamp_marks& stamps);
// The same with a hash set as visit record (emptied first) instead of the stamps.
int get_node_ball_set_T3(std::uint32_t n, std::uint32_t s, const zorv::dense2D<unsigned>& connectivity,
                         const zorv::dense2D<unsigned>& neighbors, zorv::dense1D<unsigned>& ball,
                         std::uint8_t& closed, zorv::dense1D<unsigned>& work_stack, vector_fast& visited);
// The same, the elements going to the set's list only when new to it.
int get_node_ball_hashed_T3(std::uint32_t n, std::uint32_t s, const zorv::dense2D<unsigned>& connectivity,
                            const zorv::dense2D<unsigned>& neighbors, vector_fast& out, std::uint8_t& closed,
                            zorv::dense1D<unsigned>& work_stack, stamp_marks& stamps);
// The search ball in a four-row table.
int get_node_ball_mixed(std::uint32_t n, std::uint32_t s, const zorv::dense2D<unsigned>& connectivity,
                        const zorv::dense2D<unsigned>& neighbors, zorv::dense1D<unsigned>& ball, std::uint8_t& closed,
                        zorv::dense1D<unsigned>& work_stack, stamp_marks& stamps);

// Walk balls turn round n in one direction from s, across the side from the node before n
// to n (entry (i+1) mod 3 of a triangle, entry (i-1) mod 4 of a quadrangle), until they
// come back to s (closed = 1) or reach the boundary (closed = 0). The list is emptied
// first. BALL_BROKEN when an element met does not hold n or the walk does not come back
// within as many steps as the table has columns.
int get_node_ball_walk_T3(std::uint32_t n, std::uint32_t s, const zorv::dense2D<unsigned>& connectivity,
                          const zorv::dense2D<unsigned>& neighbors, zorv::dense1D<unsigned>& ball,
                          std::uint8_t& closed);
int get_node_ball_walk_mixed(std::uint32_t n, std::uint32_t s, const zorv::dense2D<unsigned>& connectivity,
                             const zorv::dense2D<unsigned>& neighbors, zorv::dense1D<unsigned>& ball,
                             std::uint8_t& closed);

// ---- sets ----

// True when every listed element has the colour of the first (true for an empty list).
template <unsigned R>
bool all_same_color(const mesh_store<R>& store, std::span<const std::uint32_t> ids) noexcept {
  if (ids.empty()) return true;
  const std::uint32_t c = store.colors[ids[0]];
  for (const std::uint32_t e : ids)
    if (store.colors[e] != c) return false;
  return true;
}

// Feeds n[0], n[1], n[2] of every listed triangle to the inserter, in list order.
template <class Out>
Out insert_element_nodes_T3(const zorv::dense2D<unsigned>& connectivity, std::span<const std::uint32_t> ids,
                            Out out) {
  for (const std::uint32_t e : ids) {
    const unsigned* c = connectivity.col(e);
    *out++ = c[0];
    *out++ = c[1];
    *out++ = c[2];
  }
  return out;
}

// Feeds the nodes of every listed element of a four-row table (n[3] only when not NONE)
// to the inserter, element by element in local order.
template <class Out>
Out unique_element_nodes_mixed(const zorv::dense2D<unsigned>& connectivity, std::span<const std::uint32_t> ids,
                               Out out) {
  for (const std::uint32_t e : ids) {
    const unsigned* c = connectivity.col(e);
    for (unsigned k = 0; k < 3; ++k) *out++ = c[k];
    if (c[3] != store_ids::NONE) *out++ = c[3];
  }
  return out;
}

// Appends the nodes of every listed element of a four-row table, n[3] only when not NONE;
// duplicates stay.
void append_element_nodes_mixed(const zorv::dense2D<unsigned>& connectivity, std::span<const std::uint32_t> ids,
                                zorv::dense1D<unsigned>& nodes);
// The list emptied, then every entry of rows 0 .. 2 of every column, sorted ascending,
// duplicates removed.
void unique_nodes_T3(const zorv::dense2D<unsigned>& connectivity, zorv::dense1D<unsigned>& nodes);
// The same over four rows, row 3 only where it is not NONE.
void unique_nodes_mixed(const zorv::dense2D<unsigned>& connectivity, zorv::dense1D<unsigned>& nodes);
// The listed elements and their four neighbour entries each, sorted ascending, duplicates
// removed, a last NONE dropped.
void element_ring_Q4(const mesh_store_Q4& store, std::span<const std::uint32_t> ids, zorv::dense1D<unsigned>& out);
// Sets every bit of target whose bit in source is set, below the shorter length.
void merge_bits_or(const bit_vector& source, bit_vector& target) noexcept;

}  // namespace brindor
