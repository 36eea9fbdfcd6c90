// Status codes through mesher::run that the other end-to-end tests do not reach: an
// invalid background mesh in modes 0 and 1, hard nodes and edges outside the domain, a
// hard node on a hard edge with and without strict constraints, aligned boundary nodes,
// a boundary the all-quad pass cannot coarsen, boundaries that are not watertight or not
// consistently oriented, the quality codes of mode 1, and a mode-2 cloud wider than the
// largest double. Each case pins its code, name and message, whether elements come back,
// and checks what comes back.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mode0_test_support.h"

namespace {

using namespace mode0_test;

using RunStatusCodes = Mode0Test;

std::string t3_suffix(unsigned line) {
  return "\nFile = H:\\zorv\\sources\\felmora\\delaunay_t3, line = " + std::to_string(line) + ".\n";
}
std::string mgr_suffix(unsigned line) {
  return "\nFile = H:\\zorv\\sources\\delaunay\\delaunay_mgr, line = " + std::to_string(line) + ".\n";
}

// The points and edges of a domain with extra points and edges after its own.
void extend(domain& dm, const std::vector<std::pair<double, double>>& points,
            const std::vector<std::pair<u32, u32>>& edges) {
  mesher::data_type& d = dm.data;
  std::vector<std::pair<double, double>> xy;
  for (std::size_t j = 0; j < d.pos.cols(); ++j) xy.emplace_back(d.pos(0, j), d.pos(1, j));
  xy.insert(xy.end(), points.begin(), points.end());
  std::vector<std::pair<u32, u32>> e;
  for (std::size_t j = 0; j < d.connectB.cols(); ++j) e.emplace_back(d.connectB(0, j), d.connectB(1, j));
  e.insert(e.end(), edges.begin(), edges.end());
  set_points(d, xy);
  set_edges(d, e);
}

// The unit square of 16 edges with the hard edge (0.3, 0.5)-(0.7, 0.5) and the hard node
// (0.5, 0.5) on it.
domain node_on_hard_edge() {
  domain dm = square(4);
  extend(dm, {{0.3, 0.5}, {0.7, 0.5}, {0.5, 0.5}}, {{16, 17}});
  dm.data.isolated_nodes = zorv::dense1D<u32>(1, 18);
  return dm;
}

struct status_case {
  const char* what;
  std::function<domain()> make;
  std::function<void(mesher::settings_type&)> settings;
  std::int32_t error;
  std::int32_t warning;
  const char* name;
  std::string message;
  bool elements;  // whether a mesh comes back
};

TEST_F(RunStatusCodes, ModeZeroCasesEndWithTheirCodes) {
  auto quad_dominant = [](mesher::settings_type& s) { s.all_quad_flag = false; };
  const status_case cases[] = {
      {"background triangle given clockwise",
       [] {
         domain dm = square(4);
         dm.data.background_mesh = zorv::dense2D<u32>(3, 1);
         dm.data.background_mesh(0, 0) = 0;
         dm.data.background_mesh(1, 0) = 8;
         dm.data.background_mesh(2, 0) = 4;
         return dm;
       },
       quad_dominant, -110, 0, "BACKGROUND MESH IS NOT VALID", q4_suffix(750), false},
      {"hard node outside the square",
       [] {
         domain dm = square(4);
         extend(dm, {{1.5, 0.5}}, {});
         dm.data.isolated_nodes = zorv::dense1D<u32>(1, 16);
         return dm;
       },
       quad_dominant, 0, -12, "NODE WARNING",
       "Hard node(s) located outside the domain => node(s) discarded." + t3_suffix(906), true},
      {"hard edge across the hole",
       [] {
         domain dm = square_with_hole();
         extend(dm, {}, {{16, 20}});
         return dm;
       },
       quad_dominant, 0, -13, "EDGE WARNING",
       "Hard edge(s) located outside the domain => edge(s) discarded." + t3_suffix(908), true},
      {"hard node on a hard edge, strict", node_on_hard_edge, quad_dominant, -104, 0, "NODE ERROR",
       "Hard node(s) in hard entity (node or edge)." + t3_suffix(891), false},
      {"hard node on a hard edge, not strict", node_on_hard_edge,
       [](mesher::settings_type& s) {
         s.all_quad_flag = false;
         s.strict_constraints_flag = false;
       },
       0, -12, "NODE WARNING", "Hard node(s) in hard entity (node or edge)." + t3_suffix(900), true},
      {"three aligned boundary nodes",
       [] {
         domain dm;
         set_points(dm.data, {{0, 0}, {1, 0}, {2, 0}});
         set_edges(dm.data, {{0, 1}, {1, 2}, {2, 0}});
         return dm;
       },
       quad_dominant, -106, 0, "BOUNDARY ERROR", "Aligned nodes." + mgr_suffix(486), false},
      // Four edges round a dart: its two triangles make no valid quadrangle, and the coarse
      // boundary of the all-quad pass (two edges) encloses nothing to mesh.
      {"all-quad dart of four edges",
       [] {
         domain dm;
         set_points(dm.data, {{0, 0}, {2, 0}, {0.5, 0.5}, {0, 2}});
         set_edges(dm.data, {{0, 1}, {1, 2}, {2, 3}, {3, 0}});
         return dm;
       },
       [](mesher::settings_type&) {}, -108, 0, "IRREGULAR BOUNDARY ERROR", "Discretise more the contours.", false},
      // The triangle mesher finds no region inside an open chain: the warning alone, and no
      // element.
      {"open chain of edges",
       [] {
         domain dm = square(1);
         set_edges(dm.data, {{0, 1}, {1, 2}, {2, 3}});
         return dm;
       },
       quad_dominant, 0, -14, "BOUNDARY MESH IS NOT WATERTIGHT", t3_suffix(904), false},
      {"L-shape with one edge reversed",
       [] {
         domain dm = l_shape();
         std::swap(dm.data.connectB(0, 5), dm.data.connectB(1, 5));
         return dm;
       },
       quad_dominant, 0, -14, "BOUNDARY MESH IS POORLY ORIENTED", t3_suffix(910), true},
  };
  for (const status_case& c : cases) {
    domain dm = c.make();
    const domain input = c.make();
    mesher m;
    c.settings(m.settings);
    handler_log log;
    attach(m.settings, log);
    m.run(dm.data);
    const mesher::data_type& d = dm.data;
    EXPECT_EQ(d.error_code, c.error) << c.what << ": " << d.error_name << d.error_msg;
    EXPECT_EQ(d.warning_code, c.warning) << c.what;
    EXPECT_STREQ(d.error_name, c.name) << c.what;
    EXPECT_EQ(std::string(d.error_msg), c.message) << c.what;
    // The caller's points and edges come back as given.
    const std::vector<double> pos_in = to_vector(input.data.pos), pos_out = to_vector(d.pos);
    ASSERT_GE(pos_out.size(), pos_in.size()) << c.what;
    EXPECT_EQ(std::vector<double>(pos_out.begin(), pos_out.begin() + pos_in.size()), pos_in) << c.what;
    EXPECT_EQ(to_vector(d.connectB), to_vector(input.data.connectB)) << c.what;
    if (!c.elements) {
      expect_no_elements(d, c.what);
      // "Finalize mesh." is sent unless an error stands before the final quality test.
      ASSERT_FALSE(log.texts.empty()) << c.what;
      EXPECT_EQ(log.texts.back().second == "Finalize mesh.\n", c.error == 0 || c.error == -109) << c.what;
      continue;
    }
    ASSERT_GT(d.nefs, 0u) << c.what;
    // Discarded edges are no mesh edges; the others are.
    std::vector<std::pair<u32, u32>> kept;
    for (std::size_t j = 0; j < d.connectB.cols(); ++j) {
      bool dropped = false;
      for (std::size_t i = 0; i < d.discarded_edges.size(); ++i) dropped = dropped || d.discarded_edges[i] == j;
      if (!dropped) kept.emplace_back(d.connectB(0, j), d.connectB(1, j));
    }
    mesher::data_type kept_edges;
    set_edges(kept_edges, kept);
    brindor_test::check_options o;
    o.expected_area = dm.area > 0 ? dm.area : -1.0;
    o.nodes_used_from = d.discarded_nodes.size() ? d.pos.cols() : 0;
    const auto report = check_record(d, kept_edges.connectB, dm.boundary_edges, o);
    EXPECT_TRUE(report.ok()) << c.what << "\n" << report.text();
    EXPECT_EQ(d.hard_nodes_out, d.hard_nodes_in - d.discarded_nodes.size()) << c.what;
    EXPECT_EQ(d.hard_edges_out, d.hard_edges_in - d.discarded_edges.size()) << c.what;
    EXPECT_EQ(log.texts.back().second, "Finalize mesh.\n") << c.what;
  }
}

TEST_F(RunStatusCodes, DiscardedEntitiesAreListed) {
  domain outside = square(4);
  extend(outside, {{1.5, 0.5}}, {});
  outside.data.isolated_nodes = zorv::dense1D<u32>(1, 16);
  domain chord = square_with_hole();
  extend(chord, {}, {{16, 20}});
  mesher m;
  m.settings.all_quad_flag = false;
  m.run(outside.data);
  m.run(chord.data);
  EXPECT_EQ(to_vector(outside.data.discarded_nodes), std::vector<u32>{16});
  EXPECT_EQ(outside.data.ancestors[16], NONE);
  EXPECT_TRUE(outside.data.discarded_edges.empty());
  EXPECT_EQ(to_vector(chord.data.discarded_edges), std::vector<u32>{24});
  EXPECT_TRUE(chord.data.discarded_nodes.empty());
}

// A mode-1 record: the quadrangle (0, 0), (1, 0), (1, h), (0, h).
mesher::data_type one_quadrangle(double h) {
  mesher::data_type d;
  set_points(d, {{0, 0}, {1, 0}, {1, h}, {0, h}});
  d.connectM = zorv::dense2D<u32>(4, 1);
  for (u32 k = 0; k < 4; ++k) d.connectM(k, 0) = k;
  return d;
}

TEST_F(RunStatusCodes, ModeOneQualityCodesKeepTheMesh) {
  struct quality_case {
    const char* what;
    double h;
    std::int32_t error, warning;
    const char* name;
    unsigned line;
  };
  // Regularisation off: the quality codes judge the caller's mesh as given.
  const quality_case cases[] = {
      {"1 x 1e-3 rectangle", 1e-3, 0, -15, "SHAPE QUALITY WARNING", 477},
      {"1 x 1e-14 rectangle", 1e-14, -109, 0, "DEGENERATED ELEMENT", 476},
  };
  for (const quality_case& c : cases) {
    mesher::data_type d = one_quadrangle(c.h);
    const zorv::dense2D<u32> given = d.connectM;
    mesher m;
    m.settings.mode = 1;
    m.settings.optim_level = 0;
    m.run(d);
    EXPECT_EQ(d.error_code, c.error) << c.what;
    EXPECT_EQ(d.warning_code, c.warning) << c.what;
    EXPECT_STREQ(d.error_name, c.name) << c.what;
    EXPECT_EQ(std::string(d.error_msg), q4_suffix(c.line)) << c.what;
    EXPECT_EQ(to_vector(d.connectM), to_vector(given)) << c.what;
    EXPECT_EQ(d.Qmin, d.Qmin_in) << c.what;
    EXPECT_LT(d.Qmin, c.error ? 1e-12 : 0.01) << c.what;
    brindor_test::record_check_options o;
    o.mode = 1;
    const auto report = brindor_test::check_record_figures(d, o);
    EXPECT_TRUE(report.ok()) << c.what << "\n" << report.text();
  }
}

// The background mesh of a mode-1 run is checked against the box of the mesh's boundary
// (the caller gives no connectB here, so the box is that of the boundary the run marks):
// a clockwise triangle is refused.
TEST_F(RunStatusCodes, ModeOneBackgroundMeshIsChecked) {
  mesher::data_type d = one_quadrangle(1.0);
  d.background_mesh = zorv::dense2D<u32>(3, 1);
  d.background_mesh(0, 0) = 0;
  d.background_mesh(1, 0) = 2;
  d.background_mesh(2, 0) = 1;  // clockwise
  mesher m;
  m.settings.mode = 1;
  m.run(d);
  EXPECT_EQ(d.error_code, -110);
  EXPECT_STREQ(d.error_name, "BACKGROUND MESH IS NOT VALID");
  EXPECT_EQ(std::string(d.error_msg), q4_suffix(750));
  EXPECT_EQ(d.nefs, 1u);  // mode 1 returns its mesh after an error
  EXPECT_EQ(d.box_min[0], 0.0);
  EXPECT_EQ(d.box_max[1], 1.0);

}

// Finite coordinates whose bounding box is not (its width overflows) are no illegal
// coordinates: the cloud is triangulated like any other (the kernel's "Illegal
// coordinates." is left to boxes that are not finite, which the data check refuses first).
TEST_F(RunStatusCodes, ModeTwoCloudWiderThanTheLargestDouble) {
  mesher::data_type d;
  set_points(d, {{-1.5e308, 0}, {1.5e308, 0}, {0, 1e308}, {0, -1e308}});
  const std::vector<double> given = to_vector(d.pos);
  mesher m;
  m.settings.mode = 2;
  m.run(d);
  EXPECT_EQ(d.error_code, 0) << d.error_name << d.error_msg;
  ASSERT_EQ(d.nefs, 2u);
  EXPECT_EQ(d.nefs_T3, 2u);
  EXPECT_EQ(d.nods, 4u);
  EXPECT_EQ(to_vector(d.pos), given);
  ASSERT_EQ(d.connectM.rows(), 3u);
  std::vector<bool> used(4, false);
  for (std::size_t e = 0; e < 2; ++e)
    for (std::size_t k = 0; k < 3; ++k) {
      ASSERT_LT(d.connectM(k, e), 4u);
      used[d.connectM(k, e)] = true;
    }
  EXPECT_EQ(used, std::vector<bool>(4, true));
}

}  // namespace
