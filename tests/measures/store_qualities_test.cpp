// Shape-quality figures of a mesh store: the refresh equals the element measure slot by
// slot, the live figures skip free slots and elements of no sub-domain, a NaN counts as 0,
// and the list tests read the store's nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "measures/shape_quality.h"
#include "measures/store_qualities.h"
#include "mesh/element_ops.h"
#include "pexum/vector_num.h"
#include "support/store_checker.h"
#include "measures/store_test_grids.h"

namespace {

using namespace store_measures_test;
using brindor::mesh_store;
using brindor::mesh_store_Q4;
using brindor::mesh_store_T3;

// The element measure of slot e with a fresh work record.
double element_measure(const mesh_store_Q4& s, std::size_t e) {
  brindor::shape_measure_mix record;
  return brindor::shape_quality_aniso_Q4(record, s.pos.matrix, s.metrics, s.element_nodes(e));
}
double element_measure(const mesh_store_T3& s, std::size_t e) {
  brindor::shape_measure_T3 record;
  return brindor::shape_quality_aniso_T3(record, s.pos.matrix, s.metrics, s.element_nodes(e));
}
double refresh(mesh_store_Q4& s, bool coloured_only) { return brindor::update_element_qualities_Q4(s, coloured_only); }
double refresh(mesh_store_T3& s, bool coloured_only) { return brindor::update_element_qualities_T3(s, coloured_only); }

struct refresh_case {
  std::string name;
  grid g;
  double jitter;
  bool ideal;  // every element is the ideal one in the metric
};

std::vector<refresh_case> refresh_cases() {
  const brindor::metric aniso{3.0, 0.8, 1.5};
  return {
      {"unit quads", {4, 4, 1.0, 1.0, {1.0, 0.0, 1.0}, cells::quads}, 0.0, true},
      {"rectangles in their metric", {5, 3, 0.5, 0.25, {4.0, 0.0, 16.0}, cells::quads}, 0.0, true},
      {"distorted quads, anisotropic", {5, 5, 1.0, 0.7, aniso, cells::quads}, 0.2, false},
      {"distorted mixed", {5, 4, 0.3, 1.1, aniso, cells::mixed}, 0.2, false},
      {"distorted triangles", {4, 5, 1.0, 1.0, {1.0, 0.0, 1.0}, cells::triangles}, 0.2, false},
  };
}

template <unsigned R>
void check_refresh(const refresh_case& c) {
  mesh_store<R> s;
  fill_grid(s, c.g, c.jitter);
  s.qualities = 0.5;  // stale values are all overwritten
  const double r = refresh(s, false);
  ASSERT_EQ(s.qualities.size(), s.element_slots()) << c.name;
  double qmin = 1.0, sum = 0.0;
  for (std::size_t e = 0; e < s.element_slots(); ++e) {
    const double q = element_measure(s, e);
    EXPECT_EQ(s.qualities[e], q) << c.name << " slot " << e;
    if (c.ideal) {
      EXPECT_NEAR(q, 1.0, 1e-15) << c.name << " slot " << e;
    }
    EXPECT_GT(q, 0.0) << c.name << " slot " << e;
    qmin = std::min(qmin, q);
    sum += q;
  }
  EXPECT_EQ(r, qmin) << c.name;
  EXPECT_EQ(brindor::qmin_live_elements(s), qmin) << c.name;
  EXPECT_DOUBLE_EQ(brindor::mean_element_quality(s), sum / double(s.element_slots())) << c.name;
  if (!c.ideal) {
    EXPECT_LT(qmin, 0.99) << c.name;  // the distortion is seen
  }
  EXPECT_TRUE(brindor_test::check_store(s).ok()) << c.name << brindor_test::check_store(s).text();
}

TEST(StoreQualities, RefreshEqualsTheElementMeasure) {
  for (const auto& c : refresh_cases()) {
    check_refresh<4>(c);
    if (c.g.kind == cells::triangles) check_refresh<3>(c);
  }
}

// Free slots (colour FREE_SLOT) are never measured nor counted; elements of no sub-domain
// are measured unless coloured_only, and never counted by the live figures.
template <unsigned R>
void check_dead_slots() {
  mesh_store<R> s;
  fill_grid(s, {4, 4, 1.0, 1.0, {2.0, 0.3, 1.0}, cells::triangles}, 0.2);
  const std::uint32_t removed[] = {0, 7};
  for (const std::uint32_t e : removed) {
    if constexpr (R == 4)
      brindor::remove_element_Q4(s, e);
    else
      brindor::remove_element_T3(s, e);
  }
  const std::uint32_t uncoloured = 3;
  s.colors[uncoloured] = NO_SUBDOMAIN;

  for (const bool coloured_only : {false, true}) {
    const double r = refresh(s, coloured_only);
    double qmin_measured = 1.0, qmin_live = 1.0, sum = 0.0;
    std::size_t live = 0;
    for (std::size_t e = 0; e < s.element_slots(); ++e) {
      const bool free = e == 0 || e == 7;
      const bool skipped = free || (coloured_only && e == uncoloured);
      if (skipped) {
        EXPECT_EQ(s.qualities[e], 0.0) << "slot " << e << " coloured_only " << coloured_only;
        continue;
      }
      const double q = element_measure(s, e);
      EXPECT_EQ(s.qualities[e], q) << "slot " << e;
      qmin_measured = std::min(qmin_measured, q);
      if (e == uncoloured) continue;
      qmin_live = std::min(qmin_live, q);
      sum += q;
      ++live;
    }
    EXPECT_EQ(r, qmin_measured) << coloured_only;
    // The stored 0.0 of the dead slots would be the minimum if they counted.
    EXPECT_EQ(brindor::qmin_live_elements(s), qmin_live) << coloured_only;
    EXPECT_GT(qmin_live, 0.0);
    EXPECT_DOUBLE_EQ(brindor::mean_element_quality(s), sum / double(live)) << coloured_only;
    brindor_test::store_check_options options;
    options.node_elements_current = false;  // removals leave the relinking to the caller
    options.neighbors_built = false;
    EXPECT_TRUE(brindor_test::check_store(s, options).ok()) << brindor_test::check_store(s, options).text();
  }

  // A slot beyond the colour list is no element for the live figures, and with
  // coloured_only it is not measured.
  s.colors.resize(s.element_slots() - 1);
  refresh(s, true);
  EXPECT_EQ(s.qualities[s.element_slots() - 1], 0.0);
  refresh(s, false);
  EXPECT_EQ(s.qualities[s.element_slots() - 1], element_measure(s, s.element_slots() - 1));
}

TEST(StoreQualities, FreeSlotsAndUncolouredElementsAreSkipped) {
  check_dead_slots<4>();
  check_dead_slots<3>();
}

TEST(StoreQualities, ANonFiniteQualityCountsAsZero) {
  mesh_store_Q4 s;
  fill_grid(s, {4, 4, 1.0, 1.0, {1.0, 0.0, 1.0}, cells::mixed});
  const std::uint32_t node = grid_node({4, 4}, 1, 1);
  s.pos.matrix(0, node) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(brindor::update_element_qualities_Q4(s, false), 0.0);
  bool any_broken = false;
  for (std::size_t e = 0; e < s.element_slots(); ++e) {
    EXPECT_TRUE(std::isfinite(s.qualities[e])) << "slot " << e;
    const unsigned* n = s.element_nodes(e);
    const bool holds = n[0] == node || n[1] == node || n[2] == node || n[3] == node;
    if (holds) {
      EXPECT_EQ(s.qualities[e], 0.0) << "slot " << e;
      any_broken = true;
    } else {
      EXPECT_EQ(s.qualities[e], element_measure(s, e)) << "slot " << e;
    }
  }
  EXPECT_TRUE(any_broken);
  EXPECT_EQ(brindor::qmin_live_elements(s), 0.0);

  // A NaN written into the list by other means counts as 0 in every minimum.
  s.qualities = 0.8;
  s.qualities[2] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(brindor::qmin_live_elements(s), 0.0);
  const std::uint32_t ids[] = {1, 2, 3};
  EXPECT_EQ(brindor::min_element_quality(s, ids, ids + 3), 0.0);
  EXPECT_NEAR(brindor::mean_element_quality(s), 0.8 * double(s.element_slots() - 1) / double(s.element_slots()),
              1e-15);
}

TEST(StoreQualities, EmptyStore) {
  mesh_store_Q4 q;
  EXPECT_EQ(brindor::update_element_qualities_Q4(q, false), 1.0);
  EXPECT_EQ(brindor::qmin_live_elements(q), 0.0);
  EXPECT_EQ(brindor::mean_element_quality(q), 0.0);
  EXPECT_EQ(brindor::min_element_quality(q, zorv::dense1D<unsigned>()), 1.0);
  mesh_store_T3 t;
  EXPECT_EQ(brindor::update_element_qualities_T3(t, true), 1.0);
  EXPECT_EQ(brindor::qmin_live_elements(t), 0.0);
  EXPECT_EQ(brindor::mean_element_quality(t), 0.0);

  // Every element removed: nothing is live.
  fill_grid(q, {3, 3, 1.0, 1.0, {1.0, 0.0, 1.0}, cells::quads});
  for (std::uint32_t e = 0; e < q.element_slots(); ++e) brindor::remove_element_Q4(q, e);
  EXPECT_EQ(brindor::update_element_qualities_Q4(q, false), 1.0);
  EXPECT_EQ(brindor::qmin_live_elements(q), 0.0);
  EXPECT_EQ(brindor::mean_element_quality(q), 0.0);
}

TEST(StoreQualities, ClockwiseElementIsTheNegativeMinimum) {
  mesh_store_Q4 s;
  fill_grid(s, {3, 3, 1.0, 1.0, {1.0, 0.0, 1.0}, cells::quads});
  const std::uint32_t reversed[4] = {0, 3, 4, 1};  // cell (0, 0) turned clockwise
  const std::uint32_t e = brindor::new_element_Q4(s, reversed, 0, 0.0);
  ASSERT_NE(e, NONE);
  const double r = brindor::update_element_qualities_Q4(s, true);
  EXPECT_NEAR(r, -1.0, 1e-15);
  EXPECT_EQ(brindor::qmin_live_elements(s), r);
  EXPECT_EQ(s.qualities[e], r);
}

TEST(StoreQualities, MinimumOverAList) {
  mesh_store_T3 s;
  fill_grid(s, {4, 4, 1.0, 1.0, {1.0, 0.0, 1.0}, cells::triangles}, 0.2);
  brindor::update_element_qualities_T3(s, false);
  s.qualities[5] = 1.5;  // values above 1 never count
  const std::vector<std::vector<std::uint32_t>> lists = {{}, {5}, {0, 4, 9}, {17, 2, 11, 5}};
  for (const auto& l : lists) {
    double expected = 1.0;
    for (const std::uint32_t e : l) expected = std::min(expected, s.qualities[e]);
    EXPECT_EQ(brindor::min_element_quality(s, l.data(), l.data() + l.size()), expected) << l.size();
    zorv::dense1D<unsigned> ids(l.size());
    for (std::size_t i = 0; i < l.size(); ++i) ids[i] = l[i];
    EXPECT_EQ(brindor::min_element_quality(s, ids), expected) << l.size();
  }
}

// Columns over the store's nodes: a sound quadrangle, then a flat one, then a sound one.
zorv::dense2D<unsigned> candidate_quads(const grid& g) {
  zorv::dense2D<unsigned> m(4, 3);
  const std::uint32_t cols[3][4] = {
      {grid_node(g, 0, 0), grid_node(g, 1, 0), grid_node(g, 1, 1), grid_node(g, 0, 1)},
      {grid_node(g, 0, 0), grid_node(g, 1, 0), grid_node(g, 2, 0), grid_node(g, 3, 0)},  // collinear
      {grid_node(g, 1, 1), grid_node(g, 2, 1), grid_node(g, 2, 2), NONE},                // a triangle
  };
  for (unsigned j = 0; j < 3; ++j)
    for (unsigned i = 0; i < 4; ++i) m(i, j) = cols[j][i];
  return m;
}

TEST(StoreQualities, ListTestsReadTheStoreNodes) {
  const grid g{4, 4, 1.0, 1.0, {1.0, 0.0, 1.0}, cells::quads};
  mesh_store_Q4 s;
  fill_grid(s, g, 0.2);
  const zorv::dense2D<unsigned> list = candidate_quads(g);
  brindor::shape_measure_mix record;
  double q[3];
  for (unsigned j = 0; j < 3; ++j) q[j] = brindor::shape_quality_aniso_Q4(record, s.pos.matrix, s.metrics, list.col(j));
  ASSERT_GT(q[0], 0.5);
  ASSERT_LT(q[0], 1.0);
  ASSERT_EQ(q[1], 0.0);

  EXPECT_EQ(brindor::min_shape_quality_Q4(s, list, 1e-12), 0.0);
  EXPECT_EQ(brindor::min_shape_quality_Q4(s, list.sub_matrix(0, 0, 4, 1), 1e-12), q[0]);
  // A threshold above the first value stops before the flat column.
  EXPECT_EQ(brindor::min_shape_quality_Q4(s, list, 1.0), q[0]);
  EXPECT_EQ(brindor::min_shape_quality_Q4(s, zorv::dense2D<unsigned>(4, 0), 0.5), 1.0);

  zorv::dense1D<double> out(7, 9.0);
  EXPECT_FALSE(brindor::shape_qualities_above_Q4(s, list, out, 1e-12));
  ASSERT_EQ(out.size(), 2u);  // stops after the flat one
  EXPECT_EQ(out[0], q[0]);
  EXPECT_EQ(out[1], q[1]);
  EXPECT_TRUE(brindor::shape_qualities_above_Q4(s, zorv::dense2D<unsigned>(4, 0), out, 1e-12));
  EXPECT_EQ(out.size(), 0u);

  // Triangle store: every triangle of the grid passes, in column order.
  mesh_store_T3 t;
  fill_grid(t, {4, 4, 1.0, 1.0, {1.0, 0.0, 1.0}, cells::triangles}, 0.2);
  brindor::update_element_qualities_T3(t, false);
  EXPECT_TRUE(brindor::shape_qualities_above_T3(t, t.connectivity.matrix, out, 1e-12));
  ASSERT_EQ(out.size(), t.element_slots());
  for (std::size_t e = 0; e < t.element_slots(); ++e) EXPECT_EQ(out[e], t.qualities[e]) << e;
  // A threshold between the values stops at the first one not above it.
  const double threshold = brindor::qmin_live_elements(t);
  EXPECT_FALSE(brindor::shape_qualities_above_T3(t, t.connectivity.matrix, out, threshold));
  ASSERT_GE(out.size(), 1u);
  EXPECT_EQ(out[out.size() - 1], threshold);
}

}  // namespace

namespace {

TEST(StoreQualities, MeasuringAStoreAllocatesNoContainer) {
  const store_measures_test::grid g{5, 5, 1.0, 1.0, {1.5, 0.2, 1.0}, store_measures_test::cells::mixed};
  brindor::mesh_store_Q4 q;
  store_measures_test::fill_grid(q, g, 0.2);
  brindor::mesh_store_T3 t;
  store_measures_test::fill_grid(t, g, 0.2);
  const zorv::dense2D<unsigned> list = candidate_quads(g);
  const std::uint32_t ids[] = {0, 3, 5};
  const std::uint64_t before = zorv::pexum::allocation_count();
  double sink = 0.0;
  for (int round = 0; round < 3; ++round) {
    sink += brindor::update_element_qualities_Q4(q, false);
    sink += brindor::update_element_qualities_T3(t, true);
    sink += brindor::qmin_live_elements(q) + brindor::mean_element_quality(t);
    sink += brindor::min_element_quality(q, ids, ids + 3);
    sink += brindor::min_shape_quality_Q4(q, list, 1e-12);
  }
  EXPECT_EQ(zorv::pexum::allocation_count(), before);
  EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace

// The one-element refresh writes exactly what the whole refresh writes for that slot and
// touches no other slot; a broken element is stored as 0.
TEST(StoreQualities, OneElementRefreshMatchesTheWholeRefresh) {
  mesh_store_Q4 s;
  fill_grid(s, {5, 4, 1.0, 0.7, {2.0, 0.3, 1.0}, cells::mixed}, 0.2);
  ASSERT_GE(brindor::update_element_qualities_Q4(s, false), 0.0);
  const std::vector<double> whole(s.qualities.begin(), s.qualities.end());
  s.qualities = -5.0;
  for (std::uint32_t e = 0; e < s.element_slots(); ++e) {
    EXPECT_EQ(brindor::update_element_quality_Q4(s, e), whole[e]) << "slot " << e;
    EXPECT_EQ(s.qualities[e], whole[e]);
    if (e + 1 < s.element_slots()) {
      EXPECT_EQ(s.qualities[e + 1], -5.0);
    }
  }
  s.pos.matrix(0, s.element_nodes(3)[0]) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(brindor::update_element_quality_Q4(s, 3), 0.0);
  EXPECT_EQ(s.qualities[3], 0.0);
}
