// Boundary and hard-edge recovery: the lists of missing entities, the entity ranks and
// the rounds of the three recovery methods (see the header).
#include "delaunay/boundary_recovery.h"

#include "brindor/status_codes.h"
#include "brindor/status_record.h"
#include "delaunay/blocking_nodes.h"
#include "delaunay/edge_recovery.h"
#include "mesh/hard_entity_marker.h"
#include "mesh/random.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = store_ids::NONE;

// Columns of a boundary table (none unless it has two rows).
std::size_t edge_count(const zorv::dense2D<unsigned>& connectB) noexcept {
  return connectB.rows() >= 2 ? connectB.cols() : 0;
}

// Keeps the first occurrence of every id, in order. Node ids are told apart by the
// kernel's stamps; ids without a stamp (not node slots) are compared with the earlier
// ones of their kind, of which there are only as many as the caller gave.
void remove_repeated_nodes(delaunay_mgr& kernel, zorv::dense1D<unsigned>& nodes) {
  if (!kernel.stamps.cover(kernel.node_slots())) throw std::bad_alloc();
  kernel.stamps.next_stamp(1);
  const std::size_t covered = kernel.stamps.size();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::uint32_t v = nodes[i];
    bool first = true;
    if (v < covered) {
      first = kernel.stamps.test_and_mark(v);
    } else {
      for (std::size_t k = 0; k < kept && first; ++k) first = nodes[k] != v;
    }
    if (first) nodes[kept++] = v;
  }
  nodes.resize(kept);
}

}  // namespace

void collect_missing_edges_T3(delaunay_mgr& kernel, const zorv::dense2D<unsigned>& connectB,
                              zorv::dense1D<durev::edge2>& missing_edges, edge_pair_set& edge_set) {
  edge_set.clear();
  const std::size_t m = edge_count(connectB);
  for (std::size_t i = 0; i < m; ++i) {
    const std::uint32_t a = connectB(0, i), b = connectB(1, i);
    if (edge_present_T3(kernel, a, b)) continue;
    if (edge_set.insert(a, b)) missing_edges.push_back(durev::edge2{a, b});
  }
}

void collect_missing_hard_entities_T3(delaunay_mgr& kernel, const zorv::dense2D<unsigned>& connectB,
                                      const zorv::dense1D<unsigned>& isolated_nodes, bool with_edge_nodes,
                                      zorv::dense1D<durev::edge2>& missing_edges,
                                      zorv::dense1D<unsigned>& missing_nodes, edge_pair_set& edge_set) {
  missing_edges.clear();
  missing_nodes.clear();
  collect_missing_edges_T3(kernel, connectB, missing_edges, edge_set);
  for (std::size_t j = 0; j < isolated_nodes.size(); ++j)
    if (!node_in_mesh_T3(kernel, isolated_nodes[j])) missing_nodes.push_back(isolated_nodes[j]);
  if (with_edge_nodes)
    for (std::size_t i = 0; i < missing_edges.size(); ++i) {
      if (!node_in_mesh_T3(kernel, missing_edges[i].a)) missing_nodes.push_back(missing_edges[i].a);
      if (!node_in_mesh_T3(kernel, missing_edges[i].b)) missing_nodes.push_back(missing_edges[i].b);
    }
  remove_repeated_nodes(kernel, missing_nodes);
}

std::int32_t index_hard_entities_T3(delaunay_mgr& kernel, const zorv::dense2D<unsigned>& connectB,
                                    const zorv::dense1D<unsigned>& isolated_nodes,
                                    zorv::dense1D<unsigned>& node_entity, hard_edge_map& edge_map) {
  if (!edge_map.empty()) edge_map.clear();
  const std::size_t slots = kernel.node_slots();
  node_entity.clear();
  if (!node_entity.resize(slots, NO_ENTITY)) return RECOVERY_MEMORY_ERROR;
  edge_map.build(connectB);
  const std::size_t m = edge_count(connectB);
  // Ids that are not node slots have no entry to set.
  auto rank = [&](std::uint32_t v, std::uint32_t entity) {
    if (v < slots && node_entity[v] == NO_ENTITY) node_entity[v] = entity;
  };
  for (std::size_t i = 0; i < m; ++i) {
    rank(connectB(0, i), static_cast<std::uint32_t>(i));
    rank(connectB(1, i), static_cast<std::uint32_t>(i));
  }
  for (std::size_t j = 0; j < isolated_nodes.size(); ++j) rank(isolated_nodes[j], static_cast<std::uint32_t>(m + j));
  return 0;
}

std::int32_t recover_hard_entities_T3(delaunay_mgr& kernel, const zorv::dense2D<unsigned>& connectB,
                                      const zorv::dense1D<unsigned>& isolated_nodes) {
  hard_entity_marker& marks = kernel.kernel_marks;
  clear_hard_entity_marker(marks);
  zorv::dense1D<durev::edge2> missing_edges;
  zorv::dense1D<unsigned> missing_nodes;
  edge_pair_set missing_set;
  collect_missing_hard_entities_T3(kernel, connectB, isolated_nodes, true, missing_edges, missing_nodes, missing_set);
  if (missing_edges.empty() && missing_nodes.empty()) return 0;

  zorv::dense1D<unsigned> node_entity;
  hard_edge_map edge_map;
  if (index_hard_entities_T3(kernel, connectB, isolated_nodes, node_entity, edge_map) < 0)
    return RECOVERY_MEMORY_ERROR;

  const std::size_t m0 = missing_edges.size();
  mt19937_engine generator(mt19937_engine::DEFAULT_SEED);
  crossing_work work;
  // Hard nodes the node removal found on missing edges: kept through the front passes.
  zorv::dense1D<unsigned> conflict_nodes;

  // A round goes on only when it left fewer missing edges than it found.
  for (std::size_t round = 0; round <= m0; ++round) {
    const std::size_t m = missing_edges.size();
    if (insert_missing_nodes_T3(kernel, missing_nodes, node_entity, &conflict_nodes) != 0) {
      missing_edges.clear();
      collect_missing_edges_T3(kernel, connectB, missing_edges, missing_set);
    }
    if (remove_nodes_on_missing_edges_T3(kernel, missing_edges, missing_nodes, node_entity, edge_map, work,
                                         &conflict_nodes) != 0) {
      missing_edges.clear();
      collect_missing_edges_T3(kernel, connectB, missing_edges, missing_set);
    }
    const std::uint64_t r =
        recover_edges_by_swaps_T3(kernel, missing_edges, edge_map, work, generator);
    if (!(missing_edges.size() < m && r != 0 && !missing_edges.empty())) break;
  }

  // The nodes that stay out (hard nodes only: a node of no entity taken out of the way is
  // not a hard entity the caller gave) and the edges that stay missing.
  for (std::size_t i = 0; i < missing_nodes.size(); ++i) {
    const std::uint32_t v = missing_nodes[i];
    if (entity_of(node_entity, v) != NO_ENTITY) (void)mark_node(marks, v);
  }
  for (std::size_t i = 0; i < missing_edges.size(); ++i) {
    const durev::edge2 E = missing_edges[i];
    if (E.a != E.b && E.a != NONE && E.b != NONE) enter_conflict_edge(marks, E.a, E.b);
  }
  const std::size_t left = missing_edges.size();
  return m0 > left ? static_cast<std::int32_t>(m0 - left) : 0;
}

std::int32_t recover_boundary_T3(durmont::Delaunay_T3& engine, durmont::mesher::data_type& data) {
  const std::int32_t data_error = status_info(status_id::data_error).code;
  const std::int32_t settings_error = status_info(status_id::settings_error).code;
  if (data.error_code == data_error || data.error_code == settings_error) return 0;
  if (engine.task && engine.task->interrupted()) return 0;
  const std::int32_t r = recover_hard_entities_T3(engine, data.connectB, data.isolated_nodes);
  if (r < 0) {
    if (engine.task)
      engine.task->record(status_id::system_memory_error, source_unit::delaunay_t3, RECOVERY_MEMORY_LINE);
    else
      record_status(status_fields::of(data), status_id::system_memory_error, source_unit::delaunay_t3,
                    RECOVERY_MEMORY_LINE);
    return 0;
  }
  return r;
}

}  // namespace brindor
