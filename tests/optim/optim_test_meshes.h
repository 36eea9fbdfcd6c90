// Triangle meshes for the optimiser tests, loaded into a triangle mesh store with
// neighbours, node_element and stored qualities, and a check of a store's live triangles
// as a finished mesh (conformity, counter-clockwise triangles, kept boundary and hard
// edges, area).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "measures/shape_quality.h"
#include "mesh/element_ops.h"
#include "mesh/mesh_store.h"
#include "mesh/random.h"
#include "support/mesh_checker.h"
#include "support/store_checker.h"

namespace optim_test {

using brindor::mesh_store_T3;
using tri = std::array<std::uint32_t, 3>;
using point = std::array<double, 2>;
using metric3 = std::array<double, 3>;

inline constexpr metric3 IDENTITY_METRIC = {1.0, 0.0, 1.0};

struct mesh_input {
  std::vector<point> points;
  std::vector<tri> triangles;
  std::vector<std::uint32_t> colors;  // one per triangle; empty: colour 0 for all
  std::vector<metric3> metrics;       // one per point; empty: the identity
};

// Fills an empty store: nodes, triangles with their colours, neighbours, node_element and
// the stored qualities.
inline void load(mesh_store_T3& s, const mesh_input& in) {
  for (std::size_t i = 0; i < in.points.size(); ++i) {
    const metric3 m = in.metrics.empty() ? IDENTITY_METRIC : in.metrics[i];
    brindor::add_node_T3(s, in.points[i].data(), m.data());
  }
  for (std::size_t e = 0; e < in.triangles.size(); ++e)
    brindor::new_element_T3(s, in.triangles[e].data(), in.colors.empty() ? 0u : in.colors[e], 0.0);
  brindor::build_neighbors_T3(s);
  brindor::build_node_elements_T3(s);
  brindor::update_element_qualities_T3(s.shape_work, s.pos.matrix, s.metrics, s.connectivity.matrix, s.colors,
                                       s.qualities, false);
}

inline std::uint32_t grid_id(unsigned nx, unsigned i, unsigned j) { return j * nx + i; }

// A grid of nx x ny points over [0, nx-1] x [0, ny-1], interior points moved by up to
// `jitter` in each direction, each cell cut along a diagonal drawn at random (MT19937
// seeded with 1), cells with i < split_column coloured 0 and the others 1 (all 0 when
// split_column is 0).
inline mesh_input jittered_grid(unsigned nx, unsigned ny, double jitter, unsigned split_column = 0) {
  mesh_input in;
  brindor::mt19937_engine rng;
  auto unit = [&rng]() { return double(rng()) / 4294967295.0 - 0.5; };
  for (unsigned j = 0; j < ny; ++j)
    for (unsigned i = 0; i < nx; ++i) {
      point p = {double(i), double(j)};
      if (i > 0 && j > 0 && i + 1 < nx && j + 1 < ny) {
        p[0] += 2.0 * jitter * unit();
        p[1] += 2.0 * jitter * unit();
      }
      in.points.push_back(p);
    }
  for (unsigned j = 0; j + 1 < ny; ++j)
    for (unsigned i = 0; i + 1 < nx; ++i) {
      const std::uint32_t a = grid_id(nx, i, j), b = grid_id(nx, i + 1, j), c = grid_id(nx, i + 1, j + 1),
                          d = grid_id(nx, i, j + 1);
      const std::uint32_t colour = split_column != 0 && i >= split_column ? 1u : 0u;
      if (rng() & 1u) {
        in.triangles.push_back({a, b, c});
        in.triangles.push_back({a, c, d});
      } else {
        in.triangles.push_back({a, b, d});
        in.triangles.push_back({b, c, d});
      }
      in.colors.push_back(colour);
      in.colors.push_back(colour);
    }
  return in;
}

// A metric stretched along a direction turning over the domain (sizes hx along the
// direction at angle x * turn, hy across it).
inline std::vector<metric3> turning_metrics(const std::vector<point>& points, double hx, double hy, double turn) {
  std::vector<metric3> out;
  for (const point& p : points) {
    const double a = p[0] * turn, c = std::cos(a), s = std::sin(a);
    const double l1 = 1.0 / (hx * hx), l2 = 1.0 / (hy * hy);
    out.push_back({l1 * c * c + l2 * s * s, (l1 - l2) * c * s, l1 * s * s + l2 * c * c});
  }
  return out;
}

// The live triangles of the store in slot order, as one flat array.
inline std::vector<std::uint32_t> live_triangles(const mesh_store_T3& s) {
  std::vector<std::uint32_t> out;
  for (std::size_t e = 0; e < s.element_slots(); ++e) {
    if (s.is_free_element(e)) continue;
    for (unsigned k = 0; k < 3; ++k) out.push_back(s.connectivity.matrix(k, e));
  }
  return out;
}

inline std::size_t live_count(const mesh_store_T3& s) {
  std::size_t n = 0;
  for (std::size_t e = 0; e < s.element_slots(); ++e) n += s.is_free_element(e) ? 0 : 1;
  return n;
}

// The store's live triangles as a finished mesh: conforming, counter-clockwise, with the
// listed boundary edges kept exactly as the mesh boundary, the hard edges kept, and the
// expected area.
inline brindor_test::check_report check_live_mesh(const mesh_store_T3& s, const std::vector<std::uint32_t>& boundary,
                                                  const std::vector<std::uint32_t>& hard, double area) {
  const std::vector<std::uint32_t> elements = live_triangles(s);
  std::vector<double> pos;
  for (std::size_t n = 0; n < s.node_slots(); ++n) {
    pos.push_back(s.pos.matrix(0, n));
    pos.push_back(s.pos.matrix(1, n));
  }
  brindor_test::mesh_arrays m;
  m.pos = pos;
  m.elements = elements;
  m.rows = 3;
  m.boundary = boundary;
  m.hard = hard;
  brindor_test::check_options o;
  o.expected_area = area;
  return brindor_test::check_mesh(m, o);
}

// The edges of the mesh boundary of a triangle list (the sides used once), in side order.
inline std::vector<std::uint32_t> boundary_edges(const mesh_input& in) {
  std::vector<std::uint32_t> out;
  for (const tri& t : in.triangles)
    for (unsigned k = 0; k < 3; ++k) {
      const std::uint32_t a = t[(k + 1) % 3], b = t[(k + 2) % 3];
      bool shared = false;
      for (const tri& u : in.triangles)
        for (unsigned j = 0; j < 3; ++j)
          if (u[(j + 1) % 3] == b && u[(j + 2) % 3] == a) shared = true;
      if (!shared) {
        out.push_back(a);
        out.push_back(b);
      }
    }
  return out;
}

// Total area of a triangle list.
inline double area_of(const mesh_input& in) {
  double a = 0.0;
  for (const tri& t : in.triangles) {
    const point &p = in.points[t[0]], &q = in.points[t[1]], &r = in.points[t[2]];
    a += 0.5 * ((q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]));
  }
  return a;
}

// Smallest anisotropic shape quality of the live triangles, recomputed.
inline double recomputed_qmin(mesh_store_T3& s) {
  double q = 1.0;
  for (std::size_t e = 0; e < s.element_slots(); ++e) {
    if (s.is_free_element(e)) continue;
    const double v = brindor::shape_quality_aniso_T3(s.shape_work, s.pos.matrix, s.metrics, s.connectivity.matrix.col(e));
    q = std::min(q, v);
  }
  return q;
}

}  // namespace optim_test
