// Small faces meshed one after another by one mesher, as a host meshing many faces does:
// each run gives the face the result it got at its first run, whatever ran in between, with
// a valid mesh of the face; and the triangle mesher's 64-edge disk (sizes from the boundary
// nodes alone) keeps its element count and quality.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "mode0_test_support.h"

namespace {

using namespace mode0_test;

class Mode0SmallRuns : public Mode0Test {};

// The settings of the triangle mesher alone, or of the quad-dominant pipeline.
void set_pipeline(mesher::settings_type& s, bool triangles_only) {
  s.all_quad_flag = false;
  s.structured_flag = false;
  if (triangles_only) {
    s.quad_weight = 0.0;
    s.optim_level = 0;
  }
}

std::vector<domain> small_faces() {
  std::vector<domain> v;
  v.push_back(disk());
  v.push_back(square(8));
  v.push_back(l_shape());
  v.push_back(square_with_hole());
  return v;
}

TEST_F(Mode0SmallRuns, FacesInARowGetTheResultOfTheirFirstRun) {
  for (bool triangles_only : {true, false}) {
    mesher m;
    set_pipeline(m.settings, triangles_only);
    std::vector<domain> first = small_faces();
    for (domain& dm : first) {
      m.run(dm.data);
      const mesher::data_type& d = dm.data;
      ASSERT_EQ(d.error_code, 0) << dm.name << ": " << d.error_name << d.error_msg;
      ASSERT_GT(d.nefs, 0u) << dm.name;
      if (triangles_only) {
        EXPECT_EQ(d.nefs_T3, d.nefs) << dm.name;
      }
      const auto report = check_record(d, d.connectB, dm.boundary_edges, dm.area);
      EXPECT_TRUE(report.ok()) << dm.name << "\n" << report.text();
    }
    // Again, three rounds in the reverse order: every run starts from the state the one
    // before it left.
    for (int round = 0; round < 3; ++round) {
      std::vector<domain> again = small_faces();
      for (std::size_t i = again.size(); i-- > 0;) {
        m.run(again[i].data);
        expect_same_result(first[i].data, again[i].data, first[i].name);
      }
    }
  }
}

TEST_F(Mode0SmallRuns, TriangleMesherOnTheSixtyFourEdgeDisk) {
  domain dm = disk();
  mesher m;
  set_pipeline(m.settings, true);
  m.run(dm.data);
  const mesher::data_type& d = dm.data;
  ASSERT_EQ(d.error_code, 0) << d.error_name << d.error_msg;
  EXPECT_EQ(d.warning_code, 0);
  // The boundary nodes set the size (edges of length 2 sin(pi / 64), about 0.098): about
  // 650 triangles over the polygon's area, every boundary node kept.
  EXPECT_GT(d.nefs, 600u);
  EXPECT_LT(d.nefs, 720u);
  EXPECT_EQ(d.nefs_T3, d.nefs);
  EXPECT_EQ(d.hard_nodes_out, 64u);
  EXPECT_EQ(d.hard_edges_out, 64u);
  EXPECT_GT(d.Qmin, 0.5);
  // Two triangles per node beyond the boundary's: n_T = 2 n_V - n_B - 2 on a disk.
  EXPECT_EQ(d.nefs, 2u * d.nods - 64u - 2u);
  const auto report = check_record(d, d.connectB, dm.boundary_edges, dm.area);
  EXPECT_TRUE(report.ok()) << report.text();
}

}  // namespace
