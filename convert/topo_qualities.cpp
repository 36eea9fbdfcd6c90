// Building the topological angle records from a mesh (see topo_qualities.h).
#include "convert/topo_qualities.h"

#include <cmath>

#include "mesh/geometric_solvers.h"

namespace brindor {

namespace topo_detail {

// In 2-D the angle is atan2(cross, dot), which needs no normalised edges: from (1, 0) to (0, 1) it
// is +pi/2, and swapping a and b flips the sign.
double corner_angle(const zorv::dense2D<double>& pos, std::uint32_t v, std::uint32_t a, std::uint32_t b) noexcept {
  const double* p = pos.col(v);
  const double* pa = pos.col(a);
  const double* pb = pos.col(b);
  if (pos.rows() >= 3) return vertex_angle_3D(p, pa, pb);
  const double ax = pa[0] - p[0], ay = pa[1] - p[1];
  const double bx = pb[0] - p[0], by = pb[1] - p[1];
  return std::atan2(ax * by - ay * bx, ax * bx + ay * by);
}

}  // namespace topo_detail

namespace {

// The records over the live elements of a connectivity of Face's row count.
template <class Face>
int init_topo_qualities(topo_qualities_mgr<Face>& mgr, const zorv::dense2D<double>& pos,
                        const zorv::dense2D<unsigned>& connectivity, const zorv::dense1D<unsigned>& colors) {
  constexpr std::uint32_t NONE = topo_detail::NONE;
  // Cleared first so that an empty connectivity, which still returns 1, leaves the manager empty
  // and the topological bonus off.
  mgr.records.clear();
  if (connectivity.cols() == 0) return 1;
  if (!mgr.records.reserve(pos.col_capacity(), 1)) return 0;
  if (!mgr.records.resize(pos.cols(), topo_quality{0.0f, 0.0f, 0.0f})) return 0;
  const unsigned rows = Face::max_corners;
  for (std::size_t e = 0; e < connectivity.cols(); ++e) {
    // The size test guards the read of colors[e]; elements beyond the colour list are skipped like
    // dead ones.
    if (e >= colors.size() || !durev::is_live_color(colors[e])) continue;
    const unsigned* c = connectivity.col(e);
    const unsigned corners = Face::corners(c);
    const float ideal = corners == 4 ? IDEAL_QUADRANGLE_ANGLE_F : IDEAL_TRIANGLE_ANGLE_F;
    for (unsigned k = 0; k < rows; ++k) {
      const std::uint32_t v = c[k];
      // Passes over the fourth row of a triangle in the mixed store, where corners is 3 but rows
      // is 4.
      if (v == NONE) continue;
      // A triangle's corner angle runs from p(k+1) to p(k+2); a quadrangle's from p(k+1) to p(k-1).
      const std::uint32_t a = c[(k + 1) % corners];
      // For k = 0 a quadrangle uses c[1] and c[3], the two neighbours; c[2] is the opposite
      // corner.
      const std::uint32_t b = corners == 4 ? c[(k + 3) % 4] : c[(k + 2) % 3];
      mgr.records[v].available += static_cast<float>(topo_detail::corner_angle(pos, v, a, b));
      // Five triangles round a node with 2 pi available sum to 5 pi / 3, a ratio of about 0.83.
      // The trial sum stays 0 until topo_quality_of_change copies current into it.
      mgr.records[v].current += ideal;
    }
  }
  return 1;
}

}  // namespace

int init_topo_qualities_Q4(topo_qualities_Q4& mgr, const zorv::dense2D<double>& pos,
                           const zorv::dense2D<unsigned>& connectivity, const zorv::dense1D<unsigned>& colors) {
  return init_topo_qualities(mgr, pos, connectivity, colors);
}

int init_topo_qualities_T3(topo_qualities_T3& mgr, const zorv::dense2D<double>& pos,
                           const zorv::dense2D<unsigned>& connectivity, const zorv::dense1D<unsigned>& colors) {
  return init_topo_qualities(mgr, pos, connectivity, colors);
}

}  // namespace brindor
