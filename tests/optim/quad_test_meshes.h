// Quad-engine meshes for the quad optimiser tests: a grid of nx x ny nodes over
// [0, nx-1] x [0, ny-1] whose cells are quadrangles or (every other cell, or all) split into
// two triangles, interior nodes moved by up to `jitter` of the spacing (MT19937 seeded with
// 1), identity metrics unless a metric field is given, the boundary nodes hard, the stored
// qualities computed. Also the views of a store as a finished mesh for the checkers.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "calvast/delaunay_q4.h"
#include "measures/shape_quality.h"
#include "measures/store_qualities.h"
#include "mesh/element_ops.h"
#include "mesh/hard_entity_marker.h"
#include "mesh/random.h"
#include "support/mesh_checker.h"
#include "support/store_checker.h"

namespace quad_test {

using u32 = std::uint32_t;
inline constexpr u32 NONE = 0xFFFFFFFFu;

enum class cells { quads, mixed, triangles };

struct grid_layout {
  unsigned nx = 6, ny = 6;
  double jitter = 0.0;
  cells kind = cells::quads;
  bool hard_boundary = true;
};

inline u32 node_id(const grid_layout& g, unsigned i, unsigned j) { return j * g.nx + i; }

// Fills an empty engine with the grid.
inline void fill(brindor::Delaunay_Q4& s, const grid_layout& g) {
  brindor::mt19937_engine rng;
  const auto unit = [&rng] { return double(rng()) / 4294967295.0 * 2.0 - 1.0; };
  const double m[3] = {1.0, 0.0, 1.0};
  for (unsigned j = 0; j < g.ny; ++j)
    for (unsigned i = 0; i < g.nx; ++i) {
      double p[2] = {double(i), double(j)};
      const bool interior = i > 0 && j > 0 && i + 1 < g.nx && j + 1 < g.ny;
      if (interior && g.jitter > 0.0) {
        p[0] += g.jitter * unit();
        p[1] += g.jitter * unit();
      }
      brindor::add_node_Q4(s, p, m);
      if (!interior && g.hard_boundary) brindor::mark_node(s.hard_marks, node_id(g, i, j));
    }
  for (unsigned j = 0; j + 1 < g.ny; ++j)
    for (unsigned i = 0; i + 1 < g.nx; ++i) {
      const u32 a = node_id(g, i, j), b = node_id(g, i + 1, j), c = node_id(g, i + 1, j + 1), d = node_id(g, i, j + 1);
      const bool split = g.kind == cells::triangles || (g.kind == cells::mixed && (i + j) % 2 == 1);
      if (split) {
        const u32 t1[4] = {a, b, c, NONE}, t2[4] = {a, c, d, NONE};
        brindor::new_element_Q4(s, t1, 0u, 0.0);
        brindor::new_element_Q4(s, t2, 0u, 0.0);
      } else {
        const u32 q[4] = {a, b, c, d};
        brindor::new_element_Q4(s, q, 0u, 0.0);
      }
    }
  brindor::build_node_elements_Q4(s);
  brindor::build_neighbors_Q4(s);
  brindor::update_element_qualities_Q4(s, false);
}

// The node moved to p (the stored qualities refreshed).
inline void move_node(brindor::Delaunay_Q4& s, u32 n, double x, double y) {
  s.pos.matrix(0, n) = x;
  s.pos.matrix(1, n) = y;
  brindor::update_element_qualities_Q4(s, false);
}

// A snapshot of what a regularisation may change: positions, metrics, connectivity and
// stored qualities.
struct mesh_state {
  std::vector<double> pos, metrics, qualities;
  std::vector<u32> connectivity;
  bool operator==(const mesh_state&) const = default;
};
inline mesh_state state_of(const brindor::Delaunay_Q4& s) {
  mesh_state m;
  const auto& p = s.pos.matrix;
  m.pos.assign(p.data(), p.data() + p.size());
  m.metrics.assign(s.metrics.data(), s.metrics.data() + s.metrics.size());
  m.qualities.assign(s.qualities.data(), s.qualities.data() + s.qualities.size());
  const auto& c = s.connectivity.matrix;
  m.connectivity.assign(c.data(), c.data() + c.size());
  return m;
}

// Smallest and mean recomputed shape quality over the live elements.
struct quality_figures {
  double min = 1.0, mean = 0.0;
};
inline quality_figures recomputed(brindor::Delaunay_Q4& s) {
  quality_figures f;
  std::size_t n = 0;
  for (std::size_t e = 0; e < s.element_slots(); ++e) {
    if (s.is_free_element(e)) continue;
    const double q = brindor::shape_quality_aniso_Q4(s.shape_work, s.pos.matrix, s.metrics, s.connectivity.matrix.col(e));
    f.min = std::min(f.min, q);
    f.mean += q;
    ++n;
  }
  if (n > 0) f.mean /= double(n);
  return f;
}

// The store passes the store checker and its live elements the mesh checker (conforming,
// counter-clockwise, the grid's boundary kept, the area of the square).
inline void expect_valid(const brindor::Delaunay_Q4& s, const grid_layout& g) {
  const brindor_test::check_report rs = brindor_test::check_store(s);
  EXPECT_TRUE(rs.ok()) << rs.text();
  std::vector<double> pos(s.pos.matrix.data(), s.pos.matrix.data() + s.pos.matrix.size());
  std::vector<u32> elements;
  for (std::size_t e = 0; e < s.element_slots(); ++e) {
    if (s.is_free_element(e)) continue;
    for (unsigned r = 0; r < 4; ++r) elements.push_back(s.connectivity.matrix(r, e));
  }
  std::vector<u32> boundary;
  const auto edge = [&](u32 a, u32 b) {
    boundary.push_back(a);
    boundary.push_back(b);
  };
  for (unsigned i = 0; i + 1 < g.nx; ++i) {
    edge(node_id(g, i, 0), node_id(g, i + 1, 0));
    edge(node_id(g, i + 1, g.ny - 1), node_id(g, i, g.ny - 1));
  }
  for (unsigned j = 0; j + 1 < g.ny; ++j) {
    edge(node_id(g, g.nx - 1, j), node_id(g, g.nx - 1, j + 1));
    edge(node_id(g, 0, j + 1), node_id(g, 0, j));
  }
  brindor_test::mesh_arrays m;
  m.pos = pos;
  m.elements = elements;
  m.rows = 4;
  m.boundary = boundary;
  brindor_test::check_options o;
  o.expected_area = double(g.nx - 1) * double(g.ny - 1);
  o.convex_quads = false;
  const brindor_test::check_report rm = brindor_test::check_mesh(m, o);
  EXPECT_TRUE(rm.ok()) << rm.text();
}

}  // namespace quad_test
