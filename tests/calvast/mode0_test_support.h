// Shared pieces of the mode-0 end-to-end tests: the domains, the record of what the
// handlers received, the mesh checker on an exported record and bitwise comparison of two
// results. Every run goes through `mesher::run` itself, never through a copy of the
// library's own sequence.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "brindor/mesher.h"
#include "calvast/inner_mesher_bridge.h"
#include "felmora/delaunay_t3.h"
#include "felmora/triangle_mesher_records.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"
#include "support/mesh_checker.h"
#include "support/record_checker.h"

namespace mode0_test {

using brindor::mesher;
using u32 = std::uint32_t;
inline constexpr u32 NONE = 0xFFFFFFFFu;
inline constexpr double PI = 3.141592653589793;

// Every mode-0 test derives from this fixture; runs go through `mesher::run` as a host's
// do. A test that watches the inner triangle runs installs the bridge's run hook itself;
// the fixture removes it afterwards.
class Mode0Test : public ::testing::Test {
 protected:
  void TearDown() override { brindor::set_inner_run_hook(nullptr); }
};

// ---- handlers ----

// What the handlers received; the interrupt handler answers true at its call number
// `stop_at` (1 = the first call; 0 = never). A pause at its first call (which comes after
// the mesh clock has started) shows in the run's times.
struct handler_log {
  std::vector<std::pair<u32, std::string>> texts;
  std::vector<double> progress;
  int stop_at = 0;
  int pause_ms = 0;  // the interrupt handler's first call sleeps this long
};
inline void log_text(void* p, std::uint32_t level, const char* text) {
  static_cast<handler_log*>(p)->texts.emplace_back(level, text);
}
inline bool log_progress(void* p, double v) {
  handler_log& log = *static_cast<handler_log*>(p);
  log.progress.push_back(v);
  if (log.progress.size() == 1 && log.pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(log.pause_ms));
  return log.stop_at > 0 && static_cast<int>(log.progress.size()) == log.stop_at;
}
inline void attach(mesher::settings_type& s, handler_log& log) {
  s.display_hdl = &log_text;
  s.interrupt_hdl = &log_progress;
  s.pass_thru = &log;
}

// ---- domains ----

struct domain {
  const char* name = "";
  mesher::data_type data;
  double area = 0.0;
  std::size_t boundary_edges = 0;  // the first columns of connectB; the rest are inner hard edges
};

inline void set_points(mesher::data_type& d, const std::vector<std::pair<double, double>>& xy) {
  d.pos = zorv::dense2D<double>(2, xy.size());
  for (std::size_t j = 0; j < xy.size(); ++j) {
    d.pos(0, j) = xy[j].first;
    d.pos(1, j) = xy[j].second;
  }
}
inline void set_edges(mesher::data_type& d, const std::vector<std::pair<u32, u32>>& e) {
  d.connectB = zorv::dense2D<u32>(2, e.size());
  for (std::size_t j = 0; j < e.size(); ++j) {
    d.connectB(0, j) = e[j].first;
    d.connectB(1, j) = e[j].second;
  }
}
// The closed chain first, first + 1, ..., first + n - 1, first.
inline void add_ring(std::vector<std::pair<u32, u32>>& e, u32 first, u32 n) {
  for (u32 k = 0; k < n; ++k) e.emplace_back(first + k, first + (k + 1) % n);
}

// The square [0, side]^2 with `per_side` edges on each side, counter-clockwise from the
// origin (clockwise when asked).
inline domain square(u32 per_side, double side = 1.0, bool clockwise = false) {
  domain dm;
  dm.name = "square";
  std::vector<std::pair<double, double>> xy;
  const double h = side / per_side;
  for (u32 k = 0; k < per_side; ++k) xy.emplace_back(k * h, 0.0);
  for (u32 k = 0; k < per_side; ++k) xy.emplace_back(side, k * h);
  for (u32 k = 0; k < per_side; ++k) xy.emplace_back(side - k * h, side);
  for (u32 k = 0; k < per_side; ++k) xy.emplace_back(0.0, side - k * h);
  set_points(dm.data, xy);
  std::vector<std::pair<u32, u32>> e;
  add_ring(e, 0, 4 * per_side);
  if (clockwise)
    for (auto& p : e) std::swap(p.first, p.second);
  set_edges(dm.data, e);
  dm.area = side * side;
  dm.boundary_edges = e.size();
  return dm;
}

// The path of a data file bundled in examples/data/.
inline std::string example_path(const char* file) {
  std::string here = __FILE__;
  const std::size_t cut = here.rfind("/tests/");
  const std::string root = cut == std::string::npos ? std::string(".") : here.substr(0, cut);
  return root + "/examples/data/" + file;
}

inline domain example(const char* file, double area) {
  domain dm;
  dm.name = file;
  EXPECT_EQ(dm.data.load(example_path(file).c_str()), 0) << file;
  dm.area = area;
  dm.boundary_edges = dm.data.connectB.cols();
  return dm;
}
inline domain l_shape() { return example("l_shape.txt", 3.0); }
inline domain square_with_hole() { return example("square_with_hole.txt", 0.75); }
// The regular 64-gon of radius 1: area 32 sin(pi / 32).
inline domain disk() { return example("disk_64.txt", 32.0 * std::sin(PI / 32.0)); }

// ---- checks ----

inline std::vector<double> to_vector(const zorv::dense2D<double>& m) {
  std::vector<double> v;
  for (std::size_t j = 0; j < m.cols(); ++j)
    for (std::size_t i = 0; i < m.rows(); ++i) v.push_back(m(i, j));
  return v;
}
inline std::vector<u32> to_vector(const zorv::dense2D<u32>& m) {
  std::vector<u32> v;
  for (std::size_t j = 0; j < m.cols(); ++j)
    for (std::size_t i = 0; i < m.rows(); ++i) v.push_back(m(i, j));
  return v;
}
template <class T>
std::vector<T> to_vector(const zorv::dense1D<T>& d) {
  return std::vector<T>(d.begin(), d.end());
}

// The columns [first, first + count) of a 2-row edge table.
inline std::vector<u32> edge_columns(const zorv::dense2D<u32>& e, std::size_t first, std::size_t count) {
  std::vector<u32> v;
  for (std::size_t j = first; j < first + count && j < e.cols(); ++j) {
    v.push_back(e(0, j));
    v.push_back(e(1, j));
  }
  return v;
}

// The mesh checker on the exported connectM, neighbors and pos of a record, and the
// record checker on its figures: the first `boundary` columns of `boundary_edges` must be
// the mesh boundary, the other columns inner mesh edges.
inline brindor_test::check_report check_record(const mesher::data_type& d, const zorv::dense2D<u32>& boundary_edges,
                                               std::size_t boundary, const brindor_test::check_options& o) {
  const std::vector<double> pos = to_vector(d.pos);
  const std::vector<u32> elements = to_vector(d.connectM);
  const std::vector<u32> neighbors = to_vector(d.neighbors);
  const std::vector<u32> outer = edge_columns(boundary_edges, 0, boundary);
  const std::vector<u32> inner = edge_columns(boundary_edges, boundary, boundary_edges.cols());
  brindor_test::mesh_arrays m;
  m.pos = pos;
  m.elements = elements;
  m.rows = d.connectM.rows() == 3 ? 3 : 4;
  m.neighbors = neighbors;
  m.boundary = outer;
  m.hard = inner;
  brindor_test::check_report report = brindor_test::check_mesh(m, o);
  const brindor_test::check_report figures = brindor_test::check_record_figures(d);
  report.failures.insert(report.failures.end(), figures.failures.begin(), figures.failures.end());
  return report;
}

// The same with the domain's area (negative: not checked), every node in an element: the
// domains of these tests have no free points.
inline brindor_test::check_report check_record(const mesher::data_type& d, const zorv::dense2D<u32>& boundary_edges,
                                               std::size_t boundary, double area) {
  brindor_test::check_options o;
  o.expected_area = area;
  o.nodes_used_from = 0;
  return check_record(d, boundary_edges, boundary, o);
}

// Every output array and figure of two runs, bit for bit.
inline void expect_same_result(const mesher::data_type& a, const mesher::data_type& b, const char* what) {
  EXPECT_TRUE(brindor_test::bitwise_equal(to_vector(a.pos), to_vector(b.pos))) << what;
  EXPECT_TRUE(brindor_test::bitwise_equal(to_vector(a.metrics), to_vector(b.metrics))) << what;
  EXPECT_TRUE(brindor_test::bitwise_equal(to_vector(a.connectM), to_vector(b.connectM))) << what;
  EXPECT_TRUE(brindor_test::bitwise_equal(to_vector(a.neighbors), to_vector(b.neighbors))) << what;
  EXPECT_TRUE(brindor_test::bitwise_equal(to_vector(a.colors), to_vector(b.colors))) << what;
  EXPECT_TRUE(brindor_test::bitwise_equal(to_vector(a.ancestors), to_vector(b.ancestors))) << what;
  EXPECT_TRUE(brindor_test::bitwise_equal(to_vector(a.shape_qualities), to_vector(b.shape_qualities))) << what;
  EXPECT_EQ(a.error_code, b.error_code) << what;
  EXPECT_EQ(a.warning_code, b.warning_code) << what;
  EXPECT_STREQ(a.error_msg, b.error_msg) << what;
  EXPECT_EQ(std::memcmp(&a.Qmin, &b.Qmin, sizeof(double)), 0) << what;
  EXPECT_EQ(std::memcmp(&a.area, &b.area, sizeof(double)), 0) << what;
  EXPECT_EQ(a.nefs_Q4, b.nefs_Q4) << what;
  EXPECT_EQ(a.nefs_T3, b.nefs_T3) << what;
}

// The times of a run whose interrupt handler paused `pause_ms` at its first call: the
// mesh time holds the pause, and the total time holds the mesh and optimisation times.
inline void expect_timed(const mesher::data_type& d, int pause_ms, const char* what) {
  EXPECT_GE(d.mesh_time, 0.001 * (pause_ms - 1)) << what;
  EXPECT_GE(d.optim_time, 0.0) << what;
  EXPECT_GE(d.total_time + 1e-9, d.mesh_time + d.optim_time) << what;
}

// The location suffix of a delaunay_q4 message.
inline std::string q4_suffix(unsigned line) {
  return "\nFile = H:\\zorv\\sources\\calvast\\delaunay_q4, line = " + std::to_string(line) + ".\n";
}

// A record without elements in every element output.
inline void expect_no_elements(const mesher::data_type& d, const char* what) {
  EXPECT_EQ(d.nefs, 0u) << what;
  EXPECT_EQ(d.nefs_Q4, 0u) << what;
  EXPECT_EQ(d.nefs_T3, 0u) << what;
  EXPECT_EQ(d.connectM.cols(), 0u) << what;
  EXPECT_EQ(d.neighbors.cols(), 0u) << what;
  EXPECT_EQ(d.colors.size(), 0u) << what;
  EXPECT_EQ(d.shape_qualities.size(), 0u) << what;
}

}  // namespace mode0_test
