// The bridge between the quad engine and the internal triangle mesher.
#include "calvast/inner_mesher_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

#include "brindor/status_codes.h"
#include "brindor/status_record.h"
#include "calvast/install_mesh.h"
#include "felmora/run_t3.h"
#include "mesh/append_helpers.h"
#include "mesh/free_memory.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = 0xFFFFFFFFu;

// Codes of both meshers met by the mapping tables.
namespace code {
constexpr std::int32_t INTERNAL = -200;
constexpr std::int32_t MEMORY = -199;
constexpr std::int32_t BACKGROUND_Q4 = -110;    // quad mesher: background mesh not valid
constexpr std::int32_t DEGENERATED_Q4 = -109;   // quad mesher: degenerated element
constexpr std::int32_t BACKGROUND_T3 = -108;    // triangle mesher: background mesh not valid
constexpr std::int32_t IRREGULAR = -108;        // quad mesher: irregular coarse boundary
constexpr std::int32_t DEGENERATED_T3 = -107;   // triangle mesher: degenerated element
constexpr std::int32_t ALIGNED_NODES = -106;
constexpr std::int32_t EDGE_ERROR = -105;
constexpr std::int32_t NODE_ERROR = -104;
constexpr std::int32_t NODES_LIMIT = -103;
constexpr std::int32_t DATA_ERROR = -102;
constexpr std::int32_t SETTINGS_ERROR = -101;
// The inner warnings that pass: -14 to -10 (-15 never does).
constexpr std::int32_t FIRST_PASSING_WARNING = -14;
constexpr std::int32_t LAST_PASSING_WARNING = -10;
}  // namespace code

// One row of a mapping table: the inner error and the error recorded for it, with the
// inner texts or with the texts of `own` (a status of the table).
struct code_mapping {
  std::int32_t inner;
  std::int32_t recorded;
  bool inner_texts;
  status_id own;
};

constexpr code_mapping ORDINARY_PASS[] = {
    {code::INTERNAL, code::INTERNAL, true, status_id::internal_error},
    {code::MEMORY, code::MEMORY, true, status_id::system_memory_error},
    {code::BACKGROUND_T3, code::BACKGROUND_Q4, true, status_id::background_mesh_not_valid},
    {code::DEGENERATED_T3, code::DEGENERATED_Q4, true, status_id::degenerated_element},
    {code::ALIGNED_NODES, code::ALIGNED_NODES, true, status_id::aligned_nodes},
    {code::EDGE_ERROR, code::EDGE_ERROR, true, status_id::edge_error},
    {code::NODE_ERROR, code::NODE_ERROR, true, status_id::node_error},
    {code::NODES_LIMIT, code::NODES_LIMIT, true, status_id::insufficient_nodes_limit},
    {code::DATA_ERROR, code::DATA_ERROR, true, status_id::data_error},
    {code::SETTINGS_ERROR, code::SETTINGS_ERROR, true, status_id::settings_error},
};

constexpr code_mapping ALL_QUAD_PASS[] = {
    {code::INTERNAL, code::INTERNAL, true, status_id::internal_error},
    {code::DATA_ERROR, code::INTERNAL, true, status_id::internal_error},
    {code::SETTINGS_ERROR, code::INTERNAL, true, status_id::internal_error},
    {code::MEMORY, code::MEMORY, true, status_id::system_memory_error},
    {code::DEGENERATED_T3, code::DEGENERATED_Q4, true, status_id::degenerated_element},
    {code::ALIGNED_NODES, code::IRREGULAR, false, status_id::irregular_contours},
    {code::EDGE_ERROR, code::IRREGULAR, false, status_id::irregular_contours},
    {code::NODE_ERROR, code::IRREGULAR, false, status_id::irregular_contours},
    {code::NODES_LIMIT, code::NODES_LIMIT, true, status_id::insufficient_nodes_limit},
};

template <std::size_t N>
const code_mapping* find_mapping(const code_mapping (&table)[N], std::int32_t inner) noexcept {
  for (const code_mapping& m : table)
    if (m.inner == inner) return &m;
  return nullptr;
}

// Records the error a mapping gives; true when the table had a row for the inner code.
bool record_mapped_error(const code_mapping* m, const durmont::mesher::data_type& inner,
                         const status_fields& f) noexcept {
  if (!m) return false;
  if (m->inner_texts)
    record_error(f, m->recorded, inner.error_name, inner.error_msg);
  else
    record_status(f, m->own, source_unit::delaunay_q4, 0);  // a status without a location
  return true;
}

// The inner warning -14 to -10 with its texts, when the record holds neither code.
void take_inner_warning(const durmont::mesher::data_type& inner, const status_fields& f) noexcept {
  const std::int32_t w = inner.warning_code;
  if (w >= code::FIRST_PASSING_WARNING && w <= code::LAST_PASSING_WARNING)
    record_warning(f, w, inner.error_name, inner.error_msg);
}

void deep_copy(const zorv::dense1D<unsigned>& src, zorv::dense1D<unsigned>& dst) {
  if (!dst.copy(src)) throw std::bad_alloc();
}

// A list that other holders share gets storage of its own before it is written.
void make_own(zorv::dense1D<unsigned>& v) {
  if (v.use_count() <= 1) return;
  zorv::dense1D<unsigned> own;
  if (!own.copy(v)) throw std::bad_alloc();
  v = own;
}

// A 3-row triangle table in the quad store's 4-row layout (row 3 NONE).
void to_four_rows(zorv::dense2D<unsigned>& m) {
  if (m.rows() == 3 && !m.resize(4, m.cols(), NONE)) throw std::bad_alloc();
}

inner_run_hook run_hook = nullptr;

}  // namespace

double all_quad_gradation(double g) noexcept { return g * (g + 2.0); }

std::uint32_t all_quad_nodes_limit(std::uint64_t coarse_edges, std::uint32_t nodes_limit) noexcept {
  if (nodes_limit == mesher::settings_type::NO_NODES_LIMIT) return nodes_limit;
  const double v = static_cast<double>(coarse_edges) * all_quad_pass::EDGE_WEIGHT +
                   static_cast<double>(nodes_limit) * all_quad_pass::LIMIT_WEIGHT;
  constexpr double largest = static_cast<double>(mesher::settings_type::NO_NODES_LIMIT - 1);
  return v >= largest ? mesher::settings_type::NO_NODES_LIMIT - 1 : static_cast<std::uint32_t>(v);
}

durmont::mesher::settings_type bridge_settings(const mesher::settings_type& quad, bool all_quad,
                                               std::uint64_t coarse_edges, double progress_start,
                                               double progress_range) noexcept {
  durmont::mesher::settings_type t;
  t.strict_constraints_flag = quad.strict_constraints_flag;
  t.subdomain_rule = quad.subdomain_rule;
  t.refine_flag = quad.refine_flag;
  t.boundary_metric_flag = quad.boundary_metric_flag;
  t.uniform_metric = quad.uniform_metric;
  t.max_gradation = quad.max_gradation;
  t.shape_quality_weight = quad.shape_quality_weight;
  t.length_factor = quad.length_factor;
  t.nodes_limit = quad.nodes_limit;
  t.interrupt_hdl = quad.interrupt_hdl;
  t.pass_thru = quad.pass_thru;
  t.optim_level = 0;
  t.progress_start = progress_start;
  t.progress_range = progress_range;
  if (all_quad) {
    constexpr double f = all_quad_pass::METRIC_SCALE;
    t.uniform_metric = zorv::symmetric_fixed<double, 2>(f * t.uniform_metric.m11, f * t.uniform_metric.m12,
                                                        f * t.uniform_metric.m22);
    t.max_gradation = all_quad_gradation(t.max_gradation);
    t.nodes_limit = all_quad_nodes_limit(coarse_edges, t.nodes_limit);
  }
  return t;
}

void run_inner_triangle_mesher(durmont::Delaunay_T3& engine, durmont::mesher::data_type& inner) {
  durmont::run_T3(engine, inner);
}

void set_inner_run_hook(inner_run_hook hook) noexcept { run_hook = hook; }

namespace {

// Runs the triangle mesher on the inner record in an engine of its own, destroyed on return.
void run_tria_engine(Delaunay_Q4& engine, durmont::mesher::data_type& inner, bool all_quad, double range) {
  durmont::Delaunay_T3 triangles;
  const zorv::Ptr<zorv::progress_bar>* root = engine.task ? &engine.task->root_bar() : nullptr;
  const double start = (root && *root) ? (*root)->progress() : engine.settings.progress_start;
  // The triangle run reports inside the quad run's window.
  const double room = engine.settings.progress_start + engine.settings.progress_range - start;
  const double span = range < room ? range : room;
  triangles.settings =
      bridge_settings(engine.settings, all_quad, inner.connectB.cols(), start, span > 0.0 ? span : 0.0);
  triangles.renumber_nodes = false;
  if (all_quad && !inner.metrics.empty()) {
    // The inner metrics share the quad store's: the coarse pass scales a copy of its own.
    zorv::dense2D<double> coarse;
    if (!coarse.copy(inner.metrics)) throw std::bad_alloc();
    scale_matrix(all_quad_pass::METRIC_SCALE, coarse);
    inner.metrics = coarse;
  }
  if (run_hook)
    run_hook(triangles, inner);
  else
    run_inner_triangle_mesher(triangles, inner);
  triangles.release();
}

}  // namespace

bool run_tria_mesher(Delaunay_Q4& engine, durmont::mesher::data_type& inner, bool all_quad, double range) {
  if (engine.task && engine.task->interrupted()) return false;
  run_tria_engine(engine, inner, all_quad, range);
  // The triangle engine is gone by now, so that its store and the 4-row tables are never
  // held at the same time (its pages are given back first).
  return_free_memory();
  to_four_rows(inner.connectM);
  to_four_rows(inner.neighbors);
  return true;
}

int load_input_mesh_Q4(mesh_store_Q4& store, const durmont::mesher::data_type& inner) noexcept {
  try {
    mesh_install_tables t;  // empty tables still take a storage body each
    t.pos = inner.pos;
    t.connectivity = inner.connectM;
    t.neighbors = inner.neighbors;
    t.node_element = inner.ancestors;
    t.metrics = inner.metrics;
    t.colors = inner.colors;
    t.qualities = inner.shape_qualities;
    return install_mesh_Q4(store, t);
  } catch (const std::bad_alloc&) {
    return INSTALL_OUT_OF_MEMORY;
  }
}

bool install_inner_mesh_Q4(Delaunay_Q4& engine, const durmont::mesher::data_type& inner) {
  const int r = load_input_mesh_Q4(engine, inner);
  if (r == INSTALL_OK) return true;
  if (engine.task) {
    if (r == INSTALL_OUT_OF_MEMORY)
      engine.task->record(status_id::system_memory_error, source_unit::delaunay_q4, bridge_lines::LOAD_MEMORY);
    else
      engine.task->record(status_id::internal_error, source_unit::delaunay_q4, bridge_lines::LOAD_INTERNAL);
  }
  return false;
}

void merge_inner_status(const durmont::mesher::data_type& inner, mesher::data_type& record) {
  const status_fields f = status_fields::of(record);
  if (*f.error_code == 0) (void)record_mapped_error(find_mapping(ORDINARY_PASS, inner.error_code), inner, f);
  take_inner_warning(inner, f);

  deep_copy(inner.discarded_nodes, record.discarded_nodes);
  deep_copy(inner.discarded_edges, record.discarded_edges);
  deep_copy(inner.bad_edges, record.bad_edges);
  record.hard_nodes_in = inner.hard_nodes_in;
  record.hard_edges_in = inner.hard_edges_in;
  record.area = inner.area;
  record.subdomains = inner.subdomains;
  record.orientation = inner.orientation;
  record.box_min[0] = inner.box_min[0];
  record.box_min[1] = inner.box_min[1];
  record.box_max[0] = inner.box_max[0];
  record.box_max[1] = inner.box_max[1];
}

void merge_inner_status_all_quad(const durmont::mesher::data_type& inner, const zorv::dense1D<unsigned>& middle_nodes,
                                 mesher::data_type& record) {
  const status_fields f = status_fields::of(record);
  if (*f.error_code == 0 && !record_mapped_error(find_mapping(ALL_QUAD_PASS, inner.error_code), inner, f) &&
      inner.subdomains != record.subdomains)
    record_status(f, status_id::irregular_contours, source_unit::delaunay_q4, 0);
  take_inner_warning(inner, f);

  deep_copy(inner.discarded_nodes, record.discarded_nodes);
  remap_boundary_ids(inner.discarded_edges, middle_nodes, record.connectB, record.discarded_edges);
  remap_boundary_ids(inner.bad_edges, middle_nodes, record.connectB, record.bad_edges);
}

void remap_boundary_ids(const zorv::dense1D<unsigned>& inner_edges, const zorv::dense1D<unsigned>& middle_nodes,
                        const zorv::dense2D<unsigned>& connectB, zorv::dense1D<unsigned>& out) {
  if (inner_edges.empty()) return;
  std::vector<std::uint32_t> middles;
  middles.reserve(inner_edges.size());
  for (std::size_t i = 0; i < inner_edges.size(); ++i)
    if (inner_edges[i] < middle_nodes.size()) middles.push_back(middle_nodes[inner_edges[i]]);
  std::sort(middles.begin(), middles.end());
  middles.erase(std::unique(middles.begin(), middles.end()), middles.end());
  if (middles.empty() || connectB.rows() < 2) return;
  make_own(out);
  auto held = [&](std::uint32_t v) { return std::binary_search(middles.begin(), middles.end(), v); };
  for (std::size_t j = 0; j < connectB.cols(); ++j)
    if (held(connectB(0, j)) || held(connectB(1, j))) out.push_back(static_cast<unsigned>(j));
}

void sorted_difference(const zorv::dense1D<unsigned>& B, zorv::dense1D<unsigned>& A) {
  if (A.empty()) return;
  std::vector<std::uint32_t> b(B.begin(), B.end());
  std::sort(b.begin(), b.end());
  make_own(A);
  std::sort(A.begin(), A.end());
  unsigned* end = std::unique(A.begin(), A.end());
  // One merge pass over the two sorted lists keeps the entries of A not found in B.
  unsigned* kept = A.begin();
  auto in_b = b.begin();
  for (unsigned* a = A.begin(); a != end; ++a) {
    while (in_b != b.end() && *in_b < *a) ++in_b;
    if (in_b != b.end() && *in_b == *a) continue;
    *kept++ = *a;
  }
  if (!A.resize(static_cast<std::size_t>(kept - A.begin()))) throw std::bad_alloc();
}

}  // namespace brindor
