// Edge sweeps of the quad optimiser (see edge_sweeps.h).
#include "optim/edge_sweeps.h"

#include <new>

namespace brindor {

namespace {

constexpr double CODE_ROOM_FACTOR = 1.75;

// With no node left to add, no split can apply.
void no_split_without_budget(edge_op_params& p, const std::uint64_t* budget) noexcept {
  if (*budget == 0) {
    p.lmax = LARGEST_DOUBLE;
    p.split = false;
  }
}

bool nothing_applies(const edge_op_params& p, const std::uint64_t* budget) noexcept {
  return !(p.lmin > 0.0) && !p.swap && *budget == 0;
}

}  // namespace

double sweep_edges_Q4(optimizer_Q4& opt, zorv::dense1D<std::uint64_t>& codes, unsigned stride, edge_op_params p,
                      std::uint64_t* budget, std::uint64_t& applied, zorv::dense1D<unsigned>& new_nodes) {
  applied = 0;
  double result = 1.0;
  no_split_without_budget(p, budget);
  if (nothing_applies(p, budget)) return 1.0;
  if (opt.interrupted()) return 1.0;
  Delaunay_Q4& s = opt.engine;
  ++s.current_tag;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const std::uint64_t e = codes[i] / stride;
    const unsigned k = static_cast<unsigned>(codes[i] % stride);
    if (e >= s.element_tag.size() || !(s.element_tag[e] < s.current_tag)) continue;
    double gain = p.gain_threshold;
    if (edge_operation_Q4(opt, static_cast<std::uint32_t>(e), k, p, budget, new_nodes, gain)) {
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

double sweep_worst_elements_Q4(optimizer_Q4& opt, double qmax, unsigned lowest, unsigned highest, std::uint64_t n,
                               edge_op_params p, zorv::dense1D<unsigned>& elements,
                               zorv::dense1D<std::uint64_t>& codes, std::uint64_t* budget, std::uint64_t& applied,
                               zorv::dense1D<unsigned>& new_nodes) {
  elements.clear();
  codes.clear();
  applied = 0;
  if (nothing_applies(p, budget)) return 1.0;
  no_split_without_budget(p, budget);
  worst_elements_by_kind(opt.engine, qmax, opt.locked_elements, lowest, highest, n, elements);
  if (elements.empty() || nothing_applies(p, budget)) return 1.0;
  edge_candidate_options o;
  o.order = p.lmin > 0.0 ? 1 : -1;
  o.normalise = p.lmin > 0.0 && (p.swap || p.split);
  o.metric = opt.measurer.w < 1.0;
  if (!codes.reserve(static_cast<std::size_t>(CODE_ROOM_FACTOR * double(elements.size())))) throw std::bad_alloc();
  edge_candidates_diag_Q4(opt.engine, elements, o, opt.candidates, codes);
  const double g = sweep_edges_Q4(opt, codes, STRIDE_DIAGONALS, p, budget, applied, new_nodes);
  drop_changed_elements(opt.engine, elements);
  return g;
}

}  // namespace brindor
