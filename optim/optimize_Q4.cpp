// The passes of one quad optimiser run (see optimizer_Q4.h): the order of the work in an
// iteration, the per-pass counts and bounds, the locks of freshly inserted nodes, the
// progress, and the rules that end an iteration, a pass and the run.
#include <algorithm>
#include <cmath>
#include <new>

#include "optim/converter_step_Q4.h"
#include "optim/edge_sweeps.h"
#include "optim/optimizer_Q4.h"
#include "optim/optimizer_passes.h"

namespace brindor {

namespace {

using namespace passes;

constexpr double FIRST_SHARE = 0.04;
constexpr double CONVERTER_MIN_QUALITY = 0.01;
// Quality ceiling of the element moves per pass number: 0.15 in pass 1, 0.30 in pass 2, so later
// passes reach better elements.
constexpr double MOVE_CEILING_STEP = 0.15;

// ins is the effective switch, not the caller's flag: it is off when the node budget is already
// zero.
struct run_switches {
  bool smoothing, ins, removing, swapping, triangle_flag, topo_on;
};

// The topological steps of iteration r of pass k; the gain g.
double topological_steps(optimizer_Q4& opt, const run_switches& sw, const pass_values& v, std::uint32_t k,
                         unsigned r, std::uint64_t* budget, run_lists& lists) {
  double g = 1.0;
  std::uint64_t applied = 0;
  const double w = opt.measurer.w;
  // The converter step runs in iterations 0, 2, 4 and so on; the odd ones have the sweeps alone.
  if (r % 2 == 0 && !opt.interrupted()) {
    converter_step_settings cs;
    cs.min_new_quality = CONVERTER_MIN_QUALITY;
    cs.old_quality_factor = v.f;
    cs.gain_threshold = SWEEP_GAIN;
    cs.node_inserting = sw.ins;
    cs.node_removing = sw.removing;
    cs.edge_swapping = sw.swapping;
    cs.quads_only = sw.triangle_flag;
    cs.background_metric = opt.has_background;
    cs.node_budget = budget;
    g = std::max(g, converter_step_Q4(opt, cs));
  }
  edge_op_params first = first_sweep_params(v, sw.swapping, sw.ins);
  first.keep_quads = sw.triangle_flag;
  g = std::max(g, sweep_worst_elements_Q4(opt, 1.0, KIND_TRIANGLE, KIND_QUADRANGLE, v.N, first, lists.elements,
                                          lists.codes, budget, applied, lists.scratch_nodes));
  // Starts as a copy of the first sweep, so its keep_quads setting carries over. Only the length
  // bounds change, and the sweep is confined to triangles.
  edge_op_params second = first;
  second.lmin = sw.removing ? 1.0 : 0.0;
  second.lmax = LARGEST_DOUBLE;
  g = std::max(g, sweep_worst_elements_Q4(opt, 1.0, KIND_TRIANGLE, KIND_TRIANGLE, v.N, second, lists.elements,
                                          lists.codes, budget, applied, lists.scratch_nodes));
  edge_op_params third = third_sweep_params(k, sw.removing, sw.ins, sw.swapping, sw.ins);
  third.keep_quads = sw.triangle_flag;
  // Unlike the two sweeps before it, this one takes its quality ceiling from the pass values and
  // hands over fresh_now instead of the scratch list.
  g = std::max(g, sweep_worst_elements_Q4(opt, v.qbad, KIND_TRIANGLE, KIND_QUADRANGLE, v.N, third, lists.elements,
                                          lists.codes, budget, applied, lists.fresh_now));
  // An extra sweep of the first iteration that only splits. It takes its edges from the elements
  // the third sweep left in lists.elements, so it has to follow that sweep directly.
  if (r == 0 && sw.ins) {
    lists.codes.clear();
    applied = 0;
    // The sweeps above draw on the same budget and may have used it up since the run began.
    if (*budget != 0) {
      edge_candidate_options o;
      o.metric = w < 1.0;
      o.normalise = false;
      o.order = -1;
      o.per_element = 1;
      edge_candidates_Q4(opt.engine, lists.elements, o, opt.candidates, lists.codes);
      edge_op_params ins;
      ins.lmin = 0.0;
      ins.lmax = 0.0;
      ins.swap = false;
      ins.split = true;
      ins.keep_quads = sw.triangle_flag;
      ins.quality_factor = SMALL_GAIN;
      ins.gain_threshold = SMALL_GAIN;
      const double gi = sweep_edges_Q4(opt, lists.codes, STRIDE_SIDES, ins, budget, applied, lists.fresh_now);
      drop_changed_elements(opt.engine, lists.elements);
      g = std::max(g, gi);
    }
  }
  return g;
}

// The smoothing steps of pass k: the smoothing pass, then the element moves; the gain s.
double smoothing_steps(optimizer_Q4& opt, const pass_values& v, std::uint32_t k, run_lists& lists) {
  const double w = opt.measurer.w;
  double s = smoothing_pass_Q4(opt, 3 * v.N, w, lists.elements, lists.scratch_nodes);
  if (v.N > 0 && !opt.interrupted()) {
    // Refills lists.elements, so the selection used by the smoothing pass is gone from here on.
    worst_elements_by_kind(opt.engine, MOVE_CEILING_STEP * double(k), opt.locked_elements, KIND_TRIANGLE,
                           KIND_QUADRANGLE, v.N, lists.elements);
    double m = 1.0;
    for (std::size_t i = 0; i < lists.elements.size(); ++i)
      m = std::max(m, opt.mover.move_element(lists.elements[i], w, opt.locked_nodes));
    s = std::max(s, m);
  }
  return s;
}

}  // namespace

// The share doubles with each pass, with at least 4k elements and at most n. For n = 1000, passes
// 1, 2 and 3 give 40, 80 and 160, and from pass 6 on the share is capped at 1. For n = 50, pass 1
// computes 2 and is raised to 4.
std::uint64_t pass_element_count(std::uint32_t k, std::uint64_t n) noexcept {
  double share = FIRST_SHARE * std::ldexp(1.0, static_cast<int>(k) - 1);
  if (share > 1.0) share = 1.0;
  std::uint64_t N = static_cast<std::uint64_t>(double(n) * share);
  if (N < 4u * std::uint64_t(k)) N = 4u * std::uint64_t(k);
  // The limit by n comes last so that it wins over the minimum: with n = 3, pass 1 gives 3, not 4.
  if (N > n) N = n;
  return N;
}

void optimize_Q4(optimizer_Q4& opt, std::uint32_t level, double quad_weight, std::uint64_t* budget, bool smoothing,
                 bool inserting, bool removing, bool swapping, bool triangle_flag, std::uint32_t first_pass) {
  Delaunay_Q4& engine = opt.engine;
  const std::uint32_t L = std::min(level, MAX_PASSES);
  const std::uint64_t n_start = live_elements(engine);
  if (opt.interrupted()) return;
  // Brings the first pass into 1..L: 0 becomes 1, and a value beyond L becomes L. For L = 0 it
  // gives 1, but the run returns below.
  const std::uint32_t k0 = std::max(std::min(L, first_pass), 1u);
  run_switches sw;
  sw.smoothing = smoothing;
  sw.ins = inserting && *budget > 0;
  sw.removing = removing;
  sw.swapping = swapping;
  sw.triangle_flag = triangle_flag;
  sw.topo_on = sw.ins || removing || swapping;
  if (L == 0 || n_start < 2 || (!smoothing && !sw.topo_on)) return;
  // Written through the caller's pointer, so a run without insertion hands back a zero budget. The
  // early returns above leave it untouched.
  if (!sw.ins) *budget = 0;

  auto pass_task = open_pass_task(opt, k0, L);
  setup_locks_Q4(opt);
  if (opt.topo_bonus_on) prepare_bonuses_Q4(opt, opt.measurer.w, quad_weight);
  run_lists lists;
  if (!lists.elements.reserve(static_cast<std::size_t>(2 * n_start))) throw std::bad_alloc();

  run_passes(
      opt, pass_task, k0, L, sw.topo_on, smoothing, sw.ins, lists,
      [&](std::uint32_t k, std::uint64_t n) {
        // With triangle_flag set, the factor on the old quality is 0 instead of the usual
        // constant.
        return pass_values_for(k, L, n, sw.ins, removing, triangle_flag ? 0.0 : OLD_QUALITY_FACTOR, opt.measurer.w);
      },
      [&](const pass_values& v, std::uint32_t k, unsigned r, run_lists& l) {
        // The budget is captured as a pointer, so what one iteration spends is missing for the
        // following ones and for later passes.
        return topological_steps(opt, sw, v, k, r, budget, l);
      },
      [&](const pass_values& v, std::uint32_t k, run_lists& l) { return smoothing_steps(opt, v, k, l); });

  finish_run(opt, pass_task, lists);
}

}  // namespace brindor
