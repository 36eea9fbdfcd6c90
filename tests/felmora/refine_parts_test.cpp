// The pieces of the refinement on small fixtures: the state's construction, the first step
// on a two-triangle square and the front order, the quad completion, the proximity filter
// and the distance tests, the 2-d tree and the cluster merge, the node budget of the
// candidate append, and the long-edge record and split.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "felmora/refinement/candidate_clusters.h"
#include "felmora/refinement/candidate_filter.h"
#include "felmora/refinement/candidate_grid.h"
#include "felmora/refinement/candidate_points.h"
#include "felmora/refinement/quad_completion.h"
#include "felmora/refinement/refine_step.h"
#include "measures/metric_length.h"
#include "mesh/element_ops.h"
#include "mesh/random.h"
#include "mesh/stamp_marks.h"
#include "mesh/topology.h"
#include "refine_test_util.h"

namespace {

using namespace refine_test;
using brindor::metric;

// A kernel triangulating the grid of nodes (i s, j s), 0 <= i, j < count, every node with
// the metric m; colour 0 inside the grid's hull. Its own triangulation is the metric
// source (direct mode).
struct grid_background {
  durmont::Delaunay_T3 engine;
  std::unique_ptr<brindor::metric_sources_T3> sources;

  grid_background(unsigned count, double s, const metric& m) {
    durmont::mesher::data_type d;
    d.pos = zorv::dense2D<double>(2, count * count);
    d.metrics = zorv::dense2D<double>(3, count * count);
    for (unsigned j = 0; j < count; ++j)
      for (unsigned i = 0; i < count; ++i) {
        const unsigned v = j * count + i;
        d.pos(0, v) = i * s;
        d.pos(1, v) = j * s;
        d.metrics(0, v) = m.m11;
        d.metrics(1, v) = m.m12;
        d.metrics(2, v) = m.m22;
      }
    EXPECT_EQ(durmont::triangulate_nodes_T3(engine, d, 10.0, 0), 0);
    sources = std::make_unique<brindor::metric_sources_T3>(engine.metrics, engine.locator, engine.colors);
  }
  brindor::background_mesh_mgr& source() { return sources->background_metric_source(); }
};

TEST(QuadRefiner, ConstructionFromSettings) {
  durmont::mesher::settings_type s;
  s.nodes_limit = 1234;
  s.uniform_metric = metric(4.0, 1.0, 9.0);
  const durmont::quad_refiner r(s);
  EXPECT_EQ(r.collect_long_edges, 1);
  EXPECT_EQ(r.merge_clusters, 1);
  EXPECT_EQ(r.hard_edge_fronts, 1);
  EXPECT_EQ(r.length_factor, 1.414);
  EXPECT_EQ(r.half_length_factor, 0.707);
  EXPECT_EQ(r.shape_quality_weight, 0.6);
  EXPECT_EQ(r.max_gradation, 0.5);
  EXPECT_EQ(r.uniform_metric.m22, 9.0);
  EXPECT_EQ(r.nodes_budget, 1234u);
  EXPECT_EQ(r.step_count, 0u);
  EXPECT_EQ(r.step_tag, 0u);
  const std::array<std::uint32_t, 9> tmpl = {0, 1, 0, 1, 2, 3, 3, 2, 3};
  EXPECT_EQ(r.quad_template, tmpl);
  // Both the generator and the draw pool start from seed 1.
  brindor::mt19937_engine one(1);
  durmont::quad_refiner copy(s);
  EXPECT_EQ(brindor::mt19937_next(copy.generator), brindor::mt19937_next(one));
  const std::uint32_t draws[8] = {1, 1, 2, 0, 0, 1, 3, 3};
  for (std::uint32_t d : draws) EXPECT_EQ(copy.draw_pool.draw(), d);
}

// A square meshed into two triangles whose quadrangle is perfect in the metric: the first
// step freezes both and leaves no front; the refinement then creates nothing.
TEST(RefineStep, TwoTriangleSquareIsFrozenAtOnce) {
  refine_case c;
  prepare(c, rectangle(0, 0, 1, 1, 1, 1), metric(1.0, 0.0, 1.0));
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(domain_triangles(c.engine), 2u);
  durmont::quad_refiner r(c.engine.settings);
  brindor::metric_sources_T3 own(c.engine.metrics, c.engine.locator, c.engine.colors);
  r.sources = &own;
  zorv::dense1D<unsigned> none;
  EXPECT_EQ(durmont::refine_step_T3(r, c.engine, none, r.front_edges), 0);
  EXPECT_TRUE(r.front_edges.empty());
  for (std::size_t e = 0; e < c.engine.element_slots(); ++e) {
    if (brindor::is_subdomain_color(c.engine.colors[e])) {
      EXPECT_TRUE(r.frozen.test(e));
    }
  }
  EXPECT_TRUE(durmont::refiner_lists_consistent(r, c.engine));
  const std::size_t before = c.engine.node_slots();
  refine(c);
  EXPECT_EQ(c.engine.node_slots(), before);
}

// The front of the first step lies in the domain and is ordered by the smaller node id of
// each side, then by half-edge, whatever the storage order of the triangles.
TEST(RefineStep, FirstFrontIsTheOrderedBoundary) {
  refine_case c;
  prepare(c, rectangle(0, 0, 1, 1, 6, 6), diagonal_metric(1.0 / 6, 1.0 / 6));
  ASSERT_FALSE(HasFatalFailure());
  durmont::quad_refiner r(c.engine.settings);
  brindor::metric_sources_T3 own(c.engine.metrics, c.engine.locator, c.engine.colors);
  r.sources = &own;
  zorv::dense1D<unsigned> none;
  ASSERT_EQ(durmont::refine_step_T3(r, c.engine, none, r.front_edges), 0);
  std::vector<std::uint64_t> keys;
  for (std::size_t i = 0; i < r.front_edges.size(); ++i) {
    const std::uint64_t h = r.front_edges[i];
    const unsigned* t = c.engine.connectivity.matrix.col(std::size_t(h / 3));
    const unsigned a = t[(h % 3 + 1) % 3], b = t[(h % 3 + 2) % 3];
    keys.push_back((std::uint64_t(std::min(a, b)) << 32) | h);
    EXPECT_TRUE(brindor::is_subdomain_color(c.engine.colors[std::size_t(h / 3)]));
  }
  EXPECT_FALSE(keys.empty());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_TRUE(durmont::refiner_lists_consistent(r, c.engine));
}

// Quad completion in a uniform isotropic metric of size h on a side of length h: the
// square of side h, twice its area returned; a side on the hull facing out finds nothing.
// The turned fan of every node, from every triangle holding it, lists the triangles of the
// search ball: closed fans inside a grid, open ones on its border and corners. A table
// whose fan does not close properly (a neighbour that does not hold the node, a one-way
// neighbour) is refused.
TEST(RefineStep, TurnedNodeFansHoldTheSearchBalls) {
  constexpr unsigned nx = 5, ny = 4;
  zorv::dense2D<unsigned> conn(3, 2 * (nx - 1) * (ny - 1)), neigh;
  unsigned e = 0;
  for (unsigned j = 0; j + 1 < ny; ++j)
    for (unsigned i = 0; i + 1 < nx; ++i) {
      const unsigned a = j * nx + i, b = a + 1, c = a + nx + 1, d = a + nx;
      // Diagonals in both directions, so that fans of 3 to 8 triangles occur.
      const bool flip = (i + j) % 2 == 1;
      const unsigned t[2][3] = {{a, b, flip ? d : c}, {flip ? b : a, c, d}};
      for (const auto& tri : t) {
        for (unsigned k = 0; k < 3; ++k) conn(k, e) = tri[k];
        ++e;
      }
    }
  ASSERT_EQ(brindor::compute_neighbors_T3(conn, neigh), brindor::NEIGHBORS_OK);
  brindor::stamp_marks stamps;
  ASSERT_TRUE(stamps.marks().resize(conn.cols(), brindor::stamp_marks::UNMARKED));
  zorv::dense1D<unsigned> stack, fan, ball;
  for (std::uint32_t v = 0; v < nx * ny; ++v)
    for (std::uint32_t s = 0; s < conn.cols(); ++s) {
      if (conn(0, s) != v && conn(1, s) != v && conn(2, s) != v) continue;
      fan.clear();
      ball.clear();
      ASSERT_TRUE(durmont::turn_node_fan_T3(v, s, conn, neigh, fan)) << v << " " << s;
      std::uint8_t closed = 0;
      ASSERT_EQ(brindor::get_node_ball_T3(v, s, conn, neigh, ball, closed, stack, stamps), brindor::BALL_OK);
      std::vector<unsigned> a(fan.begin(), fan.end()), b(ball.begin(), ball.end());
      EXPECT_EQ(a.size(), b.size()) << v;
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      EXPECT_EQ(a, b) << "node " << v << " from " << s;
    }
  // Node 6 (inside) from a triangle holding it: its fan closes; then a neighbour entry
  // pointing at a triangle without the node, and one pointing one way only.
  const std::uint32_t v = nx + 1;
  std::uint32_t s = 0;
  while (conn(0, s) != v && conn(1, s) != v && conn(2, s) != v) ++s;
  const std::uint32_t far = static_cast<std::uint32_t>(conn.cols() - 1);  // away from node 6
  ASSERT_TRUE(conn(0, far) != v && conn(1, far) != v && conn(2, far) != v);
  for (unsigned k = 0; k < 3; ++k) {
    if (conn(k, s) == v) continue;
    zorv::dense2D<unsigned> broken;
    ASSERT_TRUE(broken.copy(neigh));
    broken(k, s) = far;
    fan.clear();
    EXPECT_FALSE(durmont::turn_node_fan_T3(v, s, conn, broken, fan));
    ASSERT_TRUE(broken.copy(neigh));
    const std::uint32_t f = neigh(k, s);
    for (unsigned q = 0; q < 3; ++q)
      if (broken(q, f) == s) broken(q, f) = brindor::store_ids::NONE;
    fan.clear();
    EXPECT_FALSE(durmont::turn_node_fan_T3(v, s, conn, broken, fan));
  }
  fan.clear();
  EXPECT_FALSE(durmont::turn_node_fan_T3(v, far, conn, neigh, fan));  // the start lacks the node
  EXPECT_FALSE(durmont::turn_node_fan_T3(v, static_cast<std::uint32_t>(conn.cols()), conn, neigh, fan));
}

TEST(QuadCompletion, SquareOnASideAndNothingOutside) {
  const double h = 0.125;
  grid_background g(9, h, diagonal_metric(h, h));
  durmont::quad_refiner r(g.engine.settings);
  const std::uint32_t a = 4 * 9 + 3, b = 4 * 9 + 4;  // (3h, 4h) and (4h, 4h)
  double points[2][2];
  metric metrics[2];
  const double w = durmont::place_quad_points_T3(r.quad_template, a, b, g.engine.pos.matrix, g.engine.metrics,
                                                 points, metrics, g.source(), r.quad_measure, r.shape_quality_weight);
  EXPECT_NEAR(w, 2 * h * h, 1e-15);
  EXPECT_NEAR(points[0][0], 3 * h, 1e-15);  // beside a
  EXPECT_NEAR(points[0][1], 5 * h, 1e-15);
  EXPECT_NEAR(points[1][0], 4 * h, 1e-15);  // beside b
  EXPECT_NEAR(points[1][1], 5 * h, 1e-15);
  EXPECT_NEAR(metrics[0].m11, 1.0 / (h * h), 1e-9);
  // From (8h, 5h) to (8h, 4h): the left normal points out of the grid, at every height.
  const std::uint32_t c = 5 * 9 + 8, d = 4 * 9 + 8;
  EXPECT_EQ(durmont::place_quad_points_T3(r.quad_template, c, d, g.engine.pos.matrix, g.engine.metrics, points, metrics,
                                          g.source(), r.quad_measure, r.shape_quality_weight),
            0.0);
}

// A completion whose start is too long converges towards metric length 1 on all three new
// sides; the score with w = 1 is the shape quality alone.
TEST(QuadCompletion, IteratesTowardsUnitSides) {
  const double h = 0.125;
  grid_background g(9, h, diagonal_metric(h, h));
  durmont::quad_refiner r(g.engine.settings);
  for (const double w : {0.0, 0.6, 1.0}) {
    SCOPED_TRACE(w);
    durmont::quad_slots s;
    const double p0[2] = {3 * h, 4 * h}, p1[2] = {3.6 * h, 4 * h};  // a short side
    for (int k = 0; k < 2; ++k) {
      s.P[0][k] = p0[k];
      s.P[1][k] = p1[k];
    }
    s.M[0] = s.M[1] = diagonal_metric(h, h);
    s.E[0] = s.E[1] = s.E[2] = s.E[3] = brindor::store_ids::NONE;
    double Q = 0.0;
    ASSERT_TRUE(durmont::complete_quad_T3(r.quad_template, s, g.source(), 1.0, r.quad_measure, w, Q));
    EXPECT_GT(Q, 0.5);
    const double side_a = std::hypot(s.P[3][0] - s.P[0][0], s.P[3][1] - s.P[0][1]) / h;
    const double side_b = std::hypot(s.P[2][0] - s.P[1][0], s.P[2][1] - s.P[1][1]) / h;
    EXPECT_NEAR(side_a, 1.0, 0.25);
    EXPECT_NEAR(side_b, 1.0, 0.25);
  }
}

// The proximity filter: far means strictly farther than h; nodes of the mesh and
// repulsive points reject candidates; an empty set passes.
// What the proximity filter keeps, by a plain scan: the candidates farther than h
// (end-metric length) from every candidate kept before them whose position lies in their
// search box; a kept candidate without a metric is never close.
std::vector<std::size_t> plain_scan_kept(const zorv::dense2D<double>& p, const zorv::dense2D<double>& m, double h) {
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < p.cols(); ++i) {
    const double pi[2] = {p(0, i), p(1, i)};
    const metric Mi(m(0, i), m(1, i), m(2, i));
    double lo[2], hi[2];
    durmont::metric_search_box(pi, Mi, durmont::FILTER_BOX_FACTOR, lo, hi);
    bool far = true;
    for (const std::size_t j : kept) {
      if (durmont::is_zero_metric(m.col(j))) continue;
      if (!(lo[0] <= p(0, j) && p(0, j) <= hi[0] && lo[1] <= p(1, j) && p(1, j) <= hi[1])) continue;
      const double e[2] = {p(0, j) - pi[0], p(1, j) - pi[1]};
      if (brindor::metric_length(e, Mi, metric(m(0, j), m(1, j), m(2, j)), false) <= h) far = false;
    }
    if (far) kept.push_back(i);
  }
  return kept;
}

TEST(CandidateFilter, DistanceRules) {
  grid_background g(5, 1.0, metric(1.0, 0.0, 1.0));
  durmont::quad_refiner r(g.engine.settings);
  r.sources = g.sources.get();
  auto run = [&](const std::vector<std::array<double, 2>>& pts, double h, std::int32_t level) {
    zorv::dense2D<double> p(2, pts.size()), m(3, pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
      p(0, i) = pts[i][0];
      p(1, i) = pts[i][1];
      m(0, i) = 1.0;
      m(2, i) = 1.0;
    }
    durmont::filter_close_candidates_T3(r, g.engine, p, m, h, level);
    std::vector<std::array<double, 2>> out;
    for (std::size_t i = 0; i < p.cols(); ++i) out.push_back({p(0, i), p(1, i)});
    return out;
  };
  using pts = std::vector<std::array<double, 2>>;
  // Exactly h apart: the second goes; a hair farther, both stay.
  EXPECT_EQ(run({{0.25, 0.25}, {0.75, 0.25}}, 0.5, 1), (pts{{0.25, 0.25}}));
  EXPECT_EQ(run({{0.25, 0.25}, {0.7500001, 0.25}}, 0.5, 1).size(), 2u);
  // On a mesh node, or within h of one: dropped; the others kept in order.
  EXPECT_EQ(run({{1.0, 1.0}, {1.5, 1.5}, {2.1, 2.0}, {2.5, 1.5}}, 0.3, 2), (pts{{1.5, 1.5}, {2.5, 1.5}}));
  EXPECT_TRUE(run({}, 0.3, 2).empty());
  // A repulsive point (a node without element, in the store's tree) rejects within h.
  const double q[2] = {2.5, 2.5}, id[3] = {1.0, 0.0, 1.0};
  const std::uint32_t rp = brindor::add_node_T3(g.engine, q, id);
  const double lo[2] = {0.0, 0.0}, hi[2] = {4.0, 4.0};
  g.engine.quadtree.reinit(lo, hi);
  ASSERT_TRUE(g.engine.quadtree.insert(rp));
  EXPECT_EQ(run({{2.6, 2.5}, {2.5, 1.5}}, 0.3, 2), (pts{{2.5, 1.5}}));
}

// The filter on anisotropic candidates of random sizes and directions keeps exactly the
// candidates that a plain scan keeps: those farther than h (end-metric length) from every
// candidate kept before them whose position lies in their search box.
TEST(CandidateFilter, KeepsWhatAPlainScanKeeps) {
  grid_background g(5, 1.0, metric(1.0, 0.0, 1.0));
  durmont::quad_refiner r(g.engine.settings);
  r.sources = g.sources.get();
  brindor::mt19937_engine gen;
  const auto unit = [&gen]() { return double(brindor::mt19937_next(gen)) / 4294967296.0; };
  for (int round = 0; round < 8; ++round) {
    const std::size_t n = 300 + 100 * round;
    zorv::dense2D<double> p(2, n), m(3, n);
    for (std::size_t i = 0; i < n; ++i) {
      p(0, i) = 4.0 * unit();
      p(1, i) = 4.0 * unit();
      // Sizes 0.02 to 0.3 along a random direction, stretch up to 1:20.
      const double big = 0.02 + 0.28 * unit(), small = big / (1.0 + 19.0 * unit());
      const double t = 3.14159 * unit(), c = std::cos(t), sn = std::sin(t);
      const double a = 1.0 / (big * big), b = 1.0 / (small * small);
      m(0, i) = a * c * c + b * sn * sn;
      m(1, i) = (a - b) * c * sn;
      m(2, i) = a * sn * sn + b * c * c;
    }
    const double h = 0.7071067811865476;
    std::vector<std::array<double, 2>> expected;
    for (const std::size_t i : plain_scan_kept(p, m, h)) expected.push_back({p(0, i), p(1, i)});
    durmont::filter_close_candidates_T3(r, g.engine, p, m, h, 1);
    ASSERT_EQ(p.cols(), expected.size()) << "round " << round;
    for (std::size_t i = 0; i < p.cols(); ++i) {
      EXPECT_EQ(p(0, i), expected[i][0]) << "round " << round << " candidate " << i;
      EXPECT_EQ(p(1, i), expected[i][1]) << "round " << round << " candidate " << i;
    }
  }
}

// Kept candidates just outside a later candidate's search box (within two key units of its
// edge) leave the answer to the local tree, which then takes every candidate kept so far;
// several candidates without a metric on one position are all kept (none has a metric to
// be close by), though the tree holds three of them at most. The filter still keeps what
// a plain scan keeps.
TEST(CandidateFilter, KeepsWhatAPlainScanKeepsNearBoxEdges) {
  grid_background g(5, 1.0, metric(1.0, 0.0, 1.0));
  durmont::quad_refiner r(g.engine.settings);
  r.sources = g.sources.get();
  const double size = 0.1, h = 0.7071067811865476;
  const double step = durmont::FILTER_BOX_FACTOR * size + 5e-10;  // a hair beyond the box edge
  const double iso = 1.0 / (size * size);
  struct candidate {
    double x, y;
    bool zero;
  };
  std::vector<candidate> c;
  for (int j = 0; j < 12; ++j)
    for (int i = 0; i < 12; ++i) c.push_back({0.3 + i * step, 0.3 + j * step, false});
  // Five copies without a metric on one position, then a candidate a hair beyond their
  // search-box distance.
  for (int k = 0; k < 5; ++k) c.push_back({3.0, 3.0, true});
  c.push_back({3.0 + step, 3.0, false});
  c.push_back({3.0, 3.0 - step, false});
  brindor::mt19937_engine gen;
  for (std::size_t i = 144; i > 1; --i) std::swap(c[i - 1], c[brindor::mt19937_next(gen) % i]);  // lattice shuffled
  const std::size_t n = c.size();
  zorv::dense2D<double> p(2, n), m(3, n);
  for (std::size_t i = 0; i < n; ++i) {
    p(0, i) = c[i].x;
    p(1, i) = c[i].y;
    m(0, i) = c[i].zero ? 0.0 : iso;
    m(2, i) = c[i].zero ? 0.0 : iso;
  }
  const std::vector<std::size_t> kept = plain_scan_kept(p, m, h);
  ASSERT_EQ(kept.size(), n);  // every candidate is a hair too far from the others
  durmont::filter_close_candidates_T3(r, g.engine, p, m, h, 1);
  ASSERT_EQ(p.cols(), kept.size());
  for (std::size_t i = 0; i < p.cols(); ++i) {
    EXPECT_EQ(p(0, i), c[kept[i]].x) << i;
    EXPECT_EQ(p(1, i), c[kept[i]].y) << i;
  }
}

// The buckets visit every id added in a box (and possibly others of the cells met), with
// the position it was added at, stop at the first accepted, visit nothing for an empty or
// NaN box, refuse unusable sides, and widen a side too small for the box instead of growing
// without bound.
TEST(KeptCandidateGrid, VisitsTheIdsOfTheBox) {
  durmont::kept_candidate_grid grid;
  const double lo[2] = {-1.0, 0.0}, hi[2] = {3.0, 2.0};
  EXPECT_FALSE(grid.reset(lo, hi, 0.0, 10));
  EXPECT_FALSE(grid.reset(lo, hi, std::nan(""), 10));
  EXPECT_FALSE(grid.reset(lo, hi, std::numeric_limits<double>::infinity(), 10));
  const double inf_hi[2] = {std::numeric_limits<double>::infinity(), 2.0};
  EXPECT_FALSE(grid.reset(lo, inf_hi, 0.1, 10));
  EXPECT_FALSE(grid.usable());
  brindor::mt19937_engine gen;
  const auto unit = [&gen]() { return double(brindor::mt19937_next(gen)) / 4294967296.0; };
  for (const double side : {0.05, 0.3, 1e-9, 10.0}) {
    const std::size_t n = 500;
    ASSERT_TRUE(grid.reset(lo, hi, side, n)) << side;
    EXPECT_TRUE(grid.usable());
    std::vector<std::array<double, 2>> pts(n);
    for (std::size_t i = 0; i < n; ++i) {
      pts[i] = {lo[0] + 4.0 * unit(), lo[1] + 2.0 * unit()};
      if (i % 50 == 0) pts[i] = {hi[0], hi[1]};  // on the upper corner
      grid.add(static_cast<std::uint32_t>(i), pts[i].data());
    }
    for (int q = 0; q < 200; ++q) {
      const double c[2] = {lo[0] + 4.0 * unit(), lo[1] + 2.0 * unit()};
      const double w = q % 10 == 0 ? 10.0 : 0.5 * unit();
      const double qlo[2] = {c[0] - w, c[1] - 0.5 * w}, qhi[2] = {c[0] + w, c[1] + 0.5 * w};
      std::vector<unsigned> seen(n, 0);
      EXPECT_FALSE(grid.visit_cells(qlo, qhi, [&](std::uint32_t id) {
        ++seen[id];
        return false;
      }));
      // The same ids with their positions as added.
      std::vector<unsigned> seen_at(n, 0);
      EXPECT_FALSE(grid.visit_points(qlo, qhi, [&](std::uint32_t id, const double* p) {
        EXPECT_EQ(p[0], pts[id][0]);
        EXPECT_EQ(p[1], pts[id][1]);
        ++seen_at[id];
        return false;
      }));
      EXPECT_EQ(seen_at, seen);
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_LE(seen[i], 1u);
        const bool inside = qlo[0] <= pts[i][0] && pts[i][0] <= qhi[0] && qlo[1] <= pts[i][1] && pts[i][1] <= qhi[1];
        if (inside) {
          EXPECT_EQ(seen[i], 1u) << "side " << side << " query " << q << " id " << i;
        }
      }
    }
    std::size_t visits = 0;
    EXPECT_TRUE(grid.visit_cells(lo, hi, [&](std::uint32_t) { return ++visits == 3; }));
    EXPECT_EQ(visits, 3u);
    const double nan_lo[2] = {std::nan(""), 0.0};
    EXPECT_FALSE(grid.visit_cells(nan_lo, hi, [](std::uint32_t) { return true; }));
    const double empty_hi[2] = {-2.0, 2.0};
    EXPECT_FALSE(grid.visit_cells(lo, empty_hi, [](std::uint32_t) { return true; }));
  }
}

TEST(CandidateFilter, FarFromNodesOnAnEmptyTreeLeavesTheList) {
  grid_background g(3, 1.0, metric(1.0, 0.0, 1.0));
  zorv::dense1D<unsigned> list(3, 7u);
  const durmont::distance_test_params params{0.5, 4.0, &list};
  const double p[2] = {0.5, 0.5};
  EXPECT_TRUE(durmont::is_far_from_nodes(params, p, metric(1.0, 0.0, 1.0), g.engine.metrics, g.engine.quadtree));
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], 7u);
  // A node the tree holds is never far from itself.
  const double lo[2] = {0.0, 0.0}, hi[2] = {2.0, 2.0};
  g.engine.quadtree.reinit(lo, hi);
  ASSERT_TRUE(g.engine.quadtree.insert(4));
  EXPECT_FALSE(durmont::is_node_far_from_nodes(params, 4, g.engine.metrics, g.engine.quadtree));
}

TEST(PointKdTree, InsertsOnceAndQueriesClosedBoxes) {
  zorv::dense2D<double> pts(2, 6);
  const double xy[6][2] = {{0.5, 0.5}, {0.2, 0.8}, {0.8, 0.2}, {0.5, 0.1}, {0.9, 0.9}, {0.5, 0.5}};
  for (int i = 0; i < 6; ++i) pts(0, i) = xy[i][0], pts(1, i) = xy[i][1];
  durmont::point_kd_tree tree;
  durmont::reset_point_kd_tree(tree, pts);
  const std::uint32_t ids[8] = {3, 0, 1, 2, 4, 5, 3, 9};  // 3 twice, 9 is no column
  EXPECT_EQ(durmont::insert_points(tree, ids, ids + 8), 6u);
  zorv::dense1D<double> lengths;
  zorv::dense1D<unsigned> found;
  const double box[4] = {0.5, 0.1, 0.8, 0.5};  // closed: (0.5, 0.5), (0.8, 0.2), (0.5, 0.1) and point 5
  durmont::box_query(tree, box, lengths, found);
  std::vector<unsigned> got(found.begin(), found.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<unsigned>{0, 2, 3, 5}));
  for (double l : lengths) EXPECT_EQ(l, 0.0);
}

// The bucket grid answers every box with the set the 2-d tree gives: clustered, spread,
// coincident and collinear points, boxes from point-sized to wider than the set (also
// beyond it and with infinite sides), metrics from isotropic to stretched; a point with a
// coordinate that is not finite leaves the grid to the tree.
TEST(PointGrid, BoxQueriesFindTheTreesSets) {
  brindor::mt19937_engine gen(1);
  auto uniform = [&gen](double a, double b) {
    return a + (b - a) * (static_cast<double>(brindor::mt19937_next(gen)) / 4294967296.0);
  };
  struct layout {
    const char* name;
    std::size_t n;
    double spread;      // 0: every point at the same place
    bool collinear;     // all on y = 0.3
    double stretch;     // metric m22 / m11
  };
  const layout layouts[] = {{"spread", 400, 1.0, false, 1.0},      {"clustered", 300, 1e-3, false, 1.0},
                            {"coincident", 50, 0.0, false, 1.0},   {"collinear", 200, 1.0, true, 1.0},
                            {"stretched", 300, 1.0, false, 1e4},   {"single", 1, 1.0, false, 1.0}};
  for (const layout& l : layouts) {
    zorv::dense2D<double> pts(2, l.n), mets(3, l.n);
    for (std::size_t i = 0; i < l.n; ++i) {
      pts(0, i) = 0.25 + l.spread * uniform(0.0, 1.0);
      pts(1, i) = l.collinear ? 0.3 : 0.25 + l.spread * uniform(0.0, 1.0);
      const double h = uniform(0.01, 0.2);
      mets(0, i) = 1.0 / (h * h);
      mets(1, i) = 0.0;
      mets(2, i) = l.stretch / (h * h);
    }
    durmont::point_grid grid;
    ASSERT_TRUE(durmont::build_point_grid(grid, pts, mets, 1.0)) << l.name;
    EXPECT_LE(grid.nx * grid.ny, 2 * l.n + 16) << l.name;
    durmont::point_kd_tree tree;
    durmont::reset_point_kd_tree(tree, pts);
    std::vector<std::uint32_t> ids(l.n);
    for (std::size_t i = 0; i < l.n; ++i) ids[i] = static_cast<std::uint32_t>(i);
    ASSERT_EQ(durmont::insert_points(tree, ids.data(), ids.data() + l.n), l.n);
    zorv::dense1D<double> lengths;
    zorv::dense1D<unsigned> from_grid, from_tree;
    std::size_t found = 0;
    for (int q = 0; q < 300; ++q) {
      const double cx = uniform(-0.2, 1.5), cy = uniform(-0.2, 1.5);
      const double hx = q % 10 == 0 ? 0.0 : std::pow(10.0, uniform(-4.0, 0.5));
      const double hy = q % 7 == 0 ? hx : std::pow(10.0, uniform(-4.0, 0.5));
      double box[4] = {cx - hx, cy - hy, cx + hx, cy + hy};
      if (q % 50 == 1) box[0] = -INFINITY, box[3] = INFINITY;
      if (q % 25 == 3) {  // a box around a point itself
        const std::size_t j = static_cast<std::size_t>(q) % l.n;
        box[0] = box[2] = pts(0, j);
        box[1] = box[3] = pts(1, j);
      }
      from_grid.clear();
      from_tree.clear();
      lengths.clear();
      durmont::grid_box_query(grid, box, lengths, from_grid);
      EXPECT_EQ(lengths.size(), from_grid.size());
      lengths.clear();
      durmont::box_query(tree, box, lengths, from_tree);
      std::vector<unsigned> a(from_grid.begin(), from_grid.end()), b(from_tree.begin(), from_tree.end());
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      ASSERT_EQ(a, b) << l.name << ", query " << q;
      found += a.size();
    }
    EXPECT_GT(found, 0u) << l.name;
  }
  // A coordinate that is not finite: no grid.
  zorv::dense2D<double> pts(2, 3, 0.5), mets(3, 3, 1.0);
  pts(1, 2) = NAN;
  durmont::point_grid grid;
  EXPECT_FALSE(durmont::build_point_grid(grid, pts, mets, 1.0));
  zorv::dense1D<double> lengths;
  zorv::dense1D<unsigned> from_grid;
  const double box[4] = {0.0, 0.0, 1.0, 1.0};
  durmont::grid_box_query(grid, box, lengths, from_grid);
  EXPECT_TRUE(from_grid.empty());
}

// The cluster merge: candidates farther apart than d pass unchanged and in order; three
// within d/10 of each other become their centroid; outside the background, nothing merges.
TEST(CandidateClusters, MergeTable) {
  grid_background g(5, 1.0, metric(1.0, 0.0, 1.0));
  durmont::quad_refiner r(g.engine.settings);
  r.sources = g.sources.get();
  auto merge = [&](const std::vector<std::array<double, 2>>& in, double d) {
    zorv::dense2D<double> p(2, in.size()), m(3, in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
      p(0, i) = in[i][0];
      p(1, i) = in[i][1];
      m(0, i) = 1.0;
      m(2, i) = 1.0;
    }
    durmont::merge_candidate_clusters_T3(r, p, m, d);
    std::vector<std::array<double, 2>> out;
    for (std::size_t i = 0; i < p.cols(); ++i) out.push_back({p(0, i), p(1, i)});
    return out;
  };
  using pts = std::vector<std::array<double, 2>>;
  const pts apart = {{0.5, 0.5}, {1.5, 0.5}, {0.5, 1.5}, {2.5, 2.5}};
  EXPECT_EQ(merge(apart, 0.7), apart);
  const pts tight = {{1.5, 1.5}, {1.55, 1.5}, {1.5, 1.56}};
  const pts merged = merge(tight, 0.7);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_NEAR(merged[0][0], (1.5 + 1.55 + 1.5) / 3, 1e-15);
  EXPECT_NEAR(merged[0][1], (1.5 + 1.5 + 1.56) / 3, 1e-15);
  const pts outside = {{-1.0, 1.5}, {-1.05, 1.5}, {-1.0, 1.56}};
  EXPECT_EQ(merge(outside, 0.7), outside);
  EXPECT_TRUE(merge({}, 0.7).empty());
}

// The budget of the candidate append: 3 of 10 candidates become nodes and the budget is
// used up; an unlimited budget stays unlimited.
TEST(CandidatePoints, AppendWithinTheBudget) {
  grid_background g(3, 1.0, metric(1.0, 0.0, 1.0));
  zorv::dense2D<double> p(2, 10), m(3, 10, 1.0);
  for (int i = 0; i < 10; ++i) p(0, i) = 0.1 * i, p(1, i) = 0.3;
  zorv::dense1D<unsigned> added;
  std::uint64_t budget = 3;
  const std::size_t before = g.engine.node_slots();
  durmont::append_candidate_nodes_T3(g.engine, p, m, budget, added);
  EXPECT_EQ(budget, 0u);
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(g.engine.node_slots(), before + 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(g.engine.pos.matrix(0, added[i]), 0.1 * i);
    EXPECT_EQ(g.engine.node_element[added[i]], NONE);
  }
  budget = durmont::quad_refiner::UNLIMITED_BUDGET;
  for (int i = 0; i < 10; ++i) m(1, i) = 0.01 * i;
  const std::size_t second = g.engine.node_slots();
  durmont::append_candidate_nodes_T3(g.engine, p, m, budget, added);
  EXPECT_EQ(added.size(), 10u);
  EXPECT_EQ(budget, durmont::quad_refiner::UNLIMITED_BUDGET);
  for (unsigned i = 0; i < 10; ++i) {
    EXPECT_EQ(added[i], second + i);  // the next new slots, in order
    EXPECT_EQ(g.engine.pos.matrix(0, added[i]), 0.1 * i);
    EXPECT_EQ(g.engine.metrics(1, added[i]), 0.01 * i);
    EXPECT_EQ(g.engine.node_element[added[i]], NONE);
  }
  // A freed slot is taken first, then new ones.
  const std::uint32_t freed = added[4];
  brindor::remove_node_T3(g.engine, freed);
  budget = 2;
  const std::size_t third = g.engine.node_slots();
  durmont::append_candidate_nodes_T3(g.engine, p, m, budget, added);
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0], freed);
  EXPECT_EQ(added[1], third);
  EXPECT_EQ(g.engine.pos.matrix(0, freed), 0.0);
  EXPECT_EQ(g.engine.metrics(1, third), 0.01);
  EXPECT_EQ(g.engine.node_element[freed], NONE);
}

// Long edges: an edge of metric length 1.9 is recorded (above 1.414) but not split (below
// 2); one of length 4 with a per-edge budget of 2 gets its metric midpoint.
TEST(CandidatePoints, LongEdgeRecordAndSplit) {
  struct long_case {
    double length;
    std::size_t new_nodes;
  };
  for (const long_case lc : {long_case{1.9, 0}, long_case{4.0, 1}}) {
    SCOPED_TRACE(lc.length);
    grid_background g(3, 1.0, metric(lc.length * lc.length, 0.0, lc.length * lc.length));
    durmont::quad_refiner r(g.engine.settings);
    r.sources = g.sources.get();
    durmont::record_long_edge_T3(r, g.engine, 1, 0, r.length_factor);  // (0, 0) - (1, 0)
    ASSERT_EQ(r.long_edges.size(), 1u);
    EXPECT_EQ(r.long_edges.begin()->first, (durmont::node_pair{0, 1}));
    EXPECT_NEAR(r.long_edges.begin()->second, lc.length, 1e-12);
    durmont::record_long_edge_T3(r, g.engine, 0, 1, r.length_factor);  // once only
    EXPECT_EQ(r.long_edges.size(), 1u);
    std::uint64_t budget = 100;
    zorv::dense1D<unsigned> added;
    durmont::refine_long_edges_T3(r, g.engine, durmont::LONG_EDGE_SPLIT_LENGTH, r.half_length_factor, 2, budget, added);
    ASSERT_EQ(added.size(), lc.new_nodes);
    if (lc.new_nodes == 1) {
      EXPECT_NEAR(g.engine.pos.matrix(0, added[0]), 0.5, 1e-12);
      EXPECT_NEAR(g.engine.pos.matrix(1, added[0]), 0.0, 1e-12);
      EXPECT_EQ(budget, 99u);
    }
  }
  // Shorter than the threshold: not recorded.
  grid_background g(3, 1.0, metric(1.0, 0.0, 1.0));
  durmont::quad_refiner r(g.engine.settings);
  r.sources = g.sources.get();
  durmont::record_long_edge_T3(r, g.engine, 0, 1, r.length_factor);
  EXPECT_TRUE(r.long_edges.empty());
}

}  // namespace
