// Mode 0 with hard entities inside the domain, end to end through mesher::run: hard nodes
// and edges become mesh nodes and edges, crossing hard edges are an error with strict
// constraints and a warning (the edges discarded) without, and a node limit below the hard
// nodes fails the run before meshing, with the run's figures filled all the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mode0_test_support.h"

namespace {

using namespace mode0_test;

using Mode0Constraints = Mode0Test;

// The unit square of 16 edges with hard edges inside: (0.3, 0.5)-(0.7, 0.5), with
// `crossing` also (0.5, 0.3)-(0.5, 0.7), and the hard nodes (0.2, 0.8) and, without the
// crossing edge, (0.5, 0.3).
struct constrained_square {
  domain dm;
  u32 first_inner = 0;  // id of (0.3, 0.5); the other inner points follow
};
constrained_square inner_constraints(bool crossing) {
  constrained_square c;
  c.dm = square(4);
  mesher::data_type& d = c.dm.data;
  const u32 n = static_cast<u32>(d.pos.cols());
  c.first_inner = n;
  std::vector<std::pair<double, double>> xy;
  for (u32 j = 0; j < n; ++j) xy.emplace_back(d.pos(0, j), d.pos(1, j));
  xy.insert(xy.end(), {{0.3, 0.5}, {0.7, 0.5}, {0.5, 0.3}, {0.5, 0.7}, {0.2, 0.8}});
  set_points(d, xy);
  std::vector<std::pair<u32, u32>> e;
  add_ring(e, 0, n);
  e.emplace_back(n, n + 1);
  if (crossing) e.emplace_back(n + 2, n + 3);
  set_edges(d, e);
  d.isolated_nodes = crossing ? zorv::dense1D<u32>(1, n + 4) : zorv::dense1D<u32>(2, n + 4);
  if (!crossing) d.isolated_nodes[1] = n + 2;
  return c;
}

// The hard edges the run kept: the inner columns of connectB not listed as discarded.
zorv::dense2D<u32> kept_edges(const mesher::data_type& d) {
  std::vector<std::pair<u32, u32>> e;
  for (std::size_t j = 0; j < d.connectB.cols(); ++j) {
    bool dropped = false;
    for (std::size_t i = 0; i < d.discarded_edges.size(); ++i) dropped |= d.discarded_edges[i] == j;
    if (!dropped) e.emplace_back(d.connectB(0, j), d.connectB(1, j));
  }
  mesher::data_type t;
  set_edges(t, e);
  return t.connectB;
}

bool is_mesh_node(const mesher::data_type& d, u32 v) {
  for (std::size_t j = 0; j < d.connectM.cols(); ++j)
    for (std::size_t i = 0; i < 4; ++i)
      if (d.connectM(i, j) == v) return true;
  return false;
}

TEST_F(Mode0Constraints, HardNodesAndEdgesInsideAreMeshNodesAndEdges) {
  for (bool strict : {true, false}) {
    constrained_square c = inner_constraints(false);
    mesher::data_type& d = c.dm.data;
    mesher m;
    m.settings.all_quad_flag = false;
    m.settings.strict_constraints_flag = strict;
    m.run(d);
    EXPECT_EQ(d.error_code, 0) << d.error_name << d.error_msg;
    EXPECT_EQ(d.warning_code, 0) << d.error_name << d.error_msg;
    ASSERT_GT(d.nefs, 0u);
    EXPECT_EQ(d.hard_nodes_in, 16u + 4u);
    EXPECT_EQ(d.hard_edges_in, 17u);
    EXPECT_EQ(d.hard_nodes_out, 16u + 4u);
    EXPECT_EQ(d.hard_edges_out, 17u);
    for (u32 v : {c.first_inner, c.first_inner + 1, c.first_inner + 2, c.first_inner + 4})
      EXPECT_TRUE(is_mesh_node(d, v)) << "node " << v;
    // (0.5, 0.7) is no hard node here: the only caller point that may be left out.
    const u32 free_point = c.first_inner + 3;
    EXPECT_FALSE(is_mesh_node(d, free_point));
    EXPECT_EQ(d.ancestors[free_point], NONE);
    brindor_test::check_options o;
    o.expected_area = c.dm.area;
    o.nodes_used_from = free_point + 1;
    const auto report = check_record(d, d.connectB, c.dm.boundary_edges, o);
    EXPECT_TRUE(report.ok()) << report.text();
  }
}

TEST_F(Mode0Constraints, CrossingHardEdgesWithStrictConstraintsFail) {
  constrained_square c = inner_constraints(true);
  mesher::data_type& d = c.dm.data;
  mesher m;
  m.settings.all_quad_flag = false;
  m.run(d);
  EXPECT_EQ(d.error_code, -105);
  EXPECT_STREQ(d.error_name, "EDGE ERROR");
  EXPECT_EQ(std::string(d.error_msg),
            "Hard edge(s) intersecting another hard edge.\nFile = H:\\zorv\\sources\\felmora\\delaunay_t3, line = 893.\n");
  expect_no_elements(d, "strict crossing");
  EXPECT_EQ(d.hard_nodes_in, 16u + 5u);
  EXPECT_EQ(d.hard_edges_in, 18u);
  EXPECT_EQ(d.hard_nodes_out, 0u);
  EXPECT_EQ(d.hard_edges_out, 0u);
  EXPECT_FALSE(d.bad_edges.empty());
}

TEST_F(Mode0Constraints, CrossingHardEdgesWithoutStrictConstraintsAreDiscarded) {
  constrained_square c = inner_constraints(true);
  mesher::data_type& d = c.dm.data;
  mesher m;
  m.settings.all_quad_flag = false;
  m.settings.strict_constraints_flag = false;
  m.run(d);
  EXPECT_EQ(d.error_code, 0) << d.error_name;
  EXPECT_EQ(d.warning_code, -13);
  EXPECT_STREQ(d.error_name, "EDGE WARNING");
  ASSERT_FALSE(d.discarded_edges.empty());
  for (std::size_t i = 0; i < d.discarded_edges.size(); ++i) EXPECT_GE(d.discarded_edges[i], 16u);
  ASSERT_GT(d.nefs, 0u);
  EXPECT_EQ(d.hard_edges_out, 18u - d.discarded_edges.size());
  const zorv::dense2D<u32> kept = kept_edges(d);
  const auto report = check_record(d, kept, c.dm.boundary_edges, c.dm.area);
  EXPECT_TRUE(report.ok()) << report.text();
}

TEST_F(Mode0Constraints, RunsAreBitwiseTheSame) {
  for (bool crossing : {false, true}) {
    constrained_square a = inner_constraints(crossing), b = inner_constraints(crossing);
    mesher m;
    m.settings.all_quad_flag = false;
    m.settings.strict_constraints_flag = false;
    m.run(a.dm.data);
    m.run(b.dm.data);
    EXPECT_GT(a.dm.data.nefs, 0u);
    expect_same_result(a.dm.data, b.dm.data, crossing ? "crossing" : "inner hard entities");
    EXPECT_EQ(to_vector(a.dm.data.discarded_edges), to_vector(b.dm.data.discarded_edges));
  }
}

TEST_F(Mode0Constraints, NodesLimitBelowTheHardNodesFailsWithItsFigures) {
  for (bool grid : {true, false}) {
    domain dm = grid ? square(1) : l_shape();
    handler_log log;
    log.pause_ms = 5;
    mesher m;
    m.settings.nodes_limit = 3;
    attach(m.settings, log);
    m.run(dm.data);
    const mesher::data_type& d = dm.data;
    EXPECT_EQ(d.error_code, -103) << dm.name;
    EXPECT_STREQ(d.error_name, "INSUFFICIENT NODES LIMIT");
    EXPECT_EQ(std::string(d.error_msg), q4_suffix(594));
    expect_no_elements(d, dm.name);
    EXPECT_EQ(d.hard_nodes_in, dm.data.connectB.cols()) << dm.name;
    EXPECT_EQ(d.hard_edges_in, dm.data.connectB.cols()) << dm.name;
    EXPECT_EQ(d.nods_total, dm.data.connectB.cols()) << dm.name;
    expect_timed(d, log.pause_ms, dm.name);
    const std::vector<std::pair<u32, std::string>> expected = {{0, "Initialization.\n"}};
    EXPECT_EQ(log.texts, expected) << dm.name;
  }
}

}  // namespace
