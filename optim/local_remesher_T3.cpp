// Local re-meshing of a cavity in a triangle mesh, shape path (see local_remesher_T3.h).
#include "optim/local_remesher_T3.h"

#include <new>

#include "measures/edge_quality.h"

namespace brindor {

// Holds the parts of triangle cavity re-meshing that need no template: room for the scratch lists,
// the relabelling of a cavity when two nodes merge, and the entry point that scores without a
// bonus. The relabelling edits the matrix it is given, so callers pass a copy when they still need
// the old cavity.
void local_remesher_T3::reserve_lists() noexcept {
  candidates.reserve(REMESHER_RESERVE);
  ring.reserve(REMESHER_RESERVE);
  old_elements.reserve(3, REMESHER_RESERVE);
  new_elements.reserve(3, REMESHER_RESERVE);
  trial_elements.reserve(3, REMESHER_RESERVE);
  new_qualities.reserve(REMESHER_RESERVE);
  trial_qualities.reserve(REMESHER_RESERVE);
}

void merge_nodes_in_elements_T3(std::uint32_t a, std::uint32_t b, std::uint32_t c, zorv::dense2D<unsigned>& elements) {
  const std::size_t m = elements.cols();
  std::size_t kept = 0;
  for (std::size_t u = 0; u < m; ++u) {
    // The column is copied out before packing; kept never exceeds u, so writes never reach a
    // column still to be read.
    std::uint32_t t[3] = {elements(0, u), elements(1, u), elements(2, u)};
    // With a = 5 and b = c = 7, triangle (5, 7, 9) counts 2 and goes, while (5, 8, 9) counts 1 and
    // becomes (7, 8, 9).
    unsigned merged = 0;
    for (unsigned i = 0; i < 3; ++i)
      if (t[i] == a || t[i] == b || t[i] == c) ++merged;
    if (merged >= 2) continue;  // it would hold c twice
    for (unsigned i = 0; i < 3; ++i)
      if (t[i] == a || t[i] == b) t[i] = c;
    for (unsigned i = 0; i < 3; ++i) elements(i, kept) = t[i];
    ++kept;
  }
  elements.resize(3, kept);  // shrinking keeps the front columns and cannot fail
}

bool remesh_cavity_shape_T3(local_remesher_T3& remesher, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                            std::span<const std::uint32_t> ring, double floor, const zorv::dense2D<unsigned>& old,
                            zorv::dense2D<unsigned>& out, zorv::dense1D<double>& qualities, double& score) {
  no_template_bonus none;
  return remesh_cavity_T3(remesher, none, a, b, c, ring, floor, old, out, qualities, score);
}

}  // namespace brindor
