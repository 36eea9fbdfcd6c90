// The mesh-invariant checker itself: it passes good meshes and names each kind of fault.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/mesh_checker.h"

namespace {

using brindor_test::check_mesh;
using brindor_test::mesh_arrays;
using brindor_test::NONE;

// Unit square split into two counter-clockwise triangles (3 rows: side k opposite node k).
const std::vector<double> square = {0, 0, 1, 0, 1, 1, 0, 1};
const std::vector<std::uint32_t> boundary = {0, 1, 1, 2, 2, 3, 3, 0};

struct checker_case {
  const char* name;
  std::vector<double> pos;
  std::vector<std::uint32_t> elements;
  std::size_t rows;
  std::vector<std::uint32_t> neighbors;
  double area;
  const char* expected_failure;  // nullptr: passes
};

TEST(MeshChecker, CasesTable) {
  const checker_case cases[] = {
      {"two triangles", square, {0, 1, 2, 0, 2, 3}, 3, {NONE, 1, NONE, NONE, NONE, 0}, 1.0, nullptr},
      {"one quad", square, {0, 1, 2, 3}, 4, {NONE, NONE, NONE, NONE}, 1.0, nullptr},
      {"mixed rows", square, {0, 1, 2, NONE, 0, 2, 3, NONE}, 4, {NONE, 1, NONE, NONE, NONE, NONE, 0, NONE}, 1.0,
       nullptr},
      {"clockwise", square, {0, 2, 1, 0, 3, 2}, 3, {}, 1.0, "counter-clockwise"},
      {"same orientation", square, {0, 1, 2, 2, 0, 3}, 3, {}, -1.0, "same orientation"},
      {"bad neighbour", square, {0, 1, 2, 0, 2, 3}, 3, {NONE, NONE, NONE, NONE, NONE, 0}, 1.0, "neighbour"},
      {"id out of range", square, {0, 1, 9, 0, 2, 3}, 3, {}, -1.0, "out of range"},
      {"missing area", square, {0, 1, 2}, 3, {}, 1.0, "area"},
      {"non-convex quad", {0, 0, 2, 0, 0.5, 0.5, 0, 2}, {0, 1, 2, 3}, 4, {}, -1.0, "convex"},
  };
  for (const checker_case& c : cases) {
    mesh_arrays m;
    m.pos = c.pos;
    m.elements = c.elements;
    m.rows = c.rows;
    m.neighbors = c.neighbors;
    if (c.pos == square) m.boundary = boundary;
    brindor_test::check_options o;
    o.expected_area = c.area;
    const auto r = check_mesh(m, o);
    if (c.expected_failure == nullptr) {
      EXPECT_TRUE(r.ok()) << c.name << ":\n" << r.text();
    } else {
      EXPECT_NE(r.text().find(c.expected_failure), std::string::npos) << c.name << ":\n" << r.text();
    }
  }
}

TEST(MeshChecker, LostBoundaryEdgeIsReported) {
  mesh_arrays m;
  m.pos = square;
  const std::vector<std::uint32_t> tri = {0, 1, 2};
  m.elements = tri;
  m.rows = 3;
  m.boundary = boundary;
  const auto r = check_mesh(m);
  EXPECT_NE(r.text().find("boundary edge (2,3)"), std::string::npos) << r.text();
  EXPECT_NE(r.text().find("edge (0,2) lies on the mesh boundary"), std::string::npos) << r.text();
}

TEST(MeshChecker, BitwiseEqualSeesSignedZero) {
  const std::vector<double> a = {0.0, 1.0}, b = {-0.0, 1.0}, same = {0.0, 1.0};
  EXPECT_FALSE(brindor_test::bitwise_equal(a, b));
  EXPECT_TRUE(brindor_test::bitwise_equal(a, same));
  EXPECT_FALSE(brindor_test::bitwise_equal(a, std::vector<double>{0.0}));
  const std::vector<std::uint32_t> u = {1, 2}, v = {1, 2}, w = {1, 3};
  EXPECT_TRUE(brindor_test::bitwise_equal(u, v));
  EXPECT_FALSE(brindor_test::bitwise_equal(u, w));
}

// Faults that a conforming-looking mesh can hide, each found without the domain's area or
// boundary: the failure names it, and a sound mesh of the same points passes.
struct hidden_fault_case {
  const char* name;
  std::vector<double> pos;
  std::vector<std::uint32_t> elements;
  std::size_t rows;
  std::size_t nodes_used_from;
  const char* expected_failure;  // nullptr: passes
};

TEST(MeshChecker, HiddenFaultsTable) {
  // A triangle over (0,0)-(2,0) and three triangles under it that split that edge at (1,0).
  const std::vector<double> t_pos = {0, 0, 2, 0, 1, 1, 1, 0, 0, -1, 2, -1};
  // The unit square's two triangles, each with nodes of its own along the diagonal.
  const std::vector<double> seam_pos = {0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 1};
  // Two triangles that share no node but cover (0.2, 0.2)-(0.5, 0.5) twice.
  const std::vector<double> overlap_pos = {0, 0, 1, 0, 0, 1, 0.2, 0.2, 1.2, 0.2, 0.2, 1.2};
  // A quadrangle with a reflex corner at node 2, a small triangle inside it and one in the
  // notch outside the reflex corner.
  const std::vector<double> dart_pos = {0, 0, 2, 0, 0.5, 0.5, 0, 2, 1, 1, 0.3, 0.2, 0.6, 0.2, 0.3, 0.4};
  const std::size_t ALL = 0, NO_CHECK = std::numeric_limits<std::size_t>::max();
  const hidden_fault_case cases[] = {
      {"T-junction", t_pos, {0, 1, 2, 0, 4, 3, 3, 4, 5, 3, 5, 1}, 3, NO_CHECK, "T-junction"},
      {"split edge done right", t_pos, {0, 3, 2, 3, 1, 2, 0, 4, 3, 3, 4, 5, 3, 5, 1}, 3, ALL, nullptr},
      {"seam of coincident nodes", seam_pos, {0, 1, 2, 4, 5, 3}, 3, NO_CHECK, "coincide"},
      {"overlapping triangles", overlap_pos, {0, 1, 2, 3, 4, 5}, 3, NO_CHECK, "overlap"},
      {"disjoint triangles", {0, 0, 1, 0, 0, 1, 2, 0, 3, 0, 2, 1}, {0, 1, 2, 3, 4, 5}, 3, NO_CHECK, nullptr},
      {"triangles meeting at a corner", {0, 0, 1, 0, 0, 1, 2, 0, 2, 1}, {0, 1, 2, 1, 3, 4}, 3, ALL, nullptr},
      {"triangle inside a dart", dart_pos, {0, 1, 2, 3, 5, 6, 7, NONE}, 4, NO_CHECK, "overlap"},
      {"triangle in a dart's notch", dart_pos, {0, 1, 2, 3, 2, 1, 4, NONE}, 4, NO_CHECK, nullptr},
      {"node in no element", {0, 0, 1, 0, 0, 1, 5, 5}, {0, 1, 2}, 3, ALL, "node 3 is in no element"},
      {"free caller point below the limit", {0, 0, 1, 0, 0, 1, 5, 5}, {0, 1, 2}, 3, 4, nullptr},
  };
  for (const hidden_fault_case& c : cases) {
    mesh_arrays m;
    m.pos = c.pos;
    m.elements = c.elements;
    m.rows = c.rows;
    brindor_test::check_options o;
    o.convex_quads = false;
    o.nodes_used_from = c.nodes_used_from;
    const auto r = check_mesh(m, o);
    if (c.expected_failure == nullptr) {
      EXPECT_TRUE(r.ok()) << c.name << ":\n" << r.text();
    } else {
      EXPECT_NE(r.text().find(c.expected_failure), std::string::npos) << c.name << ":\n" << r.text();
    }
  }
}

TEST(MeshChecker, TableSizeMismatchStopsTheCheck) {
  // A neighbour table one entry short: reported alone, nothing read past its end (the
  // sanitizers would see it).
  const std::vector<std::uint32_t> tris = {0, 1, 2, 0, 2, 3};
  const std::vector<std::uint32_t> short_neighbors = {NONE, 1, NONE, NONE, NONE};
  mesh_arrays m;
  m.pos = square;
  m.elements = tris;
  m.rows = 3;
  m.neighbors = short_neighbors;
  const auto r = check_mesh(m);
  ASSERT_EQ(r.failures.size(), 1u) << r.text();
  EXPECT_NE(r.text().find("neighbour table has 5 entries for 6"), std::string::npos) << r.text();
  // Connectivity that is no whole number of columns.
  const std::vector<std::uint32_t> ragged = {0, 1, 2, 0};
  m.elements = ragged;
  m.neighbors = {};
  const auto q = check_mesh(m);
  ASSERT_EQ(q.failures.size(), 1u) << q.text();
  EXPECT_NE(q.text().find("not whole columns"), std::string::npos);
  EXPECT_FALSE(brindor_test::check_neighbors(tris, 3, short_neighbors).ok());
}

TEST(MeshChecker, NeighboursAreRebuiltWhateverTheOrientation) {
  // The square's two triangles, counter-clockwise and clockwise: side 1 of the first
  // (opposite node 1) and side 2 of the second are the diagonal.
  const std::vector<std::uint32_t> ccw = {0, 1, 2, 0, 2, 3}, cw = {0, 2, 1, 0, 3, 2};
  EXPECT_EQ(brindor_test::rebuild_neighbors(ccw, 3), (std::vector<std::uint32_t>{NONE, 1, NONE, NONE, NONE, 0}));
  EXPECT_EQ(brindor_test::rebuild_neighbors(cw, 3), (std::vector<std::uint32_t>{NONE, NONE, 1, NONE, 0, NONE}));
  // Two quadrangles in a row (4 rows) and a triangle on top: quadrangle sides join nodes
  // k and k + 1; the triangle's fourth entry stays NONE.
  const std::vector<std::uint32_t> mixed = {0, 1, 4, 3, 1, 2, 5, 4, 3, 4, 6, NONE};
  EXPECT_EQ(brindor_test::rebuild_neighbors(mixed, 4),
            (std::vector<std::uint32_t>{NONE, 1, 2, NONE, NONE, NONE, NONE, 0, NONE, NONE, 0, NONE}));
  std::vector<std::uint32_t> wrong = brindor_test::rebuild_neighbors(mixed, 4);
  wrong[1] = 2;
  const auto r = brindor_test::check_neighbors(mixed, 4, wrong);
  ASSERT_EQ(r.failures.size(), 1u) << r.text();
  EXPECT_NE(r.text().find("element 0 side 1 neighbour 2, rebuilt 1"), std::string::npos) << r.text();
  // A side of three elements pairs none of them.
  const std::vector<std::uint32_t> fan = {0, 1, 2, 1, 0, 3, 0, 1, 4};
  EXPECT_EQ(brindor_test::rebuild_neighbors(fan, 3), std::vector<std::uint32_t>(9, NONE));
}

}  // namespace
