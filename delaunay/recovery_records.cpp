// The hard-edge index, the presence test of an edge and the conflict sets of the recovery.
#include "delaunay/recovery_records.h"

#include <algorithm>

#include "mesh/topology.h"

namespace brindor {

void hard_edge_map::build(const zorv::dense2D<unsigned>& edges) {
  entries_.clear();
  // A table with fewer than two rows counts as having no columns, so the reads of rows 0 and 1
  // below stay in range.
  const std::size_t m = edges.rows() >= 2 ? edges.cols() : 0;
  entries_.reserve(m);
  for (std::size_t i = 0; i < m; ++i)
    entries_.push_back(entry{key_of(edges(0, i), edges(1, i)), static_cast<std::uint32_t>(i)});
  // Stable: of the columns holding one pair, the first stays in front and is kept.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const entry& x, const entry& y) { return x.key < y.key; });
  // Columns 1 and 4 holding (3, 7) and (7, 3) share one key, so only the entry with index 1
  // survives.
  const auto last = std::unique(entries_.begin(), entries_.end(),
                                [](const entry& x, const entry& y) { return x.key == y.key; });
  entries_.erase(last, entries_.end());
}

std::uint32_t hard_edge_map::find(std::uint32_t a, std::uint32_t b) const noexcept {
  const std::uint64_t k = key_of(a, b);
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), k,
                                   [](const entry& x, std::uint64_t key) { return x.key < key; });
  // The search stops at the first key not below k, which may be the end or a larger key, so both
  // are ruled out.
  return it != entries_.end() && it->key == k ? it->index : NO_ENTITY;
}

std::uint32_t element_of_edge_T3(mesh_store_T3& store, std::uint32_t a, std::uint32_t b) {
  constexpr std::uint32_t NONE = store_ids::NONE;
  const std::size_t n = store.node_slots();
  if (a >= n || b >= n) return NONE;
  const std::uint32_t ea = store.node_element[a];
  if (ea == NONE) return NONE;
  // ea is not NONE here, so equal entries name one triangle with both nodes as corners, and two
  // corners of a triangle always share a side.
  if (ea == store.node_element[b]) return ea;
  std::uint32_t seed = ea;
  // seed carries a's triangle in and the answer out.
  find_element_of_edge_T3(a, b, seed, store.connectivity.matrix, store.neighbors.matrix, store.work_stack,
                          store.stamps);
  return seed;
}

void enter_conflict_edge(hard_entity_marker& marker, std::uint32_t a, std::uint32_t b) {
  constexpr std::uint32_t NONE = store_ids::NONE;
  if (a == b || a == NONE || b == NONE) return;
  // The lookup ignores direction: after (4, 9), entering (9, 4) reaches the reverse set, while (4,
  // 9) again changes nothing.
  const edge_pair* held = marker.edge_set.find(a, b);
  if (held == nullptr) {
    marker.edge_set.insert(a, b);
  } else if (held->a == b && held->b == a) {
    marker.reverse_set.insert(a, b);
  }
}

}  // namespace brindor
