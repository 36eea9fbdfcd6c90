// Metric edge lengths of a mesh into a histogram.
#include "gandrel/edge_qualities.h"

#include <algorithm>
#include <new>

#include "gandrel/side_lists.h"
#include "measures/metric_length.h"

namespace zorv {
namespace gandrel {

namespace {

// Calls f(a, b) for every side of the connectivity's elements (E2: its columns; columns
// with NONE among their first three ids are skipped for elements).
template <class F>
void for_each_side(const dense2D<std::uint32_t>& connectivity, std::size_t rows, F&& f) {
  for (std::size_t e = 0; e < connectivity.cols(); ++e) {
    const std::uint32_t* c = connectivity.col(e);
    unsigned corners = 2;
    if (rows >= 3) {
      if (c[0] == NONE || c[1] == NONE || c[2] == NONE) continue;
      corners = rows == 4 && c[3] != NONE ? 4 : 3;
    }
    const unsigned sides = corners == 2 ? 1 : corners;
    for (unsigned i = 0; i < sides; ++i) f(c[i], c[(i + 1) % corners]);
  }
}

// The metric length of every distinct edge of the connectivity into the histogram, in
// increasing order of the edges' node pairs; INVALID_INPUT when the shape does not fit or an
// id is n or more.
int add_connectivity_edges(const dense2D<double>& pos, const dense2D<std::uint32_t>& connectivity,
                           element_type kind, const dense2D<double>& metrics, std::size_t n,
                           brask::histogram& histogram) {
  const std::size_t rows = rows_of(kind);
  if (rows == 0 || connectivity.rows() != rows) return INVALID_INPUT;
  bool bad = false;
  for_each_side(connectivity, rows, [&](std::uint32_t a, std::uint32_t b) { bad = bad || a >= n || b >= n; });
  if (bad) return INVALID_INPUT;
  lower_node_sides sides;
  build_lower_node_sides(
      n, [&](auto&& f) { for_each_side(connectivity, rows, f); }, sides);
  for (std::size_t a = 0; a < n; ++a)
    for (std::uint32_t k = sides.offsets[a]; k < sides.offsets[a + 1]; ++k)
      histogram.process(brindor::metric_edge_length(metrics, pos, static_cast<std::uint32_t>(a), sides.upper[k], false));
  return OK;
}

}  // namespace

int edge_qualities(const dense2D<double>& pos, const dense2D<std::uint32_t>& connectivity, element_type kind,
                   const dense2D<double>& metrics, brask::histogram& histogram,
                   const dense2D<std::uint32_t>& edges) {
  if (pos.rows() < 2 || metrics.rows() != 3) return INVALID_INPUT;
  const std::size_t n = std::min(pos.cols(), metrics.cols());
  try {
    if (edges.cols() == 0) return add_connectivity_edges(pos, connectivity, kind, metrics, n, histogram);
    if (edges.rows() != 2) return INVALID_INPUT;
    for (std::size_t k = 0; k < edges.cols(); ++k)
      if (edges(0, k) >= n || edges(1, k) >= n) return INVALID_INPUT;
    for (std::size_t k = 0; k < edges.cols(); ++k)
      histogram.process(brindor::metric_edge_length(metrics, pos, edges(0, k), edges(1, k), false));
  } catch (const std::bad_alloc&) {
    return OUT_OF_MEMORY;
  }
  return OK;
}

}  // namespace gandrel
}  // namespace zorv
