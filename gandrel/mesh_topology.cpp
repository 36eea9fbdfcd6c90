// Connectivity checks and topology tables of the mesh tools. Neighbours are found by sorting
// (node, edge) incidences for edge lists and (unordered node pair, side) keys for 2D meshes,
// so every table is deterministic and no hash order reaches it.
#include "gandrel/mesh_topology.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

namespace zorv {
namespace gandrel {
namespace {

using u32 = std::uint32_t;

bool is_2d_kind(element_type kind) noexcept {
  return kind == element_type::mixed || kind == element_type::T3;
}

// Number of sides of column j of a 3- or 4-row connectivity: 4 for a quadrangle, 3 for a
// triangle, 0 for a column that is no element.
unsigned side_count(const dense2D<u32>& c, std::size_t j) noexcept {
  const u32* e = c.col(j);
  if (e[0] == NONE || e[1] == NONE || e[2] == NONE) return 0;
  return (c.rows() >= 4 && e[3] != NONE) ? 4u : 3u;
}

// Nodes (a, b) of side k of an element with the given side count, in its orientation.
void side_nodes(const u32* e, unsigned sides, unsigned k, u32& a, u32& b) noexcept {
  if (sides == 4) {
    a = e[k];
    b = e[(k + 1) % 4];
  } else {
    a = e[(k + 1) % 3];
    b = e[(k + 2) % 3];
  }
}

// Builds a rows x cols matrix of its own filled with v; false when memory runs out.
bool fresh_matrix(dense2D<u32>& m, std::size_t rows, std::size_t cols, u32 v) noexcept {
  try {
    dense2D<u32> fresh;
    if (!fresh.resize(rows, cols, v)) return false;
    m = fresh;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Chain table of an edge list.
int edge_neighbors(const dense2D<u32>& c, dense2D<u32>& out) {
  const std::size_t ne = c.cols();
  struct incidence {
    u32 node;
    u32 edge;
  };
  std::vector<incidence> inc;
  inc.reserve(2 * ne);
  for (std::size_t e = 0; e < ne; ++e) {
    const u32 a = c(0, e), b = c(1, e);
    inc.push_back({a, static_cast<u32>(e)});
    if (b != a) inc.push_back({b, static_cast<u32>(e)});
  }
  std::sort(inc.begin(), inc.end(), [](const incidence& x, const incidence& y) {
    return x.node != y.node ? x.node < y.node : x.edge < y.edge;
  });

  dense2D<u32> table;
  if (!fresh_matrix(table, 2, ne, NONE)) return OUT_OF_MEMORY;

  // Within the group of a node, edges come in increasing column order. For each end of
  // each edge, take the first other edge that continues the chain, else the first other.
  // Keeping the first two of each class is enough to skip the edge itself.
  struct first_two {
    u32 f[2] = {NONE, NONE};
    void add(u32 e) noexcept {
      if (f[0] == NONE)
        f[0] = e;
      else if (f[1] == NONE)
        f[1] = e;
    }
    u32 other_than(u32 e) const noexcept { return f[0] != e ? f[0] : f[1]; }
  };
  for (std::size_t g = 0; g < inc.size();) {
    std::size_t h = g;
    while (h < inc.size() && inc[h].node == inc[g].node) ++h;
    const u32 node = inc[g].node;
    if (node != NONE) {
      first_two ending, starting, any;
      for (std::size_t t = g; t < h; ++t) {
        const u32 f = inc[t].edge;
        if (c(1, f) == node) ending.add(f);
        if (c(0, f) == node) starting.add(f);
        any.add(f);
      }
      for (std::size_t i = g; i < h; ++i) {
        const u32 e = inc[i].edge;
        // At e's first node the chain comes from an edge ending there; at its second node
        // it goes on with an edge starting there.
        if (c(0, e) == node) {
          const u32 chained = ending.other_than(e);
          table(0, e) = chained != NONE ? chained : any.other_than(e);
        }
        if (c(1, e) == node) {
          const u32 chained = starting.other_than(e);
          table(1, e) = chained != NONE ? chained : any.other_than(e);
        }
      }
    }
    g = h;
  }
  out = table;
  return OK;
}

// Side table of a 2D connectivity.
int element_neighbors(const dense2D<u32>& c, dense2D<u32>& out) {
  const std::size_t rows = c.rows(), ne = c.cols();
  struct side_key {
    u32 lo, hi;
    u32 elem;
    u32 side;
  };
  std::vector<side_key> keys;
  keys.reserve(ne * (rows >= 4 ? 4 : 3));
  for (std::size_t j = 0; j < ne; ++j) {
    const unsigned sides = side_count(c, j);
    for (unsigned k = 0; k < sides; ++k) {
      u32 a, b;
      side_nodes(c.col(j), sides, k, a, b);
      if (a == b || a == NONE || b == NONE) continue;
      keys.push_back({std::min(a, b), std::max(a, b), static_cast<u32>(j), k});
    }
  }
  std::sort(keys.begin(), keys.end(), [](const side_key& x, const side_key& y) {
    if (x.lo != y.lo) return x.lo < y.lo;
    if (x.hi != y.hi) return x.hi < y.hi;
    return x.elem != y.elem ? x.elem < y.elem : x.side < y.side;
  });

  dense2D<u32> table;
  if (!fresh_matrix(table, rows, ne, NONE)) return OUT_OF_MEMORY;
  for (std::size_t g = 0; g < keys.size();) {
    std::size_t h = g;
    while (h < keys.size() && keys[h].lo == keys[g].lo && keys[h].hi == keys[g].hi) ++h;
    if (h - g >= 2 && keys[g].elem != keys[g + 1].elem) {
      table(keys[g].side, keys[g].elem) = keys[g + 1].elem;
      table(keys[g + 1].side, keys[g + 1].elem) = keys[g].elem;
    }
    g = h;
  }
  out = table;
  return OK;
}

}  // namespace

bool check_IDs(const dense2D<u32>& connectivity, element_type kind, u32 n) {
  if (connectivity.rows() * connectivity.cols() == 0) return true;
  const std::size_t rows = rows_of(kind);
  if (rows == 0 || connectivity.rows() != rows) return false;
  const bool mixed = kind == element_type::mixed;
  for (std::size_t j = 0; j < connectivity.cols(); ++j) {
    const u32* e = connectivity.col(j);
    for (std::size_t i = 0; i < rows; ++i) {
      if (e[i] < n) continue;
      if (mixed && i == 3 && e[i] == NONE) continue;  // a triangle's missing fourth node
      return false;
    }
  }
  return true;
}

int get_neighbors(const dense2D<u32>& connectivity, element_type kind, bool /*boundary_only*/,
                  dense2D<u32>& neighbors) {
  try {
    if (kind == element_type::E2) {
      if (connectivity.cols() != 0 && connectivity.rows() != 2) return INVALID_INPUT;
      return edge_neighbors(connectivity, neighbors);
    }
    if (!is_2d_kind(kind)) return INVALID_INPUT;
    if (connectivity.cols() != 0 && connectivity.rows() != 3 && connectivity.rows() != 4)
      return INVALID_INPUT;
    return element_neighbors(connectivity, neighbors);
  } catch (const std::bad_alloc&) {
    return OUT_OF_MEMORY;
  }
}

int get_mesh_boundaries(const dense2D<u32>& connectivity, const dense2D<u32>& neighbors,
                        element_type kind, dense2D<u32>& edges) {
  if (!is_2d_kind(kind)) return INVALID_INPUT;
  const std::size_t ne = connectivity.cols();
  if (ne != 0 && connectivity.rows() != 3 && connectivity.rows() != 4) return INVALID_INPUT;
  if (neighbors.cols() != ne || (ne != 0 && neighbors.rows() != connectivity.rows()))
    return INVALID_INPUT;

  std::size_t count = 0;
  for (std::size_t j = 0; j < ne; ++j) {
    const unsigned sides = side_count(connectivity, j);
    for (unsigned k = 0; k < sides; ++k) count += neighbors(k, j) == NONE;
  }
  dense2D<u32> table;
  if (!fresh_matrix(table, 2, count, NONE)) return OUT_OF_MEMORY;
  std::size_t m = 0;
  for (std::size_t j = 0; j < ne; ++j) {
    const unsigned sides = side_count(connectivity, j);
    for (unsigned k = 0; k < sides; ++k) {
      if (neighbors(k, j) != NONE) continue;
      side_nodes(connectivity.col(j), sides, k, table(0, m), table(1, m));
      ++m;
    }
  }
  edges = table;
  return OK;
}

int get_ancestors(const dense2D<u32>& connectivity, dense1D<u32>& ancestors) {
  std::size_t size = ancestors.size();
  for (std::size_t j = 0; j < connectivity.cols(); ++j) {
    const u32* e = connectivity.col(j);
    for (std::size_t i = 0; i < connectivity.rows(); ++i)
      if (e[i] != NONE && std::size_t(e[i]) + 1 > size) size = std::size_t(e[i]) + 1;
  }
  try {
    dense1D<u32> table;
    if (!table.resize(size, NONE)) return OUT_OF_MEMORY;
    for (std::size_t j = 0; j < connectivity.cols(); ++j) {
      const u32* e = connectivity.col(j);
      for (std::size_t i = 0; i < connectivity.rows(); ++i)
        if (e[i] != NONE && table[e[i]] == NONE) table[e[i]] = static_cast<u32>(j);
    }
    ancestors = table;
    return OK;
  } catch (const std::bad_alloc&) {
    return OUT_OF_MEMORY;
  }
}

}  // namespace gandrel
}  // namespace zorv
