// The quad driver from a boundary (mode 0): initialisation, the structured grid, the
// unstructured mesh through the inner triangle mesher, the choice between them and the
// common end (see boundary_driver.h).
//
// The driver keeps the values of one run in a `boundary_run` on its frame. These choices
// keep the record truthful:
// - A grid that is not the result is taken out of the store before the triangle mesher
//   runs, so the triangle mesher never sees its interior nodes and the coarse pass starts
//   from the same node set; a grid that later wins is built again from the boundary.
// - The quadrangle count starts again when a triangle mesh is installed, so a rejected
//   grid's count never reaches the all-quad tests.
// - The triangle run reports its progress within its step's share of the run's window,
//   whatever the window is.
// - When a grid replaces the unstructured mesh, the warnings of the discarded mesh go with
//   it; only an interruption stays, with its name.
// - A grid node whose metric repair was cut short keeps the metric the grid gave it.
// - A run that produced no element fails as degenerated, unless it was interrupted
//   before anything was built.
// - A failure after the export (the metrics cannot be put back in the caller's order), or
//   a store that never received the caller's points, leaves the record without elements,
//   with the caller's points and metrics as given.
#include "calvast/boundary_driver.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>

#include "brindor/status_codes.h"
#include "brindor/status_record.h"
#include "calvast/boundary_analysis.h"
#include "calvast/driver_steps.h"
#include "calvast/finalize_export.h"
#include "calvast/inner_mesher_bridge.h"
#include "calvast/install_mesh.h"
#include "calvast/point_cloud_driver.h"
#include "calvast/structured_mesh.h"
#include "convert/all_quad_driver.h"
#include "convert/quad_dominant_driver.h"
#include "convert/quad_split_map.h"
#include "felmora/triangle_mesher_records.h"
#include "gandrel/mesh_tools_2d.h"
#include "gandrel/element_type.h"
#include "gandrel/structured_grids.h"
#include "measures/background_mesh.h"
#include "measures/metric_algebra.h"
#include "measures/mesh_figures.h"
#include "measures/node_metrics.h"
#include "mesh/compaction.h"
#include "mesh/element_ops.h"
#include "mesh/hard_entity_marker.h"
#include "mesh/mesh_store.h"
#include "optim/regularize.h"
#include "optim/relocate_nodes.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

namespace {

using lines = boundary_driver_lines;
using texts = boundary_driver_texts;

constexpr std::uint32_t NONE = store_ids::NONE;
// The boundary is renumbered from this many edges on.
constexpr std::size_t RENUMBER_MIN_EDGES = 5;

// Steps of the run's progress bar used by this driver.
constexpr std::int32_t STEP_INITIALIZATION = 0;
constexpr std::int32_t STEP_TRIANGLES = 2;
constexpr std::int32_t STEP_CONVERSION = 3;
constexpr std::int32_t STEP_REGULARIZATION = 4;

// Variants of the inner triangle run.
constexpr bool ORDINARY_PASS = false;
constexpr bool COARSE_PASS = true;
// The coarse pass of the all-quad mesh reports no progress of its own.
constexpr double COARSE_PASS_RANGE = 0.0;

// Seconds with millisecond resolution from a clock that never steps back.
double clock_seconds() noexcept {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<double>(ms / 1000) + static_cast<double>(ms % 1000) * 0.001;
}

bool is_live(const mesh_store_Q4& store, std::size_t e) noexcept { return is_subdomain_color(store.colors[e]); }
bool is_triangle(const mesh_store_Q4& store, std::size_t e) noexcept { return store.element_nodes(e)[3] == NONE; }

bool has_live_element(const mesh_store_Q4& store) noexcept {
  for (std::size_t e = 0; e < store.element_slots(); ++e)
    if (is_live(store, e)) return true;
  return false;
}

// Live quadrangles and triangles of the store.
struct element_counts {
  std::uint32_t quadrangles = 0;
  std::uint32_t triangles = 0;
};
element_counts count_elements(const mesh_store_Q4& store) noexcept {
  element_counts c;
  for (std::size_t e = 0; e < store.element_slots(); ++e) {
    if (!is_live(store, e)) continue;
    if (is_triangle(store, e))
      ++c.triangles;
    else
      ++c.quadrangles;
  }
  return c;
}

// Element slots whose fourth node is set.
std::uint32_t quadrangle_slots(const mesh_store_Q4& store) noexcept {
  std::uint32_t n = 0;
  for (std::size_t e = 0; e < store.element_slots(); ++e)
    if (!is_triangle(store, e)) ++n;
  return n;
}

// Empties a table; without memory for a new empty body, the view alone is emptied.
template <class Table>
void empty_table(Table& t) noexcept {
  try {
    t.clear_hard();
  } catch (...) {
    t.clear();
  }
}

// ---- conversion and optimisation services ----

// Conversion of the triangles into a quad-dominant mesh, in the task of the conversion step
// (this one is built: the converter's pairing pass).
void convert_quad_dominant_step(Delaunay_Q4& engine, bool background, task_Q4& task, std::uint32_t& nQ4) {
  std::uint64_t quads = 0;
  convert_quad_dominant(engine, engine.settings.all_quad_flag, background, quads, task.step_task(STEP_CONVERSION));
  nQ4 = static_cast<std::uint32_t>(quads);
}

// Conversion of the coarse triangle mesh into quadrangles only, split through the middle
// nodes of the coarse edges; the split map is the driver's, read again by the relocation.
void convert_all_quad_step(Delaunay_Q4& engine, const zorv::dense2D<unsigned>& coarse_edges,
                           const zorv::dense1D<unsigned>& middle_nodes, quad_split_map& split_map,
                           std::int32_t orientation, bool bg, std::uint32_t& nQ4) {
  std::uint64_t quads = 0;
  convert_all_quad(engine, coarse_edges, middle_nodes, split_map, orientation, bg, quads,
                   engine.task->step_task(STEP_CONVERSION));
  nQ4 = static_cast<std::uint32_t>(quads);
}

// The smoothing-only optimisation after poor quadrangles were split, in the task of the
// regularisation step: only the nodes of no quadrangle move.
void smooth_after_split(Delaunay_Q4& engine) {
  const zorv::Ptr<task_Q4> task = engine.task ? engine.task->step_task(STEP_REGULARIZATION) : zorv::Ptr<task_Q4>();
  smoothing_run_Q4(engine, engine.background_source.manager() != nullptr, task);
}

// ---- the run ----

class boundary_run {
 public:
  boundary_run(Delaunay_Q4& engine, mesher::data_type& data)
      : engine_(engine),
        data_(data),
        s_(engine.settings),
        task_(*engine.task),
        N_(data.pos.cols()),
        caller_metrics_(data.metrics),
        renumber_(engine.renumber_flag && data.connectB.cols() >= RENUMBER_MIN_EDGES),
        uniform_valid_(s_.refine_flag && metric_is_valid(s_.uniform_metric)),
        analysis_(engine.pos.matrix, engine.hard_marks),
        split_map_(engine) {}

  void initialise();
  // The grid and the unstructured mesh, up to the choice between them.
  void mesh();
  void finish();

 private:
  void send(unsigned level, const char* text) const {
    if (s_.display_hdl) s_.display_hdl(s_.pass_thru, level, text);
  }
  void record(status_id id, unsigned line) noexcept { task_.record(id, source_unit::delaunay_q4, line); }
  bool interrupted() { return task_.interrupted(); }

  void load_nodes();
  bool grid_mesh();
  double score_grid();
  void repair_grid_metrics();
  void drop_mesh();
  void unstructured_mesh();
  void coarse_pass();
  void prepare_coarse_record();
  bool install_inner_mesh();
  void compare_with_grid();
  void replace_by_grid();
  void clear_status_of_discarded_mesh() noexcept;
  void regularize();
  void final_quality();
  void hard_entities_out();
  void caller_numbering(bool exported);
  void discard_exported_mesh() noexcept;
  void release_store_tables() noexcept;
  void element_figures();

  Delaunay_Q4& engine_;
  mesher::data_type& data_;
  mesher::settings_type& s_;
  task_Q4& task_;

  const std::size_t N_;        // the caller's points
  const zorv::dense2D<double> caller_metrics_;  // the caller's metrics as given
  const bool renumber_;        // nodes enter in the boundary graph order
  const bool uniform_valid_;   // refinement with a valid uniform metric
  bool bg_ = false;            // a background mesh is installed
  std::size_t nodes_before_ = 0;  // node slots after the initialisation
  zorv::dense1D<unsigned> order_, rank_;
  boundary_analysis analysis_;
  zorv::dense1D<unsigned> grid_loop_;
  zorv::dense2D<unsigned> coarse_edges_;
  zorv::dense1D<unsigned> middle_nodes_;
  quad_split_map split_map_;  // filled by the all-quad pass, read by the relocation
  durmont::mesher::data_type inner_;
  double g_ = 0.0;         // the grid's score
  bool grid_ok_ = false;   // a grid scoring above 1e-12 is at hand
  bool grid_built_ = false;
  std::size_t grid_first_ = 0;  // metric columns before the grid's own nodes
  std::uint32_t nQ4_ = 0;  // quadrangles of the current mesh
  double mesh_start_ = 0.0;
};

// ---- initialisation ----

void boundary_run::load_nodes() {
  if (renumber_) {
    if (data_.connectM.reserved_overlaps(data_.background_mesh)) data_.connectM.clear_hard();
    renumber_nodes_Q4(engine_, data_, N_, order_, rank_);
    const zorv::dense2D<double> metrics = data_.metrics;
    if (!add_nodes_by_ids_Q4(engine_, data_.pos, metrics, order_))
      record(status_id::system_memory_error, lines::NODES_MEMORY);
    renumber_data_nodes_Q4(engine_, data_, rank_);
  } else {
    copy_input_Q4(engine_, data_, data_.metrics);
  }
}

void boundary_run::initialise() {
  send(texts::STEP_LEVEL, texts::INITIALIZATION);
  mesh_start_ = clock_seconds();
  load_nodes();
  setup_hard_entities_Q4(engine_, data_, true);
  bg_ = setup_background_mesh_Q4(engine_.background_source, engine_, data_, task_) != 0;
  nodes_before_ = engine_.node_slots();
  init_node_metrics_Q4(engine_, data_, order_, bg_);
  analyse_boundary(analysis_, grid_loop_, coarse_edges_, middle_nodes_);
  task_.step_done(STEP_INITIALIZATION, true);
}

// ---- structured grid ----

// Builds the grid of the boundary loop on copies of the store's tables and installs it.
bool boundary_run::grid_mesh() {
  grid_tables grid;
  grid_first_ = engine_.metrics.cols();
  if (!build_grid_Q4(engine_.pos.matrix, engine_.metrics, grid_loop_, static_cast<std::uint32_t>(analysis_.side2),
                     data_.orientation, data_.area, task_.status(), grid))
    return false;
  mesh_install_tables t;
  t.pos = grid.pos;
  t.connectivity = grid.connectivity;
  t.metrics = grid.metrics;
  const int r = install_mesh_Q4(engine_, t);
  if (r == INSTALL_OK) return true;
  if (r == INSTALL_OUT_OF_MEMORY)
    record(status_id::system_memory_error_grid, grid_choice::MEMORY_LINE);
  else
    record(status_id::internal_error, grid_choice::TOOL_LINE);
  return false;
}

// The grid's nodes take their metric from the background mesh or the uniform metric. A
// node the repair leaves invalid (an interruption stops it) keeps the metric the grid gave
// it, so the grid is never measured with zero metrics. The grid's metrics follow from the
// boundary's by the grid's own interpolation, so where the grid's nodes start at the
// boundary's end a copy of the boundary columns is kept, and the grid's metrics are only
// built again when a node needs its own back.
void boundary_run::repair_grid_metrics() {
  zorv::dense2D<double>& M = engine_.metrics;
  const std::size_t first = nodes_before_ < M.cols() ? nodes_before_ : M.cols();
  const bool from_boundary = grid_first_ == first && M.rows() == 3;
  const std::size_t kept_first = from_boundary ? 0 : first;
  zorv::dense2D<double> kept;
  if (!kept.copy(M.sub_matrix(0, kept_first, M.rows(), from_boundary ? first : M.cols() - first)))
    throw std::bad_alloc();
  clear_metrics_from(M, first);
  metric_fix_context<4> ctx;
  ctx.store = &engine_;
  ctx.background = engine_.background_source.manager();
  ctx.uniform_metric = s_.uniform_metric;
  ctx.max_gradation = s_.max_gradation;
  ctx.interrupted = interruption_of(task_);
  ctx.triangulate = point_cloud_triangulation_Q4();
  fix_invalid_metrics_Q4(ctx, bg_, uniform_valid_);
  bool grid_metrics_built = !from_boundary;
  for (std::size_t j = first; j < M.cols(); ++j) {
    double* m = M.col(j);
    if (metric_is_valid(m[0], m[1], m[2])) continue;
    if (!grid_metrics_built) {
      const int r = zorv::gandrel2d::metrics_struct(grid_loop_, static_cast<std::uint32_t>(analysis_.side2), kept);
      if (r == zorv::gandrel::OUT_OF_MEMORY || kept.cols() != M.cols()) throw std::bad_alloc();
      grid_metrics_built = true;
    }
    const double* grid_metric = kept.col(j - kept_first);
    for (std::size_t i = 0; i < M.rows(); ++i) m[i] = grid_metric[i];
  }
}

// Score of the installed grid; the element qualities are refreshed.
double boundary_run::score_grid() {
  const bool metric_in_use = bg_ || uniform_valid_;
  if (metric_in_use) repair_grid_metrics();
  return score_grid_Q4(s_, metric_in_use, engine_.pos.matrix, engine_.metrics, engine_.connectivity.matrix,
                       engine_.colors, engine_.qualities, data_.histo_Qh);
}

// Back to the store of the initialisation: no element, only the nodes it held.
void boundary_run::drop_mesh() {
  clear_elements_Q4(engine_);
  remove_orphan_nodes(engine_, static_cast<std::uint32_t>(nodes_before_));
  compact_mesh_Q4(engine_);
}

// ---- unstructured mesh ----

// The triangle mesher's mesh into the quad store; the quadrangle count starts again.
bool boundary_run::install_inner_mesh() {
  if (!install_inner_mesh_Q4(engine_, inner_)) return false;
  // The store shares the record's element tables now: the record lets them go, so that
  // the store alone decides when their storage is released.
  empty_table(inner_.connectM);
  empty_table(inner_.neighbors);
  empty_table(inner_.colors);
  empty_table(inner_.ancestors);
  empty_table(inner_.shape_qualities);
  nQ4_ = 0;
  return true;
}

// The inner record of the coarse pass: the caller's points again, the coarse edges as its
// boundary, the middle nodes as repulsive points, and as hard nodes the isolated ones with
// the nodes of the zero-length boundary edges, middle nodes excepted. Its two node lists
// are lists of its own; the caller's keep their contents.
void boundary_run::prepare_coarse_record() {
  if (!inner_.pos.resize(2, nodes_before_) || !inner_.metrics.resize(3, nodes_before_, 0.0)) throw std::bad_alloc();
  inner_.clear_data_out();
  inner_.connectB = coarse_edges_;
  zorv::dense1D<unsigned> repulsive, isolated;
  if (!repulsive.copy(inner_.repulsive_points) || !isolated.copy(inner_.isolated_nodes)) throw std::bad_alloc();
  for (std::size_t i = 0; i < middle_nodes_.size(); ++i) repulsive.push_back(middle_nodes_[i]);
  const zorv::dense2D<unsigned>& B = data_.connectB;
  for (std::size_t j = 0; j < B.cols(); ++j)
    if (B(0, j) == B(1, j)) isolated.push_back(B(0, j));
  sorted_difference(middle_nodes_, isolated);
  inner_.repulsive_points = repulsive;
  inner_.isolated_nodes = isolated;
}

void boundary_run::coarse_pass() {
  prepare_coarse_record();
  if (!run_tria_mesher(engine_, inner_, COARSE_PASS, COARSE_PASS_RANGE)) return;
  install_inner_mesh();
  merge_inner_status_all_quad(inner_, middle_nodes_, data_);
  convert_all_quad_step(engine_, coarse_edges_, middle_nodes_, split_map_, data_.orientation, bg_, nQ4_);
}

void boundary_run::unstructured_mesh() {
  // The outputs of a grid that is not the result go; the figures of the input stay.
  if (grid_built_) drop_mesh();
  const std::uint32_t hard_nodes_in = data_.hard_nodes_in, hard_edges_in = data_.hard_edges_in;
  const double box_min[2] = {data_.box_min[0], data_.box_min[1]};
  const double box_max[2] = {data_.box_max[0], data_.box_max[1]};
  data_.clear_data_out();
  data_.connectM.clear_hard();
  data_.colors.clear_hard();
  data_.hard_nodes_in = hard_nodes_in;
  data_.hard_edges_in = hard_edges_in;
  for (int k = 0; k < 2; ++k) {
    data_.box_min[k] = box_min[k];
    data_.box_max[k] = box_max[k];
  }

  inner_.pos = engine_.pos.matrix;
  inner_.metrics = engine_.metrics;
  inner_.connectB = data_.connectB;
  inner_.isolated_nodes = data_.isolated_nodes;
  inner_.repulsive_points = data_.repulsive_points;
  inner_.background_mesh = data_.background_mesh;

  // The triangle run spans the share of the run's window that its step holds.
  const zorv::Ptr<zorv::progress_bar>& root = task_.root_bar();
  double range = 0.0;
  if (root && root->child_count() > static_cast<std::size_t>(STEP_TRIANGLES))
    range = root->child_weight(STEP_TRIANGLES) * root->child(STEP_TRIANGLES)->cap() * root->scale();
  const bool ran = run_tria_mesher(engine_, inner_, ORDINARY_PASS, range);
  task_.step_done(STEP_TRIANGLES, true);
  if (ran) {
    install_inner_mesh();
    merge_inner_status(inner_, data_);
  }

  if (!interrupted() && (!s_.all_quad_flag || inner_.nefs % 2 == 0)) convert_quad_dominant_step(engine_, bg_, task_, nQ4_);
  if (!interrupted() && s_.all_quad_flag && analysis_.pairing_ok && nQ4_ < engine_.element_slots()) coarse_pass();
  task_.step_done(STEP_CONVERSION, true);
}

void boundary_run::clear_status_of_discarded_mesh() noexcept {
  const status_fields& f = task_.status();
  const bool interruption = *f.warning_code == INTERRUPTION_CODE;
  task_.clear_error();
  *f.warning_code = 0;
  if (interruption) record_interruption(f);
}

void boundary_run::replace_by_grid() {
  clear_status_of_discarded_mesh();
  split_map_.clear();  // its node ids are those of the discarded mesh
  data_.discarded_edges.clear_hard();
  data_.discarded_nodes.clear_hard();
  data_.bad_edges.clear_hard();
  drop_mesh();
  grid_ok_ = grid_mesh();
  if (!grid_ok_) return;
  score_grid();
  nQ4_ = static_cast<std::uint32_t>(engine_.element_slots());
}

// A grid scoring above 1e-12 and below 0.5 against the unstructured mesh.
void boundary_run::compare_with_grid() {
  const element_counts c = count_elements(engine_);
  double quality_figure = 0.0;
  const double u = score_mesh_Q4(s_, engine_.pos.matrix, engine_.metrics, engine_.connectivity.matrix, engine_.colors,
                                 engine_.qualities, c.triangles, c.quadrangles, data_.histo_Qh, quality_figure);
  if (grid_replaces_mesh(g_, u, quality_figure))
    replace_by_grid();
  else
    grid_ok_ = false;
}

void boundary_run::mesh() {
  if (grid_is_tried(s_, data_, analysis_) && !interrupted()) {
    grid_built_ = grid_mesh();
    if (grid_built_) {
      g_ = score_grid();
      grid_ok_ = grid_is_candidate(g_);
      nQ4_ = static_cast<std::uint32_t>(engine_.element_slots());
      if (grid_is_final(g_)) return;
    }
  }
  if (interrupted()) return;
  unstructured_mesh();
  if (grid_ok_) compare_with_grid();
}

// ---- common end ----

void boundary_run::regularize() {
  const bool runs = has_live_element(engine_) && s_.optim_level > 0 && !interrupted();
  if (runs) {
    send(texts::STEP_LEVEL, texts::REGULARIZE);
    if (grid_ok_ && s_.all_quad_flag) {
      s_.node_inserting_flag = false;
      s_.node_removing_flag = false;
      s_.edge_swapping_flag = false;
    }
    relocate_nodes_stepwise(engine_, split_map_, s_.min_Q4_quality > STRICT_QUAD_QUALITY, bg_,
                            task_.step_task(STEP_REGULARIZATION));
    nQ4_ = quadrangle_slots(engine_);
  }
  if (!interrupted() && !s_.all_quad_flag && s_.edge_swapping_flag && split_bad_quads(engine_, nQ4_) > 0)
    smooth_after_split(engine_);
}

// Qmin and its verdict. A run that produced nothing has no acceptable quality either,
// unless an interruption stopped it before anything was built or the triangle mesher
// already said why (-14: the boundary encloses nothing or is poorly oriented).
void boundary_run::final_quality() {
  if (data_.error_code == 0) send(texts::STEP_LEVEL, texts::FINALIZE);
  const bool live = has_live_element(engine_);
  data_.Qmin = 0.0;
  const qmin_verdict verdict = live ? set_final_qmin(engine_, data_) : qmin_verdict::degenerate;
  if (verdict == qmin_verdict::degenerate) {
    const bool explained = data_.warning_code == INTERRUPTION_CODE ||
                           data_.warning_code == status_info(status_id::boundary_not_watertight).code;
    if (live || !explained) record(status_id::degenerated_element, lines::DEGENERATED_ELEMENT);
    collect_bad_boundary_edges(engine_, data_);
  } else if (verdict == qmin_verdict::poor) {
    record(status_id::shape_quality_warning, lines::SHAPE_QUALITY);
  }
  if (data_.error_code != 0) {
    clear_elements_Q4(engine_);
    data_.Qmin = 0.0;
    nQ4_ = 0;
  }
}

// After the export the record holds, or shares, every table it returns: the store lets go
// of its own, so that their storage goes as soon as the record's steps no longer need it
// and the renumbering works on tables the record alone holds. The hard marks stay.
void boundary_run::release_store_tables() noexcept {
  for (auto* pool : {&engine_.connectivity, &engine_.neighbors}) {
    empty_table(pool->matrix);
    empty_table(pool->free_list);
  }
  empty_table(engine_.pos.matrix);
  empty_table(engine_.pos.free_list);
  empty_table(engine_.metrics);
  empty_table(engine_.node_element);
  empty_table(engine_.colors);
  empty_table(engine_.qualities);
  empty_table(engine_.element_tag);
}

void boundary_run::hard_entities_out() {
  data_.hard_nodes_out = data_.hard_edges_out = 0;
  if (data_.connectM.size() == 0) return;
  hard_entity_marker& marks = engine_.hard_marks;
  const zorv::dense2D<unsigned>& B = data_.connectB;
  for (std::size_t i = 0; i < data_.discarded_edges.size(); ++i) {
    const unsigned j = data_.discarded_edges[i];
    if (j < B.cols()) erase_hard_edge(marks, B(0, j), B(1, j));
  }
  const std::uint64_t discarded = data_.discarded_nodes.size();
  data_.hard_nodes_out = static_cast<std::uint32_t>(marks.marked_count > discarded ? marks.marked_count - discarded : 0);
  data_.hard_edges_out = static_cast<std::uint32_t>(marks.hard_edge_count());
}

// A record that fails after the export returns no elements either: the element tables go,
// `pos` keeps the caller's points and `metrics` is the caller's own again.
void boundary_run::discard_exported_mesh() noexcept {
  empty_table(data_.connectM);
  empty_table(data_.neighbors);
  empty_table(data_.colors);
  empty_table(data_.ancestors);
  empty_table(data_.shape_qualities);
  if (data_.pos.cols() > N_) (void)data_.pos.resize(data_.pos.rows(), N_);  // a cut allocates nothing
  data_.metrics = caller_metrics_;
  data_.nefs = data_.nods = 0;
  data_.nods_total = static_cast<std::uint32_t>(data_.pos.cols());
  data_.hard_nodes_out = data_.hard_edges_out = 0;
  data_.histo_Qs.clear_hits();
  nQ4_ = 0;
}

// The caller's ids in every renumbered array, and the metrics of an exported mesh in the
// caller's order.
void boundary_run::caller_numbering(bool exported) {
  if (!renumber_) return;
  if (exported && !gather_metrics_by_ids(data_.metrics, rank_)) {
    record(status_id::system_memory_error, lines::METRICS_BACK_MEMORY);
    discard_exported_mesh();
  }
  renumber_data_nodes_Q4(engine_, data_, order_);
}

void boundary_run::element_figures() {
  data_.nefs_Q4 = nQ4_ < data_.nefs ? nQ4_ : data_.nefs;
  data_.nefs_T3 = data_.nefs - data_.nefs_Q4;
  if (data_.nefs_T3 > 0) {
    const zorv::dense2D<unsigned> triangles = data_.connectM.sub_matrix(0, data_.nefs_Q4, 3, data_.nefs_T3);
    double a = 0.0;
    if (zorv::gandrel2d::area(data_.pos, triangles, a) == 0) data_.area_T3 = a;
  }
  if (data_.nefs_Q4 > 0) {
    const double a = data_.area - data_.area_T3;
    data_.area_Q4 = a < 0.0 ? 0.0 : a;
  }
}

void boundary_run::finish() {
  if (grid_ok_) send(texts::GRID_LEVEL, texts::GRID_MESH);
  inner_.clear();
  if (nQ4_ < engine_.element_slots() && s_.all_quad_flag) record(status_id::boundary_parity_error, lines::BOUNDARY_PARITY);
  data_.mesh_time = clock_seconds() - mesh_start_;
  const double optim_start = clock_seconds();

  regularize();
  task_.step_done(STEP_REGULARIZATION, true);
  data_.optim_time = clock_seconds() - optim_start;

  final_quality();
  release_work_Q4(engine_, N_);
  finalize_permute_Q4(engine_, nQ4_);
  fill_edge_length_figure_Q4(engine_, data_.histo_Qh, s_.compute_Qh_flag && !interrupted());
  // A store that could not take the caller's points (its failure is recorded) exports
  // nothing: the record keeps them as given.
  const bool exported = engine_.node_slots() >= N_ && export_mesh_Q4(engine_, data_, N_, lines::EXPORT_MEMORY);
  if (!exported) discard_exported_mesh();
  release_store_tables();
  hard_entities_out();
  caller_numbering(exported);
  element_figures();
}

}  // namespace

void mesh_from_boundary_Q4_impl(Delaunay_Q4& engine, mesher::data_type& data) {
  if (data.connectB.size() == 0 || !engine.task) return;
  boundary_run run(engine, data);
  run.initialise();
  run.mesh();
  run.finish();
}

}  // namespace brindor
