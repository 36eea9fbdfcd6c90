// Modes 1 and 2 through mesher::run when memory runs out at any one allocation of the run:
// the run ends with no code or a memory error, never with ids that point past `pos`, and a
// mesh it returns passes the checker.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "brindor/mesher.h"
#include "mesh/random.h"
#include "pexum/vector_num.h"
#include "support/mesh_checker.h"

namespace {

using brindor::mesher;
using data_type = mesher::data_type;
using u32 = std::uint32_t;
constexpr u32 NONE = 0xFFFFFFFFu;
// The one nonzero error code that expect_consistent accepts from a run with a failed allocation.
constexpr std::int32_t MEMORY_CODE = -199;

template <class T>
std::span<const T> span_of(const zorv::dense2D<T>& m) {
  return m.size() ? std::span<const T>(m.data(), m.size()) : std::span<const T>();
}

data_type cloud() {
  // The fixed seed gives the same 40 points on each call, so the allocations counted on the probe
  // stand for the later runs too.
  brindor::mt19937_engine g(4);
  data_type d;
  d.pos = zorv::dense2D<double>(2, 40);
  for (std::size_t j = 0; j < 40; ++j) {
    d.pos(0, j) = double(g()) / 4294967296.0;
    d.pos(1, j) = double(g()) / 4294967296.0;
  }
  return d;
}

// A 3 x 3 grid of nodes with unit spacing, cut into four quadrangles.
data_type patch() {
  data_type d;
  d.pos = zorv::dense2D<double>(2, 9);
  d.connectM = zorv::dense2D<u32>(4, 4);
  for (std::size_t j = 0; j < 3; ++j)
    for (std::size_t i = 0; i < 3; ++i) {
      d.pos(0, 3 * j + i) = double(i);
      d.pos(1, 3 * j + i) = double(j);
    }
  for (std::size_t j = 0; j < 2; ++j)
    for (std::size_t i = 0; i < 2; ++i) {
      // Corners run counter-clockwise from the lower left: i = 1, j = 1 gives e = 3, a = 4 and the
      // nodes 4, 5, 8, 7.
      const u32 a = u32(3 * j + i), e = u32(2 * j + i);
      d.connectM(0, e) = a;
      d.connectM(1, e) = a + 1;
      d.connectM(2, e) = a + 4;
      d.connectM(3, e) = a + 3;
    }
  return d;
}

void expect_consistent(const data_type& d, std::size_t rows, const std::string& what) {
  EXPECT_TRUE(d.error_code == 0 || d.error_code == MEMORY_CODE) << what << ": " << d.error_code << d.error_msg;
  const std::size_t n = d.pos.cols();
  // Ids are checked before the early return below, so a run that ended in a memory error is held
  // to them too.
  for (std::size_t j = 0; j < d.connectM.cols(); ++j)
    for (std::size_t i = 0; i < d.connectM.rows(); ++i) {
      const u32 v = d.connectM(i, j);
      // NONE is accepted in the fourth row only, where it marks a triangle; a three-row table must
      // hold node ids throughout.
      EXPECT_TRUE(v < n || (i == 3 && v == NONE)) << what << ": id " << v << " past " << n;
    }
  if (d.error_code != 0 || d.connectM.size() == 0) return;
  brindor_test::mesh_arrays m;
  m.pos = span_of(d.pos);
  m.elements = span_of(d.connectM);
  m.rows = rows;
  const brindor_test::check_report r = brindor_test::check_mesh(m);
  EXPECT_TRUE(r.ok()) << what << ": " << r.text();
}

TEST(Mode2Memory, EveryAllocationFailureEndsCleanly) {
  struct job {
    const char* name;
    std::uint32_t mode;
    data_type (*make)();
    std::size_t rows;
  };
  const job jobs[] = {{"point cloud", 2, &cloud, 3}, {"input mesh", 1, &patch, 4}};
  for (const job& j : jobs) {
    mesher m;
    m.settings.mode = j.mode;
    data_type probe = j.make();
    // Read after make(), so that building the record is not counted.
    const std::uint64_t before = zorv::pexum::allocation_count();
    m.run(probe);
    const std::uint64_t used = zorv::pexum::allocation_count() - before;
    ASSERT_EQ(probe.error_code, 0) << j.name;
    ASSERT_GT(used, 0u);
    // The same mesher serves each k, so a run also has to work after the failed ones before it.
    for (std::uint64_t k = 1; k <= used; ++k) {
      data_type d = j.make();
      // Set after make() and cleared right after run, so the failure can strike neither the
      // building of a record nor the checks.
      zorv::pexum::fail_allocation_at(k);
      m.run(d);
      zorv::pexum::clear_allocation_failure();
      expect_consistent(d, j.rows, std::string(j.name) + " failing allocation " + std::to_string(k));
      // Ends the whole test at the first bad k, leaving the second job unrun if the first one
      // failed.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
