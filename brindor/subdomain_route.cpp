// The sub-domain route: a coarse first pass, one run of the run core per sub-domain on the
// boundary of its first-pass elements, and the assembly of the runs' meshes into the
// caller's record (elements, neighbours, colours, qualities, counts, histograms, status).
//
// The engine's mesh store is cleared and refilled by every run, and a finished run's
// record shares some of its tables with the store; everything the route keeps from one
// run to the next is therefore copied out of the run's record before the next run starts.
#include "brindor/subdomain_route.h"

#include <algorithm>
#include <new>
#include <span>
#include <stdexcept>

#include "brindor/status_record.h"
#include "calvast/delaunay_q4.h"
#include "gandrel/edge_qualities.h"
#include "gandrel/index_tools.h"
#include "gandrel/mesh_topology.h"
#include "mesh/append_helpers.h"

namespace brindor {
namespace detail {
namespace {

using zorv::gandrel::NONE;
constexpr std::int32_t INTERRUPTION = -10;  // the warning of an interrupted run

// A mesh tool's status: running out of memory escapes as std::bad_alloc (the run maps it
// to its memory error), input the tool refuses can only come from a broken run and
// escapes as an internal error.
void require(int status) {
  if (status == zorv::gandrel::OK) return;
  if (status == zorv::gandrel::OUT_OF_MEMORY) throw std::bad_alloc();
  throw std::logic_error("sub-domain route: a mesh tool refused the meshes of the runs");
}
void require(bool ok) {
  if (!ok) throw std::bad_alloc();
}

// A deep copy of a run's table, in storage the engine's store does not share.
template <class Matrix>
Matrix own_copy(const Matrix& m) {
  Matrix c;
  require(c.copy(m));
  return c;
}

// Settings of the first pass: boundary nodes only, the sub-domain colours of the strict
// constraints, nothing converted, optimised or measured beyond what the grouping needs; its
// progress stays at the start of the caller's window.
void set_first_pass_settings(mesher::settings_type& s) noexcept {
  s.compute_Qh_flag = false;
  s.all_quad_flag = false;
  s.refine_flag = false;
  s.split_subdomains_flag = false;
  s.strict_constraints_flag = true;
  s.optim_level = 0;
  s.shape_quality_weight = 1.0;
  s.quad_weight = 0.0;
  s.progress_range = 0.0;
}

// The caller's record takes from the first pass what describes the whole domain.
void take_domain_figures(mesher::data_type& data, const mesher::data_type& first) noexcept {
  data.Qmin = 1.0;
  data.subdomains = first.subdomains;
  data.area = first.area;
  data.orientation = first.orientation;
  data.hard_nodes_in = first.hard_nodes_in;
  data.hard_edges_in = first.hard_edges_in;
  data.hard_nodes_out = first.hard_nodes_out;
  data.hard_edges_out = first.hard_edges_out;
  for (int k = 0; k < 2; ++k) {
    data.box_min[k] = first.box_min[k];
    data.box_max[k] = first.box_max[k];
  }
}

// The boundary of a group of first-pass elements, each edge in its element's orientation.
zorv::dense2D<unsigned> group_boundary(const zorv::dense2D<unsigned>& elements, std::span<const std::uint32_t> group,
                                       zorv::element_type kind) {
  zorv::dense2D<unsigned> A, neighbors, edges;
  require(append_columns_by_ids(elements, group, A));
  require(zorv::gandrel::get_neighbors(A, kind, false, neighbors));
  require(zorv::gandrel::get_mesh_boundaries(A, neighbors, kind, edges));
  return edges;
}

// Appends a finished sub-domain run to the assembled record: elements, neighbours (shifted
// by the elements already there), one colour for the run, qualities, the points and
// metrics so far, counts, areas, the smallest quality, the histogram and the times.
void append_subdomain(mesher::data_type& data, mesher::data_type& sub, zorv::element_type kind) {
  const std::size_t offset = data.connectM.cols();
  if (offset > NONE - 1) throw std::length_error("sub-domain route: too many elements");
  zorv::dense2D<unsigned> neighbors = own_copy(sub.neighbors);
  require(zorv::gandrel::shift_indices(neighbors, static_cast<std::uint32_t>(offset), kind));
  const std::uint32_t c0 = data.colors.empty() ? 0u : data.colors[data.colors.size() - 1] + 1u;

  require(append_columns_u32(sub.connectM, data.connectM));
  require(append_columns_u32(neighbors, data.neighbors));
  require(data.colors.push_back_n(c0, sub.connectM.cols()));
  require(append_f64(sub.shape_qualities, data.shape_qualities));
  // The points of the caller and of every run so far; the metrics in storage of their
  // own, since the next run reads them while it refills the store.
  data.pos = sub.pos;
  sub.metrics = own_copy(sub.metrics);
  data.metrics = sub.metrics;

  // A run stopped before it made an element has no quality to give.
  if (sub.connectM.cols() != 0) data.Qmin = std::min(data.Qmin, sub.Qmin);
  data.nefs_Q4 += sub.nefs_Q4;
  data.nefs_T3 += sub.nefs_T3;
  data.area_Q4 += sub.area_Q4;
  data.area_T3 += sub.area_T3;
  data.histo_Qs.process(sub.shape_qualities);
  data.mesh_time += sub.mesh_time;
  data.optim_time += sub.optim_time;
  data.total_time += sub.total_time;
}

// Each sub-domain run knows only its own elements: the sides along an interface have no
// neighbour in its table. They get the element on the other side, found from the
// assembled connectivity, so the table reads as that of a one-piece mesh.
void link_interfaces(mesher::data_type& data, zorv::element_type kind) {
  if (data.connectM.cols() == 0) return;
  zorv::dense2D<unsigned> rebuilt;
  require(zorv::gandrel::get_neighbors(data.connectM, kind, false, rebuilt));
  zorv::dense2D<unsigned>& V = data.neighbors;
  if (V.rows() != rebuilt.rows() || V.cols() != rebuilt.cols())
    throw std::logic_error("sub-domain route: neighbour table of another shape");
  for (std::size_t j = 0; j < V.cols(); ++j)
    for (std::size_t i = 0; i < V.rows(); ++i)
      if (V(i, j) == NONE) V(i, j) = rebuilt(i, j);
}

// A route stopped before its last sub-domain was finished returns the elements it has:
// the sub-domain count and the area are those of that mesh, as the one-piece run gives
// them for a partial mesh, rather than the whole domain's.
void describe_partial_assembly(mesher::data_type& data) noexcept {
  if (data.colors.empty()) return;
  data.subdomains = *std::max_element(data.colors.begin(), data.colors.end()) + 1;
  data.area = data.area_Q4 + data.area_T3;
}

// Counts of the assembled mesh, its node-to-element table and, when asked, the edge
// lengths in the metric.
void finish_assembly(mesher::data_type& data, zorv::element_type kind, bool edge_lengths) {
  if (edge_lengths)
    require(zorv::gandrel::edge_qualities(data.pos, data.connectM, kind, data.metrics, data.histo_Qh,
                                          zorv::dense2D<unsigned>()));
  data.nefs = static_cast<std::uint32_t>(data.connectM.cols());
  data.nods_total = static_cast<std::uint32_t>(data.pos.cols());
  zorv::dense1D<unsigned> ancestors(data.pos.cols(), NONE);  // one entry per node
  require(zorv::gandrel::get_ancestors(data.connectM, ancestors));
  data.ancestors = ancestors;
  const auto orphans = std::count(ancestors.begin(), ancestors.end(), NONE);
  data.nods = data.nods_total - static_cast<std::uint32_t>(orphans);
}

}  // namespace

bool merge_subdomain_status(mesher::data_type& data, const mesher::data_type& sub) noexcept {
  if (data.error_code == 0 &&
      (sub.error_code != 0 || sub.warning_code == INTERRUPTION || sub.warning_code <= data.warning_code)) {
    data.error_code = sub.error_code;
    data.warning_code = sub.warning_code;
    copy_status_text(data.error_name, sub.error_name);
    copy_status_text(data.error_msg, sub.error_msg);
  }
  return data.error_code != 0 || data.warning_code == INTERRUPTION;
}

std::int32_t run_by_subdomains(Delaunay_Q4& engine, zorv::element_type kind, mesher::data_type& data) {
  const mesher::settings_type kept = engine.settings;

  // First pass: the caller's points and boundary, nothing else.
  mesher::data_type first(data.pos, data.connectB);
  set_first_pass_settings(engine.settings);
  run_Q4(engine, first);
  engine.settings = kept;
  if (first.error_code != 0) return first.error_code;
  if (first.warning_code == INTERRUPTION) {
    // The caller stopped the run: nothing is meshed after this point, as in a one-piece
    // run, and the first pass's coarse mesh is not the mesh asked for.
    merge_subdomain_status(data, first);
    finish_assembly(data, kind, false);
    return 0;
  }
  if (first.subdomains < 2) return ROUTE_POINTLESS;

  // The first-pass elements grouped by colour, out of the store's reach.
  const zorv::dense2D<unsigned> elements = own_copy(first.connectM);
  zorv::dense1D<unsigned> order, offsets;
  const int grouped = zorv::gandrel::get_sorted_order(first.colors, order, offsets);
  if (grouped == zorv::gandrel::INVALID_INPUT) return ROUTE_POINTLESS;  // elements of no sub-domain
  require(grouped);

  take_domain_figures(data, first);
  // A warning about the caller's boundary (its orientation, say) concerns the whole
  // domain; the sub-domain runs, on boundaries rebuilt from the first pass, cannot see it.
  merge_subdomain_status(data, first);
  mesher::data_type sub;
  sub.pos = data.pos;
  sub.metrics = data.metrics;
  sub.background_mesh = data.background_mesh;

  const std::uint32_t n = first.subdomains;
  for (std::uint32_t i = 0; i < n && i + 1 < offsets.size(); ++i) {
    const std::uint32_t begin = offsets[i], end = offsets[i + 1];
    if (begin == end) continue;  // a colour without elements has nothing to mesh
    sub.connectB = group_boundary(elements, std::span<const std::uint32_t>(order.data() + begin, end - begin), kind);

    // The caller's settings, in the i-th of n equal parts of the caller's progress window.
    engine.settings = kept;
    engine.settings.split_subdomains_flag = false;
    engine.settings.progress_start = kept.progress_start + kept.progress_range * i / n;
    engine.settings.progress_range = kept.progress_range / n;
    run_Q4(engine, sub);
    engine.settings = kept;

    append_subdomain(data, sub, kind);
    if (merge_subdomain_status(data, sub)) {
      describe_partial_assembly(data);
      break;
    }
  }

  link_interfaces(data, kind);
  finish_assembly(data, kind, kept.compute_Qh_flag);
  engine.settings = kept;
  return data.error_code;
}

}  // namespace detail
}  // namespace brindor
