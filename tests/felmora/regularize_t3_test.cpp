// The triangle mesher's "Regularize mesh." step run through run_T3: from a boundary and
// from an input mesh, with the guarantees a user relies on: a valid, conforming mesh that
// keeps the boundary, a worst quality not below that of level 0 with shape weight 1, the
// forced-split stage that ends, a background mesh giving every node a valid metric,
// bitwise-identical output when run twice, and a valid mesh after an interruption at any
// point. Every mesh passes the mesh-invariant checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "felmora/delaunay_t3.h"
#include "felmora/run_t3.h"
#include "support/mesh_checker.h"

namespace {

using durmont::Delaunay_T3;
using data_type = durmont::mesher::data_type;
using u32 = std::uint32_t;

template <class M>
std::span<const typename M::value_type> all_of(const M& m) {
  using T = typename M::value_type;
  return m.size() ? std::span<const T>(m.data(), m.size()) : std::span<const T>();
}

// A polygon of `n` sides per unit length on the bottom, fewer on the top: an L-shaped
// domain of area 3 whose boundary spacing varies, so that the front mesh holds poor
// triangles for the regularisation to work on.
data_type l_shape() {
  const std::vector<std::array<double, 2>> corners = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  const unsigned pieces[] = {13, 4, 7, 3, 6, 11};
  std::vector<std::array<double, 2>> ring;
  for (std::size_t c = 0; c < corners.size(); ++c) {
    const auto& a = corners[c];
    const auto& b = corners[(c + 1) % corners.size()];
    for (unsigned i = 0; i < pieces[c]; ++i) {
      const double t = double(i) / pieces[c];
      ring.push_back({a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])});
    }
  }
  data_type d;
  d.pos = zorv::dense2D<double>(2, ring.size());
  d.connectB = zorv::dense2D<u32>(2, ring.size());
  for (std::size_t j = 0; j < ring.size(); ++j) {
    d.pos(0, j) = ring[j][0];
    d.pos(1, j) = ring[j][1];
    d.connectB(0, j) = static_cast<u32>(j);
    d.connectB(1, j) = static_cast<u32>((j + 1) % ring.size());
  }
  return d;
}
constexpr double L_AREA = 3.0;

void expect_valid(const data_type& d, double area) {
  brindor_test::mesh_arrays m;
  m.pos = all_of(d.pos);
  m.elements = all_of(d.connectM);
  m.rows = 3;
  m.neighbors = all_of(d.neighbors);
  m.hard = all_of(d.connectB);
  brindor_test::check_options o;
  o.expected_area = area;
  const brindor_test::check_report r = brindor_test::check_mesh(m, o);
  EXPECT_TRUE(r.ok()) << r.text();
}

struct run_options {
  std::uint32_t level = 3;
  double w = 1.0;
  bool refine = true;
  bool inserting = true;
  bool forced = false;
  bool boundary_metric = false;
  int stop_at = -1;  // the interrupt handler answers true from this call on
};

struct stopper {
  int calls = 0;
  int stop_at = -1;
  static bool handler(void* p, double) {
    stopper* s = static_cast<stopper*>(p);
    return s->stop_at >= 0 && s->calls++ >= s->stop_at;
  }
  static bool counter(void* p, double) {
    ++static_cast<stopper*>(p)->calls;
    return false;
  }
};

data_type run_boundary(const run_options& o, int* calls = nullptr) {
  Delaunay_T3 engine;
  engine.settings.optim_level = o.level;
  engine.settings.shape_quality_weight = o.w;
  engine.settings.refine_flag = o.refine;
  engine.settings.node_inserting_flag = o.inserting;
  engine.settings.extra_optim_flag = o.forced;
  engine.settings.boundary_metric_flag = o.boundary_metric;
  stopper s;
  s.stop_at = o.stop_at;
  engine.settings.interrupt_hdl = calls ? &stopper::counter : &stopper::handler;
  engine.settings.pass_thru = &s;
  data_type d = l_shape();
  durmont::run_T3(engine, d);
  if (calls) *calls = s.calls;
  return d;
}

TEST(TriangleRegularization, BoundaryMeshKeepsItsWorstQualityWithShapeWeightOne) {
  struct option_case {
    const char* name;
    bool refine, inserting, forced;
  };
  const option_case cases[] = {
      {"front only", false, false, false},
      {"refined, no insertion", true, false, false},
      {"refined", true, true, false},
      {"refined, forced splits", true, true, true},
  };
  for (const option_case& c : cases) {
    SCOPED_TRACE(c.name);
    run_options o;
    o.refine = c.refine;
    o.inserting = c.inserting;
    o.forced = c.forced;
    o.level = 0;
    const data_type plain = run_boundary(o);
    o.level = 3;
    const data_type regular = run_boundary(o);
    ASSERT_EQ(plain.error_code, 0) << plain.error_name << plain.error_msg;
    ASSERT_EQ(regular.error_code, 0) << regular.error_name << regular.error_msg;
    expect_valid(regular, L_AREA);
    EXPECT_GE(regular.Qmin, plain.Qmin);
    EXPECT_GT(regular.Qmin, 0.0);
    if (c.refine) {
      EXPECT_GT(regular.Qmin, plain.Qmin);  // the refined mesh has room to improve
    }
    // The caller's boundary nodes come back where they were, first.
    const data_type given = l_shape();
    for (std::size_t j = 0; j < given.pos.cols(); ++j) {
      EXPECT_EQ(regular.pos(0, j), given.pos(0, j));
      EXPECT_EQ(regular.pos(1, j), given.pos(1, j));
    }
  }
}

TEST(TriangleRegularization, BlendedRunsStayValid) {
  for (const std::uint32_t level : {1u, 3u, 6u, 10u}) {
    SCOPED_TRACE(level);
    run_options o;
    o.level = level;
    o.w = 0.6;
    const data_type d = run_boundary(o);
    ASSERT_EQ(d.error_code, 0) << d.error_name << d.error_msg;
    expect_valid(d, L_AREA);
    EXPECT_GT(d.Qmin, 0.0);
  }
}

TEST(TriangleRegularization, BackgroundMeshGivesEveryNodeAValidMetric) {
  // The front mesh becomes the background mesh; the regularisation's nodes take their
  // metric from it alone.
  run_options o;
  o.boundary_metric = true;
  o.w = 0.6;
  const data_type d = run_boundary(o);
  ASSERT_EQ(d.error_code, 0) << d.error_name << d.error_msg;
  expect_valid(d, L_AREA);
  ASSERT_EQ(d.metrics.cols(), d.pos.cols());
  for (std::size_t n = 0; n < d.metrics.cols(); ++n) {
    const double a = d.metrics(0, n), b = d.metrics(1, n), c = d.metrics(2, n);
    EXPECT_TRUE(a > 0.0 && a * c - b * b > 0.0) << "node " << n;
  }
}

TEST(TriangleRegularization, TwoRunsGiveTheSameBits) {
  for (const double w : {1.0, 0.6}) {
    SCOPED_TRACE(w);
    run_options o;
    o.w = w;
    o.level = 5;
    const data_type a = run_boundary(o);
    const data_type b = run_boundary(o);
    EXPECT_TRUE(brindor_test::bitwise_equal(all_of(a.pos), all_of(b.pos)));
    EXPECT_TRUE(brindor_test::bitwise_equal(all_of(a.connectM), all_of(b.connectM)));
    EXPECT_TRUE(brindor_test::bitwise_equal(all_of(a.metrics), all_of(b.metrics)));
  }
}

TEST(TriangleRegularization, InterruptionLeavesAValidMesh) {
  // The handler is asked at every progress report; stopping at each of the first calls
  // ends the run somewhere in its steps, the regularisation's passes included.
  run_options o;
  o.w = 0.6;
  int calls = 0;
  (void)run_boundary(o, &calls);
  ASSERT_GT(calls, 3);
  // The last two calls come after the last interruption test (the close of the final
  // step and the end of the run); every call before can stop the run.
  for (int stop = 0; stop + 2 < calls; stop += std::max(1, calls / 25)) {
    SCOPED_TRACE(stop);
    o.stop_at = stop;
    const data_type d = run_boundary(o);
    EXPECT_EQ(d.warning_code, -10);
    if (d.error_code == 0 && d.nefs > 0) expect_valid(d, L_AREA);
  }
}

// A jittered nx x ny grid of unit squares given as a mesh (mode 1); `jitter` moves the
// inner nodes.
data_type grid_mesh(unsigned nx, unsigned ny, double jitter) {
  data_type d;
  d.pos = zorv::dense2D<double>(2, nx * ny);
  for (unsigned j = 0; j < ny; ++j)
    for (unsigned i = 0; i < nx; ++i) {
      const bool inner = i > 0 && j > 0 && i + 1 < nx && j + 1 < ny;
      d.pos(0, j * nx + i) = i + (inner ? jitter * std::sin(3.0 * i + 7.0 * j) : 0.0);
      d.pos(1, j * nx + i) = j + (inner ? jitter * std::cos(5.0 * i + 2.0 * j) : 0.0);
    }
  d.connectM = zorv::dense2D<u32>(3, 2 * (nx - 1) * (ny - 1));
  std::size_t e = 0;
  for (unsigned j = 0; j + 1 < ny; ++j)
    for (unsigned i = 0; i + 1 < nx; ++i) {
      const u32 a = j * nx + i, b = a + 1, c = a + nx + 1, q = a + nx;
      const u32 t[2][3] = {{a, b, c}, {a, c, q}};
      for (const auto& tri : t) {
        for (unsigned r = 0; r < 3; ++r) d.connectM(r, e) = tri[r];
        ++e;
      }
    }
  return d;
}

TEST(TriangleRegularization, InputMeshIsRegularisedInPlace) {
  const unsigned nx = 7, ny = 6;
  data_type d = grid_mesh(nx, ny, 0.35);
  Delaunay_T3 engine;
  engine.settings.mode = 1;
  engine.settings.shape_quality_weight = 1.0;
  engine.settings.node_inserting_flag = false;
  durmont::run_T3(engine, d);
  ASSERT_EQ(d.error_code, 0) << d.error_name << d.error_msg;
  expect_valid(d, double((nx - 1) * (ny - 1)));
  EXPECT_EQ(d.pos.cols(), nx * ny);
  EXPECT_GT(d.Qmin, d.Qmin_in);  // the jittered nodes are smoothed
}

TEST(TriangleRegularization, InsertedNodesKeepToTheNodesLimitAndGetValidMetrics) {
  // Strongly jittered input: slivers below the insertion ceilings. The nodes limit caps
  // the nodes added; without a limit the run adds what it needs. Shape weight 1 measures
  // shapes alone, and its new nodes still get the metric interpolated at their position.
  const unsigned nx = 7, ny = 6, given = nx * ny;
  const std::uint32_t limits[] = {0xFFFFFFFFu, given + 3, given, given - 5};
  for (const double w : {0.6, 1.0}) {
    for (const std::uint32_t limit : limits) {
      SCOPED_TRACE(testing::Message() << "w " << w << ", limit " << limit);
      data_type d = grid_mesh(nx, ny, 0.49);
      Delaunay_T3 engine;
      engine.settings.mode = 1;
      engine.settings.shape_quality_weight = w;
      engine.settings.nodes_limit = limit;
      durmont::run_T3(engine, d);
      ASSERT_EQ(d.error_code, 0) << d.error_name << d.error_msg;
      expect_valid(d, double((nx - 1) * (ny - 1)));
      // The limit bounds the nodes of the mesh; a given node that a collapse took out
      // stays in the output without triangles, a new node never does.
      std::vector<bool> used(d.pos.cols(), false);
      for (std::size_t j = 0; j < d.connectM.cols(); ++j)
        for (unsigned r = 0; r < 3; ++r) used[d.connectM(r, j)] = true;
      const std::size_t live = static_cast<std::size_t>(std::count(used.begin(), used.end(), true));
      for (std::size_t n = given; n < used.size(); ++n) EXPECT_TRUE(used[n]) << "new node " << n;
      if (limit == 0xFFFFFFFFu) {
        EXPECT_GT(d.pos.cols(), std::size_t(given));
      } else {
        EXPECT_LE(live, std::max<std::size_t>(limit, given));
      }
      ASSERT_EQ(d.metrics.cols(), d.pos.cols());
      for (std::size_t n = 0; n < d.metrics.cols(); ++n) {
        const double a = d.metrics(0, n), b = d.metrics(1, n), c = d.metrics(2, n);
        EXPECT_TRUE(a > 0.0 && a * c - b * b > 0.0) << "node " << n;
      }
    }
  }
}

}  // namespace
