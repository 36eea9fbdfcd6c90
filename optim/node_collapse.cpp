// Node removal of the quad optimiser (see node_collapse.h).
#include "optim/node_collapse.h"

#include <algorithm>
#include <limits>
#include <new>

#include "measures/element_geometry.h"
#include "measures/store_edge_qualities.h"
#include "mesh/append_helpers.h"
#include "optim/local_remesher_Q4.h"

namespace brindor {

namespace {

struct neighbour_candidate {
  double score;
  std::uint32_t node;
};

}  // namespace

bool collapse_to_neighbor_Q4(optimizer_Q4& opt, std::uint32_t n, std::span<const std::uint32_t> ring,
                             std::uint32_t tries, bool all_quad, double floor, const zorv::dense2D<unsigned>& old,
                             zorv::dense2D<unsigned>& out, zorv::dense1D<double>& qualities, double& best,
                             std::uint32_t& target) {
  out.clear();
  qualities.clear();
  target = store_ids::NONE;
  if (old.cols() == 0) return true;
  if (tries == 0) return false;
  if (all_quad && ring.size() % 2 == 1) return false;
  set_bonus_reference_Q4(opt.bonus, old);
  const Delaunay_Q4& s = opt.engine;
  const bool metric_order = opt.measurer.w < 1.0;
  neighbour_candidate candidates[64];
  std::size_t count = 0;
  for (const std::uint32_t m : ring) {
    if (count == 64) break;
    double score = metric_order ? edge_size_quality_Q4(opt.measurer, n, m, false) : sqr_distance(s.pos.matrix, n, m);
    if (!(score == score)) score = std::numeric_limits<double>::infinity();  // a NaN distance is tried last
    candidates[count++] = neighbour_candidate{score, m};
  }
  std::sort(candidates, candidates + count, [](const neighbour_candidate& x, const neighbour_candidate& y) {
    return x.score < y.score || (x.score == y.score && x.node < y.node);
  });
  edge_operation_work& w = opt.edge_work;
  const std::size_t limit = std::min<std::size_t>(tries, count);
  for (std::size_t i = 0; i < limit; ++i) {
    const std::uint32_t m = candidates[i].node;
    target = m;
    double score = 0.0;
    if (remesh_cavity_Q4(opt, n, m, m, ring, all_quad, floor, old, w.trial_elements, w.trial_qualities, score) &&
        score > best) {
      best = score;
      if (!out.copy(w.trial_elements) || !qualities.copy(w.trial_qualities)) throw std::bad_alloc();
      break;
    }
  }
  w.trial_elements.clear();
  w.trial_qualities.clear();
  return out.cols() > 0;
}

}  // namespace brindor
