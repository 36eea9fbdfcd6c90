// Delaunay deletion of an interior node of the kernel's triangulation: the node's ball is
// replaced by a triangulation of its ring that is Delaunay in the node's metric.
//
// Method: Devillers' ear queue. The ring is walked counter-clockwise round the node and
// mapped into the node's metric (x -> L x with M = L^T L), where the in-circle test is the
// Euclidean one. While more than three ring nodes are left, the ear (u, v, w) of three
// consecutive ring nodes is cut whose circumscribed circle gives the node the largest
// power among the valid ears (the lowest plane over the node in the lifting map, a face of
// the ring's Delaunay triangulation). An ear is valid when it turns left at v and the node
// lies strictly left of u -> w, so that the ear is a flip of the edge node-v and every
// step leaves a ring star-shaped round the node; where collinear ring nodes leave no such
// ear, the plain ear of the ring polygon (no other ring node in it) with the largest power
// is cut. In a field of one metric this gives the triangulation the kernel would have
// built without the node, up to the choices between co-circular ring nodes, which a
// last pass of edge flips makes as the insertion makes them (or, among nodes whose
// insertion order is unknown, as a listed earlier triangulation had them). The new triangles are committed in place of the ball in one
// all-or-nothing patch commit; the node keeps its slot, position and metric and belongs
// to no element afterwards. The commit writes the new triangles into the ball's first
// slots and releases the last two, as the general patch commit does, but pairs their
// sides through the ring instead of a side hash.
#pragma once

#include <cstdint>

#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

class delaunay_mgr;

// Scratch of the deletion, kept from one call to the next.
struct node_deletion_work {
  zorv::dense1D<unsigned> ball;       // the node's triangles, counter-clockwise
  zorv::dense1D<unsigned> ring;       // the ring nodes, counter-clockwise
  zorv::dense1D<double> local;        // ring positions relative to the node (2 per node)
  zorv::dense1D<double> mapped;       // the same in the node's metric
  zorv::dense1D<unsigned> next;       // the ring as a linked list of its positions
  zorv::dense1D<unsigned> prev;
  zorv::dense2D<unsigned> triangles;  // 3 x (ring size - 2)
  zorv::dense1D<double> qualities;
  zorv::dense1D<unsigned> output;     // ids of the committed triangles
  zorv::dense1D<unsigned> outer;      // per ring side: the triangle outside the ball, its side
  zorv::dense1D<unsigned> outer_side;
  zorv::dense2D<unsigned> links;      // 3 x (ring size - 2): the new triangles' neighbours
  zorv::dense1D<unsigned> owner;      // per ring side: the new triangle that holds it
};

// The key of the edge (a, b) in the sorted list of kept edges: the smaller id in the
// high 32 bits.
inline std::uint64_t kept_edge_key(std::uint32_t a, std::uint32_t b) noexcept {
  return a < b ? (std::uint64_t(a) << 32) | b : (std::uint64_t(b) << 32) | a;
}

// Largest ring a deletion accepts (a longer walk round the node means a broken ball).
inline constexpr std::size_t DELETION_RING_LIMIT = 4096;

// The ball of n counter-clockwise from its node_element entry into work.ball, and its ring
// (the corner that follows n in each triangle) into work.ring. False when n has no
// element or its ball is open or broken.
bool ordered_node_ring_T3(const delaunay_mgr& kernel, std::uint32_t n, node_deletion_work& work);

// Deletes node n (see the header comment). False, with the mesh unchanged, when n has no
// element, its ball is open or broken, no valid ear is left (a degenerate ring), or the
// commit refuses; on success `work.output` holds the new triangles. Ties between
// co-circular ring nodes go as the insertion decides them: the latest node by `rank`
// (per node id; a missing rank counts as 0, equal ranks fall back to the ids, and a null
// `rank` orders by id alone) takes the edges. Among four nodes of rank 0 whose order is
// unknown, the diagonal found in `kept` (sorted `kept_edge_key`s: the edges of the
// triangulation the nodes had before their order was lost) is left where one of the two
// is there. Throws std::bad_alloc when a scratch list cannot
// grow.
bool delete_interior_node_T3(delaunay_mgr& kernel, std::uint32_t n, node_deletion_work& work,
                             const zorv::dense1D<std::uint32_t>* rank = nullptr,
                             const zorv::dense1D<std::uint64_t>* kept = nullptr);

}  // namespace brindor
