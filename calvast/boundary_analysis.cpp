// Boundary analysis: successor map, loop chaining, corner angles, the four-sided test and
// the pairing of boundary edges into coarse edges.
#include "calvast/boundary_analysis.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <new>

namespace brindor {

namespace {

using bounds = four_sided_bounds;
// Stands for "no node". Passed as the value to skip, it skips nothing, because the pairing walk
// starts after a check that the ids in the map lie below the node count.
constexpr std::uint32_t NONE = boundary_analysis::NONE;

// Angle order: by angle, equal angles by position; NaN angles after every number, so the
// sort is a strict weak order whatever the coordinates.
bool angle_before(const pair_f32_u64& x, const pair_f32_u64& y) noexcept {
  const bool xn = std::isnan(x.first);
  const bool yn = std::isnan(y.first);
  // Exactly one angle is NaN here: the result is true when that is y, so the number comes first.
  if (xn != yn) return yn;
  if (!xn && x.first != y.first) return x.first < y.first;
  return x.second < y.second;
}

// Sorting moves the angles away from their loop order; the position stored in `second` is what
// still tells which loop node an angle belongs to.
void sort_angles(angle_list& angles) {
  if (!angles.empty()) std::sort(angles.data(), angles.data() + angles.size(), angle_before);
}

double sqr_length(const zorv::dense2D<double>& pos, std::uint32_t a, std::uint32_t b) noexcept {
  const double dx = pos(0, a) - pos(0, b);
  const double dy = pos(1, a) - pos(1, b);
  return dx * dx + dy * dy;
}

// The squared-length ratio test of two opposite sides: for k = 0 .. count - 1 the ratio of
// edge (first(k), first(k) + 1) to its partner (second(k) - 1, second(k)), loop positions.
// False when the ratios vary by more than RATIO_FACTOR x other^2, or when an edge has no
// finite positive length (a ratio of 0/0 would otherwise pass unseen).
template <class First, class Second>
bool side_ratios_pass(const zorv::dense2D<double>& pos, const zorv::dense1D<unsigned>& loop, std::uint64_t count,
                      std::uint64_t other, First&& first, Second&& second) {
  double rmin = DBL_MAX;
  double rmax = 0.0;
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::size_t i = first(k);
    const std::size_t j = second(k);
    const double num = sqr_length(pos, loop[i], loop[i + 1]);
    const double den = sqr_length(pos, loop[j - 1], loop[j]);
    // Written as a negated conjunction so that a NaN length, for which every comparison is false,
    // is refused too.
    if (!(num > 0.0 && den > 0.0 && std::isfinite(num) && std::isfinite(den))) return false;
    const double r = num / den;
    if (r < rmin) rmin = r;
    if (r > rmax) rmax = r;
  }
  // The lengths are squared, so the bound is squared as well: with other = 3 the ratios may differ
  // by a factor of 4 x 9 = 36, which is a factor of 6 in plain length. Multiplying by rmin avoids
  // a division.
  return !(rmax > bounds::RATIO_FACTOR * static_cast<double>(other * other) * rmin);
}

// True when the map holds the entry a -> b.
bool holds(const successor_map& successors, std::uint32_t a, std::uint32_t b) {
  const auto range = successors.equal_range(a);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == b) return true;
  return false;
}

// The entry with key `key` and the smallest value other than `skip`; end() when none.
successor_map::iterator smallest_successor(successor_map& successors, std::uint32_t key, std::uint32_t skip) {
  // Returns an iterator rather than a value so that the caller can erase exactly this entry. Among
  // duplicates of one value the strict comparison keeps the first inserted.
  auto best = successors.end();
  const auto range = successors.equal_range(key);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second != skip && (best == successors.end() || it->second < best->second)) best = it;
  return best;
}

}  // namespace

void build_boundary_successors(const hard_entity_marker& marks, successor_map& successors) {
  successors.clear();
  const auto insert = [&](const edge_pair& e) {
    if (e.a != e.b) successors.emplace(e.a, e.b);  // goes after the entries held for e.a
  };
  marks.edge_set.for_each(insert);
  marks.reverse_set.for_each(insert);
}

// Walks from the first entry of the map and consumes entries as it goes. With 1->2, 2->3, 3->1 the
// loop grows as 1, 2, 3, 1; the map is then empty and both ends agree, so the answer is true. When
// the walk fails, `loop` keeps the nodes visited so far, so its contents count as a closed loop
// only after a true result.
bool chain_boundary_loop(const successor_map& successors, zorv::dense1D<unsigned>& loop) {
  loop.clear_hard();
  if (successors.empty()) return false;
  successor_map rest = successors;
  const auto first = rest.begin();
  std::uint32_t p = first->first;
  std::uint32_t c = first->second;
  rest.erase(first);
  loop.push_back(p);
  for (;;) {
    loop.push_back(c);
    if (rest.empty()) return loop[0] == loop[loop.size() - 1];
    const auto range = rest.equal_range(c);
    // Counts the ways on from c that do not lead straight back to p. Exactly one is needed to
    // continue; a second one means a branch.
    std::size_t onward = 0;
    std::uint32_t n = NONE;
    for (auto it = range.first; it != range.second; ++it)
      if (it->second != p) {
        ++onward;
        n = it->second;
      }
    // The whole range goes, entries back to p included. At least one entry is therefore removed on
    // each turn that continues, which bounds the walk.
    rest.erase(range.first, range.second);
    // A dead end or a branch can still close the loop, provided nothing is left over. The pair
    // 1->2, 2->1 ends here with the loop 1, 2 and gives false.
    if (onward != 1) return rest.empty() && loop[0] == loop[loop.size() - 1];
    p = c;
    c = n;
  }
}

void loop_corner_angles(const zorv::dense2D<double>& pos, const zorv::dense1D<unsigned>& loop, angle_list& angles) {
  angles.clear_hard();
  if (loop.size() < 2) return;
  const std::size_t m = loop.size() - 1;
  if (!angles.resize(m)) throw std::bad_alloc();
  // The edge entering node 0 comes from loop[m - 1], since loop[m] is node 0 repeated.
  double dx = pos(0, loop[0]) - pos(0, loop[m - 1]);
  double dy = pos(1, loop[0]) - pos(1, loop[m - 1]);
  for (std::size_t k = 0; k < m; ++k) {
    assert(loop[k] < pos.cols() && loop[k + 1] < pos.cols());
    const double ex = pos(0, loop[k + 1]) - pos(0, loop[k]);
    const double ey = pos(1, loop[k + 1]) - pos(1, loop[k]);
    const double cross = dx * ey - dy * ex;
    const double dot = dx * ex + dy * ey;
    // atan2 gives the signed turn, positive to the left. A counter-clockwise square turns by pi/2
    // at each corner and gives pi/2, a straight node gives pi, and a clockwise square gives 3
    // pi/2.
    angles[k] = {static_cast<float>(bounds::PI - std::atan2(cross, dot)), static_cast<std::uint64_t>(k)};
    dx = ex;
    dy = ey;
  }
}

void detect_four_sided_domain(const zorv::dense2D<double>& pos, zorv::dense1D<unsigned>& loop, bool& four_sided,
                              std::uint64_t& side1, std::uint64_t& side2) {
  four_sided = false;
  side1 = 0;
  side2 = 0;
  // Five entries are four distinct positions plus the repeated first node. The reads of v[3] and
  // v[m - 4] below rely on m being at least 4.
  if (loop.size() < 5 || loop[0] != loop[loop.size() - 1] || pos.rows() < 2) return;
  for (std::size_t k = 0; k < loop.size(); ++k)
    if (loop[k] >= pos.cols()) return;
  const std::size_t m = loop.size() - 1;

  angle_list v;
  loop_corner_angles(pos, loop, v);
  sort_angles(v);
  bool finite = true;
  for (std::size_t k = 0; k < m; ++k) finite = finite && std::isfinite(v[k].first);

  // Convex test, then the mirrored test of a clockwise loop, which alone decides when the
  // convex one failed or a reflex corner is present.
  const bool convex = v[0].first >= bounds::CONVEX_MIN && v[3].first <= bounds::CONVEX_MAX;
  // A counter-clockwise square has four angles near 1.571 and passes the convex test. A clockwise
  // one has four near 4.712: v[3] exceeds 2.356, and the mirrored test accepts it because 4.712
  // lies between 3.927 and 5.498.
  bool ok = convex;
  if (!convex || v[m - 1].first > bounds::REFLEX_LIMIT)
    ok = static_cast<double>(v[m - 1].first) <= bounds::MIRRORED_MAX &&
         static_cast<double>(v[m - 4].first) >= bounds::MIRRORED_CORNER_MIN &&
         static_cast<double>(v[0].first) >= bounds::MIRRORED_STRAIGHT_MIN;
  ok = ok && finite;

  // Fold every angle towards 0 so that corners of either orientation come first.
  for (std::size_t k = 0; k < m; ++k) {
    // The folded value is the distance to 0 or to 2 pi, whichever is nearer: 4.712 becomes 1.571,
    // while a straight node stays near pi and sorts behind the corners.
    const float a = std::fabs(v[k].first);
    const float b = std::fabs(static_cast<float>(static_cast<double>(v[k].first) - bounds::TWO_PI));
    v[k].first = a <= b ? a : b;
  }
  sort_angles(v);

  // Rotation to corner 0, whatever the tests gave.
  const std::size_t p0 = static_cast<std::size_t>(v[0].second);
  if (p0 != 0) {
    unsigned* d = loop.data();
    // Rotates the m distinct positions and then writes the closing node again. With p0 = 2 the
    // loop 7 8 9 5 7 becomes 9 5 7 8 9.
    std::rotate(d, d + p0, d + m);
    d[m] = d[0];
  }

  std::size_t q[3];
  for (unsigned k = 0; k < 3; ++k) {
    const std::size_t p = static_cast<std::size_t>(v[k + 1].second);
    // Converts an old position into one counted from corner 0: with p0 = 3 and m = 8, position 5
    // becomes 2 and position 1 becomes 6.
    q[k] = p >= p0 ? p - p0 : p - p0 + m;
  }
  // The corners arrive in angle order; the side lengths need them in loop order. With m = 10 and q
  // = 3, 5, 8 the sides hold 3, 2, 3 and 2 edges, so side1 = 3 and side2 = 2.
  std::sort(q, q + 3);
  side1 = q[0];
  side2 = q[1] - q[0];
  if (q[2] - q[1] != side1) ok = false;
  if (m - q[2] != side2) {
    four_sided = false;
    return;
  }
  if (!ok) {
    four_sided = false;
    return;
  }

  // Edge-length tests: the k-th edges of opposite sides, counted from the same grid line.
  const std::size_t q1 = q[0];
  const std::size_t q3 = q[2];
  // Opposite sides run in opposite directions along the loop, so the partner index counts down.
  // For q = 3, 5, 8 and m = 10, edge (0, 1) meets (7, 8) and edge (2, 3) meets (5, 6); in the
  // second call edge (3, 4) meets (9, 10).
  ok = side_ratios_pass(
      pos, loop, side1, side2, [](std::uint64_t k) { return static_cast<std::size_t>(k); },
      [&](std::uint64_t k) { return q3 - static_cast<std::size_t>(k); });
  ok = ok && side_ratios_pass(
                 pos, loop, side2, side1, [&](std::uint64_t k) { return q1 + static_cast<std::size_t>(k); },
                 [&](std::uint64_t k) { return m - static_cast<std::size_t>(k); });
  four_sided = ok;
}

void boundary_degrees(const hard_entity_marker& marks, const successor_map& successors, irregular_set& irregular,
                      zorv::dense1D<unsigned>& degree) {
  const std::size_t n = degree.size();
  irregular.clear();
  degree = 0u;
  if (successors.empty()) return;
  // `out` counts leaving edges and `rev` the reverse-set edges touching a node at either end.
  // `degree` holds the incoming edges until the last loop adds `out` to it.
  zorv::dense1D<unsigned> out(n, 0u);
  zorv::dense1D<unsigned> rev(n, 0u);
  marks.edge_set.for_each([&](const edge_pair& e) {
    if (e.a < n && e.b < n && holds(successors, e.a, e.b)) {
      ++out[e.a];
      ++degree[e.b];
    }
  });
  marks.reverse_set.for_each([&](const edge_pair& e) {
    if (e.a < n && e.b < n && holds(successors, e.a, e.b)) {
      ++rev[e.a];
      ++rev[e.b];
      ++out[e.a];
      ++degree[e.b];
    }
  });
  for (std::size_t i = 0; i < n; ++i) {
    const bool chain_node = rev[i] == 0 && out[i] == 1 && degree[i] == 1;
    // With a->b and b->c in the edge set and b->a and c->b in the reverse set, b counts 2 in all
    // three. The end node a counts 1 in all three and becomes irregular.
    const bool two_sided_node = rev[i] == 2 && out[i] == 2 && degree[i] == 2;
    if (!chain_node && !two_sided_node && out[i] + degree[i] > 0)
      irregular.insert(static_cast<std::uint32_t>(i));
    degree[i] += out[i];
  }
}

bool next_boundary_edge(std::uint32_t c, std::uint32_t& p_then_n, std::uint32_t& m, successor_map& successors) {
  // Skipping the node we came from keeps the walk from turning back along a two-sided chain.
  const auto first = smallest_successor(successors, c, p_then_n);
  const std::uint32_t n = first == successors.end() ? NONE : first->second;
  auto second = successors.end();
  if (n != NONE) second = smallest_successor(successors, n, c);
  p_then_n = n;
  m = second == successors.end() ? NONE : second->second;
  // Nothing is erased on failure. The caller reads the reason from n: NONE means no edge leaves c,
  // another value means one edge was found without a second to pair it with.
  if (m == NONE) return false;
  // Two different entries, since their keys c and n differ: build_boundary_successors admits no
  // a->a.
  successors.erase(first);
  successors.erase(second);
  return true;
}

void chain_to_edges(const zorv::dense1D<unsigned>& chain, zorv::dense2D<unsigned>& coarse_edges,
                    zorv::dense1D<unsigned>& middle_nodes) {
  const std::size_t l = chain.size();
  const std::size_t more = l / 2;
  // Both tables are reserved before either grows, so they cannot end up with different lengths.
  if (!coarse_edges.reserve(2, coarse_edges.cols() + more) || !middle_nodes.reserve(middle_nodes.size() + more))
    throw std::bad_alloc();
  if (l < 3) return;
  // The chain 4 7 5 8 6 gives the coarse edges (4, 5) and (5, 6) with middle nodes 7 and 8.
  // Consecutive coarse edges share their end node.
  for (std::size_t k = 0; k + 2 < l; k += 2) {
    const std::size_t j = coarse_edges.cols();
    if (!coarse_edges.resize(2, j + 1)) throw std::bad_alloc();  // reserved: does not fail
    coarse_edges(0, j) = chain[k];
    coarse_edges(1, j) = chain[k + 2];
    middle_nodes.push_back(chain[k + 1]);
  }
}

bool pair_boundary_edges(boundary_analysis& analysis, zorv::dense2D<unsigned>& coarse_edges,
                         zorv::dense1D<unsigned>& middle_nodes) {
  coarse_edges.clear_hard();
  middle_nodes.clear_hard();
  if (!analysis.pairing_ok) return false;
  if (analysis.single_loop) {
    chain_to_edges(analysis.loop, coarse_edges, middle_nodes);
    return true;
  }

  successor_map& successors = analysis.successors;
  // An emptied map would pair nothing and still succeed: the walk needs every hard edge.
  if (successors.empty()) build_boundary_successors(analysis.marks_ref, successors);
  const std::size_t node_count = analysis.pos_ref.cols();
  bool result = true;
  // Every id the walk meets indexes the degree vector.
  for (const auto& [a, b] : successors)
    if (a >= node_count || b >= node_count) result = false;

  zorv::dense1D<unsigned> degree(node_count, 0u);
  irregular_set irregular;
  if (result) boundary_degrees(analysis.marks_ref, successors, irregular, degree);
  while (result) {
    if (successors.empty()) {
      bool all_zero = degree.size() > 0;
      for (std::size_t i = 0; i < degree.size(); ++i) all_zero = all_zero && degree[i] == 0;
      // An empty map is not enough: a degree left above zero means an edge counted at that node
      // was not walked.
      result = coarse_edges.cols() == middle_nodes.size() && all_zero;
      break;
    }
    const bool from_map = irregular.empty();
    // Irregular nodes go first, smallest id first, so that open chains and branches start at their
    // ends. Starting inside one could make an end or branch point a middle node.
    const std::uint32_t s = from_map ? successors.begin()->first : *irregular.begin();
    zorv::dense1D<unsigned> chain;
    chain.push_back(s);
    std::uint32_t p = NONE;
    std::uint32_t c = s;
    bool ok = false;
    for (;;) {
      std::uint32_t n = p;
      std::uint32_t m = NONE;
      if (!next_boundary_edge(c, n, m, successors)) {
        // The chain ended cleanly only if c had no onward edge at all; a single left-over edge
        // cannot be paired.
        ok = n == NONE && m == NONE;
        break;
      }
      // Two edges were used: one leaves c, one enters m, and n has both an incoming and an
      // outgoing one.
      degree[c] -= 1;
      degree[m] -= 1;
      degree[n] -= 2;
      if (degree[c] == 0) irregular.erase(c);
      if (degree[m] == 0) irregular.erase(m);
      chain.push_back(n);
      chain.push_back(m);
      // An irregular node must be the end of a coarse edge, not its middle, so the pairing fails
      // here.
      if (irregular.count(n) != 0) {
        ok = false;
        break;
      }
      p = n;
      c = m;
    }
    if (chain.size() == 1 && !from_map) {
      // No pair could be taken from this irregular node. If no edge leaves it, it is dropped from
      // the set so the loop moves on, and the final degree check still covers its incoming edges.
      if (!ok) {
        result = false;
        break;
      }
      irregular.erase(s);
      continue;
    }
    const bool closed = chain[0] == chain[chain.size() - 1];
    if (!ok || chain.size() % 2 == 0 || (closed && chain.size() < 5)) {
      result = false;
      break;
    }
    if (from_map && closed) {
      // Called for its rotation alone: the chain then starts at corner 0, which makes that corner
      // an end of a coarse edge rather than a middle node. The verdict and side counts are not
      // used.
      bool unused_four_sided = false;
      std::uint64_t unused_side1 = 0, unused_side2 = 0;
      detect_four_sided_domain(analysis.pos_ref, chain, unused_four_sided, unused_side1, unused_side2);
    }
    chain_to_edges(chain, coarse_edges, middle_nodes);
  }
  // Chains paired before the failure are discarded too, so the caller gets a complete pairing or
  // empty tables.
  if (!result) {
    coarse_edges.clear_hard();
    middle_nodes.clear_hard();
  }
  analysis.pairing_ok = result;
  successors.clear();
  return result;
}

void analyse_boundary_loop(boundary_analysis& analysis) {
  // Without hard edges the analysis keeps its initial values, so pairing_ok stays false and no
  // pairing follows.
  if (analysis.marks_ref.hard_edge_count() == 0) return;
  build_boundary_successors(analysis.marks_ref, analysis.successors);
  analysis.pairing_ok = analysis.marks_ref.hard_edge_count() % 2 == 0;
  analysis.single_loop = chain_boundary_loop(analysis.successors, analysis.loop);
  if (analysis.single_loop)
    detect_four_sided_domain(analysis.pos_ref, analysis.loop, analysis.four_sided, analysis.side1, analysis.side2);
}

void analyse_boundary(boundary_analysis& analysis, zorv::dense1D<unsigned>& grid_loop,
                      zorv::dense2D<unsigned>& coarse_edges, zorv::dense1D<unsigned>& middle_nodes) {
  analyse_boundary_loop(analysis);
  // Copied after the four-sided test, so the grid loop starts at corner 0 and side1 and side2
  // count from its first node.
  if (!grid_loop.copy(analysis.loop)) throw std::bad_alloc();
  if (analysis.pairing_ok) pair_boundary_edges(analysis, coarse_edges, middle_nodes);
  // The single-loop answer of pair_boundary_edges returns before its own clearing, and an odd edge
  // count skips that call, so the map is emptied here.
  analysis.successors.clear();
}

}  // namespace brindor
