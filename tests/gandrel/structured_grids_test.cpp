// Structured grids of four-sided loops (quadrangles, triangle patterns, metrics) and the
// split of poor quadrangles into triangles.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <span>
#include <vector>

#include "gandrel/mesh_tools_2d.h"
#include "gandrel/structured_grids.h"
#include "measures/element_geometry.h"
#include "pexum/vector_num.h"
#include "support/mesh_checker.h"
#include "test_arrays.h"

namespace {

using namespace gandrel_test;
using zorv::dense1D;
using zorv::dense2D;
namespace g2 = zorv::gandrel2d;
using u32 = std::uint32_t;

constexpr double PI = 3.141592653589793;
constexpr int INVALID = -1;
constexpr int OUT_OF_MEMORY = -199;

// A four-sided boundary: its nodes are the first columns of `pos`, the loop visits them in
// order from corner 0 and repeats the first.
struct four_sided {
  dense2D<double> pos;
  dense1D<u32> loop;
  u32 side2 = 0;
};

// Builds the loop from the four sides, each given as a point function on [0, 1] sampled at
// its own parameters (the last point of a side is the first of the next, not repeated).
four_sided make_loop(const std::vector<std::function<void(double, double*)>>& sides,
                     const std::vector<std::vector<double>>& params) {
  std::vector<double> xy;
  for (std::size_t s = 0; s < 4; ++s)
    for (std::size_t k = 0; k + 1 < params[s].size(); ++k) {
      double p[2];
      sides[s](params[s][k], p);
      xy.push_back(p[0]);
      xy.push_back(p[1]);
    }
  four_sided f;
  const std::size_t n = xy.size() / 2;
  f.pos = dense2D<double>(2, n);
  for (std::size_t j = 0; j < n; ++j) {
    f.pos(0, j) = xy[2 * j];
    f.pos(1, j) = xy[2 * j + 1];
  }
  f.loop = dense1D<u32>(n + 1);
  for (std::size_t j = 0; j < n; ++j) f.loop[j] = static_cast<u32>(j);
  f.loop[n] = 0;
  f.side2 = static_cast<u32>(params[1].size() - 1);
  return f;
}

std::vector<double> uniform(std::size_t edges) {
  std::vector<double> t;
  for (std::size_t k = 0; k <= edges; ++k) t.push_back(static_cast<double>(k) / static_cast<double>(edges));
  return t;
}

// Rectangle of a x b unit edges, counter-clockwise from (0, 0) (side 1 along x).
four_sided rectangle(std::size_t a, std::size_t b) {
  const double w = static_cast<double>(a), h = static_cast<double>(b);
  return make_loop({[=](double t, double* p) { p[0] = w * t, p[1] = 0; },
                    [=](double t, double* p) { p[0] = w, p[1] = h * t; },
                    [=](double t, double* p) { p[0] = w * (1 - t), p[1] = h; },
                    [=](double t, double* p) { p[0] = 0, p[1] = h * (1 - t); }},
                   {uniform(a), uniform(b), uniform(a), uniform(b)});
}

// The loop's edges as a 2-row table.
std::vector<u32> loop_edges(const dense1D<u32>& loop) {
  std::vector<u32> e;
  for (std::size_t k = 0; k + 1 < loop.size(); ++k) {
    e.push_back(loop[k]);
    e.push_back(loop[k + 1]);
  }
  return e;
}

brindor_test::check_report check_grid(const dense2D<double>& pos, const dense2D<u32>& c, const dense1D<u32>& loop,
                                      double expected_area, double tolerance = 1e-9) {
  const std::vector<u32> boundary = loop_edges(loop);
  brindor_test::mesh_arrays m;
  m.pos = std::span<const double>(pos.data(), pos.size());
  m.elements = std::span<const u32>(c.data(), c.size());
  m.rows = c.rows();
  m.boundary = boundary;
  brindor_test::check_options o;
  o.expected_area = expected_area;
  o.area_tolerance = tolerance;
  return brindor_test::check_mesh(m, o);
}

// Reversed loop: same first node, opposite orientation.
dense1D<u32> reversed(const dense1D<u32>& loop) {
  dense1D<u32> r(loop.size());
  for (std::size_t k = 0; k < loop.size(); ++k) r[k] = loop[loop.size() - 1 - k];
  return r;
}

TEST(MeshStructQ4, RectangleGivesInteriorNodesAndCellsWithTheLoopsOrientation) {
  const std::size_t sizes[][2] = {{1, 1}, {2, 1}, {1, 3}, {3, 2}, {4, 5}};
  for (const auto& s : sizes) {
    const std::size_t a = s[0], b = s[1];
    SCOPED_TRACE(testing::Message() << a << " x " << b);
    four_sided f = rectangle(a, b);
    const std::size_t c0 = f.pos.cols();
    dense2D<u32> c;
    ASSERT_EQ(g2::mesh_struct_Q4(f.pos, f.loop, f.side2, c), 0);
    ASSERT_EQ(f.pos.cols(), c0 + (a - 1) * (b - 1));
    ASSERT_EQ(c.rows(), 4u);
    ASSERT_EQ(c.cols(), a * b);
    // Interior node (i, j) sits at (i, j), numbered row by row.
    for (std::size_t j = 1; j < b; ++j)
      for (std::size_t i = 1; i < a; ++i) {
        const std::size_t id = c0 + (j - 1) * (a - 1) + (i - 1);
        EXPECT_NEAR(f.pos(0, id), static_cast<double>(i), 1e-12);
        EXPECT_NEAR(f.pos(1, id), static_cast<double>(j), 1e-12);
      }
    const brindor_test::check_report r = check_grid(f.pos, c, f.loop, static_cast<double>(a * b));
    EXPECT_TRUE(r.ok()) << r.text();

    // The same loop walked clockwise (side 2 now has a edges) gives clockwise cells.
    four_sided cw = rectangle(a, b);
    const dense1D<u32> back = reversed(cw.loop);
    dense2D<u32> cc;
    ASSERT_EQ(g2::mesh_struct_Q4(cw.pos, back, static_cast<u32>(a), cc), 0);
    ASSERT_EQ(cc.cols(), a * b);
    EXPECT_EQ(cw.pos.cols(), c0 + (a - 1) * (b - 1));
    for (std::size_t e = 0; e < cc.cols(); ++e) EXPECT_LT(brindor::signed_area_Q4(cw.pos, cc.col(e)), 0.0);
    ASSERT_EQ(g2::flip(cc), 0);
    const brindor_test::check_report rf = check_grid(cw.pos, cc, back, static_cast<double>(a * b));
    EXPECT_TRUE(rf.ok()) << rf.text();
  }
}

TEST(MeshStructQ4, QuarterAnnulusFollowsTheArcs) {
  const std::size_t a = 4, b = 7;  // radial edges, arc edges
  four_sided f = make_loop({[](double t, double* p) { p[0] = 1 + t, p[1] = 0; },
                            [](double t, double* p) { p[0] = 2 * std::cos(t * PI / 2), p[1] = 2 * std::sin(t * PI / 2); },
                            [](double t, double* p) { p[0] = 0, p[1] = 2 - t; },
                            [](double t, double* p) { p[0] = std::cos((1 - t) * PI / 2), p[1] = std::sin((1 - t) * PI / 2); }},
                           {uniform(a), uniform(b), uniform(a), uniform(b)});
  const std::size_t c0 = f.pos.cols();
  dense2D<u32> c;
  ASSERT_EQ(g2::mesh_struct_Q4(f.pos, f.loop, f.side2, c), 0);
  ASSERT_EQ(c.cols(), a * b);
  // Every interior node lies on its polar grid point.
  for (std::size_t j = 1; j < b; ++j)
    for (std::size_t i = 1; i < a; ++i) {
      const std::size_t id = c0 + (j - 1) * (a - 1) + (i - 1);
      const double r = 1.0 + static_cast<double>(i) / a;
      const double t = static_cast<double>(j) / b * PI / 2;
      EXPECT_NEAR(f.pos(0, id), r * std::cos(t), 1e-12);
      EXPECT_NEAR(f.pos(1, id), r * std::sin(t), 1e-12);
    }
  // The polygonal area of the cells: the chords of both arcs.
  const double chords = 0.5 * std::sin(PI / 2 / b) * b * (4.0 - 1.0);
  const brindor_test::check_report r = check_grid(f.pos, c, f.loop, chords, 1e-9);
  EXPECT_TRUE(r.ok()) << r.text();
}

TEST(MeshStructQ4, GradedSpacingAndACurvedSideGiveValidCells) {
  // Side 1 graded towards corner 0, side 3 uniform, side 2 a bulging arc, side 4 straight.
  std::vector<double> graded;
  for (int k = 0; k <= 6; ++k) graded.push_back(std::pow(k / 6.0, 1.6));
  four_sided f = make_loop({[](double t, double* p) { p[0] = 3 * t, p[1] = 0; },
                            [](double t, double* p) { p[0] = 3 + 0.8 * std::sin(PI * t), p[1] = 2 * t; },
                            [](double t, double* p) { p[0] = 3 * (1 - t), p[1] = 2; },
                            [](double t, double* p) { p[0] = 0, p[1] = 2 * (1 - t); }},
                           {graded, uniform(4), uniform(6), uniform(4)});
  dense2D<u32> c;
  ASSERT_EQ(g2::mesh_struct_Q4(f.pos, f.loop, f.side2, c), 0);
  ASSERT_EQ(c.cols(), 24u);
  const brindor_test::check_report r = check_grid(f.pos, c, f.loop, -1.0);
  EXPECT_TRUE(r.ok()) << r.text();
}

TEST(MeshStructQ4, LoopsThatDescribeNoGridFail) {
  struct row {
    const char* what;
    dense1D<u32> loop;
    u32 n;
    std::size_t pos_rows;
  };
  const row rows[] = {
      {"not closed", vec<u32>({0, 1, 2, 3, 4, 5}), 1, 2},
      {"fewer than 5 entries", vec<u32>({0, 1, 2, 0}), 1, 2},
      {"odd edge count", vec<u32>({0, 1, 2, 3, 4, 0}), 1, 2},
      {"second side of no edge", vec<u32>({0, 1, 2, 3, 4, 5, 0}), 0, 2},
      {"second side too long", vec<u32>({0, 1, 2, 3, 4, 5, 0}), 3, 2},
      {"id beyond the nodes", vec<u32>({0, 1, 2, 9, 0}), 1, 2},
      {"one coordinate row", vec<u32>({0, 1, 2, 3, 0}), 1, 1},
      {"empty loop", dense1D<u32>(), 1, 2},
  };
  for (const row& r : rows) {
    dense2D<double> pos(r.pos_rows, 6, 0.5);
    const dense2D<u32> before = ids(4, {{7, 7, 7, 7}});
    dense2D<u32> c = before;
    EXPECT_EQ(g2::mesh_struct_Q4(pos, r.loop, r.n, c), INVALID) << r.what;
    EXPECT_EQ(g2::mesh_struct_T3(pos, r.loop, r.n, 0, c), INVALID) << r.what;
    EXPECT_EQ(pos.cols(), 6u) << r.what;
    EXPECT_EQ(c.cols(), 1u) << r.what;
    EXPECT_EQ(c(0, 0), 7u) << r.what;
  }
}

TEST(MeshStructQ4, MemoryFailureLeavesTheInputsAlone) {
  bool failed_once = false;
  for (std::uint64_t k = 1; k < 20; ++k) {
    four_sided f = rectangle(3, 3);
    dense2D<u32> c;
    zorv::pexum::fail_allocation_at(k);
    const int status = g2::mesh_struct_Q4(f.pos, f.loop, f.side2, c);
    zorv::pexum::clear_allocation_failure();
    if (status == 0) {
      EXPECT_EQ(f.pos.cols(), 16u);
      EXPECT_EQ(c.cols(), 9u);
      break;
    }
    failed_once = true;
    EXPECT_EQ(status, OUT_OF_MEMORY) << k;
    EXPECT_EQ(f.pos.cols(), 12u) << k;
    EXPECT_EQ(c.cols(), 0u) << k;
  }
  EXPECT_TRUE(failed_once);
}

TEST(MeshStructT3, PatternsCutEveryCellIntoTwoValidTriangles) {
  struct row {
    int pattern;
    // Expected diagonal of cell (0, 0) and of cell (1, 0): 0 = (c0, c2), 1 = (c1, c3).
    int first, second;
  };
  const row rows[] = {{g2::PATTERN_DIAGONAL_02, 0, 0}, {g2::PATTERN_DIAGONAL_13, 1, 1}, {g2::PATTERN_ALTERNATING, 0, 1}};
  for (const row& r : rows) {
    four_sided f = rectangle(2, 2);
    dense2D<u32> c;
    ASSERT_EQ(g2::mesh_struct_T3(f.pos, f.loop, f.side2, r.pattern, c), 0) << r.pattern;
    ASSERT_EQ(c.rows(), 3u);
    ASSERT_EQ(c.cols(), 8u);
    EXPECT_EQ(f.pos.cols(), 9u);
    // Cell (0, 0) has corners 0, 1, 8 (the centre), 7.
    const std::vector<u32> diag02 = {0, 1, 8}, diag13 = {0, 1, 7};
    EXPECT_EQ(column(c, 0), r.first == 0 ? diag02 : diag13) << r.pattern;
    // Cell (1, 0) has corners 1, 2, 3, 8.
    EXPECT_EQ(column(c, 2), r.second == 0 ? (std::vector<u32>{1, 2, 3}) : (std::vector<u32>{1, 2, 8})) << r.pattern;
    const brindor_test::check_report k = check_grid(f.pos, c, f.loop, 4.0);
    EXPECT_TRUE(k.ok()) << k.text();
  }
}

TEST(MeshStructT3, BestPatternTakesTheShorterDiagonalOfASkewedCell) {
  // One parallelogram cell: the diagonal (c1, c3) is the short one.
  four_sided f = make_loop({[](double t, double* p) { p[0] = 2 * t, p[1] = 0; },
                            [](double t, double* p) { p[0] = 2 + 1.5 * t, p[1] = t; },
                            [](double t, double* p) { p[0] = 3.5 - 2 * t, p[1] = 1; },
                            [](double t, double* p) { p[0] = 1.5 * (1 - t), p[1] = 1 - t; }},
                           {uniform(1), uniform(1), uniform(1), uniform(1)});
  dense2D<u32> c;
  ASSERT_EQ(g2::mesh_struct_T3(f.pos, f.loop, f.side2, 9, c), 0);
  ASSERT_EQ(c.cols(), 2u);
  EXPECT_EQ(column(c, 0), (std::vector<u32>{0, 1, 3}));
  EXPECT_EQ(column(c, 1), (std::vector<u32>{1, 2, 3}));
  // Clockwise, the choice is the same cut.
  four_sided g = f;
  const dense1D<u32> back = reversed(f.loop);
  dense2D<u32> cc;
  ASSERT_EQ(g2::mesh_struct_T3(g.pos, back, 1, 9, cc), 0);
  EXPECT_EQ(column(cc, 0), (std::vector<u32>{0, 3, 1}));
}

TEST(MetricsStruct, ExtendsTheTableInGridNumberingWithPositiveMetrics) {
  four_sided f = rectangle(3, 2);
  const std::size_t nodes = f.pos.cols();
  // A metric varying linearly along x and y on the boundary.
  dense2D<double> m(3, nodes);
  for (std::size_t j = 0; j < nodes; ++j) {
    m(0, j) = 1.0 + f.pos(0, j);
    m(1, j) = 0.1 * f.pos(1, j);
    m(2, j) = 2.0 + f.pos(1, j);
  }
  dense2D<u32> c;
  ASSERT_EQ(g2::mesh_struct_Q4(f.pos, f.loop, f.side2, c), 0);
  ASSERT_EQ(g2::metrics_struct(f.loop, f.side2, m), 0);
  ASSERT_EQ(m.rows(), 3u);
  ASSERT_EQ(m.cols(), f.pos.cols());
  for (std::size_t j = nodes; j < m.cols(); ++j) {
    // A linear field is reproduced at the node's position.
    EXPECT_NEAR(m(0, j), 1.0 + f.pos(0, j), 1e-12);
    EXPECT_NEAR(m(1, j), 0.1 * f.pos(1, j), 1e-12);
    EXPECT_NEAR(m(2, j), 2.0 + f.pos(1, j), 1e-12);
    EXPECT_GT(m(0, j) * m(2, j) - m(1, j) * m(1, j), 0.0);
  }
  // A table that is not 3 x nodes is refused.
  dense2D<double> two_rows(2, nodes);
  EXPECT_EQ(g2::metrics_struct(f.loop, f.side2, two_rows), INVALID);
  dense2D<double> short_table(3, 4);
  EXPECT_EQ(g2::metrics_struct(f.loop, f.side2, short_table), INVALID);
  EXPECT_EQ(short_table.cols(), 4u);
}

// Nodes: unit square 0-3, a dart 4-7 (quality well below 0.5), a flat quadrangle 8-11.
dense2D<double> split_pos() {
  return columns<double>(2, {{0, 0}, {1, 0}, {1, 1}, {0, 1},
                             {2, 0}, {4, 0}, {2.4, 0.3}, {2, 2},
                             {5, 0}, {6, 0}, {7, 0}, {8, 0}});
}

TEST(SplitQ4IntoT3, SplitsPoorQuadranglesAlongTheBetterDiagonal) {
  const dense2D<double> pos = split_pos();
  const dense2D<u32> c = ids(4, {{0, 1, 2, 3}, {4, 5, 6, 7}, {N, N, N, N}, {1, 2, 0, N}, {8, 9, 10, 11}});
  dense1D<u32> kept, split;
  dense2D<u32> out;
  ASSERT_EQ(g2::split_Q4_into_T3(pos, c, 1e-12, 0.5, g2::SPLIT_BEST_DIAGONAL, kept, split, out), 1);
  // The flat quadrangle cannot be cut into valid triangles and is kept whole; the empty
  // column is dropped.
  EXPECT_EQ(to_vector(kept), (std::vector<u32>{0, 3, 4}));
  EXPECT_EQ(to_vector(split), (std::vector<u32>{1}));
  ASSERT_EQ(out.rows(), 4u);
  ASSERT_EQ(out.cols(), 5u);
  EXPECT_EQ(column(out, 0), (std::vector<u32>{0, 1, 2, 3}));
  EXPECT_EQ(column(out, 1), (std::vector<u32>{1, 2, 0, N}));
  EXPECT_EQ(column(out, 2), (std::vector<u32>{8, 9, 10, 11}));
  // The dart is cut at its reflex corner 6: (4, 5, 6) and (4, 6, 7).
  EXPECT_EQ(column(out, 3), (std::vector<u32>{4, 5, 6, N}));
  EXPECT_EQ(column(out, 4), (std::vector<u32>{4, 6, 7, N}));

  // A bound at or below every quality splits nothing (the dart's quality is negative).
  ASSERT_EQ(g2::split_Q4_into_T3(pos, c, 1e-12, -1.0, g2::SPLIT_BEST_DIAGONAL, kept, split, out), 0);
  EXPECT_EQ(to_vector(kept), (std::vector<u32>{0, 1, 3, 4}));
  EXPECT_TRUE(split.empty());
  EXPECT_EQ(out.cols(), 4u);
}

TEST(SplitQ4IntoT3, BestDiagonalAndFixedDiagonalDiffer) {
  // A kite whose good cut is (c1, c3).
  const dense2D<double> pos = columns<double>(2, {{0, 0}, {2, -0.2}, {4, 0}, {2, 0.2}});
  const dense2D<u32> c = ids(4, {{0, 1, 2, 3}});
  dense1D<u32> kept, split;
  dense2D<u32> out;
  ASSERT_EQ(g2::split_Q4_into_T3(pos, c, 1e-12, 0.9, g2::SPLIT_BEST_DIAGONAL, kept, split, out), 1);
  EXPECT_EQ(column(out, 0), (std::vector<u32>{0, 1, 3, N}));
  EXPECT_EQ(column(out, 1), (std::vector<u32>{1, 2, 3, N}));
  ASSERT_EQ(g2::split_Q4_into_T3(pos, c, 1e-12, 0.9, 0, kept, split, out), 1);
  EXPECT_EQ(column(out, 0), (std::vector<u32>{0, 1, 2, N}));
  EXPECT_EQ(column(out, 1), (std::vector<u32>{0, 2, 3, N}));
}

TEST(SplitQ4IntoT3, BadInputFailsAndLeavesTheOutputs) {
  const dense2D<double> pos = split_pos();
  dense1D<u32> kept = vec<u32>({42}), split;
  dense2D<u32> out;
  EXPECT_EQ(g2::split_Q4_into_T3(pos, ids(3, {{0, 1, 2}}), 1e-12, 0.5, 1, kept, split, out), INVALID);
  EXPECT_EQ(g2::split_Q4_into_T3(pos, ids(4, {{0, 1, 2, 12}}), 1e-12, 0.5, 1, kept, split, out), INVALID);
  EXPECT_EQ(g2::split_Q4_into_T3(dense2D<double>(1, 12), ids(4, {{0, 1, 2, 3}}), 1e-12, 0.5, 1, kept, split, out),
            INVALID);
  EXPECT_EQ(to_vector(kept), (std::vector<u32>{42}));
}

}  // namespace
