// Renumbering of the nodes of a node graph for locality, component by component.
//
// Method: the start of each component is a pseudo-peripheral node found in the manner of
// George and Liu (repeated level searches from the node of lowest degree, each moving to a
// node of lowest degree on the deepest level reached), then a greedy numbering walks a
// stack, always numbering next the unnumbered neighbour with the most numbered neighbours
// (then the fewest unnumbered ones); full ties are broken by 2-bit draws from an
// `edge_draw` seeded with 1, so the order depends only on the graph.
//
// The level search is not a plain breadth-first search: below the deepest level known so
// far it queues the neighbours of a node in graph order, at that level and deeper in
// reverse graph order, and it rescans the neighbour list after each node it queues (which
// costs the square of the degree per node; mesh degrees are small). The order it gives
// reaches the output, so it is kept exactly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mesh/node_graphs.h"
#include "mesh/random.h"
#include "mesh/stamp_marks.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// The deepest level reached so far by the level searches of one component, with the node
// of lowest degree met on it.
struct bfs_record {
  std::uint64_t level = 0;  // deepest level
  std::uint32_t degree = 0; // degree of the best node
  std::uint32_t last = 0;   // last node met by the scans
  std::uint32_t best = 0;   // node of lowest degree on the deepest level, first met among equals
};

// The best candidate of one neighbour scan of the greedy numbering.
struct numbering_record {
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;
  std::uint32_t chosen = NONE;
  std::uint32_t best_unnumbered = NONE;
  std::uint32_t best_numbered = 0;

  void reset() noexcept {
    best_numbered = 0;
    best_unnumbered = NONE;
  }
};

// Working state of one renumbering.
struct renumbering_state {
  zorv::dense1D<unsigned> degree;    // neighbour count; 0 once the node is numbered
  zorv::dense1D<unsigned> numbered;  // numbered neighbours of each node
  zorv::dense1D<unsigned> work;      // queue of the level search, stack of the numbering
  zorv::dense1D<unsigned>* order = nullptr;  // output: order[k] = old id of the node numbered k
  bfs_record bfs;
  numbering_record numbering;
  edge_draw draw;  // own generator seeded with 1
};

// Fills `order` with the nodes of non-zero degree of the (symmetric) node graph in their new
// order: order[k] is the old id of the node numbered k. Nodes of degree 0 are not listed;
// the caller numbers them after the listed ones. `stamps` must cover every node.
// Throws std::bad_alloc (with `order` empty) when the working lists cannot be reserved.
void renumber_nodes(const csr_graph& graph, zorv::dense1D<unsigned>& order, stamp_marks& stamps);

// Completes a locality order of the n input nodes into a full renumbering. `order` holds
// the order from renumber_nodes; ids from n on are dropped from it. The nodes of
// `first_nodes` not yet placed follow, in their list order; then every node still unplaced
// takes the lowest new ids, in increasing id order, ahead of all placed ones. Afterwards
// order[new id] = old id and rank[old id] = new id, both of n entries. False when memory
// runs out.
// Replaces every id of `a` below the map's size by its new id map[id]; other ids (all ones
// among them) stay. An array that other holders share is first given storage of its own,
// so theirs is never rewritten. Throws std::bad_alloc when that copy cannot be made.
void renumber_owned(zorv::dense1D<unsigned>& a, const zorv::dense1D<unsigned>& map);
void renumber_owned(zorv::dense2D<unsigned>& a, const zorv::dense1D<unsigned>& map);

bool complete_node_order(zorv::dense1D<unsigned>& order, zorv::dense1D<unsigned>& rank, std::size_t n,
                         const zorv::dense1D<unsigned>& first_nodes) noexcept;

// One level search from `start`, updating state.bfs (which carries over between the searches
// of one component); needs state.degree and room for every node in state.work. Takes no new
// stamp: the caller starts the visit. Returns the number of nodes reached.
std::uint32_t bfs_levels(const csr_graph& graph, std::uint32_t start, renumbering_state& state,
                         stamp_marks& stamps);

// Greedy numbering of the component of `start`; appends to *state.order. Takes no new stamp.
// Returns the number of nodes numbered.
std::uint32_t number_component(const csr_graph& graph, std::uint32_t start, renumbering_state& state,
                               stamp_marks& stamps);

// Numbers x: appends it to the order, sets its degree to 0 and counts it as a numbered
// neighbour of each of its neighbours.
void number_node(const csr_graph& graph, renumbering_state& state, std::uint32_t x);

}  // namespace brindor
