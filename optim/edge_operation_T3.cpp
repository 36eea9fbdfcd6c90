// The per-edge operation choice of the triangle optimiser: the edge of a sweep is measured
// with its two triangles; their diagonal swap is tried (the swap evaluation of the triangle
// mesher, scored with the optimiser's bonus), then the split of a long edge at its
// midpoint, then the collapse of a short edge (its end nodes merged, or one of them
// removed onto a neighbour). The best candidate is committed through the checked patch
// commit when its gain exceeds the threshold. An interior edge joining two hard nodes may
// be forced apart by a split (the hard-split flag), and is then never collapsed. A trial
// node no triangle uses is taken back exactly; a kept one joins the locator's quadtree and
// costs one node of budget, and each end node a collapse frees gives one back.
#include <algorithm>
#include <cmath>
#include <new>

#include "measures/element_geometry.h"
#include "measures/metric_length.h"
#include "mesh/append_helpers.h"
#include "mesh/patch_commit.h"
#include "mesh/hard_entity_marker.h"
#include "optim/edge_choice.h"
#include "optim/edge_collapse_T3.h"
#include "optim/edge_operation_steps.h"
#include "optim/edge_split_T3.h"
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
  return bonus_bound_from(best, opt.topo_bonus, opt.rate_bonus);
}

unsigned neighbour_position(const mesh_store_T3& s, std::uint32_t f, std::uint32_t e) noexcept {
  for (unsigned k = 0; k < 3; ++k)
    if (s.neighbors.matrix(k, f) == e) return k;
  return 3;
}

}  // namespace

bool edge_operation_T3(optimizer_T3& opt, std::uint32_t e, unsigned k, const edge_op_params& p, std::uint64_t* budget,
                       zorv::dense1D<unsigned>& new_nodes, double& gain) {
  const double g = p.gain_threshold;
  gain = g;
  durmont::Delaunay_T3& s = opt.engine;
  if (k > 2 || e >= s.element_slots() || s.is_free_element(e)) return false;
  const unsigned* c = s.element_nodes(e);
  const std::uint32_t a = c[(k + 1) % 3], b = c[(k + 2) % 3];
  const std::uint32_t f = s.neighbors.matrix(k, e);
  if (f == NONE || f >= s.element_slots() || s.is_free_element(f)) return false;  // a boundary edge
  const unsigned kf = neighbour_position(s, f, e);
  if (kf == 3) return false;
  for (const std::uint32_t x : {e, f})
    if (x < opt.locked_elements.size() && opt.locked_elements.test(x)) return false;

  const double w = opt.measurer.w;
  edge_operation_work& work = opt.edge_work;
  zorv::dense1D<unsigned>& old_ids = work.elements;
  old_ids.clear();
  old_ids.push_back(e);
  old_ids.push_back(f);
  edge_measures m;
  if (!measure_edge(s, old_ids, a, b, w, 1.0, p, m)) return false;
  const double bq = m.b;
  double t = m.t;
  double floor = m.floor;

  zorv::dense2D<unsigned>& old_columns = work.old_columns;
  zorv::dense2D<unsigned>& new_columns = work.new_columns;
  zorv::dense1D<double>& qualities = work.new_qualities;
  old_columns.clear();
  new_columns.clear();
  qualities.clear();
  if (!append_columns_by_ids(s.connectivity.matrix, old_ids, old_columns)) throw std::bad_alloc();
  set_bonus_reference_T3(opt.bonus, old_columns);

  bool kept = false;
  if (p.swap) {
    double q1 = 0.0, q2 = 0.0, swap_score = 0.0;
    if (evaluate_swap_T3(s, s.shape_work, w, e, k, f, kf, floor, false, work.template_elements, q1, q2,
                         swap_score) &&
        bonus_bound_T3(opt) * swap_score > t) {
      const double score = swap_score * bonus_prod3_of_mesh_T3(opt.bonus, work.template_elements);
      if (score > t) {
        t = score;
        kept = true;
        if (!new_columns.copy(work.template_elements)) throw std::bad_alloc();
        qualities.push_back(q1);
        qualities.push_back(q2);
      }
    }
  }

  // Split: a budget of 0 forbids it; an interior edge between two hard nodes is split
  // whenever any valid fan exists. A hard edge itself is never cut.
  double split_bound = *budget != 0 ? p.lmax : LARGEST_DOUBLE;
  double lmin = p.lmin;
  if (p.hard_split && is_hard_node(s.hard_marks, a) && is_hard_node(s.hard_marks, b)) {
    t = EDGE_OP_MIN_QUALITY;
    floor = EDGE_OP_MIN_QUALITY;
    lmin = 0.0;
    split_bound = 0.0;
    kept = false;  // any split replaces the swap
    new_columns.clear();
    qualities.clear();
  }
  trial_node split_node;
  const double split_length = w < 1.0 ? m.L : LARGEST_DOUBLE;
  if (p.split && *budget != 0 && split_length > split_bound && !is_hard_edge(s.hard_marks, a, b))
    kept |= split_edge_T3(opt, a, b, floor, old_columns, new_columns, qualities, t, split_node);
  if (kept) gain = t / bq;

  // Collapse: the end nodes merged, or one removed onto a neighbour, when that beats the
  // gain so far.
  trial_node merge_node;
  try_collapse(work, w < 1.0 ? m.L : 0.0, lmin, bq, gain,
               [&](std::uint32_t tries, double& collapse_gain, std::uint32_t& target) {
                 return collapse_edge_T3(opt, e, k, m.size, p.quality_factor, tries, p.split, work.collapse_elements,
                                         work.collapse_old, work.collapse_new, work.collapse_qualities,
                                         collapse_gain, target, merge_node);
               });

  bool committed = false;
  if (g < gain && new_columns.cols() > 0) {
    committed = commit_patch_T3(s, old_ids, new_columns, qualities, work.committed);
    if (committed) replace_topo_elements_T3(opt.bonus, old_columns, new_columns);
  }
  // A kept trial node joins the locator's quadtree; an end node the commit freed leaves it
  // (its slot stays until the mesh is compacted).
  settle_edge_nodes(
      opt, merge_node, split_node, a, b, committed, budget, new_nodes,
      [&](trial_node& tn) { take_back_trial_node_T3(s, tn); },
      [&](std::uint32_t n) { (void)s.locator.quadtree.insert(n); },
      [&](std::uint32_t n) { (void)s.locator.remove_node(n); });
  if (!committed) gain = g;
  return committed;
}

}  // namespace brindor
