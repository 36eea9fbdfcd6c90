// The hard-entity marker: marking nodes and edges, the hard-edge test, clearing, deep
// assignment and renumbering after a node compaction.
#include "mesh/hard_entity_marker.h"

#include <new>

namespace brindor {

// The copy is built in tmp first, so an allocation failure is thrown before this object is
// touched; the swap then hands the old contents to tmp, which frees them on leaving the block.
hard_entity_marker& hard_entity_marker::operator=(const hard_entity_marker& other) {
  if (this != &other) {
    hard_entity_marker tmp(other);
    swap(tmp);
  }
  return *this;
}

// The count has to travel with the flags, since marked_count must equal the number of set bits in
// node_flags on both sides.
void hard_entity_marker::swap(hard_entity_marker& other) noexcept {
  node_flags.swap(other.node_flags);
  std::uint64_t c = marked_count;
  marked_count = other.marked_count;
  other.marked_count = c;
  edge_set.swap(other.edge_set);
  reverse_set.swap(other.reverse_set);
}

// The id test comes before the growth, so an id from FREE_ID up never sizes the bit set. Marking
// node 5 in an empty marker grows the flags to 6 bits. Testing the bit before setting it keeps
// marked_count exact when a node is given twice.
bool mark_node(hard_entity_marker& marker, std::uint32_t n) {
  if (n >= hard_entity_marker::FREE_ID) return false;
  if (n >= marker.node_flags.size() && !marker.node_flags.resize(std::size_t(n) + 1)) throw std::bad_alloc();
  if (marker.node_flags.test(n)) return false;
  marker.node_flags.set(n);
  ++marker.marked_count;
  return true;
}

// The result is the change in marked_count, so repeats count once: ids 3, 3, 7 on an empty marker
// give 2.
std::uint64_t mark_nodes(hard_entity_marker& marker, const zorv::dense1D<unsigned>& ids) {
  const std::uint64_t before = marker.marked_count;
  for (std::size_t i = 0; i < ids.size(); ++i) mark_node(marker, ids[i]);
  return marker.marked_count - before;
}

std::uint64_t mark_edge(hard_entity_marker& marker, std::uint32_t a, std::uint32_t b, bool with_reverse_set) {
  constexpr std::uint32_t FREE_ID = hard_entity_marker::FREE_ID;
  // Room for both node marks first, so that after the set insertion (which either happens
  // or throws with the set unchanged) nothing can fail.
  std::size_t bits = 0;
  // The larger end decides the size: a = 4 and b = 9 give 5, then 10. An end that is no node id
  // asks for no room.
  if (a < FREE_ID) bits = std::size_t(a) + 1;
  if (b < FREE_ID && std::size_t(b) + 1 > bits) bits = std::size_t(b) + 1;
  if (bits > marker.node_flags.size() && !marker.node_flags.reserve(bits)) throw std::bad_alloc();
  std::uint64_t added = 0;
  if (a != b && a < FREE_ID && b < FREE_ID) {
    // With the reverse set enabled, (2, 5) enters the edge set and a later (5, 2) enters the
    // reverse set. Giving (2, 5) again matches the stored orientation and adds nothing.
    const edge_pair* stored = marker.edge_set.find(a, b);
    if (!stored)
      added = marker.edge_set.insert(a, b) ? 1 : 0;
    else if (with_reverse_set && stored->a == b && stored->b == a)
      added = marker.reverse_set.insert(a, b) ? 1 : 0;
  }
  // Both ends are marked even when no edge was entered, so a column (4, 4) still makes node 4
  // hard.
  mark_node(marker, a);
  mark_node(marker, b);
  return added;
}

std::uint64_t mark_edges(hard_entity_marker& marker, const zorv::dense2D<unsigned>& edges, bool with_reverse_set) {
  if (edges.empty() || edges.rows() < 2) return 0;
  std::uint64_t added = 0;
  for (std::size_t j = 0; j < edges.cols(); ++j) added += mark_edge(marker, edges(0, j), edges(1, j), with_reverse_set);
  return added;
}

// The edge set alone does not decide: after clear_hard_nodes the pairs are still stored, yet none
// of them tests as hard until both ends are marked again.
bool is_hard_edge(const hard_entity_marker& marker, std::uint32_t a, std::uint32_t b) noexcept {
  if (!marker.node_flags.test(a) || !marker.node_flags.test(b)) return false;
  return marker.edge_set.contains(a, b);
}

// Both sets are searched because a two-sided edge has an entry in each; one left in the reverse
// set would still be counted by hard_edge_count.
std::size_t erase_hard_edge(hard_entity_marker& marker, std::uint32_t a, std::uint32_t b) noexcept {
  std::size_t removed = 0;
  if (marker.edge_set.erase(a, b)) ++removed;
  if (marker.reverse_set.erase(a, b)) ++removed;
  return removed;
}

void clear_hard_edges(hard_entity_marker& marker) {
  marker.edge_set.clear();
  marker.reverse_set.clear();
}

void clear_hard_nodes(hard_entity_marker& marker) noexcept {
  marker.node_flags.clear();
  marker.marked_count = 0;
}

void clear_hard_entity_marker(hard_entity_marker& marker) {
  clear_hard_edges(marker);
  clear_hard_nodes(marker);
}

// Only marked nodes are looked at, so a map that moves just unmarked nodes gives false. A marked
// node beyond the end of the map counts as moved.
bool marker_moves_under(const hard_entity_marker& marker, const zorv::dense1D<unsigned>& map) noexcept {
  const bit_vector& bits = marker.node_flags;
  for (std::size_t i = bits.find_next(0); i < bits.size(); i = bits.find_next(i + 1))
    if (i >= map.size() || map[i] != i) return true;
  return false;
}

namespace {

// The pairs of `from` renumbered through the map into `to` (given the same bucket count);
// a pair with an end that does not map to a node is dropped.
void renumber_set(const edge_pair_set& from, const zorv::dense1D<unsigned>& map, edge_pair_set& to) {
  to.reset(from.bucket_count());
  from.for_each([&](const edge_pair& p) {
    if (p.a >= map.size() || p.b >= map.size()) return;
    const std::uint32_t a = map[p.a], b = map[p.b];
    if (a >= hard_entity_marker::FREE_ID || b >= hard_entity_marker::FREE_ID) return;
    to.insert(a, b);
  });
}

}  // namespace

hard_entity_marker renumbered_marker(const hard_entity_marker& marker, const zorv::dense1D<unsigned>& map,
                                     std::size_t new_node_count) {
  hard_entity_marker out;
  const bit_vector& bits = marker.node_flags;
  // Bits only for the nodes that survive; ids are increasing under a compaction map.
  std::size_t top = 0;
  // With nodes 0 and 2 marked, two new nodes and a map of 0, all ones, 1, top becomes 1 and then
  // 2. The FREE_ID test comes before map[i] + 1, so that sum cannot wrap to 0.
  for (std::size_t i = bits.find_next(0); i < bits.size(); i = bits.find_next(i + 1))
    if (i < map.size() && map[i] < hard_entity_marker::FREE_ID && map[i] < new_node_count && map[i] + 1 > top)
      top = std::size_t(map[i]) + 1;
  if (!out.node_flags.resize(top)) throw std::bad_alloc();
  for (std::size_t i = bits.find_next(0); i < bits.size(); i = bits.find_next(i + 1)) {
    // These are the conditions of the sizing pass, so each bit set below lies under top.
    if (i >= map.size() || map[i] >= hard_entity_marker::FREE_ID || map[i] >= new_node_count) continue;
    // Two old nodes mapped to the same new id are counted once.
    if (!out.node_flags.test(map[i])) {
      out.node_flags.set(map[i]);
      ++out.marked_count;
    }
  }
  renumber_set(marker.edge_set, map, out.edge_set);
  renumber_set(marker.reverse_set, map, out.reverse_set);
  return out;
}

}  // namespace brindor
