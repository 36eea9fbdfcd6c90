// The bridge between the quad engine and the internal triangle mesher: the triangle
// mesher's settings filled from the quad mesher's (with the coarsening of the all-quad
// pass), its run on an inner record, the installation of its triangles in the quad store,
// and the two mapping tables that carry its codes, texts and statistics into the caller's
// record (one for the ordinary pass, one for the all-quad pass on the coarse boundary).
//
// Codes reach the caller's record only through the mapping tables and under the recording
// rules of status_record.h (an error only when none is recorded, a warning only when
// neither code is set). The triangle mesher's own shape-quality warning -15 never passes:
// the quad driver tests the final quality itself.
#pragma once

#include <cstdint>

#include "brindor/mesher.h"
#include "calvast/delaunay_q4.h"
#include "felmora/delaunay_t3.h"
#include "felmora/triangle_mesher_records.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Constants of the all-quad pass, which meshes the coarse boundary at twice the element
// size.
struct all_quad_pass {
  static constexpr double METRIC_SCALE = 0.25;  // metrics and uniform metric
  // nodes_limit' = floor(coarse edges x EDGE_WEIGHT + nodes_limit x LIMIT_WEIGHT)
  static constexpr double EDGE_WEIGHT = 0.2777777777777778;
  static constexpr double LIMIT_WEIGHT = 0.2222222222222222;
};

// The gradation bound of the coarse pass: g (g + 2), that is (1 + g)^2 - 1.
double all_quad_gradation(double g) noexcept;
// The node limit of the coarse pass for `coarse_edges` coarse edges: NO_NODES_LIMIT stays;
// otherwise the integer part of the weighted sum, at most NO_NODES_LIMIT - 1.
std::uint32_t all_quad_nodes_limit(std::uint64_t coarse_edges, std::uint32_t nodes_limit) noexcept;

// The triangle mesher's settings of a bridge run: its defaults with the fields the quad
// mesher forwards (strict_constraints_flag, subdomain_rule, refine_flag,
// boundary_metric_flag, uniform_metric, max_gradation, shape_quality_weight, length_factor,
// nodes_limit, interrupt_hdl, pass_thru), optim_level 0 and the progress window
// [start, start + range]; mode 0 and no display handler. With `all_quad` the uniform
// metric is scaled by METRIC_SCALE, the gradation bound and the node limit are those of
// the coarse pass (`coarse_edges` columns of the inner connectB).
durmont::mesher::settings_type bridge_settings(const mesher::settings_type& quad, bool all_quad,
                                               std::uint64_t coarse_edges, double progress_start,
                                               double progress_range) noexcept;

// The call of the triangle mesher's run core on an engine and a record, through which the
// bridge runs it. Until the run core is in place this stand-in leaves the record as it
// is; it becomes `durmont::run_T3(engine, inner)`.
void run_inner_triangle_mesher(durmont::Delaunay_T3& engine, durmont::mesher::data_type& inner);

// Test hook: when set, run_tria_mesher calls it in place of run_inner_triangle_mesher, so a
// test can see the engine and record the triangle run receives and stand in for that run.
// Null in every normal run; not synchronised (set it only while no run is under way).
using inner_run_hook = void (*)(durmont::Delaunay_T3& engine, durmont::mesher::data_type& inner);
void set_inner_run_hook(inner_run_hook hook) noexcept;

// Runs the triangle mesher on the inner record with the bridge settings (progress from the
// quad run's root bar's current value over `range`, cut so that it ends inside the quad
// run's window), the triangle engine's renumbering off.
// With `all_quad` the inner metrics are first scaled by METRIC_SCALE in storage of their
// own, so the quad store's metrics are never touched. Afterwards the inner connectM and
// neighbors have 4 rows (row 3 NONE), the quad store's layout. Returns false, having done
// nothing, when the quad engine's task reports an interruption (no task: never); only then
// must its triangles not be loaded. Throws std::bad_alloc when memory runs out.
bool run_tria_mesher(Delaunay_Q4& engine, durmont::mesher::data_type& inner, bool all_quad, double range);

// Installs the inner record's mesh in the quad store (install_mesh_Q4): pos, connectM
// (4 rows), neighbors (4 rows), ancestors as node_element, metrics, colors and
// shape_qualities as qualities, all shared, with no free slot; a table the record lacks is
// derived (neighbours and node_element rebuilt, colours 0, qualities 0.0, zero metrics).
// An install code: INSTALL_OK, or a failure with the store unchanged.
int load_input_mesh_Q4(mesh_store_Q4& store, const durmont::mesher::data_type& inner) noexcept;

// Lines of the install failures (unit delaunay_q4).
struct bridge_lines {
  static constexpr unsigned LOAD_MEMORY = 630;    // -199 "SYSTEM MEMORY ERROR"
  static constexpr unsigned LOAD_INTERNAL = 631;  // -200 "INTERNAL ERROR"
};
// load_input_mesh_Q4 with its failures recorded through the engine's task: memory as -199
// "SYSTEM MEMORY ERROR" "Insufficient memory.", tables that are no mesh as -200 "INTERNAL
// ERROR". True when the mesh is installed.
bool install_inner_mesh_Q4(Delaunay_Q4& engine, const durmont::mesher::data_type& inner);

// Codes, texts and statistics of an ordinary pass. Errors, with the inner texts: -200,
// -199 and -106 to -101 as they are, -108 as -110, -107 as -109, nothing else. When no
// code stands afterwards, an inner warning -14 to -10 with its texts. Always:
// discarded_nodes, discarded_edges and bad_edges deep copies of the inner lists;
// hard_nodes_in, hard_edges_in, area, subdomains, orientation, box_min and box_max taken.
// Throws std::bad_alloc when a copy cannot be made.
void merge_inner_status(const durmont::mesher::data_type& inner, mesher::data_type& record);

// Codes and lists of the all-quad pass. Errors: -200, -102, -101 as -200 and -199 as -199
// (inner texts), -107 as -109 (inner texts), -106 to -104 as -108 "IRREGULAR BOUNDARY
// ERROR" "Discretise more the contours." (no location suffix), -103 as it is; any other
// value gives that -108 when the inner sub-domain count differs from the record's. When no
// code stands afterwards, the inner warning as in merge_inner_status. Always:
// discarded_nodes a deep copy of the inner list; the caller's edges for the inner
// discarded_edges and bad_edges appended to the record's lists (remap_boundary_ids).
void merge_inner_status_all_quad(const durmont::mesher::data_type& inner, const zorv::dense1D<unsigned>& middle_nodes,
                                 mesher::data_type& record);

// Appends to `out`, in column order, every column j of connectB with an end among the
// middle nodes of the coarse edges listed in `inner_edges` (indices into middle_nodes;
// those beyond it name nothing). Nothing for an empty list.
void remap_boundary_ids(const zorv::dense1D<unsigned>& inner_edges, const zorv::dense1D<unsigned>& middle_nodes,
                        const zorv::dense2D<unsigned>& connectB, zorv::dense1D<unsigned>& out);

// A becomes sorted, free of repeats and free of the entries of B (B unchanged). Nothing
// for an empty A. Throws std::bad_alloc when memory runs out.
void sorted_difference(const zorv::dense1D<unsigned>& B, zorv::dense1D<unsigned>& A);

}  // namespace brindor
