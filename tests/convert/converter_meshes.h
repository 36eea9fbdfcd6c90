// Quad engines holding small triangle meshes for the converter tests: given points and
// triangles, jittered grid triangulations, and the checks run after every pass (the store
// invariants, and the mesh invariants over the live elements: counter-clockwise elements
// of positive area, conformity, neighbour symmetry, kept boundary, area).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "calvast/delaunay_q4.h"
#include "measures/store_qualities.h"
#include "mesh/element_ops.h"
#include "mesh/random.h"
#include "support/mesh_checker.h"
#include "support/store_checker.h"

namespace converter_test {

using brindor::Delaunay_Q4;
inline constexpr std::uint32_t NONE = 0xFFFFFFFFu;
using tri = std::array<std::uint32_t, 3>;

struct point {
  double x, y;
};

// The engine holds the points (metric m at every node) and the triangles (colour 0),
// with neighbours, node_element and stored qualities built.
inline void fill_engine(Delaunay_Q4& engine, const std::vector<point>& pts, const std::vector<tri>& trias,
                        const double m[3]) {
  for (const point& p : pts) {
    const double xy[2] = {p.x, p.y};
    brindor::add_node_Q4(engine, xy, m);
  }
  for (const tri& t : trias) {
    const std::uint32_t ids[4] = {t[0], t[1], t[2], NONE};
    brindor::new_element_Q4(engine, ids, 0u, 0.0);
  }
  brindor::build_node_elements_Q4(engine);
  ASSERT_TRUE(brindor::build_neighbors_Q4(engine));
  brindor::update_element_qualities_Q4(engine, false);
}

inline const double UNIT_METRIC[3] = {1.0, 0.0, 1.0};

// The nx x ny grid of unit spacing, every interior node moved by up to jitter in x and y
// (generator seeded with `seed`), each cell cut along the diagonal that `seed` and the
// cell choose.
inline void fill_jittered_grid(Delaunay_Q4& engine, unsigned nx, unsigned ny, double jitter, unsigned seed,
                               const double m[3] = UNIT_METRIC) {
  brindor::mt19937_engine random(seed);
  const auto unit = [&random] { return double(random()) / 4294967295.0 * 2.0 - 1.0; };
  std::vector<point> pts;
  for (unsigned j = 0; j < ny; ++j)
    for (unsigned i = 0; i < nx; ++i) {
      point p{double(i), double(j)};
      if (i > 0 && j > 0 && i + 1 < nx && j + 1 < ny) {
        p.x += jitter * unit();
        p.y += jitter * unit();
      }
      pts.push_back(p);
    }
  std::vector<tri> trias;
  for (unsigned j = 0; j + 1 < ny; ++j)
    for (unsigned i = 0; i + 1 < nx; ++i) {
      const std::uint32_t a = j * nx + i, b = a + 1, c = a + nx + 1, d = a + nx;
      if (random() % 2) {
        trias.push_back({a, b, c});
        trias.push_back({a, c, d});
      } else {
        trias.push_back({a, b, d});
        trias.push_back({b, c, d});
      }
    }
  fill_engine(engine, pts, trias, m);
}

struct live_counts {
  std::size_t triangles = 0;
  std::size_t quadrangles = 0;
};
inline live_counts count_live(const Delaunay_Q4& engine) {
  live_counts c;
  for (std::size_t e = 0; e < engine.element_slots(); ++e) {
    if (!brindor::is_subdomain_color(engine.colors[e])) continue;
    if (engine.element_nodes(e)[3] == NONE)
      ++c.triangles;
    else
      ++c.quadrangles;
  }
  return c;
}

// The store invariants, the stored qualities against a fresh measure, and the mesh
// invariants of the live elements (with the given area when positive).
inline void check_engine(const Delaunay_Q4& engine, double area, const char* what) {
  const auto store = brindor_test::check_store(engine);
  EXPECT_TRUE(store.ok()) << what << "\n" << store.text();
  std::vector<double> pos(engine.pos.matrix.data(), engine.pos.matrix.data() + 2 * engine.node_slots());
  std::vector<std::uint32_t> elements, neighbors;
  std::vector<std::uint32_t> map(engine.element_slots(), NONE);
  std::uint32_t live = 0;
  for (std::size_t e = 0; e < engine.element_slots(); ++e)
    if (brindor::is_subdomain_color(engine.colors[e])) map[e] = live++;
  Delaunay_Q4& mutable_engine = const_cast<Delaunay_Q4&>(engine);
  for (std::size_t e = 0; e < engine.element_slots(); ++e) {
    if (map[e] == NONE) continue;
    const unsigned* c = engine.element_nodes(e);
    const unsigned* n = engine.neighbors.matrix.col(e);
    for (unsigned k = 0; k < 4; ++k) {
      elements.push_back(c[k]);
      neighbors.push_back(n[k] == NONE ? NONE : map[n[k]]);
    }
    const double stored = engine.qualities[e];
    const double fresh = brindor::shape_quality_aniso_Q4(mutable_engine.shape_work, engine.pos.matrix,
                                                         engine.metrics, c);
    EXPECT_EQ(stored, fresh) << what << ": slot " << e;
    EXPECT_GT(stored, 0.0) << what << ": slot " << e;
  }
  brindor_test::mesh_arrays m;
  m.pos = pos;
  m.elements = elements;
  m.rows = 4;
  m.neighbors = neighbors;
  brindor_test::check_options o;
  o.expected_area = area;
  o.boundary_is_exact = false;
  const auto report = brindor_test::check_mesh(m, o);
  EXPECT_TRUE(report.ok()) << what << "\n" << report.text();
}

}  // namespace converter_test
