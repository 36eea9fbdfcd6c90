// Connectivity tables for the tests of side pairing: a table from element lists, random
// triangulated and mixed grids, and a guard that disarms the allocation failure hook.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mesh/random.h"
#include "pexum/dense2d.h"

namespace side_tables {

constexpr std::uint32_t NONE = 0xFFFFFFFFu;

struct failure_guard {
  ~failure_guard() { zorv::pexum::clear_allocation_failure(); }
};

inline zorv::dense2D<unsigned> make_connectivity(std::size_t rows, const std::vector<std::vector<unsigned>>& elements) {
  zorv::dense2D<unsigned> c(rows, elements.size());
  for (std::size_t e = 0; e < elements.size(); ++e)
    for (std::size_t i = 0; i < rows; ++i) c(i, e) = i < elements[e].size() ? elements[e][i] : NONE;
  return c;
}

// A grid of nx x ny cells; each cell is a quadrangle (when quads is set and a draw says so)
// or two triangles split along a random diagonal. Elements are shuffled and their nodes
// rotated at random, all counter-clockwise.
inline std::vector<std::vector<unsigned>> random_grid_elements(std::size_t nx, std::size_t ny, bool quads,
                                                               brindor::mt19937_engine& rng) {
  std::vector<std::vector<unsigned>> elements;
  auto node = [&](std::size_t i, std::size_t j) { return static_cast<unsigned>(j * (nx + 1) + i); };
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      const unsigned p0 = node(i, j), p1 = node(i + 1, j), p2 = node(i + 1, j + 1), p3 = node(i, j + 1);
      const std::uint32_t r = rng();
      if (quads && (r & 4)) {
        elements.push_back({p0, p1, p2, p3});
      } else if (r & 1) {
        elements.push_back({p0, p1, p2});
        elements.push_back({p0, p2, p3});
      } else {
        elements.push_back({p0, p1, p3});
        elements.push_back({p1, p2, p3});
      }
    }
  for (std::size_t k = elements.size(); k > 1; --k) std::swap(elements[k - 1], elements[rng() % k]);
  for (auto& e : elements) std::rotate(e.begin(), e.begin() + rng() % e.size(), e.end());
  return elements;
}

}  // namespace side_tables
