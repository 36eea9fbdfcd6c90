// Smallest element quality of a triangle or mixed mesh.
#include "gandrel/min_quality.h"

#include <cmath>

#include "measures/shape_quality.h"

namespace zorv {
namespace gandrel {

// Scores each triangle or quadrangle from the x and y of its corners in one pass over the columns,
// keeping the lowest score and its column. The outputs are reset first and set again only after
// the whole pass succeeds, so a bad id met halfway cannot leave a partial minimum behind.
int min_quality(const dense2D<double>& pos, const dense2D<std::uint32_t>& connectivity, element_type kind,
                double& qmin, std::uint32_t& element) {
  qmin = 0.0;
  element = NONE;
  if (kind != element_type::T3 && kind != element_type::mixed) return INVALID_INPUT;
  const std::size_t rows = rows_of(kind);
  if (connectivity.rows() != rows || pos.rows() < 2) return INVALID_INPUT;
  const std::size_t n = pos.cols();
  double best = 0.0;
  std::uint32_t where = NONE;
  for (std::size_t e = 0; e < connectivity.cols(); ++e) {
    const std::uint32_t* c = connectivity.col(e);
    if (c[0] == NONE || c[1] == NONE || c[2] == NONE) continue;
    const bool quad = rows == 4 && c[3] != NONE;
    const unsigned corners = quad ? 4 : 3;
    for (unsigned i = 0; i < corners; ++i)
      if (c[i] >= n) return INVALID_INPUT;
    double q;
    if (quad) {
      double points[8];
      for (unsigned i = 0; i < 4; ++i) {
        const double* p = pos.col(c[i]);
        points[2 * i] = p[0];
        points[2 * i + 1] = p[1];
      }
      const std::uint32_t idx[4] = {0, 1, 2, 3};
      q = brindor::shape_quality_Q4(points, idx);
    } else {
      const double* p0 = pos.col(c[0]);
      const double* p1 = pos.col(c[1]);
      const double* p2 = pos.col(c[2]);
      // Corner 2 serves as origin: the arguments are the vectors from it to corners 0 and 1.
      q = brindor::shape_quality_T3(p0[0] - p2[0], p0[1] - p2[1], p1[0] - p2[0], p1[1] - p2[1]);
    }
    if (std::isnan(q)) return INVALID_INPUT;
    // The NONE test admits the first element whatever its score; with best starting at 0, a mesh
    // of positive qualities would otherwise record nothing.
    if (where == NONE || q < best) {
      best = q;
      where = static_cast<std::uint32_t>(e);
    }
  }
  if (where == NONE) return INVALID_INPUT;
  qmin = best;
  element = where;
  return OK;
}

}  // namespace gandrel
}  // namespace zorv
