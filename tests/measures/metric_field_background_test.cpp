// Background metric sources: set-up and validation on both engines, the metric queries
// through the chain of levels, the snapshot of the metrics read, and the sources left after
// a failed set-up.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "brindor/mesher.h"
#include "brindor/task_mgr.h"
#include "felmora/triangle_mesher_records.h"
#include "measures/background_mesh.h"
#include "measures/measures_helpers.h"
#include "measures/metric_gradation.h"
#include "mesh/element_ops.h"
#include "mesh/hard_entity_marker.h"
#include "pexum/vector_num.h"

namespace {

using brindor::metric;
using measures_test::bit_equal;
using measures_test::isotropic;

// Hint value for "no element": queries start from it when nothing is known and reset the hint to
// it after a miss. new_element_Q4 is also checked against it.
constexpr std::uint32_t NONE = 0xFFFFFFFFu;

// The prescribed field: isotropic sizes affine in position, which the triangle interpolation
// reproduces exactly.
double size_at(double x, double y) { return 1.0 + 0.3 * x + 0.1 * y; }
// Chosen to differ clearly from size_at, so a result tells which level answered: at (1.5, 2.5)
// this gives 0.775 and size_at gives 1.7.
double inner_size_at(double x, double y) { return 0.5 + 0.1 * x + 0.05 * y; }

// Adds an (n x n) grid of nodes over [x0, x0 + n - 1] x [y0, y0 + n - 1] with the sizes of f
// and returns its 2 (n - 1)^2 counter-clockwise triangles.
template <class Store, class AddNode, class Size>
zorv::dense2D<std::uint32_t> add_grid(Store& s, AddNode add, unsigned n, double x0, double y0, Size f) {
  // The store hands out the ids, and they need not start at 0: a second grid in the same store
  // continues after the first, so the triangles are built from this list.
  std::vector<std::uint32_t> ids;
  // Nodes go in row by row, so node (i, j) is ids[j * n + i]. In a fresh store with n = 5, the
  // point (2, 3) is node 3 * 5 + 2 = 17.
  for (unsigned j = 0; j < n; ++j)
    for (unsigned i = 0; i < n; ++i) {
      const double p[2] = {x0 + i, y0 + j};
      const double h = f(p[0], p[1]);
      const double m[3] = {1.0 / (h * h), 0.0, 1.0 / (h * h)};
      ids.push_back(add(s, p, m));
    }
  zorv::dense2D<std::uint32_t> tris(3, 2 * (n - 1) * (n - 1));
  unsigned t = 0;
  for (unsigned j = 0; j + 1 < n; ++j)
    for (unsigned i = 0; i + 1 < n; ++i) {
      // Corners of the cell, counter-clockwise from the lower left. The diagonal a-c cuts it into
      // the lower-right half (a, b, c), then the upper-left half (a, c, d). With n = 5 the cell
      // [0, 1] x [1, 2] is the fifth, giving triangles 8 and 9.
      const std::uint32_t a = ids[j * n + i], b = ids[j * n + i + 1], c = ids[(j + 1) * n + i + 1],
                          d = ids[(j + 1) * n + i];
      tris(0, t) = a, tris(1, t) = b, tris(2, t) = c, ++t;
      tris(0, t) = a, tris(1, t) = c, tris(2, t) = d, ++t;
    }
  return tris;
}

std::string suffix(const char* dir, const char* unit, unsigned line) {
  // The tests compare the whole message, so directory, unit and number must all match. The number
  // tells apart checks that share one error code.
  return std::string("\nFile = H:\\zorv\\sources\\") + dir + "\\" + unit + ", line = " + std::to_string(line) + ".\n";
}

template <class Mesher>
struct recorder {
  // The root task is made from settings and data, so both are declared before it: they are
  // constructed first and destroyed after it.
  typename Mesher::settings_type settings;
  typename Mesher::data_type data;
  zorv::Ptr<zorv::task_mgr<Mesher>> task;
  recorder() {
    // The codes and texts are cleared before the task is made, since many tests read a zero code
    // as "nothing was recorded".
    data.error_code = 0;
    data.warning_code = 0;
    data.error_name[0] = 0;
    data.error_msg[0] = 0;
    task = zorv::task_mgr<Mesher>::make_root(settings, zorv::Ptr<zorv::progress_bar>(), data);
    // The default box encloses the grids over [0, 4]^2, so the overlap with the domain plays no
    // part unless a test narrows it.
    set_box(-100, -100, 100, 100);
  }
  void set_box(double x0, double y0, double x1, double y1) {
    data.box_min[0] = x0, data.box_min[1] = y0, data.box_max[0] = x1, data.box_max[1] = y1;
  }
};

void expect_isotropic(const metric& m, double h, double tol, const char* what) {
  // Multiplying by h^2 turns each entry into a pure number, 1 on the diagonal and 0 off it, so tol
  // is a relative error whatever the size.
  EXPECT_NEAR(m.m11 * h * h, 1.0, tol) << what;
  EXPECT_NEAR(m.m12 * h * h, 0.0, tol) << what;
  EXPECT_NEAR(m.m22 * h * h, 1.0, tol) << what;
}

// ---- quad side ----

struct quad_fixture {
  brindor::mesh_store_Q4 store;
  brindor::background_source_Q4 source;
  recorder<brindor::mesher> rec;
  zorv::dense2D<std::uint32_t> tris;
  // Adds 25 nodes and keeps the 32 triangles outside the store: they are input for the set-up, not
  // elements of the mesh.
  quad_fixture() { tris = add_grid(store, brindor::add_node_Q4, 5, 0.0, 0.0, size_at); }
  std::uint32_t setup() {
    // The triangles are handed over again on each call, so a test can change tris between two
    // set-ups.
    rec.data.background_mesh = tris;
    return brindor::setup_background_mesh_Q4(source, store, rec.data, *rec.task);
  }
};

TEST(MetricFieldBackground, LinearFieldReproducedInside) {
  quad_fixture f;
  ASSERT_EQ(f.setup(), 1u);
  EXPECT_EQ(f.rec.data.error_code, 0);
  ASSERT_NE(f.source.manager(), nullptr);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(0.0, 4.0);
  // The hint is kept across the loop, so each search after the first starts from the element found
  // for the previous point. The answers must not depend on where a search starts.
  std::uint32_t hint = NONE;
  for (int k = 0; k < 200; ++k) {
    const double p[2] = {u(rng), u(rng)};
    metric m;
    ASSERT_TRUE(brindor::background_metric_at_point(f.source, p, m)) << p[0] << " " << p[1];
    expect_isotropic(m, size_at(p[0], p[1]), 1e-12, "at point");
    // The same through the level with the running hint.
    metric n;
    ASSERT_TRUE(brindor::background_metric_Q4(*f.source.manager(), p, hint, n));
    EXPECT_NE(hint, NONE);
    expect_isotropic(n, size_at(p[0], p[1]), 1e-12, "with hint");
  }
  // A point on a background node gives that node's metric bit for bit.
  const double node[2] = {2.0, 3.0};
  // Bit equality is a stricter demand than the tolerance above: on a node the interpolation must
  // add no rounding to the stored metric.
  metric m;
  ASSERT_TRUE(brindor::background_metric_at_point(f.source, node, m));
  EXPECT_TRUE(bit_equal(m, brindor::metric_at(f.store.metrics, 17)));
}

TEST(MetricFieldBackground, OutsidePointsFallBack) {
  quad_fixture f;
  ASSERT_EQ(f.setup(), 1u);
  for (const auto& q : std::vector<std::pair<double, double>>{{5.0, 5.0}, {-1.0, 2.0}, {2.0, 4.5}}) {
    const double p[2] = {q.first, q.second};
    // A valid metric is put in first, so the zero metric found afterwards shows that a miss
    // overwrites the output.
    metric m = isotropic(3.0);
    EXPECT_FALSE(brindor::background_metric_at_point(f.source, p, m));
    EXPECT_TRUE(bit_equal(m, metric(0.0, 0.0, 0.0)));
    // Starts from an existing element, to show that a miss also clears a usable hint.
    std::uint32_t hint = 0;
    EXPECT_FALSE(brindor::background_metric_Q4(*f.source.manager(), p, hint, m));
    EXPECT_EQ(hint, NONE);
  }
  // Without a background: false, output untouched.
  brindor::background_source_Q4 none;
  metric m = isotropic(3.0);
  const double p[2] = {1.0, 1.0};
  EXPECT_FALSE(brindor::background_metric_at_point(none, p, m));
  EXPECT_TRUE(bit_equal(m, isotropic(3.0)));
  EXPECT_FALSE(brindor::set_node_metric_from_background(none, f.store, 0));
}

TEST(MetricFieldBackground, NodeMetricFromBackground) {
  quad_fixture f;
  ASSERT_EQ(f.setup(), 1u);
  const double inside[2] = {1.3, 2.7}, outside[2] = {7.0, 1.0};
  const double zero[3] = {0.0, 0.0, 0.0};
  // Both nodes are added after the set-up, with zero metrics, and are not part of the background.
  // The first lies inside and must receive size 1 + 0.39 + 0.27 = 1.66.
  const std::uint32_t a = brindor::add_node_Q4(f.store, inside, zero);
  const std::uint32_t b = brindor::add_node_Q4(f.store, outside, zero);
  EXPECT_TRUE(brindor::set_node_metric_from_background(f.source, f.store, a));
  expect_isotropic(brindor::metric_at(f.store.metrics, a), size_at(1.3, 2.7), 1e-12, "inside");
  EXPECT_FALSE(brindor::set_node_metric_from_background(f.source, f.store, b));
  EXPECT_TRUE(bit_equal(brindor::metric_at(f.store.metrics, b), metric(0.0, 0.0, 0.0)));
}

TEST(MetricFieldBackground, AnswersComeFromASnapshot) {
  quad_fixture f;
  ASSERT_EQ(f.setup(), 1u);
  const double p[2] = {2.2, 1.7};
  metric before;
  ASSERT_TRUE(brindor::background_metric_at_point(f.source, p, before));
  // The engine's metric matrix is reset (as the initial-metric step does) and nodes move.
  f.store.metrics = 0.0;
  for (std::size_t n = 0; n < f.store.node_slots(); ++n) f.store.pos.matrix(0, n) += 0.25;
  metric after;
  ASSERT_TRUE(brindor::background_metric_at_point(f.source, p, after));
  EXPECT_TRUE(bit_equal(before, after));
}

TEST(MetricFieldBackground, MeshNodesAreSeparatedUnlessHard) {
  // Mode 1: an input quadrangle on grid nodes 0, 1, 6, 5; node 1 is hard.
  quad_fixture f;
  // With five nodes per row, 0 and 1 are the bottom of the first cell and 5 and 6 its top. These
  // four now belong to both the mesh and the background triangles.
  const std::uint32_t quad[4] = {0, 1, 6, 5};
  ASSERT_NE(brindor::new_element_Q4(f.store, quad, 0, 0.0), NONE);
  brindor::build_node_elements_Q4(f.store);
  ASSERT_TRUE(brindor::mark_node(f.store.hard_marks, 1));
  const std::size_t nodes_before = f.store.node_slots();
  ASSERT_EQ(f.setup(), 1u);
  // Four nodes are shared and one is hard, so three copies are appended to the store.
  EXPECT_EQ(f.store.node_slots(), nodes_before + 3);
  const brindor::background_level* level = f.source.level();
  ASSERT_NE(level, nullptr);
  bool uses_1 = false, uses_0 = false;
  // Looks through the background's own connectivity: an id still found there is shared with the
  // mesh, and an absent one has been replaced.
  for (std::size_t e = 0; e < level->connectivity.cols(); ++e)
    for (unsigned r = 0; r < 3; ++r) {
      uses_1 = uses_1 || level->connectivity.matrix(r, e) == 1;
      uses_0 = uses_0 || level->connectivity.matrix(r, e) == 0;
    }
  EXPECT_TRUE(uses_1);   // the hard node is shared
  EXPECT_FALSE(uses_0);  // the mesh node was replaced by its copy
  // Moving and re-metering the mesh node does not change the background.
  const double p[2] = {0.0, 0.0};
  metric before;
  ASSERT_TRUE(brindor::background_metric_at_point(f.source, p, before));
  // Node 0 is moved and given size 100. Had the background kept using it, both the location and
  // the metric at (0, 0) would change.
  f.store.pos.matrix(0, 0) = 0.5;
  brindor::store_metric(f.store.metrics, 0, isotropic(100.0));
  metric after;
  ASSERT_TRUE(brindor::background_metric_at_point(f.source, p, after));
  EXPECT_TRUE(bit_equal(before, after));
  expect_isotropic(after, size_at(0.0, 0.0), 0.0, "copy of node 0");
}

struct invalid_case {
  const char* name;
  std::vector<std::pair<double, double>> pts;
  // The inner lists hold one triangle each. The number of rows is a separate field, because one
  // case passes a matrix that has only two.
  std::vector<std::vector<std::uint32_t>> tris;  // rows per column
  unsigned rows;
  unsigned line;
};

TEST(MetricFieldBackground, InvalidMeshIsReportedThroughTheSetup) {
  const double inf = std::numeric_limits<double>::infinity();
  // An inverted case has negative signed area: (0,0), (0,1), (1,0) gives 0 * 0 - 1 * 1 = -1. In
  // the last case both triangles are counter-clockwise but run along edge 0-1 in the same
  // direction, so they lie on the same side of it and the edge cannot pair.
  const invalid_case cases[] = {
      {"degenerate triangle", {{0, 0}, {1, 1}, {2, 2}}, {{0, 1, 2}}, 3, 750},
      {"flat along an axis", {{0, 0}, {1, 0}, {2, 0}}, {{0, 1, 2}}, 3, 740},
      {"inverted triangle", {{0, 0}, {0, 1}, {1, 0}}, {{0, 1, 2}}, 3, 750},
      {"one inverted among good ones", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{0, 1, 2}, {0, 3, 2}}, 3, 750},
      {"id out of range", {{0, 0}, {1, 0}, {0, 1}}, {{0, 1, 9}}, 3, 750},
      {"two rows", {{0, 0}, {1, 0}, {0, 1}}, {{0, 1}, {1, 2}}, 2, 750},
      {"infinite coordinate", {{0, 0}, {1, 0}, {inf, 1}}, {{0, 1, 2}}, 3, 740},
      {"NaN coordinate", {{0, 0}, {1, 0}, {std::nan(""), 1}}, {{0, 1, 2}}, 3, 740},
      {"edges that do not pair", {{0, 0}, {2, 0}, {1, 1}, {1, 2}}, {{0, 1, 2}, {0, 1, 3}}, 3, 754},
  };
  for (const auto& c : cases) {
    // A fresh store for each case makes the ids start at 0, as the triangle lists assume. The
    // nodes get size 1, a valid metric, so the refusal comes from the geometry or the
    // connectivity.
    brindor::mesh_store_Q4 store;
    const double m[3] = {1.0, 0.0, 1.0};
    for (const auto& p : c.pts) {
      const double q[2] = {p.first, p.second};
      brindor::add_node_Q4(store, q, m);
    }
    zorv::dense2D<std::uint32_t> tris(c.rows, c.tris.size());
    for (std::size_t j = 0; j < c.tris.size(); ++j)
      for (unsigned r = 0; r < c.rows; ++r) tris(r, j) = c.tris[j][r];
    recorder<brindor::mesher> rec;
    rec.data.background_mesh = tris;
    brindor::background_source_Q4 source;
    EXPECT_EQ(brindor::setup_background_mesh_Q4(source, store, rec.data, *rec.task), 0u) << c.name;
    EXPECT_EQ(source.manager(), nullptr) << c.name;
    EXPECT_EQ(rec.data.error_code, -110) << c.name;
    EXPECT_STREQ(rec.data.error_name, "BACKGROUND MESH IS NOT VALID") << c.name;
    EXPECT_EQ(std::string(rec.data.error_msg), suffix("calvast", "delaunay_q4", c.line)) << c.name;
  }
}

TEST(MetricFieldBackground, BoxOverlapEmptinessAndInterruption) {
  {  // beside the domain box: ignored without a code
    quad_fixture f;
    // The background covers [0, 4]^2, clear of this box. Such a mesh is not an error: the set-up
    // returns 0 and leaves both the code and the manager empty.
    f.rec.set_box(10, 10, 20, 20);
    EXPECT_EQ(f.setup(), 0u);
    EXPECT_EQ(f.rec.data.error_code, 0);
    EXPECT_EQ(f.source.manager(), nullptr);
  }
  {  // touching the box on a line: used
    quad_fixture f;
    // The box starts at x = 4, where the background ends, so they share a line without area. The
    // overlap test has to count equality as contact.
    f.rec.set_box(4, -3, 9, 9);
    EXPECT_EQ(f.setup(), 1u);
    EXPECT_NE(f.source.manager(), nullptr);
  }
  {  // no triangles
    quad_fixture f;
    f.tris = zorv::dense2D<std::uint32_t>();
    EXPECT_EQ(f.setup(), 0u);
    EXPECT_EQ(f.rec.data.error_code, 0);
  }
  {  // an interruption stops the set-up
    quad_fixture f;
    f.rec.settings.interrupt_hdl = [](void*, double) { return true; };
    // The recorder's own root has an empty progress bar, so the task is made again with a real
    // one, after the interrupt handler is set. The stop is recorded as a warning and not as an
    // error.
    f.rec.task = zorv::task_mgr<brindor::mesher>::make_root(f.rec.settings, zorv::progress_bar::make(1, 0.0, 1.0),
                                                            f.rec.data);
    EXPECT_EQ(f.setup(), 0u);
    EXPECT_EQ(f.rec.data.error_code, 0);
    EXPECT_EQ(f.rec.data.warning_code, -10);
  }
  {  // a second set-up replaces the first; an invalid one leaves none
    quad_fixture f;
    ASSERT_EQ(f.setup(), 1u);
    // The store has 25 nodes, so id 99 is out of range. The failed set-up must also drop the
    // manager of the earlier one, so that no query is answered from an outdated background.
    f.tris(2, 0) = 99;
    EXPECT_EQ(f.setup(), 0u);
    EXPECT_EQ(f.source.manager(), nullptr);
  }
}

TEST(MetricFieldBackground, MemoryFailureLeavesNoManager) {
  // Fails the k-th allocation of the set-up, for k = 1, 2, and so on, until it completes. Each
  // round uses a new fixture, as an interrupted set-up may leave nodes added to the store.
  for (std::uint64_t k = 1; k < 200; ++k) {
    quad_fixture f;
    // Copied before the failure is armed, so that k counts allocations inside the set-up and not
    // those of this assignment.
    f.rec.data.background_mesh = f.tris;
    zorv::pexum::fail_allocation_at(k);
    bool threw = false;
    std::uint32_t r = 0;
    try {
      r = brindor::setup_background_mesh_Q4(f.source, f.store, f.rec.data, *f.rec.task);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    // Disarmed before the checks, since these and the next fixture allocate as well. On the last
    // round the failure is still pending.
    zorv::pexum::clear_allocation_failure();
    if (threw) {
      EXPECT_EQ(f.source.manager(), nullptr) << k;
      continue;
    }
    EXPECT_EQ(r, 1u) << k;
    EXPECT_NE(f.source.manager(), nullptr) << k;
    return;  // the set-up no longer reaches the failing allocation
  }
  FAIL() << "the set-up kept failing";
}

// ---- triangle side ----

// A triangle engine stand-in: the store's own triangulation of [0, 4]^2 (colour 0) with its
// kernel locator, and extra nodes without element for the background mesh over [1, 3]^2.
struct triangle_fixture {
  brindor::mesh_store_T3 store;
  zorv::dense2D<std::uint32_t> own_tris, background_tris;
  std::unique_ptr<brindor::mesh_locator> locator;
  std::unique_ptr<brindor::metric_sources_T3> sources;
  recorder<durmont::mesher> rec;

  triangle_fixture() {
    // The order of the ids matters to the tests: the engine's grid takes nodes 0 to 24, and the
    // background grid added later takes 25 to 33.
    own_tris = add_grid(store, brindor::add_node_T3, 5, 0.0, 0.0, size_at);
    for (std::size_t e = 0; e < own_tris.cols(); ++e) {
      const std::uint32_t t[3] = {own_tris(0, e), own_tris(1, e), own_tris(2, e)};
      brindor::new_element_T3(store, t, 0, 0.0);
    }
    // Needs the elements made just above. The constructor uses EXPECT_TRUE because the ASSERT
    // macros return from the function and cannot be used in a constructor.
    EXPECT_TRUE(brindor::build_neighbors_T3(store));
    brindor::build_node_elements_T3(store);
    background_tris = add_grid(store, brindor::add_node_T3, 3, 1.0, 1.0, inner_size_at);
    // The locator is built on the finished triangulation, and the sources take a reference to it,
    // so it comes first here. Being declared earlier, it is also destroyed after them.
    locator = std::make_unique<brindor::mesh_locator>(store);
    const double lo[2] = {0.0, 0.0}, hi[2] = {4.0, 4.0};
    locator->build_quadtree(lo, hi);
    sources = std::make_unique<brindor::metric_sources_T3>(store.metrics, *locator, store.colors);
  }
  bool setup() {
    rec.data.background_mesh = background_tris;
    return brindor::setup_background_mesh_T3(*sources, store, rec.data, *rec.task);
  }
};

TEST(MetricFieldBackground, TriangleChainFallsBackToTheOwnTriangulation) {
  triangle_fixture f;
  // The addresses are compared: without a background, the first source of the chain is the own
  // source itself.
  EXPECT_EQ(&f.sources->background_metric_source(), &f.sources->own_metric_source());
  ASSERT_TRUE(f.setup());
  EXPECT_EQ(f.rec.data.error_code, 0);
  ASSERT_TRUE(f.sources->has_background());
  // A reference to the head of the chain. It is used again below, after the fallback is cut, to
  // show that the same manager then answers less.
  brindor::background_mesh_mgr& first = f.sources->background_metric_source();
  struct query {
    double x, y;
    bool found;
    double (*size)(double, double);
  };
  // Two points in the background over [1, 3]^2, two covered by the own triangulation alone, and
  // two outside both. The last have no size function, which is why size is called only when found
  // is true.
  const query queries[] = {{1.5, 2.5, true, inner_size_at}, {2.9, 1.1, true, inner_size_at},
                           {0.5, 3.5, true, size_at},       {3.7, 0.2, true, size_at},
                           {5.0, 1.0, false, nullptr},      {-0.1, -0.1, false, nullptr}};
  for (const auto& q : queries) {
    const double p[2] = {q.x, q.y};
    std::uint32_t hint = NONE;
    metric m;
    EXPECT_EQ(brindor::background_metric_T3(first, p, hint, m), q.found) << q.x << " " << q.y;
    if (q.found) {
      expect_isotropic(m, q.size(q.x, q.y), 1e-12, "chain");
      // A hint survives only a hit in the first level.
      EXPECT_EQ(hint == NONE, q.size == size_at) << q.x << " " << q.y;
    } else {
      EXPECT_TRUE(bit_equal(m, metric(0.0, 0.0, 0.0)));
    }
  }
  // Without the link to the own source, the outer points are not answered.
  f.sources->cut_own_fallback();
  const double p[2] = {0.5, 3.5};
  std::uint32_t hint = NONE;
  metric m;
  EXPECT_FALSE(brindor::background_metric_T3(first, p, hint, m));
}

TEST(MetricFieldBackground, TriangleCoverTestOfTheRefinement) {
  triangle_fixture f;
  const double inside[2] = {1.5, 2.5}, outside[2] = {0.5, 3.5};
  // Made once, before there is a background, and then asked before and after the set-up. Its
  // answer changes, so it consults the sources when called and not when created.
  const brindor::background_cover cover = brindor::background_cover_T3(*f.sources);
  EXPECT_FALSE(cover(inside));  // no background yet: the own triangulation covers nothing
  ASSERT_TRUE(f.setup());
  EXPECT_TRUE(cover(inside));
  EXPECT_FALSE(cover(outside));
}

TEST(MetricFieldBackground, TriangleBackgroundReadsASnapshot) {
  triangle_fixture f;
  ASSERT_TRUE(f.setup());
  const double p[2] = {2.3, 1.4};
  std::uint32_t hint = NONE;
  metric before, after;
  ASSERT_TRUE(brindor::background_metric_T3(f.sources->background_metric_source(), p, hint, before));
  // Nodes from 25 on are those of the background grid. Giving them size 9 would change the answer
  // if the query read the engine's metrics.
  for (std::size_t n = 25; n < f.store.node_slots(); ++n) brindor::store_metric(f.store.metrics, n, isotropic(9.0));
  hint = NONE;
  ASSERT_TRUE(brindor::background_metric_T3(f.sources->background_metric_source(), p, hint, after));
  EXPECT_TRUE(bit_equal(before, after));
}

TEST(MetricFieldBackground, TriangleInvalidMeshKeepsTheOwnSource) {
  triangle_fixture f;
  ASSERT_TRUE(f.setup());
  // A flipped triangle makes the next set-up invalid: -108 and back to the own source.
  std::swap(f.background_tris(1, 3), f.background_tris(2, 3));
  EXPECT_FALSE(f.setup());
  EXPECT_EQ(f.rec.data.error_code, -108);
  EXPECT_STREQ(f.rec.data.error_name, "BACKGROUND MESH IS NOT VALID");
  EXPECT_EQ(std::string(f.rec.data.error_msg), suffix("felmora", "delaunay_t3", 747));
  EXPECT_FALSE(f.sources->has_background());
  EXPECT_EQ(&f.sources->background_metric_source(), &f.sources->own_metric_source());
  // The own source still answers.
  const double p[2] = {2.0, 2.5};
  // The point lies in the area of the former background too, so the value decides: the own source
  // gives 1.85, the background would give 0.825.
  std::uint32_t hint = NONE;
  metric m;
  EXPECT_TRUE(brindor::background_metric_T3(f.sources->background_metric_source(), p, hint, m));
  expect_isotropic(m, size_at(2.0, 2.5), 1e-12, "own");

  // Beside the box: nothing installed, nothing recorded.
  triangle_fixture g;
  g.rec.set_box(50, 50, 60, 60);
  EXPECT_FALSE(g.setup());
  EXPECT_EQ(g.rec.data.error_code, 0);
  EXPECT_EQ(&g.sources->background_metric_source(), &g.sources->own_metric_source());
}

TEST(MetricFieldBackground, TriangleMemoryFailureKeepsTheOwnSource) {
  for (std::uint64_t k = 1; k < 300; ++k) {
    triangle_fixture f;
    // A valid background is installed first, so a failed allocation has something to remove: the
    // sources must go back to the own one, not keep the old or a half-built background.
    ASSERT_TRUE(f.setup());
    f.rec.data.background_mesh = f.own_tris;  // the engine's own triangles as the next background
    zorv::dense1D<unsigned> marks(f.own_tris.cols(), 0u);
    zorv::pexum::fail_allocation_at(k);
    bool threw = false;
    int r = 0;
    try {
      // Calls the build directly, with one zero mark per triangle, so none is marked outside.
      r = brindor::build_background_mesh_T3(*f.sources, f.store, f.own_tris, marks, f.rec.data.box_min,
                                            f.rec.data.box_max);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    zorv::pexum::clear_allocation_failure();
    if (threw) {
      EXPECT_FALSE(f.sources->has_background()) << k;
      EXPECT_EQ(&f.sources->background_metric_source(), &f.sources->own_metric_source()) << k;
      continue;
    }
    EXPECT_EQ(r, 1) << k;
    EXPECT_TRUE(f.sources->has_background()) << k;
    return;
  }
  FAIL() << "the build kept failing";
}

TEST(MetricFieldBackground, TriangleMarksExcludeOutsideTriangles) {
  // The engine's own triangles become the background (node separation copies their nodes);
  // triangle 9 of the grid (the upper-left half of the cell [0, 1] x [1, 2]) is marked outside
  // the domain.
  triangle_fixture f;
  zorv::dense1D<unsigned> marks(f.own_tris.cols(), 0u);
  // Marks stand in the order of the triangles, one for each.
  marks[9] = brindor::store_ids::FREE_SLOT;
  const double lo[2] = {-1, -1}, hi[2] = {5, 5};
  ASSERT_EQ(brindor::build_background_mesh_T3(*f.sources, f.store, f.own_tris, marks, lo, hi), 1);
  // The 25 mesh nodes, the 9 extra nodes of the fixture, and 25 copies: this background uses every
  // node of the mesh and none is hard.
  EXPECT_EQ(f.store.node_slots(), 25u + 9u + 25u);  // every mesh node was copied
  brindor::background_mesh_mgr& first = f.sources->background_metric_source();
  // Strictly inside the outside triangle: the first level refuses, the own source answers.
  const double inside[2] = {0.25, 1.75};
  std::uint32_t hint = NONE;
  metric m;
  EXPECT_FALSE(brindor::locate_and_interpolate_T3(first, inside, hint, m));
  EXPECT_EQ(hint, NONE);
  EXPECT_TRUE(brindor::background_metric_T3(first, inside, hint, m));
  // The own source answered, so the hint stays empty: an element number of one level would mean
  // nothing in the other.
  EXPECT_EQ(hint, NONE);
  // On its diagonal shared with the inside triangle 8: located in triangle 8.
  const double border[2] = {0.5, 1.5};
  hint = NONE;
  ASSERT_TRUE(brindor::locate_and_interpolate_T3(first, border, hint, m));
  EXPECT_EQ(hint, 8u);
  expect_isotropic(m, size_at(0.5, 1.5), 1e-12, "border");
}

TEST(MetricFieldBackground, CopyPooledTable) {
  brindor::pooled_dense2D<unsigned, 3> source(measures_test::connectivity(3, {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}}));
  // Slot 1 is freed before copying, so the copy has to carry the free list and the free state as
  // well as the numbers. The column count stays 3, as a freed slot keeps its place.
  ASSERT_TRUE(source.release_slot(1));
  brindor::pooled_dense2D<unsigned, 3> target;
  ASSERT_TRUE(brindor::copy_pooled_u32(target, source));
  EXPECT_EQ(target.cols(), 3u);
  EXPECT_TRUE(target.is_free(1));
  EXPECT_FALSE(target.is_free(0));
  EXPECT_EQ(target.free_list.size(), 1u);
  EXPECT_FALSE(target.matrix.reserved_overlaps(source.matrix));
  // Writing to the copy must not reach the source, whose entry stays 0. Copying a pool onto itself
  // is also accepted and reports success.
  target.matrix(0, 0) = 42;
  EXPECT_EQ(source.matrix(0, 0), 0u);
  EXPECT_TRUE(brindor::copy_pooled_u32(source, source));
}

}  // namespace
