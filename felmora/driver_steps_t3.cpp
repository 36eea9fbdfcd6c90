// Shared steps of the triangle mesher's drivers.
#include "felmora/driver_steps_t3.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <new>
#include <span>
#include <vector>

#include "calvast/finalize_export.h"
#include "felmora/nested_triangulation_t3.h"
#include "measures/element_geometry.h"
#include "measures/metric_algebra.h"
#include "measures/metric_gradation.h"
#include "mesh/append_helpers.h"
#include "mesh/compaction.h"
#include "mesh/element_ops.h"
#include "mesh/geometric_solvers.h"
#include "mesh/node_graphs.h"
#include "mesh/node_quadtree.h"
#include "mesh/renumbering.h"
#include "mesh/topology.h"

namespace durmont {

namespace {

using brindor::hard_entity_marker;
using brindor::source_unit;
using brindor::status_id;
using brindor::store_ids;

// Besides naming no node or element, this value is the exclusive ceiling for ids, so the count
// checks below compare against it.
constexpr std::uint32_t NONE = store_ids::NONE;
// Bits reserved past the largest id when the hard marks are refilled.
constexpr std::size_t SPARE_MARK_BITS = 32;
// Expected elements are raised by this factor before the reservation.
constexpr double ELEMENT_MARGIN = 1.2;
// Elements of the box and its first split, reserved on top of the estimate.
constexpr std::size_t BOX_ELEMENTS = 4;
constexpr std::size_t TRIANGLE_ROWS = 3;
// Errors after which the hard-entity verdict has nothing to judge.
constexpr std::int32_t SETTINGS_ERROR_CODE = -101;
constexpr std::int32_t DATA_ERROR_CODE = -102;
constexpr std::int32_t MEMORY_ERROR_CODE = -199;

// The columns of `edges` not listed in `discarded` (entries beyond the columns name none).
zorv::dense2D<unsigned> kept_edges(const zorv::dense2D<unsigned>& edges, const zorv::dense1D<unsigned>& discarded) {
  // With nothing to drop, the table is returned as it is. Otherwise a flag per column is set,
  // which makes repeated entries in `discarded` harmless: 4 columns with `discarded` = {1, 1, 7}
  // keep columns 0, 2 and 3.
  if (discarded.empty() || edges.empty()) return edges;
  std::vector<bool> dropped(edges.cols(), false);
  for (std::size_t i = 0; i < discarded.size(); ++i)
    if (discarded[i] < edges.cols()) dropped[discarded[i]] = true;
  zorv::dense1D<unsigned> ids;
  for (std::size_t j = 0; j < edges.cols(); ++j)
    if (!dropped[j]) ids.push_back(static_cast<unsigned>(j));
  zorv::dense2D<unsigned> kept(edges.rows(), 0);
  if (!brindor::append_columns_by_ids(edges, ids, kept)) throw std::bad_alloc();
  return kept;
}

// node_element of v names a live triangle of a sub-domain.
bool node_inside(const Delaunay_T3& engine, std::uint32_t v) noexcept {
  // Each lookup is bounded before it is used: the node against the slots, then its element against
  // both the element slots and the colours. A node that carries no element therefore counts as
  // outside instead of reading past an array.
  if (v >= engine.node_slots()) return false;
  const std::uint32_t e = engine.node_element[v];
  return e < engine.element_slots() && e < engine.colors.size() && brindor::is_subdomain_color(engine.colors[e]);
}

// Some triangle holding the edge (a, b) belongs to a sub-domain.
bool edge_inside(Delaunay_T3& engine, std::uint32_t a, std::uint32_t b, zorv::dense1D<unsigned>& list) {
  // `list` is scratch space lent by the caller, so a loop over many edges can reuse it; its old
  // contents are dropped here. One sub-domain triangle is enough, so an edge on the border of the
  // domain, with an outside triangle on its other side, still counts as inside.
  if (a >= engine.node_slots() || b >= engine.node_slots()) return false;
  list.clear();
  brindor::elements_of_edge_T3(engine, a, b, list);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::uint32_t e = list[i];
    if (e < engine.colors.size() && brindor::is_subdomain_color(engine.colors[e])) return true;
  }
  return false;
}


// Without a node limit and without a uniform metric to take over the new nodes, a field
// whose finest corner metrics would spread into more nodes than ids can name can never be
// meshed: the refinement would run until memory gives out. Such a run is refused before it
// allocates.
bool spread_fits_ids(const Delaunay_T3& engine, double g, const brindor::metric& uniform, std::uint64_t hard) {
  // A node limit caps the request in `reserve_for`, so the spread needs no judging here.
  if (engine.settings.nodes_limit != mesher::settings_type::NO_NODES_LIMIT) return true;
  if (g > 0.0 && g < DBL_MAX && brindor::metric_is_valid(uniform)) return true;
  const double spread = static_cast<double>(brindor::estimate_spread_element_count(engine));
  // A triangle mesh has about half as many nodes as triangles, hence the factor 0.5. With a spread
  // of 1000 elements and 100 hard nodes the test uses (1200 + 100) / 2 = 650 nodes.
  return (ELEMENT_MARGIN * spread + static_cast<double>(hard)) * 0.5 < static_cast<double>(NONE);
}

// Turns an element estimate into node and element reservations. False means that the field was
// refused, the estimate failed, the counts do not fit, or memory ran out; nothing is recorded
// here, so the caller can try again with another gradation `g`.
bool reserve_for(Delaunay_T3& engine, double g, const brindor::metric& uniform, std::uint64_t hard,
                 std::uint64_t extra) {
  if (!spread_fits_ids(engine, g, uniform, hard)) return false;
  std::uint64_t E = 0;
  if (brindor::estimate_element_count(engine, g, uniform, E) < 0) return false;
  // For example, E = 1000 with 50 hard nodes gives 1200 elements and (1200 + 50) / 2 = 625 nodes.
  double elements = std::rint(ELEMENT_MARGIN * static_cast<double>(E));
  double nodes = std::rint((elements + static_cast<double>(hard)) * 0.5);
  const double limit = static_cast<double>(engine.settings.nodes_limit);
  // When the limit cuts the nodes, the elements follow at two per node so that both reservations
  // describe the same mesh: a limit of 500 turns the 625 nodes and 1200 elements into 500 and
  // 1000.
  if (nodes > limit) {
    nodes = limit;
    elements = std::rint(2.0 * nodes);
  }
  // `extra` is added after the cap, so these nodes come on top of `nodes_limit`. The sums stay in
  // double, where they cannot wrap as integers would, and are converted only once they are known
  // to be below NONE.
  const double node_room = nodes + static_cast<double>(extra);
  const double element_room = static_cast<double>(hard) + static_cast<double>(BOX_ELEMENTS) + elements;
  // Counts that do not fit in memory at all are a memory failure, not an attempt.
  if (!(node_room < static_cast<double>(NONE)) || !(element_room < static_cast<double>(NONE))) return false;
  return brindor::reserve_nodes_T3(engine, static_cast<std::size_t>(node_room)) &&
         brindor::reserve_elements_T3(engine, static_cast<std::size_t>(element_room));
}

}  // namespace

double clock_seconds_T3() noexcept {
  using namespace std::chrono;
  // The epoch of a steady clock is arbitrary, so only the difference of two readings means
  // anything.
  const auto us = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<double>(us) * 1e-6;
}

void send_text_T3(const Delaunay_T3& engine, const char* text) {
  if (engine.settings.display_hdl) engine.settings.display_hdl(engine.settings.pass_thru, 0, text);
}

bool interrupted_T3(Delaunay_T3& engine) { return engine.task && engine.task->interrupted(); }

void record_T3(Delaunay_T3& engine, status_id id, unsigned line) noexcept {
  if (engine.task) engine.task->record(id, source_unit::delaunay_t3, line);
}

void close_step_T3(Delaunay_T3& engine, std::int32_t i) {
  if (engine.task) engine.task->step_done(i, true);
}

bool copy_nodes_T3(Delaunay_T3& engine, mesher::data_type& data, const zorv::dense2D<double>& metrics) {
  const zorv::dense2D<double> shared = metrics;
  // An empty node set is a success and leaves the store as it is.
  if (data.pos.cols() == 0) return true;
  if (brindor::add_nodes_T3(engine, data.pos, shared)) return true;
  record_T3(engine, status_id::system_memory_error, t3_lines::COPY_NODES);
  return false;
}

bool renumber_input_nodes_T3(Delaunay_T3& engine, mesher::data_type& data, std::uint64_t N,
                             zorv::dense1D<unsigned>& order, zorv::dense1D<unsigned>& map) {
  // Every failure leaves through here, so the caller never sees one list filled and the other not.
  auto fail = [&](unsigned line) {
    order.clear();
    map.clear();
    record_T3(engine, status_id::system_memory_error, line);
    return false;
  };
  order.clear();
  map.clear();
  if (N >= NONE || !order.reserve(N, 1) || !map.reserve(N, 1) || !engine.stamps.cover(N))
    return fail(t3_lines::RENUMBER);
  // The traversal uses the stamps to tell visited nodes from new ones, so marks left by earlier
  // work have to be wiped before it starts.
  engine.stamps.marks() = brindor::stamp_marks::UNMARKED;

  brindor::csr_graph graph;
  if (brindor::build_node_graph(data.connectB, graph) != brindor::GRAPH_OK) return fail(t3_lines::NODE_GRAPH);
  // The graph is sized by the ids found in `connectB`, which may lie beyond N, so the stamps are
  // made to cover its sources as well before the traversal.
  if (!engine.stamps.cover(graph.source_count())) return fail(t3_lines::RENUMBER);
  // At this point `order` holds only what the graph reaches; the call below adds the other nodes
  // and builds the inverse `map`. With N = 5, an edge (1, 2) and isolated node 4, a graph order of
  // 1, 2 gives `order` = {0, 3, 1, 2, 4}, so map[3] = 1 and map[1] = 2.
  brindor::renumber_nodes(graph, order, engine.stamps);

  // Ids that name no input node take no place.
  if (!brindor::complete_node_order(order, map, static_cast<std::size_t>(N), data.isolated_nodes))
    return fail(t3_lines::RENUMBER);
  return true;
}

// `pos` and `metrics` keep their input order here; the metrics are later read through `order`.
// `discarded_edges` needs no mapping either, since it holds columns of `connectB`, and those do
// not move.
void apply_node_renumbering(mesher::data_type& data, const zorv::dense1D<unsigned>& map) {
  brindor::renumber_owned(data.connectM, map);
  brindor::renumber_owned(data.connectB, map);
  brindor::renumber_owned(data.background_mesh, map);
  brindor::renumber_owned(data.isolated_nodes, map);
  brindor::renumber_owned(data.repulsive_points, map);
  brindor::renumber_owned(data.discarded_nodes, map);
  if (!data.ancestors.empty() && brindor::permute_vector(data.ancestors, map) != 0) throw std::bad_alloc();
}

void mark_hard_entities(hard_entity_marker& marker, const zorv::dense1D<unsigned>& nodes,
                        const zorv::dense2D<unsigned>& edges, bool with_reverse_set, std::size_t node_count) {
  brindor::clear_hard_entity_marker(marker);
  auto is_node = [node_count](std::uint32_t v) { return v < node_count && v < hard_entity_marker::FREE_ID; };
  // NONE stands for "no valid id seen yet", which keeps id 0 distinguishable from an empty input.
  std::uint32_t top = NONE;
  auto see = [&](std::uint32_t v) {
    if (is_node(v) && (top == NONE || v > top)) top = v;
  };
  for (std::size_t i = 0; i < nodes.size(); ++i) see(nodes[i]);
  for (std::size_t j = 0; j < edges.cols(); ++j)
    for (std::size_t i = 0; i < edges.rows(); ++i) see(edges(i, j));
  // The bits are reserved in one go before any mark is set: a largest id of 99 asks for 99 + 1 +
  // 32 = 132 bits.
  if (top != NONE && !marker.node_flags.reserve(std::size_t(top) + 1 + SPARE_MARK_BITS)) throw std::bad_alloc();
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (is_node(nodes[i])) brindor::mark_node(marker, nodes[i]);
  // With fewer than two rows there is no second end to read, so only the listed nodes are marked.
  if (edges.rows() < 2) return;
  for (std::size_t j = 0; j < edges.cols(); ++j) {
    const std::uint32_t a = edges(0, j), b = edges(1, j);
    if (is_node(a) && is_node(b)) {
      brindor::mark_edge(marker, a, b, with_reverse_set);
    } else {
      // An edge with one unusable end is not entered, but its usable end still becomes a hard
      // node.
      if (is_node(a)) brindor::mark_node(marker, a);
      if (is_node(b)) brindor::mark_node(marker, b);
    }
  }
}

void prepare_hard_entities_T3(Delaunay_T3& engine, mesher::data_type& data, bool with_reverse_set) {
  if (interrupted_T3(engine)) return;
  hard_entity_marker& marks = engine.hard_marks;
  mark_hard_entities(marks, data.isolated_nodes, data.connectB, with_reverse_set, engine.node_slots());
  // The box starts inverted so that the first hard node replaces all four bounds. The bounding box
  // reads the flag words, so the marking above has to come first.
  data.box_min[0] = data.box_min[1] = DBL_MAX;
  data.box_max[0] = data.box_max[1] = -DBL_MAX;
  brindor::bounding_box_of_flagged(
      std::span<const std::uint32_t>(marks.node_flags.words(), marks.node_flags.word_count()),
      marks.node_flags.size(), engine.pos.matrix, std::span<double, 2>(data.box_min),
      std::span<double, 2>(data.box_max));
  data.hard_nodes_in = static_cast<std::uint32_t>(marks.marked_count);
  data.hard_edges_in = static_cast<std::uint32_t>(marks.hard_edge_count());
  // The limit is compared with distinct hard nodes, as a node shared by several edges is marked
  // once. The counts and the box are already stored when the error is recorded.
  if (marks.marked_count > engine.settings.nodes_limit)
    record_T3(engine, status_id::insufficient_nodes_limit, t3_lines::HARD_NODES_LIMIT);
}

void init_node_metrics_T3(Delaunay_T3& engine, mesher::data_type& data, const zorv::dense1D<unsigned>& order,
                          bool background, brindor::metric_sources_T3& sources) {
  if (interrupted_T3(engine)) return;
  const std::size_t n = engine.node_slots();
  try {
    zorv::dense2D<double> zero;
    if (!zero.resize(3, n, 0.0)) throw std::bad_alloc();
    engine.metrics = zero;  // storage of its own: no other holder's metrics are touched
  } catch (const std::bad_alloc&) {
    record_T3(engine, status_id::system_memory_error, t3_lines::METRICS);
    return;
  }
  const zorv::dense2D<unsigned> edges = kept_edges(data.connectB, data.discarded_edges);
  double bound = brindor::BOUNDARY_SIZE_VARIATION;
  zorv::dense1D<double> sizes;
  // A false result alone is not treated as a failure: it is one only when `sizes` is also shorter
  // than the node slots. Otherwise the sizes are used as they stand.
  if (!brindor::boundary_node_sizes(bound, engine.pos.matrix, edges, sizes) && sizes.size() < n) {
    record_T3(engine, status_id::system_memory_error, t3_lines::METRICS);
    return;
  }
  brindor::metrics_from_sizes(engine.metrics, sizes);
  // This follows the boundary sizes so that a valid metric given by the caller takes precedence
  // over one derived from edge lengths. Engine node k reads input column order[k].
  brindor::copy_valid_metrics(engine.metrics, data.metrics, order);
  if (background) {
    zorv::dense1D<unsigned> hard;
    brindor::append_set_bits(engine.hard_marks.node_flags, brindor::back_insert_u32(hard));
    brindor::metrics_from_background_T3(sources.background_metric_source(), engine.pos.matrix, hard,
                                        engine.metrics);
  }
}

void reserve_for_refinement_T3(Delaunay_T3& engine, std::uint64_t extra_nodes) {
  if (interrupted_T3(engine)) return;
  const mesher::settings_type& s = engine.settings;
  const std::uint64_t hard = engine.hard_marks.marked_count;
  if (reserve_for(engine, s.max_gradation, s.uniform_metric, hard, extra_nodes)) return;
  // The second try makes sense only if the first had a finite gradation, as it would otherwise
  // repeat the same request. Passing DBL_MAX also disables the uniform-metric shortcut in
  // `spread_fits_ids`, so without a node limit the spread is now checked against the id range.
  if (s.max_gradation < DBL_MAX && brindor::metric_is_valid(s.uniform_metric) &&
      reserve_for(engine, DBL_MAX, s.uniform_metric, hard, extra_nodes))
    return;
  record_T3(engine, status_id::system_memory_error, t3_lines::RESERVE_REFINEMENT);
}

void check_hard_entities_T3(Delaunay_T3& engine, mesher::data_type& data, bool boundary_verdicts) {
  const std::int32_t err = data.error_code;
  // After these errors the colours and marks may not describe a finished front, so the lists
  // already in the record are left untouched.
  if (err == DATA_ERROR_CODE || err == SETTINGS_ERROR_CODE || err == MEMORY_ERROR_CODE) return;
  data.discarded_nodes.clear_hard();
  data.bad_edges.clear_hard();
  data.discarded_edges.clear_hard();

  const hard_entity_marker& marks = engine.hard_marks;
  const std::size_t bits = marks.node_flags.size();
  // The scan visits only the set bits and ends when `find_next` returns a position at or past the
  // size. The list therefore comes out in increasing order without repeats.
  for (std::size_t v = marks.node_flags.find_next(0); v < bits; v = marks.node_flags.find_next(v + 1))
    if (!node_inside(engine, static_cast<std::uint32_t>(v))) data.discarded_nodes.push_back(static_cast<unsigned>(v));

  const zorv::dense2D<unsigned>& B = data.connectB;
  if (B.rows() >= 2) {
    zorv::dense1D<unsigned> list;
    for (std::size_t j = 0; j < B.cols(); ++j) {
      const std::uint32_t a = B(0, j), b = B(1, j);
      // A collapsed edge or one with a missing end is no edge of the mesh, so it is reported
      // neither as discarded nor as bad.
      if (a == b || a == NONE || b == NONE) continue;
      if (!edge_inside(engine, a, b, list)) data.discarded_edges.push_back(static_cast<unsigned>(j));
      // This test is independent of the one above, so a column can appear in both lists.
      if (engine.kernel_marks.edge_set.contains(a, b)) data.bad_edges.push_back(static_cast<unsigned>(j));
    }
  }

  const bool node_conflicts = engine.kernel_marks.marked_count != 0;
  const bool edge_conflicts = !engine.kernel_marks.edge_set.empty();
  // The strict errors are recorded ahead of the warnings, because a code already set keeps the
  // later warnings out. Without the strict flag the same conflicts end as warnings, and if both
  // kinds occur the node warning stands.
  if (engine.settings.strict_constraints_flag) {
    if (node_conflicts) record_T3(engine, status_id::node_error, t3_lines::NODE_ERROR);
    if (edge_conflicts) record_T3(engine, status_id::edge_error, t3_lines::EDGE_ERROR);
  }
  // The first warning that applies stands (a warning is recorded only when no code is set).
  const bool boundary = boundary_verdicts && B.size() != 0;
  if (node_conflicts) record_T3(engine, status_id::node_in_hard_entity_warning, t3_lines::NODE_IN_ENTITY);
  if (edge_conflicts) record_T3(engine, status_id::edge_intersection_warning, t3_lines::EDGE_INTERSECTION);
  if (boundary && data.area == 0.0) record_T3(engine, status_id::boundary_not_watertight, t3_lines::NOT_WATERTIGHT);
  if (!data.discarded_nodes.empty()) record_T3(engine, status_id::node_outside_warning, t3_lines::NODE_OUTSIDE);
  if (!data.discarded_edges.empty()) record_T3(engine, status_id::edge_outside_warning, t3_lines::EDGE_OUTSIDE);
  if (boundary && data.orientation == 0)
    record_T3(engine, status_id::boundary_poorly_oriented, t3_lines::POORLY_ORIENTED);
}

void export_triangles_T3(Delaunay_T3& engine, mesher::data_type& data, std::size_t N0, unsigned line) {
  if (!brindor::export_mesh_to_data(engine, data, N0)) record_T3(engine, status_id::system_memory_error, line);
  // A matrix with no entries may have any row count, so it is replaced by a 3 x 0 one; this also
  // happens after a failed export that left the matrix empty.
  if (data.connectM.size() == 0) data.connectM = zorv::dense2D<unsigned>(TRIANGLE_ROWS, 0);
  if (data.neighbors.size() == 0) data.neighbors = zorv::dense2D<unsigned>(TRIANGLE_ROWS, 0);
}

double mesh_area2_T3(const Delaunay_T3& engine) noexcept {
  return brindor::total_area_T3(engine.pos.matrix, engine.connectivity.matrix, engine.colors);
}

brindor::metric_fix_context<3> metric_fix_context_T3(Delaunay_T3& engine, brindor::metric_sources_T3& sources) {
  brindor::metric_fix_context<3> ctx;
  // The context keeps the addresses of the engine and of the background source, so it must not
  // outlive either of them.
  ctx.store = &engine;
  ctx.background = &sources.background_metric_source();
  ctx.uniform_metric = engine.settings.uniform_metric;
  ctx.max_gradation = engine.settings.max_gradation;
  // Without a task the interruption test keeps its default state, since there is nothing to ask.
  if (engine.task) ctx.interrupted = brindor::interruption_of(*engine.task);
  ctx.triangulate = point_cloud_triangulation_T3();
  return ctx;
}

void rebuild_repulsive_quadtree_T3(Delaunay_T3& engine, const mesher::data_type& data) {
  if (data.error_code != 0) return;
  brindor::build_node_quadtree_T3(engine, data.repulsive_points, false, true);
}

void set_hard_counts_out_T3(mesher::data_type& data) noexcept {
  // The counts are unsigned, so each subtraction is guarded and stops at zero instead of wrapping:
  // 5 in and 2 discarded give 3, while 1 in and 2 discarded give 0. `discarded_edges` lists
  // columns, so an edge given twice can appear in it twice.
  const std::size_t dn = data.discarded_nodes.size(), de = data.discarded_edges.size();
  data.hard_nodes_out = data.hard_nodes_in > dn ? data.hard_nodes_in - static_cast<std::uint32_t>(dn) : 0;
  data.hard_edges_out = data.hard_edges_in > de ? data.hard_edges_in - static_cast<std::uint32_t>(de) : 0;
}

}  // namespace durmont
