// Metric edge lengths of a mesh into a histogram.
#include "gandrel/edge_qualities.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "measures/metric_length.h"

namespace zorv {
namespace gandrel {

namespace {

using edge_pair = std::pair<std::uint32_t, std::uint32_t>;

// Distinct undirected edges of the connectivity, in increasing order of their node pair.
bool collect_edges(const dense2D<std::uint32_t>& connectivity, element_type kind, std::vector<edge_pair>& out) {
  const std::size_t rows = rows_of(kind);
  if (rows == 0 || connectivity.rows() != rows) return false;
  for (std::size_t e = 0; e < connectivity.cols(); ++e) {
    const std::uint32_t* c = connectivity.col(e);
    unsigned corners = 2;
    if (rows >= 3) {
      if (c[0] == NONE || c[1] == NONE || c[2] == NONE) continue;
      corners = rows == 4 && c[3] != NONE ? 4 : 3;
    }
    const unsigned sides = corners == 2 ? 1 : corners;
    for (unsigned i = 0; i < sides; ++i) {
      const std::uint32_t a = c[i], b = c[(i + 1) % corners];
      out.push_back(a < b ? edge_pair(a, b) : edge_pair(b, a));
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return true;
}

}  // namespace

int edge_qualities(const dense2D<double>& pos, const dense2D<std::uint32_t>& connectivity, element_type kind,
                   const dense2D<double>& metrics, brask::histogram& histogram,
                   const dense2D<std::uint32_t>& edges) {
  if (pos.rows() < 2 || metrics.rows() != 3) return INVALID_INPUT;
  const std::size_t n = std::min(pos.cols(), metrics.cols());
  try {
    std::vector<edge_pair> list;
    if (edges.cols() != 0) {
      if (edges.rows() != 2) return INVALID_INPUT;
      list.reserve(edges.cols());
      for (std::size_t k = 0; k < edges.cols(); ++k) list.emplace_back(edges(0, k), edges(1, k));
    } else if (!collect_edges(connectivity, kind, list)) {
      return INVALID_INPUT;
    }
    for (const edge_pair& e : list)
      if (e.first >= n || e.second >= n) return INVALID_INPUT;
    for (const edge_pair& e : list)
      histogram.process(brindor::metric_edge_length(metrics, pos, e.first, e.second, false));
  } catch (const std::bad_alloc&) {
    return OUT_OF_MEMORY;
  }
  return OK;
}

}  // namespace gandrel
}  // namespace zorv
