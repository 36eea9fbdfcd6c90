// The pass structure shared by the quad and triangle optimisers: passes k = k0 .. L over
// the N worst elements (N from pass_element_count), each with up to three iterations of
// topological steps then smoothing steps; the nodes inserted in an iteration are locked
// for the smoothing of the next one and released after it; an iteration continues the
// pass while its gain G exceeds 1 + 2/k^2, while it inserted nodes, or while the minimum
// quality stays below 0.01 with some gain and node insertion on; the run ends after the
// pass over all elements whose gain stays below 1 + 2/L^2. The progress is a sub-task of
// three steps per pass, made and removed by the caller.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "measures/metric_algebra.h"
#include "mesh/bit_vector.h"
#include "mesh/hard_entity_marker.h"
#include "mesh/mesh_store.h"
#include "optim/edge_sweep_loop.h"
#include "optim/node_smoother.h"
#include "optim/worst_elements.h"
#include "pexum/dense1d.h"

namespace brindor {

// The node budget value that means "no limit"; the operations never change it.
inline constexpr std::uint64_t UNLIMITED_NODES = 4294967295u;

// The number of worst elements that pass k works on among n live elements:
// trunc(n x share) with share = 0.04 x 2^(k-1) capped at 1, raised to 4k, lowered to n.
std::uint64_t pass_element_count(std::uint32_t k, std::uint64_t n) noexcept;

namespace passes {

inline constexpr std::uint32_t MAX_PASSES = 10;
inline constexpr unsigned ITERATIONS = 3;
inline constexpr double SWEEP_GAIN = 1.001;
inline constexpr double SMALL_GAIN = 1e-12;
inline constexpr double POOR_QMIN = 0.01;
// The factor on the old minimum quality that edge operations must keep.
inline constexpr double OLD_QUALITY_FACTOR = 0.25;

template <unsigned R>
std::uint64_t live_elements(const mesh_store<R>& s) noexcept {
  std::uint64_t n = 0;
  for (std::size_t e = 0; e < s.colors.size() && e < s.element_slots(); ++e) n += is_subdomain_color(s.colors[e]);
  return n;
}

// Smallest stored quality over the live elements, NaN skipped; 0 when none is live.
template <unsigned R>
double live_qmin(const mesh_store<R>& s) noexcept {
  double q = 1.0;
  bool any = false;
  for (std::size_t e = 0; e < s.colors.size() && e < s.element_slots(); ++e) {
    if (!is_subdomain_color(s.colors[e])) continue;
    const double v = s.qualities[e];
    if (std::isnan(v)) continue;
    any = true;
    if (v < q) q = v;
  }
  return any ? q : 0.0;
}

// The values of pass k over n live elements: count N, collapse and split bounds, the
// ceiling of the third sweep, the factor f on the old minimum (0.25, `f_flag` with the
// quad optimiser's triangle flag, 1.001 whenever w is 1), the quality ceiling of the hard
// triangles' insertion, and the iteration and run limits.
struct pass_values {
  std::uint64_t N;
  double lmin, lmax, qbad, f, qhard, iteration_limit, run_limit;
};

inline pass_values pass_values_for(std::uint32_t k, std::uint32_t L, std::uint64_t n, bool ins, bool removing,
                                   double f_flag, double w) noexcept {
  pass_values v;
  v.N = pass_element_count(k, n);
  const double kd = double(k);
  v.lmin = removing ? 1.0 / (1.0 + 1.2 / kd) : 0.0;
  v.lmax = ins ? 1.0 + 1.2 / kd : LARGEST_DOUBLE;
  v.qbad = std::min(0.01 * kd, 0.05);
  v.f = f_flag;
  if (w == 1.0) v.f = 1.001;
  v.qhard = std::min(0.04 * kd, 0.2);
  v.iteration_limit = 1.0 + 2.0 / (kd * kd);
  v.run_limit = 1.0 + 2.0 / (double(L) * double(L));
  return v;
}

// The first sweep of a pass: the pass's collapse and split bounds and quality factor,
// with the sweep gain threshold.
inline edge_op_params first_sweep_params(const pass_values& v, bool swap, bool split) noexcept {
  edge_op_params p;
  p.lmin = v.lmin;
  p.lmax = v.lmax;
  p.swap = swap;
  p.split = split;
  p.quality_factor = v.f;
  p.gain_threshold = SWEEP_GAIN;
  return p;
}

// The third sweep of pass k, over the bad elements: any edge collapses when removing, any
// edge splits when inserting, against a floor of (1 + 1/k) times the old minimum and the
// small gain threshold.
inline edge_op_params third_sweep_params(std::uint32_t k, bool removing, bool ins, bool swap, bool split) noexcept {
  edge_op_params p;
  p.lmin = removing ? LARGEST_DOUBLE : 0.0;
  p.lmax = ins ? 0.0 : LARGEST_DOUBLE;
  p.swap = swap;
  p.split = split;
  p.quality_factor = 1.0 + 1.0 / double(k);
  p.gain_threshold = SMALL_GAIN;
  return p;
}

// Grows the lock bits to the node slots and sets (or clears) the bits of the listed nodes.
inline void lock_listed(bit_vector& bits, std::size_t slots, const zorv::dense1D<unsigned>& nodes, bool set) {
  if (bits.size() < slots && !bits.resize(slots)) throw std::bad_alloc();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i] >= bits.size()) continue;
    if (set)
      bits.set(nodes[i]);
    else
      bits.reset(nodes[i]);
  }
}

// The work lists of one run, emptied between iterations and reused.
struct run_lists {
  zorv::dense1D<unsigned> elements;
  zorv::dense1D<std::uint64_t> codes;
  zorv::dense1D<unsigned> fresh_now;
  zorv::dense1D<unsigned> fresh_prev;
  zorv::dense1D<unsigned> scratch_nodes;
};

// The progress sub-task of a run of passes k0 .. L (three steps per pass); empty without
// a task.
template <class Opt>
auto open_pass_task(Opt& opt, std::uint32_t k0, std::uint32_t L) {
  decltype(opt.task) pass_task;
  if (opt.task) pass_task = opt.task->add_sub_task(1.0, std::uint64_t(ITERATIONS) * std::uint64_t(L - k0 + 1));
  return pass_task;
}

// The end of a run: the nodes still locked as fresh released, the topological records
// emptied, the progress sub-task's bar removed.
template <class Opt, class TaskRef>
void finish_run(Opt& opt, TaskRef& pass_task, run_lists& lists) {
  lock_listed(opt.locked_nodes, opt.engine.node_slots(), lists.fresh_prev, false);
  if (opt.topo_bonus_on) opt.topo.records.clear();
  if (pass_task) {
    opt.task->current_bar()->remove_last_children(1);
    pass_task = TaskRef();
  }
}

// The passes of a run whose set-up is done. `values(k, n)` gives the pass values,
// `topological(v, k, r, lists)` the gain of the topological steps (when topo_on),
// `smoothing(v, k, lists)` that of the smoothing steps (when smoothing); the nodes of
// fresh_now are smoothed after the topological steps. `lists` stays with the caller for
// the end of the run (the locks of fresh_prev are released there).
template <class Opt, class TaskRef, class Values, class Topological, class Smoothing>
void run_passes(Opt& opt, const TaskRef& pass_task, std::uint32_t k0, std::uint32_t L, bool topo_on, bool smoothing,
                bool ins, run_lists& lists, Values&& values, Topological&& topological, Smoothing&& smoothing_steps) {
  auto& engine = opt.engine;
  for (std::uint32_t k = k0; k <= L; ++k) {
    if (opt.interrupted()) break;
    const std::uint64_t n = live_elements(engine);
    const pass_values v = values(k, n);
    double G = 1.0;
    for (unsigned r = 0; r < ITERATIONS; ++r) {
      double g = 1.0, s = 1.0;
      lists.elements.clear();
      lists.scratch_nodes.clear();
      lists.fresh_now.clear();
      if (topo_on) {
        g = topological(v, k, r, lists);
        s = std::max(s, opt.smoother.smooth_nodes(lists.fresh_now.begin(), lists.fresh_now.end(), 1.0));
      }
      const bool fresh = topo_on && !lists.fresh_now.empty();
      lock_listed(opt.locked_nodes, engine.node_slots(), lists.fresh_prev, false);
      lists.fresh_prev.clear();
      if (smoothing) s = std::max(s, smoothing_steps(v, k, lists));
      lock_listed(opt.locked_nodes, engine.node_slots(), lists.fresh_now, true);
      std::swap(lists.fresh_prev, lists.fresh_now);
      lists.fresh_now.clear();
      const double qmin = live_qmin(engine);
      G = std::max(s, g);
      if (pass_task) ++pass_task->current_bar()->done;
      const bool go_on = G > v.iteration_limit || fresh || (qmin < POOR_QMIN && G > 1.0 && ins);
      if (opt.interrupted() || !go_on) break;
    }
    const bool last = v.N == n && G < v.run_limit;
    if (pass_task) pass_task->current_bar()->done = std::uint64_t(ITERATIONS) * std::uint64_t(k - k0 + 1);
    if (last) break;
  }
}

// The element locks of a run, sized to the element slots: 0 for a removed element, 1 for
// an element of no sub-domain or beyond the colour table, 1 for a quadrangle with
// lock_quads (mixed store), else 0.
template <unsigned R>
void lock_outside_elements(const mesh_store<R>& s, bool lock_quads, bit_vector& bits) {
  const std::size_t slots = s.element_slots();
  bits.clear();
  if (!bits.resize(slots)) throw std::bad_alloc();
  for (std::size_t e = 0; e < slots; ++e) {
    const std::uint32_t c = e < s.colors.size() ? s.colors[e] : store_ids::NO_SUBDOMAIN;
    if (c == store_ids::FREE_SLOT) continue;
    bool quad_locked = false;
    if constexpr (R == 4) quad_locked = lock_quads && s.connectivity.matrix(3, e) != store_ids::NONE;
    if (c == store_ids::NO_SUBDOMAIN || quad_locked) bits.set(e);
  }
}

// The topological and constraint-rate bonus weights of a run with blend exponent w: the
// exponents w on the minimum ratio and 2.5 w on the mean ratio, the rate base 0.4.
template <class Opt>
void set_topology_bonus_weights(Opt& opt, double w) noexcept {
  constexpr double MEAN_EXPONENT_FACTOR = 2.5;
  constexpr double RATE_BASE = 0.4;
  opt.topo_bonus.e_min = w;
  opt.topo_bonus.e_mean = MEAN_EXPONENT_FACTOR * w;
  opt.rate_bonus.base = RATE_BASE;
  opt.rate_bonus.reference_rate = 0.0;
}

// The node locks of a run: every node of a locked live element and every hard node.
template <unsigned R>
void lock_nodes_of_locked_elements(const mesh_store<R>& s, const bit_vector& locked, bit_vector& nodes) {
  nodes.clear();
  const std::size_t slots = s.node_slots();
  if (!nodes.resize(slots)) throw std::bad_alloc();
  for (std::size_t e = locked.find_next(0); e < locked.size(); e = locked.find_next(e + 1)) {
    if (e < s.colors.size() && s.colors[e] == store_ids::FREE_SLOT) continue;
    const unsigned* c = s.connectivity.matrix.col(e);
    for (unsigned r = 0; r < R; ++r)
      if (c[r] < slots) nodes.set(c[r]);
  }
  for (std::size_t n = 0; n < slots; ++n)
    if (is_hard_node(s.hard_marks, static_cast<std::uint32_t>(n))) nodes.set(n);
}

// The unlocked nodes of the count worst unlocked live elements (stored quality at most 1)
// smoothed once by the optimiser's smoother; `elements` and `nodes` receive those elements
// and nodes. 1.0 when count is 0 or the run is interrupted.
template <class Opt>
double smoothing_pass(Opt& opt, std::uint64_t count, double t, zorv::dense1D<unsigned>& elements,
                      zorv::dense1D<unsigned>& nodes) {
  elements.clear();
  nodes.clear();
  if (count == 0 || opt.interrupted()) return 1.0;
  worst_elements(opt.engine, 1.0, opt.locked_elements, count, elements);
  unlocked_element_nodes(opt.engine, elements, opt.locked_nodes, nodes);
  return opt.smoother.smooth_nodes(nodes.begin(), nodes.end(), t);
}

}  // namespace passes

}  // namespace brindor
