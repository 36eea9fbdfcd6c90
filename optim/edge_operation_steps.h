// The steps of the per-edge operation choice that the quad and the triangle optimiser
// share: the measures of the edge (worst quality round it, length, blended edge quality,
// the quality to beat and the floor), the collapse tried after the reconnection and the
// split, and the settling of the trial nodes and of the node budget once the commit is
// made or refused.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "convert/bonus_policies.h"
#include "convert/topo_qualities.h"
#include "measures/metric_length.h"
#include "measures/shape_quality.h"
#include "optim/edge_choice.h"
#include "optim/edge_sweep_loop.h"
#include "optim/edge_work.h"
#include "optim/optimizer_passes.h"
#include "pexum/dense1d.h"

namespace brindor {

// The measures of one edge (a, b) with its elements.
struct edge_measures {
  double qmin = 1.0;  // smallest stored quality round the edge, at most 1 (NaN counts 0)
  double L = 0.0;     // metric length when w < 1, else Euclidean, times the length factor
  double size = 0.0;  // min(L, 1 / L)
  double b = 0.0;     // blended edge quality
  double t = 0.0;     // quality to beat: max(b g, 1e-12)
  double floor = 0.0;  // quality floor of new elements: max(qmin r, 1e-12)
};

// False, with no change to anything, when the edge or its elements are degenerate (qmin
// below 1e-12, L zero, infinite, NaN or the largest double, or a blended quality that is
// not a positive number). `length_factor` scales L (a quadrangle diagonal).
template <class Store>
bool measure_edge(const Store& s, const zorv::dense1D<unsigned>& elements, std::uint32_t a, std::uint32_t b,
                  double w, double length_factor, const edge_op_params& p, edge_measures& m) {
  m.qmin = 1.0;
  for (const std::uint32_t x : elements) {
    const double q = s.qualities[x];
    m.qmin = std::min(m.qmin, q == q ? q : 0.0);
  }
  m.L = w < 1.0 ? metric_edge_length(s.metrics, s.pos.matrix, a, b, false) : std::sqrt(sqr_distance(s.pos.matrix, a, b));
  m.L *= length_factor;
  if (m.qmin < EDGE_OP_MIN_QUALITY || !std::isfinite(m.L) || m.L >= LARGEST_DOUBLE || m.L == 0.0) return false;
  m.size = std::min(m.L, 1.0 / m.L);
  m.b = blend_quality(w, m.size, m.qmin);
  if (!(m.b > 0.0) || !std::isfinite(m.b)) return false;
  m.t = std::max(m.b * p.gain_threshold, EDGE_OP_MIN_QUALITY);
  m.floor = std::max(m.qmin * p.quality_factor, EDGE_OP_MIN_QUALITY);
  return true;
}

// The collapse step: tried when the collapse length (L with the size term, else 0) is below
// lmin, with c = trunc(1 / b) clamped to [1, 6] neighbours per removal. `collapse` is
// called as collapse(tries, gain in/out, target) and fills the collapse lists of the work;
// when it succeeds above the gain so far, its old elements, old columns and new elements
// become the candidate and `gain` is raised.
template <class Collapse>
void try_collapse(edge_operation_work& w, double collapse_length, double lmin, double b, double& gain,
                  Collapse&& collapse) {
  if (!(collapse_length < lmin)) return;
  const auto tries = static_cast<std::uint32_t>(std::clamp(std::trunc(1.0 / b), 1.0, 6.0));
  std::uint32_t target = store_ids::NONE;
  double collapse_gain = gain;
  if (collapse(tries, collapse_gain, target) && collapse_gain > gain) {
    gain = collapse_gain;
    if (!w.elements.copy(w.collapse_elements) || !w.old_columns.copy(w.collapse_old) ||
        !w.new_columns.copy(w.collapse_new) || !w.new_qualities.copy(w.collapse_qualities))
      throw std::bad_alloc();
  }
}

template <class Store>
bool unused_node(const Store& s, std::uint32_t n) noexcept {
  return n >= s.node_element.size() || s.node_element[n] == store_ids::NONE;
}

template <class Topo>
void clear_topo_record(Topo& topo, std::uint32_t n) noexcept {
  if (n < topo.size()) topo.records[n] = topo_quality{0.0f, 0.0f, 0.0f};
}

// After the commit (or its refusal): a trial node no element uses is taken back exactly,
// the later one first (`take_back`), a used one is reported to `kept` (the split's node is
// also appended to new_nodes); each end node that the commit freed gets its topological
// record cleared and is reported to `freed`. The budget (unless unlimited) gains one per
// freed node and loses one per kept trial node, never going below 0.
template <class Opt, class TakeBack, class Kept, class Freed>
void settle_edge_nodes(Opt& opt, trial_node& merge_node, trial_node& split_node, std::uint32_t a, std::uint32_t b,
                       bool committed, std::uint64_t* budget, zorv::dense1D<unsigned>& new_nodes, TakeBack&& take_back,
                       Kept&& kept, Freed&& freed) {
  const auto& s = opt.engine;
  std::uint64_t created = 0, released = 0;
  for (trial_node* t : {&merge_node, &split_node}) {  // the later trial node first
    if (t->id == store_ids::NONE) continue;
    if (unused_node(s, t->id)) {
      clear_topo_record(opt.topo, t->id);
      take_back(*t);
    } else {
      ++created;
      kept(t->id);
      if (t == &split_node) new_nodes.push_back(t->id);
    }
  }
  if (committed)
    for (const std::uint32_t n : {a, b})
      if (unused_node(s, n)) {
        clear_topo_record(opt.topo, n);
        freed(n);
        ++released;
      }
  if (*budget != UNLIMITED_NODES) {
    *budget += released;
    *budget = *budget > created ? *budget - created : 0;
  }
}

}  // namespace brindor
