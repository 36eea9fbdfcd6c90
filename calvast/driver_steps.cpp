// Preparation and clean-up steps of the quad drivers.
#include "calvast/driver_steps.h"

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <new>
#include <span>
#include <vector>

#include "brindor/status_codes.h"
#include "felmora/driver_steps_t3.h"
#include "measures/node_metrics.h"
#include "mesh/append_helpers.h"
#include "mesh/compaction.h"
#include "mesh/geometric_solvers.h"
#include "mesh/hard_entity_marker.h"
#include "mesh/node_graphs.h"
#include "mesh/renumbering.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = store_ids::NONE;

// Without a task nothing can interrupt, so the steps also work on an engine outside `run_Q4`.
bool interrupted(Delaunay_Q4& engine) { return engine.task && engine.task->interrupted(); }

void record(Delaunay_Q4& engine, status_id id, unsigned line) noexcept {
  if (engine.task) engine.task->record(id, source_unit::delaunay_q4, line);
}


// The columns of `edges` not listed in `discarded` (entries beyond the columns name none).
zorv::dense2D<unsigned> kept_edges(const zorv::dense2D<unsigned>& edges, const zorv::dense1D<unsigned>& discarded) {
  // With nothing to drop, or no edges at all, the edges come back unchanged.
  if (discarded.empty() || edges.empty()) return edges;
  std::vector<bool> dropped(edges.cols(), false);
  // Flags make repeated entries harmless and keep the edge order: with 5 edges and `discarded` =
  // {1, 1, 9}, columns 0, 2, 3 and 4 remain.
  for (std::size_t i = 0; i < discarded.size(); ++i)
    if (discarded[i] < edges.cols()) dropped[discarded[i]] = true;
  zorv::dense1D<unsigned> ids;
  for (std::size_t j = 0; j < edges.cols(); ++j)
    if (!dropped[j]) ids.push_back(static_cast<unsigned>(j));
  zorv::dense2D<unsigned> kept(edges.rows(), 0);
  if (!append_columns_by_ids(edges, ids, kept)) throw std::bad_alloc();
  return kept;
}

}  // namespace

// Metrics come as an argument of their own, and `data.metrics` is not read here. A false return
// means that the memory error is already recorded.
bool copy_input_Q4(Delaunay_Q4& engine, mesher::data_type& data, const zorv::dense2D<double>& metrics) {
  const zorv::dense2D<double> shared = metrics;
  if (add_nodes_Q4(engine, data.pos, shared)) return true;
  record(engine, status_id::system_memory_error, driver_step_lines::COPY_INPUT_MEMORY);
  return false;
}

// Numbers the nodes in two stages: `renumber_nodes` orders those reached through the boundary
// graph, then `complete_node_order` brings in the remaining points and fills `rank`. Both maps are
// usable only when this returns true.
bool renumber_nodes_Q4(Delaunay_Q4& engine, mesher::data_type& data, std::uint64_t N, zorv::dense1D<unsigned>& order,
                       zorv::dense1D<unsigned>& rank) {
  // Each failure empties both maps, so a caller can't pick up a half-built order.
  auto fail = [&](unsigned line) {
    order.clear();
    rank.clear();
    record(engine, status_id::system_memory_error, line);
    return false;
  };
  order.clear();
  rank.clear();
  // `NONE` is reserved as the "no node" id, so N must stay below it. This is tested first, so that
  // no memory is requested for a count that can't be numbered.
  if (N >= NONE || !order.reserve(N, 1) || !rank.reserve(N, 1) || !engine.stamps.cover(N))
    return fail(driver_step_lines::RENUMBER_MEMORY);
  // The stamps belong to the engine and may carry marks from earlier work, so the numbering starts
  // from a cleared set.
  engine.stamps.marks() = stamp_marks::UNMARKED;

  csr_graph graph;
  if (build_node_graph(data.connectB, graph) != GRAPH_OK) return fail(driver_step_lines::NODE_GRAPH_MEMORY);
  // The graph comes from `connectB` alone, so its source count can differ from N; the stamps must
  // cover it too before `renumber_nodes` uses them.
  if (!engine.stamps.cover(graph.source_count())) return fail(driver_step_lines::RENUMBER_MEMORY);
  renumber_nodes(graph, order, engine.stamps);

  // Ids that are no caller's point (the data check refuses them) take no place.
  if (!complete_node_order(order, rank, static_cast<std::size_t>(N), data.isolated_nodes))
    return fail(driver_step_lines::RENUMBER_MEMORY);
  return true;
}

// Every node-id array here must go through the same map, or it would mix old and new numbers.
// `discarded_edges` is left out because it lists columns of `connectB`, not nodes. Positions and
// metrics are not reordered here.
void renumber_data_nodes_Q4(Delaunay_Q4&, mesher::data_type& data, const zorv::dense1D<unsigned>& map) {
  renumber_owned(data.connectM, map);
  renumber_owned(data.connectB, map);
  renumber_owned(data.isolated_nodes, map);
  renumber_owned(data.repulsive_points, map);
  renumber_owned(data.background_mesh, map);
  renumber_owned(data.discarded_nodes, map);
  // Unlike the arrays above, `ancestors` has its entries permuted rather than its values
  // renumbered.
  if (!data.ancestors.empty() && permute_vector(data.ancestors, map) != 0) throw std::bad_alloc();
}

void set_hard_box_Q4(const Delaunay_Q4& engine, mesher::data_type& data) {
  const hard_entity_marker& marks = engine.hard_marks;
  // The box starts inverted so that the first hard node sets both ends; starting from 0 would pull
  // the origin into it. The upper end needs -DBL_MAX, since DBL_MIN is a tiny positive number.
  data.box_min[0] = data.box_min[1] = DBL_MAX;
  data.box_max[0] = data.box_max[1] = -DBL_MAX;
  bounding_box_of_flagged(std::span<const std::uint32_t>(marks.node_flags.words(), marks.node_flags.word_count()),
                          marks.node_flags.size(), engine.pos.matrix, std::span<double, 2>(data.box_min),
                          std::span<double, 2>(data.box_max));
}

void setup_hard_entities_Q4(Delaunay_Q4& engine, mesher::data_type& data, bool with_reverse_set) {
  if (interrupted(engine)) return;
  hard_entity_marker& marks = engine.hard_marks;
  // The triangle mesher's twin step marks them the same way (ids beyond the nodes ignored).
  durmont::mark_hard_entities(marks, data.isolated_nodes, data.connectB, with_reverse_set, engine.node_slots());
  // Reads the node flags, so it must follow the marking.
  set_hard_box_Q4(engine, data);
  data.hard_nodes_in = static_cast<std::uint32_t>(marks.marked_count);
  data.hard_edges_in = static_cast<std::uint32_t>(marks.hard_edge_count());
  // The figures above are stored first, so they are reported even when the limit is exceeded.
  // Exactly `nodes_limit` hard nodes are accepted. The error is only recorded, so callers learn of
  // it from the task.
  if (marks.marked_count > engine.settings.nodes_limit)
    record(engine, status_id::insufficient_nodes_limit, driver_step_lines::HARD_NODES_LIMIT);
}

// Builds the metrics in layers: zeros, sizes from the boundary edges, the caller's valid metrics
// for `ids`, then the background when asked for. The order matters because each layer works on
// what the previous ones left.
void init_node_metrics_Q4(Delaunay_Q4& engine, mesher::data_type& data, const zorv::dense1D<unsigned>& ids,
                          bool background, background_mesh_mgr* source) {
  if (interrupted(engine)) return;
  const std::size_t n = engine.node_slots();
  // Only this allocation is turned into a recorded code here; a `std::bad_alloc` from a later
  // step, such as `kept_edges`, goes on to the caller.
  try {
    zorv::dense2D<double> zero;
    if (!zero.resize(3, n, 0.0)) throw std::bad_alloc();
    engine.metrics = zero;  // storage of its own: nobody else's metrics are touched
  } catch (const std::bad_alloc&) {
    record(engine, status_id::system_memory_error, driver_step_lines::METRICS_MEMORY);
    return;
  }
  // Discarded edges are left out so that their lengths don't influence the node sizes.
  const zorv::dense2D<unsigned> edges = kept_edges(data.connectB, data.discarded_edges);
  double bound = BOUNDARY_SIZE_VARIATION;
  zorv::dense1D<double> sizes;
  // A false return counts as a memory failure only when `sizes` is shorter than the node slots;
  // otherwise the sizes are used.
  if (!boundary_node_sizes(bound, engine.pos.matrix, edges, sizes) && sizes.size() < n) {
    record(engine, status_id::system_memory_error, driver_step_lines::METRICS_MEMORY);
    return;
  }
  metrics_from_sizes(engine.metrics, sizes);
  copy_valid_metrics(engine.metrics, data.metrics, ids);
  // A manager passed by the caller takes precedence over the engine's own; with neither, the
  // background layer is skipped.
  background_mesh_mgr* mgr = source ? source : engine.background_source.manager();
  if (background && mgr) {
    // The hard nodes are read from the marker, so `setup_hard_entities_Q4` has to run before this
    // step.
    zorv::dense1D<unsigned> hard;
    append_set_bits(engine.hard_marks.node_flags, back_insert_u32(hard));
    metrics_from_background_Q4(*mgr, engine.pos.matrix, hard, engine.metrics);
  }
}

void release_work_Q4(Delaunay_Q4& engine, std::uint64_t first) {
  // Limits the value before narrowing: a plain cast would wrap 2^32 + 5 to 5 and start the removal
  // at node 5.
  const std::uint32_t from = first < NONE ? static_cast<std::uint32_t>(first) : NONE;
  // Orphans go before the compaction, so that the slots they free are closed up in the same pass.
  remove_orphan_nodes(engine, from);
  compact_mesh_Q4(engine);
  engine.release_background_source();
}

}  // namespace brindor
