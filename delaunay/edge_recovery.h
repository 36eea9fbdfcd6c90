// Recovery of missing hard edges by diagonal swaps, with the crossing search and the
// crossing test that the blocking-node removal (blocking_nodes.h) shares.
//
// Method: for a missing edge (a, b) the edges of the triangulation crossed by its open
// segment are found by a walk that starts in the ball of a and goes on only through
// crossed edges. Crossed edges are then flipped to the other diagonal of their
// quadrilateral one at a time, each drawn at random without replacement from the current
// crossing list (the recovery's own MT19937 seeded with 1, one draw per attempt), as long
// as the flips do not increase the number of crossings; the draws are bounded by
// FLIP_DRAWS_PER_CROSSING per crossed edge, the counter restarting whenever the number of
// crossings falls. A flip is refused unless both new triangles keep a shape quality above
// 1e-12 (swap_edge_T3), so the mesh stays valid whatever the outcome.
//
// Cost: when no node lies on the segment the walk lists the crossed edges in the order in
// which the segment meets them, so after a flip the new list differs from the old one only
// at the flipped entry (replaced by the new diagonal, or gone); it is edited in place
// instead of searched again (debug builds check every edit against a new search). The
// draws without replacement go through a Fenwick tree over the list positions. A refused
// draw then costs O(log N) and a flip a plain O(N) refill of the positions, instead of a
// search with N crossing tests.
//
// Conflicts: when a crossed edge is itself a hard edge, the one of the two with the larger
// index gives way, and both are entered into the conflict sets of the store's second
// hard-entity marker. A segment that passes through a node of the triangulation cannot be
// recovered by flips; it is left to the node removal.
#pragma once

#include <cstdint>

#include "delaunay/recovery_records.h"
#include "mesh/element_types.h"
#include "mesh/mesh_store.h"
#include "mesh/random.h"
#include "pexum/dense1d.h"

namespace brindor {

// |shape quality| below which three nodes count as collinear.
inline constexpr double COLLINEAR_TOLERANCE = 1e-12;
// Product of the two side qualities above which both ends of an edge lie clearly on the
// same side of a segment.
inline constexpr double SAME_SIDE_TOLERANCE = 1e-12;
// Flip attempts allowed per crossed edge before the flips of one missing edge give up.
inline constexpr std::uint64_t FLIP_DRAWS_PER_CROSSING = 100;

// True when the edge (c, d) crosses or touches the segment (a, b) (node ids of the store):
// - both ends clearly on one side of the line (q(a, b, c) q(a, b, d) > SAME_SIDE_TOLERANCE,
//   q the signed isotropic shape quality): false;
// - an edge sharing an end with the segment: true when its other end lies on the line
//   (collinear) at a parameter t >= 0 along a -> b; that end is reported as a node on the
//   segment when t <= 1;
// - an end on the line within the segment (0 <= t <= 1): true, that end reported;
// - otherwise true exactly when the two closed segments touch (their distance is 0).
// `node` receives the node on the segment, NONE when there is none.
bool segment_crosses_edge_T3(const mesh_store_T3& store, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                             std::uint32_t d, std::uint32_t& node) noexcept;

// An edge (c, d) of the triangulation together with a triangle that holds it, so that
// both triangles of the edge are found without a search round a node (whose ball may hold
// a large part of the mesh, as a corner of the enclosing box does).
struct crossing_item {
  durev::edge2 edge;
  std::uint32_t element;
};
using crossing_list = zorv::dense1D<crossing_item>;

// The set of unordered node pairs visited by one crossing search. Method: open addressing
// with linear probing over 64-bit keys (smaller id, larger id); a slot is in use when its
// generation is the current one, so emptying the set costs nothing and its storage serves
// every later search. Only membership is ever asked, so no order reaches a result.
class visited_edge_set {
 public:
  // Empties the set (constant time).
  void clear() noexcept;
  // Inserts the unordered pair; true when it was not held yet. Throws std::bad_alloc when
  // the table cannot grow.
  bool insert(std::uint32_t a, std::uint32_t b);
  std::size_t size() const noexcept { return count_; }

 private:
  void grow();
  zorv::dense1D<std::uint64_t> keys_;
  zorv::dense1D<std::uint32_t> generation_;
  std::uint32_t current_ = 1;
  std::size_t count_ = 0;
};

// Scratch of the crossing searches, handed down from the recovery so that its storage
// serves every search: the walk's stack, the visited edges, an element list, and per node
// the side quality q(a, b, v) and the projection parameter of v on a -> b, computed once
// per search (a node is an end of many tested edges).
struct crossing_work {
  crossing_list stack;
  visited_edge_set edge_set;
  zorv::dense1D<unsigned> elements;

  struct node_side {
    double q;
    double t;
  };
  zorv::dense1D<node_side> sides;
  zorv::dense1D<std::uint64_t> side_stamp;
  std::uint64_t search = 0;
};

// The edges crossed by the segment a -> b, in the order of a depth-first walk from the
// ball of a through crossed edges only (the ball by turning round a, or, when a is on the
// mesh boundary, the whole ball by a search); each edge is tested once, the segment itself
// never. With count_hits, every crossed edge that meets the segment at a node is taken out
// of the list and counted in `node_hits`. Throws std::bad_alloc when a list cannot grow.
void find_crossed_edges_T3(mesh_store_T3& store, std::uint32_t a, std::uint32_t b, crossing_list& crossed,
                           bool count_hits, std::uint64_t& node_hits, crossing_work& work);

// The swap method over the missing edges, in order: an edge already present leaves the
// list; an edge with both nodes in the mesh, no node on its segment and no crossing hard
// edge of smaller index is attempted by flips, and leaves the list when it is present
// afterwards. Hard edges crossed by a missing edge are entered, with it, into the
// conflict sets of the store's kernel_marks; the hard edges that flips destroyed are
// appended to the list, which is then checked again when anything changed. Returns the
// number of edges that left the list in the first pass (those present from the start
// included). Throws std::bad_alloc when a list cannot grow (the mesh is valid then).
std::uint64_t recover_edges_by_swaps_T3(mesh_store_T3& store, zorv::dense1D<durev::edge2>& missing,
                                        const hard_edge_map& edge_map, crossing_work& work,
                                        mt19937_engine& generator);

}  // namespace brindor
