// The loop shared by the edge sweeps of both optimisers: each listed edge code
// (element x stride + local edge) whose element is unchanged since the sweep began is
// handed to the optimiser's per-edge operation; the codes of replaced elements are pruned
// afterwards. The worst-element form lists the edges of the worst elements first.
//
// The store's element tags serve as epochs: a sweep raises the current tag before it
// starts, so an element whose tag is below the current one existed before the sweep and is
// unchanged.
#pragma once

#include <cstdint>
#include <new>

#include "measures/metric_algebra.h"
#include "optim/worst_elements.h"
#include "pexum/dense1d.h"

namespace brindor {

// The bounds and switches handed to each edge: collapse bound lmin, split bound lmax,
// reconnection, split, keep-quads, the split of interior edges between two hard nodes
// (triangle side), the quality factor on the old minimum, and the gain threshold that a
// committed change must exceed.
struct edge_op_params {
  double lmin = 0.0;
  double lmax = LARGEST_DOUBLE;
  bool swap = false;
  bool split = false;
  bool keep_quads = false;
  bool hard_split = false;
  double quality_factor = 0.0;
  double gain_threshold = 1.0;
};

namespace sweep_detail {

// With no node left to add, no split can apply.
inline void no_split_without_budget(edge_op_params& p, const std::uint64_t* budget) noexcept {
  if (*budget == 0) {
    p.lmax = LARGEST_DOUBLE;
    p.split = false;
  }
}

inline bool nothing_applies(const edge_op_params& p, const std::uint64_t* budget) noexcept {
  return !(p.lmin > 0.0) && !p.swap && *budget == 0;
}

}  // namespace sweep_detail

// Sweeps `codes` of the given stride on the optimiser's store; `op(e, k, p, gain)` is the
// per-edge operation, true when it committed a change of gain `gain`. The largest gain,
// at least 1.0; `applied` receives the number of committed changes.
template <class Opt, class Op>
double sweep_edge_codes(Opt& opt, zorv::dense1D<std::uint64_t>& codes, unsigned stride, edge_op_params p,
                        std::uint64_t* budget, std::uint64_t& applied, Op&& op) {
  applied = 0;
  double result = 1.0;
  sweep_detail::no_split_without_budget(p, budget);
  if (sweep_detail::nothing_applies(p, budget)) return 1.0;
  if (opt.interrupted()) return 1.0;
  auto& s = opt.engine;
  ++s.current_tag;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const std::uint64_t e = codes[i] / stride;
    const unsigned k = static_cast<unsigned>(codes[i] % stride);
    if (e >= s.element_tag.size() || !(s.element_tag[e] < s.current_tag)) continue;
    double gain = p.gain_threshold;
    if (op(static_cast<std::uint32_t>(e), k, p, gain)) {
      ++applied;
      if (gain > result) result = gain;
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const std::uint64_t e = codes[i] / stride;
    if (e < s.element_tag.size() && s.element_tag[e] < s.current_tag) codes[kept++] = codes[i];
  }
  (void)codes.resize(kept);
  return result;
}

// The worst-element sweep: `select(elements)` fills the worst elements, `list(elements,
// options, codes)` their edge codes, `sweep(codes, p)` runs the sweep; the elements
// replaced by the sweep are dropped from `elements` by `drop(elements)`. The gain, at
// least 1.0. Edges are measured by metric lengths when the blend exponent w is below 1;
// `room` is the code room reserved per element.
template <class Select, class List, class Sweep, class Drop>
double sweep_worst_listed(double w, double room, const edge_op_params& given, zorv::dense1D<unsigned>& elements,
                          zorv::dense1D<std::uint64_t>& codes, std::uint64_t* budget, std::uint64_t& applied,
                          Select&& select, List&& list, Sweep&& sweep, Drop&& drop) {
  elements.clear();
  codes.clear();
  applied = 0;
  edge_op_params p = given;
  if (sweep_detail::nothing_applies(p, budget)) return 1.0;
  sweep_detail::no_split_without_budget(p, budget);
  select(elements);
  if (elements.empty() || sweep_detail::nothing_applies(p, budget)) return 1.0;
  edge_candidate_options o;
  o.order = p.lmin > 0.0 ? 1 : -1;
  o.normalise = p.lmin > 0.0 && (p.swap || p.split);
  o.metric = w < 1.0;
  if (!codes.reserve(static_cast<std::size_t>(room * double(elements.size())))) throw std::bad_alloc();
  list(elements, o, codes);
  const double g = sweep(codes, p);
  drop(elements);
  return g;
}

}  // namespace brindor
