// Element geometry: doubled areas, total area over live colours, centroid and bilinear
// point, corner angles, exit edges in both modes, distances and local indices.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "measures/element_geometry.h"
#include "measures_helpers.h"

namespace {

using namespace measures_test;

constexpr double PI = 3.141592653589793;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Builds a three-row table with one column per point. Each inner list may hold at most three
// values, because the row index is advanced without a check.
zorv::dense2D<double> positions3(std::initializer_list<std::initializer_list<double>> pts) {
  zorv::dense2D<double> p(3, pts.size());
  std::size_t j = 0;
  for (const auto& q : pts) {
    std::size_t i = 0;
    for (double v : q) p(i++, j) = v;
    ++j;
  }
  return p;
}

TEST(ElementGeometry, TriangleAreas) {
  const auto pos = positions({{0, 0}, {1, 0}, {0, 1}});
  // The result is twice the area: this triangle has area 0.5 and gives 1. Exchanging two corners
  // flips the sign, while the cyclic order {1, 2, 0} below keeps it.
  EXPECT_EQ(brindor::signed_area_T3(pos, 0, 1, 2), 1.0);
  EXPECT_EQ(brindor::signed_area_T3(pos, 0, 2, 1), -1.0);
  const std::uint32_t ids[3] = {1, 2, 0};
  EXPECT_EQ(brindor::signed_area_T3(pos, ids), 1.0);
  const auto pos3 = positions3({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  EXPECT_EQ(brindor::signed_area_T3(pos3, 0, 1, 2), 1.0);
  EXPECT_EQ(brindor::signed_area_T3(pos3, 0, 2, 1), 1.0);  // unsigned in 3-D
  // A table with a single row is neither 2-D nor 3-D, and the result is 0.
  EXPECT_EQ(brindor::signed_area_T3(zorv::dense2D<double>(1, 3, 1.0), 0, 1, 2), 0.0);
}

TEST(ElementGeometry, QuadrangleAreas) {
  const auto pos = positions({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  const std::uint32_t ccw[4] = {0, 1, 2, 3}, cw[4] = {0, 3, 2, 1};
  // Doubled as for triangles, so the unit square gives 2, and -2 when its corners are listed
  // clockwise.
  EXPECT_EQ(brindor::signed_area_Q4(pos, ccw), 2.0);
  EXPECT_EQ(brindor::signed_area_Q4(pos, cw), -2.0);
  const auto flat = positions3({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  EXPECT_EQ(brindor::signed_area_Q4(flat, ccw), 2.0);
  EXPECT_EQ(brindor::area2_3D_Q4(flat.col(0), flat.col(1), flat.col(2), flat.col(3)), 2.0);
  // Folded: the split along p0p2 gives 1 + sqrt(2), the split along p1p3 gives 2 sqrt(2).
  const auto folded = positions3({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 1}});
  // The larger of the two splits is expected. Here 2 sqrt(2), about 2.83, exceeds 1 + sqrt(2),
  // about 2.41; in the next shape 1 + sqrt(2) exceeds sqrt(5), about 2.24. The two shapes thus
  // make each diagonal decide once.
  const double s13 = 2.0 * std::sqrt(2.0);
  EXPECT_NEAR(brindor::area2_3D_Q4(folded.col(0), folded.col(1), folded.col(2), folded.col(3)), s13, 1e-15);
  EXPECT_NEAR(brindor::signed_area_Q4(folded, ccw), s13, 1e-15);
  // p3 over the diagonal p0p2: split p0p2 gives 1 + sqrt(2), split p1p3 sqrt(5).
  const auto folded02 = positions3({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.5, 0.5, 1}});
  EXPECT_NEAR(brindor::area2_3D_Q4(folded02.col(0), folded02.col(1), folded02.col(2), folded02.col(3)),
              1.0 + std::sqrt(2.0), 1e-15);
}

TEST(ElementGeometry, TotalAreaCountsLiveTriangles) {
  const auto pos = positions({{0, 0}, {1, 0}, {0, 1}, {1, 1}});
  // Only slots 0 and 1 are live, each with doubled area 1, hence 2. Slot 2 is removed, slot 3 has
  // no subdomain, and slot 4 lies past the end of the colour list; being clockwise, it would lower
  // the sum to 1 if it were counted.
  const auto conn = connectivity(3, {{0, 1, 2}, {1, 3, 2}, {0, 1, 2}, {0, 1, 2}, {0, 2, 1}});
  const auto cols = colors({0, 3, durev::REMOVED_COLOR, durev::NO_SUBDOMAIN});  // slot 4 has no colour
  EXPECT_EQ(brindor::total_area_T3(pos, conn, cols), 2.0);
  EXPECT_EQ(brindor::total_area_T3(pos, zorv::dense2D<std::uint32_t>(3, 0), cols), 0.0);
}

TEST(ElementGeometry, CentroidAndBilinearPoint) {
  const auto pos = positions({{0, 0}, {2, 0}, {3, 2}, {0, 1}});
  const std::uint32_t ids[4] = {0, 1, 2, 3};
  double c[2];
  brindor::centroid_Q4(pos, ids, c);
  // The centroid is the mean of the four corners, (0 + 2 + 3 + 0) / 4 = 1.25, not the centre of
  // the area.
  EXPECT_EQ(c[0], 1.25);
  EXPECT_EQ(c[1], 0.75);
  double p[2];
  // Reference coordinates run from -1 to 1 in both directions, with the corners in the order of
  // the element's nodes.
  const double corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int i = 0; i < 4; ++i) {
    brindor::bilinear_point_Q4(pos, ids, corners[i][0], corners[i][1], p);
    EXPECT_EQ(p[0], pos(0, i)) << i;  // exact: the other weights are 0
    EXPECT_EQ(p[1], pos(1, i)) << i;
  }
  // At the reference origin each corner weighs 1/4, so the point coincides with the centroid
  // above.
  brindor::bilinear_point_Q4(pos, ids, 0.0, 0.0, p);
  EXPECT_EQ(p[0], 1.25);
  EXPECT_EQ(p[1], 0.75);
  brindor::bilinear_point_Q4(pos, ids, 1.0, 0.0, p);  // middle of edge 1-2
  EXPECT_EQ(p[0], 2.5);
  EXPECT_EQ(p[1], 1.0);
}

TEST(ElementGeometry, VertexAngles) {
  const auto pos = positions({{0, 0}, {1, 0}, {0, 1}});
  const std::uint32_t ccw[3] = {0, 1, 2}, cw[3] = {0, 2, 1};
  EXPECT_NEAR(brindor::vertex_angle_T3(pos, ccw, 0), PI / 2, 1e-15);
  // In 2-D the angle carries the orientation of the triangle, so the clockwise order gives a
  // negative value. In 3-D, at the end of this test, the same order gives a positive one.
  EXPECT_NEAR(brindor::vertex_angle_T3(pos, cw, 0), -PI / 2, 1e-15);
  EXPECT_NEAR(brindor::vertex_angle_T3(pos, ccw, 1), PI / 4, 1e-15);
  const auto pos3 = positions3({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  EXPECT_NEAR(brindor::vertex_angle_T3(pos3, cw, 0), PI / 2, 1e-15);
}

// The two modes are the expected edges for the last argument of find_exit_edge_bary_T3: bary_mode
// for true, height_mode for false.
struct exit_case {
  const char* name;
  double x, y;
  std::int32_t bary_mode, height_mode;
};

// Edge i lies opposite corner i. On this triangle the barycentric coordinates are (1 - x - y, x,
// y), so (1,1) gives (-1, 1, 1) and leaves through edge 0, while a negative x points to edge 1.
TEST(ElementGeometry, ExitEdges) {
  const auto pos = positions({{0, 0}, {1, 0}, {0, 1}});
  const std::uint32_t ids[3] = {0, 1, 2};
  const exit_case cases[] = {
      {"inside", 0.2, 0.2, brindor::EXIT_INSIDE, brindor::EXIT_INSIDE},
      {"on a corner", 0.0, 0.0, brindor::EXIT_INSIDE, brindor::EXIT_INSIDE},
      {"(1, 1)", 1.0, 1.0, 0, 0},
      {"beyond edge 1 (x < 0)", -0.5, 0.3, 1, 1},
      {"beyond edge 2 (y < 0)", 0.3, -0.5, 2, 2},
      {"far beyond edge 0", 2.0, 2.0, 0, 0},
  };
  for (const auto& k : cases) {
    const double p[2] = {k.x, k.y};
    double b[2];
    EXPECT_EQ(brindor::find_exit_edge_bary_T3(pos, ids, p, b, 1e-12, true), k.bary_mode) << k.name;
    EXPECT_EQ(brindor::find_exit_edge_bary_T3(pos, ids, p, b, 1e-12, false), k.height_mode) << k.name;
  }
  // Both l0 and l1 equally negative: edge 0 is chosen.
  const auto sym = positions({{1, 0}, {0, 1}, {0, 0}});
  const double p[2] = {-1.0, -1.0};
  double b[2];
  // On this triangle the first two coordinates are x and y, so the point gives (-1, -1, 3) and the
  // tie goes to the lower index.
  EXPECT_EQ(brindor::find_exit_edge_bary_T3(sym, ids, p, b, 1e-12, true), 0);
  EXPECT_EQ(b[0], b[1]);
  const auto flat = positions({{0, 0}, {1, 0}, {2, 0}});
  EXPECT_EQ(brindor::find_exit_edge_bary_T3(flat, ids, p, b, 1e-12, true), brindor::EXIT_DEGENERATE);
  const auto cw = positions({{0, 0}, {0, 1}, {1, 0}});
  // With the flag false, a clockwise triangle is reported as degenerate although its area is not
  // zero.
  EXPECT_EQ(brindor::find_exit_edge_bary_T3(cw, ids, p, b, 1e-12, false), brindor::EXIT_DEGENERATE);
  const double bad[2] = {NaN, 0.5};
  // A NaN coordinate must not end up as "inside" or as an edge number.
  EXPECT_EQ(brindor::find_exit_edge_bary_T3(pos, ids, bad, b, 1e-12, true), brindor::EXIT_DEGENERATE);
}

TEST(ElementGeometry, Distances) {
  const auto pos = positions({{0, 0}, {3, 4}});
  EXPECT_EQ(brindor::sqr_distance(pos, 0, 1), 25.0);
  const auto pos3 = positions3({{0, 0, 0}, {1, 2, 2}});
  EXPECT_EQ(brindor::sqr_distance(pos3, 0, 1), 9.0);
  // Four rows is not a supported dimension, and the distance is reported as 0.
  EXPECT_EQ(brindor::sqr_distance(zorv::dense2D<double>(4, 2, 1.0), 0, 1), 0.0);

  struct seg_case {
    double qx, qy, d2, t;
  };
  // The parameter t is clamped to the segment from (0,0) to (2,0): the point (3,0) projects to
  // 1.5, is held at 1 and lies at squared distance 1 from the end.
  const seg_case cases[] = {{1, 1, 1, 0.5}, {-1, 0, 1, 0}, {3, 0, 1, 1}, {1.5, 1, 1, 0.75}, {0, 0, 0, 0}, {2, 0, 0, 1}};
  const double s[2] = {0, 0}, e[2] = {2, 0};
  for (const auto& k : cases) {
    const double q[2] = {k.qx, k.qy};
    // Starts outside the range 0 to 1, so a call that failed to write t would be noticed.
    double t = -1.0;
    EXPECT_EQ(brindor::sqr_distance_to_segment(s, e, q, t), k.d2) << k.qx << " " << k.qy;
    EXPECT_EQ(t, k.t) << k.qx << " " << k.qy;
  }
}

TEST(ElementGeometry, TriangleLengths3DAndLocalIndex) {
  const double a[3] = {3, 0, 0}, b[3] = {0, 4, 0};
  double l[3];
  // a and b are edge vectors from a common corner. The return value is the length of their cross
  // product, 3 * 4 = 12, twice the area. The lengths are ordered |a - b| = 5, |b| = 4, |a| = 3.
  EXPECT_EQ(brindor::triangle_lengths_area_3D(a, b, l), 12.0);
  EXPECT_EQ(l[0], 5.0);
  EXPECT_EQ(l[1], 4.0);
  EXPECT_EQ(l[2], 3.0);
  const std::uint32_t ids[4] = {7, 3, 9, 3};
  // Node 3 occurs at positions 1 and 3, and the first one is returned. A node that is absent gives
  // NO_NODE.
  EXPECT_EQ(brindor::local_index_Q4(3, ids), 1u);
  EXPECT_EQ(brindor::local_index_Q4(9, ids), 2u);
  EXPECT_EQ(brindor::local_index_Q4(4, ids), durev::NO_NODE);
}

}  // namespace
