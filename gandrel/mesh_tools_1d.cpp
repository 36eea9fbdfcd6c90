// One-dimensional mesh tools: edge table of an ordered node list.
#include "gandrel/mesh_tools_1d.h"

#include <new>

#include "gandrel/element_type.h"

namespace zorv {
namespace gandrel1d {

int indices_to_connectE2(const dense1D<std::uint32_t>& ids, dense2D<std::uint32_t>& edges) {
  const std::size_t n = ids.size() < 2 ? 0 : ids.size() - 1;
  try {
    dense2D<std::uint32_t> table;
    if (!table.resize(2, n)) return gandrel::OUT_OF_MEMORY;
    for (std::size_t i = 0; i < n; ++i) {
      table(0, i) = ids[i];
      table(1, i) = ids[i + 1];
    }
    edges = table;
    return gandrel::OK;
  } catch (const std::bad_alloc&) {
    return gandrel::OUT_OF_MEMORY;
  }
}

}  // namespace gandrel1d
}  // namespace zorv
