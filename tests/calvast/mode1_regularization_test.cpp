// Mode 1 regularisation through mesher::run: a caller's jittered grid comes back valid and
// conforming with its boundary and colour-interface nodes where they were, its colours
// kept and its smallest and mean qualities raised; the run is deterministic, and an
// interruption at any check ends it with -10, a valid mesh and a progress that never goes
// back and stays in the caller's window.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "brindor/mesher.h"
#include "mesh/random.h"
#include "support/mesh_checker.h"

namespace {

using brindor::mesher;
using data_type = mesher::data_type;
using settings_type = mesher::settings_type;
using u32 = std::uint32_t;
constexpr u32 NONE = 0xFFFFFFFFu;

template <class T>
std::span<const T> span_of(const zorv::dense2D<T>& m) {
  return m.size() ? std::span<const T>(m.data(), m.size()) : std::span<const T>();
}
template <class T>
std::span<const T> span_of(const zorv::dense1D<T>& v) {
  return v.size() ? std::span<const T>(v.data(), v.size()) : std::span<const T>();
}

// An n x n grid of unit cells, interior nodes moved by up to 30 % of the spacing, cells as
// quadrangles, or with every third cell cut into two triangles; the left half coloured 0,
// the right half 1.
struct input_grid {
  unsigned n = 10;
  bool mixed = false;
  zorv::dense2D<double> pos;
  zorv::dense2D<u32> elements;
  zorv::dense1D<u32> colors;

  input_grid(unsigned cells, bool with_triangles) : n(cells), mixed(with_triangles) {
    brindor::mt19937_engine rng;
    const auto unit = [&rng] { return double(rng()) / 4294967295.0 * 2.0 - 1.0; };
    pos = zorv::dense2D<double>(2, (n + 1) * (n + 1));
    for (unsigned j = 0; j <= n; ++j)
      for (unsigned i = 0; i <= n; ++i) {
        double x = i, y = j;
        if (i > 0 && j > 0 && i < n && j < n && i != n / 2) {
          x += 0.3 * unit();
          y += 0.3 * unit();
        }
        pos(0, id(i, j)) = x;
        pos(1, id(i, j)) = y;
      }
    std::vector<std::array<u32, 4>> cols;
    std::vector<u32> colours;
    for (unsigned j = 0; j < n; ++j)
      for (unsigned i = 0; i < n; ++i) {
        const u32 a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
        const u32 colour = i < n / 2 ? 0u : 1u;
        if (mixed && (i + 2 * j) % 3 == 0) {
          cols.push_back({a, b, c, NONE});
          cols.push_back({a, c, d, NONE});
          colours.push_back(colour);
        } else {
          cols.push_back({a, b, c, d});
        }
        colours.push_back(colour);
      }
    elements = zorv::dense2D<u32>(4, cols.size());
    colors = zorv::dense1D<u32>(cols.size());
    for (std::size_t e = 0; e < cols.size(); ++e) {
      for (unsigned r = 0; r < 4; ++r) elements(r, e) = cols[e][r];
      colors[e] = colours[e];
    }
  }
  u32 id(unsigned i, unsigned j) const { return j * (n + 1) + i; }
  // Nodes that must stay: the boundary and the colour interface (column n / 2).
  bool fixed(u32 v) const {
    const unsigned i = v % (n + 1), j = v / (n + 1);
    return i == 0 || j == 0 || i == n || j == n || i == n / 2;
  }
  data_type record() const {
    data_type d;
    d.pos.copy(pos);
    d.connectM.copy(elements);
    d.colors.copy(colors);
    return d;
  }
};

settings_type mode1(std::uint32_t level) {
  settings_type s;
  s.mode = 1;
  s.optim_level = level;
  return s;
}

double mean_of(const zorv::dense1D<double>& q) {
  double m = 0.0;
  for (std::size_t i = 0; i < q.size(); ++i) m += q[i];
  return q.size() ? m / double(q.size()) : 0.0;
}

// Every element keeps the colour of its side of the interface x = n / 2, which the
// regularisation never crosses: its centroid tells the side.
void expect_colours_kept(const data_type& d, unsigned n) {
  ASSERT_EQ(d.colors.size(), d.connectM.cols());
  for (std::size_t e = 0; e < d.connectM.cols(); ++e) {
    const unsigned corners = d.connectM(3, e) == NONE ? 3 : 4;
    double x = 0.0;
    for (unsigned r = 0; r < corners; ++r) x += d.pos(0, d.connectM(r, e));
    x /= corners;
    EXPECT_EQ(d.colors[e], x < 0.5 * n ? 0u : 1u) << e;
  }
}

void expect_valid(const data_type& d, double area) {
  brindor_test::mesh_arrays m;
  m.pos = span_of(d.pos);
  m.elements = span_of(d.connectM);
  m.rows = 4;
  m.neighbors = span_of(d.neighbors);
  m.hard = span_of(d.connectB);
  brindor_test::check_options o;
  o.expected_area = area;
  o.convex_quads = false;
  const brindor_test::check_report r = brindor_test::check_mesh(m, o);
  EXPECT_TRUE(r.ok()) << r.text();
}

TEST(Mode1Regularization, JitteredGridIsImprovedWithItsBoundaryAndColoursKept) {
  for (const bool mixed : {false, true}) {
    SCOPED_TRACE(mixed ? "mixed" : "quadrangles");
    const input_grid g(10, mixed);
    data_type before = g.record();
    mesher(mode1(0)).run(before);
    ASSERT_EQ(before.error_code, 0) << before.error_name << before.error_msg;
    data_type d = g.record();
    // Node insertion and removal off: the nodes stay those of the input.
    mesher::settings_type s3 = mode1(3);
    s3.node_inserting_flag = false;
    s3.node_removing_flag = false;
    mesher(s3).run(d);
    ASSERT_EQ(d.error_code, 0) << d.error_name << d.error_msg;
    EXPECT_EQ(d.warning_code, 0) << d.error_name << d.error_msg;
    expect_valid(d, 100.0);
    // Triangle pairs may become quadrangles.
    EXPECT_LE(d.nefs, g.elements.cols());
    EXPECT_GE(d.nefs_Q4, before.nefs_Q4);
    EXPECT_EQ(d.nods, g.pos.cols());
    EXPECT_GT(d.Qmin, before.Qmin);
    EXPECT_GT(mean_of(d.shape_qualities), mean_of(before.shape_qualities));
    EXPECT_EQ(d.Qmin_in, before.Qmin);
    bool moved = false;
    for (u32 v = 0; v < g.pos.cols(); ++v) {
      const bool same = d.pos(0, v) == g.pos(0, v) && d.pos(1, v) == g.pos(1, v);
      if (g.fixed(v)) {
        EXPECT_TRUE(same) << v;
      }
      moved = moved || !same;
    }
    EXPECT_TRUE(moved);
    expect_colours_kept(d, g.n);
  }
}

TEST(Mode1Regularization, FoldedNodeIsUntangled) {
  // A unit grid of quadrangles whose node (3, 3) is pushed past its right neighbour column:
  // two quadrangles fold. The regularisation unfolds them instead of ending in -109.
  const input_grid g(6, false);
  data_type d = g.record();
  for (u32 v = 0; v < d.pos.cols(); ++v) {
    d.pos(0, v) = double(v % 7);
    d.pos(1, v) = double(v / 7);
  }
  d.pos(0, g.id(2, 3)) = 3.4;
  d.pos(1, g.id(2, 3)) = 3.2;
  d.colors.clear_hard();
  mesher(mode1(3)).run(d);
  EXPECT_EQ(d.error_code, 0) << d.error_name << d.error_msg;
  EXPECT_EQ(d.warning_code, 0) << d.error_name << d.error_msg;
  EXPECT_LT(d.Qmin_in, 0.0);
  EXPECT_GT(d.Qmin, 0.1);
  expect_valid(d, 36.0);
}

TEST(Mode1Regularization, MovedNodesTakeTheirMetricFromTheBackgroundMesh) {
  // A background mesh of two triangles over the corners of the grid, its nodes carrying the
  // metric of size 0.5: every node's metric is that one, moved nodes included.
  const input_grid g(8, true);
  data_type d = g.record();
  d.metrics = zorv::dense2D<double>(3, g.pos.cols());
  for (u32 v = 0; v < g.pos.cols(); ++v) {
    d.metrics(0, v) = 4.0;
    d.metrics(1, v) = 0.0;
    d.metrics(2, v) = 4.0;
  }
  const u32 a = g.id(0, 0), b = g.id(8, 0), c = g.id(8, 8), e = g.id(0, 8);
  d.background_mesh = zorv::dense2D<u32>(3, 2);
  const u32 tris[2][3] = {{a, b, c}, {a, c, e}};
  for (unsigned t = 0; t < 2; ++t)
    for (unsigned r = 0; r < 3; ++r) d.background_mesh(r, t) = tris[t][r];
  mesher(mode1(3)).run(d);
  ASSERT_EQ(d.error_code, 0) << d.error_name << d.error_msg;
  EXPECT_GT(d.Qmin, d.Qmin_in);
  expect_valid(d, 64.0);
  ASSERT_EQ(d.metrics.cols(), d.pos.cols());
  bool moved = false;
  for (u32 v = 0; v < g.pos.cols(); ++v) {
    moved = moved || d.pos(0, v) != g.pos(0, v) || d.pos(1, v) != g.pos(1, v);
    EXPECT_NEAR(d.metrics(0, v), 4.0, 1e-9) << v;
    EXPECT_NEAR(d.metrics(1, v), 0.0, 1e-9) << v;
    EXPECT_NEAR(d.metrics(2, v), 4.0, 1e-9) << v;
  }
  EXPECT_TRUE(moved);

  // With sizes varying across the background, a node that moves takes the background's
  // metric at its new place; the others keep the one they had.
  data_type start = g.record(), run = g.record();
  for (data_type* r : {&start, &run}) {
    r->metrics = d.metrics;
    for (u32 v : {b, c}) {
      r->metrics(0, v) = 16.0;
      r->metrics(2, v) = 16.0;
    }
    r->background_mesh = d.background_mesh;
  }
  mesher(mode1(0)).run(start);
  mesher(mode1(3)).run(run);
  ASSERT_EQ(run.error_code, 0) << run.error_name << run.error_msg;
  expect_valid(run, 64.0);
  std::size_t changed = 0;
  for (u32 v = 0; v < g.pos.cols(); ++v) {
    const bool node_moved = run.pos(0, v) != start.pos(0, v) || run.pos(1, v) != start.pos(1, v);
    const bool metric_changed = run.metrics(0, v) != start.metrics(0, v) || run.metrics(1, v) != start.metrics(1, v) ||
                                run.metrics(2, v) != start.metrics(2, v);
    if (!node_moved) {
      EXPECT_FALSE(metric_changed) << v;
    }
    changed += metric_changed;
  }
  EXPECT_GT(changed, 0u);
}

TEST(Mode1Regularization, TwoRunsGiveTheSameBits) {
  const input_grid g(9, true);
  data_type a = g.record(), b = g.record();
  mesher(mode1(4)).run(a);
  mesher(mode1(4)).run(b);
  ASSERT_EQ(a.error_code, 0);
  EXPECT_TRUE(brindor_test::bitwise_equal(span_of(a.pos), span_of(b.pos)));
  EXPECT_TRUE(brindor_test::bitwise_equal(span_of(a.connectM), span_of(b.connectM)));
  EXPECT_TRUE(brindor_test::bitwise_equal(span_of(a.shape_qualities), span_of(b.shape_qualities)));
  EXPECT_TRUE(brindor_test::bitwise_equal(span_of(a.metrics), span_of(b.metrics)));
}

struct watcher {
  std::vector<double> values;
  std::size_t stop_at = 0;
  static bool handler(void* p, double v) {
    auto* w = static_cast<watcher*>(p);
    w->values.push_back(v);
    return w->stop_at != 0 && w->values.size() >= w->stop_at;
  }
};

TEST(Mode1Regularization, InterruptionAtAnyCheckEndsCleanly) {
  const input_grid g(8, true);
  std::size_t calls = 0;
  {
    watcher w;
    settings_type s = mode1(3);
    s.interrupt_hdl = &watcher::handler;
    s.pass_thru = &w;
    data_type d = g.record();
    mesher(s).run(d);
    ASSERT_EQ(d.error_code, 0);
    calls = w.values.size();
  }
  ASSERT_GT(calls, 4u);
  // The closing of a step and the end of the run hand the progress on without asking: a
  // true answer there is ignored. Mode 1 makes three such calls.
  std::size_t ignored = 0;
  for (std::size_t k = 1; k < calls; ++k) {
    SCOPED_TRACE(k);
    watcher w;
    w.stop_at = k;
    settings_type s = mode1(3);
    s.interrupt_hdl = &watcher::handler;
    s.pass_thru = &w;
    s.progress_start = 0.2;
    s.progress_range = 0.5;
    data_type d = g.record();
    mesher(s).run(d);
    EXPECT_EQ(d.error_code, 0) << d.error_name << d.error_msg;
    if (d.warning_code != -10) {
      EXPECT_EQ(d.warning_code, 0);
      ++ignored;
    }
    for (std::size_t i = 0; i < w.values.size(); ++i) {
      EXPECT_GE(w.values[i], 0.2);
      EXPECT_LE(w.values[i], 0.7 + 1e-12);
      if (i > 0) {
        EXPECT_GE(w.values[i], w.values[i - 1]);
      }
    }
    EXPECT_DOUBLE_EQ(w.values.back(), 0.7);
    expect_valid(d, 64.0);
  }
  EXPECT_LE(ignored, 3u);
}

}  // namespace
