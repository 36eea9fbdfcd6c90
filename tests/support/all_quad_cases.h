// Coarse meshes for the all-quad tests: a quad engine loaded with nodes, elements and the
// chain edges of its boundary with their middle nodes, with a root task over its own
// record; the all-quad driver run on it; and its live elements checked as a finished mesh
// with the mesh and store checkers.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "brindor/progress_bar.h"
#include "calvast/delaunay_q4.h"
#include "calvast/install_mesh.h"
#include "convert/all_quad_driver.h"
#include "convert/quad_split_map.h"
#include "measures/store_qualities.h"
#include "support/mesh_checker.h"
#include "support/store_checker.h"

namespace all_quad_test {

using brindor::Delaunay_Q4;
using u32 = std::uint32_t;
inline constexpr u32 NONE = 0xFFFFFFFFu;

struct xy {
  double x, y;
};
struct edge {
  u32 a, b, middle;
};

// A quad engine holding the given nodes (identity metrics) and elements (fourth id NONE for
// a triangle) with their colours (empty: 0), with a root task over `data`.
struct engine_case {
  Delaunay_Q4 engine;
  brindor::mesher::data_type data;
  zorv::dense2D<unsigned> chains;
  zorv::dense1D<unsigned> middles;

  engine_case(const std::vector<xy>& points, const std::vector<std::array<u32, 4>>& elements,
              const std::vector<edge>& chain_edges, std::vector<u32> colors = {}) {
    brindor::mesh_install_tables t;
    t.pos = zorv::dense2D<double>(2, points.size());
    t.metrics = zorv::dense2D<double>(3, points.size());
    for (std::size_t j = 0; j < points.size(); ++j) {
      t.pos(0, j) = points[j].x;
      t.pos(1, j) = points[j].y;
      t.metrics(0, j) = 1.0;
      t.metrics(2, j) = 1.0;
    }
    t.connectivity = zorv::dense2D<unsigned>(4, elements.size());
    for (std::size_t e = 0; e < elements.size(); ++e)
      for (int r = 0; r < 4; ++r) t.connectivity(r, e) = elements[e][r];
    if (!colors.empty()) {
      t.colors = zorv::dense1D<unsigned>(colors.size());
      for (std::size_t e = 0; e < colors.size(); ++e) t.colors[e] = colors[e];
    }
    EXPECT_EQ(brindor::install_mesh_Q4(engine, t), brindor::INSTALL_OK);
    brindor::update_element_qualities_Q4(engine, true);
    chains = zorv::dense2D<unsigned>(2, chain_edges.size());
    middles = zorv::dense1D<unsigned>(chain_edges.size());
    for (std::size_t k = 0; k < chain_edges.size(); ++k) {
      chains(0, k) = chain_edges[k].a;
      chains(1, k) = chain_edges[k].b;
      middles[k] = chain_edges[k].middle;
    }
    engine.settings.optim_level = 0;
    engine.task = brindor::task_Q4::make_root(engine.settings, zorv::progress_bar::make(1, 0.0, 1.0), data);
  }

  // The caller's boundary: both halves of every chain edge.
  std::vector<u32> fine_boundary() const {
    std::vector<u32> v;
    for (std::size_t k = 0; k < chains.cols(); ++k) {
      v.insert(v.end(), {chains(0, k), middles[k], middles[k], chains(1, k)});
    }
    return v;
  }

  std::uint64_t convert(brindor::quad_split_map& map, std::int32_t orientation = 1) {
    std::uint64_t quads = 0;
    brindor::convert_all_quad(engine, chains, middles, map, orientation, false, quads, engine.task);
    return quads;
  }

  // The engine's live elements as a finished mesh, checked with the mesh and store checkers.
  brindor_test::check_report check(double area, const std::vector<u32>& boundary) const {
    std::vector<double> pos;
    for (std::size_t j = 0; j < engine.node_slots(); ++j) {
      pos.push_back(engine.pos.matrix(0, j));
      pos.push_back(engine.pos.matrix(1, j));
    }
    std::vector<u32> elements, neighbors;
    for (std::size_t e = 0; e < engine.element_slots(); ++e)
      for (int r = 0; r < 4; ++r) {
        elements.push_back(engine.connectivity.matrix(r, e));
        neighbors.push_back(engine.neighbors.matrix(r, e));
      }
    brindor_test::mesh_arrays m;
    m.pos = pos;
    m.elements = elements;
    m.neighbors = neighbors;
    m.boundary = boundary;
    brindor_test::check_options o;
    o.expected_area = area;
    o.convex_quads = false;
    brindor_test::check_report r = brindor_test::check_mesh(m, o);
    const brindor_test::check_report s = brindor_test::check_store(engine);
    r.failures.insert(r.failures.end(), s.failures.begin(), s.failures.end());
    return r;
  }

  std::size_t triangles() const {
    std::size_t t = 0;
    for (std::size_t e = 0; e < engine.element_slots(); ++e) t += engine.connectivity.matrix(3, e) == NONE;
    return t;
  }
  bool holds_node(u32 n) const {
    for (std::size_t e = 0; e < engine.element_slots(); ++e)
      for (int r = 0; r < 4; ++r)
        if (engine.connectivity.matrix(r, e) == n) return true;
    return false;
  }
};

// The square [0, 2]^2: corners 0..3, middle nodes 4..7 at the side midpoints, as two
// triangles.
inline engine_case two_triangle_square() {
  return engine_case({{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 0}, {2, 1}, {1, 2}, {0, 1}},
                     {{0, 1, 2, NONE}, {0, 2, 3, NONE}}, {{0, 1, 4}, {1, 2, 5}, {2, 3, 6}, {3, 0, 7}});
}

// A coarse grid of n x n unit quadrangles over [0, n]^2; the boundary edges are chain edges
// whose middle nodes (after the grid nodes) sit at their midpoints.
inline engine_case quad_grid(unsigned n) {
  std::vector<xy> p;
  for (unsigned j = 0; j <= n; ++j)
    for (unsigned i = 0; i <= n; ++i) p.push_back({double(i), double(j)});
  auto id = [n](unsigned i, unsigned j) { return j * (n + 1) + i; };
  std::vector<std::array<u32, 4>> q;
  for (unsigned j = 0; j < n; ++j)
    for (unsigned i = 0; i < n; ++i) q.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
  std::vector<u32> ring;
  for (unsigned i = 0; i < n; ++i) ring.push_back(id(i, 0));
  for (unsigned j = 0; j < n; ++j) ring.push_back(id(n, j));
  for (unsigned i = n; i > 0; --i) ring.push_back(id(i, n));
  for (unsigned j = n; j > 0; --j) ring.push_back(id(0, j));
  std::vector<edge> e;
  for (std::size_t k = 0; k < ring.size(); ++k) {
    const u32 a = ring[k], b = ring[(k + 1) % ring.size()];
    p.push_back({(p[a].x + p[b].x) / 2, (p[a].y + p[b].y) / 2});
    e.push_back({a, b, static_cast<u32>(p.size() - 1)});
  }
  return engine_case(p, q, e);
}

}  // namespace all_quad_test
