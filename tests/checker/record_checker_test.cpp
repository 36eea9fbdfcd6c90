// The record checker itself: records returned by real runs pass, and each kind of
// inconsistency written into such a record is reported.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "brindor/mesher.h"
#include "support/record_checker.h"

namespace {

using brindor::mesher;
using data_type = mesher::data_type;
using u32 = std::uint32_t;
// Stands for "no node" in the fourth row of a triangle's column, and for "no element" in the
// neighbour and ancestor tables.
constexpr u32 NONE = 0xFFFFFFFFu;

// The unit square with 4 edges per side, meshed quad-dominant by a mode-0 run.
data_type meshed_square() {
  data_type d;
  d.pos = zorv::dense2D<double>(2, 16);
  for (u32 k = 0; k < 4; ++k) {
    const double t = 0.25 * k;
    // With t at 0, 0.25, 0.5 and 0.75, a side holds its first corner but not its last, so no
    // corner is stored twice. Side 1 starts at (1, 0) as node 4, and the 16 nodes run
    // counter-clockwise.
    const double xy[4][2] = {{t, 0.0}, {1.0, t}, {1.0 - t, 1.0}, {0.0, 1.0 - t}};
    for (u32 s = 0; s < 4; ++s) {
      d.pos(0, 4 * s + k) = xy[s][0];
      d.pos(1, 4 * s + k) = xy[s][1];
    }
  }
  d.connectB = zorv::dense2D<u32>(2, 16);
  for (u32 k = 0; k < 16; ++k) {
    d.connectB(0, k) = k;
    // The modulo closes the loop: edge 15 joins node 15 to node 0.
    d.connectB(1, k) = (k + 1) % 16;
  }
  mesher m;
  m.settings.all_quad_flag = false;
  m.settings.structured_flag = false;  // the triangle mesher's mesh, not a grid
  m.run(d);
  return d;
}

// A 2 x 1 quadrangle patch with a triangle pair beside it, through mode 1.
data_type regularised_patch() {
  data_type d;
  d.pos = zorv::dense2D<double>(2, 6);
  const double xy[6][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}};
  for (u32 v = 0; v < 6; ++v) {
    d.pos(0, v) = xy[v][0];
    d.pos(1, v) = xy[v][1];
  }
  d.connectM = zorv::dense2D<u32>(4, 3);
  // The right-hand square is cut along its diagonal 1-5; all three elements list their nodes
  // counter-clockwise.
  const u32 cols[3][4] = {{0, 1, 4, 3}, {1, 2, 5, NONE}, {1, 5, 4, NONE}};
  for (u32 e = 0; e < 3; ++e)
    for (u32 k = 0; k < 4; ++k) d.connectM(k, e) = cols[e][k];
  mesher m;
  m.settings.mode = 1;
  m.run(d);
  return d;
}

struct corruption_case {
  const char* name;
  std::function<void(data_type&)> corrupt;
  // A piece of the report's text, looked up as a substring, not the whole message.
  const char* expected_failure;
};

TEST(RecordChecker, RecordsOfRealRunsPass) {
  const data_type a = meshed_square();
  ASSERT_EQ(a.error_code, 0) << a.error_name;
  // Without elements the check below could pass with little to compare.
  ASSERT_GT(a.nefs, 0u);
  const auto r = brindor_test::check_record_figures(a);
  EXPECT_TRUE(r.ok()) << r.text();
  const data_type b = regularised_patch();
  ASSERT_EQ(b.error_code, 0) << b.error_name;
  brindor_test::record_check_options o;
  o.mode = 1;
  const auto q = brindor_test::check_record_figures(b, o);
  EXPECT_TRUE(q.ok()) << q.text();
}

TEST(RecordChecker, InconsistentRecordsAreReported) {
  const corruption_case cases[] = {
      {"a neighbour entry changed", [](data_type& d) { d.neighbors(0, 0) = d.neighbors(0, 0) == 1 ? 2 : 1; },
       "neighbour"},
      {"a neighbour entry dropped",
       [](data_type& d) {
         // Three sides exist for triangles and quadrangles alike, so element 0 may be either. Only
         // its first real neighbour entry is cleared; the entry on the other side of that edge is
         // left alone.
         for (u32 k = 0; k < 3; ++k)
           if (d.neighbors(k, 0) != NONE) {
             d.neighbors(k, 0) = NONE;
             return;
           }
       },
       "rebuilt"},
      {"one element fewer counted", [](data_type& d) { d.nefs -= 1; }, "nefs"},
      {"one element counted as of the other kind",
       [](data_type& d) {
         // One element moves between the two counts, so their sum stays the same and only the
         // split is wrong. Taking from the triangles only when there are some keeps that count
         // from dropping below zero.
         if (d.nefs_T3 > 0)
           d.nefs_Q4 += 1, d.nefs_T3 -= 1;
         else
           d.nefs_Q4 -= 1, d.nefs_T3 += 1;
       },
       "quadrangles come first"},
      {"error 0 replaced by an error that keeps the elements", [](data_type& d) { d.error_code = -109; }, "error -109"},
      {"Qmin above the smallest quality", [](data_type& d) { d.Qmin += 0.01; }, "Qmin"},
      {"a quality above 1", [](data_type& d) { d.shape_qualities[0] = 1.5; }, "outside [0, 1]"},
      {"an ancestor naming an element without the node",
       [](data_type& d) {
         const u32 v = d.connectM(0, 0);
         // Finds the first element without v. A triangle's NONE in row 3 never equals v, so one
         // test serves both kinds, and the ancestor written is a valid element index that is
         // merely wrong.
         for (u32 e = 0; e < d.nefs; ++e)
           if (d.connectM(0, e) != v && d.connectM(1, e) != v && d.connectM(2, e) != v && d.connectM(3, e) != v) {
             d.ancestors[v] = e;
             return;
           }
       },
       "does not hold it"},
      {"a node of an element without ancestor", [](data_type& d) { d.ancestors[d.connectM(0, 0)] = NONE; }, "names none"},
      {"nods off by one", [](data_type& d) { d.nods += 1; }, "nods"},
      {"area of another domain", [](data_type& d) { d.area *= 2.0; }, "area"},
      {"a colour beyond the sub-domains", [](data_type& d) { d.colors[0] = 3; }, "subdomains"},
      {"histogram of fewer values", [](data_type& d) { d.histo_Qs.clear_hits(); }, "histo_Qs"},
      {"speed of another time", [](data_type& d) { d.speed += 1.0; }, "speed"},
      {"more hard nodes out than in", [](data_type& d) { d.hard_nodes_out = d.hard_nodes_in + 1; }, "hard_nodes_out"},
  };
  for (const corruption_case& c : cases) {
    // Each case meshes afresh, so one corruption can't leak into the next.
    data_type d = meshed_square();
    ASSERT_EQ(d.error_code, 0);
    c.corrupt(d);
    const auto r = brindor_test::check_record_figures(d);
    // A substring search lets a corruption raise further failures beside the expected one, and
    // EXPECT lets the remaining cases run after a miss.
    EXPECT_NE(r.text().find(c.expected_failure), std::string::npos) << c.name << ":\n" << r.text();
  }
}

}  // namespace
