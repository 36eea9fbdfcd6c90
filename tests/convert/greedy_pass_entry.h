// One greedy converter pass with every operation kind on a quad engine's mesh, as the quad
// optimiser runs it: the optimiser's converter and bonuses (quad weight, topological angle
// records built from the mesh, constraint rate), every switch of the converter set, then
// `convert_with_bonus_prod3`. Used by the converter's tests and by the optimiser's.
#pragma once

#include <cstdint>

#include "calvast/delaunay_q4.h"
#include "convert/converter_types.h"
#include "convert/tria_to_quad_converter.h"
#include "optim/converter_step_Q4.h"
#include "optim/optimizer_Q4.h"

namespace converter_test {

struct greedy_pass_settings {
  double w = 0.6;             // blend exponent of the measurer
  double quad_weight = 0.7;   // weight of quadrangles in the count bonus
  double min_new_quality = 0.01;
  double old_quality_factor = 0.25;
  double gain_threshold = 1.001;
  bool node_inserting = true;
  bool node_removing = true;
  bool edge_swapping = true;
  bool quads_only = false;
  bool topo_bonus = true;
  std::uint64_t max_ops = brindor::converter_defaults::MAX_OPS;
};

struct greedy_pass_result {
  double best_gain = 0.0;
  brindor::op_counts counts{};
  std::uint64_t applied() const {
    std::uint64_t n = 0;
    for (const auto c : counts) n += c;
    return n;
  }
};

// The optimiser's converter on an engine, set up for a pass (its bonuses built from the
// mesh as it is now); `converter` may also be used to evaluate or apply single candidates.
struct greedy_converter {
  brindor::optimizer_Q4 opt;
  brindor::converter_prod3& converter;
  greedy_converter(brindor::Delaunay_Q4& engine, const greedy_pass_settings& gs)
      : opt(engine, zorv::Ptr<brindor::task_Q4>(), false, false, gs.topo_bonus, false), converter(opt.converter) {
    using namespace brindor;
    opt.measurer.w = gs.w;
    if (gs.topo_bonus)
      prepare_bonuses_Q4(opt, gs.w, gs.quad_weight);
    else
      set_bonus_weights_Q4(opt, gs.w, gs.quad_weight);
    converter_prod3& c = converter;
    c.min_new_quality = gs.min_new_quality;
    c.old_quality_factor = gs.old_quality_factor;
    c.gain_threshold = gs.gain_threshold;
    c.pairs_only = 0;
    c.skip_quads = 0;
    c.node_inserting = gs.node_inserting;
    c.node_removing = gs.node_removing;
    c.edge_swapping = gs.edge_swapping;
    c.quads_only = gs.quads_only;
    c.max_ops = gs.max_ops;
  }
};

inline greedy_pass_result run_greedy_pass(brindor::Delaunay_Q4& engine, const greedy_pass_settings& gs = {}) {
  greedy_converter g(engine, gs);
  greedy_pass_result r;
  r.best_gain = g.converter.convert_with_bonus_prod3(r.counts);
  return r;
}

}  // namespace converter_test
