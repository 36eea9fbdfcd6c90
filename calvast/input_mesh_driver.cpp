// The quad engine's input-mesh driver (mode 1) with its orientation flip and conformity
// check.
#include "calvast/input_mesh_driver.h"

#include <cstddef>
#include <chrono>
#include <new>
#include <utility>

#include "brindor/status_codes.h"
#include "calvast/driver_steps.h"
#include "calvast/finalize_export.h"
#include "calvast/point_cloud_driver.h"
#include "gandrel/mesh_tools_2d.h"
#include "measures/background_mesh.h"
#include "measures/element_geometry.h"
#include "measures/metric_algebra.h"
#include "measures/mesh_figures.h"
#include "measures/node_metrics.h"
#include "measures/store_qualities.h"
#include "mesh/edge_pair_set.h"
#include "mesh/append_helpers.h"
#include "mesh/boundary_edges.h"
#include "mesh/element_ops.h"
#include "mesh/node_quadtree.h"
#include "optim/regularize.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = store_ids::NONE;
constexpr std::size_t ROWS = 4;
constexpr std::size_t TRIANGLE_NODES = 3;
constexpr std::int32_t STEP_INITIALIZATION = 0;
constexpr std::int32_t STEP_REGULARIZE = 4;
constexpr const char* TEXT_INITIALIZATION = "Initialization.\n";
constexpr const char* TEXT_REGULARIZE = "Regularize mesh.\n";
constexpr const char* TEXT_FINALIZE = "Finalize mesh.\n";
// Strict-quad option of the mode-1 regularisation.
constexpr bool STRICT_QUAD_OFF = false;

// Seconds of a clock that never steps back.
double clock_seconds_Q4() noexcept {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<double>(us) * 1e-6;
}

bool is_triangle(const unsigned* c) noexcept { return c[3] == NONE; }

// Edge k of an element in its own orientation: a quadrangle's from node k to k + 1, a
// triangle's opposite node k.
void element_edge(const unsigned* c, unsigned k, std::uint32_t& a, std::uint32_t& b) noexcept {
  if (is_triangle(c)) {
    a = c[(k + 1) % 3];
    b = c[(k + 2) % 3];
  } else {
    a = c[k];
    b = c[(k + 1) % 4];
  }
}

void send_text(const Delaunay_Q4& engine, const char* text) {
  if (engine.settings.display_hdl) engine.settings.display_hdl(engine.settings.pass_thru, 0, text);
}

bool interrupted(Delaunay_Q4& engine) { return engine.task && engine.task->interrupted(); }

void record(Delaunay_Q4& engine, status_id id, unsigned line) noexcept {
  if (engine.task) engine.task->record(id, source_unit::delaunay_q4, line);
}

void close_step(Delaunay_Q4& engine, std::int32_t i) {
  if (engine.task) engine.task->step_done(i, true);
}

// The caller's elements and colours can be loaded (see the header comment).
bool input_mesh_valid(const mesher::data_type& data, std::size_t N) noexcept {
  const zorv::dense2D<unsigned>& C = data.connectM;
  if (C.rows() != ROWS) return false;
  for (std::size_t j = 0; j < C.cols(); ++j) {
    for (std::size_t i = 0; i < TRIANGLE_NODES; ++i)
      if (C(i, j) >= N) return false;
    if (C(3, j) >= N && C(3, j) != NONE) return false;
  }
  if (data.colors.empty()) return true;
  if (data.colors.size() != C.cols()) return false;
  for (std::size_t j = 0; j < data.colors.size(); ++j)
    if (!is_subdomain_color(data.colors[j])) return false;
  return true;
}

// Every column as an element of colour 0 and quality 0; false after a memory failure (no
// element added then).
bool load_elements(Delaunay_Q4& engine, const zorv::dense2D<unsigned>& C) {
  const std::size_t live = engine.element_slots() - engine.connectivity.free_count();
  const std::size_t need = live + C.cols();
  const std::size_t capacity = engine.connectivity.col_capacity();
  if (need > capacity) {
    const std::size_t room = need > 2 * capacity ? need : 2 * capacity;
    if (!reserve_elements_Q4(engine, room)) return false;
  }
  for (std::size_t j = 0; j < C.cols(); ++j) {
    const std::uint32_t nodes[4] = {C(0, j), C(1, j), C(2, j), C(3, j)};
    if (new_element_Q4(engine, nodes, 0, 0.0) == NONE) return false;
  }
  return true;
}

// Half the sum of the doubled signed areas of the live elements: the cross product of the
// diagonals for a quadrangle, the triangle's own for a triangle.
double signed_mesh_area(const Delaunay_Q4& engine) noexcept {
  double sum = 0.0;
  const zorv::dense2D<double>& P = engine.pos.matrix;
  for (std::size_t e = 0; e < engine.element_slots(); ++e) {
    if (engine.colors[e] == store_ids::FREE_SLOT) continue;
    const unsigned* c = engine.element_nodes(e);
    if (is_triangle(c)) {
      sum += signed_area_T3(P, c[0], c[1], c[2]);
    } else {
      const double* p0 = P.col(c[0]);
      const double* p1 = P.col(c[1]);
      const double* p2 = P.col(c[2]);
      const double* p3 = P.col(c[3]);
      sum += (p2[0] - p0[0]) * (p3[1] - p1[1]) - (p2[1] - p0[1]) * (p3[0] - p1[0]);
    }
  }
  return 0.5 * sum;
}

// The colour interfaces (or the boundary) become hard edges; when that added any, connectB
// is replaced, in storage of its own, by every hard edge.
void harden_input_boundary(Delaunay_Q4& engine, mesher::data_type& data) {
  zorv::dense2D<unsigned> E(2, 0);
  int r = EDGE_TABLE_OK;
  if (!data.colors.empty()) {
    for (std::size_t j = 0; j < data.colors.size(); ++j) engine.colors[j] = data.colors[j];
    r = get_color_interfaces_mixed(engine.connectivity.matrix, engine.neighbors.matrix, engine.colors, false, E);
  } else {
    r = get_boundary_edges_mixed(engine.connectivity.matrix, engine.neighbors.matrix, E);
  }
  if (r != EDGE_TABLE_OK) throw std::bad_alloc();
  hard_entity_marker& marks = engine.hard_marks;
  const std::size_t before = marks.hard_edge_count();
  for (std::size_t j = 0; j < E.cols(); ++j) mark_edge(marks, E(0, j), E(1, j), false);
  if (marks.hard_edge_count() > before) {
    zorv::dense2D<unsigned> edges(2, 0);
    const int n = append_edge_list(marks.edge_set, edges);
    if (n < 0) throw std::bad_alloc();
    if (n != 0 && append_edge_list(marks.reverse_set, edges) < 0) throw std::bad_alloc();
    data.connectB = edges;
  }
  data.hard_nodes_in = static_cast<std::uint32_t>(marks.marked_count);
  data.hard_edges_in = static_cast<std::uint32_t>(marks.hard_edge_count());
  // The domain box covers the boundary just marked: a background mesh is checked against it.
  set_hard_box_Q4(engine, data);
}

// Node metrics of the loaded mesh: initial metrics, then the fix-up of the invalid ones.
void prepare_input_metrics(Delaunay_Q4& engine, mesher::data_type& data, bool uniform_valid) {
  const bool background =
      engine.task && setup_background_mesh_Q4(engine.background_source, engine, data, *engine.task) != 0;
  init_node_metrics_Q4(engine, data, zorv::dense1D<unsigned>(), background);
  metric_fix_context<4> ctx;
  ctx.store = &engine;
  ctx.background = engine.background_source.manager();
  ctx.uniform_metric = engine.settings.uniform_metric;
  ctx.max_gradation = engine.settings.max_gradation;
  if (engine.task) ctx.interrupted = interruption_of(*engine.task);
  ctx.triangulate = point_cloud_triangulation_Q4();
  fix_invalid_metrics_Q4(ctx, background, uniform_valid);
  if (data.error_code == 0) build_node_quadtree_Q4(engine, data.repulsive_points, false, true);
}

// The line of the triangle mesher's message for hard edges left out of the mesh, which
// mode 1 raises for the caller's hard edges that are no edge of its mesh.
constexpr unsigned EDGES_LEFT_OUT_LINE = 908;

// The hard edges of connectB that no live element has as an edge are left out: their
// columns go to discarded_edges, they stop counting as hard edges, and the warning -13
// says so. A mesh that is not conforming is not examined.
void discard_missing_hard_edges(Delaunay_Q4& engine, mesher::data_type& data) {
  const zorv::dense2D<unsigned>& B = data.connectB;
  if (data.error_code != 0 || B.rows() < 2 || B.cols() == 0) return;
  const std::size_t n = engine.node_slots();
  edge_pair_set missing;
  for (std::size_t j = 0; j < B.cols(); ++j)
    if (B(0, j) != B(1, j) && B(0, j) < n && B(1, j) < n) missing.insert(B(0, j), B(1, j));
  for (std::size_t e = 0; e < engine.element_slots() && !missing.empty(); ++e) {
    if (!is_subdomain_color(engine.colors[e])) continue;
    const unsigned* c = engine.element_nodes(e);
    for (unsigned k = 0; k < (is_triangle(c) ? 3u : 4u); ++k) {
      std::uint32_t a, b;
      element_edge(c, k, a, b);
      missing.erase(a, b);
    }
  }
  if (missing.empty()) return;
  for (std::size_t j = 0; j < B.cols(); ++j) {
    if (!missing.contains(B(0, j), B(1, j))) continue;
    data.discarded_edges.push_back(static_cast<unsigned>(j));
    (void)erase_hard_edge(engine.hard_marks, B(0, j), B(1, j));
  }
  if (engine.task) engine.task->record(status_id::edge_outside_warning, source_unit::delaunay_t3, EDGES_LEFT_OUT_LINE);
}

}  // namespace

void flip_orientation_Q4(Delaunay_Q4& engine) noexcept {
  zorv::dense2D<unsigned>& C = engine.connectivity.matrix;
  zorv::dense2D<unsigned>& V = engine.neighbors.matrix;
  const bool with_neighbors = V.cols() == C.cols() && V.rows() == ROWS;
  for (std::size_t e = 0; e < C.cols(); ++e) {
    unsigned* c = C.col(e);
    const bool triangle = is_triangle(c);
    std::swap(c[0], c[2]);
    if (!with_neighbors) continue;
    unsigned* v = V.col(e);
    if (triangle) {
      std::swap(v[0], v[2]);
    } else {
      std::swap(v[0], v[1]);
      std::swap(v[2], v[3]);
    }
  }
}

bool check_input_elements_Q4(const Delaunay_Q4& engine) noexcept {
  const zorv::dense2D<unsigned>& V = engine.neighbors.matrix;
  const std::size_t E = engine.element_slots();
  if (E == 0) return true;
  if (V.cols() != E || V.rows() != ROWS) return false;
  for (std::size_t e = 0; e < E; ++e) {
    if (engine.colors[e] == store_ids::FREE_SLOT) continue;
    const unsigned* ce = engine.element_nodes(e);
    for (unsigned k = 0; k < ROWS; ++k) {
      const std::uint32_t f = V(k, e);
      if (f == NONE) continue;
      if (f >= E || engine.colors[f] == store_ids::FREE_SLOT) return false;
      unsigned kf = ROWS;
      for (unsigned i = 0; i < ROWS; ++i)
        if (V(i, f) == e) {
          kf = i;
          break;
        }
      if (kf == ROWS) return false;
      const unsigned* cf = engine.element_nodes(f);
      if ((is_triangle(ce) && k == 3) || (is_triangle(cf) && kf == 3)) return false;
      std::uint32_t a, b, c, d;
      element_edge(ce, k, a, b);
      element_edge(cf, kf, c, d);
      if (a != d || b != c) return false;
    }
  }
  return true;
}

void input_mesh_driver_Q4(Delaunay_Q4& engine, mesher::data_type& data) {
  const std::size_t N = data.pos.cols();
  const mesher::settings_type& s = engine.settings;
  const bool uniform_valid = metric_is_valid(s.uniform_metric);
  if (data.connectM.size() == 0) return;
  if (!input_mesh_valid(data, N)) {
    // Nothing is loaded: the record keeps the caller's mesh as it was given.
    record(engine, status_id::data_error, input_mesh_lines::INPUT_DATA);
    return;
  }

  send_text(engine, TEXT_INITIALIZATION);
  copy_input_Q4(engine, data, data.metrics);

  bool flipped = false;
  if (data.error_code == 0) {
    if (!load_elements(engine, data.connectM)) {
      record(engine, status_id::system_memory_error, input_mesh_lines::RESERVE_ELEMENTS);
    } else {
      data.area = signed_mesh_area(engine);
      if (data.area < 0.0) {
        flip_orientation_Q4(engine);
        data.area = -data.area;
        flipped = true;
      }
      build_node_elements_Q4(engine);
      // A mesh whose sides cannot be paired keeps its neighbour table of NONE entries; it
      // is as non-conforming as one whose pairs are read the wrong way.
      if (!build_neighbors_Q4(engine) || !check_input_elements_Q4(engine))
        record(engine, status_id::non_conformal_input_mesh, input_mesh_lines::NON_CONFORMAL);
    }
  }

  setup_hard_entities_Q4(engine, data, false);
  if (!interrupted(engine)) harden_input_boundary(engine, data);
  prepare_input_metrics(engine, data, uniform_valid);
  data.Qmin_in = update_element_qualities_Q4(engine, true);
  close_step(engine, STEP_INITIALIZATION);

  const double optim_start = clock_seconds_Q4();
  if (s.optim_level > 0 && !interrupted(engine)) {
    send_text(engine, TEXT_REGULARIZE);
    regularize_Q4(engine, s.optim_level, s.all_quad_flag, STRICT_QUAD_OFF, data.background_mesh.size() != 0,
                  s.shape_quality_weight, s.quad_weight, engine.task ? engine.task->step_task(STEP_REGULARIZE) : zorv::Ptr<task_Q4>());
  }
  close_step(engine, STEP_REGULARIZE);
  data.optim_time = clock_seconds_Q4() - optim_start;
  discard_missing_hard_edges(engine, data);

  if (data.error_code == 0) send_text(engine, TEXT_FINALIZE);
  if (engine.element_slots() > engine.connectivity.free_count()) {
    const qmin_verdict verdict = set_final_qmin(engine, data);
    if (verdict == qmin_verdict::degenerate)
      record(engine, status_id::degenerated_element, input_mesh_lines::DEGENERATED);
    if (verdict != qmin_verdict::acceptable) record(engine, status_id::shape_quality_warning, input_mesh_lines::POOR_QUALITY);
  }

  release_work_Q4(engine, N);
  std::uint32_t nQ4 = 0;
  finalize_permute_Q4(engine, nQ4);
  fill_edge_length_figure_Q4(engine, data.histo_Qh, s.compute_Qh_flag && !interrupted(engine));
  if (flipped) flip_orientation_Q4(engine);
  export_mesh_Q4(engine, data, 0, input_mesh_lines::EXPORT_MEMORY);

  const std::uint32_t nefs = data.nefs;
  if (nQ4 > nefs) nQ4 = nefs;
  data.nefs_Q4 = nQ4;
  data.nefs_T3 = nefs - nQ4;
  double triangles_area = 0.0;
  if (data.connectM.rows() == ROWS) {
    const zorv::dense2D<unsigned> T = data.connectM.sub_matrix(0, nQ4, TRIANGLE_NODES, nefs - nQ4);
    (void)zorv::gandrel2d::area(data.pos, T, triangles_area);
  }
  // The returned mesh has the caller's orientation; its triangles count with the area's sign.
  data.area_T3 = flipped ? -triangles_area : triangles_area;
  data.area_Q4 = data.area - data.area_T3;
}

}  // namespace brindor
