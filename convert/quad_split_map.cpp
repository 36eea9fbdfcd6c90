// Building the split map: chain edges with their middle nodes and targets, the exchange of
// opposite middle nodes, the mid-edge nodes of the interior edges and the centres.
#include "convert/quad_split_map.h"

#include <new>

#include "convert/split_into_quads.h"
#include "measures/shape_quality.h"
#include "mesh/append_helpers.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = quad_split_map::NONE;
// Quality band of a flat triangle of two opposite middle nodes.
constexpr double FLAT_QUALITY = 1e-12;

bool is_triangle(const unsigned* c) noexcept { return c[3] == NONE; }

// The position is copied at the time of the call, so the target stays where the node was even if
// the node moves later. Columns are appended in chain-edge order, which keeps column k of targets
// in step with column k of the chain edges.
void append_target(zorv::dense2D<double>& targets, const zorv::dense2D<double>& pos, std::uint32_t m) {
  const double p[2] = {pos(0, m), pos(1, m)};
  if (!push_back_point(p, targets)) throw std::bad_alloc();
}

void set_target(zorv::dense2D<double>& targets, std::size_t k, const zorv::dense2D<double>& pos, std::uint32_t m) {
  targets(0, k) = pos(0, m);
  targets(1, k) = pos(1, m);
}

// The result is signed: positive for counter-clockwise p0, p1, p2 and negative for clockwise. The
// callers use the sign as an orientation test as well as comparing sizes.
double triangle_quality(const zorv::dense2D<double>& pos, std::uint32_t p0, std::uint32_t p1, std::uint32_t p2) {
  return shape_quality_T3(pos(0, p1) - pos(0, p0), pos(1, p1) - pos(1, p0), pos(0, p2) - pos(0, p0),
                          pos(1, p2) - pos(1, p0));
}

}  // namespace

// The two scratch matrices are left as they are, and nodes already added to the engine stay there.
void quad_split_map::clear() noexcept {
  chain_edges.clear();
  middle_nodes.clear();
  targets.clear();
  chain_map.clear();
  node_map.clear();
  centre_nodes.clear();
  gap_triangles.clear();
}

// Each diagonal is rated by its worse triangle. In a non-convex quadrangle the diagonal that runs
// outside yields an inverted triangle with negative quality, so it loses. For (0,0), (4,0), (1,1),
// (0,4), cutting q1-q3 makes (q1, q2, q3) clockwise, while both triangles of q0-q2 are
// counter-clockwise, so q0-q2 is taken.
void split_Q4_into_T3(const zorv::dense2D<double>& pos, const std::uint32_t q[4], zorv::dense2D<unsigned>& triangles) {
  // Diagonal q0-q2 gives (q0, q1, q2) and (q0, q2, q3); diagonal q1-q3 gives (q1, q2, q3)
  // and (q1, q3, q0).
  const double a1 = triangle_quality(pos, q[0], q[1], q[2]), a2 = triangle_quality(pos, q[0], q[2], q[3]);
  const double b1 = triangle_quality(pos, q[1], q[2], q[3]), b2 = triangle_quality(pos, q[1], q[3], q[0]);
  const double a = a1 < a2 ? a1 : a2, b = b1 < b2 ? b1 : b2;
  const bool along_02 = !(b > a);
  const std::uint32_t t1[3] = {q[0], q[1], q[2]}, t2[3] = {q[0], q[2], q[3]};
  const std::uint32_t u1[3] = {q[1], q[2], q[3]}, u2[3] = {q[1], q[3], q[0]};
  if (!push_back_T3(along_02 ? t1 : u1, triangles) || !push_back_T3(along_02 ? t2 : u2, triangles))
    throw std::bad_alloc();
}

bool swap_opposite_middle_nodes(quad_split_map& map, std::int32_t orientation) {
  const zorv::dense2D<unsigned>& E = map.chain_edges;
  const zorv::dense2D<double>& pos = map.pos();
  // Directed keys keep (a, b) and (b, a) apart, so looking up the reversed pair gives the column
  // of the opposite edge.
  node_pair_map column_of(true);
  for (std::size_t k = 0; k < E.cols(); ++k) column_of.set(E(0, k), E(1, k), static_cast<std::uint32_t>(k));
  bool result = true;
  for (std::size_t k = 0; k < E.cols(); ++k) {
    const std::uint32_t a = E(0, k), b = E(1, k);
    const std::uint32_t j = column_of.find(b, a);
    if (j == NONE) continue;  // no opposite edge, or the pair is settled
    const std::uint32_t m2 = map.chain_map.find(b, a), m1 = map.middle_nodes[k];
    if (m1 == m2) continue;
    // Both directions are retired before the outcome is known. Otherwise the loop would meet the
    // pair again at column j and could undo the exchange or add the gap triangles twice.
    column_of.set(b, a, NONE);
    column_of.set(a, b, NONE);
    // Take a = (0,0), b = (1,0), m1 = (0.5,-0.1), m2 = (0.5,0.1): the triangle (m2, a, m1) is
    // counter-clockwise, so the nodes are exchanged and the lens (a, m1, b, m2) is
    // counter-clockwise too. With m1 and m2 the other way round, q is negative and each side keeps
    // its node.
    const double q = triangle_quality(pos, m2, a, m1);
    if (q < -FLAT_QUALITY) {
      // Each side keeps its own middle node. With a clockwise boundary the sides then
      // leave the lens (a, m2, b, m1) between them uncovered.
      if (orientation < 0) {
        const std::uint32_t lens[4] = {a, m2, b, m1};
        split_Q4_into_T3(pos, lens, map.gap_triangles);
      }
      continue;
    }
    if (q < FLAT_QUALITY) result = false;
    // The chain map, the middle nodes and the targets must change together, since each records the
    // same assignment.
    map.chain_map.set(a, b, m2);
    map.chain_map.set(b, a, m1);
    map.middle_nodes[k] = m2;
    map.middle_nodes[j] = m1;
    set_target(map.targets, j, pos, m1);
    set_target(map.targets, k, pos, m2);
    if (orientation > 0) {
      const std::uint32_t lens[4] = {a, m1, b, m2};
      split_Q4_into_T3(pos, lens, map.gap_triangles);
    }
  }
  return result;
}

bool create_mid_edge_nodes(quad_split_map& map) {
  const zorv::dense2D<unsigned>& C = map.connectivity();
  const zorv::dense2D<unsigned>& N = map.neighbors();
  const std::size_t E = C.cols();
  zorv::dense1D<std::uint8_t> visited;
  zorv::dense1D<std::uint32_t> pending;  // pairs (a, b)
  // An element pushes at most four pairs, which is eight ids, and the stack is drained before the
  // next element, so 16 entries are enough.
  if (!visited.resize(E, 0) || !pending.reserve(16)) throw std::bad_alloc();
  auto push = [&](std::uint32_t a, std::uint32_t b) {
    pending.push_back(a);
    pending.push_back(b);
  };
  for (std::size_t e = 0; e < E; ++e) {
    if (map.engine.colors[e] == store_ids::FREE_SLOT) {
      visited[e] = 1;
      continue;
    }
    const unsigned* c = C.col(e);
    const unsigned* n = N.col(e);
    const unsigned sides = is_triangle(c) ? 3 : 4;
    bool excluded[4] = {false, false, false, false};
    for (unsigned k = 0; k < sides; ++k) {
      // A side is skipped when it lies on the boundary or when its neighbour was visited earlier
      // and has already requested the node. Each interior edge is thus handled from the first of
      // its two elements.
      excluded[k] = n[k] == NONE || (n[k] < E && visited[n[k]] != 0);
      if (n[k] != NONE) continue;
      // A boundary side must be a chain edge: nothing else gives it a node.
      std::uint32_t a, b;
      // Side k of a quadrangle runs from node k to node k + 1, but side k of a triangle lies
      // opposite node k.
      if (sides == 4) {
        a = c[k];
        b = c[(k + 1) % 4];
      } else {
        a = c[(k + 1) % 3];
        b = c[(k + 2) % 3];
      }
      if (!map.chain_map.contains(a, b) && !map.chain_map.contains(b, a)) return false;
    }
    if (sides == 4) {
      for (unsigned k = 0; k < 4; ++k)
        if (!excluded[k]) push(c[k], c[(k + 1) % 4]);
    } else {
      const unsigned count = unsigned(excluded[0]) + unsigned(excluded[1]) + unsigned(excluded[2]);
      if (count == 0) {
        push(c[0], c[1]);
        push(c[0], c[2]);
        push(c[1], c[2]);
      } else if (count == 1) {
        // The excluded side lies opposite node k, so the two sides left are those that meet at k.
        const unsigned k = excluded[0] ? 0 : (excluded[1] ? 1 : 2);
        push(c[k], c[(k + 1) % 3]);
        push(c[k], c[(k + 2) % 3]);
      } else if (count == 2) {
        // The one edge left, opposite node k, joins the other two in index order.
        const unsigned k = !excluded[0] ? 0 : (!excluded[1] ? 1 : 2);
        push(c[k == 0 ? 1 : 0], c[k == 2 ? 1 : 2]);
      }
    }
    visited[e] = 1;
    while (!pending.empty()) {
      // Pairs come off the stack in reverse, so b is read before a.
      const std::uint32_t b = pending.back();
      pending.resize(pending.size() - 1);
      const std::uint32_t a = pending.back();
      pending.resize(pending.size() - 1);
      bool on_chain = false;
      const std::uint32_t m = get_mid_edge_node(map, a, b, on_chain, true);
      if (m == NONE) return false;
    }
  }
  return true;
}

bool build_quad_split_map(quad_split_map& map, const zorv::dense2D<unsigned>& chain_edges,
                          const zorv::dense1D<unsigned>& middle_nodes, const zorv::dense1D<unsigned>& merged_elements,
                          const zorv::dense1D<unsigned>& removed_nodes, std::int32_t orientation) {
  // The arguments must not be the map's own tables, because this empties them before they are
  // read.
  map.clear();
  const std::size_t n = chain_edges.cols();
  if (n > 0 && (chain_edges.rows() < 2 || middle_nodes.size() < n)) return false;
  if (!map.chain_edges.copy(chain_edges) || !map.middle_nodes.copy(middle_nodes)) throw std::bad_alloc();
  if (map.middle_nodes.size() > n && !map.middle_nodes.resize(n)) throw std::bad_alloc();
  const std::size_t nodes = map.engine.node_slots();
  bool ok = true;
  for (std::size_t k = 0; k < n && ok; ++k) {
    const std::uint32_t a = chain_edges(0, k), b = chain_edges(1, k), m = middle_nodes[k];
    if (a >= nodes || b >= nodes || m >= nodes) {
      ok = false;
      break;
    }
    const std::uint32_t held = map.chain_map.find(a, b);
    if (held != NONE && held != m) {
      ok = false;
      break;
    }
    map.chain_map.set(a, b, m);
    append_target(map.targets, map.pos(), m);
  }
  // The steps run in this order and stop at the first failure. Centres come last, when the chain
  // edges have their final middle nodes and the interior edges have theirs.
  ok = ok && swap_opposite_middle_nodes(map, orientation);
  ok = ok && create_mid_edge_nodes(map);
  ok = ok && assign_centre_nodes(map, merged_elements, removed_nodes);
  if (!ok) map.clear();
  return ok;
}

}  // namespace brindor
