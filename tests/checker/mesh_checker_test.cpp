// The mesh-invariant checker itself: it passes good meshes and names each kind of fault.
#include <gtest/gtest.h>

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
  const std::vector<double> a = {0.0, 1.0}, b = {-0.0, 1.0};
  EXPECT_FALSE(brindor_test::bitwise_equal(a, b));
  EXPECT_TRUE(brindor_test::bitwise_equal(a, a));
}

}  // namespace
