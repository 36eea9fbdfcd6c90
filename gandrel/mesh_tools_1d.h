// One-dimensional mesh tools (stand-in for the family's zorv::gandrel1d): the edge table of
// an ordered node list.
#pragma once

#include <cstdint>

#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace zorv {
namespace gandrel1d {

// The 2 x (n - 1) edge table (ids[i], ids[i + 1]) of an ordered list of n node ids; a
// closed list (first id repeated at the end) gives a closed chain. Fewer than two ids give
// an empty 2 x 0 table. Returns 0, or -199 when memory runs out (edges then unchanged).
int indices_to_connectE2(const dense1D<std::uint32_t>& ids, dense2D<std::uint32_t>& edges);

}  // namespace gandrel1d
}  // namespace zorv
