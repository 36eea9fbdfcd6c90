// Fan quadrangles and the elements of a chosen polygon variant (see polygon_filling.h).
#include "convert/polygon_filling.h"

#include <new>

namespace brindor {

// Turns a variant index of a polygon into its quadrangles or triangles, one per column of the
// caller's matrix. Indices below the template count go to the template tables and the next two to
// the fans. Each fan quadrangle spans two polygon sides and ends at the centre; fan 1 starts one
// node later, so for a hexagon its last quadrangle wraps to nodes 5, 0, 1.
bool fan_quads(std::span<const std::uint32_t> polygon, std::uint32_t centre, unsigned j,
               zorv::dense2D<unsigned>& elements) {
  elements.clear();
  const std::size_t n = polygon.size();
  if (n < 4 || n % 2 != 0 || j >= FAN_VARIANTS || centre == TEMPLATE_NO_NODE) return false;
  if (!elements.resize(4, n / 2)) throw std::bad_alloc();
  for (std::size_t i = 0, e = 0; i < n; i += 2, ++e) {
    unsigned* q = elements.col(e);
    q[0] = polygon[(i + j) % n];
    q[1] = polygon[(i + j + 1) % n];
    q[2] = polygon[(i + j + 2) % n];
    q[3] = centre;
  }
  return true;
}

bool polygon_variant_quads(std::span<const std::uint32_t> polygon, std::uint32_t centre, std::uint64_t k,
                           zorv::dense2D<unsigned>& elements) {
  elements.clear();
  const unsigned templates = quad_template_count(polygon.size());
  if (k < templates) return instantiate_quad_template(polygon, k, elements);
  // The bound is tested on the 64-bit value before the cast, so a huge k cannot shrink to 0 or 1.
  // A hexagon has 18 templates: k = 19 is fan 1.
  if (k - templates >= FAN_VARIANTS) return false;
  return fan_quads(polygon, centre, static_cast<unsigned>(k - templates), elements);
}

bool polygon_variant_quads(const zorv::dense1D<unsigned>& polygon, std::uint32_t centre, std::uint64_t k,
                           zorv::dense2D<unsigned>& elements) {
  return polygon_variant_quads(std::span<const std::uint32_t>(polygon.data(), polygon.size()), centre, k, elements);
}

}  // namespace brindor
