// Mode 0 under interruption and memory exhaustion, end to end through mesher::run: an
// interruption keeps what was built and passes it through the common end; a run that
// fails returns no elements, the caller's points as given and its figures, whichever step
// ran out of memory, and the driver's own memory failures carry their lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mode0_test_support.h"
#include "pexum/vector_num.h"

namespace {

using namespace mode0_test;

using Mode0Status = Mode0Test;

struct status_case {
  const char* what;
  std::function<domain()> make;
  bool refine;
  double size;  // uniform size, 0 for none
};

// The cases of the sweeps (the disk only where a single run is made).
std::vector<status_case> cases(bool with_disk = false) {
  std::vector<status_case> v = {
      {"one-cell grid", [] { return square(1); }, false, 0.0},
      {"refined grid", [] { return square(4); }, true, 0.05},
      {"L-shape", [] { return l_shape(); }, true, 0.0},
  };
  if (with_disk) v.push_back({"disk", [] { return disk(); }, true, 0.0});
  return v;
}

// A sweep visits at most this many positions (evenly spread) of a run's calls or
// allocations, so it stays quick when the runs grow.
constexpr std::uint64_t SWEEP_POSITIONS = 1500;
std::uint64_t sweep_stride(std::uint64_t count) { return count / SWEEP_POSITIONS + 1; }

mesher mesher_for(const status_case& c) {
  mesher m;
  m.settings.all_quad_flag = false;
  m.settings.refine_flag = c.refine;
  if (c.size > 0) {
    const double k = 1.0 / (c.size * c.size);
    m.settings.uniform_metric = zorv::symmetric_fixed<double, 2>(k, 0.0, k);
  }
  return m;
}

// The caller's points and boundary come back as given.
void expect_caller_arrays(const mesher::data_type& d, const domain& input, const std::string& what) {
  const std::vector<double> pos_in = to_vector(input.data.pos);
  const std::vector<double> pos_out = to_vector(d.pos);
  ASSERT_GE(pos_out.size(), pos_in.size()) << what;
  EXPECT_EQ(std::vector<double>(pos_out.begin(), pos_out.begin() + pos_in.size()), pos_in) << what;
  EXPECT_EQ(to_vector(d.connectB), to_vector(input.data.connectB)) << what;
}

TEST_F(Mode0Status, InterruptionAtTheFirstCallStopsBeforeAnythingIsBuilt) {
  for (const status_case& c : cases(true)) {
    domain dm = c.make();
    const domain input = c.make();
    handler_log log;
    log.stop_at = 1;
    mesher m = mesher_for(c);
    attach(m.settings, log);
    m.run(dm.data);
    const mesher::data_type& d = dm.data;
    EXPECT_EQ(d.error_code, 0) << c.what << ": " << d.error_name;
    EXPECT_EQ(d.warning_code, -10) << c.what;
    EXPECT_STREQ(d.error_name, "INTERRUPTION RAISED") << c.what;
    EXPECT_STREQ(d.error_msg, "") << c.what;
    expect_no_elements(d, c.what);
    expect_caller_arrays(d, input, c.what);
    const std::vector<std::pair<u32, std::string>> expected = {{0, "Initialization.\n"}, {0, "Finalize mesh.\n"}};
    EXPECT_EQ(log.texts, expected) << c.what;
  }
}

TEST_F(Mode0Status, InterruptionAtAnyCallKeepsAValidMesh) {
  for (const status_case& c : cases()) {
    domain full = c.make();
    handler_log calls;
    mesher m = mesher_for(c);
    attach(m.settings, calls);
    m.run(full.data);
    ASSERT_EQ(full.data.error_code, 0) << c.what;
    bool kept_after_interruption = false;
    const std::uint64_t stride = sweep_stride(calls.progress.size());
    for (std::size_t k = 1; k <= calls.progress.size(); k += stride) {
      const std::string what = std::string(c.what) + ", stop at call " + std::to_string(k);
      domain dm = c.make();
      const domain input = c.make();
      handler_log log;
      log.stop_at = static_cast<int>(k);
      attach(m.settings, log);
      m.run(dm.data);
      const mesher::data_type& d = dm.data;
      EXPECT_EQ(d.error_code, 0) << what << ": " << d.error_name;
      EXPECT_TRUE(d.warning_code == 0 || d.warning_code == -10) << what;
      expect_caller_arrays(d, input, what);
      if (d.nefs == 0) continue;
      kept_after_interruption |= d.warning_code == -10;
      const auto report = check_record(d, d.connectB, dm.boundary_edges, dm.area);
      EXPECT_TRUE(report.ok()) << what << "\n" << report.text();
    }
    EXPECT_TRUE(kept_after_interruption) << c.what;
  }
}

// Runs the case once with the k-th container allocation failing, for every k the run
// makes; returns the lines of the driver's "Insufficient memory." messages that were met.
std::set<unsigned> memory_sweep(const status_case& c) {
  std::set<unsigned> lines;
  const mesher m = mesher_for(c);
  domain probe = c.make();
  const std::uint64_t before = zorv::pexum::allocation_count();
  m.run(probe.data);
  const std::uint64_t count = zorv::pexum::allocation_count() - before;
  const std::string driver_prefix = "Insufficient memory.\nFile = H:\\zorv\\sources\\calvast\\delaunay_q4, line = ";
  for (std::uint64_t k = 1; k <= count; k += sweep_stride(count)) {
    const std::string what = std::string(c.what) + ", allocation " + std::to_string(k);
    domain dm = c.make();
    const domain input = c.make();
    zorv::pexum::fail_allocation_at(k);
    m.run(dm.data);
    zorv::pexum::clear_allocation_failure();
    const mesher::data_type& d = dm.data;
    expect_caller_arrays(d, input, what);
    if (d.error_code == 0) {
      EXPECT_GT(d.nefs, 0u) << what;
      continue;
    }
    EXPECT_EQ(d.error_code, -199) << what << ": " << d.error_name << d.error_msg;
    expect_no_elements(d, what.c_str());
    EXPECT_EQ(d.pos.cols(), input.data.pos.cols()) << what;
    EXPECT_LE(d.metrics.cols(), d.pos.cols()) << what;
    const std::string msg = d.error_msg;
    if (msg.rfind(driver_prefix, 0) == 0) lines.insert(static_cast<unsigned>(std::stoul(msg.substr(driver_prefix.size()))));
  }
  return lines;
}

TEST_F(Mode0Status, MemoryExhaustionAnywhereFailsWithNoElements) {
  for (const status_case& c : cases()) {
    const std::set<unsigned> lines = memory_sweep(c);
    // The refined grid renumbers its 16 boundary nodes: the driver's own failures are met
    // where the caller's points enter the store (576), where the mesh is exported (367) and
    // where the metrics are put back in the caller's order (1633).
    if (std::string(c.what) != "refined grid") continue;
    for (unsigned line : {576u, 367u, 1633u}) EXPECT_EQ(lines.count(line), 1u) << "line " << line;
  }
}

}  // namespace
