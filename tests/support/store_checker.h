// The mesh-store invariant checker of the tests, and snapshots of a store's contents.
//
// check_store reports every violation of the store's invariants: sizes of the parallel
// arrays, the free state of the three pools (flags and free lists agree; the connectivity
// and neighbour pools free the same slots in the same order), the markers of free node
// and element slots, live elements naming live distinct nodes, stamps covering every id,
// node_element naming a live element that holds the node, live elements of positive
// signed area (no fold), and (optionally) neighbour symmetry across shared sides. check_neighbors_against_rebuild compares the neighbour
// table with a brute-force pairing of the live elements' sides.
//
// A store_snapshot holds a copy of everything an addition may change (capacities aside;
// free-list entries at or above the column count, which are dropped when met, aside), so a
// failed addition can be shown to leave the store as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mesh/mesh_store.h"
#include "support/mesh_checker.h"

namespace brindor_test {

struct store_check_options {
  // Neighbour entries are up to date: symmetric, across shared sides, NONE elsewhere.
  bool neighbors_built = true;
  // node_element names live elements holding their nodes (false right after removals,
  // which leave the relinking to the caller).
  bool node_elements_current = true;
  // node_element equals what build_node_elements gives.
  bool exact_node_elements = false;
  // Live elements are counter-clockwise with a positive area: no element folded over.
  bool counter_clockwise = true;
};

template <unsigned R>
check_report check_store(const brindor::mesh_store<R>& store, const store_check_options& options = {});

template <unsigned R>
check_report check_neighbors_against_rebuild(const brindor::mesh_store<R>& store);

struct store_snapshot {
  std::vector<double> pos;
  std::vector<std::uint64_t> pos_free;  // valid free-list entries, bottom to top
  std::vector<bool> pos_flags;          // flags below the column count
  std::vector<std::uint32_t> connectivity;
  std::vector<std::uint64_t> connectivity_free;
  std::vector<bool> connectivity_flags;
  std::vector<std::uint32_t> neighbors;
  std::vector<std::uint64_t> neighbors_free;
  std::vector<bool> neighbors_flags;
  std::vector<std::uint32_t> node_element;
  std::vector<std::uint32_t> colors;
  std::vector<double> metrics;
  std::size_t metric_rows = 0;
  std::vector<double> qualities;
  std::vector<brindor::store_ids::tag_type> element_tag;
  brindor::store_ids::tag_type current_tag = 0;
  std::size_t stamps = 0;
  std::vector<bool> hard_nodes;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> hard_edges;

  bool operator==(const store_snapshot&) const = default;
};

template <unsigned R>
store_snapshot snapshot(const brindor::mesh_store<R>& store);

}  // namespace brindor_test
