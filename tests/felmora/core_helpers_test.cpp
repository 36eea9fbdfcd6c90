// Helper nodes of the refinement's core and their Delaunay deletion: a deleted node leaves
// a Delaunay triangulation of the others; the refinement with helpers leaves none of them
// in the mesh, makes the same mesh sizes and qualities as without them, stays bitwise
// repeatable, and keeps its cavities small however large the square grows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "delaunay/cavity.h"
#include "delaunay/insertion_statistics.h"
#include "delaunay/node_deletion.h"
#include "felmora/refinement/core_helpers.h"
#include "measures/shape_quality.h"
#include "mesh/random.h"
#include "refine_test_util.h"

namespace {

using namespace refine_test;

// What a refinement with or without helpers leaves besides the mesh.
struct helper_run {
  refine_stats stats;
  std::uint64_t seeded = 0, deleted = 0, failed = 0;
  std::vector<std::uint32_t> helpers;
  double cavity = 0.0;  // triangles replaced per insertion
};

helper_run refine_with_helpers(refine_case& c, bool helpers, bool incremental = true) {
  durmont::quad_refiner r(c.engine.settings);
  r.incremental = incremental;
  brindor::metric_sources_T3 own(c.engine.metrics, c.engine.locator, c.engine.colors);
  r.sources = &own;
  r.verify_lists = true;
  r.helpers.enabled = helpers;
  brindor::insertion_statistics& counts = brindor::thread_insertion_statistics();
  const brindor::insertion_statistics before = counts;
  durmont::refine_with_nodes_limit(c.engine, r);
  helper_run out;
  out.stats = {r.step_count, r.list_check_failures, r.nodes_budget};
  out.seeded = r.helpers.seeded;
  out.deleted = r.helpers.deleted;
  out.failed = r.helpers.failed_deletions;
  out.helpers.assign(r.helpers.nodes.begin(), r.helpers.nodes.end());
  const std::uint64_t insertions = counts.insertions - before.insertions;
  if (insertions != 0) out.cavity = double(counts.removed_triangles - before.removed_triangles) / double(insertions);
  return out;
}

// Shape qualities of the sub-domain triangles.
std::vector<double> domain_qualities(refine_case& c) {
  durmont::Delaunay_T3& k = c.engine;
  std::vector<double> q;
  for (std::size_t e = 0; e < k.element_slots(); ++e) {
    if (!brindor::is_subdomain_color(k.colors[e])) continue;
    const unsigned* t = k.connectivity.matrix.col(e);
    q.push_back(brindor::cavity_shape_quality_T3(k.shape_work, k.pos.matrix, k.metrics, t));
  }
  return q;
}

// Whether the fourth point lies strictly inside the circle of the counter-clockwise
// triangle, beyond a rounding margin relative to the triangle's size.
bool strictly_inside(const double* a, const double* b, const double* c, const double* d) {
  const double ax = a[0] - d[0], ay = a[1] - d[1], bx = b[0] - d[0], by = b[1] - d[1], cx = c[0] - d[0],
               cy = c[1] - d[1];
  const double det = (ax * ax + ay * ay) * (bx * cy - cx * by) - (bx * bx + by * by) * (ax * cy - cx * ay) +
                     (cx * cx + cy * cy) * (ax * by - bx * ay);
  const double scale = (ax * ax + ay * ay) + (bx * bx + by * by) + (cx * cx + cy * cy);
  return det > 1e-9 * scale * scale;
}

// Every pair of live triangles sharing a side passes the empty-circle test.
void expect_locally_delaunay(const durmont::Delaunay_T3& k) {
  const zorv::dense2D<double>& pos = k.pos.matrix;
  std::size_t bad = 0;
  for (std::size_t e = 0; e < k.element_slots(); ++e) {
    if (k.colors[e] == brindor::store_ids::FREE_SLOT) continue;
    const unsigned* c = k.connectivity.matrix.col(e);
    for (unsigned s = 0; s < 3; ++s) {
      const std::uint32_t f = k.neighbors.matrix(s, e);
      if (f == NONE) continue;
      const unsigned* cf = k.connectivity.matrix.col(f);
      for (unsigned t = 0; t < 3; ++t) {
        if (cf[t] == c[0] || cf[t] == c[1] || cf[t] == c[2]) continue;
        bad += strictly_inside(pos.col(c[0]), pos.col(c[1]), pos.col(c[2]), pos.col(cf[t])) ? 1 : 0;
      }
    }
  }
  EXPECT_EQ(bad, 0u);
}

// Deleting interior nodes of a Delaunay triangulation of scattered points (uniform
// metric) leaves a valid mesh that is again Delaunay, two triangles fewer each time,
// with the node out of every triangle.
TEST(NodeDeletion, LeavesTheDelaunayTriangulationOfTheOthers) {
  const brindor::metric unit = diagonal_metric(0.1, 0.1);
  refine_case c;
  prepare(c, rectangle(0, 0, 1, 1, 10, 10), unit);
  ASSERT_FALSE(HasFatalFailure());
  durmont::Delaunay_T3& k = c.engine;
  brindor::mt19937_engine gen;
  std::vector<std::uint32_t> inner;
  zorv::dense1D<unsigned> cavity;
  const double m[3] = {unit.m11, unit.m12, unit.m22};
  for (int i = 0; i < 60; ++i) {
    const double p[2] = {0.05 + 0.9 * double(brindor::mt19937_next(gen) % 10007) / 10007.0,
                         0.05 + 0.9 * double(brindor::mt19937_next(gen) % 10009) / 10009.0};
    const std::uint32_t v = brindor::add_node_T3(k, p, m);
    ASSERT_NE(v, NONE);
    if (brindor::insert_node_T3(k, v, true, true, cavity)) inner.push_back(v);
  }
  ASSERT_GE(inner.size(), 50u);
  expect_locally_delaunay(k);
  brindor::node_deletion_work work;
  for (std::size_t i = 0; i < inner.size(); i += 3) {
    const std::size_t live = domain_triangles(k);
    const std::uint32_t v = inner[i];
    ASSERT_TRUE(brindor::delete_interior_node_T3(k, v, work)) << "node " << v;
    EXPECT_EQ(k.node_element[v], NONE);
    EXPECT_EQ(domain_triangles(k), live - 2);
    for (std::size_t j = 0; j < work.output.size(); ++j) {
      const unsigned* t = k.connectivity.matrix.col(work.output[j]);
      EXPECT_TRUE(t[0] != v && t[1] != v && t[2] != v);
    }
  }
  expect_valid_mesh(c);
  expect_locally_delaunay(k);
}

// Whether some live triangle has the side (a, b).
bool has_edge(const durmont::Delaunay_T3& k, std::uint32_t a, std::uint32_t b) {
  for (std::size_t e = 0; e < k.element_slots(); ++e) {
    if (k.colors[e] == brindor::store_ids::FREE_SLOT) continue;
    const unsigned* c = k.connectivity.matrix.col(e);
    const bool ha = c[0] == a || c[1] == a || c[2] == a;
    const bool hb = c[0] == b || c[1] == b || c[2] == b;
    if (ha && hb) return true;
  }
  return false;
}

// A square of four co-circular nodes round a centre node, west, south, east, north,
// then the centre, inserted in that order into a 4 x 4 square.
void co_circular_ring(refine_case& c, std::uint32_t ids[5]) {
  const brindor::metric unit = diagonal_metric(0.25, 0.25);
  prepare(c, rectangle(0, 0, 1, 1, 4, 4), unit);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  zorv::dense1D<unsigned> cavity;
  const double m[3] = {unit.m11, unit.m12, unit.m22};
  const double points[5][2] = {{0.375, 0.5}, {0.5, 0.375}, {0.625, 0.5}, {0.5, 0.625}, {0.5, 0.5}};
  for (int i = 0; i < 5; ++i) {
    ids[i] = brindor::add_node_T3(c.engine, points[i], m);
    ASSERT_NE(ids[i], NONE);
    ASSERT_TRUE(brindor::insert_node_T3(c.engine, ids[i], true, true, cavity));
  }
}

// Four co-circular nodes round a deleted node: the diagonal left is the one through the
// latest of them by rank (as inserting the four in that order leaves it), whichever
// that is; without ranks, through the largest id. Where no rank orders them (all 0),
// the diagonal of the list of kept edges is left, whichever it is, and the id rule
// decides without one; a known order goes before the list.
TEST(NodeDeletion, CoCircularRingsGoToTheLatestNode) {
  struct tie_case {
    bool ranks;   // a rank table (all four 1, the latest 2)
    int latest;   // node of rank 2, -1 for none
    int listed;   // the kept diagonal through this node, -1 for none
    int through;  // the diagonal expected
  };
  const tie_case cases[] = {
      {false, -1, -1, 3}, {true, 0, -1, 0}, {true, 1, -1, 1}, {true, 2, -1, 2}, {true, 3, -1, 3},
      {false, -1, 0, 0},  {false, -1, 1, 1}, {true, 1, 0, 1},
  };
  for (const tie_case& t : cases) {
    SCOPED_TRACE(testing::Message() << t.ranks << " " << t.latest << " " << t.listed);
    refine_case c;
    std::uint32_t ids[5];
    co_circular_ring(c, ids);
    ASSERT_FALSE(HasFatalFailure());
    durmont::Delaunay_T3& k = c.engine;
    zorv::dense1D<std::uint32_t> rank;
    ASSERT_TRUE(rank.resize(k.node_slots(), 0u));
    if (t.ranks)
      for (int i = 0; i < 4; ++i) rank[ids[i]] = i == t.latest ? 2 : 1;
    zorv::dense1D<std::uint64_t> kept;
    if (t.listed >= 0) {
      kept.push_back(brindor::kept_edge_key(ids[t.listed], ids[t.listed + 2]));
    }
    brindor::node_deletion_work work;
    // Without ranks and without a list: no table at all (ids alone).
    const bool tables = t.ranks || t.listed >= 0;
    ASSERT_TRUE(brindor::delete_interior_node_T3(k, ids[4], work, tables ? &rank : nullptr, tables ? &kept : nullptr));
    EXPECT_TRUE(has_edge(k, ids[t.through], ids[(t.through + 2) % 4]));
    EXPECT_FALSE(has_edge(k, ids[(t.through + 1) % 4], ids[(t.through + 3) % 4]));
    expect_valid_mesh(c);
  }
}

// A node on the boundary of the triangulation (an open ball) or without element is not
// deleted, and the mesh is unchanged.
TEST(NodeDeletion, RefusesOpenBallsAndDetachedNodes) {
  refine_case c;
  prepare(c, rectangle(0, 0, 1, 1, 4, 4), diagonal_metric(0.25, 0.25));
  ASSERT_FALSE(HasFatalFailure());
  durmont::Delaunay_T3& k = c.engine;
  const mesh_snapshot before = snapshot_of(c);
  brindor::node_deletion_work work;
  EXPECT_FALSE(brindor::delete_interior_node_T3(k, k.box_corner_nodes[0], work));
  const double p[2] = {0.5, 0.5};
  const double m[3] = {16.0, 0.0, 16.0};
  const std::uint32_t detached = brindor::add_node_T3(k, p, m);
  EXPECT_FALSE(brindor::delete_interior_node_T3(k, detached, work));
  EXPECT_FALSE(brindor::delete_interior_node_T3(k, 0xFFFFFFF0u, work));
  const mesh_snapshot after = snapshot_of(c);
  EXPECT_TRUE(brindor_test::bitwise_equal(before.connectivity, after.connectivity));
  EXPECT_TRUE(brindor_test::bitwise_equal(before.neighbors, after.neighbors));
}

struct helper_case {
  const char* name;
  boundary b;
  brindor::metric uniform;
};

std::vector<helper_case> helper_cases() {
  boundary holed = rectangle(0, 0, 1, 1, 50, 50);
  add_loop(holed, {{0.4, 0.4}, {0.6, 0.4}, {0.6, 0.6}, {0.4, 0.6}}, {10, 10, 10, 10}, false);
  // Sizes 0.01 along the direction at 30 degrees and 0.1 across it, and the boundary
  // divided in that metric (about 87 and 51 pieces a side).
  const double c = std::cos(std::numbers::pi / 6.0), s = std::sin(std::numbers::pi / 6.0);
  const double along = 1.0 / (0.01 * 0.01), across = 1.0 / (0.1 * 0.1);
  const brindor::metric rotated(c * c * along + s * s * across, c * s * (along - across),
                                s * s * along + c * c * across);
  return {
      {"square", rectangle(0, 0, 1, 1, 48, 48), diagonal_metric(1.0 / 48, 1.0 / 48)},
      {"L-shape", l_shape(24), diagonal_metric(1.0 / 24, 1.0 / 24)},
      {"square with a hole", holed, diagonal_metric(0.02, 0.02)},
      {"anisotropic rectangle", rectangle(0, 0, 1, 1, 20, 200), diagonal_metric(0.05, 0.005)},
      {"two sub-domains", two_squares(30), diagonal_metric(1.0 / 30, 1.0 / 30)},
      {"rotated anisotropic square", rectangle(0, 0, 1, 1, 87, 51), rotated},
  };
}

// The positions of the nodes of the sub-domains, sorted: the mesh's nodes whatever their
// numbering.
std::vector<std::array<double, 2>> node_set(const durmont::Delaunay_T3& k) {
  std::vector<std::array<double, 2>> out;
  for (const std::uint32_t n : domain_nodes(k)) out.push_back({k.pos.matrix(0, n), k.pos.matrix(1, n)});
  std::sort(out.begin(), out.end());
  return out;
}

// The refinement seeds helpers, deletes every one of them, and leaves a valid mesh of
// the same size (within 1 %) and no worse shape qualities than the refinement without.
// In a field of one metric the helpers change no decision of the refinement: it takes
// the same steps and places the same nodes, bit for bit, as without them, so that the
// meshes differ at most in their numbering and in the diagonals of co-circular nodes.
// The front gives up the same sides at the same steps: the 30-degree anisotropic square
// gives its whole boundary up at the second step and splits its long edges, helpers or
// not, instead of advancing a front from helper triangles that are never given up.
TEST(CoreHelpers, NeverReachTheMeshAndChangeNoFigure) {
  for (const helper_case& hc : helper_cases()) {
    SCOPED_TRACE(hc.name);
    refine_case with, without;
    prepare(with, hc.b, hc.uniform);
    prepare(without, hc.b, hc.uniform);
    ASSERT_FALSE(HasFatalFailure());
    const helper_run on = refine_with_helpers(with, true);
    const helper_run off = refine_with_helpers(without, false);
    EXPECT_EQ(with.data.error_code, 0);
    EXPECT_EQ(on.stats.list_check_failures, 0u);
    expect_valid_mesh(with);
    EXPECT_GT(on.seeded, 0u);
    EXPECT_EQ(on.deleted, on.seeded);
    EXPECT_EQ(on.failed, 0u);
    for (const std::uint32_t v : on.helpers) EXPECT_EQ(with.engine.node_element[v], NONE) << "helper " << v;
    EXPECT_EQ(off.seeded, 0u);
    const double n_on = double(domain_triangles(with.engine)), n_off = double(domain_triangles(without.engine));
    EXPECT_NEAR(n_on, n_off, 0.01 * n_off);
    const std::vector<double> q_on = domain_qualities(with), q_off = domain_qualities(without);
    EXPECT_GE(mean(q_on), mean(q_off) - 0.005);
    EXPECT_LE(share_within(q_on, 0.0, 0.5), share_within(q_off, 0.0, 0.5) + 0.002);
    EXPECT_EQ(on.stats.steps, off.stats.steps);
    EXPECT_EQ(domain_triangles(with.engine), domain_triangles(without.engine));
    EXPECT_TRUE(node_set(with.engine) == node_set(without.engine));
  }
}

// A node budget that stops the refinement half way (warning -11) still leaves every
// helper deleted and a valid mesh with no more nodes than the budget allows.
TEST(CoreHelpers, BudgetStopLeavesNoHelper) {
  const helper_case hc = helper_cases()[0];
  refine_case c;
  prepare(c, hc.b, hc.uniform);
  ASSERT_FALSE(HasFatalFailure());
  const std::size_t before = attached_nodes(c.engine);
  c.engine.settings.nodes_limit = std::uint32_t(before + 600);
  const helper_run on = refine_with_helpers(c, true);
  EXPECT_EQ(c.data.warning_code, -11);
  EXPECT_GT(on.seeded, 0u);
  EXPECT_EQ(on.deleted, on.seeded);
  for (const std::uint32_t v : on.helpers) EXPECT_EQ(c.engine.node_element[v], NONE) << "helper " << v;
  EXPECT_LE(attached_nodes(c.engine), before + 600);
  expect_valid_mesh(c);
}

// Two runs with helpers give bitwise the same mesh.
TEST(CoreHelpers, RunsAreBitwiseRepeatable) {
  const helper_case hc = helper_cases()[2];
  mesh_snapshot snaps[2];
  for (mesh_snapshot& s : snaps) {
    refine_case c;
    prepare(c, hc.b, hc.uniform);
    ASSERT_FALSE(HasFatalFailure());
    (void)refine_with_helpers(c, true);
    s = snapshot_of(c);
  }
  expect_bitwise_equal(snaps[0], snaps[1]);
}

// The sweeps over the whole mesh (local updates off) make bitwise the mesh the local
// updates make, helpers present: the helpers enter neither the metric update's graph
// nor the front.
TEST(CoreHelpers, WholeMeshUpdatesMatchTheLocalOnes) {
  // A field that steps from fine to coarse, which the metric update grades.
  const metric_field step = [](double x, double) {
    return x < 2.0 ? diagonal_metric(0.05, 0.05) : diagonal_metric(0.4, 0.4);
  };
  struct graded_case {
    const char* name;
    boundary b;
    brindor::metric uniform;
    metric_field field;
  };
  const std::vector<helper_case> plain = helper_cases();
  const graded_case cases[] = {
      {plain[0].name, plain[0].b, plain[0].uniform, nullptr},
      {plain[2].name, plain[2].b, plain[2].uniform, nullptr},
      {"stepped field", rectangle(0, 0, 4, 4, 40, 40), diagonal_metric(0.1, 0.1), step},
  };
  for (const graded_case& hc : cases) {
    SCOPED_TRACE(hc.name);
    mesh_snapshot snaps[2];
    for (int incremental = 0; incremental < 2; ++incremental) {
      refine_case c;
      prepare(c, hc.b, hc.uniform, 0xFFFFFFFFu, hc.field);
      ASSERT_FALSE(HasFatalFailure());
      const helper_run on = refine_with_helpers(c, true, incremental != 0);
      EXPECT_GT(on.seeded, 0u);
      EXPECT_EQ(on.stats.list_check_failures, 0u);
      expect_valid_mesh(c);
      snaps[incremental] = snapshot_of(c);
    }
    expect_bitwise_equal(snaps[0], snaps[1]);
  }
}

// The triangles an insertion replaces stay few as the square grows (they grow with the
// square root of the size without helpers).
TEST(CoreHelpers, CavitiesStayBoundedOnAGrowingSquare) {
  std::vector<double> cavities;
  for (const unsigned n : {32u, 64u, 128u}) {
    refine_case c;
    prepare(c, rectangle(0, 0, 1, 1, n, n), diagonal_metric(1.0 / n, 1.0 / n));
    ASSERT_FALSE(HasFatalFailure());
    const helper_run on = refine_with_helpers(c, true);
    cavities.push_back(on.cavity);
  }
  for (const double cavity : cavities) EXPECT_LT(cavity, 7.0);
  EXPECT_LT(cavities.back(), cavities.front() + 1.0);
}

}  // namespace
