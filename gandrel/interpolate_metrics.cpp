// Metric interpolation at listed nodes from a located triangle.
#include "gandrel/interpolate_metrics.h"

#include <new>

#include "measures/element_geometry.h"
#include "measures/metric_interpolation.h"
#include "mesh/geometric_solvers.h"

namespace zorv {
namespace gandrel2d {

namespace {

using gandrel::NONE;
// Shared by the walk and the scan, so both accept a node near an edge by the same test.
constexpr double LOCATE_TOLERANCE = 1e-12;

bool contains(const dense2D<double>& pos, const std::uint32_t* ids, const double p[2]) {
  double bary[2];
  return brindor::find_exit_edge_bary_T3(pos, ids, p, bary, LOCATE_TOLERANCE, false) == brindor::EXIT_INSIDE;
}

// Walk from `start` towards p; the triangle holding p, or NONE when the walk leaves the mesh,
// meets a degenerate triangle or spends its budget of one step per triangle.
std::uint32_t walk(const dense2D<double>& pos, const dense2D<std::uint32_t>& connectivity,
                   const dense2D<std::uint32_t>& neighbors, std::uint32_t start, const double p[2]) {
  const std::size_t triangles = connectivity.cols();
  // Without a neighbour column per triangle there is nothing to follow; NONE sends the caller to
  // the scan.
  if (neighbors.cols() != triangles) return NONE;
  std::uint32_t e = start;
  // The step limit ends a walk that circles among the same triangles. The test on e also stops at
  // a border side, where the table gives NONE.
  for (std::size_t step = 0; step < triangles && e < triangles; ++step) {
    double bary[2];
    const std::int32_t k = brindor::find_exit_edge_bary_T3(pos, connectivity.col(e), p, bary, LOCATE_TOLERANCE, false);
    if (k == brindor::EXIT_INSIDE) return e;
    // Any other code names no side to cross, so it must not be used as a row of the neighbour
    // table.
    if (k < 0 || k > 2) return NONE;
    e = neighbors(static_cast<std::size_t>(k), e);
  }
  return NONE;
}

// Tests the triangles in column order, so a node on a shared edge gets the lowest column that
// accepts it. The cost is one test per triangle for each node that the walk could not place.
std::uint32_t scan(const dense2D<double>& pos, const dense2D<std::uint32_t>& connectivity, const double p[2]) {
  for (std::size_t e = 0; e < connectivity.cols(); ++e)
    if (contains(pos, connectivity.col(e), p)) return static_cast<std::uint32_t>(e);
  return NONE;
}

}  // namespace

// Works in three stages: check all shapes and ids, locate and interpolate into a buffer, then
// write back. The checks come first because the later stages index the tables without testing
// again.
int interpolate_metrics(const dense2D<double>& pos, const dense2D<std::uint32_t>& connectivity,
                        const dense2D<std::uint32_t>& neighbors, const dense1D<std::uint32_t>& ancestors,
                        dense2D<double>& metrics, const dense1D<std::uint32_t>& nodes, bool, element_type kind) {
  if (kind != element_type::T3) return gandrel::INVALID_INPUT;
  if (pos.rows() < 2 || (metrics.size() != 0 && metrics.rows() != 3)) return gandrel::INVALID_INPUT;
  const std::size_t triangles = connectivity.cols();
  if (connectivity.size() != 0 && connectivity.rows() != 3) return gandrel::INVALID_INPUT;
  if (neighbors.size() != 0 && (neighbors.rows() != 3 || neighbors.cols() != triangles))
    return gandrel::INVALID_INPUT;
  // A usable node needs both a position and a metric. With 10 positions and 8 metrics, ids 8 and 9
  // are rejected.
  const std::size_t n = pos.cols() < metrics.cols() ? pos.cols() : metrics.cols();
  for (std::size_t e = 0; e < triangles; ++e)
    for (std::size_t r = 0; r < 3; ++r) {
      if (connectivity(r, e) >= n) return gandrel::INVALID_INPUT;
      if (neighbors.size() != 0 && neighbors(r, e) != NONE && neighbors(r, e) >= triangles)
        return gandrel::INVALID_INPUT;
    }
  for (std::size_t k = 0; k < nodes.size(); ++k)
    if (nodes[k] >= n) return gandrel::INVALID_INPUT;
  if (triangles == 0 || nodes.size() == 0) return 0;

  // Every metric is computed from the input metrics first, then all are written.
  try {
    // A listed node may itself be a corner of the triangle that holds another listed node. Writing
    // its metric at once would make later results depend on the order of the list.
    dense2D<double> found(3, nodes.size());
    dense1D<unsigned char> set(nodes.size(), static_cast<unsigned char>(0));
    std::uint32_t previous = NONE;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      const std::uint32_t node = nodes[k];
      const double* p = pos.col(node);
      std::uint32_t start = previous;
      // The size test covers an ancestor table that is short or empty, and the range test turns an
      // all-ones or outdated entry into triangle 0.
      if (start == NONE) start = node < ancestors.size() && ancestors[node] < triangles ? ancestors[node] : 0;
      std::uint32_t e = neighbors.size() != 0 ? walk(pos, connectivity, neighbors, start, p) : NONE;
      if (e == NONE) e = scan(pos, connectivity, p);
      // The node keeps its metric, and previous still names the last triangle found, so the next
      // walk has a valid start.
      if (e == NONE) continue;
      previous = e;
      const std::uint32_t* ids = connectivity.col(e);
      double l0 = 0.0, l1 = 0.0;
      brindor::barycentric_T3(pos, ids, p, l0, l1);
      brindor::metric m;
      // A failed interpolation leaves the flag at 0, so the unfilled column of found is not copied
      // into the metrics.
      if (!brindor::interpolate_metric_in_triangle(metrics, ids, l0, l1, m)) continue;
      found(0, k) = m.m11;
      found(1, k) = m.m12;
      found(2, k) = m.m22;
      set[k] = 1;
    }
    // The buffers are already allocated here, so running out of memory cannot leave the metrics
    // half written. A node listed twice is counted twice.
    int count = 0;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      if (!set[k]) continue;
      double* c = metrics.col(nodes[k]);
      c[0] = found(0, k);
      c[1] = found(1, k);
      c[2] = found(2, k);
      ++count;
    }
    return count;
  } catch (const std::bad_alloc&) {
    return gandrel::OUT_OF_MEMORY;
  }
}

}  // namespace gandrel2d
}  // namespace zorv
