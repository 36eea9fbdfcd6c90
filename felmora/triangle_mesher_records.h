// The internal triangle mesher's own records: `durmont::mesher::settings_type` (options and
// callbacks, every field with its default) and `durmont::mesher::data_type` (the input and
// output arrays of one run with its times and status fields), and the class
// `durmont::mesher` that names them, so that the task manager can be instantiated over the
// triangle mesher (`zorv::task_mgr<durmont::mesher>`).
//
// The fields that bear the name of a field of the quad mesher's records have the same
// role; `connectM` and `neighbors` have three rows here (triangles only).
#pragma once

#include <cstdint>

#include "brask/histogram.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"
#include "pexum/symmetric_fixed.h"

namespace durmont {

class mesher {
 public:
  // Receives step texts: (pass_thru, level, NUL-terminated text).
  using display_handler = void (*)(void* pass_thru, std::uint32_t level, const char* text);
  // Receives the progress value; answering true asks the run to stop.
  using interrupt_handler = bool (*)(void* pass_thru, double progress);

  struct settings_type {
    // The nodes_limit that sets no limit.
    static constexpr std::uint32_t NO_NODES_LIMIT = 0xFFFFFFFFu;

    // 0 meshes the domain bounded by connectB, 1 regularises the mesh given in connectM,
    // 2 triangulates the nodes; any other value meshes nothing.
    std::uint32_t mode = 0;
    // Hard entities that cannot be honoured are errors (-104, -105) instead of warnings;
    // in mode 2 the convex hull of the nodes also becomes a boundary.
    bool strict_constraints_flag = true;
    // Rule of the second sub-domain colouring pass.
    std::uint32_t subdomain_rule = 0;
    // Run the Refine mesh phase (off: mode 0 also clears node_inserting_flag for the run).
    bool refine_flag = true;
    // Zero uniform_metric for the run; the front mesh becomes the background mesh when the
    // caller gave none.
    bool boundary_metric_flag = false;
    // The five switches of the optimiser.
    bool node_smoothing_flag = true;
    bool node_inserting_flag = true;
    bool node_removing_flag = true;
    bool edge_swapping_flag = true;
    bool extra_optim_flag = false;
    // Fill histo_Qh at the end of modes 0 and 1.
    bool compute_Qh_flag = false;
    // Option of the structured triangle grid; negative: no grid attempt.
    std::int32_t structured_pattern = -1;
    // Copied with the record; nothing reads it.
    std::uint8_t spare_flag = 0;
    // Largest number of nodes; all ones means no limit.
    std::uint32_t nodes_limit = NO_NODES_LIMIT;
    // Regularisation level; 0 skips Regularize mesh.
    std::uint32_t optim_level = 3;
    // Metric used where no other is given (valid when its smaller eigenvalue is positive).
    zorv::symmetric_fixed<double, 2> uniform_metric{0.0, 0.0, 0.0};
    // Metric gradation bound.
    double max_gradation = 0.5;
    // Exponent of the optimiser's blended quality; clamped to [0, 1] for a run.
    double shape_quality_weight = 0.6;
    // Read by the refinement.
    double length_factor = 1.414;
    display_handler display_hdl = nullptr;
    interrupt_handler interrupt_hdl = nullptr;
    // First argument of both handlers.
    void* pass_thru = nullptr;
    // Start and range of the run's root progress bar.
    double progress_start = 0.0;
    double progress_range = 1.0;
  };

  struct data_type {
    zorv::dense2D<double> pos;                      // 2 x nodes; created nodes appended
    zorv::dense2D<std::uint32_t> connectB;          // boundary and hard edges, 2 rows
    zorv::dense1D<std::uint32_t> isolated_nodes;    // hard nodes inside the domain
    zorv::dense1D<std::uint32_t> repulsive_points;  // node ids of repulsive points
    zorv::dense2D<std::uint32_t> background_mesh;   // triangles carrying the metric field
    zorv::dense2D<double> metrics;                  // 3 x nodes (m11, m12, m22)
    zorv::dense2D<std::uint32_t> connectM;          // triangles, 3 rows
    zorv::dense1D<std::uint32_t> discarded_edges;   // columns of connectB left out
    zorv::dense1D<std::uint32_t> discarded_nodes;   // hard nodes left out
    zorv::dense1D<std::uint32_t> bad_edges;         // columns of connectB in conflict
    zorv::dense1D<std::uint32_t> colors;            // sub-domain of each triangle
    zorv::dense2D<std::uint32_t> neighbors;         // 3 x triangles, all ones on the boundary
    zorv::dense1D<std::uint32_t> ancestors;         // one element per node
    zorv::dense1D<double> shape_qualities;          // per triangle
    zorv::brask::histogram histo_Qs;                // shape qualities
    zorv::brask::histogram histo_Qh;                // edge lengths in the metric
    std::uint32_t nefs;
    std::uint32_t nefs_Q4;
    std::uint32_t nefs_T3;
    std::uint32_t nods;
    std::uint32_t nods_total;
    std::uint32_t hard_nodes_in;
    std::uint32_t hard_edges_in;
    std::uint32_t hard_nodes_out;
    std::uint32_t hard_edges_out;
    double area;
    double area_Q4;
    double area_T3;
    double Qmin_in;
    double Qmin;
    double box_min[2];
    double box_max[2];
    std::uint32_t subdomains;
    std::int32_t orientation;
    double front_time;   // driver start to the end of the front mesh (modes 0 and 2)
    double refine_time;  // Refine mesh (mode 0)
    double optim_time;   // Regularize mesh
    double total_time;   // zeroed by clear_data_out; not set by the triangle mesher
    double speed;        // zeroed by clear_data_out; not set by the triangle mesher
    std::int32_t error_code;
    std::int32_t warning_code;
    char error_name[256];
    char error_msg[256];

    // Empty arrays, outputs cleared. Throws std::bad_alloc when memory runs out.
    data_type();

    // Releases pos, connectB, isolated_nodes, repulsive_points, background_mesh, metrics,
    // connectM and colors, then clear_data_out.
    void clear();
    // Resets the outputs (status, counters, lists, histograms, times); keeps the inputs,
    // connectM and colors.
    void clear_data_out();
  };
};

}  // namespace durmont
