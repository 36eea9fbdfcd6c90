// Sub-domain colouring of the kernel's triangulation, in two passes.
//
// The first pass floods the triangles with a stack from the triangle of box corner 0 and
// never crosses a hard edge: the seed region (the enclosing box region) gets NO_SUBDOMAIN
// and every other region a number 0, 1, ... in the order of its lowest triangle.
//
// The second pass walks the regions breadth first from the box region with two FIFO
// queues, Q0 (regions entered as outside) and Q1 (regions entered as sub-domains), and a
// deferred list. Crossing a hard edge gives a sign: -1 when the caller gave it in the
// direction (a, b) of the side crossed, +1 when given as (b, a), 0 when given twice in
// opposite directions. The first crossing out of the box region fixes the orientation of
// the boundary; further in, the rule decides (0: same sign is a new sub-domain, opposite
// sign a hole; 1: every region is a sub-domain; other: every region is outside). Regions
// reached only across edges given twice are decided last and become sub-domains.
#include <cstdint>

#include "delaunay/delaunay_mgr.h"
#include "mesh/hard_entity_marker.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = store_ids::NONE;
constexpr std::uint32_t OUTSIDE = store_ids::NO_SUBDOMAIN;
constexpr std::uint32_t UNDECIDED = store_ids::FREE_SLOT;  // a region not numbered yet
constexpr unsigned NEXT[3] = {1, 2, 0};
constexpr unsigned PREV[3] = {2, 0, 1};
constexpr std::int64_t NO_NUMBER_YET = -1;

// The triangle of box corner 0, or NONE.
std::uint32_t seed_triangle(const delaunay_mgr& kernel) {
  if (kernel.box_corner_nodes.empty()) return NONE;
  const std::uint32_t c0 = kernel.box_corner_nodes[0];
  if (c0 >= kernel.node_element.size()) return NONE;
  const std::uint32_t e = kernel.node_element[c0];
  if (e >= kernel.element_slots() || kernel.colors[e] == store_ids::FREE_SLOT) return NONE;
  return e;
}

// A first-in first-out queue over a reused vector.
struct fifo {
  zorv::dense1D<unsigned> items;
  std::size_t head = 0;
  bool empty() const noexcept { return head == items.size(); }
  void push(std::uint32_t e) { items.push_back(e); }
  std::uint32_t pop() noexcept { return items[head++]; }
  void reset() noexcept {
    items.clear();
    head = 0;
  }
};

// Sign of crossing the side (a, b): 0 when it is no hard edge or was given in both
// directions, -1 when stored as (a, b), +1 when stored as (b, a).
int crossing_sign(const hard_entity_marker& hard, std::uint32_t a, std::uint32_t b) {
  const edge_pair* stored = hard.edge_set.find(a, b);
  if (stored == nullptr || hard.reverse_set.contains(a, b)) return 0;
  return stored->a == a ? -1 : 1;
}

}  // namespace

std::uint32_t colour_subdomains_T3(delaunay_mgr& kernel) {
  const std::size_t E = kernel.element_slots();
  if (E == 0) return 0;
  stamp_marks& stamps = kernel.stamps;
  stamps.next_stamp(1);
  for (std::size_t e = 0; e < E; ++e)
    if (kernel.colors[e] == store_ids::FREE_SLOT) stamps.mark(e);
  const zorv::dense2D<unsigned>& conn = kernel.connectivity.matrix;
  const zorv::dense2D<unsigned>& neigh = kernel.neighbors.matrix;
  zorv::dense1D<unsigned>& stack = kernel.work_stack;
  stack.clear();
  std::uint32_t colour = OUTSIDE;
  std::size_t scan = 0;
  std::uint32_t seed = seed_triangle(kernel);
  // Without a box corner triangle the first region found stands for the box region.
  if (seed == NONE) {
    while (scan < E && stamps.is_marked(scan)) ++scan;
    if (scan == E) return 0;
    seed = std::uint32_t(scan);
  }
  stack.push_back(seed);
  for (;;) {
    while (!stack.empty()) {
      const std::uint32_t e = stack.back();
      stack.resize(stack.size() - 1);  // shrinking never allocates
      kernel.colors[e] = colour;
      stamps.mark(e);
      const unsigned* c = conn.col(e);
      const unsigned* nb = neigh.col(e);
      for (unsigned k = 0; k < 3; ++k) {
        const std::uint32_t f = nb[k];
        if (f == NONE || stamps.is_marked(f) || is_hard_edge(kernel.hard_marks, c[NEXT[k]], c[PREV[k]])) continue;
        stack.push_back(f);
      }
    }
    while (scan < E && stamps.is_marked(scan)) ++scan;
    if (scan == E) return colour + 1;  // unsigned: the seed region alone gives 0
    ++colour;
    stack.push_back(std::uint32_t(scan));
  }
}

void number_subdomains_T3(delaunay_mgr& kernel, std::uint32_t& count, std::uint32_t rule,
                          std::int32_t& orientation) {
  const std::size_t E = kernel.element_slots();
  const std::uint32_t R = count;
  if (E == 0 || R == 0) return;
  const std::uint32_t seed = seed_triangle(kernel);
  zorv::dense1D<unsigned> map(R, UNDECIDED);
  std::int64_t last = NO_NUMBER_YET;
  orientation = 0;
  bool consistent = true;
  fifo queues[2];
  zorv::dense1D<unsigned> deferred;
  stamp_marks& stamps = kernel.stamps;
  stamps.next_stamp(1);
  const zorv::dense2D<unsigned>& conn = kernel.connectivity.matrix;
  const zorv::dense2D<unsigned>& neigh = kernel.neighbors.matrix;
  const hard_entity_marker& hard = kernel.hard_marks;
  if (seed != NONE) queues[0].push(seed);
  int current = 0;
  for (;;) {
    while (!queues[current].empty()) {
      const std::uint32_t e = queues[current].pop();
      if (stamps.is_marked(e)) continue;
      stamps.mark(e);
      const std::uint32_t c = kernel.colors[e];
      if (c != OUTSIDE && c < R && map[c] == UNDECIDED) {
        if (current == 0) {
          map[c] = OUTSIDE;
        } else {
          ++last;
          map[c] = std::uint32_t(last);
        }
      }
      const unsigned* nodes = conn.col(e);
      const unsigned* nb = neigh.col(e);
      for (unsigned k = 0; k < 3; ++k) {
        const std::uint32_t n = nb[k];
        if (n == NONE || stamps.is_marked(n)) continue;
        if (kernel.colors[n] == c) {
          queues[current].push(n);
          continue;
        }
        const int o = crossing_sign(hard, nodes[NEXT[k]], nodes[PREV[k]]);
        if (last == NO_NUMBER_YET && (o == 0 || (orientation != 0 && o != orientation))) consistent = false;
        if (o == 0) {
          deferred.push_back(n);
          continue;
        }
        if (orientation == 0) orientation = o;
        int target;
        if (last == NO_NUMBER_YET || rule == 1)
          target = 1;
        else if (rule == 0)
          target = o == orientation ? 1 : 0;
        else
          target = 0;
        queues[target].push(n);
      }
    }
    queues[current].reset();
    const int other = 1 - current;
    if (!queues[other].empty()) {
      current = other;
      continue;
    }
    if (deferred.empty()) break;
    queues[1].reset();
    for (std::size_t i = 0; i < deferred.size(); ++i) queues[1].push(deferred[i]);
    deferred.clear();
    current = 1;
  }
  if (!consistent) orientation = 0;
  // A region the walk never reached (a triangulation in pieces) stays outside rather than
  // taking the colour of a removed triangle.
  for (std::size_t r = 0; r < R; ++r)
    if (map[r] == UNDECIDED) map[r] = OUTSIDE;
  for (std::size_t e = 0; e < E; ++e) {
    const std::uint32_t c = kernel.colors[e];
    if (c < R) kernel.colors[e] = map[c];
  }
  count = std::uint32_t(last + 1);
}

}  // namespace brindor
