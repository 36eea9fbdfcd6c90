// Diagonal swaps in a triangle mesh: the relinking of the elementary swap for every
// labelling of the two triangles and both rotations, its refusals, known answers of the
// pass on a kite, and the pass on jittered anisotropic meshes (minimum quality never
// lowered, element count, colours and hard edges kept, mesh valid, deterministic), with
// the interruption test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <set>
#include <vector>

#include "brindor/progress_bar.h"
#include "brindor/task_mgr.h"
#include "felmora/delaunay_t3.h"
#include "felmora/triangle_mesher_records.h"
#include "measures/element_geometry.h"
#include "mesh/hard_entity_marker.h"
#include "optim/swap_edges_T3.h"
#include "optim_test_meshes.h"
#include "support/store_checker.h"

namespace {

using namespace brindor;
using brindor_test::check_neighbors_against_rebuild;
using brindor_test::check_store;
using optim_test::mesh_input;
using optim_test::tri;
constexpr std::uint32_t NONE = store_ids::NONE;

std::array<std::uint32_t, 3> column(const mesh_store_T3& s, std::uint32_t e) {
  return {s.connectivity.matrix(0, e), s.connectivity.matrix(1, e), s.connectivity.matrix(2, e)};
}

std::array<std::uint32_t, 3> sorted(std::array<std::uint32_t, 3> t) {
  std::sort(t.begin(), t.end());
  return t;
}

// ---- the elementary swap ----

// A convex quadrilateral Q0 Q1 Q2 Q3 cut along Q0-Q2 into e (apex Q1) and f (apex Q3),
// inside a ring of four outer triangles, one across each side of the quadrilateral. e is
// listed with Q1 at position k, f with Q3 at position kp.
mesh_input quad_in_ring(unsigned k, unsigned kp) {
  mesh_input in;
  in.points = {{0, 0}, {2, 0.1}, {2.1, 2}, {-0.1, 1.9}, {1, -1}, {3, 1}, {1, 3}, {-1, 1}};
  tri e{}, f{};
  e[k] = 1, e[(k + 1) % 3] = 2, e[(k + 2) % 3] = 0;
  f[kp] = 3, f[(kp + 1) % 3] = 0, f[(kp + 2) % 3] = 2;
  in.triangles = {e, f, {1, 0, 4}, {2, 1, 5}, {3, 2, 6}, {0, 3, 7}};
  return in;
}

struct relink_case {
  unsigned k, kp, d;
};

void PrintTo(const relink_case& c, std::ostream* os) { *os << "k " << c.k << ", kp " << c.kp << ", d " << c.d; }

class SwapEdgeRelinking : public ::testing::TestWithParam<relink_case> {};

TEST_P(SwapEdgeRelinking, FlipsToTheOtherDiagonalWithEveryLinkKept) {
  const auto [k0, kp0, d] = GetParam();
  mesh_store_T3 s;
  optim_test::load(s, quad_in_ring(k0, kp0));
  ASSERT_TRUE(check_store(s).ok()) << check_store(s).text();
  s.current_tag = 7;
  const std::uint32_t e = 0, f = 1;
  const auto old_e = column(s, e), old_f = column(s, f);
  std::vector<std::uint32_t> node_element_before(s.node_element.begin(), s.node_element.end());
  std::vector<std::uint64_t> tags_before(s.element_tag.begin(), s.element_tag.end());
  ASSERT_EQ(s.neighbors.matrix(k0, e), f);
  ASSERT_EQ(s.neighbors.matrix(kp0, f), e);

  std::uint32_t k = k0, kp = kp0;
  ASSERT_TRUE(swap_edge_T3(s, e, k, f, kp, d));

  // The new triangles: e with A(k+1+d) replaced by B(kp), f with B(kp+1+d) replaced by A(k).
  auto want_e = old_e, want_f = old_f;
  want_e[(k0 + 1 + d) % 3] = old_f[kp0];
  want_f[(kp0 + 1 + d) % 3] = old_e[k0];
  EXPECT_EQ(column(s, e), want_e);
  EXPECT_EQ(column(s, f), want_f);
  // Whatever the rotation, the pair now uses the other diagonal Q1-Q3.
  const std::set<std::array<std::uint32_t, 3>> pair = {sorted(column(s, e)), sorted(column(s, f))};
  EXPECT_EQ(pair, (std::set<std::array<std::uint32_t, 3>>{{1, 2, 3}, {0, 1, 3}}));

  // The returned positions name the new shared edge, where e and f are linked.
  EXPECT_EQ(k, (k0 + 2 - d) % 3);
  EXPECT_EQ(kp, (kp0 + 2 - d) % 3);
  EXPECT_EQ(s.neighbors.matrix(k, e), f);
  EXPECT_EQ(s.neighbors.matrix(kp, f), e);
  const std::set<std::uint32_t> shared = {s.connectivity.matrix((k + 1) % 3, e), s.connectivity.matrix((k + 2) % 3, e)};
  EXPECT_EQ(shared, (std::set<std::uint32_t>{1, 3}));

  // Every link, outer back-links included, agrees with a rebuild from the connectivity.
  EXPECT_TRUE(check_store(s).ok()) << check_store(s).text();
  EXPECT_TRUE(check_neighbors_against_rebuild(s).ok()) << check_neighbors_against_rebuild(s).text();

  // node_element: the node only e holds now points to e, the replaced node to f.
  for (std::uint32_t n = 0; n < s.node_slots(); ++n) {
    if (n == old_e[(k0 + 2 - d) % 3])
      EXPECT_EQ(s.node_element[n], e) << "node " << n;
    else if (n == old_e[(k0 + 1 + d) % 3])
      EXPECT_EQ(s.node_element[n], f) << "node " << n;
    else
      EXPECT_EQ(s.node_element[n], node_element_before[n]) << "node " << n;
  }

  // Stored qualities and tags of the two triangles renewed, the others untouched.
  for (const std::uint32_t t : {e, f}) {
    EXPECT_EQ(s.qualities[t], shape_quality_aniso_T3(s.shape_work, s.pos.matrix, s.metrics, s.connectivity.matrix.col(t)));
    EXPECT_EQ(s.element_tag[t], 7u);
  }
  for (std::uint32_t t = 2; t < s.element_slots(); ++t) EXPECT_EQ(s.element_tag[t], tags_before[t]);
}

std::vector<relink_case> all_relink_cases() {
  std::vector<relink_case> out;
  for (unsigned k = 0; k < 3; ++k)
    for (unsigned kp = 0; kp < 3; ++kp)
      for (unsigned d = 0; d < 2; ++d) out.push_back({k, kp, d});
  return out;
}

INSTANTIATE_TEST_SUITE_P(AllLabellings, SwapEdgeRelinking, ::testing::ValuesIn(all_relink_cases()),
                         [](const ::testing::TestParamInfo<relink_case>& i) {
                           std::string name = "k";
                           name += std::to_string(i.param.k);
                           name += "_kp";
                           name += std::to_string(i.param.kp);
                           name += "_d";
                           name += std::to_string(i.param.d);
                           return name;
                         });

TEST(SwapEdge, TheDocumentedExample) {
  // e = (a, b, c), f = (d', c, b), k = kp = 0: d = 1 gives (a, b, d') and (d', c, a),
  // d = 0 gives (a, d', c) and (d', a, b).
  for (unsigned d = 0; d < 2; ++d) {
    mesh_store_T3 s;
    mesh_input in;
    in.points = {{0, 0}, {2, 0.1}, {2.1, 2}, {-0.1, 1.9}};
    // a = 1, b = 2, c = 0, d' = 3: e = (a, b, c) = (1, 2, 0), f = (d', c, b) = (3, 0, 2).
    in.triangles = {{1, 2, 0}, {3, 0, 2}};
    optim_test::load(s, in);
    std::uint32_t k = 0, kp = 0;
    ASSERT_TRUE(swap_edge_T3(s, 0, k, 1, kp, d));
    if (d == 1) {
      EXPECT_EQ(column(s, 0), (std::array<std::uint32_t, 3>{1, 2, 3}));
      EXPECT_EQ(column(s, 1), (std::array<std::uint32_t, 3>{3, 0, 1}));
    } else {
      EXPECT_EQ(column(s, 0), (std::array<std::uint32_t, 3>{1, 3, 0}));
      EXPECT_EQ(column(s, 1), (std::array<std::uint32_t, 3>{3, 1, 2}));
    }
    EXPECT_TRUE(check_store(s).ok()) << check_store(s).text();
  }
}

TEST(SwapEdge, RefusalsLeaveTheStoreAsItWas) {
  // A quadrilateral with a reflex corner at Q0 (the other diagonal leaves it), and
  // arguments that do not describe the shared edge.
  mesh_store_T3 s;
  mesh_input in;
  in.points = {{0, 0}, {2, 0.1}, {2.1, 2}, {-2, -1}};
  in.triangles = {{1, 2, 0}, {3, 0, 2}};
  optim_test::load(s, in);
  ASSERT_TRUE(check_store(s).ok()) << check_store(s).text();
  const brindor_test::store_snapshot before = brindor_test::snapshot(s);
  struct call {
    std::uint32_t e, k, f, kp;
    unsigned d;
  };
  const call calls[] = {
      {0, 0, 1, 0, 1},  // the flip would invert (Q0, Q1, Q3)
      {0, 0, 1, 0, 0},  // the same with the other rotation
      {0, 1, 1, 0, 1},  // e's side 1 is on the boundary
      {0, 0, 1, 2, 1},  // f's side 2 is not the shared side
      {0, 0, 1, 0, 2},  // no such rotation
      {0, 0, 0, 0, 1},  // e twice
      {0, 0, 9, 0, 1},  // no such triangle
  };
  for (const call& c : calls) {
    std::uint32_t k = c.k, kp = c.kp;
    EXPECT_FALSE(swap_edge_T3(s, c.e, k, c.f, kp, c.d));
    EXPECT_EQ(k, c.k);
    EXPECT_EQ(kp, c.kp);
    EXPECT_TRUE(brindor_test::snapshot(s) == before);
  }
}

// ---- the pass: known answers ----

// A kite p0 (-1, 0), p1 (0, -0.3), p2 (1, 0), p3 (0, 0.3): the long diagonal p0-p2 gives two
// flat triangles, the short one p1-p3 two good ones.
mesh_input kite(bool long_diagonal) {
  mesh_input in;
  in.points = {{-1, 0}, {0, -0.3}, {1, 0}, {0, 0.3}};
  if (long_diagonal)
    in.triangles = {{0, 1, 2}, {0, 2, 3}};
  else
    in.triangles = {{0, 1, 3}, {1, 2, 3}};
  return in;
}

struct pass_case {
  const char* name;
  mesh_input mesh;
  std::vector<std::uint32_t> colors;
  bool hard_long_diagonal;
  double factor;
  std::uint32_t swaps;
};

std::vector<pass_case> pass_cases() {
  mesh_input square;
  square.points = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  square.triangles = {{0, 1, 2}, {0, 2, 3}};
  return {
      {"PoorDiagonal", kite(true), {0, 0}, false, 1.000001, 1},
      {"GoodDiagonal", kite(false), {0, 0}, false, 1.000001, 0},
      {"HardEdge", kite(true), {0, 0}, true, 1.000001, 0},
      {"ColourInterface", kite(true), {0, 1}, false, 1.000001, 0},
      {"NoSubdomain", kite(true), {NONE, NONE}, false, 1.000001, 0},
      {"FactorOne", kite(true), {0, 0}, false, 1.0, 0},
      {"FactorJustBelowTheLeast", kite(true), {0, 0}, false, 1.0000000000005, 0},
      {"FactorAboveTheGain", kite(true), {0, 0}, false, 100.0, 0},
      {"EqualDiagonalsGainOne", square, {0, 0}, false, 1.000001, 0},
  };
}

void PrintTo(const pass_case& c, std::ostream* os) { *os << c.name; }

class SwapPassKnownAnswers : public ::testing::TestWithParam<pass_case> {};

TEST_P(SwapPassKnownAnswers, SwapCount) {
  const pass_case& c = GetParam();
  mesh_store_T3 s;
  mesh_input in = c.mesh;
  in.colors = c.colors;
  optim_test::load(s, in);
  if (c.hard_long_diagonal) mark_edge(s.hard_marks, 0, 2, false);
  const brindor_test::store_snapshot before = brindor_test::snapshot(s);
  const double qmin = std::min(s.qualities[0], s.qualities[1]);

  EXPECT_EQ(swap_edges_T3(s, c.factor), c.swaps);
  EXPECT_EQ(optim_test::live_count(s), 2u);
  EXPECT_EQ(s.colors[0], c.colors[0]);
  EXPECT_EQ(s.colors[1], c.colors[1]);
  EXPECT_TRUE(check_store(s).ok()) << check_store(s).text();
  if (c.swaps == 0) {
    EXPECT_TRUE(brindor_test::snapshot(s) == before);
  } else {
    EXPECT_GT(std::min(s.qualities[0], s.qualities[1]), qmin * c.factor);
    EXPECT_TRUE(optim_test::check_live_mesh(s, optim_test::boundary_edges(in), {}, optim_test::area_of(in)).ok());
  }
}

INSTANTIATE_TEST_SUITE_P(Kite, SwapPassKnownAnswers, ::testing::ValuesIn(pass_cases()),
                         [](const ::testing::TestParamInfo<pass_case>& i) { return std::string(i.param.name); });

TEST(SwapPass, AnInvertedPairIsRepaired) {
  // A stored quality at or below zero (here a stale negative value) is no obstacle: any
  // acceptable swap raises the pair's minimum.
  mesh_store_T3 s;
  optim_test::load(s, kite(true));
  s.qualities[0] = -0.5;
  EXPECT_EQ(swap_edges_T3(s, 1.2), 1u);
  EXPECT_TRUE(check_store(s).ok()) << check_store(s).text();
}

// ---- the pass on larger meshes ----

struct mesh_case {
  const char* name;
  unsigned nx, ny;
  double jitter;
  unsigned split_column;  // 0: one colour
  bool anisotropic;
  int hard_row;  // -1: no hard edge; else the horizontal grid line j = hard_row is hard
  double factor;
};

void PrintTo(const mesh_case& c, std::ostream* os) { *os << c.name; }

class SwapPassOnMeshes : public ::testing::TestWithParam<mesh_case> {};

TEST_P(SwapPassOnMeshes, NeverLowersTheMinimumAndKeepsTheMeshValid) {
  const mesh_case& c = GetParam();
  mesh_input in = optim_test::jittered_grid(c.nx, c.ny, c.jitter, c.split_column);
  if (c.anisotropic) in.metrics = optim_test::turning_metrics(in.points, 0.5, 2.0, 0.3);
  mesh_store_T3 s;
  optim_test::load(s, in);
  std::vector<std::uint32_t> hard;
  if (c.hard_row >= 0)
    for (unsigned i = 0; i + 1 < c.nx; ++i) {
      const std::uint32_t a = optim_test::grid_id(c.nx, i, unsigned(c.hard_row)),
                          b = optim_test::grid_id(c.nx, i + 1, unsigned(c.hard_row));
      mark_edge(s.hard_marks, a, b, false);
      hard.push_back(a);
      hard.push_back(b);
    }
  const std::vector<std::uint32_t> boundary = optim_test::boundary_edges(in);
  const double area = optim_test::area_of(in);
  ASSERT_TRUE(optim_test::check_live_mesh(s, boundary, hard, area).ok());
  const double qmin_before = optim_test::recomputed_qmin(s);
  const std::size_t count_before = optim_test::live_count(s);
  const std::vector<std::uint32_t> colors_before(s.colors.begin(), s.colors.end());
  std::vector<double> colour_area(2, 0.0);
  for (std::size_t e = 0; e < in.triangles.size(); ++e)
    colour_area[in.colors[e]] += signed_area_T3(s.pos.matrix, in.triangles[e].data());
  const std::vector<std::uint32_t> triangles_before = optim_test::live_triangles(s);

  const std::uint32_t swaps = swap_edges_T3(s, c.factor);
  EXPECT_GT(swaps, 0u);

  EXPECT_GE(optim_test::recomputed_qmin(s), qmin_before);
  EXPECT_EQ(optim_test::live_count(s), count_before);
  EXPECT_EQ(std::vector<std::uint32_t>(s.colors.begin(), s.colors.end()), colors_before);
  EXPECT_TRUE(check_store(s).ok()) << check_store(s).text();
  EXPECT_TRUE(check_neighbors_against_rebuild(s).ok());
  const auto report = optim_test::check_live_mesh(s, boundary, hard, area);
  EXPECT_TRUE(report.ok()) << report.text();
  // Stored qualities are the recomputed ones; each colour covers the same area.
  std::vector<double> colour_area_after(2, 0.0);
  std::size_t changed = 0;
  const std::vector<std::uint32_t> triangles_after = optim_test::live_triangles(s);
  for (std::uint32_t e = 0; e < s.element_slots(); ++e) {
    EXPECT_EQ(s.qualities[e], shape_quality_aniso_T3(s.shape_work, s.pos.matrix, s.metrics, s.connectivity.matrix.col(e)));
    colour_area_after[s.colors[e]] += signed_area_T3(s.pos.matrix, s.connectivity.matrix.col(e));
    if (!std::equal(&triangles_before[3 * e], &triangles_before[3 * e] + 3, &triangles_after[3 * e])) ++changed;
  }
  for (unsigned k = 0; k < 2; ++k) EXPECT_NEAR(colour_area_after[k], colour_area[k], 1e-9 * area);
  EXPECT_LE(changed, 2u * swaps);

  // The same input gives the same mesh.
  mesh_store_T3 again;
  optim_test::load(again, in);
  if (c.hard_row >= 0)
    for (std::size_t i = 0; i < hard.size(); i += 2) mark_edge(again.hard_marks, hard[i], hard[i + 1], false);
  EXPECT_EQ(swap_edges_T3(again, c.factor), swaps);
  EXPECT_EQ(optim_test::live_triangles(again), triangles_after);
}

INSTANTIATE_TEST_SUITE_P(
    Grids, SwapPassOnMeshes,
    ::testing::Values(mesh_case{"Isotropic", 12, 9, 0.25, 0, false, -1, 1.000001},
                      mesh_case{"Anisotropic", 12, 9, 0.25, 0, true, -1, 1.000001},
                      mesh_case{"HardLineAndColours", 14, 10, 0.25, 6, true, 4, 1.000001},
                      mesh_case{"RefinementFactor", 14, 10, 0.25, 6, false, 3, 1.2}),
    [](const ::testing::TestParamInfo<mesh_case>& i) { return std::string(i.param.name); });

// After the pass no pair of same-coloured triangles gains more than the factor: the pass
// leaves without measuring only pairs that cannot pass (a high stored floor, or a first
// new triangle already too poor), and this holds for factors from the front's to far
// above the refinement's, where those shortcuts decide most pairs.
TEST(SwapPass, NoPairGainsMoreThanTheFactorAfterThePass) {
  for (const bool anisotropic : {false, true})
    for (const double factor : {1.000001, 1.05, 1.2, 1.5, 3.0}) {
      mesh_input in = optim_test::jittered_grid(16, 12, 0.3, 7);
      if (anisotropic) in.metrics = optim_test::turning_metrics(in.points, 0.5, 2.0, 0.3);
      mesh_store_T3 s;
      optim_test::load(s, in);
      (void)swap_edges_T3(s, factor);
      ASSERT_TRUE(check_store(s).ok()) << check_store(s).text();
      zorv::dense2D<unsigned> scratch;
      std::size_t pairs = 0;
      for (std::uint32_t e = 0; e < s.element_slots(); ++e)
        for (std::uint32_t k = 0; k < 3; ++k) {
          const std::uint32_t f = s.neighbors.matrix(k, e);
          if (f == NONE || f < e || s.colors[e] != s.colors[f]) continue;
          std::uint32_t kf = 0;
          while (kf < 3 && s.neighbors.matrix(kf, f) != e) ++kf;
          ASSERT_LT(kf, 3u);
          const double floor = std::min(s.qualities[e], s.qualities[f]);
          double q1 = 0.0, q2 = 0.0, score = 0.0;
          ++pairs;
          if (!evaluate_swap_T3(s, s.shape_work, 1.0, e, k, f, kf, floor, true, scratch, q1, q2, score)) continue;
          EXPECT_LE(score / floor, factor) << "factor " << factor << ", pair " << e << "-" << f;
        }
      EXPECT_GT(pairs, 200u);
    }
}

// A store whose nodes carry no usable metric (a point cloud's) is measured in the Euclidean
// form; one extra node with a metric, outside every triangle, sends the same pass through
// the anisotropic measure: the two passes make the same swaps, triangles and qualities.
TEST(SwapPass, WithoutMetricsTheSameAsThroughTheAnisotropicMeasure) {
  for (const double factor : {1.000001, 1.111, 2.0}) {
    mesh_input in = optim_test::jittered_grid(16, 12, 0.35, 7);
    in.metrics.assign(in.points.size(), optim_test::metric3{0.0, 0.0, 0.0});
    mesh_store_T3 euclidean;
    optim_test::load(euclidean, in);
    in.points.push_back({100.0, 100.0});
    in.metrics.push_back(optim_test::IDENTITY_METRIC);
    mesh_store_T3 measured;
    optim_test::load(measured, in);

    const std::uint32_t swaps = swap_edges_T3(euclidean, factor);
    EXPECT_EQ(swap_edges_T3(measured, factor), swaps) << "factor " << factor;
    if (factor < 1.5) {
      EXPECT_GT(swaps, 0u);
    }
    EXPECT_EQ(optim_test::live_triangles(euclidean), optim_test::live_triangles(measured));
    ASSERT_EQ(euclidean.element_slots(), measured.element_slots());
    for (std::uint32_t e = 0; e < euclidean.element_slots(); ++e)
      EXPECT_EQ(euclidean.qualities[e], measured.qualities[e]);
    EXPECT_TRUE(check_store(euclidean).ok()) << check_store(euclidean).text();
  }
}

// At a tiny scale the squared sides are subnormal: the root-free bound must then stand
// aside, and the pass swap as through the measure. The kite is one such pair, whose swap the
// bound once refused.
TEST(SwapPass, WithoutMetricsAtTinyScalesTheSameAsThroughTheAnisotropicMeasure) {
  mesh_input kite;
  kite.points = {{-0x1.b3304507f08f8p-536, -0x1.550e51c1ffd07p-538},
                 {-0x1.ad88ea2ca186ap-537, -0x1.78fc6ed5048f1p-537},
                 {0x1.70d61ba6b4d32p-535, -0x1.4cbc898f16b54p-539},
                 {0x1.0877cd1307d12p-537, 0x1.78fc6ed5048f1p-537}};
  kite.triangles = {{0, 1, 2}, {0, 2, 3}};
  struct row {
    const char* name;
    mesh_input in;
    double scale;
    double factor;
  };
  std::vector<row> rows = {{"kite", kite, 1.0, 3.0}, {"kite", kite, 1.0, 1.2}};
  for (const double scale : {1e-155, 1e-159, 1e-160, 3e-161, 1e-161})
    for (const double factor : {1.000001, 1.111, 2.0}) rows.push_back({"grid", optim_test::jittered_grid(16, 12, 0.35, 7), scale, factor});
  for (row& r : rows) {
    for (auto& p : r.in.points) {
      p[0] *= r.scale;
      p[1] *= r.scale;
    }
    r.in.metrics.assign(r.in.points.size(), optim_test::metric3{0.0, 0.0, 0.0});
    mesh_store_T3 euclidean;
    optim_test::load(euclidean, r.in);
    // One identity-metric node outside every triangle sends the pass through the measure.
    const double far = 100.0 * (r.scale == 1.0 ? 0x1p-530 : r.scale);
    r.in.points.push_back({far, far});
    r.in.metrics.push_back(optim_test::IDENTITY_METRIC);
    mesh_store_T3 measured;
    optim_test::load(measured, r.in);
    const std::uint32_t swaps = swap_edges_T3(measured, r.factor);
    EXPECT_EQ(swap_edges_T3(euclidean, r.factor), swaps) << r.name << " scale " << r.scale << " factor " << r.factor;
    EXPECT_EQ(optim_test::live_triangles(euclidean), optim_test::live_triangles(measured)) << r.name << " scale " << r.scale;
    EXPECT_TRUE(check_store(euclidean).ok()) << check_store(euclidean).text();
  }
}

// ---- interruption ----

struct handler_log {
  int calls = 0;
  bool answer = false;
};

bool log_interrupt(void* pass_thru, double) {
  auto* log = static_cast<handler_log*>(pass_thru);
  ++log->calls;
  return log->answer;
}

TEST(SwapPass, AskedOnceBeforeThePassAndStopsWhenInterrupted) {
  for (const bool stop : {true, false}) {
    durmont::mesher::settings_type settings;
    handler_log log;
    log.answer = stop;
    settings.interrupt_hdl = log_interrupt;
    settings.pass_thru = &log;
    durmont::mesher::data_type data;
    auto task = zorv::task_mgr<durmont::mesher>::make_root(settings, zorv::progress_bar::make(1, 0.0, 1.0), data);
    mesh_store_T3 s;
    optim_test::load(s, kite(true));
    const brindor_test::store_snapshot before = brindor_test::snapshot(s);
    const std::uint32_t swaps = swap_edges_T3(s, 1.000001, task.get());
    EXPECT_EQ(log.calls, 1);
    if (stop) {
      EXPECT_EQ(swaps, 0u);
      EXPECT_TRUE(brindor_test::snapshot(s) == before);
      EXPECT_EQ(data.warning_code, -10);
    } else {
      EXPECT_EQ(swaps, 1u);
      EXPECT_EQ(data.warning_code, 0);
    }
  }
}

TEST(SwapPass, TheEngineTakesItsRunTask) {
  // Without a task the engine's pass runs; with a task whose handler stops the run it makes
  // no swap.
  for (const bool with_task : {false, true}) {
    durmont::Delaunay_T3 engine;
    optim_test::load(engine, kite(true));
    handler_log log;
    log.answer = true;
    engine.settings.interrupt_hdl = log_interrupt;
    engine.settings.pass_thru = &log;
    durmont::mesher::data_type data;
    if (with_task)
      engine.task = zorv::task_mgr<durmont::mesher>::make_root(engine.settings, zorv::progress_bar::make(1, 0.0, 1.0), data);
    EXPECT_EQ(swap_edges_T3(engine, 1.000001), with_task ? 0u : 1u);
    EXPECT_EQ(log.calls, with_task ? 1 : 0);
    EXPECT_TRUE(check_store(engine).ok()) << check_store(engine).text();
  }
}

}  // namespace
