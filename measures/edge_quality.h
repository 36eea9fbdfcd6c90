// Size side of the quality measures: how far the metric length L of an edge is from the
// ideal 1. The folded value min(L, 1/L) treats an edge twice too long like one twice too
// short. Also the smallest folded length around a node over its ordered ball, and the
// edge-length histogram of a mesh.
//
// An edge is measured by the metric length of its end metrics, or, when the caller asks for
// it and supplies a tracer, by the length traced through the background mesh (falling back
// to the end metrics when the trace fails or gives 0). The engines bind these to their own
// arrays and background source; everything here works on plain matrices and allocates
// nothing.
#pragma once

#include <cstdint>

#include "measures/face_kinds.h"
#include "measures/metric_length.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// min(L, 1/L) for L >= 0: 1/L when L > 1.
inline double fold_length(double l) noexcept { return l > 1.0 ? 1.0 / l : l; }

// Metric length of the edge (a, b) from its end metrics, folded when asked.
inline double edge_size_quality(const zorv::dense2D<double>& pos, const zorv::dense2D<double>& metrics,
                                std::uint32_t a, std::uint32_t b, bool fold) noexcept {
  const double l = metric_edge_length(metrics, pos, a, b, false);
  return fold ? fold_length(l) : l;
}

// The same, traced when `trace` is set: tracer(a, b, L) returns true with the traced length
// L on success. A failed trace, or a traced length that is not positive, falls back to the
// end-metric length.
template <class Tracer>
double edge_size_quality(const zorv::dense2D<double>& pos, const zorv::dense2D<double>& metrics,
                         std::uint32_t a, std::uint32_t b, bool fold, bool trace, Tracer&& tracer) {
  double l = 0.0;
  if (!(trace && tracer(a, b, l) && l > 0.0)) l = metric_edge_length(metrics, pos, a, b, false);
  return fold ? fold_length(l) : l;
}

// Lowers the running minimum m by the folded length of every edge at node c that separates
// two consecutive elements of its ordered ball (the columns of a 3- or 4-row matrix, a
// fourth id of NO_NODE marking a triangle). A closed ball of k elements measures k edges,
// an open one k - 1; an empty ball leaves m unchanged. length(c, next) gives the unfolded
// length of the edge from c to next. An element that does not contain c breaks the chain
// (no edge is taken across it).
template <class EdgeLength>
void node_edge_size_quality(const zorv::dense2D<std::uint32_t>& ball, std::uint32_t c, double& m,
                            EdgeLength&& length) {
  const std::size_t k = ball.cols();
  if (k == 0) return;
  const bool four_rows = ball.rows() >= 4;
  std::uint32_t prev = durev::NO_NODE;
  for (std::size_t i = 0; i <= k; ++i) {
    const std::uint32_t* e = ball.col(i % k);
    const unsigned n = four_rows && e[3] != durev::NO_NODE ? 4u : 3u;
    unsigned j = 0;
    while (j < n && e[j] != c) ++j;
    if (j == n) {
      prev = durev::NO_NODE;
      continue;
    }
    const std::uint32_t next = e[(j + 1) % n];
    if (next == prev) {
      const double f = fold_length(length(c, next));
      const double v = f == f ? f : 0.0;
      if (v < m) m = v;
    }
    prev = e[(j + n - 1) % n];
  }
}

// node_edge_size_quality with end-metric lengths, lowering m.
void node_edge_size_quality(const zorv::dense2D<std::uint32_t>& ball, std::uint32_t c,
                            const zorv::dense2D<double>& pos, const zorv::dense2D<double>& metrics,
                            double& m) noexcept;

// The smallest folded end-metric length at node c over its ball, starting from 1.0.
double node_edge_size_quality(const zorv::dense2D<std::uint32_t>& ball, std::uint32_t c,
                              const zorv::dense2D<double>& pos, const zorv::dense2D<double>& metrics) noexcept;

// Clears the histogram's hits and adds the (unfolded) end-metric length of every edge that
// next_edge(a, b) hands out until it returns false. Histogram: clear_hits() and
// process(double).
template <class EdgeSource, class Histogram>
void edge_length_histogram(const zorv::dense2D<double>& pos, const zorv::dense2D<double>& metrics,
                           EdgeSource&& next_edge, Histogram& histogram) {
  histogram.clear_hits();
  std::uint32_t a = 0, b = 0;
  while (next_edge(a, b)) histogram.process(metric_edge_length(metrics, pos, a, b, false));
}

// Unfolded end-metric lengths of the columns of a 2-row edge list, written to `out`
// (resized to the column count). False when `out` cannot be resized.
bool edge_lengths(const zorv::dense2D<double>& pos, const zorv::dense2D<double>& metrics,
                  const zorv::dense2D<std::uint32_t>& edges, zorv::dense1D<double>& out) noexcept;

}  // namespace brindor
