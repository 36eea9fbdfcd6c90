// Edge size qualities over end metrics and the edge-length list.
#include "measures/edge_quality.h"

namespace brindor {

// Binds the ball walk declared in the header, and a plain edge list, to lengths computed from the
// metrics at the two edge ends. The form with a running minimum supplies those lengths through a
// lambda, and the returning form wraps it.
void node_edge_size_quality(const zorv::dense2D<std::uint32_t>& ball, std::uint32_t c,
                            const zorv::dense2D<double>& pos, const zorv::dense2D<double>& metrics,
                            double& m) noexcept {
  node_edge_size_quality(ball, c, m, [&](std::uint32_t a, std::uint32_t b) {
    return metric_edge_length(metrics, pos, a, b, false);
  });
}

double node_edge_size_quality(const zorv::dense2D<std::uint32_t>& ball, std::uint32_t c,
                              const zorv::dense2D<double>& pos, const zorv::dense2D<double>& metrics) noexcept {
  // Folded lengths do not exceed 1, so 1.0 is a neutral start; an empty ball returns it unchanged.
  double m = 1.0;
  node_edge_size_quality(ball, c, pos, metrics, m);
  return m;
}

bool edge_lengths(const zorv::dense2D<double>& pos, const zorv::dense2D<double>& metrics,
                  const zorv::dense2D<std::uint32_t>& edges, zorv::dense1D<double>& out) noexcept {
  const std::size_t n = edges.cols();
  if (!out.resize(n)) return false;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t* e = edges.col(k);
    out[k] = metric_edge_length(metrics, pos, e[0], e[1], false);
  }
  return true;
}

}  // namespace brindor
