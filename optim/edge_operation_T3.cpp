// The per-edge operation choice of the triangle optimiser. The reconnection, split and
// collapse of an edge are not part of the library yet: every edge is left as it is, so the
// sweeps find no candidate and commit nothing.
#include "optim/optimizer_T3.h"

namespace brindor {

bool edge_operation_T3(optimizer_T3&, std::uint32_t, unsigned, const edge_op_params& p, std::uint64_t*,
                       zorv::dense1D<unsigned>&, double& gain) {
  gain = p.gain_threshold;
  return false;
}

}  // namespace brindor
