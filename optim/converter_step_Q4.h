// The converter's part in a quad optimiser run: its settings for one greedy run over the
// mesh, the set-up of the bonus weights at the start of a run and their release at its end.
#pragma once

#include "optim/optimizer_Q4.h"

namespace brindor {

struct converter_step_settings {
  double min_new_quality = 0.01;
  double old_quality_factor = 0.25;
  double gain_threshold = 1.001;
  bool node_inserting = false;
  bool node_removing = false;
  bool edge_swapping = false;
  bool quads_only = false;
  bool background_metric = false;
  std::uint64_t* node_budget = nullptr;  // nodes the converter may add (null: unlimited)
};

// One greedy converter run on the optimiser's mesh with its locks; the gain, at least 1.0.
double converter_step_Q4(optimizer_Q4& opt, const converter_step_settings& settings);
// The bonus weights of a run: the triangle table x^(d/2) with x = 0.95/c - 0.95 for the
// quad weight c clamped to [0.01, 0.99] (NaN: 0.01), the quadrangle table 0.95^(d/2), both
// of width 2; the topological exponents w (minimum) and 2.5 w (mean); the constraint-rate
// base 0.4.
void set_bonus_weights_Q4(optimizer_Q4& opt, double w, double quad_weight) noexcept;
// Start of a run with topo_bonus_on: the topological qualities rebuilt from the mesh and
// the bonus weights set from the blend exponent w and the quad weight.
void prepare_bonuses_Q4(optimizer_Q4& opt, double w, double quad_weight);
// End of a run: the topological qualities emptied.
void release_bonuses_Q4(optimizer_Q4& opt) noexcept;

}  // namespace brindor
