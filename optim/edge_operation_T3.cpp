// The per-edge operation choice of the triangle optimiser: the edge of a sweep is measured
// with its two triangles and their diagonal swap is tried (the swap evaluation of the
// triangle mesher, scored with the optimiser's bonus); it is committed through the checked
// patch commit when its gain exceeds the threshold. The split and the collapse of an edge
// are not offered on the triangle side yet, so they leave every edge as it is and the
// node budget untouched.
#include <algorithm>
#include <cmath>
#include <new>

#include "measures/element_geometry.h"
#include "measures/metric_length.h"
#include "mesh/append_helpers.h"
#include "mesh/patch_commit.h"
#include "optim/edge_choice.h"
#include "optim/optimizer_T3.h"
#include "optim/swap_edges_T3.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = store_ids::NONE;

// The largest value the product bonus can take for a patch of triangles: the triangle
// table at its best count, times the best topological and constraint-rate factors.
double bonus_bound_T3(optimizer_T3& opt) {
  const power_table& t = opt.tq.T1;
  double best = 0.0;
  for (std::size_t i = 0; i < power_table::ENTRIES; ++i) best = std::max(best, t.entries[i]);
  const bonus_topo_T3& topo = opt.topo_bonus;
  if (!topo.off())
    best *= std::pow(1.0 / topo.reference_min, topo.e_min) * std::pow(1.0 / topo.reference_mean, topo.e_mean);
  const bonus_constraint_rate_T3& r = opt.rate_bonus;
  if (!r.off()) best *= std::pow(r.base, (r.base >= 1.0 ? 1.0 : 0.0) - r.reference_rate);
  return best;
}

unsigned neighbour_position(const mesh_store_T3& s, std::uint32_t f, std::uint32_t e) noexcept {
  for (unsigned k = 0; k < 3; ++k)
    if (s.neighbors.matrix(k, f) == e) return k;
  return 3;
}

}  // namespace

bool edge_operation_T3(optimizer_T3& opt, std::uint32_t e, unsigned k, const edge_op_params& p, std::uint64_t*,
                       zorv::dense1D<unsigned>&, double& gain) {
  const double g = p.gain_threshold;
  gain = g;
  durmont::Delaunay_T3& s = opt.engine;
  if (!p.swap || k > 2 || e >= s.element_slots() || s.is_free_element(e)) return false;
  const unsigned* c = s.element_nodes(e);
  const std::uint32_t a = c[(k + 1) % 3], b = c[(k + 2) % 3];
  const std::uint32_t f = s.neighbors.matrix(k, e);
  if (f == NONE || f >= s.element_slots() || s.is_free_element(f)) return false;  // a boundary edge
  const unsigned kf = neighbour_position(s, f, e);
  if (kf == 3) return false;
  for (const std::uint32_t x : {e, f})
    if (x < opt.locked_elements.size() && opt.locked_elements.test(x)) return false;

  double qmin = 1.0;
  for (const std::uint32_t x : {e, f}) {
    const double q = s.qualities[x];
    qmin = std::min(qmin, q == q ? q : 0.0);
  }
  const double w = opt.measurer.w;
  const double L = w < 1.0 ? metric_edge_length(s.metrics, s.pos.matrix, a, b, false)
                           : std::sqrt(sqr_distance(s.pos.matrix, a, b));
  if (qmin < EDGE_OP_MIN_QUALITY || !std::isfinite(L) || L >= LARGEST_DOUBLE || L == 0.0) return false;
  const double bq = blend_quality(w, std::min(L, 1.0 / L), qmin);
  if (!(bq > 0.0) || !std::isfinite(bq)) return false;
  const double t = std::max(bq * g, EDGE_OP_MIN_QUALITY);
  const double floor = std::max(qmin * p.quality_factor, EDGE_OP_MIN_QUALITY);

  edge_operation_work& work = opt.edge_work;
  zorv::dense1D<unsigned>& old_ids = work.elements;
  zorv::dense2D<unsigned>& old_columns = work.old_columns;
  zorv::dense2D<unsigned>& new_columns = work.new_columns;
  old_ids.clear();
  old_columns.clear();
  old_ids.push_back(e);
  old_ids.push_back(f);
  if (!append_columns_by_ids(s.connectivity.matrix, old_ids, old_columns)) throw std::bad_alloc();
  set_bonus_reference_T3(opt.bonus, old_columns);

  double q1 = 0.0, q2 = 0.0, m = 0.0;
  if (!evaluate_swap_T3(s, s.shape_work, w, e, k, f, kf, floor, false, new_columns, q1, q2, m)) return false;
  if (!(bonus_bound_T3(opt) * m > t)) return false;
  const double score = m * bonus_prod3_of_mesh_T3(opt.bonus, new_columns);
  if (!(score > t)) return false;
  gain = score / bq;
  if (!(g < gain)) {
    gain = g;
    return false;
  }
  zorv::dense1D<double>& qualities = work.new_qualities;
  qualities.clear();
  qualities.push_back(q1);
  qualities.push_back(q2);
  if (!commit_patch_T3(s, old_ids, new_columns, qualities, work.committed)) {
    gain = g;
    return false;
  }
  replace_topo_elements_T3(opt.bonus, old_columns, new_columns);
  return true;
}

}  // namespace brindor
