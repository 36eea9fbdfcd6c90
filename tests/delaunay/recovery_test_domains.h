// Domains and helpers of the recovery tests: boundary polygons discretised side by side
// (evenly or with geometric grading), the kernel alone on their nodes (the kernel's
// triangulation entry, nothing recovered), the hard entities marked as the driver marks
// them, and the checks of a recovered mesh: store invariants, a valid triangulation of the
// enclosing square, every listed edge a mesh edge.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "delaunay/boundary_recovery.h"
#include "felmora/delaunay_t3.h"
#include "kernel_test_util.h"
#include "mesh/hard_entity_marker.h"
#include "support/mesh_checker.h"
#include "support/store_checker.h"

namespace recovery_test {

using kernel_test::cloud;
using edge = std::array<std::uint32_t, 2>;

// A set of nodes with the boundary table and the isolated hard nodes of a run.
struct domain {
  cloud nodes;
  std::vector<edge> edges;            // columns of connectB, in order
  std::vector<std::uint32_t> isolated;  // isolated_nodes, in order
};

// Appends the nodes of the side from p to q in `segments` pieces whose lengths grow by
// `ratio` from p on (1 = even), without q; returns the id of the side's first node.
inline std::uint32_t add_side(cloud& nodes, std::array<double, 2> p, std::array<double, 2> q, unsigned segments,
                              double ratio = 1.0) {
  const std::uint32_t first = static_cast<std::uint32_t>(nodes.size());
  double total = 0.0, piece = 1.0;
  for (unsigned i = 0; i < segments; ++i, piece *= ratio) total += piece;
  double t = 0.0;
  piece = 1.0;
  for (unsigned i = 0; i < segments; ++i, piece *= ratio) {
    nodes.push_back({p[0] + (q[0] - p[0]) * t, p[1] + (q[1] - p[1]) * t});
    t += piece / total;
  }
  return first;
}

// One side of a polygon: its end corner and its discretisation.
struct side {
  std::array<double, 2> to;
  unsigned segments = 1;
  double ratio = 1.0;
};

// The closed polygon starting at `start` through the sides in order (the last side must
// end at `start`), its nodes numbered along the outline and its edges in outline order.
inline domain polygon(std::array<double, 2> start, const std::vector<side>& sides) {
  domain d;
  std::array<double, 2> p = start;
  for (const side& s : sides) {
    add_side(d.nodes, p, s.to, s.segments, s.ratio);
    p = s.to;
  }
  const std::uint32_t n = static_cast<std::uint32_t>(d.nodes.size());
  for (std::uint32_t i = 0; i < n; ++i) d.edges.push_back({i, (i + 1) % n});
  return d;
}

// The record of a domain: positions, identity metrics, connectB and isolated_nodes.
inline durmont::mesher::data_type record_of(const domain& dom) {
  durmont::mesher::data_type d = kernel_test::record_of(dom.nodes);
  d.connectB = zorv::dense2D<std::uint32_t>(2, dom.edges.size());
  for (std::size_t i = 0; i < dom.edges.size(); ++i) {
    d.connectB(0, i) = dom.edges[i][0];
    d.connectB(1, i) = dom.edges[i][1];
  }
  d.isolated_nodes = zorv::dense1D<std::uint32_t>(dom.isolated.size());
  for (std::size_t j = 0; j < dom.isolated.size(); ++j) d.isolated_nodes[j] = dom.isolated[j];
  return d;
}

// The kernel alone on the domain's nodes (box factor 3 as the mode-0 driver uses it), then
// the hard entities marked in the first marker as the driver marks them. Returns the
// kernel's error code.
inline std::int32_t triangulate(durmont::Delaunay_T3& k, durmont::mesher::data_type& d, double box_factor = 3.0,
                                std::uint64_t random_points = 0) {
  const std::int32_t code = durmont::triangulate_nodes_T3(k, d, box_factor, random_points);
  (void)brindor::mark_edges(k.hard_marks, d.connectB, true);
  (void)brindor::mark_nodes(k.hard_marks, d.isolated_nodes);
  return code;
}

// The unordered sides of the live triangles.
inline std::set<std::pair<std::uint32_t, std::uint32_t>> mesh_edges(const durmont::Delaunay_T3& k) {
  std::set<std::pair<std::uint32_t, std::uint32_t>> out;
  for (std::size_t e = 0; e < k.element_slots(); ++e) {
    if (k.colors[e] == brindor::store_ids::FREE_SLOT) continue;
    const unsigned* c = k.connectivity.matrix.col(e);
    for (int s = 0; s < 3; ++s) {
      const std::uint32_t a = c[(s + 1) % 3], b = c[(s + 2) % 3];
      out.insert({std::min(a, b), std::max(a, b)});
    }
  }
  return out;
}

inline bool has_edge(const std::set<std::pair<std::uint32_t, std::uint32_t>>& edges, std::uint32_t a,
                     std::uint32_t b) {
  return edges.count({std::min(a, b), std::max(a, b)}) != 0;
}

// Number of listed edges that are not mesh edges.
inline std::size_t missing_count(const durmont::Delaunay_T3& k, const std::vector<edge>& list) {
  const auto edges = mesh_edges(k);
  std::size_t m = 0;
  for (const edge& e : list)
    if (!has_edge(edges, e[0], e[1])) ++m;
  return m;
}

// The mesh checker over the live triangles: the box sides are the boundary, the square's
// area is covered, and the listed edges are mesh edges. Plus the store's invariants.
inline std::string check_recovered(const durmont::Delaunay_T3& k, const std::vector<edge>& must_have) {
  std::string text;
  const brindor_test::check_report store = brindor_test::check_store(k);
  if (!store.ok()) text += "store: " + store.text();
  const kernel_test::live_mesh m = kernel_test::live_triangles(k);
  std::vector<std::uint32_t> box, hard;
  const auto& c = k.box_corner_nodes;
  for (std::size_t i = 0; i < c.size(); ++i) {
    box.push_back(c[i]);
    box.push_back(c[(i + 1) % c.size()]);
  }
  for (const edge& e : must_have) {
    hard.push_back(e[0]);
    hard.push_back(e[1]);
  }
  brindor_test::mesh_arrays a;
  a.pos = m.pos;
  a.elements = m.elements;
  a.rows = 3;
  a.neighbors = m.neighbors;
  a.boundary = box;
  a.hard = hard;
  brindor_test::check_options o;
  if (c.size() == 4) {
    const double w = k.pos.matrix(0, c[1]) - k.pos.matrix(0, c[0]);
    o.expected_area = w * w;
  }
  const brindor_test::check_report mesh = brindor_test::check_mesh(a, o);
  if (!mesh.ok()) text += "mesh: " + mesh.text();
  return text;
}

// The pairs of a marker's first edge set, unordered.
inline std::set<std::pair<std::uint32_t, std::uint32_t>> conflict_edges(const brindor::hard_entity_marker& m) {
  std::set<std::pair<std::uint32_t, std::uint32_t>> out;
  m.edge_set.for_each(
      [&out](const brindor::edge_pair& p) { out.insert({std::min(p.a, p.b), std::max(p.a, p.b)}); });
  return out;
}

// The marked nodes of a marker below n.
inline std::vector<std::uint32_t> conflict_nodes(const brindor::hard_entity_marker& m, std::size_t n) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t v = 0; v < n; ++v)
    if (brindor::is_hard_node(m, v)) out.push_back(v);
  return out;
}

}  // namespace recovery_test
