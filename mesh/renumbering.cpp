// Node renumbering for locality: pseudo-peripheral starts and greedy numbering
// (see renumbering.h for the method).
#include "mesh/renumbering.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <new>

#include "mesh/compaction.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = 0xFFFFFFFFu;
constexpr std::uint64_t ID_BITS = 0xFFFFFFFFu;  // low word of a (degree, id) pair

}  // namespace

void number_node(const csr_graph& graph, renumbering_state& state, std::uint32_t x) {
  state.numbering.reset();
  state.order->push_back(x);  // room for every node was reserved
  state.degree[x] = 0;
  const unsigned* off = graph.offsets.data();
  const unsigned* val = graph.values.data();
  unsigned* numbered = state.numbered.data();
  for (unsigned k = off[x]; k < off[x + 1]; ++k) ++numbered[val[k]];
}

std::uint32_t bfs_levels(const csr_graph& graph, std::uint32_t start, renumbering_state& state,
                         stamp_marks& stamps) {
  const unsigned* off = graph.offsets.data();
  const unsigned* val = graph.values.data();
  const unsigned* degree = state.degree.data();
  unsigned* queue = state.work.data();
  bfs_record& record = state.bfs;

  std::size_t head = 0;
  std::size_t tail = 0;
  queue[tail++] = start;
  stamps.mark(start);
  std::uint32_t count = 1;
  std::uint64_t level = 1;  // level of the nodes reached from the one being expanded
  std::uint32_t level_end = start;

  while (true) {
    const std::uint32_t v = queue[head++];
    // Queue one unmarked neighbour per scan, then scan again from the first neighbour.
    // Below the record's level the scan stops at the first unmarked neighbour (graph
    // order); at that level and deeper it runs through and queues the last one (reverse
    // graph order), keeping the record up to date on the way.
    while (true) {
      bool met = false;
      std::uint32_t last = NONE;
      for (unsigned k = off[v]; k < off[v + 1]; ++k) {
        const std::uint32_t w = val[k];
        if (stamps.is_marked(w)) continue;
        met = true;
        last = w;
        record.last = w;
        if (level < record.level) break;
        if (level > record.level || degree[w] < record.degree) {
          record.level = level;
          record.degree = degree[w];
          record.best = w;
        }
      }
      if (!met) break;
      stamps.mark(last);
      ++count;
      assert(tail < state.work.size());
      queue[tail++] = last;
    }
    if (v == level_end) {
      if (head == tail) return count;
      level_end = queue[tail - 1];
      ++level;
    }
    if (head == tail) return count;
  }
}

std::uint32_t number_component(const csr_graph& graph, std::uint32_t start, renumbering_state& state,
                               stamp_marks& stamps) {
  const unsigned* off = graph.offsets.data();
  const unsigned* val = graph.values.data();
  unsigned* stack = state.work.data();
  numbering_record& best = state.numbering;

  std::size_t top = 0;
  stack[top++] = start;
  number_node(graph, state, start);
  std::uint32_t count = 1;
  stamps.mark(start);

  while (top > 0) {
    const std::uint32_t v = stack[top - 1];
    best.reset();
    best.chosen = NONE;
    std::uint32_t first_met = NONE;
    const unsigned* degree = state.degree.data();
    const unsigned* numbered = state.numbered.data();
    for (unsigned k = off[v]; k < off[v + 1]; ++k) {
      const std::uint32_t w = val[k];
      // A node of degree 0 is numbered already (or isolated, which a symmetric graph never
      // reaches): skipping it keeps every node numbered once even on a one-sided list.
      if (stamps.is_marked(w) || degree[w] == 0) continue;
      if (first_met == NONE) first_met = w;
      const std::uint32_t a = numbered[w];
      const std::uint32_t u = degree[w] - a;
      if (a > best.best_numbered) {
        best.best_numbered = a;
        best.best_unnumbered = u;
        best.chosen = w;
      } else if (a == best.best_numbered && u < best.best_unnumbered) {
        best.best_unnumbered = u;
        best.chosen = w;
      } else if (a == best.best_numbered && u == best.best_unnumbered) {
        // A full tie: a later candidate replaces the choice with probability 1/4.
        if (state.draw.draw() == 0) best.chosen = w;
      }
    }
    if (first_met == NONE) {
      --top;
      continue;
    }
    // Only a node with 2^32 - 1 unnumbered neighbours could tie with the initial record.
    const std::uint32_t chosen = best.chosen != NONE ? best.chosen : first_met;
    number_node(graph, state, chosen);
    ++count;
    stamps.mark(chosen);
    assert(top < state.work.size());
    stack[top++] = chosen;
  }
  return count;
}

void renumber_nodes(const csr_graph& graph, zorv::dense1D<unsigned>& order, stamp_marks& stamps) {
  order.clear();
  const std::uint32_t n = graph.source_count();
  if (n == 0) return;
  const unsigned* off = graph.offsets.data();
  assert(graph.values.size() >= off[n]);
#ifndef NDEBUG
  for (unsigned k = off[0]; k < off[n]; ++k) assert(graph.values[k] < n);
#endif

  renumbering_state state;
  state.order = &order;
  zorv::dense1D<std::uint64_t> pairs;  // (degree << 32) | id, sorted by degree, then id
  if (!order.reserve(n) || !state.degree.resize(n) || !state.numbered.resize(n, 0u) || !state.work.resize(n) ||
      !pairs.reserve(n) || !stamps.cover(n)) {
    order.clear();
    throw std::bad_alloc();
  }

  unsigned* degree = state.degree.data();
  for (std::uint32_t i = 0; i < n; ++i) {
    degree[i] = off[i + 1] - off[i];
    if (degree[i] != 0) pairs.push_back((std::uint64_t(degree[i]) << 32) | i);
  }
  std::sort(pairs.begin(), pairs.end());

  const std::size_t pair_count = pairs.size();
  std::size_t remaining = pair_count;
  std::size_t cursor = 0;
  while (remaining > 0) {
    // s0: the unnumbered node of lowest degree, ties to the lowest id.
    while (cursor < pair_count && degree[pairs[cursor] & ID_BITS] == 0) ++cursor;
    if (cursor == pair_count) break;  // only for a graph whose lists are not symmetric
    const std::uint32_t s0 = static_cast<std::uint32_t>(pairs[cursor] & ID_BITS);

    // Pseudo-peripheral node: search again from the best node until it stays put.
    state.bfs = bfs_record{0, degree[s0], s0, s0};
    std::uint32_t prev = s0;
    std::uint32_t cur = s0;
    while (true) {
      stamps.next_stamp(1);
      bfs_levels(graph, cur, state, stamps);
      if (state.bfs.best == cur) break;
      prev = cur;
      cur = state.bfs.best;
    }
    std::uint32_t start =
        (degree[prev] < degree[cur] || (degree[prev] == degree[cur] && prev < cur)) ? prev : cur;
    // A node of degree 0 is reached only through a one-sided list; it is not numbered here.
    if (degree[start] == 0) start = s0;

    stamps.next_stamp(1);
    const std::uint32_t numbered = number_component(graph, start, state, stamps);
    remaining = numbered >= remaining ? 0 : remaining - numbered;
  }
}

namespace {
// An array that other holders share gets storage of its own before it is rewritten.
template <class Array>
void make_own(Array& a) {
  if (a.use_count() <= 1) return;
  Array own;
  if (!own.copy(a)) throw std::bad_alloc();
  a = own;
}
}  // namespace

void renumber_owned(zorv::dense1D<unsigned>& a, const zorv::dense1D<unsigned>& map) {
  if (a.empty()) return;
  make_own(a);
  const std::size_t m = map.size();
  for (unsigned& v : a)
    if (v < m) v = map[v];
}

void renumber_owned(zorv::dense2D<unsigned>& a, const zorv::dense1D<unsigned>& map) {
  if (a.empty()) return;
  make_own(a);
  renumber_entries(a, map);
}

bool complete_node_order(zorv::dense1D<unsigned>& order, zorv::dense1D<unsigned>& rank, std::size_t n,
                         const zorv::dense1D<unsigned>& first_nodes) noexcept {
  constexpr unsigned NONE = 0xFFFFFFFFu;
  unsigned* last = std::remove_if(order.begin(), order.end(), [n](unsigned v) { return v >= n; });
  std::size_t placed = static_cast<std::size_t>(last - order.begin());
  if (!order.resize(n, NONE) || !rank.resize(n, NONE)) return false;
  for (std::size_t k = 0; k < placed; ++k) rank[order[k]] = static_cast<unsigned>(k);

  for (std::size_t i = 0; i < first_nodes.size() && placed < n; ++i) {
    const unsigned v = first_nodes[i];
    if (v < n && rank[v] == NONE) {
      rank[v] = static_cast<unsigned>(placed);
      order[placed] = v;
      ++placed;
    }
  }
  if (placed < n) {
    // The nodes placed so far move behind the n - placed unplaced ones, which take the low
    // ids in increasing id order.
    const std::size_t shift = n - placed;
    std::rotate(order.begin(), order.begin() + placed, order.end());
    unsigned c = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (rank[i] == NONE) {
        rank[i] = c;
        order[c] = static_cast<unsigned>(i);
        ++c;
      } else {
        rank[i] += static_cast<unsigned>(shift);
      }
    }
  }
  return true;
}

}  // namespace brindor
