// Hostile input through mesher::run, as a table of cases: broken coordinates, degenerate or
// self-crossing boundaries, extreme scales, bad ids, broken metrics, degenerate point clouds
// and broken input meshes. Every case must end with either no error and a valid mesh
// (checked by the shared mesh checker on the exported connectM, neighbors and pos) or a
// negative error code and, in modes 0 and 2, no element. Every run is bounded by a node
// limit and an interrupt handler that asks to stop after a few thousand calls, and each
// case is run twice to check that the result is bitwise the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

struct hostile_case {
  const char* name;
  u32 mode;
  // Fills the record and adjusts the bounded settings.
  std::function<void(settings_type&, data_type&)> setup;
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

const hostile_case CASES[] = {
    {"control: the discretised square", 0, unit_square},
    {"NaN coordinate", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       d.pos(0, 2) = NaN;
     }},
    {"infinite coordinate", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       d.pos(1, 2) = INF;
     }},
    {"minus infinite coordinates", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       d.pos(0, 0) = -INF;
       d.pos(1, 0) = -INF;
     }},
    {"duplicate nodes", 0,
     [](settings_type&, data_type& d) {
       d.pos = points({{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}});
       d.connectB = loop(5);
     }},
    {"boundary edge (i, i)", 0,
     [](settings_type&, data_type& d) {
       d.pos = scaled_square(1.0);
       d.connectB = ids(2, {{0, 1}, {1, 1}, {1, 2}, {2, 3}, {3, 0}});
     }},
    {"open chain", 0,
     [](settings_type&, data_type& d) {
       d.pos = scaled_square(1.0);
       d.connectB = ids(2, {{0, 1}, {1, 2}, {2, 3}});
     }},
    {"bow-tie boundary", 0,
     [](settings_type&, data_type& d) {
       d.pos = points({{0, 0}, {1, 1}, {1, 0}, {0, 1}});
       d.connectB = loop(4);
     }},
    {"two overlapping squares", 0,
     [](settings_type&, data_type& d) {
       d.pos = points({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}, {1.5, 0.5}, {1.5, 1.5}, {0.5, 1.5}});
       d.connectB = ids(2, {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}});
     }},
    {"collinear boundary", 0,
     [](settings_type&, data_type& d) {
       d.pos = points({{0, 0}, {1, 0}, {2, 0}, {3, 0}});
       d.connectB = loop(4);
     }},
    {"huge scale 1e300, 4 nodes", 0,
     [](settings_type& s, data_type& d) {
       d.pos = scaled_square(1e300);
       d.connectB = loop(4);
       s.uniform_metric = metric(0.0, 0.0, 0.0);
     }},
    {"huge scale 1e300, fine metric", 0,
     [](settings_type& s, data_type& d) {
       discretised_square(s, d, 1e300);
       s.uniform_metric = metric(1e-300, 0.0, 1e-300);  // far too fine for the node limit
     }},
    {"huge scale 1e300, boundary metric", 0,
     [](settings_type& s, data_type& d) {
       discretised_square(s, d, 1e300);
       s.uniform_metric = metric(0.0, 0.0, 0.0);
     }},
    {"tiny scale 1e-300, 4 nodes", 0,
     [](settings_type& s, data_type& d) {
       d.pos = scaled_square(1e-300);
       d.connectB = loop(4);
       s.uniform_metric = metric(0.0, 0.0, 0.0);
     }},
    {"tiny scale 1e-300, boundary metric", 0,
     [](settings_type& s, data_type& d) {
       discretised_square(s, d, 1e-300);
       s.uniform_metric = metric(0.0, 0.0, 0.0);
     }},
    {"unit metric too fine for the node limit", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       s.uniform_metric = metric(1e8, 0.0, 1e8);
     }},
    {"three nodes", 0,
     [](settings_type&, data_type& d) {
       d.pos = points({{0, 0}, {1, 0}, {0, 1}});
       d.connectB = loop(3);
     }},
    {"edge given twice", 0,
     [](settings_type&, data_type& d) {
       d.pos = scaled_square(1.0);
       d.connectB = ids(2, {{0, 1}, {0, 1}, {1, 2}, {2, 3}, {3, 0}});
     }},
    {"edge given twice reversed", 0,
     [](settings_type&, data_type& d) {
       d.pos = scaled_square(1.0);
       d.connectB = ids(2, {{0, 1}, {1, 0}, {1, 2}, {2, 3}, {3, 0}});
     }},
    {"id out of range", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       d.connectB(1, 3) = 4 * SIDE;
     }},
    {"id all-ones", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       d.connectB(0, 0) = NONE;
     }},
    {"hole outside the domain", 0,
     [](settings_type&, data_type& d) {
       d.pos = points({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {3, 3}, {3, 4}, {4, 4}, {4, 3}});
       // The outer loop counter-clockwise, the "hole" clockwise but far outside.
       d.connectB = ids(2, {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}});
     }},
    {"uniform metric NaN", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       s.uniform_metric = metric(NaN, 0.0, NaN);
     }},
    {"uniform metric negative", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       s.uniform_metric = metric(-100.0, 0.0, -100.0);
     }},
    {"uniform metric indefinite", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       s.uniform_metric = metric(100.0, 0.0, -100.0);
     }},
    {"uniform metric zero", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       s.uniform_metric = metric(0.0, 0.0, 0.0);
     }},
    {"uniform metric extremely anisotropic", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       s.uniform_metric = metric(1e-12, 0.0, 1e12);
     }},
    {"caller metrics with fewer columns", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       d.metrics = zorv::dense2D<double>(3, 2, 100.0);  // 2 of the 32 nodes
       d.metrics(1, 0) = d.metrics(1, 1) = 0.0;
     }},
    {"caller metrics with more columns", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       d.metrics = zorv::dense2D<double>(3, 4 * SIDE + 5, 100.0);
       for (std::size_t j = 0; j < d.metrics.cols(); ++j) d.metrics(1, j) = 0.0;
     }},
    {"caller metrics with 2 rows", 0,
     [](settings_type& s, data_type& d) {
       unit_square(s, d);
       d.metrics = zorv::dense2D<double>(2, 4 * SIDE, 100.0);
     }},
    {"mode 2 without points", 2,
     [](settings_type&, data_type& d) { d.pos = zorv::dense2D<double>(2, 0); }},
    {"mode 2 with one point", 2, [](settings_type&, data_type& d) { d.pos = points({{0, 0}}); }},
    {"mode 2 with two points", 2,
     [](settings_type&, data_type& d) { d.pos = points({{0, 0}, {1, 0}}); }},
    {"mode 2 with equal points", 2,
     [](settings_type&, data_type& d) { d.pos = points({{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}}); }},
    {"mode 2 with points on a line", 2,
     [](settings_type&, data_type& d) { d.pos = points({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}); }},
    {"mode 2 with points on a line, not strict", 2,
     [](settings_type& s, data_type& d) {
       s.strict_constraints_flag = false;
       d.pos = points({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}});
     }},
    {"mode 1 with an inverted element", 1,
     [](settings_type& s, data_type& d) {
       two_quads(s, d);
       d.connectM = ids(4, {{0, 1, 4, 3}, {1, 4, 5, 2}});  // the second one clockwise
     }},
    {"mode 1 with a triangle repeated", 1,
     [](settings_type&, data_type& d) {
       d.pos = points({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
       d.connectM = ids(4, {{0, 1, 2, NONE}, {0, 2, 3, NONE}, {0, 1, 2, NONE}});
     }},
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

// Either no error and a valid mesh, or an error and (modes 0 and 2) no element; never more
// nodes than the limit beyond the caller's own.
void expect_sound_outcome(const hostile_case& c, const outcome& o, std::size_t input_nodes) {
  const data_type& d = o.data;
  SCOPED_TRACE(c.name);
  SCOPED_TRACE(testing::Message() << "error " << d.error_code << " (" << d.error_name << "), warning "
                                   << d.warning_code << ", nefs " << d.nefs << ", interrupts " << o.interrupt_calls);
  EXPECT_LE(d.nods_total, std::max<std::size_t>(NODES_LIMIT, input_nodes));
  EXPECT_LE(d.error_code, 0);
  if (d.error_code < 0) {
    if (c.mode != 1) {
      EXPECT_EQ(d.nefs, 0u);
    }
    return;
  }
  const std::size_t rows = c.mode == 2 ? 3 : 4;
  ASSERT_EQ(d.connectM.rows(), rows);
  EXPECT_EQ(d.connectM.cols(), d.nefs);
  ASSERT_EQ(d.pos.rows(), 2u);
  const std::vector<double> pos = entries(d.pos);
  const std::vector<u32> elements = entries(d.connectM);
  const std::vector<u32> neighbors = entries(d.neighbors);
  brindor_test::mesh_arrays mesh;
  mesh.pos = pos;
  mesh.elements = elements;
  mesh.rows = rows;
  mesh.neighbors = neighbors;
  const brindor_test::check_report report = brindor_test::check_mesh(mesh);
  EXPECT_TRUE(report.ok()) << report.text();
}

class Hostile : public ::testing::TestWithParam<hostile_case> {};

TEST_P(Hostile, EndsSoundlyAndDeterministically) {
  const hostile_case& c = GetParam();
  const outcome first = run_case(c);
  expect_sound_outcome(c, first, first.input_nodes);
  EXPECT_LE(first.interrupt_calls, INTERRUPT_AFTER + 1);

  const outcome second = run_case(c);
  EXPECT_EQ(first.data.error_code, second.data.error_code);
  EXPECT_EQ(first.data.warning_code, second.data.warning_code);
  EXPECT_EQ(first.data.nefs, second.data.nefs);
  EXPECT_TRUE(brindor_test::bitwise_equal(entries(first.data.connectM), entries(second.data.connectM)));
  EXPECT_TRUE(brindor_test::bitwise_equal(entries(first.data.pos), entries(second.data.pos)));
}

std::string case_name(const ::testing::TestParamInfo<hostile_case>& info) {
  std::string s;
  for (const char* p = info.param.name; *p; ++p)
    s += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
  return std::to_string(info.index) + "_" + s;
}

INSTANTIATE_TEST_SUITE_P(Cases, Hostile, ::testing::ValuesIn(CASES), case_name);

}  // namespace
