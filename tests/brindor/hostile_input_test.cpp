// Hostile input through mesher::run, as a table of cases: broken coordinates, degenerate or
// self-crossing boundaries, extreme scales, bad ids, broken metrics and settings, degenerate
// point clouds and broken input meshes. Every case pins its outcome: the error codes it may
// end with (0 for none), the warning codes where they matter, and whether elements come
// back. A mesh that comes back is checked by the shared mesh checker on the exported
// connectM, neighbors and pos (in coordinates brought to unit size, so that the checker's
// own arithmetic holds at every scale); a run that ends with no error and no element fails
// unless that is its pinned outcome. Every run is bounded by a node limit and an interrupt
// handler that asks to stop after a few thousand calls, and each case is run twice to check
// that the result is bitwise the same. A scale sweep meshes one polygon at every power of
// ten from 1e-100 to 1e100 and expects the element count of the unit-size run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "brindor/mesher.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"
#include "support/mesh_checker.h"

namespace {

using brindor::mesher;
using data_type = mesher::data_type;
using settings_type = mesher::settings_type;
using u32 = std::uint32_t;
using metric = zorv::symmetric_fixed<double, 2>;

constexpr u32 NONE = 0xFFFFFFFFu;
constexpr u32 NODES_LIMIT = 2000;
// Interrupt calls after which the handler asks the run to stop.
constexpr std::uint64_t INTERRUPT_AFTER = 5000;
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

zorv::dense2D<double> points(std::initializer_list<std::initializer_list<double>> cols) {
  zorv::dense2D<double> m(2, cols.size());
  std::size_t j = 0;
  for (const auto& c : cols) {
    std::size_t i = 0;
    for (const double v : c) m(i++, j) = v;
    ++j;
  }
  return m;
}

zorv::dense2D<u32> ids(std::size_t rows, std::initializer_list<std::initializer_list<u32>> cols) {
  zorv::dense2D<u32> m(rows, cols.size());
  std::size_t j = 0;
  for (const auto& c : cols) {
    std::size_t i = 0;
    for (const u32 v : c) m(i++, j) = v;
    ++j;
  }
  return m;
}

// The closed chain 0-1-...-(n-1)-0.
zorv::dense2D<u32> loop(u32 n) {
  zorv::dense2D<u32> m(2, n);
  for (u32 j = 0; j < n; ++j) {
    m(0, j) = j;
    m(1, j) = (j + 1) % n;
  }
  return m;
}

zorv::dense2D<double> scaled_square(double s) {
  return points({{0, 0}, {s, 0}, {s, s}, {0, s}});
}

// A matrix as its entries column by column, whatever its leading dimension.
template <class T>
std::vector<T> entries(const zorv::dense2D<T>& m) {
  std::vector<T> v;
  v.reserve(m.size());
  for (std::size_t j = 0; j < m.cols(); ++j)
    for (std::size_t i = 0; i < m.rows(); ++i) v.push_back(m(i, j));
  return v;
}

// Counts the interrupt calls; answers true once there were too many.
struct interrupt_counter {
  std::uint64_t calls = 0;
};

bool stop_after_a_while(void* pass_thru, double) {
  auto* c = static_cast<interrupt_counter*>(pass_thru);
  return ++c->calls > INTERRUPT_AFTER;
}

// Whether a case's run returns elements.
enum class elements { none, some };

// The error codes a case may end with (0: no error) and, when not empty, the warning codes.
struct pinned {
  std::vector<int> errors;
  elements result;
  std::vector<int> warnings = {};
};

const pinned MESHED{{0}, elements::some};

struct hostile_case {
  const char* name;
  u32 mode;
  // Fills the record and adjusts the bounded settings.
  std::function<void(settings_type&, data_type&)> setup;
  pinned outcome;
  // The input is flat, or its sizes span more than the mesh checker's relative tolerance of
  // 1e-9, so that nodes a valid mesh holds close to an edge read to the checker as lying
  // on it: its T-junction findings are not counted for this case.
  bool below_checker_tolerance = false;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const hostile_case& c, std::ostream* os) { *os << c.name; }

settings_type bounded_settings(u32 mode) {
  settings_type s;
  s.mode = mode;
  s.nodes_limit = NODES_LIMIT;
  s.uniform_metric = metric(100.0, 0.0, 100.0);  // edge length 0.1 on a unit square
  s.interrupt_hdl = stop_after_a_while;
  return s;
}

// Nodes per side of the discretised square.
constexpr u32 SIDE = 8;

// The boundary of the square [0, s]^2 with SIDE edges per side, counter-clockwise, meshed
// unstructured and quad-dominant so that the metric drives the interior nodes: a valid base
// to spoil.
void discretised_square(settings_type& st, data_type& d, double s) {
  st.structured_flag = false;
  st.all_quad_flag = false;
  d.pos = zorv::dense2D<double>(2, 4 * SIDE);
  for (u32 k = 0; k < SIDE; ++k) {
    const double t = s * k / SIDE;
    const double corners[4][2] = {{t, 0}, {s, t}, {s - t, s}, {0, s - t}};
    for (u32 side = 0; side < 4; ++side) {
      d.pos(0, side * SIDE + k) = corners[side][0];
      d.pos(1, side * SIDE + k) = corners[side][1];
    }
  }
  d.connectB = loop(4 * SIDE);
}

void unit_square(settings_type& s, data_type& d) { discretised_square(s, d, 1.0); }

// A 2 x 1 grid of quadrangles over 6 nodes (mode 1 base).
void two_quads(settings_type&, data_type& d) {
  d.pos = points({{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}});
  d.connectM = ids(4, {{0, 1, 4, 3}, {1, 2, 5, 4}});
}

// Outcomes shared by several rows.
const pinned DATA_ERROR{{-102}, elements::none};
const pinned SETTINGS_ERROR{{-101}, elements::none};
const pinned ALIGNED{{-106}, elements::none};

// The comb: a base [0, n] x [0, 1] with n teeth of width 0.5 and height 3, 4n + 2 nodes.
void comb(settings_type& st, data_type& d, u32 teeth, double s) {
  st.all_quad_flag = false;
  const u32 n = 4 * teeth + 2;
  d.pos = zorv::dense2D<double>(2, n);
  u32 k = 0;
  auto put = [&](double x, double y) {
    d.pos(0, k) = x * s;
    d.pos(1, k) = y * s;
    ++k;
  };
  put(0, 0);
  put(teeth, 0);
  for (u32 t = teeth; t-- > 0;) {
    put(t + 1.0, 4);
    put(t + 0.5, 4);
    put(t + 0.5, 1);
    put(t, 1);
  }
  d.connectB = loop(n);
}


// The 11 corners of a regular polygon of radius r.
void polygon11(data_type& d, double r) {
  d.pos = zorv::dense2D<double>(2, 11);
  for (u32 j = 0; j < 11; ++j) {
    const double a = 2.0 * 3.141592653589793 * j / 11.0;
    d.pos(0, j) = r * std::cos(a);
    d.pos(1, j) = r * std::sin(a);
  }
  d.connectB = loop(11);
}

// Caller metrics (100, 0, 100) for the first `count` nodes only.
void partial_metrics(data_type& d, u32 count) {
  d.metrics = zorv::dense2D<double>(3, count, 100.0);
  for (u32 j = 0; j < count; ++j) d.metrics(1, j) = 0.0;
}

// n points x = 0, 1, ..., n - 1 a few 1e-9 off the x-axis.
void nearly_collinear(data_type& d, u32 n) {
  d.pos = zorv::dense2D<double>(2, n);
  for (u32 j = 0; j < n; ++j) {
    d.pos(0, j) = j;
    d.pos(1, j) = 1e-9 * ((j * 7) % 5);
  }
}

// n points drawn by a fixed linear congruential sequence in [0, 1] x [0, h].
void flat_cloud(data_type& d, u32 n, double h) {
  d.pos = zorv::dense2D<double>(2, n);
  std::uint32_t x = 12345;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return (x >> 8) / 16777216.0;
  };
  for (u32 j = 0; j < n; ++j) {
    d.pos(0, j) = next();
    d.pos(1, j) = h * next();
  }
}

// The unit square as the triangles (0, 1, 2) and (0, 2, 3), with connectB holding (a, b).
void two_triangles_with_hard_edge(data_type& d, u32 a, u32 b) {
  d.pos = points({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  d.connectM = ids(4, {{0, 1, 2, NONE}, {0, 2, 3, NONE}});
  d.connectB = ids(2, {{a, b}});
}

void point_cloud(data_type& d, std::initializer_list<std::initializer_list<double>> p) { d.pos = points(p); }

const hostile_case CASES[] = {
    {"control: the discretised square", 0, unit_square, {{0}, elements::some, {0}}},
    {"NaN coordinate", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       d.pos(0, 2) = NaN;
     },
     DATA_ERROR},
    {"infinite coordinate", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       d.pos(1, 2) = INF;
     },
     DATA_ERROR},
    {"minus infinite coordinates", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       d.pos(0, 0) = -INF;
       d.pos(1, 0) = -INF;
     },
     DATA_ERROR},
    {"NaN coordinate of a node on no edge", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       (void)d.pos.resize(2, 4 * SIDE + 1);
       d.pos(0, 4 * SIDE) = NaN;
       d.pos(1, 4 * SIDE) = 0.5;
     },
     DATA_ERROR},
    {"mode 1 with a NaN coordinate", 1,
     [](settings_type& s, data_type& d) {
       two_quads(s, d);
       d.pos(0, 4) = NaN;
     },
     DATA_ERROR},
    {"mode 2 with an infinite coordinate", 2,
     [](settings_type&, data_type& d) { point_cloud(d, {{0, 0}, {1, 0}, {INF, 1}, {0, 1}}); }, DATA_ERROR},
    {"duplicate nodes", 0,
     [](settings_type&, data_type& d) {
       d.pos = points({{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}});
       d.connectB = loop(5);
     },
     {{-104}, elements::none}},
    {"boundary edge (i, i)", 0,
     [](settings_type&, data_type& d) {
       d.pos = scaled_square(1.0);
       d.connectB = ids(2, {{0, 1}, {1, 1}, {1, 2}, {2, 3}, {3, 0}});
     },
     MESHED},
    // Three sides of a square enclose nothing: the boundary is not watertight, and that
    // warning is the whole verdict.
    {"open chain", 0,
     [](settings_type&, data_type& d) {
       d.pos = scaled_square(1.0);
       d.connectB = ids(2, {{0, 1}, {1, 2}, {2, 3}});
     },
     {{0}, elements::none, {-14}}},
    {"bow-tie boundary", 0,
     [](settings_type&, data_type& d) {
       d.pos = points({{0, 0}, {1, 1}, {1, 0}, {0, 1}});
       d.connectB = loop(4);
     },
     {{-105}, elements::none}},
    {"two overlapping squares", 0,
     [](settings_type&, data_type& d) {
       d.pos = points({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}, {1.5, 0.5}, {1.5, 1.5}, {0.5, 1.5}});
       d.connectB = ids(2, {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}});
     },
     {{-105}, elements::none}},
    {"collinear boundary", 0,
     [](settings_type&, data_type& d) {
       d.pos = points({{0, 0}, {1, 0}, {2, 0}, {3, 0}});
       d.connectB = loop(4);
     },
     ALIGNED},
    {"huge scale 1e300, 4 nodes", 0,
     [](settings_type& s, data_type& d) {
       d.pos = scaled_square(1e300);
       d.connectB = loop(4);
       s.uniform_metric = metric(0.0, 0.0, 0.0);
     },
     MESHED},
    {"huge scale 1e300, fine metric", 0,
     [](settings_type& s, data_type& d) {
       discretised_square(s, d, 1e300);
       s.uniform_metric = metric(1e-300, 0.0, 1e-300);  // far too fine for the node limit
     },
     {{0}, elements::some, {-11}}},
    {"huge scale 1e300, boundary metric", 0,
     [](settings_type& s, data_type& d) {
       discretised_square(s, d, 1e300);
       s.uniform_metric = metric(0.0, 0.0, 0.0);
     },
     MESHED},
    {"huge scale 1e300, metric of the unit run", 0,
     [](settings_type& s, data_type& d) {
       discretised_square(s, d, 1e300);
       s.uniform_metric = metric(100e-300 * 1e-300, 0.0, 100e-300 * 1e-300);
     },
     MESHED},
    {"tiny scale 1e-300, 4 nodes", 0,
     [](settings_type& s, data_type& d) {
       d.pos = scaled_square(1e-300);
       d.connectB = loop(4);
       s.uniform_metric = metric(0.0, 0.0, 0.0);
     },
     MESHED},
    {"tiny scale 1e-300, boundary metric", 0,
     [](settings_type& s, data_type& d) {
       discretised_square(s, d, 1e-300);
       s.uniform_metric = metric(0.0, 0.0, 0.0);
     },
     MESHED},
    {"subnormal scale 1e-310, 4 nodes", 0,
     [](settings_type& s, data_type& d) {
       d.pos = scaled_square(1e-310);
       d.connectB = loop(4);
       s.uniform_metric = metric(0.0, 0.0, 0.0);
     },
     MESHED},
    {"comb of 802 nodes at scale 1e-125", 0, [](settings_type& s, data_type& d) { comb(s, d, 200, 1e-125); },
     {{0}, elements::some, {0, -15}}},
    {"comb at scale 1e100", 0, [](settings_type& s, data_type& d) { comb(s, d, 20, 1e100); },
     {{0}, elements::some, {0, -15}}},
    {"unit metric too fine for the node limit", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       s.uniform_metric = metric(1e8, 0.0, 1e8);
     },
     {{0}, elements::some, {-11}}},
    {"uniform metric 1e300, far too fine for the node limit", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       s.uniform_metric = metric(1e300, 0.0, 1e300);
     },
     {{0}, elements::some, {-11}}},
    // The boundary keeps its edges whatever their metric asks, and the inside grades from
    // it: these sizes mesh as sizes of 1e-25 would, without an overflow on the way.
    {"caller metrics 1e300 on the boundary", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       d.metrics = zorv::dense2D<double>(3, 4 * SIDE, 1e300);
       for (std::size_t j = 0; j < d.metrics.cols(); ++j) d.metrics(1, j) = 0.0;
     },
     MESHED},
    {"three nodes", 0,
     [](settings_type&, data_type& d) {
       d.pos = points({{0, 0}, {1, 0}, {0, 1}});
       d.connectB = loop(3);
     },
     {{-107}, elements::none}},
    {"edge given twice", 0,
     [](settings_type&, data_type& d) {
       d.pos = scaled_square(1.0);
       d.connectB = ids(2, {{0, 1}, {0, 1}, {1, 2}, {2, 3}, {3, 0}});
     },
     MESHED},
    {"edge given twice reversed", 0,
     [](settings_type&, data_type& d) {
       d.pos = scaled_square(1.0);
       d.connectB = ids(2, {{0, 1}, {1, 0}, {1, 2}, {2, 3}, {3, 0}});
     },
     MESHED},
    {"id out of range", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       d.connectB(1, 3) = 4 * SIDE;
     },
     DATA_ERROR},
    {"id all-ones", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       d.connectB(0, 0) = NONE;
     },
     DATA_ERROR},
    {"hole outside the domain", 0,
     [](settings_type&, data_type& d) {
       d.pos = points({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {3, 3}, {3, 4}, {4, 4}, {4, 3}});
       // The outer loop counter-clockwise, the "hole" clockwise but far outside: both are
       // entered from outside, so both are meshed (each pair of triangles becomes a
       // quadrangle) and the orientation they disagree on is the warning.
       d.connectB = ids(2, {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}});
     },
     {{0}, elements::some, {-14}}},
    {"uniform metric NaN", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       s.uniform_metric = metric(NaN, 0.0, NaN);
     },
     MESHED},
    {"uniform metric negative", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       s.uniform_metric = metric(-100.0, 0.0, -100.0);
     },
     MESHED},
    {"uniform metric indefinite", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       s.uniform_metric = metric(100.0, 0.0, -100.0);
     },
     MESHED},
    {"uniform metric zero", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       s.uniform_metric = metric(0.0, 0.0, 0.0);
     },
     MESHED},
    {"uniform metric extremely anisotropic", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       s.uniform_metric = metric(1e-12, 0.0, 1e12);
     },
     {{-109}, elements::none}},
    {"caller metrics with fewer columns", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       partial_metrics(d, 2);  // 2 of the 32 nodes
     },
     MESHED},
    {"caller metrics with more columns", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       d.metrics = zorv::dense2D<double>(3, 4 * SIDE + 5, 100.0);
       for (std::size_t j = 0; j < d.metrics.cols(); ++j) d.metrics(1, j) = 0.0;
     },
     MESHED},
    {"caller metrics with 2 rows", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       d.metrics = zorv::dense2D<double>(2, 4 * SIDE, 100.0);
     },
     MESHED},
    // Sizes of 0.1 at 6 of 11 nodes of a domain of extent 1e12 (or 1e6), no node limit: the
    // refinement would spread them over the whole domain until memory runs out.
    {"fine caller metrics on 6 of 11 nodes, extent 1e12", 0,
     [](settings_type& s, data_type& d) {
       polygon11(d, 1e12);
       partial_metrics(d, 6);
       s.all_quad_flag = false;
       s.nodes_limit = settings_type::NO_NODES_LIMIT;
     },
     {{-199}, elements::none}},
    {"fine caller metrics on 6 of 11 nodes, extent 1e6", 0,
     [](settings_type& s, data_type& d) {
       polygon11(d, 1e6);
       partial_metrics(d, 6);
       s.all_quad_flag = false;
       s.nodes_limit = settings_type::NO_NODES_LIMIT;
     },
     {{-199}, elements::none}},
    {"fine caller metrics on all 11 nodes, extent 1e12", 0,
     [](settings_type& s, data_type& d) {
       polygon11(d, 1e12);
       partial_metrics(d, 11);
       s.all_quad_flag = false;
       s.nodes_limit = settings_type::NO_NODES_LIMIT;
     },
     {{-199}, elements::none}},
    {"fine caller metrics on 6 of 11 nodes, extent 1e6, node limit", 0,
     [](settings_type& s, data_type& d) {
       polygon11(d, 1e6);
       partial_metrics(d, 6);
       s.all_quad_flag = false;
     },
     {{0}, elements::some, {-11, -15}}, true},
    {"fine caller metrics on 6 of 11 nodes, unit extent", 0,
     [](settings_type& s, data_type& d) {
       polygon11(d, 1.0);
       partial_metrics(d, 6);
       s.all_quad_flag = false;
       s.nodes_limit = settings_type::NO_NODES_LIMIT;
     },
     MESHED},
    {"length_factor NaN", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       s.length_factor = NaN;
     },
     SETTINGS_ERROR},
    // A NaN gradation bound or quad-quality threshold is never reached: the run meshes.
    {"max_gradation NaN", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       s.max_gradation = NaN;
     },
     MESHED},
    {"min_Q4_quality NaN", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       s.min_Q4_quality = NaN;
     },
     MESHED},
    {"length_factor infinite", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       s.length_factor = INF;
     },
     MESHED},
    {"structured grid beyond the node limit", 0,
     [](settings_type& s, data_type& d) {
       discretised_square(s, d, 1.0);
       s.structured_flag = true;
       s.nodes_limit = 4 * SIDE + 1;  // the 8 x 8 grid would have 81 nodes
     },
     {{0}, elements::some, {-11}}},
    {"structured all-quad grid beyond the node limit", 0,
     [](settings_type& s, data_type& d) {
       discretised_square(s, d, 1.0);
       s.structured_flag = true;
       s.all_quad_flag = true;
       s.nodes_limit = 4 * SIDE + 1;
     },
     {{-103}, elements::none, {-11}}},
    {"mode 2 without points", 2,
     [](settings_type&, data_type& d) { d.pos = zorv::dense2D<double>(2, 0); }, ALIGNED},
    {"mode 2 with one point", 2, [](settings_type&, data_type& d) { d.pos = points({{0, 0}}); }, ALIGNED},
    {"mode 2 with two points", 2,
     [](settings_type&, data_type& d) { d.pos = points({{0, 0}, {1, 0}}); }, ALIGNED},
    {"mode 2 with equal points", 2,
     [](settings_type&, data_type& d) { d.pos = points({{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}}); },
     ALIGNED},
    {"mode 2 with points on a line", 2,
     [](settings_type&, data_type& d) { d.pos = points({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}); }, ALIGNED},
    {"mode 2 with points on a line, not strict", 2,
     [](settings_type& s, data_type& d) {
       s.strict_constraints_flag = false;
       d.pos = points({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}});
     },
     ALIGNED},
    {"mode 2 with points on a horizontal line", 2,
     [](settings_type&, data_type& d) { d.pos = points({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}); }, ALIGNED},
    // Relative to the far point the square is a dot: the kernel cannot tell its corners
    // apart from a line.
    {"mode 2 on a square and a far point", 2,
     [](settings_type&, data_type& d) { d.pos = points({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {1e12, 0.5}}); },
     ALIGNED},
    {"mode 2 with 16 nearly collinear points", 2, [](settings_type&, data_type& d) { nearly_collinear(d, 16); },
     {{0}, elements::some, {0}}, true},
    {"mode 2 with 16 nearly collinear points, not strict", 2,
     [](settings_type& s, data_type& d) {
       s.strict_constraints_flag = false;
       nearly_collinear(d, 16);
     },
     {{0}, elements::some, {0}}, true},
    {"mode 2 with 299 points in a strip of height 1e-13", 2,
     [](settings_type&, data_type& d) { flat_cloud(d, 299, 1e-13); }, {{0}, elements::some, {0, -12}}, true},
    {"mode 2 with 299 points in a strip of height 1e-13, not strict", 2,
     [](settings_type& s, data_type& d) {
       s.strict_constraints_flag = false;
       flat_cloud(d, 299, 1e-13);
     },
     {{0}, elements::some, {0, -12}}, true},
    {"mode 1 with a hard edge that is no edge of the mesh", 1,
     [](settings_type&, data_type& d) { two_triangles_with_hard_edge(d, 1, 3); }, {{0}, elements::some, {-13}}},
    {"mode 1 with a hard edge of the mesh", 1,
     [](settings_type&, data_type& d) { two_triangles_with_hard_edge(d, 0, 2); }, {{0}, elements::some, {0}}},
    {"mode 1 with an inverted element", 1,
     [](settings_type& s, data_type& d) {
       two_quads(s, d);
       d.connectM = ids(4, {{0, 1, 4, 3}, {1, 4, 5, 2}});  // the second one clockwise
     },
     {{-102}, elements::some}},
    {"mode 1 with a triangle repeated", 1,
     [](settings_type&, data_type& d) {
       d.pos = points({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
       d.connectM = ids(4, {{0, 1, 2, NONE}, {0, 2, 3, NONE}, {0, 1, 2, NONE}});
     },
     {{-102}, elements::some}},
};

struct outcome {
  data_type data;
  std::uint64_t interrupt_calls = 0;
  std::size_t input_nodes = 0;
};

outcome run_case(const hostile_case& c) {
  outcome o;
  interrupt_counter counter;
  mesher m(bounded_settings(c.mode));
  c.setup(m.settings, o.data);
  m.settings.pass_thru = &counter;
  o.input_nodes = o.data.pos.cols();
  m.run(o.data);
  o.interrupt_calls = counter.calls;
  return o;
}

// The positions as a vector, multiplied by the power of two that brings their extent to
// [1, 2), so that the checker's areas and lengths neither overflow nor underflow.
std::vector<double> unit_size_positions(const zorv::dense2D<double>& pos) {
  std::vector<double> v = entries(pos);
  double half_extent = 0.0;
  for (std::size_t i = 0; i < pos.rows() && pos.cols() > 0; ++i) {
    double lo = pos(i, 0), hi = pos(i, 0);
    for (std::size_t j = 1; j < pos.cols(); ++j) {
      lo = std::min(lo, pos(i, j));
      hi = std::max(hi, pos(i, j));
    }
    half_extent = std::max(half_extent, 0.5 * hi - 0.5 * lo);
  }
  if (!(half_extent > 0.0) || !std::isfinite(half_extent)) return v;
  int e = 0;
  (void)std::frexp(half_extent, &e);
  for (double& x : v) x = std::ldexp(x, -e);
  return v;
}

bool listed(const std::vector<int>& codes, int code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The pinned codes and element verdict, never more nodes than the limit beyond the
// caller's own, and a valid mesh whenever elements come back.
void expect_pinned_outcome(const hostile_case& c, const outcome& o) {
  const data_type& d = o.data;
  SCOPED_TRACE(c.name);
  SCOPED_TRACE(testing::Message() << "error " << d.error_code << " (" << d.error_name << "), warning "
                                   << d.warning_code << ", nefs " << d.nefs << ", interrupts " << o.interrupt_calls);
  EXPECT_LE(d.nods_total, std::max<std::size_t>(NODES_LIMIT, o.input_nodes));
  EXPECT_TRUE(listed(c.outcome.errors, d.error_code));
  if (!c.outcome.warnings.empty()) {
    EXPECT_TRUE(listed(c.outcome.warnings, d.warning_code));
  }
  if (c.outcome.result == elements::none) {
    EXPECT_EQ(d.nefs, 0u);
    // Mode 1's connectM is the caller's input, which a refused run leaves in place.
    if (c.mode != 1) {
      EXPECT_EQ(d.connectM.cols(), 0u);
    }
    return;
  }
  ASSERT_GT(d.nefs, 0u);
  if (c.mode == 2 && d.error_code == 0) {
    // Every node is in a triangle or listed as discarded, and a listed node has its code.
    std::vector<bool> accounted(o.input_nodes, false);
    for (std::size_t j = 0; j < d.connectM.cols(); ++j)
      for (std::size_t i = 0; i < d.connectM.rows(); ++i)
        if (d.connectM(i, j) < o.input_nodes) accounted[d.connectM(i, j)] = true;
    for (std::size_t i = 0; i < d.discarded_nodes.size(); ++i)
      if (d.discarded_nodes[i] < o.input_nodes) accounted[d.discarded_nodes[i]] = true;
    EXPECT_EQ(std::count(accounted.begin(), accounted.end(), false), 0);
    if (!d.discarded_nodes.empty()) {
      EXPECT_EQ(d.warning_code, -12);
    }
  }
  const std::size_t rows = c.mode == 2 ? 3 : 4;
  ASSERT_EQ(d.connectM.rows(), rows);
  EXPECT_EQ(d.connectM.cols(), d.nefs);
  ASSERT_EQ(d.pos.rows(), 2u);
  const std::vector<double> pos = unit_size_positions(d.pos);
  const std::vector<u32> elements = entries(d.connectM);
  const std::vector<u32> neighbors = entries(d.neighbors);
  brindor_test::mesh_arrays mesh;
  mesh.pos = pos;
  mesh.elements = elements;
  mesh.rows = rows;
  mesh.neighbors = neighbors;
  brindor_test::check_report report = brindor_test::check_mesh(mesh);
  if (c.below_checker_tolerance)
    std::erase_if(report.failures, [](const std::string& f) { return f.find("T-junction") != std::string::npos; });
  // A failed mode-1 run returns the caller's mesh as it got it, flaws included.
  if (d.error_code == 0) {
    EXPECT_TRUE(report.ok()) << report.text();
  }
}

class Hostile : public ::testing::TestWithParam<hostile_case> {};

TEST_P(Hostile, EndsSoundlyAndDeterministically) {
  const hostile_case& c = GetParam();
  const outcome first = run_case(c);
  expect_pinned_outcome(c, first);
  EXPECT_LE(first.interrupt_calls, INTERRUPT_AFTER + 1);

  const outcome second = run_case(c);
  EXPECT_EQ(first.data.error_code, second.data.error_code);
  EXPECT_EQ(first.data.warning_code, second.data.warning_code);
  EXPECT_EQ(first.data.nefs, second.data.nefs);
  EXPECT_STREQ(first.data.error_msg, second.data.error_msg);
  EXPECT_TRUE(brindor_test::bitwise_equal(entries(first.data.connectM), entries(second.data.connectM)));
  EXPECT_TRUE(brindor_test::bitwise_equal(entries(first.data.pos), entries(second.data.pos)));
  EXPECT_TRUE(brindor_test::bitwise_equal(entries(first.data.neighbors), entries(second.data.neighbors)));
  EXPECT_TRUE(brindor_test::bitwise_equal(entries(first.data.metrics), entries(second.data.metrics)));
  auto list = [](const zorv::dense1D<unsigned>& v) { return std::vector<u32>(v.data(), v.data() + v.size()); };
  EXPECT_EQ(list(first.data.discarded_nodes), list(second.data.discarded_nodes));
  EXPECT_EQ(list(first.data.discarded_edges), list(second.data.discarded_edges));
  EXPECT_EQ(list(first.data.bad_edges), list(second.data.bad_edges));
}

// One polygon meshed at every power of ten from 1e-100 to 1e100: the same element count
// and quad count as at unit size, a valid mesh, and the caller's nodes returned exactly.
TEST(HostileScale, SweepMeshesAsAtUnitSize) {
  auto run_at = [](double s) {
    interrupt_counter counter;
    mesher m(bounded_settings(0));
    m.settings.pass_thru = &counter;
    m.settings.uniform_metric = metric(0.0, 0.0, 0.0);
    m.settings.structured_flag = false;
    data_type d;
    comb(m.settings, d, 3, s);
    const std::vector<double> given = entries(d.pos);
    m.run(d);
    std::vector<double> kept = entries(d.pos);
    kept.resize(std::min(kept.size(), given.size()));
    EXPECT_TRUE(brindor_test::bitwise_equal(kept, given)) << "scale " << s;
    return d;
  };
  const data_type unit = run_at(1.0);
  ASSERT_EQ(unit.error_code, 0);
  ASSERT_GT(unit.nefs, 0u);
  for (int k = -100; k <= 100; ++k) {
    const double s = std::pow(10.0, k);
    SCOPED_TRACE(testing::Message() << "scale 1e" << k);
    const data_type d = run_at(s);
    EXPECT_EQ(d.error_code, 0);
    EXPECT_EQ(d.nefs, unit.nefs);
    EXPECT_EQ(d.nefs_Q4, unit.nefs_Q4);
    EXPECT_EQ(d.nods_total, unit.nods_total);
    EXPECT_GT(d.area, 0.0);
    brindor_test::mesh_arrays mesh;
    const std::vector<double> pos = unit_size_positions(d.pos);
    const std::vector<u32> elements = entries(d.connectM);
    const std::vector<u32> neighbors = entries(d.neighbors);
    mesh.pos = pos;
    mesh.elements = elements;
    mesh.neighbors = neighbors;
    const brindor_test::check_report report = brindor_test::check_mesh(mesh);
    EXPECT_TRUE(report.ok()) << report.text();
  }
}

// Metrics beyond what the meshing computes with are brought down for the run only: the
// caller's metrics come back as given, and its arrays are not written.
TEST(HostileScale, MetricsBeyondTheBoundComeBackAsGiven) {
  interrupt_counter counter;
  mesher m(bounded_settings(0));
  m.settings.pass_thru = &counter;
  data_type d;
  unit_square(m.settings, d);
  zorv::dense2D<double> given(3, 4 * SIDE, 1e300);
  for (std::size_t j = 0; j < given.cols(); ++j) given(1, j) = 0.0;
  const std::vector<double> before = entries(given);
  d.metrics = given;  // shared with the caller's matrix
  m.run(d);
  EXPECT_EQ(d.error_code, 0);
  EXPECT_TRUE(brindor_test::bitwise_equal(entries(given), before));
  ASSERT_GE(d.metrics.cols(), given.cols());
  std::vector<double> returned = entries(d.metrics);
  returned.resize(before.size());
  EXPECT_TRUE(brindor_test::bitwise_equal(returned, before));
}

// Mode 1 never reports a hard edge as kept when the mesh does not have it: the column is
// discarded, the count leaves it out, and a hard edge the mesh has is kept and counted.
TEST(HostileModeOne, HardEdgeCountsSayWhatTheMeshHolds) {
  for (const bool present : {false, true}) {
    SCOPED_TRACE(present ? "diagonal 0-2" : "edge 1-3");
    interrupt_counter counter;
    mesher m(bounded_settings(1));
    m.settings.pass_thru = &counter;
    m.settings.optim_level = 0;  // the mesh stays as given
    data_type d;
    two_triangles_with_hard_edge(d, present ? 0 : 1, present ? 2 : 3);
    m.run(d);
    EXPECT_EQ(d.error_code, 0);
    EXPECT_EQ(d.nefs, 2u);
    EXPECT_EQ(d.hard_edges_in, 5u);
    if (present) {
      EXPECT_EQ(d.warning_code, 0);
      EXPECT_EQ(d.hard_edges_out, 5u);
      EXPECT_EQ(d.discarded_edges.size(), 0u);
    } else {
      EXPECT_EQ(d.warning_code, -13);
      EXPECT_STREQ(d.error_name, "EDGE WARNING");
      EXPECT_EQ(d.hard_edges_out, 4u);
      // connectB returns with every hard edge (the boundary added); the discarded column is
      // the caller's edge.
      ASSERT_EQ(d.discarded_edges.size(), 1u);
      const u32 j = d.discarded_edges[0];
      ASSERT_LT(j, d.connectB.cols());
      EXPECT_EQ(std::min(d.connectB(0, j), d.connectB(1, j)), 1u);
      EXPECT_EQ(std::max(d.connectB(0, j), d.connectB(1, j)), 3u);
    }
  }
}

std::string case_name(const ::testing::TestParamInfo<hostile_case>& info) {
  std::string s;
  for (const char* p = info.param.name; *p; ++p)
    s += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
  return std::to_string(info.index) + "_" + s;
}

INSTANTIATE_TEST_SUITE_P(Cases, Hostile, ::testing::ValuesIn(CASES), case_name);

}  // namespace
