// Point location by a visibility walk with a random first edge, and its robust and
// filtered variants over a locator (see point_location.h).
//
// The walk reads the tables through raw column pointers taken once per call (nothing
// grows during a walk) and computes the three offsets pos(n_i) - P once per triangle; the
// edge tests use them in the same order and with the same operations as a direct
// evaluation, so the results, and hence the draws taken, do not depend on this sharing.
#include "mesh/point_location.h"

#include <cassert>
#include <cmath>
#include <limits>

#include "mesh/geometric_solvers.h"
#include "mesh/topology.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = 0xFFFFFFFFu;
constexpr std::uint32_t FIRST_REJECTED_MARK = 0xFFFFFFFEu;  // filter entries from here on reject
constexpr unsigned TRIANGLE_EDGES = 3;
// Extra tries of a triangle whose exit edge lies on the boundary.
constexpr unsigned BOUNDARY_RETRIES = 2;

// The tables of one walk as raw columns.
struct walk_tables {
  const double* pos;
  std::size_t pos_ld;
  const unsigned* conn;
  std::size_t conn_ld;
  const unsigned* neigh;
  std::size_t neigh_ld;
  std::size_t slots;
};

inline bool finite_point(const double P[2]) noexcept { return std::isfinite(P[0]) && std::isfinite(P[1]); }

// find_exit_edge_T3 on raw positions, one call per first edge so that each has its edge
// order fixed at compile time.
inline int exit_edge(const double* pos, std::size_t ld, const double P[2], const unsigned* n, double tolerance,
                     unsigned s) noexcept {
  switch (s) {
    case 0:
      return exit_edge_T3(pos, ld, P, n, tolerance, 0);
    case 1:
      return exit_edge_T3(pos, ld, P, n, tolerance, 1);
    default:
      return exit_edge_T3(pos, ld, P, n, tolerance, 2);
  }
}

locate_result walk(const walk_tables& t, const double P[2], std::uint32_t& element, double tolerance,
                   edge_draw& draw, std::size_t& steps) noexcept {
  std::size_t budget = t.slots;
  // The triangles tested, whichever way the walk ends.
  struct count_steps {
    const std::size_t& budget;
    std::size_t slots;
    std::size_t& steps;
    ~count_steps() { steps = slots - budget; }
  } counter{budget, t.slots, steps};
  std::uint32_t e = element;
  element = NONE;
  if (!finite_point(P)) return locate_result::left_mesh;
  while (true) {
    if (e == NONE) return locate_result::left_mesh;  // no start, or left across the boundary
    if (budget == 0) return locate_result::budget_spent;
    --budget;
    if (e >= t.slots) return locate_result::left_mesh;  // not an element of the table
    unsigned s = fold_draw_to_edge(draw.draw());
    const unsigned* n = t.conn + t.conn_ld * e;
    const unsigned* nb = t.neigh + t.neigh_ld * e;
    // The rows of the neighbours, one of which the walk takes next, are asked for while
    // the edges are tested (a cache hint, without effect on the result).
    for (unsigned j = 0; j < TRIANGLE_EDGES; ++j)
      if (nb[j] < t.slots) __builtin_prefetch(t.conn + t.conn_ld * nb[j], 0, 3);
    int k = exit_edge(t.pos, t.pos_ld, P, n, tolerance, s);
    if (k == EXIT_EDGE_INSIDE) {
      element = e;
      return locate_result::found;
    }
    if (k == EXIT_EDGE_DEGENERATE) return locate_result::degenerate;
    std::uint32_t next = nb[k];
    for (unsigned retry = 0; retry < BOUNDARY_RETRIES && next == NONE; ++retry) {
      s = (s + 1) % TRIANGLE_EDGES;
      k = exit_edge(t.pos, t.pos_ld, P, n, tolerance, s);
      assert(k >= 0);  // the same point and triangle: some edge is still violated
      next = nb[k];
    }
    e = next;
  }
}

walk_tables tables_of(const zorv::dense2D<double>& positions, const zorv::dense2D<unsigned>& connectivity,
                      const zorv::dense2D<unsigned>& neighbors) noexcept {
  assert(positions.empty() || positions.rows() >= 2);
  assert(connectivity.empty() || connectivity.rows() >= 3);
  assert(neighbors.cols() >= connectivity.cols() && (neighbors.empty() || neighbors.rows() >= 3));
  return {positions.data(),    positions.ld(),    connectivity.data(), connectivity.ld(),
          neighbors.data(),    neighbors.ld(),    connectivity.cols()};
}

struct accept_any {
  bool operator()(std::uint32_t) const noexcept { return true; }
};

struct accept_marked {
  const zorv::dense1D<unsigned>& filter;
  bool operator()(std::uint32_t e) const noexcept { return e < filter.size() && filter[e] < FIRST_REJECTED_MARK; }
};

// One walk whose find is accepted only by `accept`; a rejected find counts as having left
// the mesh.
template <class Accept>
locate_result accepted_walk(const walk_tables& t, const double P[2], std::uint32_t& e, double tolerance,
                            edge_draw& draw, const Accept& accept) {
  std::size_t steps = 0;
  locate_result r = walk(t, P, e, tolerance, draw, steps);
  if (r == locate_result::found && !accept(e)) {
    e = NONE;
    r = locate_result::left_mesh;
  }
  return r;
}

template <class Accept>
bool locate_robust(mesh_locator& L, const double P[2], std::uint32_t& e, double tolerance, bool exhaustive,
                   edge_draw& draw, const Accept& accept) {
  const zorv::dense1D<unsigned>& node_element = L.node_elements();
  if (e == NONE) {
    const std::uint32_t n = L.find_close_node(P);
    if (n == NONE || n >= node_element.size()) return false;
    e = node_element[n];
    if (e == NONE) return false;
  }
  const walk_tables t = tables_of(L.positions(), L.connectivity(), L.neighbors());
  locate_result r = accepted_walk(t, P, e, tolerance, draw, accept);
  if (exhaustive && r == locate_result::left_mesh) {
    double best = std::numeric_limits<double>::max();
    const std::uint32_t n = L.quadtree.find_closest(P, best, L.node_filter());
    if (n == NONE) {
      e = NONE;
      return false;
    }
    const std::uint32_t seed = n < node_element.size() ? node_element[n] : NONE;
    L.ball.clear();
    L.ball_visited.clear();
    std::uint8_t closed = 0;
    // A broken ball keeps the triangles found before the break; they are still tried.
    get_node_ball_set_T3(n, seed, L.connectivity(), L.neighbors(), L.ball, closed, L.ball_stack, L.ball_visited);
    for (std::size_t i = 0; i < L.ball.size() && r == locate_result::left_mesh; ++i) {
      e = L.ball[i];
      r = accepted_walk(t, P, e, tolerance, draw, accept);
    }
  }
  if (r == locate_result::found) return true;
  e = NONE;
  return false;
}

}  // namespace

int find_exit_edge_T3(const zorv::dense2D<double>& positions, const double P[2], const std::uint32_t nodes[3],
                      double tolerance, unsigned s) noexcept {
  assert(positions.rows() >= 2 && s < TRIANGLE_EDGES);
  return exit_edge(positions.data(), positions.ld(), P, nodes, tolerance, s % TRIANGLE_EDGES);
}

locate_result locate_point_T3(const zorv::dense2D<double>& positions, const zorv::dense2D<unsigned>& connectivity,
                              const zorv::dense2D<unsigned>& neighbors, const double P[2], std::uint32_t& element,
                              double tolerance, edge_draw& draw) noexcept {
  std::size_t steps = 0;
  return walk(tables_of(positions, connectivity, neighbors), P, element, tolerance, draw, steps);
}

locate_result locate_point_T3(const zorv::dense2D<double>& positions, const zorv::dense2D<unsigned>& connectivity,
                              const zorv::dense2D<unsigned>& neighbors, const double P[2], std::uint32_t& element,
                              double tolerance, edge_draw& draw, std::size_t& steps) noexcept {
  return walk(tables_of(positions, connectivity, neighbors), P, element, tolerance, draw, steps);
}

bool locate_point_robust_T3(mesh_locator& locator, const double P[2], std::uint32_t& element, double tolerance,
                            bool exhaustive, edge_draw& draw) {
  return locate_robust(locator, P, element, tolerance, exhaustive, draw, accept_any{});
}

bool locate_point_filtered_T3(mesh_locator& locator, const double P[2], std::uint32_t& element, double tolerance,
                              bool exhaustive, edge_draw& draw, const zorv::dense1D<unsigned>& filter) {
  return locate_robust(locator, P, element, tolerance, exhaustive, draw, accept_marked{filter});
}

}  // namespace brindor
