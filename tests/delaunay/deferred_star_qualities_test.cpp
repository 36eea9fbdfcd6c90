// Deferred star qualities: insertions with the cube roots deferred leave, once finished,
// the mesh and every element quality bitwise as insertions without; while deferred, the
// stored quality answers the finished value; and the star correction takes the same
// decisions at tolerances next to a triangle's quality.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "delaunay/cavity.h"
#include "kernel_test_util.h"

namespace {

using namespace kernel_test;

struct metric_case {
  const char* name;
  double base[3];     // every node's metric ...
  double gradient;    // ... with m11 and m22 scaled by 1 + gradient * x
  bool one_in_three;  // the gradient only at every third added node
};

const metric_case METRIC_CASES[] = {
    {"identity", {1.0, 0.0, 1.0}, 0.0, false},
    {"one anisotropic metric", {4.0, 1.0, 2.0}, 0.0, false},
    {"a metric per node", {1.0, 0.2, 3.0}, 0.05, false},
    {"one metric, some nodes apart", {2.0, 0.0, 1.0}, 1e-3, true},
};

void set_metric(durmont::Delaunay_T3& k, std::uint32_t v, const metric_case& mc, bool graded) {
  const double f = graded ? 1.0 + mc.gradient * k.pos.matrix(0, v) : 1.0;
  k.metrics(0, v) = mc.base[0] * f;
  k.metrics(1, v) = mc.base[1];
  k.metrics(2, v) = mc.base[2] * f;
}

// The grid fixture with the case's metrics, its elements of tag 0 and new ones of tag 3.
void build(durmont::Delaunay_T3& k, const metric_case& mc) {
  build_grid_fixture(k, 12, 12);
  for (std::uint32_t v = 0; v < k.node_slots(); ++v) set_metric(k, v, mc, !mc.one_in_three);
  k.current_tag = 3;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(DeferredStarQualities, FinishedInsertionsMatchInsertionsWithoutDeferral) {
  for (const metric_case& mc : METRIC_CASES) {
    SCOPED_TRACE(mc.name);
    durmont::Delaunay_T3 plain, deferred;
    build(plain, mc);
    build(deferred, mc);
    brindor::begin_deferred_star_qualities_T3(deferred);
    brindor::mt19937_engine g(11);
    zorv::dense1D<unsigned> cavity_a, cavity_b;
    std::size_t kept_cubes = 0;
    for (int i = 0; i < 400; ++i) {
      const double x = 0.05 + 10.9 * uniform01(g), y = 0.05 + 10.9 * uniform01(g);
      const std::uint32_t a = add_free_node(plain, x, y), b = add_free_node(deferred, x, y);
      ASSERT_EQ(a, b);
      set_metric(plain, a, mc, !mc.one_in_three || i % 3 == 0);
      set_metric(deferred, b, mc, !mc.one_in_three || i % 3 == 0);
      const bool in_a = brindor::insert_node_T3(plain, a, true, true, cavity_a);
      const bool in_b = brindor::insert_node_T3(deferred, b, true, true, cavity_b);
      ASSERT_EQ(in_a, in_b) << "node " << i;
      if (i % 50 != 49) continue;
      // While deferred: the same mesh, and every stored quality answers the plain one.
      ASSERT_EQ(plain.element_slots(), deferred.element_slots());
      for (std::uint32_t e = 0; e < plain.element_slots(); ++e) {
        if (plain.is_free_element(e)) continue;
        kept_cubes += deferred.qualities[e] < 0.0 ? 1 : 0;
        ASSERT_TRUE(same_bits(plain.qualities[e], brindor::stored_quality_T3(deferred, e))) << "element " << e;
      }
    }
    brindor::finish_deferred_star_qualities_T3(deferred);
    EXPECT_FALSE(deferred.defer_star_qualities);
    ASSERT_EQ(plain.element_slots(), deferred.element_slots());
    for (std::uint32_t e = 0; e < plain.element_slots(); ++e) {
      ASSERT_EQ(plain.is_free_element(e), deferred.is_free_element(e)) << "element " << e;
      ASSERT_TRUE(same_bits(plain.qualities[e], deferred.qualities[e])) << "element " << e;
      for (int r = 0; r < 3; ++r) {
        ASSERT_EQ(plain.connectivity.matrix(r, e), deferred.connectivity.matrix(r, e));
        ASSERT_EQ(plain.neighbors.matrix(r, e), deferred.neighbors.matrix(r, e));
      }
    }
    EXPECT_TRUE(brindor_test::check_store(deferred).ok());
    // The one-metric stars kept their cubes; the per-node metrics keep real qualities.
    if (mc.gradient == 0.0 || mc.one_in_three) {
      EXPECT_GT(kept_cubes, 100u);
    } else {
      EXPECT_EQ(kept_cubes, 0u);
    }
  }
}

// At tolerances just above, at and just below new triangles' qualities (a few ulps off,
// where only the root itself decides, within the cube's slack, and outside it), the
// deferred correction accepts and refuses as the plain one, and its kept values finish to
// the plain qualities.
TEST(DeferredStarQualities, CorrectionDecidesAsWithoutDeferralNearTheTolerance) {
  const metric_case& mc = METRIC_CASES[1];
  durmont::Delaunay_T3 k;
  build(k, mc);
  brindor::mt19937_engine g(5);
  int accepted = 0, refused = 0;
  for (int point = 0; point < 12; ++point) {
    const std::uint32_t p = add_free_node(k, 1.0 + 9.0 * uniform01(g), 1.0 + 9.0 * uniform01(g));
    set_metric(k, p, mc, false);
    zorv::dense1D<unsigned> cavity;
    brindor::locate_insertion_seeds_T3(k, p, brindor::LOCATION_TOLERANCE, cavity);
    ASSERT_FALSE(cavity.empty());
    brindor::grow_cavity_T3(k, p, cavity, brindor::DELAUNAY_THRESHOLD);
    brindor::cavity_record exact;
    brindor::correct_cavity_T3(k, p, cavity, brindor::STAR_TOLERANCE, exact);
    ASSERT_GE(exact.qualities.size(), 3u);
    std::vector<double> tolerances = {brindor::STAR_TOLERANCE};
    for (std::size_t h = 0; h < exact.qualities.size(); ++h) {
      const double q = exact.qualities[h];
      for (double f : {1.0 + 1e-3, 1.0 + 1e-7, 1.0 - 1e-7, 1.0 - 1e-3}) tolerances.push_back(q * f);
      double below = q, above = q;
      tolerances.push_back(q);
      for (int ulps = 0; ulps < 3; ++ulps) {
        below = std::nextafter(below, 0.0);
        above = std::nextafter(above, 1.0);
        tolerances.push_back(below);
        tolerances.push_back(above);
      }
    }
    for (double tol : tolerances) {
      SCOPED_TRACE(tol);
      brindor::cavity_record plain, deferred;
      brindor::correct_cavity_T3(k, p, cavity, tol, plain);
      brindor::begin_deferred_star_qualities_T3(k);
      brindor::correct_cavity_T3(k, p, cavity, tol, deferred);
      k.defer_star_qualities = false;
      ASSERT_EQ(plain.elements.size(), deferred.elements.size());
      for (std::size_t i = 0; i < plain.elements.size(); ++i) ASSERT_EQ(plain.elements[i], deferred.elements[i]);
      ASSERT_EQ(plain.boundary.size(), deferred.boundary.size());
      for (std::size_t h = 0; h < plain.boundary.size(); ++h) {
        ASSERT_EQ(plain.boundary[h], deferred.boundary[h]);
        const double kept = deferred.qualities[h];
        ASSERT_TRUE(same_bits(plain.qualities[h], kept < 0.0 ? std::pow(-kept, 1.0 / 3.0) : kept)) << "side " << h;
      }
      (plain.elements.size() == exact.elements.size() ? accepted : refused) += 1;
    }
    // Insert the node, so that the next point meets another mesh.
    ASSERT_TRUE(brindor::insert_node_T3(k, p, true, true, cavity));
  }
  // Some tolerances keep the whole star, others refuse triangles of it.
  EXPECT_GT(accepted, 50);
  EXPECT_GT(refused, 500);
}

}  // namespace
