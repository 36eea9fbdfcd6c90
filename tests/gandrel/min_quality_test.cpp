// Smallest element quality of triangle and mixed meshes: the value and its element, the
// sign of clockwise elements, and the failures (kind, shape, ids, empty mesh).
#include <gtest/gtest.h>

#include <limits>

#include "gandrel/min_quality.h"
#include "test_arrays.h"

namespace {

using namespace gandrel_test;
using zorv::element_type;
using zorv::gandrel::min_quality;

// Nodes 0 to 3 are the corners of the unit square, counter-clockwise. Node 4 lies to the right of
// edge 1-2, so {1, 4, 2} is a counter-clockwise triangle outside the square.
const zorv::dense2D<double> square = columns<double>(2, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 0.5}});

TEST(MinQuality, TriangleMesh) {
  // Neither start value is an expected result, so the checks show that the call wrote both.
  double q = -5.0;
  std::uint32_t e = 7;
  // Right isosceles triangles (0.7174...) and a thinner one.
  ASSERT_EQ(min_quality(square, ids(3, {{0, 1, 2}, {0, 2, 3}, {1, 4, 2}}), element_type::T3, q, e), 0);
  EXPECT_NEAR(q, 0.7174389352143008, 2.3e-16);
  EXPECT_EQ(e, 0u);  // first of the equal minima
  // {0, 3, 2} is the triangle {0, 2, 3} walked the other way: same shape, negative sign. The
  // signed value decides the minimum, so element 1 wins.
  ASSERT_EQ(min_quality(square, ids(3, {{0, 1, 2}, {0, 3, 2}}), element_type::T3, q, e), 0);
  EXPECT_NEAR(q, -0.7174389352143008, 2.3e-16);  // clockwise second triangle
  EXPECT_EQ(e, 1u);
}

TEST(MinQuality, MixedMesh) {
  double q;
  std::uint32_t e;
  // In a mixed mesh, N in the last row makes the column a triangle, and a column of N is no
  // element.
  ASSERT_EQ(min_quality(square, ids(4, {{0, 1, 2, 3}, {1, 4, 2, N}, {N, N, N, N}}), element_type::mixed, q, e), 0);
  EXPECT_LT(q, 1.0);
  EXPECT_EQ(e, 1u);
  ASSERT_EQ(min_quality(square, ids(4, {{0, 1, 2, 3}}), element_type::mixed, q, e), 0);
  EXPECT_NEAR(q, 1.0, 2.3e-16);
}

TEST(MinQuality, DegenerateGivesZero) {
  const auto pos = columns<double>(2, {{0, 0}, {1, 0}, {std::numeric_limits<double>::quiet_NaN(), 1}, {2, 0}});
  double q;
  std::uint32_t e;
  ASSERT_EQ(min_quality(pos, ids(3, {{0, 1, 3}}), element_type::T3, q, e), 0);
  EXPECT_EQ(q, 0.0);
  // Node 2 has a NaN coordinate. The result must be a plain 0, as NaN would fail the comparison.
  ASSERT_EQ(min_quality(pos, ids(3, {{0, 1, 2}}), element_type::T3, q, e), 0);
  EXPECT_EQ(q, 0.0);
}

TEST(MinQuality, Failures) {
  struct failure_case {
    const char* name;
    zorv::dense2D<std::uint32_t> conn;
    element_type kind;
  };
  const failure_case cases[] = {
      {"empty mesh", zorv::dense2D<std::uint32_t>(3, 0), element_type::T3},
      {"only non-elements", ids(3, {{N, 0, 1}}), element_type::T3},
      {"id out of range", ids(3, {{0, 1, 9}}), element_type::T3},
      {"rows do not fit the kind", ids(4, {{0, 1, 2, 3}}), element_type::T3},
      {"edge kind", ids(2, {{0, 1}}), element_type::E2},
  };
  for (const auto& k : cases) {
    // Both outputs start at 3, so a failing call must reset them to 0 and N.
    double q = 3.0;
    std::uint32_t e = 3;
    EXPECT_LT(min_quality(square, k.conn, k.kind, q, e), 0) << k.name;
    EXPECT_EQ(q, 0.0) << k.name;
    EXPECT_EQ(e, N) << k.name;
  }
  double q;
  std::uint32_t e;
  EXPECT_LT(min_quality(zorv::dense2D<double>(1, 5), ids(3, {{0, 1, 2}}), element_type::T3, q, e), 0);
}

}  // namespace
