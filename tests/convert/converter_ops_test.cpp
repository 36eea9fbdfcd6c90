// The converter's operation kinds beyond the pair merge, one small fixture per kind: the
// evaluation scores without changing the store, the application makes the element and node
// changes of its kind and leaves a valid mesh, a second application of the same candidate
// is stale, and an application whose commit is refused leaves the store as it was (node
// slots included). Then one greedy pass with every kind on jittered grids: valid, and
// bitwise the same when run twice.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "convert/converter_meshes.h"
#include "convert/converter_types.h"
#include "convert/greedy_pass_entry.h"
#include "convert/tria_to_quad_converter.h"

namespace {

using namespace brindor;
using namespace converter_test;

using quad_ids = std::array<std::uint32_t, 4>;

// The engine holding the points (metric m at every node) and the elements (a fourth id of
// NONE for a triangle), with neighbours, node links and stored qualities.
void fill_mixed(Delaunay_Q4& engine, const std::vector<point>& pts, const std::vector<quad_ids>& elements,
                const double m[3]) {
  for (const point& p : pts) {
    const double xy[2] = {p.x, p.y};
    add_node_Q4(engine, xy, m);
  }
  for (const quad_ids& e : elements) {
    const std::uint32_t ids[4] = {e[0], e[1], e[2], e[3]};
    new_element_Q4(engine, ids, 0u, 0.0);
  }
  build_node_elements_Q4(engine);
  ASSERT_TRUE(build_neighbors_Q4(engine));
  update_element_qualities_Q4(engine, false);
}

// Everything an operation may touch, as bytes.
struct store_snapshot {
  std::vector<unsigned char> bytes;
  std::size_t node_slots = 0;
  std::size_t element_slots = 0;
  bool operator==(const store_snapshot&) const = default;
};
template <class T>
void add_bytes(std::vector<unsigned char>& out, const T* p, std::size_t n) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  out.insert(out.end(), b, b + n * sizeof(T));
}
store_snapshot snapshot(const Delaunay_Q4& e) {
  store_snapshot s;
  s.node_slots = e.node_slots();
  s.element_slots = e.element_slots();
  add_bytes(s.bytes, e.pos.matrix.data(), 2 * e.node_slots());
  add_bytes(s.bytes, e.metrics.data(), 3 * e.metrics.cols());
  add_bytes(s.bytes, e.node_element.data(), e.node_element.size());
  add_bytes(s.bytes, e.pos.free_list.data(), e.pos.free_list.size());
  add_bytes(s.bytes, e.connectivity.matrix.data(), 4 * e.element_slots());
  add_bytes(s.bytes, e.neighbors.matrix.data(), 4 * e.neighbors.matrix.cols());
  add_bytes(s.bytes, e.colors.data(), e.colors.size());
  add_bytes(s.bytes, e.qualities.data(), e.qualities.size());
  add_bytes(s.bytes, e.connectivity.free_list.data(), e.connectivity.free_list.size());
  return s;
}

std::size_t live_nodes(const Delaunay_Q4& e) {
  std::vector<bool> used(e.node_slots(), false);
  for (std::size_t k = 0; k < e.element_slots(); ++k) {
    if (!is_subdomain_color(e.colors[k])) continue;
    const unsigned* c = e.element_nodes(k);
    for (unsigned i = 0; i < 4; ++i)
      if (c[i] != NONE) used[c[i]] = true;
  }
  std::size_t n = 0;
  for (const bool u : used) n += u;
  return n;
}
std::size_t live_elements(const Delaunay_Q4& e) {
  const live_counts c = count_live(e);
  return c.triangles + c.quadrangles;
}
double live_area(const Delaunay_Q4& e) {
  double a = 0.0;
  for (std::size_t k = 0; k < e.element_slots(); ++k) {
    if (!is_subdomain_color(e.colors[k])) continue;
    const unsigned* c = e.element_nodes(k);
    const unsigned n = c[3] == NONE ? 3 : 4;
    for (unsigned i = 0; i < n; ++i) {
      const unsigned j = (i + 1) % n;
      a += 0.5 * (e.pos.matrix(0, c[i]) * e.pos.matrix(1, c[j]) - e.pos.matrix(0, c[j]) * e.pos.matrix(1, c[i]));
    }
  }
  return a;
}

struct op_fixture {
  const char* name;
  op_tag kind;
  std::vector<point> pts;
  std::vector<quad_ids> elements;
  std::array<double, 3> metric;
  std::array<std::uint64_t, 3> keys;
  int element_delta;
  int node_delta;
  op_tag recorded;
  // The application's commit is made to fail by moving the first node onto the second
  // (a side of the new patch, which then holds a degenerate element).
  std::array<std::uint32_t, 2> spoil;
  std::function<void(greedy_pass_settings&)> settings = nullptr;
};

constexpr std::uint64_t U = triad::UNUSED_KEY;
const std::array<double, 3> UNIT{1.0, 0.0, 1.0};

std::vector<op_fixture> fixtures() {
  std::vector<op_fixture> v;
  // Kind 1: three thin triangles round an interior node, spokes shorter than 1.
  v.push_back({"remove_node3", op_tag::remove_node3,
               {{0, 0}, {2, 0}, {1, 1.8}, {1, 0.6}},
               {{0, 1, 3, NONE}, {1, 2, 3, NONE}, {2, 0, 3, NONE}},
               {0.25, 0.0, 0.25}, {3, U, U}, -2, -1, op_tag::remove_node3, {0, 1}});
  // Kind 2: the square cut into four triangles at its centre.
  v.push_back({"remove_node4", op_tag::remove_node4,
               {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}},
               {{0, 1, 4, NONE}, {1, 2, 4, NONE}, {2, 3, 4, NONE}, {3, 0, 4, NONE}},
               UNIT, {4, U, U}, -3, -1, op_tag::remove_node4, {0, 1}});
  // Kind 7: node 0 in one quadrangle and three triangles.
  v.push_back({"remove_node_pentagon", op_tag::remove_node_pentagon,
               {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {-1, 0}, {0, -1}},
               {{0, 1, 2, 3}, {0, 3, 4, NONE}, {0, 4, 5, NONE}, {0, 5, 1, NONE}},
               {0.81, 0.0, 0.81}, {0, U, U}, -2, -1, op_tag::remove_node_pentagon, {2, 3}});
  // Kind 3: a quadrangle and the triangle below its side 0.
  v.push_back({"remesh_pentagon", op_tag::remesh_pentagon,
               {{0, 0}, {1, 0}, {1.4, 1}, {0, 1}, {0.5, -0.9}},
               {{0, 1, 2, 3}, {1, 0, 4, NONE}},
               UNIT, {0, U, U}, 0, 0, op_tag::remesh_pentagon, {1, 2}});
  // Kind 4: two quadrangles of a bent strip sharing side 1 of the first.
  v.push_back({"remesh_hexagon", op_tag::remesh_hexagon,
               {{0, 0}, {1, -0.3}, {2, 0}, {0, 1}, {1, 1.3}, {2, 1}},
               {{0, 1, 4, 3}, {1, 2, 5, 4}},
               UNIT, {1, U, U}, 0, 0, op_tag::remesh_hexagon, {2, 5}});
  // Kind 5, templates of quadrangles only: triangles across the adjacent sides 0 and 1.
  v.push_back({"remesh_hexagon_trias", op_tag::remesh_hexagon_trias,
               {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, -0.7}, {1.7, 0.5}},
               {{0, 1, 2, 3}, {1, 0, 4, NONE}, {2, 1, 5, NONE}},
               UNIT, {0, 1, U}, -1, 0, op_tag::remesh_hexagon_trias, {0, 4},
               [](greedy_pass_settings& s) {
                 s.quads_only = true;
                 s.node_inserting = false;
               }});
  // Kind 5 applied as a centre fan (recorded as kind 6): triangles across sides 0 and 2.
  v.push_back({"centre_hexagon", op_tag::remesh_hexagon_trias,
               {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, -0.6}, {0.5, 1.6}},
               {{0, 1, 2, 3}, {1, 0, 4, NONE}, {3, 2, 5, NONE}},
               UNIT, {0, 2, U}, 0, 1, op_tag::centre_hexagon, {0, 4},
               [](greedy_pass_settings& s) { s.edge_swapping = false; }});
  // Kinds 12 and 13: four quadrangles round the edge 0-1 inside a regular hexagon.
  const std::vector<point> hexagon = {{-0.4, 0},    {0.4, 0},   {1, 0},     {0.5, 0.866},
                                      {-0.5, 0.866}, {-1, 0},   {-0.5, -0.866}, {0.5, -0.866}};
  const std::vector<quad_ids> hexagon_quads = {{0, 1, 3, 4}, {1, 7, 2, 3}, {1, 0, 6, 7}, {0, 4, 5, 6}};
  v.push_back({"remove_edge_hexagon", op_tag::remove_edge_hexagon, hexagon, hexagon_quads, UNIT, {0, U, U}, -2, -2,
               op_tag::remove_edge_hexagon, {3, 4},
               [](greedy_pass_settings& s) {
                 s.node_inserting = false;
                 s.quads_only = true;
               }});
  v.push_back({"collapse_edge_hexagon", op_tag::remove_edge_hexagon, hexagon, hexagon_quads, UNIT, {0, U, U}, -1, -1,
               op_tag::collapse_edge_hexagon, {3, 4}});
  // Kind 16: two quadrangles on the edge 0-1, three triangles at each end; an octagon.
  v.push_back({"remove_edge_octagon", op_tag::remove_edge_octagon,
               {{-0.5, 0}, {0.5, 0}, {0.5, 1}, {-0.5, 1}, {-0.5, -1}, {0.5, -1}, {-1.5, 0.6}, {-1.5, -0.6},
                {1.5, -0.6}, {1.5, 0.6}},
               {{0, 1, 2, 3}, {1, 0, 4, 5}, {0, 3, 6, NONE}, {0, 6, 7, NONE}, {0, 7, 4, NONE}, {1, 5, 8, NONE},
                {1, 8, 9, NONE}, {1, 9, 2, NONE}},
               UNIT, {0, U, U}, -5, -2, op_tag::remove_edge_octagon, {2, 3}});
  // Kinds 8 and 9: a unit square with a triangle across each side.
  const std::vector<point> star = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, -0.3}, {1.3, 0.5}, {0.5, 1.3}, {-0.3, 0.5}};
  const std::vector<quad_ids> star_elements = {
      {0, 1, 2, 3}, {1, 0, 4, NONE}, {2, 1, 5, NONE}, {3, 2, 6, NONE}, {0, 3, 7, NONE}};
  const auto templates_only = [](greedy_pass_settings& s) { s.node_inserting = false; };
  const auto fans_only = [](greedy_pass_settings& s) { s.edge_swapping = false; };
  v.push_back({"remesh_octagon_trias", op_tag::remesh_octagon_trias, star, star_elements, UNIT, {0, U, U}, -2, 0,
               op_tag::remesh_octagon_trias, {4, 1}, templates_only});
  v.push_back({"centre_octagon", op_tag::remesh_octagon_trias, star, star_elements, UNIT, {0, U, U}, -1, 1,
               op_tag::centre_octagon, {4, 1}, fans_only});
  // Kind 10: corners 0 and 2 of the unit square each in three quadrangles.
  v.push_back({"remove_diagonal_nodes", op_tag::remove_diagonal_nodes,
               {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {-0.7, -0.7}, {1.2, -0.8}, {1.7, 1.7}, {-0.2, 1.8}, {1.8, -0.2},
                {-0.8, 1.2}},
               {{0, 1, 2, 3}, {1, 0, 4, 5}, {2, 1, 8, 6}, {3, 2, 6, 7}, {0, 3, 9, 4}, {1, 5, 8, NONE}, {3, 7, 9, NONE}},
               UNIT, {0, U, U}, -2, -2, op_tag::remove_diagonal_nodes, {5, 1}, templates_only});
  // Kinds 14 and 15: two squares side by side, a triangle at the far side of each.
  const std::vector<point> pair = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 0}, {2, 1}, {-0.3, 0.5}, {2.3, 0.5}};
  const std::vector<quad_ids> pair_elements = {{0, 1, 2, 3}, {1, 4, 5, 2}, {0, 3, 6, NONE}, {5, 4, 7, NONE}};
  v.push_back({"remesh_quad_pair_octagon", op_tag::remesh_quad_pair_octagon, pair, pair_elements, UNIT, {1, 13, U}, -1,
               0, op_tag::remesh_quad_pair_octagon, {2, 3}, templates_only});
  v.push_back({"split_edge_octagon", op_tag::remesh_quad_pair_octagon, pair, pair_elements, UNIT, {1, 13, U}, 0, 1,
               op_tag::split_edge_octagon, {2, 3}, fans_only});
  // Kind 19: the unit square and the quadrangles across its sides 0 and 3 (corner 0).
  v.push_back({"patch3_to_4quads", op_tag::patch3_to_4quads,
               {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {-0.2, -1}, {0.7, -0.9}, {-0.9, 0.7}, {-1, -0.2}},
               {{0, 1, 2, 3}, {0, 4, 5, 1}, {0, 3, 6, 7}},
               UNIT, {0, U, U}, 1, 1, op_tag::patch3_to_4quads, {4, 5}});
  // Kind 20: six quadrangles round node 0 (ring nodes 1-6 at radius 1, 7-12 at 1.7).
  v.push_back({"patch6_to_7quads", op_tag::patch6_to_7quads,
               {{0, 0}, {1.000000, 0.000000}, {0.500000, 0.866025}, {-0.500000, 0.866025}, {-1.000000, 0.000000}, {-0.500000, -0.866025}, {0.500000, -0.866025}, {1.472243, -0.850000}, {1.472243, 0.850000}, {0.000000, 1.700000}, {-1.472243, 0.850000}, {-1.472243, -0.850000}, {-0.000000, -1.700000}},
               {{0, 6, 7, 1}, {0, 1, 8, 2}, {0, 2, 9, 3}, {0, 3, 10, 4}, {0, 4, 11, 5}, {0, 5, 12, 6}},
               UNIT, {0, U, U}, 1, 1, op_tag::patch6_to_7quads, {1, 8}});
  // Kind 18: a column of three unit squares, a flat triangle below and above it.
  v.push_back({"split_quad_strip", op_tag::split_quad_strip,
               {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, -1}, {1, -1}, {0.5, -1.4}, {0, 2}, {1, 2}, {0.5, 2.4}},
               {{0, 1, 2, 3}, {0, 4, 5, 1}, {3, 2, 8, 7}, {5, 4, 6, NONE}, {7, 8, 9, NONE}},
               UNIT, {0, 5, 10}, 1, 2, op_tag::split_quad_strip, {0, 4}});
  return v;
}

struct built {
  Delaunay_Q4 engine;
  greedy_pass_settings settings;
};

void build(const op_fixture& f, built& b) {
  fill_mixed(b.engine, f.pts, f.elements, f.metric.data());
  if (f.settings) f.settings(b.settings);
}

triad candidate_of(const op_fixture& f) { return triad{kind_of(f.kind), 0u, {f.keys[0], f.keys[1], f.keys[2]}}; }

TEST(ConverterOps, EvaluationLeavesTheStoreAndApplicationMakesTheKindsChange) {
  for (const op_fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    built b;
    build(f, b);
    greedy_converter g(b.engine, b.settings);
    const double area = live_area(b.engine);
    const std::size_t elements = live_elements(b.engine), nodes = live_nodes(b.engine);
    const store_snapshot before = snapshot(b.engine);

    triad t = candidate_of(f);
    const double gain = g.converter.evaluate_kind(t);
    EXPECT_GT(gain, 0.0);
    EXPECT_TRUE(snapshot(b.engine) == before);
    triad again = candidate_of(f);
    EXPECT_EQ(g.converter.evaluate_kind(again), gain);  // a trial node comes back to the same slot
    EXPECT_EQ(again.keys[2], t.keys[2]);

    zorv::dense1D<unsigned> removed, created;
    triad applied = t;
    ASSERT_TRUE(g.converter.apply_candidate(applied, removed, created));
    EXPECT_EQ(applied.kind, kind_of(f.recorded));
    EXPECT_EQ(std::ptrdiff_t(live_elements(b.engine)) - std::ptrdiff_t(elements), f.element_delta);
    EXPECT_EQ(std::ptrdiff_t(live_nodes(b.engine)) - std::ptrdiff_t(nodes), f.node_delta);
    EXPECT_EQ(std::ptrdiff_t(created.size()) - std::ptrdiff_t(removed.size()), f.element_delta);
    check_engine(b.engine, area, f.name);

    // The same candidate again: stale, nothing changes.
    const store_snapshot after = snapshot(b.engine);
    triad stale = t;
    EXPECT_FALSE(g.converter.apply_candidate(stale, removed, created));
    EXPECT_TRUE(snapshot(b.engine) == after);
  }
}

TEST(ConverterOps, RefusedCommitLeavesTheStoreAsItWas) {
  for (const op_fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    built b;
    build(f, b);
    greedy_converter g(b.engine, b.settings);
    triad t = candidate_of(f);
    ASSERT_GT(g.converter.evaluate_kind(t), 0.0);
    b.engine.pos.matrix(0, f.spoil[0]) = b.engine.pos.matrix(0, f.spoil[1]);
    b.engine.pos.matrix(1, f.spoil[0]) = b.engine.pos.matrix(1, f.spoil[1]);
    const store_snapshot before = snapshot(b.engine);
    zorv::dense1D<unsigned> removed, created;
    EXPECT_FALSE(g.converter.apply_candidate(t, removed, created));
    EXPECT_TRUE(snapshot(b.engine) == before);
    EXPECT_EQ(g.converter.applied_set.size(), 0u);
  }
}

// A locked element in the patch, or a hard node to remove, makes the gain 0.
TEST(ConverterOps, LocksAndHardNodesReject) {
  for (const op_fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    built b;
    build(f, b);
    greedy_converter g(b.engine, b.settings);
    bit_vector locked;
    ASSERT_TRUE(locked.resize(b.engine.element_slots()));
    locked.set(0);
    g.converter.locked_elements = &locked;
    triad t = candidate_of(f);
    EXPECT_EQ(g.converter.evaluate_kind(t), 0.0);
  }
}

// A node that the candidate would remove (the ball's centre, or an end of the edge, node 0
// in these fixtures) rejects it when hard or locked.
TEST(ConverterOps, HardOrLockedNodesAreNeverRemoved) {
  for (const op_fixture& f : fixtures()) {
    std::uint32_t node = NONE;
    switch (f.kind) {
      case op_tag::remove_node3:
      case op_tag::remove_node4:
      case op_tag::remove_node_pentagon:
        node = static_cast<std::uint32_t>(f.keys[0]);
        break;
      case op_tag::remove_edge_hexagon:
      case op_tag::remove_edge_octagon:
      case op_tag::remove_diagonal_nodes:
      case op_tag::patch6_to_7quads:
        node = 0;
        break;
      default:
        continue;
    }
    SCOPED_TRACE(f.name);
    for (const bool hard : {true, false}) {
      built b;
      build(f, b);
      greedy_converter g(b.engine, b.settings);
      bit_vector locked;
      if (hard) {
        ASSERT_TRUE(mark_node(b.engine.hard_marks, node));
      } else {
        ASSERT_TRUE(locked.resize(b.engine.node_slots()));
        locked.set(node);
        g.converter.locked_nodes = &locked;
      }
      const store_snapshot before = snapshot(b.engine);
      triad t = candidate_of(f);
      EXPECT_EQ(g.converter.evaluate_kind(t), 0.0);
      t.keys[2] = f.kind == op_tag::remove_node_pentagon ? 0 : t.keys[2];
      zorv::dense1D<unsigned> removed, created;
      EXPECT_FALSE(g.converter.apply_candidate(t, removed, created));
      EXPECT_TRUE(snapshot(b.engine) == before);
    }
  }
}

// Candidates generated before an application overlap or touch its patch in these small
// meshes: once it is applied they are stale, and applying them changes nothing.
TEST(ConverterOps, CandidatesOverlappingAnAppliedPatchAreStale) {
  for (const op_fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    built b;
    build(f, b);
    greedy_converter g(b.engine, b.settings);
    zorv::dense1D<triad> list;
    for (std::uint32_t e = 0; e < b.engine.element_slots(); ++e) {
      if (b.engine.element_nodes(e)[3] == NONE)
        g.converter.generate_around_tria(e, true, list);
      else
        g.converter.generate_around_quad(e, true, list);
    }
    triad t = candidate_of(f);
    ASSERT_GT(g.converter.evaluate_kind(t), 0.0);
    zorv::dense1D<unsigned> removed, created;
    ASSERT_TRUE(g.converter.apply_candidate(t, removed, created));
    const store_snapshot after = snapshot(b.engine);
    for (std::size_t i = 0; i < list.size(); ++i) {
      triad other = list[i];
      g.converter.evaluate_kind(other);  // the variant it would have chosen then
      other.stamp = 0;
      const store_snapshot before = snapshot(b.engine);
      EXPECT_FALSE(g.converter.apply_candidate(other, removed, created)) << "kind " << other.kind;
      EXPECT_TRUE(snapshot(b.engine) == before);
    }
    EXPECT_TRUE(snapshot(b.engine) == after);
  }
}

// Patches whose ring would pass a node twice score 0 and are refused: two triangles on
// adjacent sides of a quadrangle sharing their apex (kind 5), a corner of three
// quadrangles, whose two neighbours share a side (kind 19).
TEST(ConverterOps, RingsThroughANodeTwiceAreRejected) {
  struct reject_case {
    const char* name;
    op_tag kind;
    std::vector<point> pts;
    std::vector<quad_ids> elements;
    std::array<std::uint64_t, 3> keys;
  };
  const std::vector<reject_case> cases = {
      {"shared apex", op_tag::remesh_hexagon_trias,
       {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {1.5, -0.5}},
       {{0, 1, 2, 3}, {1, 0, 4, NONE}, {2, 1, 4, NONE}},
       {0, 1, U}},
      {"corner of three quadrangles", op_tag::patch3_to_4quads,
       {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {-0.7, -0.7}, {1.2, -0.8}, {-0.8, 1.2}},
       {{0, 1, 2, 3}, {1, 0, 4, 5}, {0, 3, 6, 4}},
       {0, U, U}},
  };
  for (const reject_case& c : cases) {
    SCOPED_TRACE(c.name);
    Delaunay_Q4 engine;
    fill_mixed(engine, c.pts, c.elements, UNIT.data());
    greedy_converter g(engine, greedy_pass_settings{});
    const store_snapshot before = snapshot(engine);
    triad t{kind_of(c.kind), 0u, {c.keys[0], c.keys[1], c.keys[2]}};
    EXPECT_EQ(g.converter.evaluate_kind(t), 0.0);
    for (const std::uint64_t variant : {std::uint64_t(0), std::uint64_t(18)}) {
      triad a = t;
      a.keys[2] = c.kind == op_tag::remesh_hexagon_trias ? variant : c.keys[2];
      zorv::dense1D<unsigned> removed, created;
      EXPECT_FALSE(g.converter.apply_candidate(a, removed, created));
    }
    EXPECT_TRUE(snapshot(engine) == before);
  }
}

// The node budget: an operation that adds nodes needs room and takes it, one that removes
// nodes gives it back; 4294967295 is unlimited and never changes.
TEST(ConverterOps, NodeBudgetBoundsAddedNodes) {
  const std::vector<op_fixture> all = fixtures();
  const auto find = [&all](const char* name) {
    for (const op_fixture& f : all)
      if (std::string(f.name) == name) return f;
    return all[0];
  };
  struct budget_case {
    const char* fixture;
    std::uint64_t budget;
    bool applies;
    std::uint64_t after;
  };
  for (const budget_case& c : {budget_case{"centre_hexagon", 0, false, 0}, budget_case{"centre_hexagon", 1, true, 0},
                               budget_case{"split_quad_strip", 1, false, 1}, budget_case{"split_quad_strip", 2, true, 0},
                               budget_case{"patch6_to_7quads", 3, true, 2}, budget_case{"remove_node4", 5, true, 6},
                               budget_case{"remove_edge_hexagon", 0, true, 2},
                               budget_case{"centre_hexagon", 4294967295u, true, 4294967295u}}) {
    const op_fixture f = find(c.fixture);
    SCOPED_TRACE(std::string(c.fixture) + " " + std::to_string(c.budget));
    built b;
    build(f, b);
    greedy_converter g(b.engine, b.settings);
    std::uint64_t budget = c.budget;
    g.converter.node_budget = &budget;
    triad t = candidate_of(f);
    const double gain = g.converter.evaluate_kind(t);
    EXPECT_EQ(gain > 0.0, c.applies);
    if (!c.applies) {
      // Scored without the budget, the candidate is still refused by the application.
      g.converter.node_budget = nullptr;
      t = candidate_of(f);
      ASSERT_GT(g.converter.evaluate_kind(t), 0.0);
      g.converter.node_budget = &budget;
    }
    const store_snapshot before = snapshot(b.engine);
    zorv::dense1D<unsigned> removed, created;
    EXPECT_EQ(g.converter.apply_candidate(t, removed, created), c.applies);
    if (!c.applies) {
      EXPECT_TRUE(snapshot(b.engine) == before);
    }
    EXPECT_EQ(budget, c.after);
  }
}

TEST(ConverterOps, GreedyPassWithEveryKindIsValidAndDeterministic) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    store_snapshot first;
    for (int run = 0; run < 2; ++run) {
      Delaunay_Q4 engine;
      fill_jittered_grid(engine, 9, 8, 0.25, seed);
      const double area = live_area(engine);
      const greedy_pass_result r = run_greedy_pass(engine);
      EXPECT_GT(r.applied(), 0u);
      check_engine(engine, area, "greedy pass with every kind");
      if (run == 0)
        first = snapshot(engine);
      else
        EXPECT_TRUE(snapshot(engine) == first);
    }
  }
}

}  // namespace
