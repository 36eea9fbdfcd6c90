// The structured grid path of the quad driver: whether a grid is tried, the grid built on
// copies of the store's tables, its score, the score of an unstructured mesh, and the
// rules that keep the grid, discard it or let it replace the unstructured mesh.
//
// The grid itself comes from the two-dimensional mesh tools (gandrel/structured_grids.h:
// transfinite interpolation of the four sides). build_grid_Q4 leaves the store alone: it
// works on copies and hands back the tables the driver installs. The score blends the
// length quality v = min(L, 1/L) of the metric edge lengths with the shape quality q,
// v^(1-w) q^w, and lowers it by the elements of the kind the quad weight disfavours.
#pragma once

#include <cstdint>

#include "brask/histogram.h"
#include "brindor/mesher.h"
#include "brindor/status_record.h"
#include "calvast/boundary_analysis.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Constants of the grid choice.
struct grid_choice {
  static constexpr double ACCEPT_SCORE = 0.5;     // a grid scoring this much is the result
  static constexpr double QUALITY_FLOOR = 1e-12;  // below it a quality counts as degenerate
  // Source lines of the grid errors (unit delaunay_q4).
  static constexpr unsigned MEMORY_LINE = 815;
  static constexpr unsigned TOOL_LINE = 816;
};

// The tables of a built grid, ready to become the store's: positions and metrics are the
// store's followed by the grid's interior nodes, the connectivity holds one quadrangle
// column per cell, counter-clockwise.
struct grid_tables {
  zorv::dense2D<double> pos;
  zorv::dense2D<unsigned> connectivity;
  zorv::dense2D<double> metrics;
};

// The grid is tried when `structured_flag` is set, the record has no isolated nodes and no
// repulsive points, the boundary is four-sided, and `refine_flag` is set or a side has a
// single edge (without refinement only a grid without interior nodes is admitted), and the
// grid's nodes (the record's and the grid's interior ones) stay within `nodes_limit`, so
// that the limit holds on the grid path as on the unstructured one. The driver adds the
// interruption test.
bool grid_is_tried(const mesher::settings_type& settings, const mesher::data_type& data,
                   const boundary_analysis& analysis) noexcept;

// Builds the grid of the closed boundary loop (starting at corner 0) with `side_count`
// edges on its second side, on copies of the store's positions and metrics:
// - a memory failure records -199 "SYSTEM MEMORY ERROR" (message: the location suffix of
//   line 815) and a failure of the mesh tools -200 "INTERNAL ERROR" (line 816) through
//   `status`, unless an error is recorded already; both give false;
// - an empty grid gives false;
// - `orientation` = 1, or -1 when the first element came out clockwise (the grid is then
//   flipped); `area` = half the sum of the doubled areas, the sum stopping after the first
//   element that is not of positive area, in which case `orientation` = 0 and the answer is
//   false;
// - the metrics are extended to the grid's nodes, and the tables are moved into `grid`.
// The store's tables are never written.
bool build_grid_Q4(const zorv::dense2D<double>& store_pos, const zorv::dense2D<double>& store_metrics,
                   const zorv::dense1D<unsigned>& loop, std::uint32_t side_count, std::int32_t& orientation,
                   double& area, const status_fields& status, grid_tables& grid);

// The metric columns from `first` on set to zero (the grid's nodes before their repair).
void clear_metrics_from(zorv::dense2D<double>& metrics, std::size_t first) noexcept;

// Score of a mesh in [0, 1] from the engine's settings (w = shape_quality_weight,
// u = quad_weight), the length figure L, the quality figure q and the element counts:
// s = q when w >= 1, else v (q / v)^w with v = min(L, 1/L) (0 unless v > 0 and q > 1e-12);
// with t = 2u - 1, f = 1 - triangles t / n when t >= 0, else 1 + quadrangles t / n; the
// score is s min(f, 1) when f >= 0, else 0. No element, or a value that is not a number
// (weights that are not numbers), gives 0.
double mesh_choice_score(const mesher::settings_type& settings, double L, double q, std::uint64_t triangles,
                         std::uint64_t quadrangles) noexcept;

// Length figure of a histogram of metric edge lengths: the smaller of its smallest value and
// the reciprocal of its largest (the smallest value on equality).
double length_figure(const zorv::brask::histogram& lengths) noexcept;

// Score of a grid. Without a metric in use (no background mesh, no valid uniform metric)
// the qualities are refreshed and the score is 1. Otherwise the histogram is refilled with
// the grid's metric edge lengths and the score is mesh_choice_score(L, sqrt(qmean qmin), 0,
// elements) when qmin > 1e-12, else 0. `qualities` receives one shape quality per element
// slot (the colours select the live ones, as in the store).
double score_grid_Q4(const mesher::settings_type& settings, bool metric_in_use, const zorv::dense2D<double>& pos,
                     const zorv::dense2D<double>& metrics, const zorv::dense2D<unsigned>& connectivity,
                     const zorv::dense1D<unsigned>& colors, zorv::dense1D<double>& qualities,
                     zorv::brask::histogram& lengths);

// Score of an unstructured mesh of `triangles` + `quadrangles` live elements whose stored
// qualities are given: the histogram is refilled with its metric edge lengths; qmin = the
// smallest live quality; the quality figure q = sqrt(qmean qmin) when qmin > 1e-12, else
// qmin; the score is mesh_choice_score(L, q, triangles, quadrangles). With no element the
// score and q are 0 and the histogram is left alone. The tables must hold live elements
// only (compacted).
double score_mesh_Q4(const mesher::settings_type& settings, const zorv::dense2D<double>& pos,
                     const zorv::dense2D<double>& metrics, const zorv::dense2D<unsigned>& connectivity,
                     const zorv::dense1D<unsigned>& colors, const zorv::dense1D<double>& qualities,
                     std::uint64_t triangles, std::uint64_t quadrangles, zorv::brask::histogram& lengths,
                     double& quality_figure);

// A grid scoring at least ACCEPT_SCORE is the result at once.
constexpr bool grid_is_final(double grid_score) noexcept { return grid_score >= grid_choice::ACCEPT_SCORE; }
// A grid scoring above QUALITY_FLOOR is compared with the unstructured mesh.
constexpr bool grid_is_candidate(double grid_score) noexcept { return grid_score > grid_choice::QUALITY_FLOOR; }
// The grid replaces the unstructured mesh when it scores higher or that mesh's quality
// figure is degenerate.
constexpr bool grid_replaces_mesh(double grid_score, double mesh_score, double mesh_quality_figure) noexcept {
  return grid_score > mesh_score || mesh_quality_figure < grid_choice::QUALITY_FLOOR;
}

}  // namespace brindor
