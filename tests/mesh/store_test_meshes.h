// Small meshes for the mesh-store tests: a grid of nodes with its cells split into
// triangles (triangle store) or kept as quadrangles with every third cell split into two
// triangles (quad store), all counter-clockwise, so any subset of the elements is a
// conforming mesh.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "mesh/element_ops.h"
#include "mesh/mesh_store.h"
#include "support/mesh_checker.h"

namespace brindor_test {

// Node id of grid point (i, j) in a grid with nx points per row.
constexpr std::uint32_t grid_node(unsigned nx, unsigned i, unsigned j) { return j * nx + i; }

// The elements of the grid's cells, R ids each (NONE fourth id for a triangle).
template <unsigned R>
std::vector<std::array<std::uint32_t, R>> grid_elements(unsigned nx, unsigned ny) {
  std::vector<std::array<std::uint32_t, R>> out;
  unsigned cell = 0;
  for (unsigned j = 0; j + 1 < ny; ++j)
    for (unsigned i = 0; i + 1 < nx; ++i, ++cell) {
      const std::uint32_t a = grid_node(nx, i, j), b = grid_node(nx, i + 1, j), c = grid_node(nx, i + 1, j + 1),
                          d = grid_node(nx, i, j + 1);
      if constexpr (R == 4) {
        if (cell % 3 != 2) {
          out.push_back({a, b, c, d});
        } else {
          out.push_back({a, b, c, NONE});
          out.push_back({a, c, d, NONE});
        }
      } else {
        out.push_back({a, b, c});
        out.push_back({a, c, d});
      }
    }
  return out;
}

template <unsigned R>
std::uint32_t add_node(brindor::mesh_store<R>& s, const double p[2], const double m[3]) {
  if constexpr (R == 4)
    return brindor::add_node_Q4(s, p, m);
  else
    return brindor::add_node_T3(s, p, m);
}

template <unsigned R, std::size_t N>
std::uint32_t new_element(brindor::mesh_store<R>& s, const std::array<std::uint32_t, N>& ids, std::uint32_t color,
                          double q = 0.0) {
  static_assert(N == R);
  if constexpr (R == 4)
    return brindor::new_element_Q4(s, ids.data(), color, q);
  else
    return brindor::new_element_T3(s, ids.data(), color, q);
}

template <unsigned R>
void remove_element(brindor::mesh_store<R>& s, std::uint32_t e) {
  if constexpr (R == 4)
    brindor::remove_element_Q4(s, e);
  else
    brindor::remove_element_T3(s, e);
}

template <unsigned R>
bool build_neighbors(brindor::mesh_store<R>& s) {
  if constexpr (R == 4)
    return brindor::build_neighbors_Q4(s);
  else
    return brindor::build_neighbors_T3(s);
}

template <unsigned R>
void build_node_elements(brindor::mesh_store<R>& s) {
  if constexpr (R == 4)
    brindor::build_node_elements_Q4(s);
  else
    brindor::build_node_elements_T3(s);
}

// Fills an empty store with the grid: nodes (metric (1, 0, 1)), elements of colour 0,
// neighbours and node_element.
template <unsigned R>
void fill_grid(brindor::mesh_store<R>& s, unsigned nx, unsigned ny) {
  const double m[3] = {1.0, 0.0, 1.0};
  for (unsigned j = 0; j < ny; ++j)
    for (unsigned i = 0; i < nx; ++i) {
      const double p[2] = {double(i), double(j)};
      add_node(s, p, m);
    }
  for (const auto& e : grid_elements<R>(nx, ny)) new_element(s, e, 0u);
  build_neighbors(s);
  build_node_elements(s);
}

}  // namespace brindor_test
