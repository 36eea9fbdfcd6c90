// The split map of the all-quad pass: the work object that records, for a coarse mesh of
// quadrangles and triangles, the node at which every edge and every element is split
// (split_into_quads.h does the split), and the building of it.
//
// The coarse boundary is made of chain edges (a, b), each standing for two boundary edges
// of the caller that meet at its middle node. A chain edge is split at its middle node, an
// interior edge at a new node at half its metric length, an element at a new node at the
// mean of its side midpoints, or at the hard node that merge_hard_node_balls took out of
// it. The map keeps the chain edges with their middle nodes and, per chain edge, the
// target position of its middle node (where the caller had it): the stepwise relocation
// of the regularisation reads them to bring the middle nodes there.
//
// The map belongs to the mode-0 quad driver for the length of a run; its node ids are
// those of the engine, which must not renumber its nodes while the map is in use.
// Centres are kept per element index of the split input (not under a node-pair key), so
// an element's centre can never be taken for another element's or for an edge's node.
#pragma once

#include <cstdint>

#include "calvast/delaunay_q4.h"
#include "convert/node_pair_map.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

struct quad_split_map {
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;

  explicit quad_split_map(Delaunay_Q4& e) noexcept : engine(e) {}
  quad_split_map(const quad_split_map&) = delete;
  quad_split_map& operator=(const quad_split_map&) = delete;

  Delaunay_Q4& engine;                      // nodes are added to it; its background answers metrics
  zorv::dense2D<unsigned> chain_edges;      // 2 x n: the coarse boundary edges (own copy)
  zorv::dense1D<unsigned> middle_nodes;     // n: middle node of each chain edge (own copy)
  zorv::dense2D<double> targets;            // 2 x n: target position of each middle node
  node_pair_map chain_map{true};            // directed chain edge -> its middle node
  node_pair_map node_map{false};            // interior edge -> its mid-edge node
  zorv::dense1D<unsigned> centre_nodes;     // per element of the split input: its centre
  zorv::dense2D<unsigned> gap_triangles;    // 3 x g: triangles filling the lens of an edge
                                            // given two different middle nodes

  // Scratch of the mid-edge node creation.
  zorv::dense2D<double> scratch_points;
  zorv::dense2D<double> scratch_metrics;

  zorv::dense2D<double>& pos() noexcept { return engine.pos.matrix; }
  zorv::dense2D<double>& metrics() noexcept { return engine.metrics; }
  const zorv::dense2D<unsigned>& connectivity() const noexcept { return engine.connectivity.matrix; }
  const zorv::dense2D<unsigned>& neighbors() const noexcept { return engine.neighbors.matrix; }

  // Empties the chain tables, both maps, the centres and the gap triangles.
  void clear() noexcept;
  bool empty() const noexcept { return chain_edges.cols() == 0; }
};

// Builds the map over the engine's current mesh: the chain edges (2 x n) with their middle
// nodes (n), the elements made by merge_hard_node_balls with, at the same positions, the
// hard nodes they take as centres, and the boundary orientation (+1, -1 or 0). False, with
// the map cleared, when a chain edge is listed twice with different middle nodes, when a
// chain id names no node, when two opposite middle nodes make a flat triangle with the
// edge's first end, when a boundary side of the mesh is no chain edge, or when a node
// cannot be made. Nodes made before a failure stay in the engine, held by no element.
// Throws std::bad_alloc when the map's own tables cannot grow.
bool build_quad_split_map(quad_split_map& map, const zorv::dense2D<unsigned>& chain_edges,
                          const zorv::dense1D<unsigned>& middle_nodes, const zorv::dense1D<unsigned>& merged_elements,
                          const zorv::dense1D<unsigned>& removed_nodes, std::int32_t orientation);

// The two directions (a, b) and (b, a) of one edge given different middle nodes m1 and
// m2: when the triangle (m2, a, m1) is counter-clockwise the two exchange their middle
// nodes (both maps, middle_nodes and targets). The lens between the two middle nodes is
// then covered by two gap triangles with orientation +1; with orientation -1 it is
// covered when the two are not exchanged (the mirror image). False when a triangle
// (m2, a, m1) is flat (its exchange is still made).
bool swap_opposite_middle_nodes(quad_split_map& map, std::int32_t orientation);

// Gives every interior edge its mid-edge node, visiting the elements in index order and
// taking the edges of each towards elements not visited yet, last pushed first. False when
// a node cannot be made, or when a boundary side is no chain edge.
bool create_mid_edge_nodes(quad_split_map& map);

// Two counter-clockwise triangles covering the quadrangle (a, b, c, d), cut along the
// diagonal that gives the better smaller triangle quality (a-c on a tie), appended to the
// 3-row `triangles`. Throws std::bad_alloc.
void split_Q4_into_T3(const zorv::dense2D<double>& pos, const std::uint32_t quad[4],
                      zorv::dense2D<unsigned>& triangles);

}  // namespace brindor
