// Edge sweeps of the quad optimiser: the edges of the worst elements are listed (worst
// elements first, the most promising edge of each element first) and handed, in that
// order, to the per-edge operation choice, which may reconnect the elements round an edge,
// split it or collapse it.
// The loop itself is shared with the triangle optimiser (edge_sweep_loop.h).
#pragma once

#include <cstdint>

#include "optim/edge_sweep_loop.h"
#include "optim/optimizer_Q4.h"
#include "pexum/dense1d.h"

namespace brindor {

// The per-edge operation choice on local edge k of element e: true when a change was
// committed, `gain` receiving its gain (the threshold when nothing better was found).
// New nodes are appended to new_nodes and counted against the budget.
bool edge_operation_Q4(optimizer_Q4& opt, std::uint32_t e, unsigned k, const edge_op_params& p,
                       std::uint64_t* budget, zorv::dense1D<unsigned>& new_nodes, double& gain);

// Sweeps a code list of the given stride (6 or 4): the largest gain reached, at least 1.0;
// `applied` receives the number of committed changes and the list keeps the codes that are
// still valid.
double sweep_edges_Q4(optimizer_Q4& opt, zorv::dense1D<std::uint64_t>& codes, unsigned stride, edge_op_params p,
                      std::uint64_t* budget, std::uint64_t& applied, zorv::dense1D<unsigned>& new_nodes);

// Fills `elements` with the n worst unlocked elements of kinds [lowest, highest] with
// quality at most qmax, lists their edges (sides and diagonals) and sweeps them; the
// elements replaced by the sweep are dropped from `elements`. The gain, at least 1.0.
double sweep_worst_elements_Q4(optimizer_Q4& opt, double qmax, unsigned lowest, unsigned highest, std::uint64_t n,
                               edge_op_params p, zorv::dense1D<unsigned>& elements,
                               zorv::dense1D<std::uint64_t>& codes, std::uint64_t* budget, std::uint64_t& applied,
                               zorv::dense1D<unsigned>& new_nodes);

}  // namespace brindor
