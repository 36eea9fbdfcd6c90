// Edge recovery by swaps: the crossing test, the crossing search along a segment and the
// random flip loop of every missing edge (see the header).
#include "delaunay/edge_recovery.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <new>
#include <utility>

#include "measures/element_geometry.h"
#include "measures/shape_quality.h"
#include "mesh/geometric_solvers.h"
#include "mesh/topology.h"
#include "optim/swap_edges_T3.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = store_ids::NONE;
constexpr unsigned NO_POSITION = 3;

// Parameter of the projection of P on the line A -> B (0 at A, 1 at B), measured from the
// end nearer to P so that a point close to B keeps its accuracy; DBL_MAX when A = B.
double projection_parameter(const double* A, const double* B, const double* P) noexcept {
  const double ux = B[0] - A[0], uy = B[1] - A[1];
  const double uu = ux * ux + uy * uy;
  if (uu == 0.0) return DBL_MAX;
  const double ax = P[0] - A[0], ay = P[1] - A[1];
  const double bx = P[0] - B[0], by = P[1] - B[1];
  if (ax * ax + ay * ay <= bx * bx + by * by) return (ax * ux + ay * uy) / uu;
  return 1.0 + (bx * ux + by * uy) / uu;
}

// Clamps a segment parameter into [0, 1]; true when it had to be moved (a parameter that
// is not a number is moved to 0).
bool clamp_parameter(double& s) noexcept {
  if (!(s >= 0.0)) {
    s = 0.0;
    return true;
  }
  if (s > 1.0) {
    s = 1.0;
    return true;
  }
  return false;
}

// The point at the clamped parameter s of the segment P0 -> P1 (the ends exactly).
void point_at(const double* P0, const double* P1, double s, double out[2]) noexcept {
  if (s == 0.0) {
    out[0] = P0[0];
    out[1] = P0[1];
  } else if (s == 1.0) {
    out[0] = P1[0];
    out[1] = P1[1];
  } else {
    out[0] = P0[0] + s * (P1[0] - P0[0]);
    out[1] = P0[1] + s * (P1[1] - P0[1]);
  }
}

// The closed segments AB and CD touch: the squared distance between their closest points
// is 0. The closest points of the two lines are taken from the intersection parameters;
// a parameter brought back into [0, 1] is completed by the distance from that end to the
// other segment.
bool closed_segments_touch(const double* A, const double* B, const double* C, const double* D) noexcept {
  bool parallel = false;
  double s = 0.0, t = 0.0;
  (void)intersect_segments_2D(A, B, C, D, parallel, s, t);
  const bool s_moved = clamp_parameter(s);
  const bool t_moved = clamp_parameter(t);
  if (!s_moved && !t_moved) return true;
  double best = DBL_MAX;
  double p[2], u = 0.0;
  if (s_moved) {
    point_at(A, B, s, p);
    const double d2 = sqr_distance_to_segment(C, D, p, u);
    if (d2 < best) best = d2;
  }
  if (t_moved) {
    point_at(C, D, t, p);
    const double d2 = sqr_distance_to_segment(A, B, p, u);
    if (d2 < best) best = d2;
  }
  return best == 0.0;
}

// Multiplier of the visited set's hash (2^64 divided by the golden ratio), and its
// smallest table.
constexpr std::uint64_t FIBONACCI_MULTIPLIER = 0x9E3779B97F4A7C15ull;
constexpr std::size_t MIN_VISITED_SLOTS = 64;

// The crossing test of segment_crosses_edge_T3 from the side qualities q and projection
// parameters t of the edge's two ends (see the header).
bool crosses_from_sides(const zorv::dense2D<double>& pos, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                        std::uint32_t d, const crossing_work::node_side& sc, const crossing_work::node_side& sd,
                        std::uint32_t& node) noexcept {
  node = NONE;
  if (sc.q * sd.q > SAME_SIDE_TOLERANCE) return false;
  const bool c_on_line = std::fabs(sc.q) < COLLINEAR_TOLERANCE;
  const bool d_on_line = std::fabs(sd.q) < COLLINEAR_TOLERANCE;
  if (c == a || c == b) {
    if (!(sd.t >= 0.0 && d_on_line)) return false;
    if (sd.t <= 1.0) node = d;
    return true;
  }
  if (d == a || d == b) {
    if (!(sc.t >= 0.0 && c_on_line)) return false;
    if (sc.t <= 1.0) node = c;
    return true;
  }
  if (c_on_line && sc.t >= 0.0 && sc.t <= 1.0) {
    node = c;
    return true;
  }
  if (d_on_line && sd.t >= 0.0 && sd.t <= 1.0) {
    node = d;
    return true;
  }
  return closed_segments_touch(pos.col(a), pos.col(b), pos.col(c), pos.col(d));
}

// The side quality and projection parameter of node v for the current search, computed
// on first use.
const crossing_work::node_side& side_of(const zorv::dense2D<double>& pos, std::uint32_t a, std::uint32_t b,
                                        std::uint32_t v, crossing_work& work) noexcept {
  crossing_work::node_side& s = work.sides[v];
  if (work.side_stamp[v] != work.search) {
    work.side_stamp[v] = work.search;
    s.q = shape_quality_nodes_T3(pos, a, b, v);
    s.t = projection_parameter(pos.col(a), pos.col(b), pos.col(v));
  }
  return s;
}

// The crossing test within a search, with the sides of the nodes memoised.
bool crosses_in_search(const zorv::dense2D<double>& pos, std::uint32_t a, std::uint32_t b, const durev::edge2& e,
                       crossing_work& work, std::uint32_t& node) noexcept {
  const crossing_work::node_side sc = side_of(pos, a, b, e.a, work);
  const crossing_work::node_side sd = side_of(pos, a, b, e.b, work);
  return crosses_from_sides(pos, a, b, e.a, e.b, sc, sd, node);
}

// Position of node v in triangle t, NO_POSITION when absent.
unsigned position_of(const unsigned* t, std::uint32_t v) noexcept {
  for (unsigned i = 0; i < 3; ++i)
    if (t[i] == v) return i;
  return NO_POSITION;
}

// True when the triangle holds the side c -> d in its own (counter-clockwise) order.
bool holds_in_order(const unsigned* t, std::uint32_t c, std::uint32_t d) noexcept {
  for (unsigned i = 0; i < 3; ++i)
    if (t[(i + 1) % 3] == c && t[(i + 2) % 3] == d) return true;
  return false;
}

// The positions 0 .. n-1 of a crossing list still to be drawn, in increasing order: a
// Fenwick tree of 0/1 counts, so that the k-th remaining position is found and taken out
// in O(log n) while the others keep their order.
class remaining_positions {
 public:
  // All n positions remain. Throws std::bad_alloc when the tree cannot grow.
  void reset(std::size_t n) {
    if (!tree_.resize(n + 1)) throw std::bad_alloc();
    for (std::size_t i = 1; i <= n; ++i) tree_[i] = static_cast<unsigned>(i & (~i + 1));
    n_ = n;
    count_ = n;
    top_ = 1;
    while (top_ * 2 <= n) top_ *= 2;
  }
  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  // The k-th remaining position (k below size()), which stops remaining.
  std::size_t take(std::size_t k) noexcept {
    std::size_t pos = 0;
    for (std::size_t step = top_; step > 0; step /= 2)
      if (pos + step <= n_ && tree_[pos + step] <= k) {
        pos += step;
        k -= tree_[pos];
      }
    for (std::size_t i = pos + 1; i <= n_; i += i & (~i + 1)) --tree_[i];
    --count_;
    return pos;
  }

 private:
  zorv::dense1D<unsigned> tree_;  // 1-based counts
  std::size_t n_ = 0;
  std::size_t count_ = 0;
  std::size_t top_ = 1;  // the largest power of two not above n
};

// The outcome of a flip: the two rewritten triangles and the new diagonal.
struct flip_result {
  std::uint32_t T;
  std::uint32_t O;
  durev::edge2 diagonal;
};

// Flips the crossed edge C = (c, d), held by triangle h, to the other diagonal of its
// quadrilateral: T is the triangle of the edge that holds c -> d in its order (h or its
// neighbour across C), O its neighbour across C. False when there is no such pair or the
// swap is refused (a new triangle at or below the quality floor).
bool flip_crossed_edge(mesh_store_T3& store, const crossing_item& C, flip_result& out) {
  const std::uint32_t c = C.edge.a, d = C.edge.b;
  std::uint32_t T = C.element;
  if (T == NONE || store.is_free_element(T)) return false;
  if (!holds_in_order(store.element_nodes(T), c, d)) {
    const unsigned* h = store.element_nodes(T);
    const unsigned pc = position_of(h, c), pd = position_of(h, d);
    if (pc == NO_POSITION || pd == NO_POSITION) return false;
    T = store.neighbors.matrix(3 - pc - pd, T);
    if (T == NONE || !holds_in_order(store.element_nodes(T), c, d)) return false;
  }
  const unsigned* t = store.element_nodes(T);
  std::uint32_t j = 3 - position_of(t, c) - position_of(t, d);
  const std::uint32_t O = store.neighbors.matrix(j, T);
  if (O == NONE) return false;
  std::uint32_t m = NO_POSITION;
  for (std::uint32_t k = 0; k < 3; ++k)
    if (store.neighbors.matrix(k, O) == T) {
      m = k;
      break;
    }
  if (m == NO_POSITION) return false;
  if (!swap_edge_T3(store, T, j, O, m, SWAP_ROTATION)) return false;
  // j is now the position of the shared edge in T.
  const unsigned* t2 = store.element_nodes(T);
  out = flip_result{T, O, durev::edge2{t2[(j + 1) % 3], t2[(j + 2) % 3]}};
  return true;
}

// True when element e is a live triangle holding the edge (either order).
bool holds_edge(const mesh_store_T3& store, std::uint32_t e, const durev::edge2& edge) noexcept {
  if (e == NONE || e >= store.element_slots() || store.is_free_element(e)) return false;
  const unsigned* t = store.element_nodes(e);
  return position_of(t, edge.a) != NO_POSITION && position_of(t, edge.b) != NO_POSITION;
}

// The crossing list is the chain of the edges met along the segment: every entry is held
// by its triangle in that triangle's order, and that triangle holds the entry before. A
// search that met no node gives such a list, the edges in the order in which the segment
// crosses them, each oriented as in the triangle on a's side of it.
bool is_crossing_chain(const mesh_store_T3& store, const crossing_list& crossed) noexcept {
  for (std::size_t i = 0; i < crossed.size(); ++i) {
    const crossing_item& c = crossed[i];
    if (!holds_edge(store, c.element, c.edge) || !holds_in_order(store.element_nodes(c.element), c.edge.a, c.edge.b))
      return false;
    if (i > 0 && !holds_edge(store, c.element, crossed[i - 1].edge)) return false;
  }
  return true;
}

// After the flip of chain entry p, the list that a new crossing search gives, by a local
// edit: a flip changes only the quadrilateral between entries p - 1 and p + 1, so the new
// diagonal takes entry p's place when it crosses the segment (oriented as in its triangle
// on a's side, the one holding entry p - 1) and entry p goes otherwise; the neighbours'
// triangles are renewed where the flip rewrote them. False when the edit cannot tell (a
// node on the segment, a diagonal at an end of it): the caller then searches again.
bool update_chain_after_flip(mesh_store_T3& store, std::uint32_t a, std::uint32_t b, crossing_list& crossed,
                             std::size_t p, const flip_result& f, crossing_work& work) {
  const durev::edge2 g = f.diagonal;
  std::uint32_t node = NONE;
  const bool crosses = crosses_in_search(store.pos.matrix, a, b, g, work, node);
  if (node != NONE) return false;
  if (crosses) {
    if (p == 0 || g.a == a || g.b == a || g.a == b || g.b == b) return false;
    const durev::edge2 before = crossed[p - 1].edge;
    const std::uint32_t X = holds_edge(store, f.T, before) ? f.T : (holds_edge(store, f.O, before) ? f.O : NONE);
    if (X == NONE) return false;
    crossed[p] = holds_in_order(store.element_nodes(X), g.a, g.b) ? crossing_item{g, X}
                                                                  : crossing_item{durev::edge2{g.b, g.a}, X};
  } else {
    const std::size_t n = crossed.size();
    for (std::size_t i = p + 1; i < n; ++i) crossed[i - 1] = crossed[i];
    crossed.resize(n - 1);
  }
  const std::size_t end = std::min(p + 2, crossed.size());
  for (std::size_t i = p > 0 ? p - 1 : 0; i < end; ++i) {
    crossing_item& c = crossed[i];
    if (holds_edge(store, c.element, c.edge)) continue;
    if (holds_edge(store, f.T, c.edge))
      c.element = f.T;
    else if (holds_edge(store, f.O, c.edge))
      c.element = f.O;
    else
      return false;
  }
  return true;
}

#ifndef NDEBUG
// Debug builds check every local edit against a new search.
bool same_as_new_search(mesh_store_T3& store, std::uint32_t a, std::uint32_t b, const crossing_list& crossed,
                        crossing_work& work) {
  crossing_list fresh;
  std::uint64_t hits = 0;
  find_crossed_edges_T3(store, a, b, fresh, true, hits, work);
  if (hits != 0 || fresh.size() != crossed.size()) return false;
  for (std::size_t i = 0; i < fresh.size(); ++i)
    if (fresh[i].edge.a != crossed[i].edge.a || fresh[i].edge.b != crossed[i].edge.b) return false;
  return true;
}
#endif

// The flip loop of the missing edge (a, b) over its current crossing list (N entries).
// Destroyed hard edges are appended to `destroyed`. After a flip the list is the one a new
// crossing search gives: edited in place while it is a chain, searched again otherwise.
void flip_until_recovered(mesh_store_T3& store, std::uint32_t a, std::uint32_t b, const hard_edge_map& edge_map,
                          crossing_list& crossed, remaining_positions& candidates,
                          zorv::dense1D<durev::edge2>& destroyed, crossing_work& work, mt19937_engine& generator) {
  std::size_t N = crossed.size();
  bool chain = is_crossing_chain(store, crossed);
  candidates.reset(N);
  std::uint64_t draws = 0;
  while (!candidates.empty() && draws < FLIP_DRAWS_PER_CROSSING * N) {
    ++draws;
    const std::size_t k = mt19937_next(generator) % candidates.size();
    const std::size_t p = candidates.take(k);
    const crossing_item C = crossed[p];
    flip_result f{};
    if (!flip_crossed_edge(store, C, f)) continue;
    // A flipped hard edge is listed before anything else, so that it cannot be lost
    // whatever the loop does next.
    if (edge_map.find(C.edge.a, C.edge.b) != NO_ENTITY) destroyed.push_back(C.edge);
    if (chain && update_chain_after_flip(store, a, b, crossed, p, f, work)) {
      assert(same_as_new_search(store, a, b, crossed, work));
    } else {
      std::uint64_t hits = 0;
      find_crossed_edges_T3(store, a, b, crossed, true, hits, work);
      chain = is_crossing_chain(store, crossed);
    }
    const std::size_t N2 = crossed.size();
    if (N2 > N) break;
    if (N2 < N) draws = 0;
    N = N2;
    candidates.reset(N);
  }
}

// Pushes the three sides of triangle e, tagged with e: (n1, n2), (n2, n0), (n0, n1).
void push_sides(const zorv::dense2D<unsigned>& conn, std::uint32_t e, crossing_list& stack) {
  const unsigned* c = conn.col(e);
  stack.push_back(crossing_item{durev::edge2{c[1], c[2]}, e});
  stack.push_back(crossing_item{durev::edge2{c[2], c[0]}, e});
  stack.push_back(crossing_item{durev::edge2{c[0], c[1]}, e});
}

}  // namespace

bool segment_crosses_edge_T3(const mesh_store_T3& store, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                             std::uint32_t d, std::uint32_t& node) noexcept {
  const zorv::dense2D<double>& pos = store.pos.matrix;
  const double* A = pos.col(a);
  const double* B = pos.col(b);
  const double* C = pos.col(c);
  const double* D = pos.col(d);
  const crossing_work::node_side sc{shape_quality_nodes_T3(pos, a, b, c), projection_parameter(A, B, C)};
  const crossing_work::node_side sd{shape_quality_nodes_T3(pos, a, b, d), projection_parameter(A, B, D)};
  return crosses_from_sides(pos, a, b, c, d, sc, sd, node);
}

void visited_edge_set::clear() noexcept {
  count_ = 0;
  if (++current_ == 0) {
    // The generations wrapped round: forget every mark once.
    for (std::size_t i = 0; i < generation_.size(); ++i) generation_[i] = 0;
    current_ = 1;
  }
}

bool visited_edge_set::insert(std::uint32_t a, std::uint32_t b) {
  if (2 * (count_ + 1) > keys_.size()) grow();
  const std::uint64_t key = a < b ? (std::uint64_t(a) << 32) | b : (std::uint64_t(b) << 32) | a;
  const std::size_t mask = keys_.size() - 1;
  for (std::size_t i = static_cast<std::size_t>((key * FIBONACCI_MULTIPLIER) >> 32) & mask;; i = (i + 1) & mask) {
    if (generation_[i] != current_) {
      generation_[i] = current_;
      keys_[i] = key;
      ++count_;
      return true;
    }
    if (keys_[i] == key) return false;
  }
}

void visited_edge_set::grow() {
  const std::size_t size = keys_.size() < MIN_VISITED_SLOTS ? MIN_VISITED_SLOTS : 2 * keys_.size();
  zorv::dense1D<std::uint64_t> keys(size, 0);
  zorv::dense1D<std::uint32_t> generation(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t j = 0; j < keys_.size(); ++j) {
    if (generation_[j] != current_) continue;
    std::size_t i = static_cast<std::size_t>((keys_[j] * FIBONACCI_MULTIPLIER) >> 32) & mask;
    while (generation[i] == current_) i = (i + 1) & mask;
    generation[i] = current_;
    keys[i] = keys_[j];
  }
  keys_ = std::move(keys);
  generation_ = std::move(generation);
}

void find_crossed_edges_T3(mesh_store_T3& store, std::uint32_t a, std::uint32_t b, crossing_list& crossed,
                           bool count_hits, std::uint64_t& node_hits, crossing_work& work) {
  crossing_list& stack = work.stack;
  zorv::dense1D<unsigned>& elements = work.elements;
  crossed.clear();
  stack.clear();
  work.edge_set.clear();
  node_hits = 0;
  const std::size_t slots = store.node_slots();
  if (a >= slots || b >= slots) return;
  if (work.sides.size() < slots && !work.sides.resize(slots, crossing_work::node_side{0.0, 0.0}))
    throw std::bad_alloc();
  if (work.side_stamp.size() < slots && !work.side_stamp.resize(slots, 0)) throw std::bad_alloc();
  ++work.search;
  (void)work.edge_set.insert(a, b);
  elements.clear();
  const zorv::dense2D<unsigned>& conn = store.connectivity.matrix;
  const zorv::dense2D<double>& pos = store.pos.matrix;
  if (store.node_element[a] != NONE) {
    const std::uint32_t s = store.node_element[a];
    std::uint8_t closed = 0;
    const int r = get_node_ball_walk_T3(a, s, conn, store.neighbors.matrix, elements, closed);
    // Turning round a node of the mesh boundary stops at the boundary on one side; the
    // search ball then gives the whole ball, so the walk cannot miss the first crossing.
    if (r != BALL_OK || closed == 0) {
      elements.clear();
      (void)get_node_ball_T3(a, s, conn, store.neighbors.matrix, elements, closed, store.work_stack, store.stamps);
    }
    for (std::size_t i = 0; i < elements.size(); ++i) push_sides(conn, elements[i], stack);
  }
  // Every edge is tested once (the visited set), so the walk ends after at most as many
  // tests as the mesh has edges.
  while (!stack.empty()) {
    const crossing_item item = stack[stack.size() - 1];
    stack.resize(stack.size() - 1);
    const durev::edge2 e = item.edge;
    if (!work.edge_set.insert(e.a, e.b)) continue;
    std::uint32_t node = NONE;
    if (!crosses_in_search(pos, a, b, e, work, node)) continue;
    crossed.push_back(item);
    // The triangles on both sides of the edge, found from the one it came from.
    elements.clear();
    std::uint8_t interior = 0;
    get_edge_elements_T3(store, e.a, e.b, elements, interior, item.element);
    for (std::size_t i = 0; i < elements.size(); ++i) push_sides(conn, elements[i], stack);
  }
  if (!count_hits) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < crossed.size(); ++i) {
    std::uint32_t node = NONE;
    (void)crosses_in_search(pos, a, b, crossed[i].edge, work, node);
    if (node != NONE)
      ++node_hits;
    else
      crossed[kept++] = crossed[i];
  }
  crossed.resize(kept);
}

std::uint64_t recover_edges_by_swaps_T3(mesh_store_T3& store, zorv::dense1D<durev::edge2>& missing,
                                        const hard_edge_map& edge_map, crossing_work& work,
                                        mt19937_engine& generator) {
  const std::size_t n = store.node_slots();
  crossing_list crossed;
  zorv::dense1D<durev::edge2> destroyed;
  remaining_positions candidates;
  std::uint64_t recovered = 0;
  std::size_t kept = 0;
  const std::size_t count = missing.size();
  for (std::size_t i = 0; i < count; ++i) {
    const durev::edge2 E = missing[i];
    bool leaves = false;
    if (E.a < n && E.b < n && node_in_mesh_T3(store, E.a) && node_in_mesh_T3(store, E.b)) {
      if (edge_present_T3(store, E.a, E.b)) {
        leaves = true;
      } else {
        const std::uint32_t idx = edge_map.find(E.a, E.b);
        std::uint64_t hits = 0;
        find_crossed_edges_T3(store, E.a, E.b, crossed, true, hits, work);
        if (hits == 0) {
          bool ok = true;
          for (std::size_t c = 0; c < crossed.size(); ++c) {
            const durev::edge2 C = crossed[c].edge;
            const std::uint32_t idx_c = edge_map.find(C.a, C.b);
            if (idx_c == NO_ENTITY) continue;
            if (!(idx < idx_c)) ok = false;
            enter_conflict_edge(store.kernel_marks, E.a, E.b);
            enter_conflict_edge(store.kernel_marks, C.a, C.b);
          }
          if (ok)
            flip_until_recovered(store, E.a, E.b, edge_map, crossed, candidates, destroyed, work, generator);
          leaves = edge_present_T3(store, E.a, E.b);
        }
      }
    }
    if (leaves)
      ++recovered;
    else
      missing[kept++] = E;
  }
  missing.resize(kept);
  for (std::size_t i = 0; i < destroyed.size(); ++i) missing.push_back(destroyed[i]);
  if (recovered + destroyed.size() != 0) {
    std::size_t left = 0;
    for (std::size_t i = 0; i < missing.size(); ++i)
      if (!edge_present_T3(store, missing[i].a, missing[i].b)) missing[left++] = missing[i];
    missing.resize(left);
  }
  return recovered;
}

}  // namespace brindor
