// Helpers of the refinement tests: boundary loops, a triangle engine holding the Delaunay
// triangulation of a boundary's nodes (every boundary edge then a mesh edge, no recovery
// needed) coloured into sub-domains and ready for the Refine step with a task on a run's
// progress bar, and measures of the refined mesh (validity, metric edge lengths,
// snapshots for bitwise comparisons).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "brindor/progress_bar.h"
#include "felmora/delaunay_t3.h"
#include "felmora/refinement/refine_driver.h"
#include "measures/metric_length.h"
#include "mesh/element_ops.h"
#include "mesh/hard_entity_marker.h"
#include "mesh/topology.h"
#include "support/mesh_checker.h"
#include "support/store_checker.h"

namespace refine_test {

constexpr std::uint32_t NONE = 0xFFFFFFFFu;

struct boundary {
  std::vector<std::array<double, 2>> nodes;
  std::vector<std::array<std::uint32_t, 2>> edges;
  double area = 0.0;
};

// Appends a counter-clockwise (or clockwise) polygon through the corners with `n[i]`
// segments on side i.
inline void add_loop(boundary& b, const std::vector<std::array<double, 2>>& corners, const std::vector<unsigned>& n,
                     bool ccw = true) {
  const std::uint32_t first = std::uint32_t(b.nodes.size());
  const std::size_t m = corners.size();
  double area2 = 0.0;
  for (std::size_t c = 0; c < m; ++c) {
    const auto& p = corners[c];
    const auto& q = corners[(c + 1) % m];
    area2 += p[0] * q[1] - q[0] * p[1];
    for (unsigned i = 0; i < n[c]; ++i) {
      const double t = double(i) / n[c];
      b.nodes.push_back({p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])});
    }
  }
  const std::uint32_t count = std::uint32_t(b.nodes.size()) - first;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t a = first + i, c = first + (i + 1) % count;
    b.edges.push_back(ccw ? std::array<std::uint32_t, 2>{a, c} : std::array<std::uint32_t, 2>{c, a});
  }
  b.area += (ccw ? 0.5 : -0.5) * area2;
}

// The rectangle [x0, x0 + w] x [y0, y0 + h] with nx segments along x and ny along y.
inline boundary rectangle(double x0, double y0, double w, double h, unsigned nx, unsigned ny) {
  boundary b;
  add_loop(b, {{x0, y0}, {x0 + w, y0}, {x0 + w, y0 + h}, {x0, y0 + h}}, {nx, ny, nx, ny});
  return b;
}

// The L-shape [0, 2] x [0, 2] minus [1, 2] x [1, 2] with n segments per unit length.
inline boundary l_shape(unsigned n) {
  boundary b;
  add_loop(b, {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, {2 * n, n, n, n, n, 2 * n});
  return b;
}

// The rectangle [0, 2] x [0, 1] with n segments per unit length and the inner hard edges
// of its side x = 1: two sub-domains sharing a side.
inline boundary two_squares(unsigned n) {
  boundary b = rectangle(0, 0, 2, 1, 2 * n, n);
  std::vector<std::uint32_t> chain = {n};  // the node (1, 0)
  for (unsigned i = 1; i < n; ++i) {
    chain.push_back(std::uint32_t(b.nodes.size()));
    b.nodes.push_back({1.0, double(i) / n});
  }
  chain.push_back(4 * n);  // the node (1, 1)
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) b.edges.push_back({chain[i], chain[i + 1]});
  return b;
}

// The diagonal metric of sizes hx along x and hy along y.
inline brindor::metric diagonal_metric(double hx, double hy) { return brindor::metric(1.0 / (hx * hx), 0.0, 1.0 / (hy * hy)); }

// An engine ready for the Refine step, with the data record its task reports into.
struct refine_case {
  durmont::Delaunay_T3 engine;
  durmont::mesher::data_type data;
  zorv::Ptr<zorv::progress_bar> root;
  std::size_t boundary_nodes = 0;
  double area = 0.0;

  refine_case() = default;
  refine_case(const refine_case&) = delete;
  refine_case& operator=(const refine_case&) = delete;
};

// A metric field over the plane.
using metric_field = std::function<brindor::metric(double x, double y)>;

// The triangulation of the boundary nodes (each with the metric of `field` at its
// position, or the uniform metric when there is no field), coloured, with hard edges and
// hard-edge checks on, the settings' uniform metric `uniform` and `limit`, a run bar of
// six weighted steps and room for `expected_nodes` nodes. Fails the test when a boundary
// edge is missing.
inline void prepare(refine_case& c, const boundary& b, const brindor::metric& uniform,
                    std::uint32_t limit = 0xFFFFFFFFu, const metric_field& field = nullptr,
                    std::size_t expected_nodes = 0) {
  durmont::Delaunay_T3& k = c.engine;
  k.settings.uniform_metric = uniform;
  k.settings.nodes_limit = limit;
  c.boundary_nodes = b.nodes.size();
  c.area = b.area;
  brindor::clear_kernel_T3(k);
  brindor::clear_mesh_store_T3(k);
  zorv::dense2D<double> pos(2, b.nodes.size()), metrics(3, b.nodes.size());
  for (std::size_t i = 0; i < b.nodes.size(); ++i) {
    pos(0, i) = b.nodes[i][0];
    pos(1, i) = b.nodes[i][1];
    const brindor::metric m = field ? field(b.nodes[i][0], b.nodes[i][1]) : uniform;
    metrics(0, i) = m.m11;
    metrics(1, i) = m.m12;
    metrics(2, i) = m.m22;
  }
  ASSERT_TRUE(brindor::add_nodes_T3(k, pos, metrics));
  zorv::dense2D<std::uint32_t> connectB(2, b.edges.size());
  for (std::size_t j = 0; j < b.edges.size(); ++j) connectB(0, j) = b.edges[j][0], connectB(1, j) = b.edges[j][1];
  brindor::mark_edges(k.hard_marks, connectB, true);
  zorv::dense1D<unsigned> list(b.nodes.size());
  for (std::size_t i = 0; i < b.nodes.size(); ++i) list[i] = unsigned(i);
  double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
  brindor::bounding_box_of_nodes(k.pos.matrix, list.data(), list.data() + list.size(), lo, hi);
  c.root = zorv::progress_bar::make(1, 0.0, 1.0);
  zorv::dense1D<double> weights(6);
  const double w[6] = {0.01, 0.09, 0.05, 0.60, 0.25, 0.0};
  for (int i = 0; i < 6; ++i) weights[i] = w[i];
  c.root->add_children(weights);
  k.task = brindor::task_T3::make_root(k.settings, c.root, c.data);
  brindor::init_delaunay_T3(k, list, lo, hi, 3.0, std::uint64_t(0.01 * double(b.nodes.size())), k.task);
  ASSERT_EQ(c.data.error_code, 0);
  for (const auto& e : b.edges) {
    zorv::dense1D<unsigned> found;
    brindor::elements_of_edge_T3(k, e[0], e[1], found);
    ASSERT_FALSE(found.empty()) << "boundary edge " << e[0] << "-" << e[1] << " missing";
  }
  std::uint32_t count = brindor::colour_subdomains_T3(k);
  std::int32_t orientation = 0;
  brindor::number_subdomains_T3(k, count, 0, orientation);
  ASSERT_GE(count, 1u);
  k.hard_check_flag = 1;
  if (expected_nodes != 0) {
    ASSERT_TRUE(brindor::reserve_nodes_T3(k, k.node_slots() + expected_nodes));
    ASSERT_TRUE(brindor::reserve_elements_T3(k, k.element_slots() + 2 * expected_nodes));
  }
}

// What a refinement run reports besides the mesh.
struct refine_stats {
  std::uint32_t steps = 0;
  std::uint64_t list_check_failures = 0;
  std::uint64_t budget_left = 0;
};

// Runs the Refine step with the engine's own metric source, the local updates on or off,
// checking the refiner's lists after every step.
inline refine_stats refine(refine_case& c, bool incremental = true) {
  durmont::quad_refiner r(c.engine.settings);
  brindor::metric_sources_T3 own(c.engine.metrics, c.engine.locator, c.engine.colors);
  r.sources = &own;
  r.incremental = incremental;
  r.verify_lists = true;
  durmont::refine_with_nodes_limit(c.engine, r);
  return {r.step_count, r.list_check_failures, r.nodes_budget};
}

// Nodes of the engine that have an element (the count the node limit bounds).
inline std::size_t attached_nodes(const durmont::Delaunay_T3& k) {
  std::size_t n = 0;
  for (std::size_t v = 0; v < k.node_slots(); ++v) n += k.node_element[v] != NONE ? 1 : 0;
  return n;
}

// Node ids held by a triangle of a sub-domain.
inline std::vector<std::uint32_t> domain_nodes(const durmont::Delaunay_T3& k) {
  std::vector<char> used(k.node_slots(), 0);
  for (std::size_t e = 0; e < k.element_slots(); ++e) {
    if (!brindor::is_subdomain_color(k.colors[e])) continue;
    const unsigned* c = k.connectivity.matrix.col(e);
    for (int r = 0; r < 3; ++r) used[c[r]] = 1;
  }
  std::vector<std::uint32_t> out;
  for (std::uint32_t n = 0; n < used.size(); ++n)
    if (used[n]) out.push_back(n);
  return out;
}

inline std::size_t domain_triangles(const durmont::Delaunay_T3& k) {
  std::size_t n = 0;
  for (std::size_t e = 0; e < k.element_slots(); ++e) n += brindor::is_subdomain_color(k.colors[e]) ? 1 : 0;
  return n;
}

// Metric lengths of the distinct edges of the sub-domain triangles.
inline std::vector<double> domain_edge_lengths(const durmont::Delaunay_T3& k) {
  std::map<std::pair<std::uint32_t, std::uint32_t>, double> edges;
  for (std::size_t e = 0; e < k.element_slots(); ++e) {
    if (!brindor::is_subdomain_color(k.colors[e])) continue;
    const unsigned* c = k.connectivity.matrix.col(e);
    for (int r = 0; r < 3; ++r) {
      std::uint32_t a = c[(r + 1) % 3], b = c[(r + 2) % 3];
      if (a > b) std::swap(a, b);
      if (edges.count({a, b})) continue;
      edges[{a, b}] = brindor::metric_edge_length(k.metrics, k.pos.matrix, a, b, false);
    }
  }
  std::vector<double> out;
  for (const auto& [key, L] : edges) out.push_back(L);
  return out;
}

// Share of the values within [lo, hi].
inline double share_within(const std::vector<double>& v, double lo, double hi) {
  if (v.empty()) return 0.0;
  std::size_t n = 0;
  for (double x : v) n += (x >= lo && x <= hi) ? 1 : 0;
  return double(n) / double(v.size());
}

inline double mean(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x;
  return v.empty() ? 0.0 : s / double(v.size());
}

// Every invariant of a valid mesh: the store checker, the mesh checker over every live
// triangle (box boundary, box area), and the sub-domain triangles covering the domain's
// area with counter-clockwise triangles.
inline void expect_valid_mesh(const refine_case& c) {
  const durmont::Delaunay_T3& k = c.engine;
  const brindor_test::check_report store = brindor_test::check_store(k);
  EXPECT_TRUE(store.ok()) << store.text();
  std::vector<std::uint32_t> elements, neighbors;
  std::vector<double> pos;
  std::vector<std::uint32_t> compact(k.element_slots(), NONE);
  std::size_t count = 0;
  for (std::size_t e = 0; e < k.element_slots(); ++e)
    if (k.colors[e] != brindor::store_ids::FREE_SLOT) compact[e] = std::uint32_t(count++);
  double domain_area = 0.0;
  for (std::size_t e = 0; e < k.element_slots(); ++e) {
    if (compact[e] == NONE) continue;
    const unsigned* t = k.connectivity.matrix.col(e);
    const unsigned* nb = k.neighbors.matrix.col(e);
    for (int r = 0; r < 3; ++r) {
      elements.push_back(t[r]);
      neighbors.push_back(nb[r] == NONE ? NONE : compact[nb[r]]);
    }
    if (brindor::is_subdomain_color(k.colors[e])) {
      const double* a = k.pos.matrix.col(t[0]);
      const double* b = k.pos.matrix.col(t[1]);
      const double* d = k.pos.matrix.col(t[2]);
      domain_area += 0.5 * ((b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0]));
    }
  }
  for (std::size_t n = 0; n < k.node_slots(); ++n) {
    pos.push_back(k.pos.matrix(0, n));
    pos.push_back(k.pos.matrix(1, n));
  }
  std::vector<std::uint32_t> box;
  for (std::size_t i = 0; i < k.box_corner_nodes.size(); ++i) {
    box.push_back(k.box_corner_nodes[i]);
    box.push_back(k.box_corner_nodes[(i + 1) % k.box_corner_nodes.size()]);
  }
  brindor_test::mesh_arrays a;
  a.pos = pos;
  a.elements = elements;
  a.rows = 3;
  a.neighbors = neighbors;
  a.boundary = box;
  const brindor_test::check_report mesh = brindor_test::check_mesh(a);
  EXPECT_TRUE(mesh.ok()) << mesh.text();
  EXPECT_NEAR(domain_area, c.area, 1e-9 * c.area);
}

// Everything the refinement writes, for bitwise comparisons.
struct mesh_snapshot {
  std::vector<double> pos, metrics, qualities;
  std::vector<std::uint32_t> connectivity, neighbors, colors, node_element;
  std::int32_t error = 0, warning = 0;
};

inline mesh_snapshot snapshot_of(const refine_case& c) {
  const durmont::Delaunay_T3& k = c.engine;
  mesh_snapshot s;
  s.pos.assign(k.pos.matrix.data(), k.pos.matrix.data() + k.pos.matrix.size());
  s.metrics.assign(k.metrics.data(), k.metrics.data() + k.metrics.size());
  s.qualities.assign(k.qualities.data(), k.qualities.data() + k.qualities.size());
  s.connectivity.assign(k.connectivity.matrix.data(), k.connectivity.matrix.data() + k.connectivity.matrix.size());
  s.neighbors.assign(k.neighbors.matrix.data(), k.neighbors.matrix.data() + k.neighbors.matrix.size());
  s.colors.assign(k.colors.data(), k.colors.data() + k.colors.size());
  s.node_element.assign(k.node_element.data(), k.node_element.data() + k.node_element.size());
  s.error = c.data.error_code;
  s.warning = c.data.warning_code;
  return s;
}

inline void expect_bitwise_equal(const mesh_snapshot& a, const mesh_snapshot& b) {
  EXPECT_TRUE(brindor_test::bitwise_equal(a.pos, b.pos));
  EXPECT_TRUE(brindor_test::bitwise_equal(a.metrics, b.metrics));
  EXPECT_TRUE(brindor_test::bitwise_equal(a.qualities, b.qualities));
  EXPECT_TRUE(brindor_test::bitwise_equal(a.connectivity, b.connectivity));
  EXPECT_TRUE(brindor_test::bitwise_equal(a.neighbors, b.neighbors));
  EXPECT_TRUE(brindor_test::bitwise_equal(a.colors, b.colors));
  EXPECT_TRUE(brindor_test::bitwise_equal(a.node_element, b.node_element));
  EXPECT_EQ(a.error, b.error);
  EXPECT_EQ(a.warning, b.warning);
}

}  // namespace refine_test
