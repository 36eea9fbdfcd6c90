// Local re-meshing of a cavity in the mixed mesh (see local_remesher_Q4.h).
#include "optim/local_remesher_Q4.h"

#include <new>

#include "convert/bonus_policies.h"
#include "convert/polygon_templates.h"
#include "convert/template_evaluation.h"
#include "measures/shape_quality.h"
#include "mesh/topology.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = store_ids::NONE;

unsigned position_in(const unsigned* col, std::uint32_t n) noexcept {
  for (unsigned i = 0; i < 4; ++i)
    if (col[i] == n && n != NONE) return i;
  return 4;
}

// Renames x into c in one column; false when the column degenerates and is dropped.
bool rename_into(unsigned* col, std::uint32_t x, std::uint32_t c) noexcept {
  const unsigned i = position_in(col, x);
  if (i == 4) return true;
  const unsigned j = position_in(col, c);
  if (j == 4) {
    col[i] = c;
    return true;
  }
  if (col[3] == NONE) return false;  // a triangle holding both
  if (j == (i + 1) % 4 || i == (j + 1) % 4) {
    // Neighbours: the triangle (c, node after the later position, the node after that).
    const unsigned later = j == (i + 1) % 4 ? j : i;
    const std::uint32_t t[3] = {c, col[(later + 1) % 4], col[(later + 2) % 4]};
    col[0] = t[0];
    col[1] = t[1];
    col[2] = t[2];
    col[3] = NONE;
    return true;
  }
  return false;  // opposite corners
}

unsigned triangles_in(const zorv::dense2D<unsigned>& e) noexcept {
  unsigned t = 0;
  for (std::size_t j = 0; j < e.cols(); ++j) t += e(3, j) == NONE ? 1u : 0u;
  return t;
}

// The shape qualities of the re-paired candidate (the relabelled cavity with column k
// replaced by the new quadrangle and column f dropped) into w.candidate_qualities, as the
// patch scoring would measure them, stopping at the first at or below floor; false then.
// The unchanged columns take the qualities already measured for the relabelled cavity.
bool repaired_qualities_above(optimizer_Q4& opt, edge_operation_work& w, std::size_t k, std::size_t f,
                              double floor) {
  Delaunay_Q4& e = opt.engine;
  w.candidate_qualities.clear();
  const std::size_t known = w.cavity_qualities.size();
  for (std::size_t j = 0; j < w.candidate.cols(); ++j) {
    const std::size_t u = j < f ? j : j + 1;
    const double q = u != k && u < known ? w.cavity_qualities[u]
                                         : shape_quality_aniso_Q4(e.shape_work, e.pos.matrix, e.metrics,
                                                                  w.candidate.col(j));
    w.candidate_qualities.push_back(q);
    if (!(q > floor)) return false;
  }
  return true;
}

}  // namespace

void merge_nodes_in_elements_Q4(std::uint32_t a, std::uint32_t b, std::uint32_t c, zorv::dense2D<unsigned>& elements) {
  std::size_t kept = 0;
  for (std::size_t u = 0; u < elements.cols(); ++u) {
    unsigned col[4] = {elements(0, u), elements(1, u), elements(2, u), elements(3, u)};
    if (a != c && !rename_into(col, a, c)) continue;
    if (b != c && !rename_into(col, b, c)) continue;
    for (unsigned r = 0; r < 4; ++r) elements(r, kept) = col[r];
    ++kept;
  }
  elements.resize(4, kept);  // shrinking keeps the front columns and cannot fail
}

bool remesh_cavity_Q4(optimizer_Q4& opt, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                      std::span<const std::uint32_t> ring, bool all_quad, double floor,
                      const zorv::dense2D<unsigned>& old, zorv::dense2D<unsigned>& out,
                      zorv::dense1D<double>& qualities, double& score) {
  out.clear();
  qualities.clear();
  score = 0.0;
  edge_operation_work& w = opt.edge_work;
  if (ring.size() < QUAD_TEMPLATE_RING_LIMIT && (c == a || c == b)) {
    std::uint32_t mask = 0;
    if (all_quad) exclude_tria_variants(ring.size(), mask);
    std::uint64_t best = NO_VARIANT;
    score = floor;
    best_quad_template_Q4(ring, measure_view(opt.measurer), opt.bonus, mask, best, out, qualities, score);
    if (best != NO_VARIANT) return true;
    out.clear();
    qualities.clear();
    score = 0.0;
  }

  if (!w.relabelled.copy(old)) return false;
  merge_nodes_in_elements_Q4(a, b, c, w.relabelled);
  const std::size_t m = w.relabelled.cols();
  if (m == 0) return false;
  score_patch_Q4(opt, w.relabelled, c, floor, w.cavity_qualities, score);
  if (!out.copy(w.relabelled) || !qualities.copy(w.cavity_qualities)) throw std::bad_alloc();

  // Re-pairing one pair of consecutive triangles at c into a quadrangle.
  if (m > 1)
    for (std::size_t k = 0; k < m; ++k) {
      const std::size_t f = (k + 1) % m;
      const unsigned* ek = w.relabelled.col(k);
      const unsigned* ef = w.relabelled.col(f);
      if (ek[3] != NONE || ef[3] != NONE) continue;
      const unsigned i = position_in(ek, c);
      if (i == 4) continue;
      const std::uint32_t p = ek[(i + 1) % 3], q = ek[(i + 2) % 3];
      const int side = local_edge_index_T3(q, c, ef);
      if (side < 0 || side > 2) continue;
      const std::uint32_t x = ef[side];
      if (!w.candidate.resize(4, m - 1)) throw std::bad_alloc();
      for (std::size_t u = 0, j = 0; u < m; ++u) {
        if (u == f) continue;
        if (u == k) {
          w.candidate(0, j) = c;
          w.candidate(1, j) = p;
          w.candidate(2, j) = q;
          w.candidate(3, j) = x;
        } else {
          for (unsigned r = 0; r < 4; ++r) w.candidate(r, j) = w.relabelled(r, u);
        }
        ++j;
      }
      double s = 0.0;
      if (repaired_qualities_above(opt, w, k, f, floor))
        score_measured_patch_Q4(opt, w.candidate, c, w.candidate_qualities, s);
      if (s > score) {
        score = s;
        if (!out.copy(w.candidate) || !qualities.copy(w.candidate_qualities)) throw std::bad_alloc();
      }
    }
  if (all_quad && triangles_in(out) > triangles_in(old)) {
    out.clear();
    qualities.clear();
    score = 0.0;
    return false;
  }
  if (!(score > EDGE_OP_MIN_QUALITY)) {
    out.clear();
    qualities.clear();
    score = 0.0;
    return false;
  }
  return true;
}

}  // namespace brindor
