// Measuring one element or one edge allocates nothing: every hot operation is run in a loop
// while the global operator new and the container allocator count their calls.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "measures/delaunay_measure.h"
#include "measures/edge_quality.h"
#include "measures/element_geometry.h"
#include "measures/metric_interpolation.h"
#include "measures/metric_length.h"
#include "measures/shape_quality.h"
#include "measures_helpers.h"
#include "pexum/vector_num.h"

namespace {
// Incremented by the replaced operator new below. The tests never reset it; they only compare two
// readings, so allocations made by the test framework before a snapshot do not matter.
std::atomic<long> global_news{0};
}

// Counting replacements of the global allocation functions of this test program.
void* operator new(std::size_t n) {
  // Relaxed order is enough because only the count itself is read; no other data is published
  // through it.
  global_news.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be taken for exhausted memory, so a request for zero
  // bytes asks for one.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Forwarding to the scalar form counts an array allocation once and gives it the same failure
// behaviour.
void* operator new[](std::size_t n) { return ::operator new(n); }
// The memory comes from malloc, so each form of delete has to hand it to free; the sized forms
// ignore the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using brindor::metric;
using namespace measures_test;

// Declaring an object takes the snapshot, through the member initialisers. Anything that may
// allocate has to be set up before that declaration.
struct allocation_counter {
  long news = global_news.load();
  std::uint64_t buffers = zorv::pexum::allocation_count();
  bool none() const { return global_news.load() == news && zorv::pexum::allocation_count() == buffers; }
};

// Checks the instrument itself: if the replaced operator new were not in effect, the tests that
// expect no allocation would pass without proving anything.
TEST(Allocation, CounterSeesAllocations) {
  static std::unique_ptr<double> kept;  // a global owner keeps the allocation from being elided
  allocation_counter counter;
  kept = std::make_unique<double>(1.0);
  EXPECT_FALSE(counter.none());
  kept.reset();
  // A second snapshot, so that the make_unique above cannot satisfy the check on the container.
  allocation_counter buffers;
  zorv::dense1D<double> v(8);
  EXPECT_FALSE(buffers.none());
}

// All tables and records are built before the counter is declared, so only the calls in the loop
// are measured.
TEST(Allocation, HotPathsAllocateNothing) {
  const auto pos = positions({{0, 0}, {1.1, 0.1}, {1.2, 0.9}, {-0.1, 1.0}, {0.4, 0.5}});
  const auto ms = metrics({oriented(1, 2, 0.1), oriented(0.5, 1, 0.7), metric(0, 0, 0), oriented(1, 1, 0), oriented(2, 1, 1)});
  const auto ball = connectivity(3, {{4, 0, 1}, {4, 1, 2}, {4, 2, 3}, {4, 3, 0}});
  brindor::shape_measure_mix mix;
  brindor::shape_measure_T3 t3;
  brindor::Delaunay_measure_T3 delaunay;
  // The same four-entry form serves both shapes: a triangle has NO_NODE in its last entry.
  const std::uint32_t quad[4] = {0, 1, 2, 3}, tri[4] = {0, 1, 4, durev::NO_NODE}, tri3[3] = {0, 1, 4};
  double packed[10];
  metric packed_metrics[5];
  for (std::uint32_t i = 0; i < 5; ++i) {
    // Coordinates are interleaved, so node 3 has its x in packed[6] and its y in packed[7].
    packed[2 * i] = pos(0, i);
    packed[2 * i + 1] = pos(1, i);
    packed_metrics[i] = brindor::metric_at(ms, i);
  }
  // Every result flows into this sum, which is checked at the end, so the calls cannot be dropped
  // as unused.
  double sink = 0.0;
  allocation_counter counter;
  for (int n = 0; n < 100; ++n) {
    sink += brindor::shape_quality_aniso_Q4(mix, pos, ms, quad);
    sink += brindor::shape_quality_aniso_Q4(mix, pos, ms, tri);
    sink += brindor::shape_quality_aniso_T3(t3, pos, ms, tri3);
    sink += brindor::shape_quality_aniso_packed(mix, packed, packed_metrics, quad);
    sink += brindor::shape_quality_T3(1, 0, 0, 1);
    sink += brindor::shape_quality_Q4(packed, quad);
    sink += brindor::shape_quality_nodes_T3(pos, 0, 1, 4);
    sink += delaunay(pos, tri3, 2, ms);
    sink += brindor::metric_edge_length(ms, pos, 0, 1, true);
    sink += brindor::edge_size_quality(pos, ms, 1, 2, true);
    sink += brindor::node_edge_size_quality(ball, 4, pos, ms);
    sink += brindor::signed_area_T3(pos, 0, 1, 4) + brindor::signed_area_Q4(pos, quad);
    sink += brindor::vertex_angle_T3(pos, tri3, 1);
    const double e[2] = {1.0, 0.5};
    sink += brindor::edge_param_at_metric_fraction(e, 0.3, brindor::metric_at(ms, 0), brindor::metric_at(ms, 1));
    metric m;
    // The condition is evaluated before the selected operand, so m is read after the call has
    // filled it, and only when the call reports success.
    sink += brindor::interpolate_metric_E2(ms, 0.3, 0, 1, m) ? m.m11 : 0.0;
    sink += brindor::interpolate_metric_T3(ms, 0.2, 0.3, 0, 1, 4, m) ? m.m11 : 0.0;
    sink += brindor::interpolate_metric_Q4(ms, 0.2, -0.3, 0, 1, 4, 3, m) ? m.m11 : 0.0;
    sink += brindor::metric_union(brindor::metric_at(ms, 0), brindor::metric_at(ms, 1), m) ? m.m22 : 0.0;
    double p[2], b[2];
    sink += brindor::metric_point_on_edge(ms, pos, 0, 1, 0.5, p, m) ? p[0] : 0.0;
    // Takes the p written by the preceding call, so these two statements must keep their order.
    sink += brindor::find_exit_edge_bary_T3(pos, tri3, p, b, 1e-12, true);
    double r2, c[2];
    brindor::circumcircle_T3(pos, tri3, r2, c);
    sink += r2;
  }
  EXPECT_TRUE(counter.none());
  EXPECT_NE(sink, 0.0);
}

// The discretisation reserves its outputs once; outputs that already have room are reused.
TEST(Allocation, DiscretizationReusesItsOutputs) {
  const double p0[2] = {0, 0}, p1[2] = {5, 0};
  zorv::dense2D<double> pts, out;
  ASSERT_TRUE(brindor::discretize_segment(p0, p1, isotropic(1), isotropic(2), 8.0, false, 1, 100, pts, out));
  allocation_counter counter;
  // The length argument goes from 8.0 down to 6.1 and never exceeds the 8.0 of the call before the
  // snapshot, while the flag alternates between its two values.
  for (int n = 0; n < 20; ++n)
    ASSERT_TRUE(brindor::discretize_segment(p0, p1, isotropic(1), isotropic(2), 8.0 - 0.1 * n, n % 2, 1, 100, pts, out));
  EXPECT_TRUE(counter.none());
}

}  // namespace
