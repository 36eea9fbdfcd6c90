// The hard-entity marker of a mesh store: the hard nodes as a growable bit set with the
// number of set bits, the hard edges as a deterministic set of unordered node pairs (the
// edge set), and a second set of the same kind (the reverse set) holding the edges that
// were given again in the opposite orientation, that is the two-sided hard edges.
//
// The sets list their entries in a fixed order (see edge_pair_set.h); that order reaches
// the hard edges written back to the caller, so no standard unordered container is used.
// Node ids at or above FREE_ID (0xFFFFFFFE and the all-ones "none") are never marked:
// marking them would mean a bit set of 2^32 bits, and no node has such an id.
//
// Copies and assignments are deep: the converter saves and restores the edge sets as
// whole sets. Growth failures throw std::bad_alloc; a single marking either happens
// completely or not at all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mesh/bit_vector.h"
#include "mesh/edge_pair_set.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

struct hard_entity_marker {
  // Ids from FREE_ID up are not node ids.
  static constexpr std::uint32_t FREE_ID = 0xFFFFFFFEu;

  bit_vector node_flags;           // bit n set = node n is hard
  std::uint64_t marked_count = 0;  // number of set bits
  edge_pair_set edge_set;          // hard edges, in the orientation first given
  edge_pair_set reverse_set;       // hard edges given again in the opposite orientation

  hard_entity_marker() = default;
  hard_entity_marker(const hard_entity_marker&) = default;
  // Strong guarantee: on std::bad_alloc the target is unchanged.
  hard_entity_marker& operator=(const hard_entity_marker& other);
  ~hard_entity_marker() = default;

  void swap(hard_entity_marker& other) noexcept;

  // Number of hard edges: both sets together.
  std::size_t hard_edge_count() const noexcept { return edge_set.size() + reverse_set.size(); }
};

// Marks node n: true when it was not marked before. The flags grow with clear bits to
// n + 1 when needed (std::bad_alloc when they cannot). Ids from FREE_ID up give false.
bool mark_node(hard_entity_marker& marker, std::uint32_t n);
// mark_node for every listed id in order; the number of nodes newly marked.
std::uint64_t mark_nodes(hard_entity_marker& marker, const zorv::dense1D<unsigned>& ids);
// For each column (a, b) of a 2-row edge table, in order: marks both ends that are node
// ids; when a != b and both are node ids, inserts (a, b) into the edge set and, with
// `with_reverse_set`, into the reverse set too when the edge set held it already as
// (b, a). Returns the growth of the two sets together.
std::uint64_t mark_edges(hard_entity_marker& marker, const zorv::dense2D<unsigned>& edges, bool with_reverse_set);
// Enters one edge as mark_edges does; returns the growth of the two sets.
std::uint64_t mark_edge(hard_entity_marker& marker, std::uint32_t a, std::uint32_t b, bool with_reverse_set);

// True when node n is marked.
inline bool is_hard_node(const hard_entity_marker& marker, std::uint32_t n) noexcept {
  return marker.node_flags.test(n);
}
// True when both ends are marked and the edge set holds the unordered pair.
bool is_hard_edge(const hard_entity_marker& marker, std::uint32_t a, std::uint32_t b) noexcept;

// Removes the unordered pair from the edge set and from the reverse set; the number of
// entries removed (0 to 2). The node marks stay.
std::size_t erase_hard_edge(hard_entity_marker& marker, std::uint32_t a, std::uint32_t b) noexcept;

// Empties both edge sets (the node marks stay).
void clear_hard_edges(hard_entity_marker& marker);
// Empties the node marks (bits and count; the edge sets stay).
void clear_hard_nodes(hard_entity_marker& marker) noexcept;
// Empties everything: bits, count and both sets.
void clear_hard_entity_marker(hard_entity_marker& marker);

// The marker with every node id n replaced by map[n] (ids not below the map's size, or
// mapped to all ones, are dropped together with their edges). Each set keeps its bucket
// count and its listing order. Throws std::bad_alloc when memory runs out.
hard_entity_marker renumbered_marker(const hard_entity_marker& marker, const zorv::dense1D<unsigned>& map,
                                     std::size_t new_node_count);
// True when some marked node has map[n] != n.
bool marker_moves_under(const hard_entity_marker& marker, const zorv::dense1D<unsigned>& map) noexcept;

}  // namespace brindor
