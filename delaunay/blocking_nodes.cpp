// Blocking-node removal and node re-insertion of the recovery (see the header).
#include "delaunay/blocking_nodes.h"

#include <algorithm>
#include <cfloat>
#include <new>
#include <utility>
#include <vector>

#include "delaunay/cavity.h"
#include "delaunay/edge_recovery.h"
#include "measures/quality_measurer.h"
#include "mesh/topology.h"
#include "optim/local_remesher_T3.h"
#include "optim/node_removal_T3.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = store_ids::NONE;
// Value of the kernel's hard-edge switch under which cavities ignore the hard entities.
constexpr std::uint32_t HARD_CHECK_OFF = 0;

using measurer_T3 = quality_measurer_global<delaunay_mgr, durev::faceT3>;

// Sets the kernel's hard-edge switch for the lifetime of the guard.
class hard_check_guard {
 public:
  hard_check_guard(delaunay_mgr& kernel, std::uint32_t value) noexcept
      : kernel_(kernel), saved_(kernel.hard_check_flag) {
    kernel.hard_check_flag = value;
  }
  ~hard_check_guard() { kernel_.hard_check_flag = saved_; }
  hard_check_guard(const hard_check_guard&) = delete;
  hard_check_guard& operator=(const hard_check_guard&) = delete;

 private:
  delaunay_mgr& kernel_;
  std::uint32_t saved_;
};

// The ball of v by turning round it from its node_element entry; empty for a node without
// element. True when the walk closed.
bool walk_ball(const delaunay_mgr& kernel, std::uint32_t v, zorv::dense1D<unsigned>& ball) {
  ball.clear();
  if (!node_in_mesh_T3(kernel, v)) return false;
  std::uint8_t closed = 0;
  const int r = get_node_ball_walk_T3(v, kernel.node_element[v], kernel.connectivity.matrix, kernel.neighbors.matrix,
                                      ball, closed);
  return r == BALL_OK && closed != 0;
}

// Takes v out through the node removal service; on success v leaves the quadtree.
bool take_out(delaunay_mgr& kernel, local_remesher_T3& remesher, std::uint32_t v, const zorv::dense1D<unsigned>& ball,
              zorv::dense1D<unsigned>& new_ids) {
  if (!try_remove_node_T3(remesher, v, ball, UNLIMITED_TRIES, BLOCKER_REMOVAL_FLOOR, new_ids)) return false;
  (void)kernel.locator.remove_node(v);
  return true;
}

// The nearest node of the mesh to node v's position, NONE when there is none.
std::uint32_t nearest_attached(const delaunay_mgr& kernel, std::uint32_t v) {
  double best = DBL_MAX;
  return kernel.locator.quadtree.find_closest(kernel.pos.matrix.col(v), best, kernel.node_element);
}

}  // namespace

std::uint64_t insert_missing_nodes_T3(delaunay_mgr& kernel, zorv::dense1D<unsigned>& missing_nodes,
                                      const zorv::dense1D<unsigned>& node_entity,
                                      const zorv::dense1D<unsigned>* kept_marks) {
  if (missing_nodes.empty()) return 0;
  const std::size_t slots = kernel.node_slots();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < missing_nodes.size(); ++i) {
    const std::uint32_t v = missing_nodes[i];
    if (v < slots && entity_of(node_entity, v) != NO_ENTITY && !node_in_mesh_T3(kernel, v))
      missing_nodes[kept++] = v;
  }
  missing_nodes.resize(kept);
  if (kept == 0) return 0;

  // Blockers: the nearest node that ranks after the missing node, and the nearest node.
  const node_quadtree& tree = kernel.locator.quadtree;
  zorv::dense1D<unsigned> blockers;
  for (std::size_t i = 0; i < kept; ++i) {
    const std::uint32_t v = missing_nodes[i];
    const double* p = kernel.pos.matrix.col(v);
    double best = DBL_MAX;
    const std::uint32_t r = tree.find_closest_ranked(p, best, kernel.node_element, node_entity, v);
    if (r != NONE) blockers.push_back(r);
    best = DBL_MAX;
    const std::uint32_t q = tree.find_closest(p, best, kernel.node_element);
    if (q != NONE && q != r && q != v) blockers.push_back(q);
  }

  // Passes over the blockers; each pass that goes on shortens the list.
  measurer_T3 measurer(kernel);
  local_remesher_T3 remesher(measurer);
  zorv::dense1D<unsigned> ball, new_ids;
  std::uint64_t answer = 0;
  bool left = true;
  while (left && !blockers.empty()) {
    left = false;
    std::size_t stay = 0;
    for (std::size_t i = 0; i < blockers.size(); ++i) {
      const std::uint32_t b = blockers[i];
      if (!node_in_mesh_T3(kernel, b)) {
        left = true;
        ++answer;
        continue;
      }
      if (walk_ball(kernel, b, ball) && take_out(kernel, remesher, b, ball, new_ids)) {
        missing_nodes.push_back(b);
        left = true;
        ++answer;
        continue;
      }
      blockers[stay++] = b;
    }
    blockers.resize(stay);
  }

  // Insertion in rank order, without the hard-edge limits of the cavities.
  {
    const hard_check_guard guard(kernel, HARD_CHECK_OFF);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> order;
    order.reserve(missing_nodes.size());
    for (std::size_t i = 0; i < missing_nodes.size(); ++i) {
      const std::uint32_t v = missing_nodes[i];
      const std::uint32_t e = entity_of(node_entity, v);
      if (e != NO_ENTITY && !node_in_mesh_T3(kernel, v)) order.emplace_back(e, v);
    }
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    missing_nodes.clear();
    zorv::dense1D<unsigned> cavity;
    for (const auto& [entity, v] : order) {
      (void)entity;
      if (insert_node_T3(kernel, v, true, true, cavity))
        ++answer;
      else
        missing_nodes.push_back(v);
    }

    // The node conflicts: those recorded by the node removal, then the nodes that stay
    // missing with their nearest hard node.
    hard_entity_marker& marks = kernel.kernel_marks;
    clear_hard_nodes(marks);
    if (kept_marks != nullptr)
      for (std::size_t i = 0; i < kept_marks->size(); ++i) (void)mark_node(marks, (*kept_marks)[i]);
    for (std::size_t i = 0; i < missing_nodes.size(); ++i) {
      const std::uint32_t v = missing_nodes[i];
      (void)mark_node(marks, v);
      const std::uint32_t q = nearest_attached(kernel, v);
      if (q != NONE && is_hard_node(kernel.hard_marks, q) && !is_hard_node(marks, q)) (void)mark_node(marks, q);
    }
  }
  return answer;
}

std::uint64_t remove_nodes_on_missing_edges_T3(delaunay_mgr& kernel, const zorv::dense1D<durev::edge2>& missing_edges,
                                               zorv::dense1D<unsigned>& missing_nodes,
                                               const zorv::dense1D<unsigned>& node_entity,
                                               const hard_edge_map& edge_map, crossing_work& work,
                                               zorv::dense1D<unsigned>* conflict_nodes) {
  if (missing_edges.empty()) return 0;
  const std::size_t before = missing_nodes.size();
  hard_entity_marker& marks = kernel.kernel_marks;
  measurer_T3 measurer(kernel);
  local_remesher_T3 remesher(measurer);
  crossing_list crossed;
  zorv::dense1D<unsigned> ball, new_ids;
  // (complement of the entity, id): nodes of no entity first, then from the largest entity.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> blockers;
  for (std::size_t i = 0; i < missing_edges.size(); ++i) {
    const durev::edge2 E = missing_edges[i];
    if (!node_in_mesh_T3(kernel, E.a) || !node_in_mesh_T3(kernel, E.b) || edge_present_T3(kernel, E.a, E.b)) continue;
    const std::uint32_t idx = edge_map.find(E.a, E.b);
    std::uint64_t hits = 0;
    find_crossed_edges_T3(kernel, E.a, E.b, crossed, false, hits, work);
    bool conflict = false;
    blockers.clear();
    for (std::size_t c = 0; c < crossed.size(); ++c) {
      const durev::edge2 C = crossed[c].edge;
      std::uint32_t v = NONE;
      if (!segment_crosses_edge_T3(kernel, E.a, E.b, C.a, C.b, v) || v == NONE) continue;
      if (edge_map.find(C.a, C.b) != NO_ENTITY) {
        enter_conflict_edge(marks, E.a, E.b);
        enter_conflict_edge(marks, C.a, C.b);
      }
      const std::uint32_t ev = entity_of(node_entity, v);
      if (ev != NO_ENTITY) {
        if (mark_node(marks, v) && conflict_nodes != nullptr) conflict_nodes->push_back(v);
        enter_conflict_edge(marks, E.a, E.b);
      }
      if (ev > idx)
        blockers.emplace_back(~ev, v);
      else
        conflict = true;
    }
    if (conflict) continue;
    std::sort(blockers.begin(), blockers.end());
    blockers.erase(std::unique(blockers.begin(), blockers.end()), blockers.end());
    for (const auto& [key, v] : blockers) {
      (void)key;
      // A blocker is a node of a crossed edge, so it is in the mesh; one taken out already
      // would have no element and is not listed twice.
      if (!node_in_mesh_T3(kernel, v)) continue;
      (void)walk_ball(kernel, v, ball);
      if (take_out(kernel, remesher, v, ball, new_ids)) missing_nodes.push_back(v);
    }
  }
  return missing_nodes.size() - before;
}

}  // namespace brindor
