// The library's public interface: the mesher, its settings record and its data record.
//
// A caller fills a `brindor::mesher::settings_type` (what to do, the switches of every phase,
// the quality targets and two callbacks), puts its input arrays into a
// `brindor::mesher::data_type` and calls `mesher::run`, which writes the mesh, its measures
// and its status back into the same record. Arrays are the container library's reference-
// counted dense vectors and column-major matrices (one column per node, edge or element);
// node and element ids are 32-bit unsigned, and the all-ones id means "none".
#pragma once

#include <cstdint>

#include "brask/histogram.h"
#include "brindor/version.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"
#include "pexum/symmetric_fixed.h"

namespace brindor {

class mesher {
 public:
  // Receives step texts: (pass_thru, level, NUL-terminated text).
  using display_handler = void (*)(void* pass_thru, std::uint32_t level, const char* text);
  // Receives the progress value; answering true asks the run to stop.
  using interrupt_handler = bool (*)(void* pass_thru, double progress);

  // Options and callbacks of one mesher. A plain record: copies are field by field.
  struct settings_type {
    // The nodes_limit that sets no limit.
    static constexpr std::uint32_t NO_NODES_LIMIT = 0xFFFFFFFFu;

    // 0 meshes the domain bounded by connectB, 1 regularises the mesh given in connectM,
    // 2 triangulates the given nodes; any other value meshes nothing.
    std::uint32_t mode = 0;
    // Hard nodes and edges that cannot be honoured are errors instead of warnings; in mode 2
    // the convex hull of the nodes becomes the boundary.
    bool strict_constraints_flag = true;
    // Rule of the internal triangle mesher's sub-domain colouring.
    std::uint32_t subdomain_rule = 0;
    // Every element must be a quadrangle (quad_weight counts as 1 for the run).
    bool all_quad_flag = true;
    // Create interior nodes; enables uniform_metric.
    bool refine_flag = true;
    // Ignore uniform_metric and, without a background mesh, take the boundary triangulation
    // as the background mesh.
    bool boundary_metric_flag = false;
    // Switches of the regularisation.
    bool node_smoothing_flag = true;
    bool node_inserting_flag = true;
    bool node_removing_flag = true;
    bool edge_swapping_flag = true;
    // Fill the edge-length histogram histo_Qh at the end of the run.
    bool compute_Qh_flag = false;
    // A four-sided domain may be meshed by a structured grid.
    bool structured_flag = true;
    // Mesh each sub-domain separately.
    bool split_subdomains_flag = false;
    // Largest number of nodes; all-ones means no limit.
    std::uint32_t nodes_limit = NO_NODES_LIMIT;
    // Regularisation level; 0 skips regularisation.
    std::uint32_t optim_level = 3;
    // Metric used where no other is given (when refine_flag is set and it is positive).
    zorv::symmetric_fixed<double, 2> uniform_metric{0.0, 0.0, 0.0};
    // Bound on the gradation of the metric field (check: -15 below 0).
    double max_gradation = 0.5;
    // Blend exponent of shape and edge-length quality (check: -16 outside [0, 1]).
    double shape_quality_weight = 0.6;
    // Preference for quadrangles over triangles (check: -17 outside [0, 1]).
    double quad_weight = 0.7;
    // Quadrangles below this quality are split when all_quad_flag is off (check: -18
    // below 0).
    double min_Q4_quality = 0.0;
    // Length factor of the internal triangle mesher (check: -19 at 0 or below).
    double length_factor = 1.414;
    display_handler display_hdl = nullptr;
    interrupt_handler interrupt_hdl = nullptr;
    // Handed back as the first argument of both handlers.
    void* pass_thru = nullptr;
    // The run's progress goes from progress_start to progress_start + progress_range.
    double progress_start = 0.0;
    double progress_range = 1.0;

    // Every field takes its default again.
    void reset();
    // 0 when the record is admissible, else the code of the first failing test (-15 to -19).
    std::int32_t check() const;
    // True when check() returns 0.
    bool valid() const;
  };

  // The input and output record of one run.
  struct data_type {
    // Node coordinates, 2 rows (3 are accepted and cut to 2 by the run); nodes the run
    // creates are appended.
    zorv::dense2D<double> pos;
    // Boundary and other hard edges, 2 rows.
    zorv::dense2D<std::uint32_t> connectB;
    // Hard nodes inside the domain.
    zorv::dense1D<std::uint32_t> isolated_nodes;
    // Node ids of repulsive points.
    zorv::dense1D<std::uint32_t> repulsive_points;
    // Triangles (3 rows) over pos that carry the metric field.
    zorv::dense2D<std::uint32_t> background_mesh;
    // One metric per node, 3 rows (m11, m12, m22).
    zorv::dense2D<double> metrics;
    // Elements, 4 rows: quadrangles first, then triangles with all-ones in row 3 (input in
    // mode 1; 3 rows of triangles in mode 2).
    zorv::dense2D<std::uint32_t> connectM;
    // Columns of connectB left out of the mesh.
    zorv::dense1D<std::uint32_t> discarded_edges;
    // Hard nodes left out of the mesh.
    zorv::dense1D<std::uint32_t> discarded_nodes;
    // Columns of connectB that caused a failure.
    zorv::dense1D<std::uint32_t> bad_edges;
    // Sub-domain colour of each element (input in mode 1).
    zorv::dense1D<std::uint32_t> colors;
    // Element across each side, all-ones where there is none.
    zorv::dense2D<std::uint32_t> neighbors;
    // One element per node, all-ones for a node of no element.
    zorv::dense1D<std::uint32_t> ancestors;
    // Shape quality of each element.
    zorv::dense1D<double> shape_qualities;
    // Histograms of the element shape qualities and of the edge lengths in the metric.
    zorv::brask::histogram histo_Qs;
    zorv::brask::histogram histo_Qh;
    std::uint32_t nefs;
    std::uint32_t nefs_Q4;
    std::uint32_t nefs_T3;
    // Nodes of at least one element, and columns of pos.
    std::uint32_t nods;
    std::uint32_t nods_total;
    std::uint32_t hard_nodes_in;
    std::uint32_t hard_edges_in;
    std::uint32_t hard_nodes_out;
    std::uint32_t hard_edges_out;
    double area;
    double area_Q4;
    double area_T3;
    // Smallest element quality of the caller's mesh before regularisation (mode 1), and of
    // the result.
    double Qmin_in;
    double Qmin;
    // Bounding box (x, y) of the hard nodes.
    double box_min[2];
    double box_max[2];
    // Largest colour + 1.
    std::uint32_t subdomains;
    // +1 orientation of the boundary kept, -1 elements reversed, 0 no consistent one.
    std::int32_t orientation;
    // Seconds spent meshing, regularising and in the whole run; elements per second.
    double mesh_time;
    double optim_time;
    double total_time;
    double speed;
    // 0 or the error recorded, 0 or the warning recorded, and the name and message of
    // whichever was written last (at most 255 characters each).
    std::int32_t error_code;
    std::int32_t warning_code;
    char error_name[256];
    char error_msg[256];

    // Empty arrays, outputs cleared and the histograms' bounds set.
    data_type();
    // As the empty record, then pos and connectB share the given matrices' storage.
    data_type(const zorv::dense2D<double>& pos, const zorv::dense2D<std::uint32_t>& connectB);
    // Deep copy of every array (as the assignment).
    data_type(const data_type& other);
    ~data_type();
    // Every field of the source, with deep copies of the arrays. Throws std::bad_alloc when a
    // copy cannot get memory; the target is then unchanged.
    const data_type& operator=(const data_type& other);

    // Every field of the source; the arrays share the source's storage.
    void shallow_copy(const data_type& other);

    // 0, or the first failing code: -1 pos rows, -2 connectB, -3 isolated_nodes,
    // -4 repulsive_points, -5 background_mesh, -7 connectM, -11 colors.
    std::int32_t check() const;
    bool valid() const;
    bool error_raised() const;
    bool warning_raised() const;

    // Releases the inputs, connectM and colors, then clear_data_out.
    void clear();
    // Resets the outputs; keeps the inputs, connectM and colors.
    void clear_data_out();

    // Views sharing storage: pos; the nefs_Q4 quadrangle columns of connectM (4 rows); the
    // nefs_T3 triangle columns that follow (3 rows). The counts are cut to the columns
    // connectM has.
    void extract(zorv::dense2D<double>& pos_out, zorv::dense2D<std::uint32_t>& connectQ4,
                 zorv::dense2D<std::uint32_t>& connectT3) const;
    // Shallow copies of pos and connectM.
    void extract(zorv::dense2D<double>& pos_out, zorv::dense2D<std::uint32_t>& connectM_out) const;

    // Element numbers grouped by colour in increasing colour order: the elements of colour
    // c are IDs[offsets[c]] to IDs[offsets[c + 1] - 1].
    void IDs_sorted_by_color(zorv::dense1D<std::uint32_t>& IDs,
                             zorv::dense1D<std::uint32_t>& offsets) const;

    // The text data file and the printed summary. load returns 0 or more on success, -1
    // when the file cannot be opened or read, is no text file or larger than the reader
    // takes, or a section after "pos" is malformed; -2 when no valid "pos" section came
    // first; -199 when memory ran out. save writes reals with `precision` digits after the
    // point (16 reads every double back bit for bit).
    std::int32_t load(const char* path);
    void save(const char* path, std::uint32_t precision) const;
    // The same, with notes for the caller: at level 1 why the load or save failed (the
    // operating system's reason, or the section and line that are malformed), at level 2
    // each line load skipped although it looks like data (a section name apart from case
    // or blanks, text among the sections). save then answers false when it failed.
    std::int32_t load(const char* path, display_handler notes, void* pass_thru);
    bool save(const char* path, std::uint32_t precision, display_handler notes, void* pass_thru) const;
    void print_info(display_handler hdl) const;
  };

  mesher();
  explicit mesher(const settings_type& s);
  mesher(const mesher& other);
  mesher(mesher&& other) noexcept;
  mesher& operator=(const mesher& other);
  mesher& operator=(mesher&& other) noexcept;
  ~mesher();

  // Meshes one data record; every outcome is written into it. The settings are read only.
  void run(data_type& data) const;

  settings_type settings;
};

}  // namespace brindor
