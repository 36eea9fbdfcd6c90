// Edge sweeps of the quad optimiser (see edge_sweeps.h).
#include "optim/edge_sweeps.h"

namespace brindor {

namespace {

// Binds the shared sweep loops to the quad store. sweep_worst_elements_Q4 supplies the steps that
// pick elements, list their edge codes, sweep them and drop the replaced ones; its sweep step runs
// sweep_edges_Q4, which hands each still valid code to edge_operation_Q4. One budget, one applied
// count and one new-node list are passed through both levels.
constexpr double CODE_ROOM_FACTOR = 1.75;

}  // namespace

double sweep_edges_Q4(optimizer_Q4& opt, zorv::dense1D<std::uint64_t>& codes, unsigned stride, edge_op_params p,
                      std::uint64_t* budget, std::uint64_t& applied, zorv::dense1D<unsigned>& new_nodes) {
  return sweep_edge_codes(opt, codes, stride, p, budget, applied,
                          [&](std::uint32_t e, unsigned k, const edge_op_params& q, double& gain) {
                            // q is the loop's own copy of p, with splitting switched off when the
                            // budget was zero at the start; passing p here would lose that.
                            return edge_operation_Q4(opt, e, k, q, budget, new_nodes, gain);
                          });
}

double sweep_worst_elements_Q4(optimizer_Q4& opt, double qmax, unsigned lowest, unsigned highest, std::uint64_t n,
                               edge_op_params p, zorv::dense1D<unsigned>& elements,
                               zorv::dense1D<std::uint64_t>& codes, std::uint64_t* budget, std::uint64_t& applied,
                               zorv::dense1D<unsigned>& new_nodes) {
  return sweep_worst_listed(
      opt.measurer.w, CODE_ROOM_FACTOR, p, elements, codes, budget, applied,
      [&](zorv::dense1D<unsigned>& list) {
        worst_elements_by_kind(opt.engine, qmax, opt.locked_elements, lowest, highest, n, list);
      },
      [&](const zorv::dense1D<unsigned>& list, const edge_candidate_options& o, zorv::dense1D<std::uint64_t>& out) {
        edge_candidates_diag_Q4(opt.engine, list, o, opt.candidates, out);
      },
      [&](zorv::dense1D<std::uint64_t>& list, const edge_op_params& q) {
        // The stride must be the one the codes were listed with: at stride 6, code 45 means local
        // edge 3 of element 7.
        return sweep_edges_Q4(opt, list, STRIDE_DIAGONALS, q, budget, applied, new_nodes);
      },
      [&](zorv::dense1D<unsigned>& list) { drop_changed_elements(opt.engine, list); });
}

}  // namespace brindor
