// The converter's part in a quad optimiser run (see converter_step_Q4.h).
#include "optim/converter_step_Q4.h"

#include <cmath>
#include <new>

namespace brindor {

namespace {

// The lower limit keeps the divisor in 0.95 / c away from zero; the upper one keeps the table base
// x above zero, since c = 0.99 still gives about 0.0096.
constexpr double LEAST_QUAD_WEIGHT = 0.01;
constexpr double GREATEST_QUAD_WEIGHT = 0.99;
constexpr double QUAD_TABLE_BASE = 0.95;
constexpr std::uint64_t TABLE_WIDTH = 2;

}  // namespace

double converter_step_Q4(optimizer_Q4& opt, const converter_step_settings& cs) {
  // The converter stays in opt from run to run, so its settings are written afresh here before it
  // starts.
  converter_prod3& c = opt.converter;
  c.min_new_quality = cs.min_new_quality;
  c.old_quality_factor = cs.old_quality_factor;
  c.gain_threshold = cs.gain_threshold;
  c.pairs_only = 0;
  c.skip_quads = 0;
  c.node_inserting = cs.node_inserting;
  c.node_removing = cs.node_removing;
  c.edge_swapping = cs.edge_swapping;
  c.quads_only = cs.quads_only;
  c.background_metric = cs.background_metric;
  c.max_ops = converter_defaults::MAX_OPS;
  c.node_budget = cs.node_budget;
  c.locked_elements = &opt.locked_elements;
  c.locked_nodes = &opt.locked_nodes;
  op_counts counts{};
  return c.convert_with_bonus_prod3(counts);
}

void set_bonus_weights_Q4(optimizer_Q4& opt, double w, double quad_weight) noexcept {
  double c = quad_weight;
  if (!(c >= LEAST_QUAD_WEIGHT)) c = LEAST_QUAD_WEIGHT;  // NaN included
  if (c > GREATEST_QUAD_WEIGHT) c = GREATEST_QUAD_WEIGHT;
  // A quad weight of 0.5 gives x = 0.95, equal to the quadrangle base; a smaller weight raises x,
  // up to 94.05 at 0.01.
  const double x = QUAD_TABLE_BASE / c - QUAD_TABLE_BASE;
  init_power_table(opt.tq.T1, x, TABLE_WIDTH);
  init_power_table(opt.tq.T2, QUAD_TABLE_BASE, TABLE_WIDTH);
  passes::set_topology_bonus_weights(opt, w);
}

void prepare_bonuses_Q4(optimizer_Q4& opt, double w, double quad_weight) {
  const Delaunay_Q4& e = opt.engine;
  // A zero return is treated as failed storage and thrown before the weights change.
  if (init_topo_qualities_Q4(opt.topo, e.pos.matrix, e.connectivity.matrix, e.colors) == 0) throw std::bad_alloc();
  set_bonus_weights_Q4(opt, w, quad_weight);
}

// Only the records go; the power tables and exponents stay as last set.
void release_bonuses_Q4(optimizer_Q4& opt) noexcept { opt.topo.records.clear(); }

}  // namespace brindor
