// Sub-domain colouring over boundary triangulations (a square either way round, a square
// with a hole under the three rules, an inner square given twice, two adjacent squares, a
// loop of mixed directions), and the convex hull of point clouds with the colouring of the
// box region.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "kernel_test_util.h"
#include "brindor/progress_bar.h"
#include "mesh/hard_entity_marker.h"
#include "mesh/topology.h"

namespace {

using namespace kernel_test;
using edge_list = std::vector<std::array<std::uint32_t, 2>>;

// Appends the nodes of the loop through the corners (counter-clockwise when ccw) with n
// segments per side, and its edges in the loop's direction.
void add_square_loop(cloud& nodes, edge_list& edges, double x0, double y0, double side, unsigned n, bool ccw) {
  // Captured before any push, so the loop can join a cloud that already holds nodes: its edges are
  // numbered from here, not from 0.
  const std::uint32_t first = std::uint32_t(nodes.size());
  const double cx[4] = {x0, x0 + side, x0 + side, x0}, cy[4] = {y0, y0, y0 + side, y0 + side};
  // Each side contributes its starting corner and n - 1 points after it. Since t stops short of 1,
  // the far corner is left to the next side and no node is doubled: n = 10 gives 40 nodes.
  for (int c = 0; c < 4; ++c)
    for (unsigned i = 0; i < n; ++i) {
      const double t = double(i) / n;
      nodes.push_back({cx[c] + t * (cx[(c + 1) % 4] - cx[c]), cy[c] + t * (cy[(c + 1) % 4] - cy[c])});
    }
  const std::uint32_t m = 4 * n;
  for (std::uint32_t i = 0; i < m; ++i) {
    // The modulo closes the loop: with m = 40 the last edge joins first + 39 back to first.
    const std::uint32_t a = first + i, b = first + (i + 1) % m;
    // Only the edges are reversed for a clockwise loop. The nodes keep their counter-clockwise
    // numbering in both cases.
    edges.push_back(ccw ? std::array<std::uint32_t, 2>{a, b} : std::array<std::uint32_t, 2>{b, a});
  }
}

// The kernel on the boundary nodes (box factor 3, 1 % ring points), every hard edge
// present afterwards.
void triangulate_boundary(durmont::Delaunay_T3& k, const cloud& nodes, const edge_list& edges) {
  durmont::mesher::data_type d = record_of(nodes);
  brindor::clear_kernel_T3(k);
  brindor::clear_mesh_store_T3(k);
  ASSERT_TRUE(brindor::add_nodes_T3(k, d.pos, d.metrics));
  zorv::dense2D<std::uint32_t> connectB(2, edges.size());
  for (std::size_t j = 0; j < edges.size(); ++j) connectB(0, j) = edges[j][0], connectB(1, j) = edges[j][1];
  brindor::mark_edges(k.hard_marks, connectB, true);
  zorv::dense1D<unsigned> list(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) list[i] = unsigned(i);
  // The box starts inverted, beyond any coordinate used here, so that it holds nothing until the
  // nodes are taken in.
  double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
  brindor::bounding_box_of_nodes(k.pos.matrix, list.data(), list.data() + list.size(), lo, hi);
  auto root = zorv::progress_bar::make(1, 0.0, 1.0);
  auto task = brindor::task_T3::make_root(k.settings, root, d);
  // The ring count is truncated to an integer: 40 nodes give 0.4 and so 0, as do the 64 and 69
  // nodes of the larger domains in the table.
  brindor::init_delaunay_T3(k, list, lo, hi, 3.0, std::uint64_t(0.01 * double(nodes.size())), task);
  ASSERT_EQ(d.error_code, 0);
  ASSERT_TRUE(check_kernel_mesh(k).ok());
  // The colouring relies on the hard edges to separate regions. A missing one would show up later
  // as a wrong region count, so it is reported here by its node numbers.
  for (const auto& e : edges) {
    zorv::dense1D<unsigned> found;
    brindor::elements_of_edge_T3(k, e[0], e[1], found);
    ASSERT_FALSE(found.empty()) << "edge " << e[0] << "-" << e[1] << " missing";
  }
}

struct probe {
  double x, y;
  std::uint32_t colour;
};

// One domain with its expected results: regions is the count returned by the colouring, subdomains
// the count left after numbering under the rule, and orientation is 1 for a counter-clockwise
// outer loop, -1 for a clockwise one and 0 for mixed directions.
struct colouring_case {
  const char* name;
  std::function<void(cloud&, edge_list&)> domain;
  std::uint32_t rule;
  std::uint32_t regions;
  std::uint32_t subdomains;
  std::int32_t orientation;
  std::vector<probe> probes;
};

constexpr std::uint32_t OUT = brindor::store_ids::NO_SUBDOMAIN;

TEST(SubdomainColouring, TableOfDomains) {
  const auto square = [](bool ccw) {
    return [ccw](cloud& n, edge_list& e) { add_square_loop(n, e, 0, 0, 1, 10, ccw); };
  };
  // The two loops share one spacing, 3 / 12 = 1 / 4 = 0.25, which keeps the node density even
  // between the outer side and the hole.
  const auto holed = [](bool hole_ccw) {
    return [hole_ccw](cloud& n, edge_list& e) {
      add_square_loop(n, e, 0, 0, 3, 12, true);
      add_square_loop(n, e, 1, 1, 1, 4, hole_ccw);
    };
  };
  const auto twice = [](cloud& n, edge_list& e) {
    add_square_loop(n, e, 0, 0, 3, 12, true);
    const std::size_t before = e.size();
    add_square_loop(n, e, 1, 1, 1, 4, true);
    // The end is fixed before the loop because each push lengthens e. The 16 inner edges are thus
    // followed by 16 reversed copies on the same nodes, and the inner square has no single
    // direction.
    for (std::size_t j = before, end = e.size(); j < end; ++j) e.push_back({e[j][1], e[j][0]});
  };
  // The shared side can agree with the counter-clockwise boundary of one square only: upwards
  // suits the left one, downwards the right one. Both directions must still give two sub-domains.
  const auto adjacent = [](bool shared_up) {
    return [shared_up](cloud& n, edge_list& e) {
      // The rectangle [0, 2] x [0, 1] with 10 segments per unit, and the shared side x = 1.
      for (int i = 0; i < 20; ++i) n.push_back({0.1 * i, 0.0});
      for (int i = 0; i < 10; ++i) n.push_back({2.0, 0.1 * i});
      for (int i = 0; i < 20; ++i) n.push_back({2.0 - 0.1 * i, 1.0});
      for (int i = 0; i < 10; ++i) n.push_back({0.0, 1.0 - 0.1 * i});
      // Nodes 0-19 lie on the bottom, 20-29 on the right, 30-49 on the top and 50-59 on the left,
      // so the 60 edges run counter-clockwise.
      for (std::uint32_t i = 0; i < 60; ++i) e.push_back({i, (i + 1) % 60});
      for (int i = 1; i < 10; ++i) n.push_back({1.0, 0.1 * i});
      // Node 10 is (1, 0) and node 40 is (1, 1). With nodes 60-68 between them the chain has 11
      // nodes and 10 edges, and it reuses the rectangle's nodes at both ends.
      std::vector<std::uint32_t> chain = {10};
      for (std::uint32_t i = 60; i < 69; ++i) chain.push_back(i);
      chain.push_back(40);
      for (std::size_t i = 0; i + 1 < chain.size(); ++i)
        e.push_back(shared_up ? std::array<std::uint32_t, 2>{chain[i], chain[i + 1]}
                              : std::array<std::uint32_t, 2>{chain[i + 1], chain[i]});
    };
  };
  const auto mixed = [](cloud& n, edge_list& e) {
    add_square_loop(n, e, 0, 0, 1, 10, true);
    // One edge out of 40 now runs against the others, enough for the expected orientation to be 0
    // while the square itself is still coloured.
    std::swap(e[3][0], e[3][1]);
  };
  // The exterior is not counted as a region. The clockwise hole separates the rules: it is a
  // region each time, but only rule 1 numbers it as a sub-domain. Under rule 0 the direction
  // matters, as the same hole given counter-clockwise becomes sub-domain 1.
  const colouring_case cases[] = {
      {"square counter-clockwise", square(true), 0, 1, 1, 1, {{0.5, 0.5, 0}, {1.5, 0.5, OUT}}},
      {"square clockwise", square(false), 0, 1, 1, -1, {{0.5, 0.5, 0}, {-0.5, 0.5, OUT}}},
      {"hole clockwise, rule 0", holed(false), 0, 2, 1, 1, {{0.5, 0.5, 0}, {1.5, 1.5, OUT}}},
      {"hole clockwise, rule 1", holed(false), 1, 2, 2, 1, {{0.5, 0.5, 0}, {1.5, 1.5, 1}}},
      {"hole clockwise, rule 2", holed(false), 2, 2, 1, 1, {{0.5, 0.5, 0}, {1.5, 1.5, OUT}}},
      {"both loops counter-clockwise, rule 0", holed(true), 0, 2, 2, 1, {{0.5, 0.5, 0}, {1.5, 1.5, 1}}},
      {"inner square given twice, rule 0", twice, 0, 2, 2, 1, {{0.5, 0.5, 0}, {1.5, 1.5, 1}}},
      {"inner square given twice, rule 1", twice, 1, 2, 2, 1, {{0.5, 0.5, 0}, {1.5, 1.5, 1}}},
      {"inner square given twice, rule 2", twice, 2, 2, 2, 1, {{0.5, 0.5, 0}, {1.5, 1.5, 1}}},
      {"two adjacent squares, shared side up", adjacent(true), 0, 2, 2, 1, {{0.5, 0.5, 0}, {1.5, 0.5, 1}}},
      {"two adjacent squares, shared side down", adjacent(false), 0, 2, 2, 1, {{0.5, 0.5, 0}, {1.5, 0.5, 1}}},
      {"two adjacent squares, rule 2", adjacent(false), 2, 2, 2, 1, {{0.5, 0.5, 0}, {1.5, 0.5, 1}}},
      {"outer loop of mixed directions", mixed, 0, 1, 1, 0, {{0.5, 0.5, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud nodes;
    edge_list edges;
    c.domain(nodes, edges);
    durmont::Delaunay_T3 k;
    triangulate_boundary(k, nodes, edges);
    // A failed ASSERT inside the helper returns from the helper only, so the test has to stop here
    // itself before it colours an incomplete mesh.
    if (HasFatalFailure()) return;
    std::uint32_t count = brindor::colour_subdomains_T3(k);
    EXPECT_EQ(count, c.regions);
    std::int32_t orientation = 0;
    // The count goes in as the number of regions and comes back as the number of sub-domains: 2
    // becomes 1 for the clockwise hole under rule 0.
    brindor::number_subdomains_T3(k, count, c.rule, orientation);
    EXPECT_EQ(count, c.subdomains);
    EXPECT_EQ(orientation, c.orientation);
    for (const auto& p : c.probes) {
      // Slightly off the symmetry lines, where triangle sides may lie.
      const std::uint32_t e = triangle_at(k, p.x + 0.013, p.y + 0.007);
      // Probes outside the domain must find a triangle too, because the mesh covers the enlarged
      // box. The fatal check also keeps NONE from being used as an index below.
      ASSERT_NE(e, NONE);
      EXPECT_EQ(k.colors[e], p.colour) << "at " << p.x << ", " << p.y;
    }
    // Every live triangle is outside or of a sub-domain below the count.
    for (std::size_t e = 0; e < k.element_slots(); ++e)
      EXPECT_TRUE(k.colors[e] == OUT || k.colors[e] < count) << "triangle " << e << " colour " << k.colors[e];
  }
}

TEST(SubdomainColouring, NoHardEdgeLeavesEverythingOutside) {
  durmont::Delaunay_T3 k;
  auto d = record_of(uniform_cloud(50));
  ASSERT_EQ(durmont::triangulate_nodes_T3(k, d), 0);
  // The triangulation has already coloured the cloud's own triangles 0, as BoxRegionColouring
  // checks, so this call has to overwrite those colours as well as return 0.
  EXPECT_EQ(brindor::colour_subdomains_T3(k), 0u);
  for (std::size_t e = 0; e < k.element_slots(); ++e) EXPECT_EQ(k.colors[e], OUT);
}

// Andrew's monotone chain: the strict hull's vertices.
std::set<std::uint32_t> reference_hull(const cloud& c) {
  std::vector<std::uint32_t> ids(c.size());
  for (std::uint32_t i = 0; i < ids.size(); ++i) ids[i] = i;
  std::sort(ids.begin(), ids.end(), [&](auto a, auto b) { return c[a] < c[b]; });
  // Positive when o, a, b turn left, zero when they are collinear.
  auto cross = [&](auto o, auto a, auto b) {
    return (c[a][0] - c[o][0]) * (c[b][1] - c[o][1]) - (c[a][1] - c[o][1]) * (c[b][0] - c[o][0]);
  };
  std::vector<std::uint32_t> h(2 * ids.size());
  std::size_t k = 0;
  // Lower chain, from left to right. Popping on zero as well as on right turns drops nodes inside
  // a straight side. The cloud must not be empty, or the start index of the second pass would
  // wrap.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], ids[i]) <= 0) --k;
    h[k++] = ids[i];
  }
  // Upper chain, from right to left. The bound t keeps this pass from popping the rightmost node
  // or anything of the lower chain.
  for (std::size_t i = ids.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && cross(h[k - 2], h[k - 1], ids[i - 1]) <= 0) --k;
    h[k++] = ids[i - 1];
  }
  // The second pass ends on the leftmost node, which is already h[0], so the last entry is left
  // out.
  return std::set<std::uint32_t>(h.begin(), h.begin() + std::ptrdiff_t(k - 1));
}

// The hull edges as a node sequence, checked to be one closed chain.
std::vector<std::uint32_t> chain_of(const zorv::dense2D<unsigned>& edges) {
  std::vector<std::uint32_t> chain;
  for (std::size_t j = 0; j < edges.cols(); ++j) {
    if (j > 0) {
      EXPECT_EQ(edges(0, j), edges(1, j - 1));
    }
    chain.push_back(edges(0, j));
  }
  if (edges.cols() > 0) {
    EXPECT_EQ(edges(1, edges.cols() - 1), edges(0, 0));
  }
  return chain;
}

// Shoelace sum, negative for a clockwise chain: the unit square walked clockwise gives -1.
double signed_area(const cloud& c, const std::vector<std::uint32_t>& chain) {
  double a = 0;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const auto& p = c[chain[i]];
    const auto& q = c[chain[(i + 1) % chain.size()]];
    a += p[0] * q[1] - q[0] * p[1];
  }
  return 0.5 * a;
}

TEST(ConvexHull, CasesOfTheCloud) {
  struct hull_case {
    const char* name;
    cloud nodes;
    std::size_t edges;
  };
  const hull_case cases[] = {
      {"3 x 3 grid keeps the side midpoints", grid_cloud(3, 3), 8},
      {"three nodes give no edge", {{0, 0}, {1, 0}, {0, 1}}, 0},
      {"square corners", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    durmont::Delaunay_T3 k;
    auto d = record_of(c.nodes);
    ASSERT_EQ(durmont::triangulate_nodes_T3(k, d), 0);
    zorv::dense2D<unsigned> edges;
    brindor::convex_hull_edges_T3(k, std::uint32_t(c.nodes.size()), edges);
    ASSERT_EQ(edges.cols(), c.edges);
    // Without edges the chain is empty, and chain[0] below would be out of range.
    if (c.edges == 0) continue;
    const auto chain = chain_of(edges);
    EXPECT_EQ(c.nodes[chain[0]][0], 0.0);  // starts at a leftmost node
    std::set<std::uint32_t> distinct(chain.begin(), chain.end());
    EXPECT_EQ(distinct.size(), c.edges);
    if (c.edges == 4) {
      EXPECT_LT(signed_area(c.nodes, chain), 0.0);  // clockwise
    }
  }
}

TEST(ConvexHull, RandomCloudsMatchTheReferenceHull) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const cloud c = uniform_cloud(400, seed);
    durmont::Delaunay_T3 k;
    auto d = record_of(c);
    ASSERT_EQ(durmont::triangulate_nodes_T3(k, d), 0);
    zorv::dense2D<unsigned> edges;
    brindor::convex_hull_edges_T3(k, std::uint32_t(c.size()), edges);
    const auto chain = chain_of(edges);
    EXPECT_EQ(std::set<std::uint32_t>(chain.begin(), chain.end()), reference_hull(c));
    // The set comparison hides a node visited twice, so the length is compared too. Equality with
    // the strict reference hull also needs a cloud with no node lying inside a hull side, unlike
    // the 3 x 3 grid above.
    EXPECT_EQ(chain.size(), reference_hull(c).size());
  }
}

TEST(ConvexHull, BoxRegionColouring) {
  durmont::Delaunay_T3 k;
  auto d = record_of({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}});
  ASSERT_EQ(durmont::triangulate_nodes_T3(k, d), 0);
  std::size_t inside = 0;
  for (std::size_t e = 0; e < k.element_slots(); ++e) inside += k.colors[e] == 0;
  // The centre node splits the square into four triangles. Those between the square and the box
  // must be neither coloured 0 nor exported to connectM.
  EXPECT_EQ(inside, 4u);
  EXPECT_EQ(d.connectM.cols(), 4u);
  EXPECT_EQ(k.colors[triangle_at(k, 0.51, 0.2)], 0u);
  EXPECT_EQ(k.colors[triangle_at(k, 0.51, -0.2)], OUT);
}

}  // namespace
