// Local re-meshing of a cavity in a triangle mesh, shape path (see local_remesher_T3.h).
#include "optim/local_remesher_T3.h"

#include <new>

#include "measures/edge_quality.h"

namespace brindor {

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
    std::uint32_t t[3] = {elements(0, u), elements(1, u), elements(2, u)};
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
  out.clear();
  qualities.clear();
  score = 0.0;
  const triangle_measure_T3 measure = remesher.measure();

  if (ring.size() < TRIA_TEMPLATE_RING_LIMIT && (c == a || c == b)) {
    score = floor;
    std::uint64_t best = NO_VARIANT;
    best_tria_template_shape_T3(ring, measure, 0, best, out, qualities, score);
    return best != NO_VARIANT;
  }

  if (!out.copy(old)) return false;
  merge_nodes_in_elements_T3(a, b, c, out);
  if (out.cols() == 0) return false;
  if (!shape_qualities_above_T3(measure.shape, measure.pos, measure.metrics, out, qualities, floor)) return false;
  double q = qualities[0];
  for (std::size_t i = 1; i < qualities.size(); ++i)
    if (qualities[i] < q) q = qualities[i];
  if (measure.w < 1.0) {
    const double s = out.cols() >= 2 ? node_edge_size_quality(out, c, measure.pos, measure.metrics) : 1.0;
    score = blend_quality(measure.w, s, q);
  } else {
    score = q;
  }
  return score > REMESH_MIN_SCORE;
}

}  // namespace brindor
