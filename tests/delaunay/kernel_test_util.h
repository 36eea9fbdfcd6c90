// Helpers of the kernel tests: node clouds, running the kernel alone on a cloud, the live
// triangles of the engine as plain arrays, and the local Delaunay test of every interior
// edge.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include <algorithm>

#include "felmora/delaunay_t3.h"
#include "mesh/element_ops.h"
#include "measures/delaunay_measure.h"
#include "mesh/random.h"
#include "support/mesh_checker.h"
#include "support/store_checker.h"

namespace kernel_test {

using brindor_test::NONE;

// A cloud of nodes as (x, y) pairs.
using cloud = std::vector<std::array<double, 2>>;

inline double uniform01(brindor::mt19937_engine& g) { return double(g()) / 4294967296.0; }

inline cloud uniform_cloud(std::size_t n, std::uint32_t seed = 1) {
  brindor::mt19937_engine g(seed);
  cloud c(n);
  for (auto& p : c) {
    p[0] = uniform01(g);
    p[1] = uniform01(g);
  }
  return c;
}

// Points in a few tight clusters of very different sizes, plus a sparse background.
inline cloud clustered_cloud(std::size_t n) {
  brindor::mt19937_engine g(7);
  cloud c;
  const double centres[3][3] = {{0.2, 0.3, 1e-3}, {0.7, 0.6, 1e-5}, {0.5, 0.9, 1e-2}};
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = i % 4;
    if (k == 3) {
      c.push_back({uniform01(g), uniform01(g)});
    } else {
      const double* cc = centres[k];
      c.push_back({cc[0] + cc[2] * (uniform01(g) - 0.5), cc[1] + cc[2] * (uniform01(g) - 0.5)});
    }
  }
  return c;
}

inline cloud grid_cloud(unsigned nx, unsigned ny, double h = 1.0) {
  cloud c;
  for (unsigned j = 0; j < ny; ++j)
    for (unsigned i = 0; i < nx; ++i) c.push_back({i * h, j * h});
  return c;
}

// A record holding the cloud with one metric for every node.
inline durmont::mesher::data_type record_of(const cloud& c, const double m[3] = nullptr) {
  durmont::mesher::data_type d;
  d.pos = zorv::dense2D<double>(2, c.size());
  d.metrics = zorv::dense2D<double>(3, c.size());
  const double id[3] = {1.0, 0.0, 1.0};
  if (m == nullptr) m = id;
  for (std::size_t i = 0; i < c.size(); ++i) {
    d.pos(0, i) = c[i][0];
    d.pos(1, i) = c[i][1];
    for (int r = 0; r < 3; ++r) d.metrics(r, i) = m[r];
  }
  return d;
}

// The live triangles of the engine (rows of 3 ids) and their neighbours.
struct live_mesh {
  std::vector<std::uint32_t> elements;
  std::vector<std::uint32_t> neighbors;
  std::vector<double> pos;
  std::size_t count = 0;
};

inline live_mesh live_triangles(const durmont::Delaunay_T3& k) {
  live_mesh m;
  std::vector<std::uint32_t> compact(k.element_slots(), NONE);
  for (std::size_t e = 0; e < k.element_slots(); ++e)
    if (k.colors[e] != brindor::store_ids::FREE_SLOT) compact[e] = std::uint32_t(m.count++);
  for (std::size_t e = 0; e < k.element_slots(); ++e) {
    if (compact[e] == NONE) continue;
    const unsigned* c = k.connectivity.matrix.col(e);
    const unsigned* nb = k.neighbors.matrix.col(e);
    for (int r = 0; r < 3; ++r) {
      m.elements.push_back(c[r]);
      m.neighbors.push_back(nb[r] == NONE ? NONE : compact[nb[r]]);
    }
  }
  for (std::size_t n = 0; n < k.node_slots(); ++n) {
    m.pos.push_back(k.pos.matrix(0, n));
    m.pos.push_back(k.pos.matrix(1, n));
  }
  return m;
}

// The mesh checker over the live triangles: the four box sides are the boundary and the
// area is that of the square.
inline brindor_test::check_report check_kernel_mesh(const durmont::Delaunay_T3& k) {
  const live_mesh m = live_triangles(k);
  std::vector<std::uint32_t> box;
  const auto& c = k.box_corner_nodes;
  for (std::size_t i = 0; i < c.size(); ++i) {
    box.push_back(c[i]);
    box.push_back(c[(i + 1) % c.size()]);
  }
  brindor_test::mesh_arrays a;
  a.pos = m.pos;
  a.elements = m.elements;
  a.rows = 3;
  a.neighbors = m.neighbors;
  a.boundary = box;
  brindor_test::check_options o;
  if (c.size() == 4) {
    const double side = k.pos.matrix(0, c[1]) - k.pos.matrix(0, c[0]);
    o.expected_area = side * side;
  }
  return brindor_test::check_mesh(a, o);
}

// Worst in-circle value over the interior edges whose four nodes pass `take`: for each
// live triangle and each neighbour, the Delaunay measure of the neighbour's far node
// against the triangle (1 on the circle, below 1 inside). Returns the smallest one.
inline double worst_incircle(durmont::Delaunay_T3& k, const std::function<bool(std::uint32_t)>& take) {
  double worst = 2.0;
  brindor::Delaunay_measure_T3 measure(true);
  for (std::size_t e = 0; e < k.element_slots(); ++e) {
    if (k.colors[e] == brindor::store_ids::FREE_SLOT) continue;
    const unsigned* c = k.connectivity.matrix.col(e);
    const unsigned* nb = k.neighbors.matrix.col(e);
    if (!take(c[0]) || !take(c[1]) || !take(c[2])) continue;
    for (int j = 0; j < 3; ++j) {
      if (nb[j] == NONE) continue;
      const unsigned* f = k.connectivity.matrix.col(nb[j]);
      std::uint32_t far = NONE;
      for (int r = 0; r < 3; ++r)
        if (f[r] != c[(j + 1) % 3] && f[r] != c[(j + 2) % 3]) far = f[r];
      if (!take(far)) continue;
      const double d = measure(k.pos.matrix, c, far, k.metrics);
      if (d < worst) worst = d;
    }
  }
  return worst;
}

// Every caller node 0 .. n-1 belongs to a live triangle that holds it.
inline bool every_node_inserted(const durmont::Delaunay_T3& k, std::size_t n) {
  for (std::size_t v = 0; v < n; ++v) {
    const std::uint32_t e = k.node_element[v];
    if (e == NONE || k.colors[e] == brindor::store_ids::FREE_SLOT) return false;
    const unsigned* c = k.connectivity.matrix.col(e);
    if (c[0] != v && c[1] != v && c[2] != v) return false;
  }
  return true;
}

}  // namespace kernel_test

namespace kernel_test {

// A kernel holding exactly the given nodes (identity metric) and counter-clockwise
// triangles (colour NO_SUBDOMAIN), with neighbours, node_element and the locator's tree
// over the nodes' bounding box.
inline void build_fixture(durmont::Delaunay_T3& k, const cloud& nodes,
                          const std::vector<std::array<std::uint32_t, 3>>& triangles) {
  brindor::clear_kernel_T3(k);
  brindor::clear_mesh_store_T3(k);
  const double id[3] = {1.0, 0.0, 1.0};
  double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
  for (const auto& p : nodes) {
    const double q[2] = {p[0], p[1]};
    brindor::add_node_T3(k, q, id);
    for (int r = 0; r < 2; ++r) lo[r] = std::min(lo[r], p[r]), hi[r] = std::max(hi[r], p[r]);
  }
  for (const auto& t : triangles) brindor::new_element_T3(k, t.data(), brindor::store_ids::NO_SUBDOMAIN, 0.0);
  brindor::build_neighbors_T3(k);
  brindor::build_node_elements_T3(k);
  k.locator.build_quadtree(lo, hi);
}

// The grid nx x ny of spacing 1 with every cell split by its (i, j)-(i+1, j+1) diagonal.
inline void build_grid_fixture(durmont::Delaunay_T3& k, unsigned nx, unsigned ny) {
  std::vector<std::array<std::uint32_t, 3>> t;
  for (unsigned j = 0; j + 1 < ny; ++j)
    for (unsigned i = 0; i + 1 < nx; ++i) {
      const std::uint32_t a = j * nx + i, b = a + 1, c = a + nx + 1, d = a + nx;
      t.push_back({a, b, c});
      t.push_back({a, c, d});
    }
  build_fixture(k, grid_cloud(nx, ny), t);
}

// A node added at p with the identity metric, not yet inserted.
inline std::uint32_t add_free_node(durmont::Delaunay_T3& k, double x, double y) {
  const double p[2] = {x, y};
  const double id[3] = {1.0, 0.0, 1.0};
  return brindor::add_node_T3(k, p, id);
}

// The live triangle holding point p (first found), or NONE.
inline std::uint32_t triangle_at(const durmont::Delaunay_T3& k, double x, double y) {
  for (std::size_t e = 0; e < k.element_slots(); ++e) {
    if (k.colors[e] == brindor::store_ids::FREE_SLOT) continue;
    const unsigned* c = k.connectivity.matrix.col(e);
    bool inside = true;
    for (int s = 0; s < 3 && inside; ++s) {
      const double* a = k.pos.matrix.col(c[(s + 1) % 3]);
      const double* b = k.pos.matrix.col(c[(s + 2) % 3]);
      inside = (a[0] - x) * (b[1] - y) - (a[1] - y) * (b[0] - x) > 0.0;
    }
    if (inside) return std::uint32_t(e);
  }
  return NONE;
}

}  // namespace kernel_test
