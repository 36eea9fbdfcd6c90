// A host program of the installed library: meshes a square of side 2 with a hole of side 1,
// with boundary nodes 0.125 apart, and prints what the run produced and its status.
// It uses nothing but the public headers and the brindor::brindor target.
#include <cstdint>
#include <cstdio>
#include <utility>

#include "brindor/mesher.h"
#include "brindor/version.h"

int main() {
  // The nodes of both loops: each side is cut into pieces of 0.125. Element sizes follow
  // this discretisation (boundary edges are never split) and the metric below.
  constexpr int OUTER = 16, INNER = 8;  // pieces per side
  constexpr std::size_t NODES = 4 * OUTER + 4 * INNER;
  zorv::dense2D<double> pos(2, NODES);
  zorv::dense2D<std::uint32_t> edges(2, NODES);
  std::size_t n = 0;
  // One loop: the square [x0, x0 + side]^2 counter-clockwise, or clockwise around a hole.
  const auto loop = [&](double x0, double side, int pieces, bool clockwise) {
    const std::size_t first = n;
    for (int k = 0; k < 4 * pieces; ++k) {
      const int s = k / pieces;
      const double t = side * (k % pieces) / pieces;
      double x = s == 0 ? t : s == 1 ? side : s == 2 ? side - t : 0.0;
      double y = s == 0 ? 0.0 : s == 1 ? t : s == 2 ? side : side - t;
      if (clockwise) std::swap(x, y);  // the mirror image runs the other way
      pos(0, n) = x0 + x;
      pos(1, n) = x0 + y;
      ++n;
    }
    for (std::size_t k = first; k < n; ++k) {
      edges(0, k) = static_cast<std::uint32_t>(k);
      edges(1, k) = static_cast<std::uint32_t>(k + 1 < n ? k + 1 : first);
    }
  };
  loop(0.0, 2.0, OUTER, false);
  loop(0.5, 1.0, INNER, true);

  brindor::mesher::data_type data(pos, edges);  // shares the two matrices
  brindor::mesher m;
  m.settings.all_quad_flag = false;  // quad-dominant: triangles may remain
  const double h = 0.125;            // the wanted element size
  m.settings.uniform_metric = zorv::symmetric_fixed<double, 2>(1.0 / (h * h), 0.0, 1.0 / (h * h));
  m.run(data);

  std::printf("brindor %s: %u elements (%u quadrangles, %u triangles), %u nodes, area %g\n", brindor::version(),
              data.nefs, data.nefs_Q4, data.nefs_T3, data.nods, data.area);
  if (data.error_code != 0) {
    std::printf("error %d (%s): %s\n", data.error_code, data.error_name, data.error_msg);
    return 1;
  }
  if (data.warning_code != 0) std::printf("warning %d (%s): %s\n", data.warning_code, data.error_name, data.error_msg);
  return data.nefs > 0 ? 0 : 1;
}
