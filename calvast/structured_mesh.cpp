// The structured grid path: grid admission, grid construction on copies of the store's
// tables, and the scores that decide between grid and unstructured mesh.
#include "calvast/structured_mesh.h"

#include <cmath>
#include <new>

#include "gandrel/edge_qualities.h"
#include "gandrel/element_type.h"
#include "gandrel/mesh_tools_2d.h"
#include "gandrel/structured_grids.h"
#include "measures/element_geometry.h"
#include "measures/shape_quality.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = zorv::gandrel::NONE;

// Doubled signed area of an element column: the triangle formula when its fourth id is
// NONE, the quadrangle formula otherwise.
double doubled_area(const zorv::dense2D<double>& pos, const unsigned* ids) noexcept {
  return ids[3] == NONE ? signed_area_T3(pos, ids) : signed_area_Q4(pos, ids);
}

// True when every id of the 4-row table names a column of `pos` (a triangle's fourth id
// excepted).
bool ids_in_range(const zorv::dense2D<unsigned>& connectivity, std::size_t nodes) noexcept {
  for (std::size_t e = 0; e < connectivity.cols(); ++e) {
    const unsigned* c = connectivity.col(e);
    for (unsigned k = 0; k < 4; ++k)
      if (c[k] >= nodes && !(k == 3 && c[k] == NONE)) return false;
  }
  return true;
}

// The two failures differ in status id and source line; build_grid_Q4 decides which by comparing a
// tool's result with OUT_OF_MEMORY.
void record_grid_failure(const status_fields& status, bool out_of_memory) noexcept {
  if (out_of_memory)
    record_status(status, status_id::system_memory_error_grid, source_unit::delaunay_q4, grid_choice::MEMORY_LINE);
  else
    record_status(status, status_id::internal_error, source_unit::delaunay_q4, grid_choice::TOOL_LINE);
}

}  // namespace

bool grid_is_tried(const mesher::settings_type& settings, const mesher::data_type& data,
                   const boundary_analysis& analysis) noexcept {
  // When neither side has a single edge, the grid would add interior nodes, which is why
  // `refine_flag` is then required.
  if (!(settings.structured_flag && data.isolated_nodes.empty() && data.repulsive_points.empty() &&
        analysis.four_sided && (settings.refine_flag || analysis.side1 == 1 || analysis.side2 == 1)))
    return false;
  if (settings.nodes_limit == mesher::settings_type::NO_NODES_LIMIT) return true;
  // The sides are bounded by the boundary's node count, so the product fits in 64 bits.
  const std::uint64_t interior =
      analysis.side1 == 0 || analysis.side2 == 0 ? 0 : (analysis.side1 - 1) * (analysis.side2 - 1);
  // Sides of 4 and 3 edges add 3 * 2 = 6 interior nodes, so a record of 14 nodes needs a limit of
  // at least 20. A side of 1 adds none, and the zero test above keeps side - 1 from dropping below
  // zero.
  return data.pos.cols() + interior <= settings.nodes_limit;
}

bool build_grid_Q4(const zorv::dense2D<double>& store_pos, const zorv::dense2D<double>& store_metrics,
                   const zorv::dense1D<unsigned>& loop, std::uint32_t side_count, std::int32_t& orientation,
                   double& area, const status_fields& status, grid_tables& grid) {
  try {
    // All work goes into this local; `grid` is assigned only after the last check, so a false
    // return leaves it as it was. `orientation` and `area` may already have been written by then.
    grid_tables g;
    if (!g.pos.copy(store_pos) || !g.metrics.copy(store_metrics)) {
      record_grid_failure(status, true);
      return false;
    }
    const int r = zorv::gandrel2d::mesh_struct_Q4(g.pos, loop, side_count, g.connectivity);
    if (r < 0) {
      record_grid_failure(status, r == zorv::gandrel::OUT_OF_MEMORY);
      return false;
    }
    if (g.connectivity.cols() == 0) return false;
    // This check must precede the area and flip calls below, because the area formulas use the ids
    // as column indices into `pos`.
    if (g.connectivity.rows() != 4 || g.pos.rows() < 2 || !ids_in_range(g.connectivity, g.pos.cols())) {
      record_grid_failure(status, false);
      return false;
    }

    orientation = 1;
    // The negated comparison also sends a NaN area to the flip. A zero area is not flipped, but
    // the loop below rejects it, since it requires strictly positive areas.
    if (!(doubled_area(g.pos, g.connectivity.col(0)) >= 0.0)) {
      zorv::gandrel2d::flip(g.connectivity);
      orientation = -1;
    }
    area = 0.0;
    bool positive = true;
    for (std::size_t e = 0; e < g.connectivity.cols() && positive; ++e) {
      const double a2 = doubled_area(g.pos, g.connectivity.col(e));
      // The area is added before its sign is tested, so on rejection `area` includes the offending
      // element. Doubled areas 2 and 2 end as area 2 after the halving.
      area += a2;
      positive = a2 > 0.0;
    }
    area *= 0.5;
    // A folded or degenerate grid is an ordinary refusal: no status is recorded, unlike the
    // failures above.
    if (!positive) {
      orientation = 0;
      return false;
    }

    // The tables handed over must cover every node, so a failed extension is a failure.
    const int m = zorv::gandrel2d::metrics_struct(loop, side_count, g.metrics);
    // Success is judged by the column count; `m` only selects which failure is recorded.
    if (g.metrics.cols() != g.pos.cols()) {
      record_grid_failure(status, m == zorv::gandrel::OUT_OF_MEMORY);
      return false;
    }
    grid = g;
    return true;
  } catch (const std::bad_alloc&) {
    record_grid_failure(status, true);
    return false;
  }
}

void clear_metrics_from(zorv::dense2D<double>& metrics, std::size_t first) noexcept {
  for (std::size_t j = first; j < metrics.cols(); ++j) {
    double* m = metrics.col(j);
    for (std::size_t i = 0; i < metrics.rows(); ++i) m[i] = 0.0;
  }
}

double mesh_choice_score(const mesher::settings_type& settings, double L, double q, std::uint64_t triangles,
                         std::uint64_t quadrangles) noexcept {
  const double w = settings.shape_quality_weight;
  const double u = settings.quad_weight;
  // Edges too long and too short by the same factor count alike: L = 2 and L = 0.5 both give v =
  // 0.5.
  const double v = L > 1.0 ? 1.0 / L : L;
  double s = 0.0;
  // With v = 0.5, q = 0.8 and w = 0.5 this gives 0.5 * sqrt(1.6), about 0.63. The test on v also
  // keeps the division from a zero or NaN length figure.
  if (v > 0.0 && q > grid_choice::QUALITY_FLOOR) s = w >= 1.0 ? q : v * std::pow(q / v, w);
  const std::uint64_t n = triangles + quadrangles;
  if (n == 0) return 0.0;
  const double t = 2.0 * u - 1.0;
  // With u = 0.75, t is 0.5, and 20 triangles among 100 elements give f = 0.9. With u = 0.25, t is
  // -0.5, and the 80 quadrangles give f = 0.6.
  const double f = t >= 0.0 ? 1.0 - static_cast<double>(triangles) * t / static_cast<double>(n)
                            : 1.0 + static_cast<double>(quadrangles) * t / static_cast<double>(n);
  // A quad weight outside [0, 1] can push f below 0 or above 1, hence both bounds; a NaN f fails
  // the first test and gives 0.
  const double score = f >= 0.0 ? s * (f < 1.0 ? f : 1.0) : 0.0;
  // Only NaN differs from itself, so this turns a NaN score into 0 and keeps the callers'
  // comparisons meaningful.
  return score == score ? score : 0.0;
}

double length_figure(const zorv::brask::histogram& lengths) noexcept {
  const double smallest = lengths.min_value();
  const double reciprocal = 1.0 / lengths.max_value();
  // Lengths from 0.8 to 2 give min(0.8, 0.5) = 0.5: the worst edge in either direction sets the
  // figure.
  return reciprocal < smallest ? reciprocal : smallest;
}

double score_grid_Q4(const mesher::settings_type& settings, bool metric_in_use, const zorv::dense2D<double>& pos,
                     const zorv::dense2D<double>& metrics, const zorv::dense2D<unsigned>& connectivity,
                     const zorv::dense1D<unsigned>& colors, zorv::dense1D<double>& qualities,
                     zorv::brask::histogram& lengths) {
  shape_measure_mix measure;
  const double qmin = update_element_qualities_Q4(measure, pos, metrics, connectivity, colors, qualities, false);
  // Callers must be ready for std::bad_alloc from here and from the edge pass below; neither is
  // recorded as a status in this function.
  if (qualities.size() != connectivity.cols()) throw std::bad_alloc();  // the refresh could not resize
  // The qualities are refreshed before this return because the caller receives them in either
  // case. A score of 1 passes grid_is_final.
  if (!metric_in_use) return 1.0;
  lengths.clear_hits();
  const int r = zorv::gandrel::edge_qualities(pos, connectivity, zorv::element_type::mixed, metrics, lengths,
                                              zorv::dense2D<unsigned>());
  if (r == zorv::gandrel::OUT_OF_MEMORY) throw std::bad_alloc();
  if (!(qmin > grid_choice::QUALITY_FLOOR)) return 0.0;
  const double qmean = mean_element_quality(qualities, colors);
  // No triangles are counted, so a quad weight of 0.5 or more costs the grid nothing, while a
  // weight of 0 gives f = 0 and score 0.
  return mesh_choice_score(settings, length_figure(lengths), std::sqrt(qmean * qmin), 0, connectivity.cols());
}

double score_mesh_Q4(const mesher::settings_type& settings, const zorv::dense2D<double>& pos,
                     const zorv::dense2D<double>& metrics, const zorv::dense2D<unsigned>& connectivity,
                     const zorv::dense1D<unsigned>& colors, const zorv::dense1D<double>& qualities,
                     std::uint64_t triangles, std::uint64_t quadrangles, zorv::brask::histogram& lengths,
                     double& quality_figure) {
  quality_figure = 0.0;
  if (triangles + quadrangles == 0) return 0.0;
  lengths.clear_hits();
  const int r = zorv::gandrel::edge_qualities(pos, connectivity, zorv::element_type::mixed, metrics, lengths,
                                              zorv::dense2D<unsigned>());
  if (r == zorv::gandrel::OUT_OF_MEMORY) throw std::bad_alloc();
  const double qmin = qmin_live_elements(qualities, colors);
  // A degenerate qmin is passed on unchanged, even if negative: mesh_choice_score then yields 0,
  // and a figure below the floor lets grid_replaces_mesh prefer the grid. Otherwise a mean of 0.9
  // and a minimum of 0.4 give 0.6.
  quality_figure = qmin > grid_choice::QUALITY_FLOOR ? std::sqrt(mean_element_quality(qualities, colors) * qmin) : qmin;
  return mesh_choice_score(settings, length_figure(lengths), quality_figure, triangles, quadrangles);
}

}  // namespace brindor
