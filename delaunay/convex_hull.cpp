// Convex hull of a point cloud triangulated inside the enclosing square, and the colouring
// of the triangles that touch a box corner.
//
// Method: the fans of the four box corners, collected clockwise round the square, are the
// triangles between the square and the cloud; each of their sides that joins two caller
// nodes is a side of the polygon through the outer nodes of the cloud, listed clockwise.
// That polygon contains every hull vertex; passes in alternate directions then drop every
// node at which it turns the wrong way (a triangle of shape quality at most -1e-12 with its
// neighbours), so collinear hull nodes stay.
#include <algorithm>
#include <cstdint>

#include "delaunay/delaunay_mgr.h"
#include "gandrel/mesh_tools_1d.h"
#include "measures/shape_quality.h"
#include "mesh/topology.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = store_ids::NONE;
constexpr double TURN_TOLERANCE = -1e-12;  // a quality above this keeps the node
constexpr std::size_t HULL_MIN_NODES = 4;  // a hull of fewer nodes gives no edge

}  // namespace

void convex_hull_edges_T3(delaunay_mgr& kernel, std::uint32_t N, zorv::dense2D<unsigned>& edges) {
  edges.clear();
  if (std::size_t(N) + delaunay_mgr::BOX_CORNERS > kernel.node_slots()) return;
  const zorv::dense2D<unsigned>& conn = kernel.connectivity.matrix;
  const zorv::dense2D<unsigned>& neigh = kernel.neighbors.matrix;
  zorv::dense1D<unsigned> list;
  std::size_t live = 0;
  for (std::size_t e = 0; e < kernel.element_slots(); ++e)
    if (kernel.colors[e] != store_ids::FREE_SLOT) ++live;
  if (!list.reserve(live / 2)) throw std::bad_alloc();

  // The triangle of the bottom box side (N, N+1).
  std::uint32_t seed = kernel.node_element[N];
  if (seed != kernel.node_element[N + 1])
    find_element_of_edge_T3(N, N + 1, seed, conn, neigh, kernel.work_stack, kernel.stamps);
  // Corners clockwise: lower-left, upper-left, upper-right, lower-right.
  const std::uint32_t corners[4] = {N, N + 3, N + 2, N + 1};
  for (const std::uint32_t v : corners) {
    const std::uint32_t start = seed == NONE ? kernel.node_element[v] : seed;
    if (start == NONE) continue;
    kernel.work_stack.clear();
    std::uint8_t closed = 0;
    get_node_ball_T3(v, start, conn, neigh, list, closed, kernel.work_stack, kernel.stamps);
    if (list.empty()) {
      seed = NONE;
      continue;
    }
    seed = list.back();
    list.resize(list.size() - 1);  // shrinking never allocates
  }

  // The first node of every side joining two caller nodes, written in place (a fan
  // triangle has at most one such side, so the writes never overtake the reads).
  std::size_t written = 0;
  for (std::size_t i = 1; i < list.size(); ++i) {
    const unsigned* c = conn.col(list[i]);
    const std::uint32_t u = c[0], v = c[1], w = c[2];
    if (v < N && w < N) list[written++] = v;
    if (w < N && u < N) list[written++] = w;
    if (u < N && v < N) list[written++] = u;
  }
  list.resize(written);
  if (list.size() < HULL_MIN_NODES) return;

  // Start at the leftmost node (the first one on ties) and close the list.
  const zorv::dense2D<double>& pos = kernel.pos.matrix;
  std::size_t first = 0;
  for (std::size_t i = 1; i < list.size(); ++i)
    if (pos(0, list[i]) < pos(0, list[first])) first = i;
  std::rotate(list.begin(), list.begin() + first, list.end());
  list.push_back(list[0]);

  // Clean-up passes; each one that removes a node reverses the list.
  zorv::dense1D<unsigned> kept;
  if (!kept.reserve(list.size())) throw std::bad_alloc();
  bool forward = true;
  for (;;) {
    kept.clear();
    kept.push_back(list[0]);
    std::uint32_t p = list[0];
    bool removed = false;
    for (std::size_t i = 1; i + 1 < list.size(); ++i) {
      const std::uint32_t c = list[i], n = list[i + 1];
      const std::uint32_t corner = forward ? p : n;
      const std::uint32_t other = forward ? n : p;
      const double* pc = pos.col(corner);
      const double* po = pos.col(other);
      const double* pm = pos.col(c);
      const double q = shape_quality_T3(po[0] - pc[0], po[1] - pc[1], pm[0] - pc[0], pm[1] - pc[1]);
      if (q > TURN_TOLERANCE) {
        kept.push_back(c);
        p = c;
      } else {
        removed = true;
      }
    }
    kept.push_back(list[list.size() - 1]);
    if (!removed) break;
    std::reverse(kept.begin(), kept.end());
    std::swap(list, kept);
    forward = !forward;
  }
  if (zorv::gandrel1d::indices_to_connectE2(list, edges) != 0) throw std::bad_alloc();
}

void mark_outside_box_T3(delaunay_mgr& kernel) {
  const std::size_t E = kernel.element_slots();
  bool any_live = false;
  for (std::size_t e = 0; e < E && !any_live; ++e) any_live = kernel.colors[e] != store_ids::FREE_SLOT;
  if (!any_live) return;
  for (std::size_t e = 0; e < E; ++e)
    if (kernel.colors[e] != store_ids::FREE_SLOT) kernel.colors[e] = 0;
  zorv::dense1D<unsigned> ball;
  for (std::size_t i = 0; i < kernel.box_corner_nodes.size(); ++i) {
    const std::uint32_t v = kernel.box_corner_nodes[i];
    const std::uint32_t home = v < kernel.node_element.size() ? kernel.node_element[v] : NONE;
    if (home == NONE) continue;
    ball.clear();
    kernel.work_stack.clear();
    std::uint8_t closed = 0;
    get_node_ball_T3(v, home, kernel.connectivity.matrix, kernel.neighbors.matrix, ball, closed, kernel.work_stack,
                     kernel.stamps);
    for (std::size_t k = 0; k < ball.size(); ++k) kernel.colors[ball[k]] = store_ids::NO_SUBDOMAIN;
  }
}

}  // namespace brindor
