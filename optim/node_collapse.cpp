// Node removal of the quad optimiser (see node_collapse.h).
#include "optim/node_collapse.h"

#include "measures/element_geometry.h"
#include "measures/store_edge_qualities.h"
#include "mesh/append_helpers.h"
#include "optim/local_remesher_Q4.h"
#include "optim/neighbour_trials.h"

namespace brindor {

// Settles the cases that need no trial, then hands merge_into_nearest two callables: one orders
// the ring nodes by distance from n, the other re-meshes the ball with n merged into a given node.
// Outputs are emptied first, so a filled out means an accepted merge. An empty ball returns true
// with out empty and target NONE.
bool collapse_to_neighbor_Q4(optimizer_Q4& opt, std::uint32_t n, std::span<const std::uint32_t> ring,
                             std::uint32_t tries, bool all_quad, double floor, const zorv::dense2D<unsigned>& old,
                             zorv::dense2D<unsigned>& out, zorv::dense1D<double>& qualities, double& best,
                             std::uint32_t& target) {
  out.clear();
  qualities.clear();
  target = store_ids::NONE;
  if (old.cols() == 0) return true;
  if (tries == 0) return false;
  // Inner edges are shared by two quadrangles, so an all-quadrangle patch has an even outline; a
  // ring of 5 cannot work.
  if (all_quad && ring.size() % 2 == 1) return false;
  set_bonus_reference_Q4(opt.bonus, old);
  const Delaunay_Q4& s = opt.engine;
  const bool metric_order = opt.measurer.w < 1.0;
  edge_operation_work& w = opt.edge_work;
  merge_into_nearest(
      ring, tries, w.neighbours, w.trial_elements, w.trial_qualities,
      [&](std::uint32_t m) {
        return metric_order ? edge_size_quality_Q4(opt.measurer, n, m, false) : sqr_distance(s.pos.matrix, n, m);
      },
      [&](std::uint32_t m, zorv::dense2D<unsigned>& trial, zorv::dense1D<double>& trial_q, double& score) {
        // Passing m as both b and c leaves n as the one node renamed and meets the re-mesher's
        // condition for trying a template.
        return remesh_cavity_Q4(opt, n, m, m, ring, all_quad, floor, old, trial, trial_q, score);
      },
      out, qualities, best, target);
  return out.cols() > 0;
}

}  // namespace brindor
