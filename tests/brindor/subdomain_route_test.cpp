// The sub-domain route through mesher::run: domains split by hard edges into sub-domains
// that are meshed one by one (a structured grid where a sub-domain is four-sided) and
// assembled into one conforming mesh, quadrangles first, coloured by sub-domain; the
// fall-back to the one-piece run when a sub-domain run fails or the route finds a single
// sub-domain; the merge of the sub-domain statuses; determinism and interruption.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "brindor/subdomain_route.h"
#include "calvast/mode0_test_support.h"

namespace {

using namespace mode0_test;
using data_type = mesher::data_type;
using settings_type = mesher::settings_type;

// ---- domains ----

// A boundary built from straight segments, each cut into a given number of edges; a point
// met again (a corner, the end of an interface) is the same node.
struct boundary_builder {
  std::map<std::pair<double, double>, u32> index;
  std::vector<std::pair<double, double>> xy;
  std::vector<std::pair<u32, u32>> edges;

  u32 node(double x, double y) {
    const auto [it, added] = index.emplace(std::make_pair(x, y), static_cast<u32>(xy.size()));
    if (added) xy.emplace_back(x, y);
    return it->second;
  }
  // The chain through the corners, segment k cut into counts[k] edges.
  void chain(const std::vector<std::pair<double, double>>& corners, const std::vector<u32>& counts) {
    for (std::size_t s = 0; s + 1 < corners.size(); ++s) {
      const auto [ax, ay] = corners[s];
      const auto [bx, by] = corners[s + 1];
      const u32 n = counts[s];
      u32 prev = node(ax, ay);
      for (u32 k = 1; k <= n; ++k) {
        const u32 next = k == n ? node(bx, by) : node(ax + (bx - ax) * k / n, ay + (by - ay) * k / n);
        edges.emplace_back(prev, next);
        prev = next;
      }
    }
  }
  // The edges chained so far are the domain's boundary, those chained after it inner hard
  // edges.
  void end_of_boundary() { outer = edges.size(); }
  domain build(const char* name, double area) const {
    domain dm;
    dm.name = name;
    set_points(dm.data, xy);
    set_edges(dm.data, edges);
    dm.area = area;
    dm.boundary_edges = outer;
    return dm;
  }
  std::size_t outer = 0;
};

// The unit squares [0, 1]^2 and [1, 2] x [0, 1] side by side, with `n` edges on each side
// of a square (top sides as given), sharing the interface x = 1.
domain two_squares(u32 n, u32 top_left, u32 top_right) {
  boundary_builder b;
  b.chain({{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1}, {0, 0}}, {n, n, n, top_right, top_left, n});
  b.end_of_boundary();
  b.chain({{1, 0}, {1, 1}}, {n});
  return b.build("two squares", 2.0);
}
domain two_squares(u32 n) { return two_squares(n, n, n); }

// The unit square beside the L-shape [1, 3] x [0, 2] minus [2, 3] x [1, 2], spacing 1/4,
// sharing the interface x = 1, 0 <= y <= 1.
domain square_beside_l() {
  boundary_builder b;
  b.chain({{0, 0}, {1, 0}, {3, 0}, {3, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}, {0, 1}, {0, 0}},
          {4, 8, 4, 4, 4, 4, 4, 4, 4});
  b.end_of_boundary();
  b.chain({{1, 0}, {1, 1}}, {4});
  return b.build("square beside an L", 4.0);
}

// The square [0, 1]^2, 4 edges a side, with both diagonals as hard edges: they cross.
domain crossing_diagonals() {
  boundary_builder b;
  b.chain({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}, {4, 4, 4, 4});
  b.end_of_boundary();
  b.chain({{0, 0}, {1, 1}}, {1});
  b.chain({{1, 0}, {0, 1}}, {1});
  return b.build("crossing diagonals", 1.0);
}

// ---- runs ----

struct run_result {
  data_type data;
  handler_log log;
};

// Runs a copy of the domain's record with the caller's settings (defaults, the route
// asked for unless `split` is false).
void run_domain(const domain& dm, run_result& r, bool split = true,
                void (*edit)(settings_type&) = nullptr) {
  mesher m;
  m.settings.split_subdomains_flag = split;
  attach(m.settings, r.log);
  if (edit) edit(m.settings);
  r.data = dm.data;
  m.run(r.data);
}

std::size_t texts_equal_to(const handler_log& log, const char* text) {
  return static_cast<std::size_t>(
      std::count_if(log.texts.begin(), log.texts.end(), [&](const auto& t) { return t.second == text; }));
}

// The mesh checker over the whole assembly: the domain's boundary, its interfaces kept as
// inner edges, the domain's area, every node in an element.
void expect_valid_assembly(const run_result& r, const domain& dm) {
  const brindor_test::check_report report = check_record(r.data, dm.data.connectB, dm.boundary_edges, dm.area);
  EXPECT_TRUE(report.ok()) << dm.name << "\n" << report.text();
}

// The elements on each side of every interface edge: two, of colours 0 and 1, neighbours
// of each other across it.
void expect_shared_interface(const data_type& d, const domain& dm) {
  std::map<std::pair<u32, u32>, std::vector<std::pair<u32, u32>>> sides;  // edge -> (element, side)
  for (u32 e = 0; e < d.connectM.cols(); ++e) {
    const u32 k = d.connectM(3, e) == NONE ? 3 : 4;
    for (u32 s = 0; s < k; ++s) {
      // Side s of a quadrangle joins nodes s and s + 1; side s of a triangle is opposite node s.
      const u32 a = k == 4 ? d.connectM(s, e) : d.connectM((s + 1) % 3, e);
      const u32 b = k == 4 ? d.connectM((s + 1) % 4, e) : d.connectM((s + 2) % 3, e);
      sides[{std::min(a, b), std::max(a, b)}].emplace_back(e, s);
    }
  }
  for (std::size_t j = dm.boundary_edges; j < dm.data.connectB.cols(); ++j) {
    const u32 a = dm.data.connectB(0, j), b = dm.data.connectB(1, j);
    const auto& users = sides[{std::min(a, b), std::max(a, b)}];
    ASSERT_EQ(users.size(), 2u) << "interface edge " << a << "-" << b;
    const auto [e0, s0] = users[0];
    const auto [e1, s1] = users[1];
    EXPECT_NE(d.colors[e0], d.colors[e1]) << "interface edge " << a << "-" << b;
    EXPECT_EQ(d.neighbors(s0, e0), e1);
    EXPECT_EQ(d.neighbors(s1, e1), e0);
  }
}

// A run through the route that must succeed in two sub-domains, with the checks every
// assembly must pass.
void run_assembly(const domain& dm, run_result& r, void (*edit)(settings_type&) = nullptr) {
  run_domain(dm, r, true, edit);
  EXPECT_EQ(r.data.error_code, 0) << r.data.error_name << r.data.error_msg;
  // The first pass, then one run per sub-domain.
  EXPECT_EQ(texts_equal_to(r.log, "Initialization.\n"), 3u);
  EXPECT_EQ(r.data.subdomains, 2u);
  expect_valid_assembly(r, dm);
  expect_shared_interface(r.data, dm);
}

std::vector<u32> colors_of(const data_type& d) { return to_vector(d.colors); }

// The columns of the elements of one colour, sorted, for comparing element sets.
std::vector<std::vector<u32>> elements_of_color(const data_type& d, u32 color) {
  std::vector<std::vector<u32>> cols;
  for (std::size_t e = 0; e < d.connectM.cols(); ++e)
    if (d.colors[e] == color) cols.push_back({d.connectM(0, e), d.connectM(1, e), d.connectM(2, e), d.connectM(3, e)});
  std::sort(cols.begin(), cols.end());
  return cols;
}

class SubdomainRoute : public Mode0Test {};

// ---- assembly ----

TEST_F(SubdomainRoute, TwoSquaresBecomeTwoGridsSharingTheirInterface) {
  const domain dm = two_squares(4);
  run_result r;
  run_assembly(dm, r, [](settings_type& s) { s.compute_Qh_flag = true; });
  const data_type& d = r.data;
  EXPECT_EQ(d.warning_code, 0) << d.error_name;
  EXPECT_EQ(texts_equal_to(r.log, "(grid mesh)\n"), 2u);

  EXPECT_EQ(d.nefs, 32u);
  EXPECT_EQ(d.nefs_Q4, 32u);
  EXPECT_EQ(d.nefs_T3, 0u);
  std::vector<u32> expected(16, 0u);
  expected.resize(32, 1u);
  EXPECT_EQ(colors_of(d), expected);
  // 25 grid nodes per square, the 5 of the interface shared.
  EXPECT_EQ(d.pos.cols(), 45u);
  EXPECT_EQ(d.nods_total, 45u);
  EXPECT_EQ(d.nods, 45u);
  EXPECT_EQ(d.metrics.cols(), 45u);
  EXPECT_EQ(d.ancestors.size(), 45u);
  EXPECT_DOUBLE_EQ(d.area, 2.0);
  EXPECT_DOUBLE_EQ(d.area_Q4, 2.0);
  EXPECT_GT(d.Qmin, 0.99);
  EXPECT_EQ(d.orientation, 1);
  EXPECT_EQ(d.hard_edges_in, dm.data.connectB.cols());
  EXPECT_EQ(d.hard_nodes_in, dm.data.pos.cols());
  // The box of the whole domain's hard nodes.
  EXPECT_EQ(d.box_min[0], 0.0);
  EXPECT_EQ(d.box_min[1], 0.0);
  EXPECT_EQ(d.box_max[0], 2.0);
  EXPECT_EQ(d.box_max[1], 1.0);
  EXPECT_EQ(d.histo_Qs.total_hits(), 32u);
  // Every distinct edge once: 40 per grid, the 4 of the interface shared.
  EXPECT_EQ(d.histo_Qh.total_hits() + d.histo_Qh.above_count() + d.histo_Qh.below_count(), 76u);
  // The caller's points are kept as given.
  for (std::size_t j = 0; j < dm.data.pos.cols(); ++j) {
    EXPECT_EQ(d.pos(0, j), dm.data.pos(0, j));
    EXPECT_EQ(d.pos(1, j), dm.data.pos(1, j));
  }
}

TEST_F(SubdomainRoute, FarFromUnitScaleGivesTheSameGrids) {
  for (const double f : {0x1p-330, 0x1p+330}) {
    SCOPED_TRACE(f);
    domain dm = two_squares(4);
    for (std::size_t j = 0; j < dm.data.pos.cols(); ++j) {
      dm.data.pos(0, j) *= f;
      dm.data.pos(1, j) *= f;
    }
    dm.area = 2.0 * f * f;
    run_result r;
    run_assembly(dm, r);
    EXPECT_EQ(texts_equal_to(r.log, "(grid mesh)\n"), 2u);
    EXPECT_EQ(r.data.nefs_Q4, 32u);
    EXPECT_EQ(r.data.pos.cols(), 45u);
  }
}

TEST_F(SubdomainRoute, SquareBesideAnLShapeGetsAGridAndAFreeMesh) {
  const domain dm = square_beside_l();
  run_result r;
  run_assembly(dm, r);
  const data_type& d = r.data;
  EXPECT_EQ(texts_equal_to(r.log, "(grid mesh)\n"), 1u);
  // The square is the 4 x 4 grid, the L a free mesh of both colours' quadrangles first.
  EXPECT_EQ(elements_of_color(d, 0).size(), 16u);
  EXPECT_GT(elements_of_color(d, 1).size(), 16u);
  std::set<u32> seen(d.colors.begin(), d.colors.end());
  EXPECT_EQ(seen, (std::set<u32>{0, 1}));
  EXPECT_EQ(d.nefs, d.nefs_Q4 + d.nefs_T3);
  EXPECT_DOUBLE_EQ(d.area, 4.0);
  EXPECT_NEAR(d.area_Q4 + d.area_T3, 4.0, 1e-12);
}

TEST_F(SubdomainRoute, RingAroundAGridMeetsItAlongTheInnerLoop) {
  // The square [0, 3]^2 with the hard loop of [1, 2]^2 inside: a four-sided inner square
  // and a ring whose boundary is two loops.
  boundary_builder b;
  b.chain({{0, 0}, {3, 0}, {3, 3}, {0, 3}, {0, 0}}, {12, 12, 12, 12});
  b.end_of_boundary();
  b.chain({{1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}}, {4, 4, 4, 4});
  const domain dm = b.build("ring around a square", 9.0);
  run_result r;
  run_assembly(dm, r);
  EXPECT_EQ(texts_equal_to(r.log, "(grid mesh)\n"), 1u);
}

TEST_F(SubdomainRoute, QuadDominantAssemblyIsOrderedQuadranglesFirst) {
  // Each square has an odd boundary, so triangles remain in both; the sort moves the
  // second square's quadrangles ahead of the first square's triangles, and colours,
  // qualities and node-to-element entries move along (the checkers see the entries; the
  // colours are checked against where the elements lie).
  const domain dm = two_squares(4, 3, 3);
  run_result r;
  run_assembly(dm, r, [](settings_type& s) { s.all_quad_flag = false; });
  const data_type& d = r.data;
  EXPECT_GT(d.nefs_T3, 0u);
  bool reordered = false;  // a colour-1 element ahead of a colour-0 one
  for (std::size_t e = 0; e < d.connectM.cols(); ++e) {
    const u32 k = d.connectM(3, e) == NONE ? 3 : 4;
    double x = 0.0;
    for (u32 i = 0; i < k; ++i) x += d.pos(0, d.connectM(i, e));
    EXPECT_EQ(d.colors[e], x / k < 1.0 ? 0u : 1u) << "element " << e;
    if (d.colors[e] == 0 && e > 0 && d.colors[e - 1] == 1) reordered = true;
  }
  EXPECT_TRUE(reordered);
}

TEST_F(SubdomainRoute, AllQuadSubdomainsAssembleIntoAnAllQuadMesh) {
  // An even boundary in each square, with more nodes on the interface than on the sides
  // across from it, so neither square is a grid: both go through the all-quad conversion.
  boundary_builder b;
  b.chain({{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1}, {0, 0}}, {4, 4, 4, 4, 4, 2});
  b.end_of_boundary();
  b.chain({{1, 0}, {1, 1}}, {6});
  const domain dm = b.build("two squares, uneven sides", 2.0);
  run_result r;
  run_assembly(dm, r);
  EXPECT_EQ(r.data.nefs_T3, 0u);
  EXPECT_EQ(r.data.nefs_Q4, r.data.nefs);
  EXPECT_GT(r.data.nefs, 0u);
}

TEST_F(SubdomainRoute, ProgressStaysInTheCallersWindow) {
  const domain dm = two_squares(4);
  run_result r;
  run_domain(dm, r, true, [](settings_type& s) {
    s.progress_start = 0.2;
    s.progress_range = 0.3;
  });
  ASSERT_EQ(r.data.error_code, 0);
  ASSERT_FALSE(r.log.progress.empty());
  for (const double v : r.log.progress) {
    EXPECT_GE(v, 0.2);
    EXPECT_LE(v, 0.5 + 1e-12);
  }
  EXPECT_DOUBLE_EQ(r.log.progress.back(), 0.5);
}

// Progress values in the order they come, each run's after its "Initialization.\n".
struct run_windows {
  std::vector<std::vector<double>> runs;
};
void window_text(void* p, std::uint32_t, const char* text) {
  if (std::string(text) == "Initialization.\n") static_cast<run_windows*>(p)->runs.emplace_back();
}
bool window_progress(void* p, double v) {
  run_windows& w = *static_cast<run_windows*>(p);
  if (!w.runs.empty()) w.runs.back().push_back(v);
  return false;
}

TEST_F(SubdomainRoute, EachSubdomainRunsInItsShareOfTheProgress) {
  mesher m;
  m.settings.split_subdomains_flag = true;
  run_windows w;
  m.settings.display_hdl = &window_text;
  m.settings.interrupt_hdl = &window_progress;
  m.settings.pass_thru = &w;
  data_type d = square_beside_l().data;
  m.run(d);
  ASSERT_EQ(d.error_code, 0);
  ASSERT_EQ(w.runs.size(), 3u);
  for (const double v : w.runs[0]) EXPECT_EQ(v, 0.0) << "first pass";
  const double lo[] = {0.0, 0.5}, hi[] = {0.5, 1.0};
  for (int k = 0; k < 2; ++k) {
    ASSERT_FALSE(w.runs[k + 1].empty());
    for (const double v : w.runs[k + 1]) {
      EXPECT_GE(v, lo[k]) << "sub-domain " << k;
      EXPECT_LE(v, hi[k]) << "sub-domain " << k;
    }
    EXPECT_EQ(w.runs[k + 1].back(), hi[k]) << "sub-domain " << k;
  }
}

// ---- fall-back ----

TEST_F(SubdomainRoute, FailingOrPointlessRouteGivesTheOnePieceRun) {
  struct row {
    const char* what;
    domain dm;
    void (*edit)(settings_type&);
    std::size_t runs;  // runs of the run core: the first pass, the sub-domains tried, the whole
    std::int32_t error, warning;  // the outcome of the one-piece run
  };
  // Each square of the first row has an odd boundary, so its all-quad run fails with
  // triangles left (and so does the one-piece run: no all-quad mesh of a square has an odd
  // boundary); the route stops after the first square. The crossing diagonals of the
  // last row stop the first pass, which keeps the constraints strict, while the caller's
  // run without strict constraints only warns about them.
  const row rows[] = {
      {"odd sub-domain boundary", two_squares(4, 3, 3), nullptr, 3, -107, 0},
      {"a single sub-domain", square(4), nullptr, 2, 0, 0},
      {"the first pass fails", crossing_diagonals(),
       [](settings_type& s) {
         s.strict_constraints_flag = false;
         s.all_quad_flag = false;
       },
       2, 0, -13},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    run_result route, whole;
    run_domain(c.dm, route, true, c.edit);
    run_domain(c.dm, whole, false, c.edit);
    EXPECT_EQ(texts_equal_to(route.log, "Initialization.\n"), c.runs);
    EXPECT_EQ(texts_equal_to(whole.log, "Initialization.\n"), 1u);
    // Nothing of the failed route is left: no extra point, the same mesh and status.
    EXPECT_EQ(route.data.pos.cols(), whole.data.pos.cols());
    EXPECT_EQ(route.data.metrics.cols(), whole.data.metrics.cols());
    EXPECT_EQ(route.data.nods_total, whole.data.nods_total);
    EXPECT_EQ(route.data.subdomains, whole.data.subdomains);
    expect_same_result(route.data, whole.data, c.what);
    EXPECT_EQ(route.data.error_code, c.error);
    EXPECT_EQ(route.data.warning_code, c.warning);
    if (whole.data.error_code == 0) {
      // The mesh checker on the domain's boundary (a hard edge may have been discarded).
      const std::size_t outer = c.dm.boundary_edges != 0 ? c.dm.boundary_edges : c.dm.data.connectB.cols();
      const zorv::dense2D<u32> boundary = c.dm.data.connectB.sub_matrix(0, 0, 2, outer);
      const brindor_test::check_report report = check_record(route.data, boundary, outer, c.dm.area);
      EXPECT_TRUE(report.ok()) << report.text();
    }
  }
}

// ---- status merge ----

TEST(SubdomainStatusMerge, Cases) {
  struct row {
    const char* what;
    std::int32_t error, warning;          // the assembled record before
    std::int32_t sub_error, sub_warning;  // the sub-domain run's status
    std::int32_t want_error, want_warning;
    bool taken;  // the record took the run's texts
    bool stop;
  };
  const row rows[] = {
      {"no status on either side", 0, 0, 0, 0, 0, 0, true, false},
      {"a first warning", 0, 0, 0, -12, 0, -12, true, false},
      {"an error after a warning", 0, -12, -109, 0, -109, 0, true, true},
      {"a lower warning replaces", 0, -12, 0, -15, 0, -15, true, false},
      {"a higher warning does not", 0, -12, 0, -11, 0, -12, false, false},
      {"no warning keeps the warning", 0, -12, 0, 0, 0, -12, false, false},
      {"the same warning, the run's texts", 0, -12, 0, -12, 0, -12, true, false},
      {"an interruption replaces any warning", 0, -15, 0, -10, 0, -10, true, true},
      {"an error with a warning", 0, 0, -107, -13, -107, -13, true, true},
      {"an error stands", -109, 0, 0, -12, -109, 0, false, true},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    data_type d, sub;
    d.error_code = c.error;
    d.warning_code = c.warning;
    std::strcpy(d.error_name, "BEFORE");
    std::strcpy(d.error_msg, "before");
    sub.error_code = c.sub_error;
    sub.warning_code = c.sub_warning;
    std::strcpy(sub.error_name, "RUN");
    std::strcpy(sub.error_msg, "run");
    EXPECT_EQ(brindor::detail::merge_subdomain_status(d, sub), c.stop);
    EXPECT_EQ(d.error_code, c.want_error);
    EXPECT_EQ(d.warning_code, c.want_warning);
    EXPECT_STREQ(d.error_name, c.taken ? "RUN" : "BEFORE");
    EXPECT_STREQ(d.error_msg, c.taken ? "run" : "before");
  }
}

// ---- determinism and interruption ----

TEST_F(SubdomainRoute, TwoRunsAreBitwiseIdentical) {
  const domain dm = square_beside_l();
  run_result a, b;
  run_domain(dm, a);
  run_domain(dm, b);
  ASSERT_EQ(a.data.error_code, 0);
  expect_same_result(a.data, b.data, dm.name);
  EXPECT_EQ(a.log.progress, b.log.progress);
}

// The progress value past which the interrupt handler answers true.
double stop_after = 1.0;
bool stop_past_value(void* p, double v) {
  static_cast<handler_log*>(p)->progress.push_back(v);
  return v > stop_after;
}

TEST_F(SubdomainRoute, InterruptionInTheSecondSubdomainKeepsTheFirst) {
  const domain dm = square_beside_l();
  run_result full;
  run_domain(dm, full);
  ASSERT_EQ(full.data.error_code, 0);
  // The second sub-domain runs in the second half of the progress window: stopped at its
  // start (nothing of it kept) and further on (part of its mesh kept).
  for (const double at : {0.5, 0.75, 0.95}) {
    SCOPED_TRACE(at);
    stop_after = at;
    run_result cut;
    run_domain(dm, cut, true, [](settings_type& s) { s.interrupt_hdl = &stop_past_value; });
    const data_type& d = cut.data;
    EXPECT_EQ(d.error_code, 0);
    EXPECT_EQ(d.warning_code, -10);
    EXPECT_STREQ(d.error_name, "INTERRUPTION RAISED");
    EXPECT_STREQ(d.error_msg, "");
    // The first pass and both sub-domain runs, no one-piece run after them.
    EXPECT_EQ(texts_equal_to(cut.log, "Initialization.\n"), 3u);
    // The first sub-domain is there as the full run made it; what the second had when it
    // stopped carries colour 1.
    EXPECT_EQ(elements_of_color(d, 0), elements_of_color(full.data, 0));
    for (const u32 c : d.colors) EXPECT_LE(c, 1u);
    if (at > 0.5) {
      EXPECT_FALSE(elements_of_color(d, 1).empty());
    }
    brindor_test::check_options o;
    o.boundary_is_exact = false;
    const brindor_test::check_report report = check_record(d, zorv::dense2D<u32>(2, 0), 0, o);
    EXPECT_TRUE(report.ok()) << report.text();
  }
  stop_after = 1.0;
}

TEST_F(SubdomainRoute, InterruptionInTheFirstPassStopsTheRun) {
  // The first pass runs at the start of the progress window; an answer true there stops
  // the whole run, even when the handler would answer false afterwards.
  const domain dm = square_beside_l();
  for (const int call : {1, 5}) {
    SCOPED_TRACE(call);
    run_result r;
    r.log.stop_at = call;
    run_domain(dm, r);
    const data_type& d = r.data;
    EXPECT_EQ(d.error_code, 0);
    EXPECT_EQ(d.warning_code, -10);
    EXPECT_STREQ(d.error_name, "INTERRUPTION RAISED");
    EXPECT_EQ(texts_equal_to(r.log, "Initialization.\n"), 1u);
    expect_no_elements(d, "first pass interrupted");
    EXPECT_EQ(d.pos.cols(), dm.data.pos.cols());
    EXPECT_EQ(d.nods_total, dm.data.pos.cols());
    EXPECT_EQ(d.nods, 0u);
    const brindor_test::check_report report = brindor_test::check_record_figures(d);
    EXPECT_TRUE(report.ok()) << report.text();
  }
}

TEST_F(SubdomainRoute, FirstPassWarningReachesTheResult) {
  // Three outer edges given against the others: the first pass warns about the boundary's
  // orientation, which the sub-domain runs, on boundaries rebuilt from its elements, no
  // longer see.
  domain dm = two_squares(4);
  for (std::size_t j = 0; j < 3; ++j) std::swap(dm.data.connectB(0, j), dm.data.connectB(1, j));
  run_result route, whole;
  run_assembly(dm, route);
  run_domain(dm, whole, false);
  EXPECT_EQ(whole.data.warning_code, -14);
  EXPECT_EQ(route.data.warning_code, whole.data.warning_code);
  EXPECT_STREQ(route.data.error_name, whole.data.error_name);
  EXPECT_STREQ(route.data.error_msg, whole.data.error_msg);
}

}  // namespace
