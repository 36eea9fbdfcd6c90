// Boundaries for the boundary-analysis and grid tests: node coordinates with their hard
// edges entered into a hard-entity marker the way the quad driver enters connectB.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "mesh/hard_entity_marker.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace calvast_test {

using u32 = std::uint32_t;
inline constexpr u32 NONE = 0xFFFFFFFFu;
inline constexpr double PI = 3.141592653589793;

struct boundary {
  zorv::dense2D<double> pos;
  brindor::hard_entity_marker marks;
};

inline zorv::dense2D<double> points(const std::vector<std::pair<double, double>>& xy) {
  zorv::dense2D<double> p(2, xy.size());
  for (std::size_t j = 0; j < xy.size(); ++j) {
    p(0, j) = xy[j].first;
    p(1, j) = xy[j].second;
  }
  return p;
}

// The edges (a, b) in the order given, with the reverse set in use.
inline boundary make_boundary(const std::vector<std::pair<double, double>>& xy,
                              const std::vector<std::pair<u32, u32>>& edges) {
  boundary b;
  b.pos = points(xy);
  zorv::dense2D<unsigned> e(2, edges.size());
  for (std::size_t j = 0; j < edges.size(); ++j) {
    e(0, j) = edges[j].first;
    e(1, j) = edges[j].second;
  }
  brindor::mark_edges(b.marks, e, true);
  return b;
}

// The closed chain of edges (ids[0], ids[1]), ..., (ids[n-1], ids[0]).
inline std::vector<std::pair<u32, u32>> ring(const std::vector<u32>& ids) {
  std::vector<std::pair<u32, u32>> e;
  for (std::size_t k = 0; k < ids.size(); ++k) e.emplace_back(ids[k], ids[(k + 1) % ids.size()]);
  return e;
}

inline std::vector<u32> iota_ids(u32 first, u32 count) {
  std::vector<u32> v;
  for (u32 k = 0; k < count; ++k) v.push_back(first + k);
  return v;
}

inline std::vector<u32> to_vector(const zorv::dense1D<unsigned>& d) { return std::vector<u32>(d.begin(), d.end()); }

// Columns of a 2-row table as pairs.
inline std::vector<std::pair<u32, u32>> pairs(const zorv::dense2D<unsigned>& e) {
  std::vector<std::pair<u32, u32>> v;
  for (std::size_t j = 0; j < e.cols(); ++j) v.emplace_back(e(0, j), e(1, j));
  return v;
}

// Quarter annulus between radii 1 and 2 in the first quadrant, counter-clockwise from (1, 0):
// `radial` edges on each straight side, `arc` edges on each arc.
inline std::vector<std::pair<double, double>> quarter_annulus(std::size_t radial, std::size_t arc) {
  std::vector<std::pair<double, double>> xy;
  const double dr = 1.0 / static_cast<double>(radial);
  const double dt = PI / 2 / static_cast<double>(arc);
  for (std::size_t i = 0; i < radial; ++i) xy.emplace_back(1.0 + i * dr, 0.0);
  for (std::size_t j = 0; j < arc; ++j) xy.emplace_back(2.0 * std::cos(j * dt), 2.0 * std::sin(j * dt));
  for (std::size_t i = 0; i < radial; ++i) xy.emplace_back(0.0, 2.0 - i * dr);
  for (std::size_t j = 0; j < arc; ++j) xy.emplace_back(std::cos((arc - j) * dt), std::sin((arc - j) * dt));
  return xy;
}

}  // namespace calvast_test
