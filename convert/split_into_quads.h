// The split of every element of a coarse mesh into quadrangles, and the node look-up and
// creation of the split map (quad_split_map.h).
//
// Every edge is split at its mid-edge node (a chain edge at its middle node, whose
// position is kept) and every element at its centre: a quadrangle (q0..q3) becomes the four
// quadrangles (q_i, m_i, c, m_(i-1)), a triangle the three (t_i, m_i, c, m_(i-1)). Where an
// element has a side on a chain and its smallest piece quality is 0.5 or below, other
// fillings of its polygon (the octagon q0 m0 q1 m1 q2 m2 q3 m3, the hexagon t0 m0 t1 m1 t2
// m2) are tried: without the centre (three or two quadrangles), or with new inner nodes
// (six or four quadrangles); the best one replaces the plain pieces when it is better.
// Nodes made while a filling is tried stay in the engine even when it is not chosen.
#pragma once

#include <cstdint>

#include "convert/quad_split_map.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// The mid-edge node of (a, b): for a chain edge (either direction) its middle node, given
// a metric first when it has none (the background's, else the metric midway along the
// edge), with on_chain set; otherwise the node stored for {a, b}, made when `create` is
// set: the point at half the metric length of the edge, with the metric there (the
// background's when it answers). NONE when a or b is NONE, when nothing is stored and
// `create` is clear, or when the node cannot be made (nothing is stored then).
std::uint32_t get_mid_edge_node(quad_split_map& map, std::uint32_t a, std::uint32_t b, bool& on_chain, bool create);

// The centre of the quadrangle r0..r3 or the triangle r0..r2 (turned to start at its
// smallest id): the mean of the side midpoints (the straight midpoint on a chain side),
// with the background's metric there, else the bilinear (triangle) metric of the mid-edge
// nodes at the middle. Mid-edge nodes missing on the way are made. NONE when a node
// cannot be made.
std::uint32_t create_quad_centre_node(quad_split_map& map, const std::uint32_t r[4]);
std::uint32_t create_tria_centre_node(quad_split_map& map, const std::uint32_t r[3]);

// Centres of every element of the engine's connectivity: the listed merged elements take
// the hard node removed from them, the others a new centre. False when a centre cannot be
// made or a merged element id names no element. Throws std::bad_alloc.
bool assign_centre_nodes(quad_split_map& map, const zorv::dense1D<unsigned>& merged_elements,
                         const zorv::dense1D<unsigned>& removed_nodes);

// The split's input and output: a 4-row connectivity (fourth id NONE for a triangle) and
// its colours, both rewritten in place.
struct split_context {
  zorv::dense2D<unsigned>& connectivity;
  zorv::dense1D<unsigned>& colors;
};

// Splits every column of the context through the map, appends the gap triangles with one
// new colour (the largest sub-domain colour plus 1) and puts the quadrangles first, in
// order within each kind. `quads`: on entry the quadrangles of the input (room is reserved
// for them), on return the quadrangles of the result. False, the context then partly
// split, when a mid-edge node or a centre is missing from the map or no colour is left for
// the gap triangles. Throws std::bad_alloc.
bool split_all_into_quads(split_context& ctx, quad_split_map& map, std::uint64_t& quads);

// One column e of the context into its pieces: the first replaces column e, the others are
// appended with its colour. False when a node is missing from the map.
bool split_quad_into_quads(split_context& ctx, std::size_t e, quad_split_map& map);
bool split_tria_into_quads(split_context& ctx, std::size_t e, quad_split_map& map);

// Pieces of one element's split: at most six quadrangles.
struct split_pieces {
  static constexpr unsigned MAX = 6;
  std::uint32_t q[MAX][4];
  unsigned count = 0;
};

// Better fillings of the octagon A (8 ids) with centre c, or of the hexagon A (6 ids):
// `pieces` holds the plain pieces on entry and the chosen filling on return. With
// keep_centre only the fillings that use the centre are tried. (The split tries none for a
// triangle whose centre is a hard node: no filling of the hexagon keeps it.)
void improve_split_quad(quad_split_map& map, const std::uint32_t A[8], std::uint32_t c, split_pieces& pieces,
                        bool keep_centre);
void improve_split_tria(quad_split_map& map, const std::uint32_t A[6], split_pieces& pieces);

}  // namespace brindor
