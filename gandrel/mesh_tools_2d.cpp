// Two-dimensional mesh tools: signed area and orientation reversal.
#include "gandrel/mesh_tools_2d.h"

#include <cstddef>
#include <utility>

#include "gandrel/element_type.h"

namespace zorv {
namespace gandrel2d {

using gandrel::NONE;

// Sums into a local variable and stores it at the end, so an invalid id in a late column leaves
// result as it was. An empty connectivity gives 0 before its row count is looked at.
int area(const dense2D<double>& pos, const dense2D<std::uint32_t>& connectivity, double& result) {
  const std::size_t rows = connectivity.rows();
  if (connectivity.cols() == 0) {
    result = 0.0;
    return gandrel::OK;
  }
  if ((rows != 3 && rows != 4) || pos.rows() < 2) return gandrel::INVALID_INPUT;
  const std::size_t n = pos.cols();
  double sum = 0.0;
  for (std::size_t j = 0; j < connectivity.cols(); ++j) {
    const std::uint32_t* e = connectivity.col(j);
    if (e[0] == NONE || e[1] == NONE || e[2] == NONE) continue;
    const bool quad = rows == 4 && e[3] != NONE;
    const unsigned m = quad ? 4 : 3;
    // Checks just the ids that the formula reads; a triangle's all-ones fourth entry would fail
    // this test.
    for (unsigned k = 0; k < m; ++k)
      if (e[k] >= n) return gandrel::INVALID_INPUT;
    const double* p0 = pos.col(e[0]);
    const double* p1 = pos.col(e[1]);
    const double* p2 = pos.col(e[2]);
    if (quad) {
      const double* p3 = pos.col(e[3]);
      // For the unit square (0,0), (1,0), (1,1), (0,1) the diagonals are (1,1) and (-1,1), giving
      // 0.5 * (1 + 1) = 1.
      sum += 0.5 * ((p2[0] - p0[0]) * (p3[1] - p1[1]) - (p2[1] - p0[1]) * (p3[0] - p1[0]));
    } else {
      sum += 0.5 * ((p1[0] - p0[0]) * (p2[1] - p0[1]) - (p1[1] - p0[1]) * (p2[0] - p0[0]));
    }
  }
  result = sum;
  return gandrel::OK;
}

// Node 0 stays first in triangles and quadrangles. A triangle in a 4-row table swaps rows 1 and 2,
// so its all-ones mark stays in row 3. Flipping twice restores the table.
int flip(dense2D<std::uint32_t>& connectivity) {
  const std::size_t rows = connectivity.rows();
  if (connectivity.cols() == 0) return gandrel::OK;
  if (rows < 2 || rows > 4) return gandrel::INVALID_INPUT;
  for (std::size_t j = 0; j < connectivity.cols(); ++j) {
    std::uint32_t* e = connectivity.col(j);
    if (rows == 2)
      std::swap(e[0], e[1]);
    else if (rows == 4 && e[3] != NONE)
      std::swap(e[1], e[3]);
    else
      std::swap(e[1], e[2]);
  }
  return gandrel::OK;
}

}  // namespace gandrel2d
}  // namespace zorv
