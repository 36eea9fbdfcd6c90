// The count, topological and constraint-rate bonuses and the angle records they read:
// table values, clamping, neutral weights and the factors of small changes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "calvast/delaunay_q4.h"
#include "convert/bonus_policies.h"
#include "convert/topo_qualities.h"
#include "mesh/hard_entity_marker.h"
#include "pexum/dense2d.h"

namespace {

using namespace brindor;
constexpr std::uint32_t NONE = 0xFFFFFFFFu;

zorv::dense2D<unsigned> columns(unsigned rows, const std::vector<std::vector<std::uint32_t>>& cols) {
  zorv::dense2D<unsigned> m(rows, cols.size());
  for (std::size_t j = 0; j < cols.size(); ++j)
    for (unsigned i = 0; i < rows; ++i) m(i, j) = cols[j][i];
  return m;
}

TEST(PowerTable, EntriesAreRepeatedProductsOfTheRoot) {
  power_table t;
  init_power_table(t, 0.4, 2);
  const double r = std::pow(0.4, 0.5);
  EXPECT_EQ(t.width, 2u);
  EXPECT_EQ(t.reference, 0u);
  EXPECT_EQ(t.at(0), 1.0);
  EXPECT_EQ(t.at(1), r);
  EXPECT_EQ(t.at(2), r * r);
  EXPECT_EQ(t.at(-1), 1.0 / r);
  EXPECT_EQ(t.at(-1), 1.5811388300841895);
  EXPECT_EQ(t.at(-2), 1.0 / (r * r));
  EXPECT_EQ(t.at(-7), t.at(-2));  // clamped to the width
  EXPECT_EQ(t.at(5), t.at(2));
  EXPECT_NEAR(t.at(-2), 2.5, 1e-15);
  EXPECT_NEAR(t.at(2), 0.4, 1e-15);

  init_power_table(t, 7.0, 0);
  for (int d = -8; d <= 8; ++d) EXPECT_EQ(t.at(d), 1.0) << d;
}

// A width beyond the table keeps the root of the asked width but never reads past d = +-8.
TEST(PowerTable, AWidthAboveTheTableIsClamped) {
  power_table t;
  init_power_table(t, 2.0, 10);
  EXPECT_EQ(t.width, 8u);
  const double r = std::pow(2.0, 0.1);
  double p = 1.0;
  for (int d = 1; d <= 8; ++d) {
    p *= r;
    EXPECT_EQ(t.at(d), p) << d;
  }
  EXPECT_EQ(t.at(1000), t.at(8));
  EXPECT_EQ(t.at(-1000), 1.0 / p);
  t.width = 1000;  // written directly: still read within the entries
  EXPECT_EQ(t.at(99), t.at(8));
}

TEST(BonusTq, ChangesAndValuesAgainstReferences) {
  const bonus_tq neutral;
  const auto two_trias = columns(4, {{0, 1, 2, NONE}, {0, 2, 3, NONE}});
  const auto quad = columns(4, {{0, 1, 2, 3}});
  EXPECT_EQ(bonus_tq_of_change(neutral, two_trias, quad), 1.0);
  EXPECT_EQ(bonus_tq_value(neutral, 3, 7), 1.0);

  bonus_tq b(0.4, 1.0, 2, 0);
  const double r = std::pow(0.4, 0.5);
  EXPECT_EQ(bonus_tq_of_change(b, two_trias, quad), 1.0 / (r * r));
  const auto one_tria = columns(4, {{0, 1, 2, NONE}});
  const auto none = columns(4, {});
  EXPECT_EQ(bonus_tq_of_change(b, one_tria, none), 1.0 / r);
  const auto five = columns(3, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}, {0, 5, 6}});
  EXPECT_EQ(bonus_tq_of_change(b, five, none), 1.0 / (r * r));
  EXPECT_EQ(bonus_tq_of_change(b, quad, two_trias), r * r);

  b.T1.reference = 10;
  EXPECT_EQ(bonus_tq_value(b, 7, 0), b.T1.at(-2));
  EXPECT_EQ(bonus_tq_value(b, 9, 0), b.T1.at(-1));
  EXPECT_EQ(bonus_tq_value(b, 13, 0), b.T1.at(2));
  set_bonus_tq_reference(b, columns(4, {{0, 1, 2, NONE}, {0, 2, 3, 4}, {5, 6, 7, NONE}}));
  EXPECT_EQ(b.T1.reference, 2u);
  EXPECT_EQ(b.T2.reference, 1u);
  // A matrix of another row count holds no triangle.
  const element_counts_tq c = count_triangles_quadrangles(columns(2, {{0, 1}, {1, 2}}));
  EXPECT_EQ(c.triangles, 0u);
  EXPECT_EQ(c.quadrangles, 2u);
}

// A node of five triangles, of four quadrangles, of five quadrangles: the node ratios.
TEST(TopoQualities, RatiosOfRegularAndIrregularNodes) {
  topo_qualities_Q4 mgr;
  ASSERT_TRUE(mgr.records.resize(3, topo_quality{0, 0, 0}));
  mgr.records[0] = {FRESH_AVAILABLE_ANGLE, 5 * IDEAL_TRIANGLE_ANGLE_F, 0};
  mgr.records[1] = {FRESH_AVAILABLE_ANGLE, 4 * IDEAL_QUADRANGLE_ANGLE_F, 0};
  mgr.records[2] = {FRESH_AVAILABLE_ANGLE, 5 * IDEAL_QUADRANGLE_ANGLE_F, 0};
  struct c {
    unsigned node;
    bool fold;
    double ratio;
  };
  for (const c& k : {c{0, true, 5.0 / 6.0}, c{0, false, 5.0 / 6.0}, c{1, true, 1.0}, c{2, true, 0.8}, c{2, false, 1.25}}) {
    zorv::dense1D<unsigned> nodes(1, k.node);
    double mn = 0, mean = 0;
    topo_qualities_min_mean(mgr, nodes, mn, mean, k.fold);
    EXPECT_NEAR(mean, k.ratio, 1e-6) << k.node << " " << k.fold;
    EXPECT_EQ(mn, std::fmin(1.0, mean));
  }
  zorv::dense1D<unsigned> empty;
  double mn = 0, mean = 0;
  topo_qualities_min_mean(mgr, empty, mn, mean, true);
  EXPECT_EQ(mn, 1.0);
  EXPECT_EQ(mean, 1.0);
  topo_quality_of_change_Q4(mgr, columns(4, {}), columns(4, {}), empty, mn, mean, true);
  EXPECT_EQ(mn, 1.0);
  EXPECT_EQ(mean, 1.0);
}

// The records of a 3 x 3 grid of quadrangles: the centre node is regular, the corners hold
// a quarter turn, and a merge of two triangles moves the sums as the additions say.
TEST(TopoQualities, InitialisationAndChanges) {
  zorv::dense2D<double> pos(2, 16);
  for (unsigned j = 0; j < 4; ++j)
    for (unsigned i = 0; i < 4; ++i) {
      pos(0, j * 4 + i) = i;
      pos(1, j * 4 + i) = j;
    }
  std::vector<std::vector<std::uint32_t>> cells;
  for (unsigned j = 0; j < 3; ++j)
    for (unsigned i = 0; i < 3; ++i) cells.push_back({j * 4 + i, j * 4 + i + 1, j * 4 + i + 5, j * 4 + i + 4});
  const auto conn = columns(4, cells);
  zorv::dense1D<unsigned> colors(conn.cols(), 0u);
  colors[8] = 0xFFFFFFFEu;  // a removed slot contributes nothing
  topo_qualities_Q4 mgr;
  ASSERT_EQ(init_topo_qualities_Q4(mgr, pos, conn, colors), 1);
  ASSERT_EQ(mgr.size(), 16u);
  EXPECT_EQ(mgr.records[5].current, 4 * IDEAL_QUADRANGLE_ANGLE_F);
  EXPECT_NEAR(mgr.records[5].available, 2 * M_PI, 1e-6);
  EXPECT_NEAR(mgr.records[0].available, M_PI / 2, 1e-6);
  EXPECT_EQ(mgr.records[15].current, 0.0f);  // only in the removed cell
  EXPECT_EQ(mgr.records[15].available, 0.0f);

  // Replace cell 0 by its two triangles: node 0 goes from one quadrangle corner to two
  // triangle corners, node 1 from one quadrangle corner to one triangle corner.
  const auto old_q = columns(4, {{0, 1, 5, 4}});
  const auto new_t = columns(4, {{0, 1, 5, NONE}, {0, 5, 4, NONE}});
  zorv::dense1D<unsigned> nodes;
  unique_nodes_mixed(new_t, nodes);
  double mn = 0, mean = 0;
  topo_quality_of_change_Q4(mgr, old_q, new_t, nodes, mn, mean, true);
  const float tri = static_cast<float>(IDEAL_TRIANGLE_ANGLE), quad = static_cast<float>(IDEAL_QUADRANGLE_ANGLE);
  EXPECT_EQ(mgr.records[0].trial, IDEAL_QUADRANGLE_ANGLE_F + 2 * tri - quad);
  EXPECT_EQ(mgr.records[1].trial, 2 * IDEAL_QUADRANGLE_ANGLE_F + tri - quad);
  EXPECT_EQ(mgr.records[5].current, 4 * IDEAL_QUADRANGLE_ANGLE_F);  // current untouched
  replace_topo_elements(mgr, old_q, new_t);
  EXPECT_EQ(mgr.records[0].current, mgr.records[0].trial);

  // An empty connectivity leaves the manager empty.
  ASSERT_EQ(init_topo_qualities_Q4(mgr, pos, columns(4, {}), colors), 1);
  EXPECT_TRUE(mgr.empty());
}

TEST(TopoQualities, FreshNodeRecords) {
  topo_qualities_Q4 mgr;
  reset_topo_node(mgr, 5);
  EXPECT_TRUE(mgr.empty());
  ASSERT_TRUE(mgr.records.resize(3, topo_quality{1, 2, 3}));
  reset_topo_node(mgr, 5);
  ASSERT_EQ(mgr.size(), 6u);
  EXPECT_EQ(mgr.records.capacity(), 8u);
  EXPECT_EQ(mgr.records[5], (topo_quality{FRESH_AVAILABLE_ANGLE, 0, 0}));
  EXPECT_EQ(mgr.records[4], (topo_quality{0, 0, 0}));
  EXPECT_EQ(mgr.records[1], (topo_quality{1, 2, 3}));
  float f = FRESH_AVAILABLE_ANGLE;
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  EXPECT_EQ(bits, 0x40C90FDBu);
}

TEST(BonusProd3, FactorsAndNeutralWeights) {
  Delaunay_Q4 engine;
  const zorv::dense2D<unsigned> hard_edges = columns(2, {{0, 1}, {1, 2}});
  mark_edges(engine.hard_marks, hard_edges, false);  // nodes 0, 1, 2 hard
  topo_qualities_Q4 mgr;
  ASSERT_TRUE(mgr.records.resize(6, topo_quality{FRESH_AVAILABLE_ANGLE, 6 * IDEAL_TRIANGLE_ANGLE_F, 0}));
  bonus_tq tq;
  bonus_topo<durev::face_mix> topo(mgr);
  bonus_constraint_rate<Delaunay_Q4> rate(engine);
  bonus_prod3<durev::face_mix, Delaunay_Q4> b(tq, topo, rate);

  const auto old_p = columns(4, {{0, 3, 4, NONE}, {0, 4, 5, NONE}});  // rate 1/3
  const auto new_p = columns(4, {{0, 1, 2, NONE}});                   // rate 1
  EXPECT_EQ(constraint_rate_Q4(engine.hard_marks, old_p), 1.0 / 3.0);
  EXPECT_EQ(constraint_rate_Q4(engine.hard_marks, new_p), 1.0);
  EXPECT_EQ(constraint_rate_Q4(engine.hard_marks, columns(4, {{0, 1, 9, 3}})), 0.5);
  EXPECT_EQ(constraint_rate_T3(engine.hard_marks, columns(3, {{0, 1, 7}})), 2 * 0.3333333333333333);
  EXPECT_EQ(constraint_rate_Q4(engine.hard_marks, columns(4, {})), 0.0);

  // Every weight neutral: 1, and no trial field is written.
  EXPECT_EQ(bonus_prod3_of_change(b, old_p, new_p), 1.0);
  for (std::size_t v = 0; v < mgr.size(); ++v) EXPECT_EQ(mgr.records[v].trial, 0.0f);

  rate.base = 0.4;
  EXPECT_DOUBLE_EQ(bonus_prod3_of_change(b, columns(4, {{0, 1, 3, 4}}), new_p), std::pow(0.4, 0.5));
  rate.base = std::nan("");  // counts as off
  EXPECT_EQ(bonus_prod3_of_change(b, old_p, new_p), 1.0);
  rate.base = 1.0;

  // The mean exponent alone: the ratio of the mean node ratios.
  topo.e_mean = 1.0;
  double mn = 0, mean_old = 0, mean_new = 0;
  zorv::dense1D<unsigned> nodes;
  unique_nodes_mixed(old_p, nodes);
  topo_qualities_min_mean(mgr, nodes, mn, mean_old, true);
  const auto merged = columns(4, {{0, 3, 4, 5}});
  unique_nodes_mixed(merged, nodes);
  topo_quality_of_change_Q4(mgr, old_p, merged, nodes, mn, mean_new, true);
  EXPECT_EQ(bonus_prod3_of_change(b, old_p, merged), mean_new / mean_old);

  // Against references: the patch's own references give 1 for it (up to the float
  // rounding of adding and taking off the same angles).
  set_bonus_reference_Q4(b, old_p);
  EXPECT_EQ(tq.T1.reference, 2u);
  EXPECT_NEAR(bonus_prod3_of_mesh_Q4(b, old_p), 1.0, 1e-6);
  EXPECT_DOUBLE_EQ(bonus_prod3_of_mesh_Q4(b, merged), mean_new / mean_old);
}

}  // namespace
