// The passes of one triangle optimiser run (see optimizer_T3.h): the set-up, the
// topological steps (edge sweeps, node insertion into bad triangles), the smoothing
// steps and the final stage of forced splits between hard nodes; the pass loop itself is
// shared with the quad optimiser (optimizer_passes.h).
#include <algorithm>
#include <new>

#include "convert/topo_qualities.h"
#include "optim/node_insertion_T3.h"
#include "optim/optimizer_T3.h"

namespace brindor {

namespace {

using namespace passes;

constexpr double CODE_ROOM_FACTOR = 1.5;
constexpr double COUNT_TABLE_BASE = 0.95;
constexpr std::uint64_t COUNT_TABLE_WIDTH = 2;
constexpr std::uint64_t NO_COUNT_LIMIT = 0xFFFFFFFFu;
// Half of the longest edge, as a metric length or as a squared distance.
constexpr double HALF_LENGTH = 0.5;
constexpr double HALF_SQUARED = 0.25;

struct run_switches {
  bool smoothing, ins, removing, swapping, force, topo_on;
};

void prepare_bonuses_T3(optimizer_T3& opt, double w) {
  const durmont::Delaunay_T3& e = opt.engine;
  if (init_topo_qualities_T3(opt.topo, e.pos.matrix, e.connectivity.matrix, e.colors) == 0) throw std::bad_alloc();
  init_power_table(opt.tq.T1, COUNT_TABLE_BASE, COUNT_TABLE_WIDTH);
  opt.tq.T1.reference = 0;
  set_topology_bonus_weights(opt, w);
}

// The codes of every edge of the listed triangles, by metric length when w < 1.
void list_edges(optimizer_T3& opt, const zorv::dense1D<unsigned>& elements, bool normalise, int order,
                zorv::dense1D<std::uint64_t>& codes) {
  if (!codes.reserve(static_cast<std::size_t>(CODE_ROOM_FACTOR * double(elements.size())))) throw std::bad_alloc();
  edge_candidate_options o;
  o.metric = opt.measurer.w < 1.0;
  o.normalise = normalise;
  o.order = order;
  edge_candidates_T3(opt.engine, elements, o, opt.candidates, codes);
}

// Insertion candidates from the listed triangles by the rule longest free edge; with
// `half`, the threshold is half of each triangle's longest edge and a triangle without a
// chosen edge is left out, else the threshold is 0 and such a triangle gets its centroid.
void choose_insertions(optimizer_T3& opt, const zorv::dense1D<unsigned>& elements, bool half,
                       zorv::dense1D<insertion_candidate_T3>& pairs) {
  pairs.clear();
  const double w = opt.measurer.w;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const std::uint32_t e = elements[i];
    double threshold = 0.0;
    if (half) threshold = longest_edge_T3(opt.engine, e, w) * (w < 1.0 ? HALF_LENGTH : HALF_SQUARED);
    const std::uint32_t k = longest_free_edge_T3(opt.engine, e, w, threshold);
    if (half && k == INSIDE_ELEMENT) continue;
    pairs.push_back(insertion_candidate_T3{e, k});
  }
}

// Inserts nodes for the listed triangles when the budget allows; the replaced triangles
// are dropped from the list.
void insert_for(optimizer_T3& opt, zorv::dense1D<unsigned>& elements, bool half, std::uint64_t* budget,
                zorv::dense1D<insertion_candidate_T3>& pairs, zorv::dense1D<unsigned>& new_nodes) {
  if (*budget == 0 || elements.empty() || opt.interrupted()) return;
  choose_insertions(opt, elements, half, pairs);
  insert_nodes_T3(opt, pairs, budget, new_nodes);
  drop_changed_elements(opt.engine, elements);
}

// The topological steps of iteration r of pass k; the gain g.
double topological_steps(optimizer_T3& opt, const run_switches& sw, const pass_values& v, std::uint32_t k, unsigned r,
                         std::uint64_t* budget, run_lists& lists, zorv::dense1D<insertion_candidate_T3>& pairs) {
  double g = 1.0;
  std::uint64_t applied = 0;
  const double w = opt.measurer.w;
  edge_op_params first = first_sweep_params(v, sw.swapping, sw.ins);
  first.hard_split = sw.force;
  g = std::max(g, sweep_worst_elements_T3(opt, 1.0, v.N, first, lists.elements, lists.codes, budget, applied,
                                          lists.scratch_nodes));
  // Only the bad elements stay.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < lists.elements.size(); ++i)
    if (opt.engine.qualities[lists.elements[i]] <= v.qbad) lists.elements[kept++] = lists.elements[i];
  (void)lists.elements.resize(kept);
  if (!sw.removing && !sw.ins) return g;
  if (w < 1.0 && !lists.elements.empty()) {
    edge_op_params third = third_sweep_params(k, sw.removing, sw.ins, sw.swapping, sw.ins);
    if (third.lmin > 0.0 || sw.swapping || *budget != 0) {
      sweep_detail::no_split_without_budget(third, budget);
      lists.codes.clear();
      list_edges(opt, lists.elements, third.lmin > 0.0 && (sw.swapping || third.split), third.lmin > 0.0 ? 1 : -1,
                 lists.codes);
      g = std::max(g, sweep_edges_T3(opt, lists.codes, third, budget, applied, lists.fresh_now));
      drop_changed_elements(opt.engine, lists.elements);
    }
  }
  if (r == 0 && sw.ins) {
    insert_for(opt, lists.elements, false, budget, pairs, lists.fresh_now);
    worst_elements(opt.engine, v.qhard, opt.locked_elements, v.N, lists.elements);
    keep_hard_triangles_T3(opt.engine, lists.elements);
    insert_for(opt, lists.elements, true, budget, pairs, lists.fresh_now);
  }
  return g;
}

// The final stage of the forced splits: edges between hard nodes split while the budget
// lasts and the sweeps apply something, then nodes inserted into the hard triangles left.
void forced_split_stage(optimizer_T3& opt, std::uint64_t* budget, run_lists& lists,
                        zorv::dense1D<insertion_candidate_T3>& pairs) {
  zorv::dense1D<unsigned>& made = lists.scratch_nodes;
  made.clear();
  edge_op_params p;
  p.lmin = 0.0;
  p.lmax = LARGEST_DOUBLE;
  p.swap = false;
  p.hard_split = true;
  p.split = true;
  p.quality_factor = SMALL_GAIN;
  p.gain_threshold = SMALL_GAIN;
  for (;;) {
    lists.elements.clear();
    lists.codes.clear();
    if (*budget == 0 || opt.interrupted()) break;
    worst_elements(opt.engine, 1.0, opt.locked_elements, NO_COUNT_LIMIT, lists.elements);
    if (lists.elements.empty()) break;
    list_edges(opt, lists.elements, false, -1, lists.codes);
    std::uint64_t applied = 0;
    (void)sweep_edges_T3(opt, lists.codes, p, budget, applied, made);
    drop_changed_elements(opt.engine, lists.elements);
    if (applied == 0) break;
  }
  keep_hard_triangles_T3(opt.engine, lists.elements);
  insert_for(opt, lists.elements, false, budget, pairs, made);
  opt.smoother.smooth_nodes(made.begin(), made.end(), opt.measurer.w);
}

}  // namespace

void optimize_T3(optimizer_T3& opt, std::uint32_t level, std::uint64_t* budget, bool smoothing, bool inserting,
                 bool removing, bool swapping, bool forced_split, std::uint32_t first_pass) {
  durmont::Delaunay_T3& engine = opt.engine;
  const std::uint32_t L = std::min(level, MAX_PASSES);
  const std::uint64_t n_start = live_elements(engine);
  if (opt.interrupted()) return;
  const std::uint32_t k0 = std::max(std::min(L, first_pass), 1u);
  run_switches sw;
  sw.smoothing = smoothing;
  sw.ins = inserting && *budget > 0;
  sw.force = forced_split && *budget > 0;
  sw.removing = removing;
  sw.swapping = swapping;
  sw.topo_on = sw.ins || removing || swapping;
  if (L == 0 || n_start == 0 || (n_start == 1 && !sw.force) || (!smoothing && !sw.topo_on && !sw.force)) return;
  if (!sw.ins && !sw.force) *budget = 0;

  auto pass_task = open_pass_task(opt, k0, L);
  setup_locks_T3(opt);
  if (opt.topo_bonus_on) prepare_bonuses_T3(opt, opt.measurer.w);
  run_lists lists;
  if (!lists.elements.reserve(static_cast<std::size_t>(2 * n_start))) throw std::bad_alloc();
  zorv::dense1D<insertion_candidate_T3> pairs;

  run_passes(
      opt, pass_task, k0, L, sw.topo_on, smoothing, sw.ins, lists,
      [&](std::uint32_t k, std::uint64_t n) {
        return pass_values_for(k, L, n, sw.ins, removing, OLD_QUALITY_FACTOR, opt.measurer.w);
      },
      [&](const pass_values& v, std::uint32_t k, unsigned r, run_lists& l) {
        return topological_steps(opt, sw, v, k, r, budget, l, pairs);
      },
      [&](const pass_values& v, std::uint32_t, run_lists& l) {
        return smoothing_pass_T3(opt, 3 * v.N, opt.measurer.w, l.elements, l.scratch_nodes);
      });
  if (sw.force && !opt.interrupted()) forced_split_stage(opt, budget, lists, pairs);

  finish_run(opt, pass_task, lists);
}

}  // namespace brindor
