// Small meshes for the store-level measure tests, built with the store API: a grid of
// nx x ny nodes with spacing hx, hy and one metric at every node, whose cells are kept as
// quadrangles, split into two triangles along the diagonal (i, j)-(i+1, j+1), or mixed
// (every other cell split). All elements are counter-clockwise and of colour 0; the
// neighbours and the node-to-element table are built.
#pragma once

#include <cstdint>
#include <vector>

#include "measures/metric_algebra.h"
#include "mesh/element_ops.h"
#include "mesh/mesh_store.h"
#include "mesh/random.h"

namespace store_measures_test {

inline constexpr std::uint32_t NONE = brindor::store_ids::NONE;
inline constexpr std::uint32_t FREE_SLOT = brindor::store_ids::FREE_SLOT;
inline constexpr std::uint32_t NO_SUBDOMAIN = brindor::store_ids::NO_SUBDOMAIN;

enum class cells { quads, triangles, mixed };

struct grid {
  unsigned nx = 3, ny = 3;  // nodes per row and per column
  double hx = 1.0, hy = 1.0;
  brindor::metric m{1.0, 0.0, 1.0};
  cells kind = cells::quads;
};

constexpr std::uint32_t grid_node(const grid& g, unsigned i, unsigned j) { return j * g.nx + i; }

// The element columns of the grid (R ids each).
template <unsigned R>
std::vector<std::vector<std::uint32_t>> grid_elements(const grid& g) {
  std::vector<std::vector<std::uint32_t>> out;
  unsigned cell = 0;
  for (unsigned j = 0; j + 1 < g.ny; ++j)
    for (unsigned i = 0; i + 1 < g.nx; ++i, ++cell) {
      const std::uint32_t a = grid_node(g, i, j), b = grid_node(g, i + 1, j), c = grid_node(g, i + 1, j + 1),
                          d = grid_node(g, i, j + 1);
      const bool split = R == 3 || g.kind == cells::triangles || (g.kind == cells::mixed && cell % 2 == 1);
      if (!split) {
        out.push_back({a, b, c, d});
      } else if constexpr (R == 4) {
        out.push_back({a, b, c, NONE});
        out.push_back({a, c, d, NONE});
      } else {
        out.push_back({a, b, c});
        out.push_back({a, c, d});
      }
    }
  return out;
}

inline std::uint32_t add_node(brindor::mesh_store_Q4& s, const double p[2], const double m[3]) {
  return brindor::add_node_Q4(s, p, m);
}
inline std::uint32_t add_node(brindor::mesh_store_T3& s, const double p[2], const double m[3]) {
  return brindor::add_node_T3(s, p, m);
}
inline std::uint32_t new_element(brindor::mesh_store_Q4& s, const std::uint32_t* ids, std::uint32_t color) {
  return brindor::new_element_Q4(s, ids, color, 0.0);
}
inline std::uint32_t new_element(brindor::mesh_store_T3& s, const std::uint32_t* ids, std::uint32_t color) {
  return brindor::new_element_T3(s, ids, color, 0.0);
}
inline bool build_tables(brindor::mesh_store_Q4& s) {
  brindor::build_node_elements_Q4(s);
  return brindor::build_neighbors_Q4(s);
}
inline bool build_tables(brindor::mesh_store_T3& s) {
  brindor::build_node_elements_T3(s);
  return brindor::build_neighbors_T3(s);
}

// Fills an empty store with the grid. With `jitter` > 0 every interior node moves by up to
// jitter x (hx, hy), drawn from the project's generator seeded with 1 (the elements stay
// counter-clockwise for jitter below 0.25).
template <unsigned R>
void fill_grid(brindor::mesh_store<R>& s, const grid& g, double jitter = 0.0) {
  brindor::mt19937_engine random;
  const auto unit = [&random] { return double(random()) / 4294967295.0 * 2.0 - 1.0; };
  const double m[3] = {g.m.m11, g.m.m12, g.m.m22};
  for (unsigned j = 0; j < g.ny; ++j)
    for (unsigned i = 0; i < g.nx; ++i) {
      double p[2] = {i * g.hx, j * g.hy};
      if (jitter > 0.0 && i > 0 && j > 0 && i + 1 < g.nx && j + 1 < g.ny) {
        p[0] += jitter * g.hx * unit();
        p[1] += jitter * g.hy * unit();
      }
      add_node(s, p, m);
    }
  for (const auto& e : grid_elements<R>(g)) new_element(s, e.data(), 0u);
  build_tables(s);
}

// Number of distinct edges of the grid's elements.
inline std::size_t grid_edge_count(const grid& g, bool all_split) {
  const std::size_t sides = std::size_t(g.nx) * (g.ny - 1) + std::size_t(g.ny) * (g.nx - 1);
  const std::size_t cells_total = std::size_t(g.nx - 1) * (g.ny - 1);
  if (all_split || g.kind == cells::triangles) return sides + cells_total;
  if (g.kind == cells::mixed) return sides + cells_total / 2;
  return sides;
}

}  // namespace store_measures_test
