// The per-edge operation choice of the quad optimiser. The reconnection, split and collapse
// of an edge are not part of the library yet: every edge is left as it is, so the sweeps
// find no candidate and commit nothing.
#include "optim/edge_sweeps.h"

namespace brindor {

bool edge_operation_Q4(optimizer_Q4&, std::uint32_t, unsigned, const edge_op_params& p, std::uint64_t*,
                       zorv::dense1D<unsigned>&, double& gain) {
  gain = p.gain_threshold;
  return false;
}

}  // namespace brindor
