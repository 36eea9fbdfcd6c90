// The settings record: defaults, reset, copies and the admissibility check, with the NaN,
// infinity and signed-zero cases of its comparisons.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "brindor/mesher.h"

namespace {

using settings_type = brindor::mesher::settings_type;

// Shared by the fresh record and the record after reset(), so both are held to one list. The
// doubles are compared exactly, which works because a default written as the same decimal literal
// gives the same bits; a default that is computed could differ in the last digit and fail.
void expect_defaults(const settings_type& s) {
  EXPECT_EQ(s.mode, 0u);
  EXPECT_TRUE(s.strict_constraints_flag);
  EXPECT_EQ(s.subdomain_rule, 0u);
  EXPECT_TRUE(s.all_quad_flag);
  EXPECT_TRUE(s.refine_flag);
  EXPECT_FALSE(s.boundary_metric_flag);
  EXPECT_TRUE(s.node_smoothing_flag);
  EXPECT_TRUE(s.node_inserting_flag);
  EXPECT_TRUE(s.node_removing_flag);
  EXPECT_TRUE(s.edge_swapping_flag);
  EXPECT_FALSE(s.compute_Qh_flag);
  EXPECT_TRUE(s.structured_flag);
  EXPECT_FALSE(s.split_subdomains_flag);
  EXPECT_EQ(s.nodes_limit, 0xFFFFFFFFu);
  EXPECT_EQ(s.optim_level, 3u);
  EXPECT_EQ(s.uniform_metric, (zorv::symmetric_fixed<double, 2>{0.0, 0.0, 0.0}));
  EXPECT_EQ(s.max_gradation, 0.5);
  EXPECT_EQ(s.shape_quality_weight, 0.6);
  EXPECT_EQ(s.quad_weight, 0.7);
  EXPECT_EQ(s.min_Q4_quality, 0.0);
  EXPECT_EQ(s.length_factor, 1.414);  // that decimal, not the square root of 2
  EXPECT_NE(s.length_factor, std::sqrt(2.0));
  EXPECT_EQ(s.display_hdl, nullptr);
  EXPECT_EQ(s.interrupt_hdl, nullptr);
  EXPECT_EQ(s.pass_thru, nullptr);
  EXPECT_EQ(s.progress_start, 0.0);
  EXPECT_EQ(s.progress_range, 1.0);
}

// Only the addresses of these two handlers matter: the tests compare pointers and never call them.
void display(void*, std::uint32_t, const char*) {}
bool interrupt(void*, double) { return false; }

TEST(Settings, DefaultsAndReset) {
  settings_type s;
  expect_defaults(s);
  EXPECT_EQ(s.check(), 0);
  EXPECT_TRUE(s.valid());

  // Moves fields of several kinds off their defaults: numbers, a flag, the metric and a handler.
  // The length factor of -1.0 is one that check() refuses, so reset() has to work from an
  // inadmissible record too.
  s.mode = 2;
  s.all_quad_flag = false;
  s.nodes_limit = 7;
  s.uniform_metric = {1.0, 0.5, 2.0};
  s.length_factor = -1.0;
  s.display_hdl = display;
  s.progress_range = 0.25;
  s.reset();
  expect_defaults(s);
}

// Pins the memory layout: ten flags of one byte each put the last one 9 bytes after the first.
// Adding, removing or widening a flag between the two changes the distance, while swapping inner
// flags goes unnoticed because only the ends are measured.
TEST(Settings, FlagsAreConsecutiveBytes) {
  const settings_type s;
  const auto* first = reinterpret_cast<const char*>(&s.all_quad_flag);
  EXPECT_EQ(reinterpret_cast<const char*>(&s.split_subdomains_flag) - first, 9);
  EXPECT_EQ(sizeof(s.all_quad_flag), 1u);
}

// The address of token serves as a recognisable pass_thru value. The moved record is built from
// the assigned one, so it shows copy assignment and move construction in a single check.
TEST(Settings, CopiesKeepHandlersAndPassThru) {
  int token = 0;
  settings_type s;
  s.display_hdl = display;
  s.interrupt_hdl = interrupt;
  s.pass_thru = &token;
  s.quad_weight = 0.25;
  const settings_type copy(s);
  settings_type assigned;
  assigned = s;
  settings_type moved(std::move(assigned));
  // The list type is spelled out because &copy points to a const record and &moved does not, so a
  // plain braced list would have no common type to deduce.
  for (const settings_type* c : std::initializer_list<const settings_type*>{&copy, &moved}) {
    EXPECT_EQ(c->display_hdl, display);
    EXPECT_EQ(c->interrupt_hdl, interrupt);
    EXPECT_EQ(c->pass_thru, &token);
    EXPECT_EQ(c->quad_weight, 0.25);
  }
}

TEST(Settings, CheckTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct row {
    const char* what;
    std::function<void(settings_type&)> edit;
    // Expected result of check(): 0 for an admissible record, otherwise the negative code of the
    // first test that fails.
    std::int32_t code;
  };
  // NaN compares false with everything, so it passes where only values below 0 are refused
  // (max_gradation, min_Q4_quality) and fails where a value must be shown to lie in range (both
  // weights, length_factor). Negative zero equals zero: it passes a lower bound of 0 but fails
  // length_factor, which must be above 0. The smallest positive double, 5e-324, is therefore
  // enough there.
  const row rows[] = {
      {"max_gradation -1", [](settings_type& s) { s.max_gradation = -1.0; }, -15},
      {"max_gradation NaN passes", [&](settings_type& s) { s.max_gradation = nan; }, 0},
      {"max_gradation +inf passes", [&](settings_type& s) { s.max_gradation = inf; }, 0},
      {"max_gradation -inf", [&](settings_type& s) { s.max_gradation = -inf; }, -15},
      {"max_gradation -0.0 passes", [](settings_type& s) { s.max_gradation = -0.0; }, 0},
      {"shape weight NaN", [&](settings_type& s) { s.shape_quality_weight = nan; }, -16},
      {"shape weight +inf", [&](settings_type& s) { s.shape_quality_weight = inf; }, -16},
      {"shape weight 1.0000001", [](settings_type& s) { s.shape_quality_weight = 1.0000001; }, -16},
      {"shape weight -1e-300", [](settings_type& s) { s.shape_quality_weight = -1e-300; }, -16},
      {"shape weight exactly 0", [](settings_type& s) { s.shape_quality_weight = 0.0; }, 0},
      {"shape weight exactly 1", [](settings_type& s) { s.shape_quality_weight = 1.0; }, 0},
      {"shape weight -0.0", [](settings_type& s) { s.shape_quality_weight = -0.0; }, 0},
      {"quad weight NaN", [&](settings_type& s) { s.quad_weight = nan; }, -17},
      {"quad weight -inf", [&](settings_type& s) { s.quad_weight = -inf; }, -17},
      {"quad weight 1.0000001", [](settings_type& s) { s.quad_weight = 1.0000001; }, -17},
      {"quad weight exactly 0", [](settings_type& s) { s.quad_weight = 0.0; }, 0},
      {"quad weight exactly 1", [](settings_type& s) { s.quad_weight = 1.0; }, 0},
      {"quad weight -0.0", [](settings_type& s) { s.quad_weight = -0.0; }, 0},
      {"min_Q4_quality -1e-300", [](settings_type& s) { s.min_Q4_quality = -1e-300; }, -18},
      {"min_Q4_quality -0.0 passes", [](settings_type& s) { s.min_Q4_quality = -0.0; }, 0},
      {"min_Q4_quality NaN passes", [&](settings_type& s) { s.min_Q4_quality = nan; }, 0},
      {"min_Q4_quality +inf passes", [&](settings_type& s) { s.min_Q4_quality = inf; }, 0},
      {"length_factor 0", [](settings_type& s) { s.length_factor = 0.0; }, -19},
      {"length_factor -0.0", [](settings_type& s) { s.length_factor = -0.0; }, -19},
      {"length_factor -inf", [&](settings_type& s) { s.length_factor = -inf; }, -19},
      {"length_factor NaN", [&](settings_type& s) { s.length_factor = nan; }, -19},
      {"length_factor +inf passes", [&](settings_type& s) { s.length_factor = inf; }, 0},
      {"length_factor 5e-324 passes", [](settings_type& s) { s.length_factor = 5e-324; }, 0},
      {"first failing test wins: -15 over -19",
       [](settings_type& s) {
         // Both fields are inadmissible on their own, -15 and -19; the gradation is tested first,
         // so its code is returned.
         s.max_gradation = -1.0;
         s.length_factor = 0.0;
       },
       -15},
      {"first failing test wins: -16 over -17 and -18",
       [&](settings_type& s) {
         // Three failures at once, -16, -17 and -18, of which the earliest is reported.
         s.shape_quality_weight = 2.0;
         s.quad_weight = nan;
         s.min_Q4_quality = -1.0;
       },
       -16},
      {"-17 over -18", [](settings_type& s) {
         s.quad_weight = 2.0;
         s.min_Q4_quality = -1.0;
       },
       -17},
      {"mode 7 is not examined", [](settings_type& s) { s.mode = 7; }, 0},
      {"counters and progress are not examined",
       [&](settings_type& s) {
         // None of these fields has a test in check(), so even NaN and an infinite range leave the
         // code at 0.
         s.nodes_limit = 0;
         s.optim_level = 1000;
         s.progress_start = nan;
         s.progress_range = -inf;
         s.uniform_metric = {nan, nan, nan};
       },
       0},
  };
  // Each row edits a new default record, which passes by itself, so a nonzero code can only come
  // from that row's edit. valid() must agree with check() returning 0.
  for (const row& r : rows) {
    settings_type s;
    r.edit(s);
    EXPECT_EQ(s.check(), r.code) << r.what;
    EXPECT_EQ(s.valid(), r.code == 0) << r.what;
  }
}

// The values travel from s to a, then to b by copy construction and to c by copy assignment. Only
// then are b and c moved from, into d and e, so the final loop covers all four ways through the
// two end points.
TEST(Mesher, HoldsOneSettingsRecordCopiedEveryWay) {
  settings_type s;
  s.mode = 2;
  s.quad_weight = 0.1;
  const brindor::mesher a(s);
  EXPECT_EQ(a.settings.mode, 2u);
  brindor::mesher b(a);
  brindor::mesher c;
  EXPECT_EQ(c.settings.mode, 0u);
  c = b;
  brindor::mesher d(std::move(b));
  brindor::mesher e;
  e = std::move(c);
  for (const brindor::mesher* m : {&d, &e}) {
    EXPECT_EQ(m->settings.mode, 2u);
    EXPECT_EQ(m->settings.quad_weight, 0.1);
  }
  // Equal sizes mean the mesher stores nothing beside its settings; a further data member or a
  // virtual function that enlarges it stops the build here.
  static_assert(sizeof(brindor::mesher) == sizeof(settings_type));
  EXPECT_STREQ(brindor::version(), "5.0.0.0");
}

}  // namespace
