// Spatially coherent insertion orders for node sets triangulated incrementally.
//
// Method: a biased randomised insertion order (rounds of doubling size: a node joins the
// round of its level, k with probability 2^-(k+1), the last round holding about half the
// nodes), each round sorted along a Hilbert curve over the nodes' bounding box, the rounds
// in turn running the curve forwards and backwards so that each one starts near where the
// previous one ended. Random enough to keep the expected cavity small whatever the input
// numbering, coherent enough that each location walk is a few steps and that consecutive
// insertions touch nearby memory. A node's level is a hash of its coordinates, not a
// draw: nodes at one place share their round and cell and go in id order, so of repeated
// nodes the one of lowest id goes in first, and the order depends on the nodes alone.
#pragma once

#include <cstdint>

#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// The Hilbert index of (x, y) on a 2^16 x 2^16 grid (the bits of x and y past 16 are not
// read), in [0, 2^32).
std::uint64_t hilbert_index_16(std::uint32_t x, std::uint32_t y) noexcept;

// The round level of a node at p: the trailing one bits of a hash of its coordinates'
// bits (-0.0 taken as 0.0), at most 24.
unsigned insertion_level(const double p[2]) noexcept;

// Reorders `nodes` (ids of columns of the 2-row positions `pos`, none repeated) into the
// rounds described above: falling level, then the curve, then the id for nodes of one cell
// of the curve's grid; ids out of range or with positions that are not finite go last, in
// increasing id order. Throws std::bad_alloc when memory runs out.
void order_for_insertion(const zorv::dense2D<double>& pos, zorv::dense1D<unsigned>& nodes);

}  // namespace brindor
