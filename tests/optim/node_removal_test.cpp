// Node removal in a triangle mesh: removals by the ring's best triangulation and by merging
// into the nearest neighbour, the guard against open or unordered balls (the mesh stays as
// it was), the node without elements and the kernel locator, tries and floor, the order in
// which neighbours are tried, the relabelling after a merge, allocation failures, and every
// interior node of a jittered mesh removed in turn with the mesh checked after each.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <new>
#include <set>
#include <vector>

#include "felmora/delaunay_t3.h"
#include "measures/quality_measurer.h"
#include "mesh/topology.h"
#include "optim/local_remesher_T3.h"
#include "optim/node_removal_T3.h"
#include "optim_test_meshes.h"
#include "pexum/vector_num.h"
#include "support/store_checker.h"

namespace {

using namespace brindor;
using brindor_test::check_store;
using brindor_test::snapshot;
using optim_test::mesh_input;
constexpr std::uint32_t NONE = store_ids::NONE;
using measurer_T3 = quality_measurer_global<mesh_store_T3, durev::faceT3>;

// A node 0 near the centre of a convex ring of `ring` nodes (1 .. ring), its fan of
// triangles (0, i, i + 1), and one outer triangle on each side of the ring (apexes
// ring + 1 .. 2 ring), so the ring nodes lie on the mesh boundary. The centre is moved
// towards ring node `near`.
mesh_input fan(unsigned ring, unsigned near = 1, double pull = 0.3) {
  mesh_input in;
  const double step = 2.0 * 3.141592653589793 / ring;
  const double na = (near - 1) * step;
  in.points.push_back({pull * std::cos(na), pull * std::sin(na)});
  for (unsigned i = 0; i < ring; ++i) in.points.push_back({std::cos(i * step), 1.1 * std::sin(i * step)});
  for (unsigned i = 0; i < ring; ++i) in.points.push_back({2.0 * std::cos((i + 0.5) * step), 2.2 * std::sin((i + 0.5) * step)});
  for (unsigned i = 0; i < ring; ++i) {
    const std::uint32_t a = 1 + i, b = 1 + (i + 1) % ring, o = 1 + ring + i;
    in.triangles.push_back({0, a, b});
    in.triangles.push_back({a, o, b});
  }
  return in;
}

// The ball of n by turning round it from its node_element entry.
zorv::dense1D<unsigned> walked_ball(const mesh_store_T3& s, std::uint32_t n, std::uint8_t* closed_out = nullptr) {
  zorv::dense1D<unsigned> ball;
  std::uint8_t closed = 0;
  get_node_ball_walk_T3(n, s.node_element[n], s.connectivity.matrix, s.neighbors.matrix, ball, closed);
  if (closed_out) *closed_out = closed;
  return ball;
}

zorv::dense1D<unsigned> list_of(const std::vector<std::uint32_t>& v) {
  zorv::dense1D<unsigned> out;
  for (const std::uint32_t x : v) out.push_back(x);
  return out;
}

bool held_by_live_triangle(const mesh_store_T3& s, std::uint32_t n) {
  for (std::size_t e = 0; e < s.element_slots(); ++e)
    if (!s.is_free_element(e))
      for (unsigned k = 0; k < 3; ++k)
        if (s.connectivity.matrix(k, e) == n) return true;
  return false;
}

// After a removal of n: the node is still a node, of no element, and the mesh is valid
// with the same area and boundary.
void expect_removed(const mesh_store_T3& s, const mesh_input& in, std::uint32_t n, const zorv::dense1D<unsigned>& ids) {
  EXPECT_FALSE(s.is_free_node(n));
  EXPECT_EQ(s.node_element[n], NONE);
  EXPECT_FALSE(held_by_live_triangle(s, n));
  EXPECT_FALSE(ids.empty());
  for (const std::uint32_t e : ids) EXPECT_FALSE(s.is_free_element(e));
  EXPECT_TRUE(check_store(s).ok()) << check_store(s).text();
  const auto report = optim_test::check_live_mesh(s, optim_test::boundary_edges(in), {}, optim_test::area_of(in));
  EXPECT_TRUE(report.ok()) << report.text();
}

TEST(NodeRemoval, SmallRingIsTriangulated) {
  const mesh_input in = fan(6);
  mesh_store_T3 s;
  optim_test::load(s, in);
  measurer_T3 m(s);
  local_remesher_T3 r(m);
  EXPECT_EQ(r.locator, nullptr);
  const std::size_t before = optim_test::live_count(s);
  zorv::dense1D<unsigned> ids;
  ASSERT_TRUE(try_remove_node_T3(r, 0, walked_ball(s, 0), UNLIMITED_TRIES, 1e-12, ids));
  EXPECT_EQ(ids.size(), 4u);  // a hexagon takes four triangles
  EXPECT_EQ(optim_test::live_count(s), before - 2);
  expect_removed(s, in, 0, ids);
  // The stored qualities of the new triangles are theirs.
  for (const std::uint32_t e : ids)
    EXPECT_EQ(s.qualities[e], shape_quality_aniso_T3(s.shape_work, s.pos.matrix, s.metrics, s.connectivity.matrix.col(e)));
}

TEST(NodeRemoval, LargeRingMergesIntoTheNearestNeighbour) {
  for (const unsigned near : {1u, 4u, 7u}) {
    const mesh_input in = fan(8, near);
    mesh_store_T3 s;
    optim_test::load(s, in);
    measurer_T3 m(s);
    local_remesher_T3 r(m);
    zorv::dense1D<unsigned> ids;
    ASSERT_TRUE(try_remove_node_T3(r, 0, walked_ball(s, 0), UNLIMITED_TRIES, 1e-12, ids));
    EXPECT_EQ(ids.size(), 6u);
    // The ball was relabelled: every new triangle is in the fan of the nearest ring node.
    for (const std::uint32_t e : ids) {
      const unsigned* t = s.element_nodes(e);
      EXPECT_TRUE(t[0] == near || t[1] == near || t[2] == near) << "triangle " << e;
    }
    expect_removed(s, in, 0, ids);
  }
}

TEST(NodeRemoval, NeighboursAreTriedNearestFirstInTheMeasureOfTheExponent) {
  // Node 0 at the origin, its ring stretched along x: Euclidean, ring node 1 at (0.3, 0) is
  // the nearest; in a metric ten times finer along x, ring node 3 at (0, 0.6) is.
  mesh_input in;
  in.points = {{0, 0}, {0.3, 0}, {0.5, 0.5}, {0, 0.6}, {-0.5, 0.5}, {-0.3, 0}, {-0.5, -0.5}, {0, -0.6}, {0.5, -0.5}};
  for (unsigned i = 1; i <= 8; ++i) in.triangles.push_back({0, i, i % 8 + 1});
  in.metrics.assign(in.points.size(), {100.0, 0.0, 1.0});
  mesh_store_T3 s;
  optim_test::load(s, in);
  measurer_T3 m(s);
  local_remesher_T3 r(m);
  const zorv::dense1D<unsigned> ball = walked_ball(s, 0);
  zorv::dense2D<unsigned> old, out;
  ASSERT_TRUE(append_columns_by_ids(s.connectivity.matrix, ball, old));
  std::vector<std::uint32_t> ring;
  for (const std::uint32_t e : ball) {
    const unsigned* t = s.element_nodes(e);
    const unsigned i = t[0] == 0 ? 0 : t[1] == 0 ? 1 : 2;
    ring.push_back(t[(i + 1) % 3]);
  }
  struct order_case {
    double w;
    double floor;
    std::uint32_t first;
  };
  // With a floor no merge can beat, only the first candidate is tried (tries = 1).
  for (const order_case c : {order_case{1.0, 1.0, 1}, order_case{0.5, 1.0, 3}}) {
    m.w = c.w;
    zorv::dense1D<double> q;
    double best = REMOVAL_BAR;
    std::uint32_t target = NONE;
    EXPECT_FALSE(collapse_to_neighbor_shape_T3(r, 0, ring, 1, c.floor, old, out, q, best, target));
    EXPECT_EQ(target, c.first) << "w = " << c.w;
    EXPECT_EQ(out.cols(), 0u);
  }
  // Equal distances go to the smaller node id: ring nodes 2, 4, 6 and 8 are all at the same
  // Euclidean distance; with nodes 1, 3, 5, 7 pushed out, node 2 comes first.
  mesh_store_T3 t;
  in.metrics.clear();
  in.points = {{0, 0}, {2, 0}, {0.5, 0.5}, {0, 2}, {-0.5, 0.5}, {-2, 0}, {-0.5, -0.5}, {0, -2}, {0.5, -0.5}};
  optim_test::load(t, in);
  measurer_T3 mt(t);
  local_remesher_T3 rt(mt);
  zorv::dense1D<double> q;
  double best = REMOVAL_BAR;
  std::uint32_t target = NONE;
  collapse_to_neighbor_shape_T3(rt, 0, ring, 1, 1.0, old, out, q, best, target);
  EXPECT_EQ(target, 2u);
  // No candidate at all: tries = 0 is false at once; an empty cavity is true.
  EXPECT_FALSE(collapse_to_neighbor_shape_T3(rt, 0, ring, 0, 1e-12, old, out, q, best, target));
  EXPECT_EQ(target, NONE);
  zorv::dense2D<unsigned> none;
  EXPECT_TRUE(collapse_to_neighbor_shape_T3(rt, 0, ring, 1, 1e-12, none, out, q, best, target));
}

TEST(NodeRemoval, RefusedBallsLeaveTheMeshAsItWas) {
  const mesh_input in = fan(6);
  mesh_store_T3 s;
  optim_test::load(s, in);
  measurer_T3 m(s);
  local_remesher_T3 r(m);
  const zorv::dense1D<unsigned> ball = walked_ball(s, 0);
  ASSERT_EQ(ball.size(), 6u);
  const std::vector<std::uint32_t> b(ball.begin(), ball.end());
  std::vector<std::uint32_t> reversed(b.rbegin(), b.rend());
  std::vector<std::uint32_t> swapped = b;
  std::swap(swapped[1], swapped[2]);
  std::vector<std::uint32_t> missing(b.begin(), b.end() - 1);
  std::vector<std::uint32_t> twice = b;
  twice.insert(twice.end(), b.begin(), b.end());
  std::vector<std::uint32_t> foreign = b;
  foreign[3] = 1;  // an outer triangle, not holding node 0
  std::vector<std::uint32_t> beyond = b;
  beyond[2] = 999;

  // Open balls of ring node 1, on the mesh boundary: the walk from its node_element entry
  // and the search that finds all four of its triangles.
  std::uint8_t closed = 1;
  const zorv::dense1D<unsigned> open = walked_ball(s, 1, &closed);
  ASSERT_EQ(closed, 0);
  zorv::dense1D<unsigned> full_open;
  std::uint8_t unused = 0;
  get_node_ball_T3(1, s.node_element[1], s.connectivity.matrix, s.neighbors.matrix, full_open, unused, s.work_stack,
                   s.stamps);
  ASSERT_EQ(full_open.size(), 4u);

  struct refusal {
    const char* name;
    std::uint32_t node;
    zorv::dense1D<unsigned> ball;
    std::uint32_t tries;
    double floor;
  };
  const refusal cases[] = {
      {"Reversed", 0, list_of(reversed), UNLIMITED_TRIES, 1e-12},
      {"OutOfOrder", 0, list_of(swapped), UNLIMITED_TRIES, 1e-12},
      {"MissingOne", 0, list_of(missing), UNLIMITED_TRIES, 1e-12},
      {"Twice", 0, list_of(twice), UNLIMITED_TRIES, 1e-12},
      {"Foreign", 0, list_of(foreign), UNLIMITED_TRIES, 1e-12},
      {"NoSuchTriangle", 0, list_of(beyond), UNLIMITED_TRIES, 1e-12},
      {"OtherNodesBall", 2, ball, UNLIMITED_TRIES, 1e-12},
      {"OpenWalk", 1, open, UNLIMITED_TRIES, 1e-12},
      {"OpenSearch", 1, full_open, UNLIMITED_TRIES, 1e-12},
      {"NoTries", 0, ball, 0, 1e-12},
      {"FloorOne", 0, ball, UNLIMITED_TRIES, 1.0},
      {"NotANode", 500, ball, UNLIMITED_TRIES, 1e-12},
  };
  const brindor_test::store_snapshot before = snapshot(s);
  for (const refusal& c : cases) {
    zorv::dense1D<unsigned> ids;
    ids.push_back(77);
    EXPECT_FALSE(try_remove_node_T3(r, c.node, c.ball, c.tries, c.floor, ids)) << c.name;
    EXPECT_TRUE(ids.empty()) << c.name;
    EXPECT_TRUE(snapshot(s) == before) << c.name;
  }
  // A rotation of the walk is the same closed ball: accepted.
  std::vector<std::uint32_t> rotated = b;
  std::rotate(rotated.begin(), rotated.begin() + 2, rotated.end());
  zorv::dense1D<unsigned> ids;
  EXPECT_TRUE(try_remove_node_T3(r, 0, list_of(rotated), UNLIMITED_TRIES, 1e-12, ids));
  expect_removed(s, in, 0, ids);
}

TEST(NodeRemoval, NodeWithoutElementsLeavesTheKernelLocator) {
  mesh_input in = fan(6);
  in.points.push_back({5.0, 5.0});  // node 13, in no triangle
  durmont::Delaunay_T3 kernel;
  optim_test::load(kernel, in);
  const double lo[2] = {-10, -10}, hi[2] = {10, 10};
  kernel.locator.quadtree.init(lo, hi);
  for (std::uint32_t n = 0; n < kernel.node_slots(); ++n) ASSERT_TRUE(kernel.locator.quadtree.insert(n));
  quality_measurer_global<durmont::Delaunay_T3, durev::faceT3> m(kernel);
  local_remesher_T3 r(m);
  ASSERT_EQ(r.locator, &kernel.locator);
  const std::uint64_t count = kernel.locator.quadtree.count();

  // A node still held by its triangles is not without elements.
  zorv::dense1D<unsigned> empty, ids;
  EXPECT_FALSE(try_remove_node_T3(r, 0, empty, UNLIMITED_TRIES, 1e-12, ids));
  EXPECT_EQ(kernel.locator.quadtree.count(), count);

  EXPECT_TRUE(try_remove_node_T3(r, 13, empty, UNLIMITED_TRIES, 1e-12, ids));
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(kernel.locator.quadtree.count(), count - 1);
  EXPECT_EQ(kernel.node_element[13], NONE);
  EXPECT_FALSE(kernel.is_free_node(13));

  // A removal through the ball keeps the node in the tree (the caller takes it out).
  EXPECT_TRUE(try_remove_node_T3(r, 0, walked_ball(kernel, 0), UNLIMITED_TRIES, 1e-12, ids));
  EXPECT_EQ(kernel.locator.quadtree.count(), count - 1);
  EXPECT_EQ(kernel.node_element[0], NONE);
  EXPECT_TRUE(check_store(kernel).ok()) << check_store(kernel).text();
}

TEST(NodeRemoval, AllocationFailuresLeaveTheMeshValid) {
  for (const unsigned ring : {6u, 8u}) {
    for (std::uint64_t k = 1; k < 80; ++k) {
      const mesh_input in = fan(ring);
      mesh_store_T3 s;
      optim_test::load(s, in);
      measurer_T3 m(s);
      local_remesher_T3 r(m);
      const zorv::dense1D<unsigned> ball = walked_ball(s, 0);
      zorv::dense1D<unsigned> ids;
      const brindor_test::store_snapshot before = snapshot(s);
      bool removed = false;
      zorv::pexum::fail_allocation_at(k);
      try {
        removed = try_remove_node_T3(r, 0, ball, UNLIMITED_TRIES, 1e-12, ids);
      } catch (const std::bad_alloc&) {
        removed = false;
      }
      zorv::pexum::clear_allocation_failure();
      if (removed) {
        expect_removed(s, in, 0, ids);
      } else {
        EXPECT_TRUE(snapshot(s) == before) << "ring " << ring << ", failing allocation " << k;
      }
    }
  }
}

TEST(NodeRemoval, EveryInteriorNodeOfAJitteredMeshInTurn) {
  const mesh_input in = optim_test::jittered_grid(9, 8, 0.25);
  mesh_store_T3 s;
  optim_test::load(s, in);
  measurer_T3 m(s);
  local_remesher_T3 r(m);
  const std::vector<std::uint32_t> boundary = optim_test::boundary_edges(in);
  const double area = optim_test::area_of(in);
  unsigned removed = 0;
  for (std::uint32_t n = 0; n < s.node_slots(); ++n) {
    std::uint8_t closed = 0;
    const zorv::dense1D<unsigned> ball = walked_ball(s, n, &closed);
    const brindor_test::store_snapshot before = snapshot(s);
    zorv::dense1D<unsigned> ids;
    const bool ok = try_remove_node_T3(r, n, ball, UNLIMITED_TRIES, 1e-12, ids);
    if (!closed) {
      EXPECT_FALSE(ok) << "boundary node " << n;
    }
    if (ok) {
      ++removed;
      EXPECT_EQ(s.node_element[n], NONE);
      EXPECT_FALSE(held_by_live_triangle(s, n));
    } else {
      EXPECT_TRUE(snapshot(s) == before) << "node " << n;
    }
    ASSERT_TRUE(check_store(s).ok()) << "after node " << n << "\n" << check_store(s).text();
    const auto report = optim_test::check_live_mesh(s, boundary, {}, area);
    ASSERT_TRUE(report.ok()) << "after node " << n << "\n" << report.text();
  }
  EXPECT_GT(removed, 20u);
}

// ---- the cavity re-meshing ----

TEST(LocalRemesher, MergeRelabelling) {
  // Triangles round the merged nodes a = 1 and b = 2 into c.
  struct merge_case {
    std::uint32_t a, b, c;
    std::vector<std::array<std::uint32_t, 3>> in, out;
  };
  const merge_case cases[] = {
      // a into its neighbour c = b: triangles holding both go, the others take c.
      {1, 2, 2, {{1, 2, 3}, {1, 3, 4}, {5, 1, 4}, {2, 1, 6}, {7, 8, 9}}, {{2, 3, 4}, {5, 2, 4}, {7, 8, 9}}},
      // a and b into a new node c = 10.
      {1, 2, 10, {{1, 2, 3}, {1, 3, 4}, {2, 4, 5}, {10, 1, 6}}, {{10, 3, 4}, {10, 4, 5}}},
      // Nothing to merge.
      {1, 2, 2, {{3, 4, 5}}, {{3, 4, 5}}},
  };
  for (const merge_case& c : cases) {
    zorv::dense2D<unsigned> m(3, c.in.size());
    for (std::size_t j = 0; j < c.in.size(); ++j)
      for (unsigned i = 0; i < 3; ++i) m(i, j) = c.in[j][i];
    merge_nodes_in_elements_T3(c.a, c.b, c.c, m);
    ASSERT_EQ(m.cols(), c.out.size());
    for (std::size_t j = 0; j < c.out.size(); ++j)
      for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(m(i, j), c.out[j][i]);
  }
}

TEST(LocalRemesher, TemplateOnlyWhenTheMergeKeepsAMergedNode) {
  const mesh_input in = fan(6);
  mesh_store_T3 s;
  optim_test::load(s, in);
  // A new node just beside the centre.
  const double p[2] = {0.3 + 0.01, 0.0}, metric[3] = {1.0, 0.0, 1.0};
  const std::uint32_t c = add_node_T3(s, p, metric);
  measurer_T3 m(s);
  local_remesher_T3 r(m);
  const zorv::dense1D<unsigned> ball = walked_ball(s, 0);
  zorv::dense2D<unsigned> old, out;
  ASSERT_TRUE(append_columns_by_ids(s.connectivity.matrix, ball, old));
  const std::uint32_t ring[6] = {1, 2, 3, 4, 5, 6};
  zorv::dense1D<double> q;
  double score = 0.0;
  // c = b = a ring node: the ring's best triangulation (four triangles).
  ASSERT_TRUE(remesh_cavity_shape_T3(r, 0, 1, 1, ring, 1e-12, old, out, q, score));
  EXPECT_EQ(out.cols(), 4u);
  // c a new node: the ball relabelled (six triangles round c), never a template.
  ASSERT_TRUE(remesh_cavity_shape_T3(r, 0, 0, c, ring, 1e-12, old, out, q, score));
  ASSERT_EQ(out.cols(), 6u);
  for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(out(0, j), c);
  EXPECT_EQ(q.size(), 6u);
  EXPECT_EQ(score, *std::min_element(q.begin(), q.end()));
  // With w < 1 a relabelled ball of one triangle scores q^w.
  m.w = 0.5;
  zorv::dense2D<unsigned> one(3, 1);
  one(0, 0) = 0, one(1, 0) = 1, one(2, 0) = 2;
  ASSERT_TRUE(remesh_cavity_shape_T3(r, 0, 0, c, ring, 1e-12, one, out, q, score));
  EXPECT_NEAR(score, std::sqrt(q[0]), 1e-15);
  // A floor no triangle exceeds: no proposal.
  EXPECT_FALSE(remesh_cavity_shape_T3(r, 0, 0, c, ring, 1.0, old, out, q, score));
  EXPECT_EQ(score, 0.0);
}

}  // namespace

namespace {

using namespace brindor;

// The bonus variant of the triangle re-mesher: the same proposal as the shape path, its
// score multiplied by the policy's factor; the collapse-target trial sets the policy's
// reference from the ball first.
TEST(LocalRemesher, BonusMultipliesTheScoreOfTheSameProposal) {
  const optim_test::mesh_input in = fan(8);
  mesh_store_T3 s;
  optim_test::load(s, in);
  measurer_T3 m(s);
  local_remesher_T3 r(m);
  const zorv::dense1D<unsigned> ball = walked_ball(s, 0);
  zorv::dense2D<unsigned> old, plain, with_bonus;
  ASSERT_TRUE(append_columns_by_ids(s.connectivity.matrix, ball, old));
  const std::uint32_t ring[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  zorv::dense1D<double> q_plain, q_bonus;
  double shape_score = 0.0, bonus_score = 0.0;
  // A count bonus that rewards fewer triangles: base 0.5 over width 2, reference 8.
  bonus_tq counts(0.5, 1.0, 2, 0);
  counts.T1.reference = 8;
  ASSERT_TRUE(remesh_cavity_shape_T3(r, 0, 1, 1, ring, 1e-12, old, plain, q_plain, shape_score));
  ASSERT_TRUE(remesh_cavity_T3(r, counts, 0, 1, 1, ring, 1e-12, old, with_bonus, q_bonus, bonus_score));
  ASSERT_EQ(plain.cols(), 6u) << "the ring of 8 is relabelled: two triangles fewer";
  EXPECT_TRUE(std::equal(plain.data(), plain.data() + plain.size(), with_bonus.data()));
  EXPECT_EQ(bonus_score, shape_score * counts.T1.at(-2));

  // The trial with the bonus accepts the same neighbour as the shape path here.
  zorv::dense2D<unsigned> out_plain, out_bonus;
  double best_plain = 1e-12, best_bonus = 1e-12;
  std::uint32_t target_plain = NONE, target_bonus = NONE;
  const std::uint32_t tries = 8;
  ASSERT_TRUE(collapse_to_neighbor_shape_T3(r, 0, ring, tries, 1e-12, old, out_plain, q_plain, best_plain,
                                            target_plain));
  counts.T1.reference = 0;
  ASSERT_TRUE(collapse_to_neighbor_T3(r, counts, 0, ring, tries, 1e-12, old, out_bonus, q_bonus, best_bonus,
                                      target_bonus));
  EXPECT_EQ(counts.T1.reference, 0u) << "a count table alone has no patch reference to set";
  EXPECT_EQ(target_plain, target_bonus);
  EXPECT_EQ(best_bonus, best_plain * counts.T1.at(6));  // six triangles against reference 0
}

}  // namespace
