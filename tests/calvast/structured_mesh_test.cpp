// The structured grid path: admission, grid construction with its orientation, area and
// failures, the choice score and the rules of the choice between grid and mesh.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "brask/histogram.h"
#include "brindor/mesher.h"
#include "brindor/status_record.h"
#include "calvast/boundary_analysis.h"
#include "calvast/structured_mesh.h"
#include "calvast_test_boundaries.h"
#include "measures/element_geometry.h"
#include "pexum/vector_num.h"
#include "support/mesh_checker.h"

namespace {

using namespace calvast_test;
using brindor::mesher;

// A boundary whose analysis found a four-sided loop, with its identity node metrics.
struct analysed {
  boundary b;
  // One column per node and three rows: rows 0 and 2 are the diagonal of the symmetric 2 x 2
  // metric, row 1 its off-diagonal term.
  zorv::dense2D<double> metrics;
  zorv::dense1D<unsigned> loop;  // the grid loop
  // Edge counts of the two pairs of opposite sides; side2 is what the tests hand to build_grid_Q4.
  std::uint64_t side1 = 0, side2 = 0;
};

analysed analyse(const std::vector<std::pair<double, double>>& xy, const std::vector<std::pair<u32, u32>>& edges,
                 double metric_scale = 1.0) {
  analysed r;
  r.b = make_boundary(xy, edges);
  brindor::boundary_analysis a(r.b.pos, r.b.marks);
  // The analysis also fills coarse and middle; the grid needs neither, so they are dropped on
  // return.
  zorv::dense2D<unsigned> coarse;
  zorv::dense1D<unsigned> middle;
  brindor::analyse_boundary(a, r.loop, coarse, middle);
  // EXPECT rather than ASSERT, because an ASSERT can only be used in a function that returns void.
  EXPECT_TRUE(a.four_sided);
  r.side1 = a.side1;
  r.side2 = a.side2;
  // The zero fill leaves row 1 at 0, so each metric is metric_scale times the identity and a
  // length grows by the square root of the scale: scale 4 doubles it.
  r.metrics = zorv::dense2D<double>(3, xy.size(), 0.0);
  for (std::size_t j = 0; j < xy.size(); ++j) {
    r.metrics(0, j) = metric_scale;
    r.metrics(2, j) = metric_scale;
  }
  return r;
}

// The points of a ring started at position `shift`, so the chain does not start at a corner.
std::vector<std::pair<double, double>> shifted(const std::vector<std::pair<double, double>>& xy, std::size_t shift) {
  std::vector<std::pair<double, double>> out;
  // The modulo wraps round the ring: with 4 points and shift 1 the order is 1, 2, 3, 0.
  for (std::size_t k = 0; k < xy.size(); ++k) out.push_back(xy[(k + shift) % xy.size()]);
  return out;
}

std::vector<std::pair<u32, u32>> reversed_ring(u32 n) {
  std::vector<u32> ids;
  // The outer modulo turns the first value n into 0, so n = 4 gives 0, 3, 2, 1: the same start
  // node, walked the other way round.
  for (u32 k = 0; k < n; ++k) ids.push_back((n - k) % n);
  return ring(ids);
}

// fields() gives access to the status entries of data, where the tests read the result after the
// call, so the holder must outlive the use of those fields.
struct status_holder {
  mesher::data_type data;
  brindor::status_fields fields() { return brindor::status_fields::of(data); }
};

// The tests compare the whole message, so this text must match to the last character, including
// the leading and trailing line breaks.
std::string suffix(unsigned line) {
  return "\nFile = H:\\zorv\\sources\\calvast\\delaunay_q4, line = " + std::to_string(line) + ".\n";
}

brindor_test::check_report check_grid(const brindor::grid_tables& g, const zorv::dense1D<unsigned>& loop,
                                      double expected_area) {
  std::vector<u32> boundary_edges;
  // The loop is closed, its first node standing again at the end, so 5 entries give 4 edges.
  // Writing k + 1 < size instead of k < size - 1 also keeps an empty loop from wrapping round to a
  // huge count.
  for (std::size_t k = 0; k + 1 < loop.size(); ++k) {
    boundary_edges.push_back(loop[k]);
    boundary_edges.push_back(loop[k + 1]);
  }
  brindor_test::mesh_arrays m;
  // The spans only view the tables, so g and boundary_edges must stay alive and unresized until
  // check_mesh returns.
  m.pos = std::span<const double>(g.pos.data(), g.pos.size());
  m.elements = std::span<const u32>(g.connectivity.data(), g.connectivity.size());
  m.rows = 4;
  m.boundary = boundary_edges;
  brindor_test::check_options o;
  o.expected_area = expected_area;
  return brindor_test::check_mesh(m, o);
}

TEST(MeshChoiceScore, Table) {
  const double s = 0.5 * std::pow(1.6, 0.6);  // L = 2, q = 0.8, w = 0.6
  struct row {
    const char* what;
    // w is the shape weight, u the quad weight, L the length figure and q the quality figure.
    double w, u, L, q;
    std::uint64_t triangles, quadrangles;
    double expected;
    // 0.0 asks for an exact zero, 1e-15 leaves room for rounding only, and 1e-5 suits the expected
    // value written out to five digits.
    double tolerance;
  };
  // The expected values follow q^w * l^(1-w) * f, with l = 0.5 for L = 2. The factor f weighs the
  // share of quadrangles by min(1, 2u) and that of triangles by min(1, 2(1-u)). For u = 0.7 with
  // 10 triangles and 90 quadrangles, f = 0.9 * 1 + 0.1 * 0.6 = 0.96; for u = 0.3 with quadrangles
  // only, f = 0.6. With w = 1 the length drops out: 0.8 * 0.96 = 0.768.
  const row rows[] = {
      {"mixed mesh", 0.6, 0.7, 2.0, 0.8, 10, 90, 0.63638, 1e-5},
      {"mixed mesh, exact", 0.6, 0.7, 2.0, 0.8, 10, 90, s * 0.96, 1e-15},
      {"shape weight 1: the length plays no part", 1.0, 0.7, 2.0, 0.8, 10, 90, 0.768, 1e-15},
      {"grid with quad weight 0.7", 0.6, 0.7, 2.0, 0.8, 0, 100, s, 1e-15},
      {"grid with quad weight 0.3", 0.6, 0.3, 2.0, 0.8, 0, 100, 0.6 * s, 1e-15},
      {"triangles only with quad weight 0", 0.6, 0.0, 2.0, 0.8, 100, 0, s, 1e-15},
      {"quadrangles only with quad weight 0", 0.6, 0.0, 2.0, 0.8, 0, 100, 0.0, 0.0},
      {"L = 0", 0.6, 0.7, 0.0, 0.8, 0, 100, 0.0, 0.0},
      {"q = 1e-12", 0.6, 0.7, 2.0, 1e-12, 0, 100, 0.0, 0.0},
      {"no element", 0.6, 0.7, 2.0, 0.8, 0, 0, 0.0, 0.0},
      {"shape weight not a number", NAN, 0.7, 2.0, 0.8, 0, 100, 0.0, 0.0},
  };
  for (const row& r : rows) {
    mesher::settings_type settings;
    settings.shape_quality_weight = r.w;
    settings.quad_weight = r.u;
    const double score = brindor::mesh_choice_score(settings, r.L, r.q, r.triangles, r.quadrangles);
    EXPECT_NEAR(score, r.expected, r.tolerance) << r.what;
    // Both bounds are false for NaN, so the row with a NaN weight also shows that the score is
    // still a number.
    EXPECT_GE(score, 0.0) << r.what;
    EXPECT_LE(score, 1.0) << r.what;
  }
  // L = 4 is taken as 0.25.
  const mesher::settings_type settings;
  // 1/4 is exact in binary, so both calls work with the same length and need no tolerance.
  EXPECT_EQ(brindor::mesh_choice_score(settings, 4.0, 0.7, 3, 5), brindor::mesh_choice_score(settings, 0.25, 0.7, 3, 5));
}

TEST(LengthFigure, SmallestValueOrReciprocalOfLargest) {
  struct row {
    std::vector<double> values;
    double expected;
  };
  // The figure is min(smallest, 1/largest): {0.5, 1.5} gives min(0.5, 0.667) = 0.5 and {0.9, 4.0}
  // gives min(0.9, 0.25) = 0.25. In {0.5, 2.0} both are 0.5.
  const row rows[] = {{{0.5, 1.5}, 0.5}, {{0.9, 4.0}, 0.25}, {{0.5, 2.0}, 0.5}, {{1.0}, 1.0}};
  zorv::dense1D<double> bounds(4);
  // Four bounds make three bins; ending at DBL_MAX keeps long values inside the last one.
  const double b[4] = {0.0, 1.0, 2.0, DBL_MAX};
  for (int k = 0; k < 4; ++k) bounds[k] = b[k];
  for (const row& r : rows) {
    zorv::brask::histogram h(bounds);
    for (double v : r.values) h.process(v);
    EXPECT_EQ(brindor::length_figure(h), r.expected);
  }
  // Nothing processed: no positive figure, so the score is 0.
  const zorv::brask::histogram empty(bounds);
  EXPECT_LE(brindor::length_figure(empty), 0.0);
  // Quality 1 and quadrangles only, so nothing but the length figure can bring this score to 0.
  EXPECT_EQ(brindor::mesh_choice_score(mesher::settings_type(), brindor::length_figure(empty), 1.0, 0, 4), 0.0);
}

TEST(GridIsTried, Conditions) {
  // A single point without edges is enough here: the analysis object only has to exist, since its
  // results are set by hand below.
  const boundary b = make_boundary({{0, 0}}, {});
  struct row {
    const char* what;
    bool structured, refine, isolated, repulsive, four_sided;
    std::uint64_t side1, side2;
    bool tried;
  };
  // Without refinement no interior node may be added, and a grid needs (side1 - 1) * (side2 - 1)
  // of them: 2 for 2 x 3, but none for 1 x 3 or 4 x 1.
  const row rows[] = {
      {"four-sided with refinement", true, true, false, false, true, 2, 3, true},
      {"structured_flag clear", false, true, false, false, true, 2, 3, false},
      {"isolated nodes", true, true, true, false, true, 2, 3, false},
      {"repulsive points", true, true, false, true, true, 2, 3, false},
      {"not four-sided", true, true, false, false, false, 2, 3, false},
      {"no refinement, interior nodes needed", true, false, false, false, true, 2, 3, false},
      {"no refinement, one edge on side 1", true, false, false, false, true, 1, 3, true},
      {"no refinement, one edge on side 2", true, false, false, false, true, 4, 1, true},
  };
  for (const row& r : rows) {
    mesher::settings_type settings;
    settings.structured_flag = r.structured;
    settings.refine_flag = r.refine;
    mesher::data_type data;
    // One entry is enough: the row is about the list not being empty.
    if (r.isolated) data.isolated_nodes = zorv::dense1D<std::uint32_t>(1, 0u);
    if (r.repulsive) data.repulsive_points = zorv::dense1D<std::uint32_t>(1, 0u);
    brindor::boundary_analysis a(b.pos, b.marks);
    // analyse_boundary is not run; writing its results directly lets each row change one condition
    // by itself.
    a.four_sided = r.four_sided;
    a.side1 = r.side1;
    a.side2 = r.side2;
    EXPECT_EQ(brindor::grid_is_tried(settings, data, a), r.tried) << r.what;
  }
}

TEST(BuildGridQ4, SquaresOfBothOrientations) {
  const std::vector<std::pair<double, double>> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  struct row {
    const char* what;
    std::vector<std::pair<u32, u32>> edges;
    std::int32_t orientation;
  };
  const row rows[] = {{"counter-clockwise", ring({0, 1, 2, 3}), 1}, {"clockwise", reversed_ring(4), -1}};
  for (const row& r : rows) {
    analysed a = analyse(square, r.edges);
    status_holder status;
    // 7 and -1.0 are values no valid result has, so the checks below prove that both outputs were
    // written.
    std::int32_t orientation = 7;
    double area = -1.0;
    brindor::grid_tables g;
    ASSERT_TRUE(brindor::build_grid_Q4(a.b.pos, a.metrics, a.loop, static_cast<std::uint32_t>(a.side2), orientation,
                                       area, status.fields(), g))
        << r.what;
    EXPECT_EQ(orientation, r.orientation) << r.what;
    // The area is positive for the clockwise loop too; the direction is reported in orientation
    // alone.
    EXPECT_EQ(area, 1.0) << r.what;
    EXPECT_EQ(g.connectivity.cols(), 1u) << r.what;
    // A 1 x 1 grid has no interior node, so the metrics keep their four columns.
    EXPECT_EQ(g.metrics.cols(), 4u) << r.what;
    // The cells are counter-clockwise: checked against the loop in that orientation.
    zorv::dense1D<unsigned> ccw_loop(a.loop.size());
    // Reading a closed loop backwards leaves it closed and reverses each edge, which matches the
    // boundary to cells that are counter-clockwise whatever the input direction.
    for (std::size_t i = 0; i < ccw_loop.size(); ++i)
      ccw_loop[i] = r.orientation > 0 ? a.loop[i] : a.loop[a.loop.size() - 1 - i];
    const brindor_test::check_report k = check_grid(g, ccw_loop, 1.0);
    EXPECT_TRUE(k.ok()) << r.what << "\n" << k.text();
    EXPECT_EQ(status.data.error_code, 0) << r.what;
  }
}

TEST(BuildGridQ4, QuarterAnnulusCellsAreValidAndCounterClockwise) {
  const std::size_t radial = 4, arc = 24;
  // The shift is 24 / 2 + 4 = 16, so the analysis has to find the corners away from the start of
  // the chain.
  const std::vector<std::pair<double, double>> xy = shifted(quarter_annulus(radial, arc), arc / 2 + radial);
  const u32 n = static_cast<u32>(xy.size());
  struct row {
    const char* what;
    std::vector<std::pair<u32, u32>> edges;
    std::int32_t orientation;
  };
  const row rows[] = {{"counter-clockwise", ring(iota_ids(0, n)), 1}, {"clockwise", reversed_ring(n), -1}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    analysed a = analyse(xy, r.edges);
    // Sum 28 and product 96 together allow only the pair 4 and 24, without fixing which of them is
    // side1.
    EXPECT_EQ(a.side1 + a.side2, radial + arc);
    EXPECT_EQ(a.side1 * a.side2, radial * arc);
    status_holder status;
    std::int32_t orientation = 0;
    double area = 0.0;
    brindor::grid_tables g;
    ASSERT_TRUE(brindor::build_grid_Q4(a.b.pos, a.metrics, a.loop, static_cast<std::uint32_t>(a.side2), orientation,
                                       area, status.fields(), g));
    EXPECT_EQ(orientation, r.orientation);
    ASSERT_EQ(g.connectivity.cols(), radial * arc);
    // A grid of 4 x 24 cells has 3 * 23 = 69 interior nodes, added after the n boundary nodes.
    ASSERT_EQ(g.pos.cols(), n + (radial - 1) * (arc - 1));
    EXPECT_EQ(g.metrics.cols(), g.pos.cols());
    // The store's tables are not touched.
    EXPECT_EQ(a.b.pos.cols(), n);
    EXPECT_EQ(a.metrics.cols(), n);
    // Positive in both rows: a clockwise loop must not lead to clockwise cells.
    for (std::size_t e = 0; e < g.connectivity.cols(); ++e)
      EXPECT_GT(brindor::signed_area_Q4(g.pos, g.connectivity.col(e)), 0.0);
    // Interior nodes lie on the circles of radius 1.25, 1.5 and 1.75.
    for (std::size_t j = n; j < g.pos.cols(); ++j) {
      const double rho = std::hypot(g.pos(0, j), g.pos(1, j));
      // k is the number of the nearest circle: radius 1.25 gives round(0.25 * 4) = 1. The limits
      // on k below shut out the inner and outer boundary circles, where k would be 0 or 4.
      const double k = std::round((rho - 1.0) * radial);
      EXPECT_NEAR(rho, 1.0 + k / radial, 1e-12);
      EXPECT_GE(k, 1.0);
      EXPECT_LE(k, radial - 1.0);
    }
    // Area between the two polygons of chords, not between the arcs: each of the 24 sectors adds
    // half the sine of its angle times 2^2 - 1^2 = 3. The total is a little under the 3 * PI / 4
    // of the true quarter annulus.
    const double chords = 0.5 * std::sin(PI / 2 / arc) * arc * 3.0;
    EXPECT_NEAR(area, chords, 1e-12);
    // Checked against the loop in the cells' (counter-clockwise) orientation.
    zorv::dense1D<unsigned> ccw_loop(a.loop.size());
    for (std::size_t i = 0; i < ccw_loop.size(); ++i)
      ccw_loop[i] = r.orientation > 0 ? a.loop[i] : a.loop[a.loop.size() - 1 - i];
    const brindor_test::check_report k = check_grid(g, ccw_loop, chords);
    EXPECT_TRUE(k.ok()) << k.text();
  }
}

TEST(BuildGridQ4, FailuresRecordTheirCodesAndLeaveTheGridOut) {
  const std::vector<std::pair<double, double>> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // The lambdas below capture this by reference, and no row changes it, so all of them start from
  // the same valid square.
  analysed a = analyse(square, ring({0, 1, 2, 3}));
  struct row {
    const char* what;
    std::function<bool(status_holder&, std::int32_t&, double&, brindor::grid_tables&)> run;
    std::int32_t code;
    const char* name;
    unsigned line;
  };
  const row rows[] = {
      {"memory runs out",
       [&](status_holder& s, std::int32_t& o, double& ar, brindor::grid_tables& g) {
         // Armed inside the lambda because each row runs twice, and the second run must meet the
         // failure again.
         zorv::pexum::fail_allocation_at(1);
         const bool ok = brindor::build_grid_Q4(a.b.pos, a.metrics, a.loop, 1, o, ar, s.fields(), g);
         // Cleared before returning, so that the allocations of the checks that follow are not
         // hit; this is why the result is kept in ok first.
         zorv::pexum::clear_allocation_failure();
         return ok;
       },
       -199, "SYSTEM MEMORY ERROR", 815},
      {"the mesh tools refuse the loop",
       [&](status_holder& s, std::int32_t& o, double& ar, brindor::grid_tables& g) {
         // The loop has 4 edges, so side1 + side2 must be 2; a side2 of 2 leaves no edge for
         // side1.
         return brindor::build_grid_Q4(a.b.pos, a.metrics, a.loop, 2, o, ar, s.fields(), g);
       },
       -200, "INTERNAL ERROR", 816},
      {"metrics that do not cover the nodes",
       [&](status_holder& s, std::int32_t& o, double& ar, brindor::grid_tables& g) {
         // Two metric columns for four nodes.
         return brindor::build_grid_Q4(a.b.pos, zorv::dense2D<double>(3, 2, 1.0), a.loop, 1, o, ar, s.fields(), g);
       },
       -200, "INTERNAL ERROR", 816},
  };
  for (const row& r : rows) {
    status_holder status;
    std::int32_t orientation = 5;
    double area = 5.0;
    brindor::grid_tables g;
    EXPECT_FALSE(r.run(status, orientation, area, g)) << r.what;
    EXPECT_EQ(status.data.error_code, r.code) << r.what;
    EXPECT_STREQ(status.data.error_name, r.name) << r.what;
    EXPECT_EQ(std::string(status.data.error_msg), suffix(r.line)) << r.what;
    EXPECT_EQ(g.connectivity.cols(), 0u) << r.what;
    // An error recorded earlier stays.
    status_holder earlier;
    brindor::record_error(earlier.fields(), -105, "EDGE ERROR", "kept");
    // The call still returns false, though the code it would have recorded gives way to the
    // earlier one.
    EXPECT_FALSE(r.run(earlier, orientation, area, g)) << r.what;
    EXPECT_EQ(earlier.data.error_code, -105) << r.what;
    EXPECT_STREQ(earlier.data.error_msg, "kept") << r.what;
  }
}

TEST(BuildGridQ4, AFoldedCellStopsTheAreaAndZeroesTheOrientation) {
  // Two cells; the top middle node lies beyond the right side, so the second cell is
  // clockwise while the first is not.
  analysed a;
  // The loop is set up by hand instead of through analyse(), which expects the analysis to accept
  // the outline as four-sided. With side2 = 1 the cells are 0, 1, 4, 5 and 1, 2, 3, 4; node 4 at x
  // = 4 lies beyond node 3 at x = 2 and folds the second one.
  a.b = make_boundary({{0, 0}, {1, 0}, {2, 0}, {2, 1}, {4, 1}, {0, 1}}, ring(iota_ids(0, 6)));
  a.metrics = zorv::dense2D<double>(3, 6, 1.0);
  a.loop = zorv::dense1D<unsigned>(7);
  for (u32 k = 0; k < 6; ++k) a.loop[k] = k;
  // The seventh entry closes the loop on node 0.
  a.loop[6] = 0;
  status_holder status;
  std::int32_t orientation = 9;
  double area = 0.0;
  brindor::grid_tables g;
  EXPECT_FALSE(brindor::build_grid_Q4(a.b.pos, a.metrics, a.loop, 1, orientation, area, status.fields(), g));
  EXPECT_EQ(orientation, 0);
  EXPECT_EQ(area, 2.0);  // half of 5 (first cell) and -1 (the folded one)
  // A folded grid is no error: the return value alone tells the caller that there is no grid, and
  // the status stays free for the run to go on.
  EXPECT_EQ(status.data.error_code, 0);
  EXPECT_EQ(g.connectivity.cols(), 0u);
}

zorv::brask::histogram length_histogram() {
  // Six bounds for five bins, the last one open up to DBL_MAX so that no length falls outside.
  zorv::dense1D<double> bounds(6);
  const double b[6] = {0.0, 0.5, 1.0, 2.0, 4.0, DBL_MAX};
  for (int k = 0; k < 6; ++k) bounds[k] = b[k];
  return zorv::brask::histogram(bounds);
}

TEST(ScoreGridQ4, WithAndWithoutAMetric) {
  // A 2 x 2 square with two edges a side: the grid adds one node in the middle and has 4 unit
  // cells and 12 edges.
  const std::vector<std::pair<double, double>> square2 = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2},
                                                          {1, 2}, {0, 2}, {0, 1}};
  struct row {
    const char* what;
    bool metric_in_use;
    double metric_scale;
    double expected;
  };
  // Scale 4 makes each unit edge sqrt(4) = 2 long, so the length figure is 0.5; with quality 1 and
  // shape weight 0.6 the score is 0.5^0.4 = 0.5 * 2^0.6, about 0.758. The first row has the same
  // scale but scores 1, since lengths do not count when no metric is in use.
  const row rows[] = {
      {"no metric in use", false, 4.0, 1.0},
      {"unit edges in the metric", true, 1.0, 1.0},
      {"edges of length 2 in the metric", true, 4.0, 0.5 * std::pow(2.0, 0.6)},
  };
  for (const row& r : rows) {
    analysed a = analyse(square2, ring(iota_ids(0, 8)), r.metric_scale);
    status_holder status;
    std::int32_t orientation = 0;
    double area = 0.0;
    brindor::grid_tables g;
    ASSERT_TRUE(brindor::build_grid_Q4(a.b.pos, a.metrics, a.loop, static_cast<std::uint32_t>(a.side2), orientation,
                                       area, status.fields(), g));
    const zorv::dense1D<unsigned> colors(g.connectivity.cols(), 0u);
    // Passed in empty: the scoring call sizes it to one quality per cell.
    zorv::dense1D<double> qualities;
    zorv::brask::histogram lengths = length_histogram();
    const double score = brindor::score_grid_Q4(mesher::settings_type(), r.metric_in_use, g.pos, g.metrics,
                                                g.connectivity, colors, qualities, lengths);
    EXPECT_NEAR(score, r.expected, 1e-9) << r.what;
    ASSERT_EQ(qualities.size(), 4u) << r.what;
    for (std::size_t e = 0; e < 4; ++e) EXPECT_NEAR(qualities[e], 1.0, 1e-12) << r.what;
    // Without a metric the histogram must stay empty; with one, the edges shared by two cells
    // count once.
    EXPECT_EQ(lengths.total_hits(), r.metric_in_use ? 12u : 0u) << r.what;
  }
}

TEST(ScoreMeshQ4, QualityFigureAndScore) {
  // A unit square quadrangle and two triangles on its right.
  const zorv::dense2D<double> pos = points({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 0}, {2, 1}});
  zorv::dense2D<unsigned> c(4, 3);
  // A triangle fills three rows and has NONE in the fourth, which marks it off from a quadrangle.
  const u32 cols[3][4] = {{0, 1, 2, 3}, {1, 4, 5, NONE}, {1, 5, 2, NONE}};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 4; ++i) c(i, j) = cols[j][i];
  zorv::dense2D<double> metrics(3, 6, 0.0);
  for (int j = 0; j < 6; ++j) metrics(0, j) = metrics(2, j) = 1.0;
  const zorv::dense1D<unsigned> colors(3, 0u);
  // Here the qualities are an input, unlike in score_grid_Q4, so made-up values can be used that
  // do not match the shapes.
  zorv::dense1D<double> qualities(3);
  qualities[0] = 0.8;
  qualities[1] = 0.5;
  qualities[2] = 0.5;
  const mesher::settings_type settings;
  zorv::brask::histogram lengths = length_histogram();
  double q = -1.0;
  const double score = brindor::score_mesh_Q4(settings, pos, metrics, c, colors, qualities, 2, 1, lengths, q);
  // Square root of mean times minimum: the mean of 0.8, 0.5 and 0.5 is 0.6 and the minimum 0.5,
  // which gives about 0.548. One bad element therefore weighs more than in a plain mean.
  EXPECT_DOUBLE_EQ(q, std::sqrt(0.6 * 0.5));
  // The quadrangle has 4 edges, the first triangle adds 3, and the second only 1, as it shares the
  // other two.
  EXPECT_EQ(lengths.total_hits(), 8u);  // every edge once
  // The longest edge is the diagonal from node 1 to node 5, of length sqrt(2); the others have
  // length 1, so the reciprocal of the longest is the smaller value.
  EXPECT_NEAR(brindor::length_figure(lengths), 1.0 / std::sqrt(2.0), 1e-12);
  EXPECT_DOUBLE_EQ(score, brindor::mesh_choice_score(settings, brindor::length_figure(lengths), q, 2, 1));

  // A degenerate element: the quality figure is the minimum itself.
  qualities[1] = 0.0;
  brindor::score_mesh_Q4(settings, pos, metrics, c, colors, qualities, 2, 1, lengths, q);
  EXPECT_EQ(q, 0.0);
  // No element: score and figure 0, the histogram left alone.
  zorv::brask::histogram untouched = length_histogram();
  // One hit beforehand makes both a reset and an added length visible in total_hits() below.
  untouched.process(0.7);
  EXPECT_EQ(brindor::score_mesh_Q4(settings, pos, metrics, zorv::dense2D<unsigned>(4, 0), zorv::dense1D<unsigned>(),
                                   zorv::dense1D<double>(), 0, 0, untouched, q),
            0.0);
  EXPECT_EQ(q, 0.0);
  EXPECT_EQ(untouched.total_hits(), 1u);
}

TEST(GridChoice, KeepDiscardOrReplace) {
  // The limit 0.5 itself counts as final, whereas a candidate must lie strictly above 1e-12.
  EXPECT_TRUE(brindor::grid_is_final(0.5));
  EXPECT_FALSE(brindor::grid_is_final(0.4999999));
  EXPECT_TRUE(brindor::grid_is_candidate(2e-12));
  EXPECT_FALSE(brindor::grid_is_candidate(1e-12));
  struct row {
    double grid, mesh, mesh_quality;
    bool replaces;
  };
  // Two separate reasons let the grid win: a strictly higher score, or a mesh quality figure below
  // 1e-12, which overrides even a mesh score of 0.9.
  const row rows[] = {
      {0.4, 0.4, 0.3, false},   // the mesh scores as much: it stays
      {0.4, 0.6, 1e-12, false}, // a quality figure of exactly 1e-12 is not degenerate
      {0.4, 0.39, 0.3, true},   // the grid scores higher
      {0.4, 0.9, 1e-13, true},  // the mesh has a degenerate element
      {0.4, 0.9, 0.0, true},
  };
  for (const row& r : rows) EXPECT_EQ(brindor::grid_replaces_mesh(r.grid, r.mesh, r.mesh_quality), r.replaces);
}

}  // namespace
