// The run entry through mesher::run: the settings and data errors with their codes, names
// and exact messages, their order, the route decision, the mapping of exceptions escaping
// the meshing (through the test hook of the guarded call), and the timing.
#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "brindor/mesher.h"
#include "brindor/run_core.h"
#include "records_test_util.h"
#include "support/mesh_checker.h"

namespace {

using namespace records_test;
using brindor::mesher;
using data_type = mesher::data_type;
using settings_type = mesher::settings_type;
using zorv::dense1D;
using zorv::dense2D;
using u32 = std::uint32_t;

template <class T>
std::vector<T> to_values(const dense2D<T>& m) {
  std::vector<T> v;
  for (std::size_t j = 0; j < m.cols(); ++j)
    for (std::size_t i = 0; i < m.rows(); ++i) v.push_back(m(i, j));
  return v;
}
using brindor_test::bitwise_equal;

// Installs a guarded-call hook for one test and removes it afterwards.
struct hook_guard {
  explicit hook_guard(brindor::detail::guarded_call_hook h) {
    brindor::detail::set_guarded_call_hook(h);
  }
  ~hook_guard() { brindor::detail::set_guarded_call_hook(nullptr); }
};

// A unit square boundary with one hard node inside.
data_type square_record() {
  data_type d;
  d.pos = points({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}});
  d.connectB = ids(2, {{0, 1}, {1, 2}, {2, 3}, {3, 0}});
  return d;
}

// What an early return of the checks leaves: the code and texts, nothing timed, no element.
void expect_early_return(const data_type& d, std::int32_t code, const char* name, unsigned line,
                         bool mode1 = false) {
  EXPECT_EQ(d.error_code, code);
  EXPECT_EQ(d.warning_code, 0);
  EXPECT_STREQ(d.error_name, name);
  EXPECT_EQ(std::string(d.error_msg), run_suffix(line));
  EXPECT_EQ(d.total_time, 0.0);
  EXPECT_EQ(d.speed, 0.0);
  EXPECT_EQ(d.nefs, 0u);
  if (!mode1) {
    EXPECT_EQ(d.connectM.rows(), 0u);
    EXPECT_EQ(d.connectM.cols(), 0u);
    EXPECT_TRUE(d.colors.empty());
  }
  EXPECT_TRUE(d.neighbors.empty());
  EXPECT_TRUE(d.shape_qualities.empty());
}

TEST(Run, SettingsErrorsReturnAtOnce) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::function<void(settings_type&)> edits[] = {
      [](settings_type& s) { s.max_gradation = -0.5; },
      [&](settings_type& s) { s.shape_quality_weight = nan; },
      [&](settings_type& s) { s.quad_weight = inf; },
      [](settings_type& s) { s.min_Q4_quality = -1e-300; },
      [](settings_type& s) { s.length_factor = -0.0; },
      [](settings_type& s) {  // with a data error as well: the settings come first
        s.length_factor = 0.0;
        s.mode = 1;
      },
  };
  for (const auto& edit : edits) {
    mesher m;
    edit(m.settings);
    data_type d = square_record();
    d.connectM = ids(4, {{0, 1, 2, 3}});
    d.colors = vec<u32>({0});
    d.error_code = -5;  // stale outputs are cleared first
    d.nefs = 4;
    if (m.settings.mode == 1) d.pos = dense2D<double>(1, 5);
    m.run(d);
    expect_early_return(d, -101, "SETTINGS ERROR", 108, m.settings.mode == 1);
  }
}

TEST(Run, NaNSettingsThatTheCheckAdmitsRaiseNoError) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  mesher m;
  m.settings.max_gradation = nan;
  m.settings.min_Q4_quality = nan;
  data_type d = square_record();
  m.run(d);
  EXPECT_EQ(d.error_code, 0);
  EXPECT_STREQ(d.error_msg, "");
  EXPECT_GT(d.nefs, 0u);
}

// A NaN length factor would keep the refinement from ever ending: the check refuses it.
TEST(Run, NaNLengthFactorIsASettingsError) {
  mesher m;
  m.settings.length_factor = std::numeric_limits<double>::quiet_NaN();
  data_type d = square_record();
  m.run(d);
  expect_early_return(d, -101, "SETTINGS ERROR", 108);
}

TEST(Run, ModeOneWithoutAnInputMeshComesBeforeTheDataCheck) {
  mesher m;
  m.settings.mode = 1;
  for (const dense2D<u32>& empty : {dense2D<u32>(), dense2D<u32>(4, 0), dense2D<u32>(0, 3)}) {
    data_type d = square_record();
    d.pos = dense2D<double>(1, 5);  // would fail the data check
    d.connectM = empty;
    m.run(d);
    expect_early_return(d, -102, "DATA ERROR", 110, true);
  }
}

TEST(Run, BadInputGetsTheDataError) {
  struct row {
    const char* what;
    std::uint32_t mode;
    std::function<void(data_type&)> edit;
  };
  const row rows[] = {
      {"pos with 1 row", 0, [](data_type& d) { d.pos = dense2D<double>(1, 5); }},
      {"pos with 5 rows", 0, [](data_type& d) { d.pos = dense2D<double>(5, 5); }},
      {"pos without columns", 0, [](data_type& d) { d.pos = dense2D<double>(2, 0); }},
      {"pos without rows", 0, [](data_type& d) { d.pos = dense2D<double>(0, 5); }},
      {"connectB id at the node count", 0, [](data_type& d) { d.connectB = ids(2, {{0, 5}}); }},
      {"connectB id far beyond", 0, [](data_type& d) { d.connectB = ids(2, {{0, 0xFFFFFFF0u}}); }},
      {"connectB with 3 rows", 0, [](data_type& d) { d.connectB = ids(3, {{0, 1, 2}}); }},
      {"connectB with 1 row", 0, [](data_type& d) { d.connectB = ids(1, {{0}, {1}}); }},
      {"isolated node at the node count", 0,
       [](data_type& d) { d.isolated_nodes = vec<u32>({5}); }},
      {"repulsive point beyond", 2, [](data_type& d) { d.repulsive_points = vec<u32>({0, 9}); }},
      {"background mesh id at the node count", 0,
       [](data_type& d) { d.background_mesh = ids(3, {{0, 1, 5}}); }},
      {"background mesh with 2 rows", 0,
       [](data_type& d) { d.background_mesh = ids(2, {{0, 1}}); }},
      {"input mesh with 3 rows", 1, [](data_type& d) { d.connectM = ids(3, {{0, 1, 2}}); }},
      {"input mesh id at the node count", 1,
       [](data_type& d) { d.connectM = ids(4, {{0, 1, 2, 5}}); }},
      {"input mesh with all-ones in row 2", 1,
       [](data_type& d) { d.connectM = ids(4, {{0, 1, N, N}}); }},
      {"colours that do not match the input mesh", 1, [](data_type& d) {
         d.connectM = ids(4, {{0, 1, 2, 3}, {0, 2, 4, N}});
         d.colors = vec<u32>({0, 0, 0});
       }},
  };
  for (const row& r : rows) {
    mesher m;
    m.settings.mode = r.mode;
    data_type d = square_record();
    r.edit(d);
    ASSERT_NE(d.check(), 0) << r.what;
    m.run(d);
    SCOPED_TRACE(r.what);
    expect_early_return(d, -102, "DATA ERROR", 113, r.mode == 1);
  }
}

// Stands in for the meshing, so that a test sees what the run entry itself does.
bool skip_meshing(const settings_type&, data_type&, bool) { return true; }
// The same after a pause of 2 ms, so that the run's timing shows.
void pause_2ms() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }
bool skip_meshing_after_a_pause(const settings_type&, data_type&, bool) {
  pause_2ms();
  return true;
}

TEST(Run, AdmissibleInputRaisesNoCode) {
  hook_guard guard(skip_meshing_after_a_pause);
  struct row {
    const char* what;
    std::uint32_t mode;
    std::function<void(data_type&)> edit;
  };
  const row rows[] = {
      {"square", 0, [](data_type&) {}},
      {"pos with 3 rows", 0, [](data_type& d) { d.pos = dense2D<double>(3, 5, 0.5); }},
      {"input mesh with a triangle", 1, [](data_type& d) {
         d.connectM = ids(4, {{0, 1, 2, 3}, {0, 2, 4, N}});
         d.colors = vec<u32>({0, 1});
       }},
      {"mode 3 meshes nothing", 3, [](data_type&) {}},
      {"point cloud", 2, [](data_type& d) { d.connectB = dense2D<u32>(); }},
  };
  for (const row& r : rows) {
    mesher m;
    m.settings.mode = r.mode;
    data_type d = square_record();
    r.edit(d);
    m.run(d);
    EXPECT_EQ(d.error_code, 0) << r.what;
    EXPECT_EQ(d.warning_code, 0) << r.what;
    EXPECT_STREQ(d.error_name, "") << r.what;
    EXPECT_GE(d.total_time, 0.001) << r.what;  // timed, unlike the early returns
    EXPECT_EQ(d.speed, 0.0) << r.what;           // no element
    if (r.mode == 1) {
      EXPECT_EQ(d.connectM.cols(), 2u) << r.what;  // the input mesh is kept
      EXPECT_EQ(d.colors.size(), 2u) << r.what;
    } else {
      EXPECT_EQ(d.connectM.cols(), 0u) << r.what;
    }
  }
}

TEST(Run, ClearsElementsOutsideModeOneWithoutTouchingTheCallersArrays) {
  hook_guard guard(skip_meshing);
  const dense2D<u32> caller_mesh = ids(4, {{0, 1, 2, 3}});
  const dense1D<u32> caller_colors = vec<u32>({4});
  mesher m;
  data_type d = square_record();
  d.connectM = caller_mesh;
  d.colors = caller_colors;
  m.run(d);
  EXPECT_EQ(d.connectM.cols(), 0u);
  EXPECT_TRUE(d.colors.empty());
  EXPECT_FALSE(d.connectM.reserved_overlaps(caller_mesh));
  EXPECT_EQ(caller_mesh(3, 0), 3u);
  EXPECT_EQ(caller_colors[0], 4u);
}

// The route flag the guarded call was given, or -1 when it was not reached; the meshing
// itself is skipped.
int seen_route = -1;
bool remember_route(const settings_type&, data_type&, bool route) {
  seen_route = route ? 1 : 0;
  return true;
}

TEST(Run, SubdomainRouteDecision) {
  hook_guard guard(remember_route);
  struct row {
    const char* what;
    std::function<void(settings_type&, data_type&)> edit;
    int route;
  };
  auto split = [](settings_type& s) { s.split_subdomains_flag = true; };
  const row rows[] = {
      {"closed loop with the three flags", [&](settings_type& s, data_type&) { split(s); }, 1},
      {"two closed loops", [&](settings_type& s, data_type& d) {
         split(s);
         d.pos = points({{0, 0}, {1, 0}, {0, 1}, {5, 5}, {6, 5}, {5, 6}});
         d.connectB = ids(2, {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}});
       }, 1},
      {"the split flag off", [](settings_type&, data_type&) {}, 0},
      {"refine off", [&](settings_type& s, data_type&) {
         split(s);
         s.refine_flag = false;
       }, 0},
      {"structured off", [&](settings_type& s, data_type&) {
         split(s);
         s.structured_flag = false;
       }, 0},
      {"one open chain", [&](settings_type& s, data_type& d) {
         split(s);
         d.connectB = ids(2, {{0, 1}, {1, 2}, {2, 3}});
       }, 0},
      {"a closed loop and an open chain", [&](settings_type& s, data_type& d) {
         split(s);
         d.connectB = ids(2, {{0, 1}, {1, 2}, {2, 0}, {3, 4}});
       }, 0},
      {"isolated nodes", [&](settings_type& s, data_type& d) {
         split(s);
         d.isolated_nodes = vec<u32>({4});
       }, 0},
      {"empty boundary", [&](settings_type& s, data_type& d) {
         split(s);
         d.connectB = dense2D<u32>(2, 0);
       }, 0},
      {"mode 2", [&](settings_type& s, data_type&) {
         split(s);
         s.mode = 2;
       }, 0},
  };
  for (const row& r : rows) {
    mesher m;
    data_type d = square_record();
    r.edit(m.settings, d);
    seen_route = -1;
    m.run(d);
    EXPECT_EQ(seen_route, r.route) << r.what;
    EXPECT_EQ(d.error_code, 0) << r.what;
  }
}

TEST(Run, GuardedCallIsNotReachedAfterAFailedCheck) {
  hook_guard guard(remember_route);
  mesher m;
  m.settings.quad_weight = 2.0;
  data_type d = square_record();
  seen_route = -1;
  m.run(d);
  EXPECT_EQ(seen_route, -1);
}

// Hooks that write a partial mesh into the record, then throw.
void write_partial_mesh(data_type& d) {
  d.connectM = ids(4, {{0, 1, 2, 3}, {0, 1, 4, N}});
  d.neighbors = dense2D<u32>(4, 2, N);
  d.colors = vec<u32>({0, 0});
  d.ancestors = vec<u32>({0, 0, 0, 0, 1, N});
  d.shape_qualities = vec<double>({0.5, 0.5});
  (void)d.pos.resize(2, d.pos.cols() + 1);  // a node the run appended
  d.nefs = 2;
  d.nefs_Q4 = 1;
  d.nefs_T3 = 1;
}
bool throw_bad_alloc(const settings_type&, data_type& d, bool) {
  pause_2ms();
  write_partial_mesh(d);
  // Storage the meshing held when the exception escaped is released on the way out.
  dense2D<double> work(3, 1000, 1.0);
  throw std::bad_alloc();
}
bool throw_runtime_error(const settings_type&, data_type& d, bool) {
  pause_2ms();
  write_partial_mesh(d);
  dense1D<u32> work(1000, 7u);
  throw std::runtime_error("broken");
}
bool throw_int(const settings_type&, data_type&, bool) {
  pause_2ms();
  throw 42;
}
bool record_then_throw(const settings_type&, data_type& d, bool) {
  d.error_code = -107;
  std::snprintf(d.error_name, sizeof d.error_name, "%s", "BOUNDARY PARITY ERROR");
  throw std::bad_alloc();
}

TEST(Run, ExceptionsBecomeMemoryAndInternalErrors) {
  struct row {
    const char* what;
    brindor::detail::guarded_call_hook hook;
    std::int32_t code;
    const char* name;
    unsigned line;
  };
  const row rows[] = {
      {"allocation failure", throw_bad_alloc, -199, "MEMORY ERROR", 150},
      {"other exception", throw_runtime_error, -200, "INTERNAL ERROR", 154},
      {"not even an exception class", throw_int, -200, "INTERNAL ERROR", 154},
  };
  for (const row& r : rows) {
    hook_guard guard(r.hook);
    mesher m;
    data_type d = square_record();
    d.metrics = dense2D<double>(3, 5, 1.0);
    m.run(d);
    SCOPED_TRACE(r.what);
    EXPECT_EQ(d.error_code, r.code);
    EXPECT_STREQ(d.error_name, r.name);
    EXPECT_EQ(std::string(d.error_msg), run_suffix(r.line));
    EXPECT_GE(d.total_time, 0.001);  // the run is timed after the exception too
    // A failed run returns no elements and only the caller's nodes.
    EXPECT_EQ(d.connectM.cols(), 0u);
    EXPECT_TRUE(d.neighbors.empty());
    EXPECT_TRUE(d.colors.empty());
    EXPECT_TRUE(d.ancestors.empty());
    EXPECT_TRUE(d.shape_qualities.empty());
    EXPECT_EQ(d.nefs, 0u);
    EXPECT_EQ(d.nefs_Q4, 0u);
    EXPECT_EQ(d.speed, 0.0);
    EXPECT_EQ(d.pos.cols(), 5u);
    EXPECT_EQ(d.nods_total, 5u);
    EXPECT_EQ(d.metrics.cols(), 5u);
  }
}

TEST(Run, ExceptionKeepsAnErrorRecordedBefore) {
  hook_guard guard(record_then_throw);
  mesher m;
  data_type d = square_record();
  m.run(d);
  EXPECT_EQ(d.error_code, -107);
  EXPECT_STREQ(d.error_name, "BOUNDARY PARITY ERROR");
}

TEST(Run, ModeOneKeepsItsMeshAfterAnException) {
  hook_guard guard(throw_runtime_error);
  mesher m;
  m.settings.mode = 1;
  data_type d = square_record();
  d.connectM = ids(4, {{0, 1, 2, 3}});
  m.run(d);
  EXPECT_EQ(d.error_code, -200);
  EXPECT_EQ(d.connectM.cols(), 2u);  // as far as it got
}

// Stand-ins for a meshing that produced 12 elements (they replace the run core).
bool produce_after_a_pause(const settings_type&, data_type& d, bool) {
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  d.nefs = 12;
  return true;
}
bool produce_at_once(const settings_type&, data_type& d, bool) {
  d.nefs = 12;
  return true;
}

TEST(Run, TotalTimeAndSpeed) {
  {
    hook_guard guard(produce_after_a_pause);
    mesher m;
    data_type d = square_record();
    m.run(d);
    EXPECT_GE(d.total_time, 0.004);  // whole milliseconds, as seconds
    EXPECT_EQ(d.speed, 12.0 / d.total_time);
  }
  {
    hook_guard guard(produce_at_once);
    mesher m;
    data_type d = square_record();
    m.run(d);
    // Elapsed time that rounds to 0 ms gives the largest finite speed.
    EXPECT_EQ(d.speed, d.total_time > 0.0 ? 12.0 / d.total_time : DBL_MAX);
  }
}

TEST(Run, ARecordCanBeRunAgain) {
  mesher m;
  m.settings.quad_weight = 1.5;
  data_type d = square_record();
  m.run(d);
  EXPECT_EQ(d.error_code, -101);
  m.settings.quad_weight = 0.5;
  m.run(d);
  EXPECT_EQ(d.error_code, 0);
  EXPECT_STREQ(d.error_name, "");
  EXPECT_STREQ(d.error_msg, "");
}

// The run adjusts copies of the settings (the all-quad weight, the uniform metric dropped
// for the boundary metric, the insertion switched off without refinement) and leaves
// nothing behind: a mesher that ran before meshes a record bit for bit as a fresh one with
// the same settings does.
TEST(Run, LeavesNoStateBehind) {
  settings_type s;
  s.boundary_metric_flag = true;
  s.uniform_metric = zorv::symmetric_fixed<double, 2>(100.0, 0.0, 100.0);
  s.refine_flag = false;
  s.structured_flag = false;
  const mesher used(s);
  data_type first = square_record();
  used.run(first);
  ASSERT_TRUE(first.error_code == 0 || first.nefs == 0) << first.error_name;  // an all-quad run of the square
  s.all_quad_flag = false;
  const mesher again(s);
  data_type warm = square_record(), fresh = square_record();
  again.run(warm);
  again.run(warm);
  mesher(s).run(fresh);
  ASSERT_EQ(fresh.error_code, 0) << fresh.error_name;
  ASSERT_GT(fresh.nefs, 0u);
  EXPECT_TRUE(bitwise_equal(to_values(warm.connectM), to_values(fresh.connectM)));
  EXPECT_TRUE(bitwise_equal(to_values(warm.pos), to_values(fresh.pos)));
  EXPECT_TRUE(bitwise_equal(to_values(warm.metrics), to_values(fresh.metrics)));
  EXPECT_TRUE(bitwise_equal(std::vector<double>(warm.shape_qualities.begin(), warm.shape_qualities.end()),
                            std::vector<double>(fresh.shape_qualities.begin(), fresh.shape_qualities.end())));
  EXPECT_EQ(warm.warning_code, fresh.warning_code);
}

}  // namespace
