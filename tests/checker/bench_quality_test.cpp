// Tests of the benchmark's quality module (bench/mesh_quality.h): the angle quality eta and the
// shape quality of single elements, the metric mapping and metric lengths, the grading of small
// meshes, and the readers of Triangle's .node/.ele files and Gmsh's .msh 2.2 ASCII files.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "bench/mesh_quality.h"

namespace {

using brindor_bench::metric_field;
using brindor_bench::plain_mesh;
using brindor_bench::point;

// Absolute tolerance for results of order 1. Double rounding near 1 is about 2e-16, so a few dozen
// operations still fit, while a wrong formula does not. Checks that need more room give their own
// tolerance.
constexpr double TIGHT = 1e-12;

// Unit-side rhombus, counter-clockwise for angles between 0 and 180 degrees. The first and third
// corners have the given angle, the other two its supplement. For 60 the corners are (0, 0), (1,
// 0), (1.5, 0.866), (0.5, 0.866).
std::array<point, 4> rhombus(double degrees) {
  const double a = degrees * brindor_bench::PI / 180.0;
  return {point{0, 0}, point{1, 0}, point{1 + std::cos(a), std::sin(a)}, point{std::cos(a), std::sin(a)}};
}

struct eta_case {
  const char* name;
  std::array<point, 4> corners;
  double eta;
};

TEST(BenchQuality, EtaOfQuadrangles) {
  // The expected values follow the corner farthest from a right angle, so the 3 x 1 rectangle
  // scores as high as the square: side ratios do not count. Eta stops at 0 and does not go
  // negative for bad corners.
  const eta_case cases[] = {
      {"unit square", {point{0, 0}, point{1, 0}, point{1, 1}, point{0, 1}}, 1.0},
      {"rectangle 3 x 1", {point{0, 0}, point{3, 0}, point{3, 1}, point{0, 1}}, 1.0},
      // Corners of 60 and 120 degrees: 1 - (2/pi)(pi/6).
      {"rhombus 60", rhombus(60.0), 2.0 / 3.0},
      // Corners of 30 and 150 degrees: 1 - (2/pi)(pi/3).
      {"rhombus 30", rhombus(30.0), 1.0 / 3.0},
      // A reflex corner (270 degrees) gives 0.
      {"dart", {point{0, 0}, point{2, 0}, point{1, 1}, point{1, 3}}, 0.0},
      // Clockwise order reads every corner as reflex.
      {"clockwise square", {point{0, 0}, point{0, 1}, point{1, 1}, point{1, 0}}, 0.0},
  };
  for (const eta_case& c : cases) EXPECT_NEAR(brindor_bench::eta_quadrangle(c.corners), c.eta, TIGHT) << c.name;
}

TEST(BenchQuality, ShapeQualityOfSingleElements) {
  // Height of the equilateral triangle of side 1, the shape that scores 1.
  const double s = std::sqrt(3.0) / 2.0;
  EXPECT_NEAR(brindor_bench::shape_quality_triangle({0, 0}, {1, 0}, {0.5, s}), 1.0, TIGHT);
  // Same triangle with two corners swapped: the quality carries the sign of the orientation, so
  // callers must know which way their elements turn.
  EXPECT_NEAR(brindor_bench::shape_quality_triangle({0, 0}, {0.5, s}, {1, 0}), -1.0, TIGHT);
  // Exact comparison: with these small integer coordinates the area of a flat triangle is exactly
  // 0.
  EXPECT_EQ(brindor_bench::shape_quality_triangle({0, 0}, {1, 0}, {2, 0}), 0.0);
  // All three corners coincide, so the side lengths are 0 too. The result must be a plain 0,
  // because a NaN from 0 / 0 would fail the comparison.
  EXPECT_EQ(brindor_bench::shape_quality_triangle({0, 0}, {0, 0}, {0, 0}), 0.0);
  // Right isosceles triangle: 2 sqrt 3 / (sqrt 2 (2 + sqrt 2)).
  EXPECT_NEAR(brindor_bench::shape_quality_triangle({0, 0}, {1, 0}, {0, 1}),
              2.0 * std::sqrt(3.0) / (std::sqrt(2.0) * (2.0 + std::sqrt(2.0))), TIGHT);
  EXPECT_NEAR(brindor_bench::shape_quality_quadrangle({point{0, 0}, point{1, 0}, point{1, 1}, point{0, 1}}), 1.0,
              TIGHT);
  // Only the sign is checked. The same dart has eta 0, so the shape quality tells a reflex
  // quadrangle from a merely poor one where eta does not.
  EXPECT_LT(brindor_bench::shape_quality_quadrangle({point{0, 0}, point{2, 0}, point{1, 1}, point{1, 3}}), 0.0);
}

// A bin owns its lower bound: 0.005 falls in bin 0 but 0.01 in bin 1. The last bin also takes its
// upper bound, so a perfect 1.0 lands in bin 10. Negative values and NaN get SHAPE_BINS, meaning
// no bin. NaN needs care, as every ordered comparison with it is false.
TEST(BenchQuality, ShapeBinsCloseTheLastBin) {
  EXPECT_EQ(brindor_bench::shape_bin(0.0), 0u);
  EXPECT_EQ(brindor_bench::shape_bin(0.005), 0u);
  EXPECT_EQ(brindor_bench::shape_bin(0.01), 1u);
  EXPECT_EQ(brindor_bench::shape_bin(0.95), 10u);
  EXPECT_EQ(brindor_bench::shape_bin(1.0), 10u);
  EXPECT_EQ(brindor_bench::shape_bin(-0.1), brindor_bench::SHAPE_BINS);
  EXPECT_EQ(brindor_bench::shape_bin(NAN), brindor_bench::SHAPE_BINS);
}

TEST(BenchQuality, RotatedMetricHasItsSizesAlongItsAxes) {
  // At 30 degrees the sine and cosine differ, so mixing them up shows; at 45 degrees it would not.
  const double theta = brindor_bench::PI / 6.0;
  const brindor_bench::metric2 m = brindor_bench::rotated_metric(0.002, 0.02, theta);
  const metric_field f = metric_field::constant(m);
  // One step of the requested size along each axis must measure 1. If the two sizes were
  // exchanged, this vector would measure 0.002 / 0.02 = 0.1 and the one across 10.
  const point along = {0.002 * std::cos(theta), 0.002 * std::sin(theta)};
  const point across = {-0.02 * std::sin(theta), 0.02 * std::cos(theta)};
  EXPECT_NEAR(brindor_bench::metric_length(f, {0, 0}, along), 1.0, 1e-9);
  EXPECT_NEAR(brindor_bench::metric_length(f, {0, 0}, across), 1.0, 1e-9);
  // The mapped vectors are as long as the metric says.
  EXPECT_NEAR(brindor_bench::norm(brindor_bench::metric_map(m, along)), 1.0, 1e-9);
}

TEST(BenchQuality, LayerMetricLengths) {
  const double h0 = 1e-3, h1 = 5e-2;
  const metric_field f = metric_field::layer(0.05, h0, h1);
  // Along the layer the size is the first parameter at any height: 0.05 / 0.05 = 1, here at y =
  // 0.7.
  EXPECT_NEAR(brindor_bench::metric_length(f, {0.3, 0.7}, {0.35, 0.7}), 1.0, 1e-12);
  // Across the layer the length is log(h(y) / h0) / (h1 - h0): the height of length 1.
  const double b = h1 - h0;
  // Solves log(h(y) / h0) / b = 1 with h(y) = h0 + b y. Here b = 0.049, so y1 is about 0.001025.
  // Taking the size as h0 all the way up would give 1.025, well outside the 1e-3 allowed below.
  const double y1 = h0 * (std::exp(b) - 1.0) / b;
  EXPECT_NEAR(brindor_bench::metric_length(f, {0.5, 0.0}, {0.5, y1}), 1.0, 1e-3);
}

TEST(BenchQuality, MetricFieldTextRoundTrip) {
  metric_field f;
  // ASSERT stops the test here, since the checks after it read the parsed field.
  ASSERT_TRUE(metric_field::parse("layer:0.05,0.001,0.05", f));
  EXPECT_EQ(f.type, metric_field::kind::layer);
  metric_field g;
  ASSERT_TRUE(metric_field::parse(f.text(), g));
  // The texts are compared, so a field written out and read back must print the same.
  EXPECT_EQ(g.text(), f.text());
  ASSERT_TRUE(metric_field::parse("const:4,0,1", f));
  EXPECT_EQ(f.value.m11, 4.0);
  // "none" is valid input that leaves no metric, unlike the rejected texts below. The field held a
  // constant metric before, so parsing must also clear that.
  ASSERT_TRUE(metric_field::parse("none", f));
  EXPECT_FALSE(f.given());
  // In order: empty, a value missing, a matrix that is not positive definite (1 * 1 - 2 * 2 = -3),
  // a zero size, a value that is no number, an unknown kind, and NaN.
  for (const char* bad : {"", "const:1,0", "const:1,2,1", "layer:0,1,1", "const:1,x,1", "disk:1,0,1", "const:1,0,nan"})
    EXPECT_FALSE(metric_field::parse(bad, f)) << bad;
}

// A 2 x 2 grid of unit squares, given counter-clockwise or clockwise.
plain_mesh grid_2x2(bool clockwise) {
  plain_mesh m;
  // Points go row by row with x fastest, so point (i, j) has index 3 j + i. The corner indices
  // below rely on this order.
  for (int j = 0; j <= 2; ++j)
    for (int i = 0; i <= 2; ++i) m.points.push_back({static_cast<double>(i), static_cast<double>(j)});
  for (std::uint32_t j = 0; j < 2; ++j)
    for (std::uint32_t i = 0; i < 2; ++i) {
      // Lower left corner of the cell; a + 1 is to its right and a + 3 above it. The upper right
      // cell has a = 4 and reads 4, 5, 8, 7 counter-clockwise.
      const std::uint32_t a = 3 * j + i;
      if (clockwise) {
        m.quadrangles.push_back({a, a + 3, a + 4, a + 1});
      } else {
        m.quadrangles.push_back({a, a + 1, a + 4, a + 3});
      }
    }
  return m;
}

TEST(BenchQuality, GradeOfAGridEitherOrientation) {
  // A single clockwise square has eta 0 and a negatively oriented triangle a negative shape, yet a
  // whole mesh given clockwise must grade like its mirror. So grade_mesh has to allow for the
  // orientation.
  for (bool clockwise : {false, true}) {
    const brindor_bench::quality_summary q = brindor_bench::grade_mesh(grid_2x2(clockwise), metric_field());
    EXPECT_EQ(q.quadrangles, 4u);
    EXPECT_NEAR(q.shape_avg, 1.0, TIGHT);
    EXPECT_NEAR(q.eta_avg, 1.0, TIGHT);
    EXPECT_NEAR(q.eta_min, 1.0, TIGHT);
    EXPECT_EQ(q.eta_poor_share, 0.0);
    EXPECT_EQ(q.shape_hits[10], 4u);
    EXPECT_EQ(q.eta_hits[9], 4u);
    EXPECT_EQ(q.edges, 0u);  // no metric, no edge figures
  }
}

TEST(BenchQuality, GradeInAMetric) {
  // Rectangles 1 wide and 2 high under diag(4, 1): squares of side 2 in the metric.
  plain_mesh m = grid_2x2(false);
  // Under diag(4, 1) a width of 1 measures sqrt 4 * 1 = 2 and a height of 2 measures 2.
  for (point& p : m.points) p.y *= 2.0;
  const brindor_bench::quality_summary q = brindor_bench::grade_mesh(m, metric_field::constant({4.0, 0.0, 1.0}));
  EXPECT_NEAR(q.shape_avg, 1.0, TIGHT);
  EXPECT_NEAR(q.eta_avg, 1.0, TIGHT);
  // Shared edges count once: 3 rows of 2 plus 3 columns of 2. Counting the sides of each element
  // would give 16.
  EXPECT_EQ(q.edges, 12u);
  EXPECT_NEAR(q.length_mean, 2.0, TIGHT);
  EXPECT_NEAR(q.length_sd, 0.0, 1e-9);
  EXPECT_EQ(q.length_in_share, 0.0);  // 2 is outside [1/sqrt 2, sqrt 2]
}

TEST(BenchQuality, GradeOfAMixedMesh) {
  // A unit square and an equilateral triangle on its top side.
  plain_mesh m;
  m.points = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 1 + std::sqrt(3.0) / 2.0}};
  m.quadrangles.push_back({0, 1, 2, 3});
  // Runs along the square's top side from left to right and then to the apex, so it is
  // counter-clockwise like the quadrangle.
  m.triangles.push_back({3, 2, 4});
  const brindor_bench::quality_summary q = brindor_bench::grade_mesh(m, metric_field());
  EXPECT_EQ(q.elements(), 2u);
  EXPECT_NEAR(q.shape_min, 1.0, TIGHT);
  EXPECT_EQ(q.shape_below, 0u);
}

std::string write_file(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + "/" + name;
  // The unnamed stream closes at the end of this statement, so the text is on disk before the
  // caller opens the path. An existing file of that name is overwritten.
  std::ofstream(path) << text;
  return path;
}

TEST(BenchQuality, ReadsTriangleFilesOfEitherBase) {
  for (int base : {0, 1}) {
    const std::string b = std::to_string(base);
    const std::string nodes = write_file("q" + b + ".node",
                                         "# a comment line\n4 2 0 1\n" + std::to_string(base) + " 0 0 1\n" +
                                             std::to_string(base + 1) + " 1 0 1 # trailing comment\n" +
                                             std::to_string(base + 2) + " 1 1 1\n\n" + std::to_string(base + 3) +
                                             " 0 1 1\n");
    // Elements are numbered from 1 in both rounds while their corners follow the base, so the base
    // has to come from the node file.
    const std::string eles = write_file("q" + b + ".ele", "2 3 0\n1 " + std::to_string(base) + " " +
                                                              std::to_string(base + 1) + " " +
                                                              std::to_string(base + 2) + "\n2 " +
                                                              std::to_string(base) + " " + std::to_string(base + 2) +
                                                              " " + std::to_string(base + 3) + "\n");
    plain_mesh m;
    std::string error;
    ASSERT_TRUE(brindor_bench::read_triangle_mesh(nodes, eles, m, error)) << error;
    ASSERT_EQ(m.points.size(), 4u);
    ASSERT_EQ(m.triangles.size(), 2u);
    EXPECT_EQ(m.points[2].x, 1.0);
    EXPECT_EQ(m.points[2].y, 1.0);
    // The last corner is id base + 3 in the file and must become index 3 for either base.
    EXPECT_EQ(m.triangles[1][2], 3u);
  }
}

TEST(BenchQuality, RejectsBadTriangleFiles) {
  const std::string nodes = write_file("bad.node", "3 2 0 0\n1 0 0\n2 1 0\n3 0 1\n");
  const std::string out_of_range = write_file("bad.ele", "1 3 0\n1 1 2 4\n");
  const std::string short_list = write_file("short.ele", "2 3 0\n1 1 2 3\n");
  // Ids 1, 2, 4. The element in bad.ele names just these, yet the pair must be refused: node ids
  // have to run without gaps.
  const std::string gap = write_file("gap.node", "3 2 0 0\n1 0 0\n2 1 0\n4 0 1\n");
  plain_mesh m;
  std::string error;
  EXPECT_FALSE(brindor_bench::read_triangle_mesh(nodes, out_of_range, m, error));
  EXPECT_FALSE(brindor_bench::read_triangle_mesh(nodes, short_list, m, error));
  EXPECT_FALSE(brindor_bench::read_triangle_mesh(gap, out_of_range, m, error));
  EXPECT_FALSE(brindor_bench::read_triangle_mesh(nodes, ::testing::TempDir() + "/missing.ele", m, error));
  EXPECT_FALSE(error.empty());
}

TEST(BenchQuality, ReadsMsh2) {
  const std::string path = write_file("tiny.msh",
                                      "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n"
                                      "$Nodes\n5\n10 0 0 0\n20 1 0 0\n30 1 1 0\n40 0 1 0\n50 2 0 0\n$EndNodes\n"
                                      "$Elements\n4\n"
                                      "1 15 2 0 1 10\n"        // a point: skipped
                                      "2 1 2 0 1 10 20\n"      // a line: skipped
                                      "3 3 2 0 1 10 20 30 40\n"
                                      "4 2 3 0 1 2 20 50 30\n"
                                      "$EndElements\n");
  plain_mesh m;
  std::string error;
  ASSERT_TRUE(brindor_bench::read_msh2(path, m, error)) << error;
  ASSERT_EQ(m.points.size(), 5u);
  ASSERT_EQ(m.quadrangles.size(), 1u);
  ASSERT_EQ(m.triangles.size(), 1u);
  // Node ids are sparse here and must be turned into positions: id 30 is the third node, index 2.
  EXPECT_EQ(m.quadrangles[0][2], 2u);
  // Id 50 becomes index 4. This element has three tags where the others have two, so its nodes are
  // found only if the tag count is honoured.
  EXPECT_EQ(m.triangles[0][1], 4u);
  const brindor_bench::quality_summary q = brindor_bench::grade_mesh(m, metric_field());
  // The right triangle's 45 degree corners do not lower the average: eta is taken over quadrangles
  // only.
  EXPECT_NEAR(q.eta_avg, 1.0, TIGHT);
}

TEST(BenchQuality, RejectsBadMsh) {
  const char* bad[] = {
      // format 4
      "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n$Nodes\n0\n$EndNodes\n$Elements\n0\n$EndElements\n",
      // binary
      "$MeshFormat\n2.2 1 8\n$EndMeshFormat\n",
      // element naming an unknown node
      "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n1\n1 0 0 0\n$EndNodes\n$Elements\n1\n1 2 0 1 2 3\n$EndElements\n",
      // quadrangle with 3 nodes
      "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n3\n1 0 0 0\n2 1 0 0\n3 1 1 0\n$EndNodes\n"
      "$Elements\n1\n1 3 0 1 2 3\n$EndElements\n",
      // no elements section
      "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n0\n$EndNodes\n",
  };
  int k = 0;
  for (const char* text : bad) {
    // A fresh mesh and message for each text, so a message left by an earlier case cannot satisfy
    // the check below.
    plain_mesh m;
    std::string error;
    EXPECT_FALSE(brindor_bench::read_msh2(write_file("bad" + std::to_string(k++) + ".msh", text), m, error)) << text;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
