// Boundary and colour-interface edge tables and the unique-edge iterators: the listed
// pairs and their orientation, the table append rules, the exact last-in-first-out order
// of the iterators, dead elements, and full coverage on random mixed meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "mesh/boundary_edges.h"
#include "mesh/element_ops.h"
#include "mesh/random.h"
#include "mesh/unique_edges.h"
#include "pexum/vector_num.h"

namespace {

using namespace brindor;
constexpr std::uint32_t NONE = 0xFFFFFFFFu;
constexpr std::uint32_t FREE_SLOT = 0xFFFFFFFEu;
using pair_list = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// An element table of `rows` rows, one column per element (missing ids NONE), with its
// neighbour table from strict side pairing.
struct mesh_tables {
  zorv::dense2D<unsigned> conn, neigh;
  mesh_tables(std::size_t rows, const std::vector<std::vector<std::uint32_t>>& elements)
      : conn(rows, elements.size(), NONE) {
    for (std::size_t e = 0; e < elements.size(); ++e)
      for (std::size_t k = 0; k < elements[e].size(); ++k) conn(k, e) = elements[e][k];
    if (rows == 3) {
      EXPECT_EQ(compute_neighbors_T3(conn, neigh), NEIGHBORS_OK);
    } else {
      // Pair the sides of a four-row table by brute force.
      neigh = zorv::dense2D<unsigned>(rows, elements.size(), NONE);
      for (std::size_t e = 0; e < conn.cols(); ++e)
        for (unsigned k = 0; k < sides(e); ++k)
          for (std::size_t f = 0; f < conn.cols(); ++f)
            for (unsigned j = 0; j < sides(f); ++j)
              if (side(f, j) == std::make_pair(side(e, k).second, side(e, k).first)) neigh(k, e) = unsigned(f);
    }
  }
  unsigned sides(std::size_t e) const { return conn.rows() == 4 && conn(3, e) != NONE ? 4 : 3; }
  std::pair<std::uint32_t, std::uint32_t> side(std::size_t e, unsigned k) const {
    if (sides(e) == 4) return {conn(k, e), conn((k + 1) % 4, e)};
    return {conn((k + 1) % 3, e), conn((k + 2) % 3, e)};
  }
};

pair_list pairs_of(const zorv::dense2D<unsigned>& table) {
  pair_list out;
  for (std::size_t j = 0; j < table.cols(); ++j) out.emplace_back(table(0, j), table(1, j));
  return out;
}

zorv::dense1D<unsigned> colors_of(std::initializer_list<std::uint32_t> list) {
  zorv::dense1D<unsigned> c(list.size());
  std::size_t i = 0;
  for (const std::uint32_t v : list) c[i++] = v;
  return c;
}

// Every edge an iterator hands out, in order.
template <unsigned R>
pair_list iterate(const mesh_tables& m, bool report_all, const zorv::dense1D<unsigned>& colors) {
  unique_edge_iterator<R> it(m.conn, m.neigh, report_all, colors);
  pair_list out;
  durev::edge2 e;
  while (it.next(e)) out.emplace_back(e.a, e.b);
  EXPECT_FALSE(it.next(e));  // stays over
  return out;
}

// Two triangles T0 = (0, 1, 2) and T1 = (1, 3, 2) sharing the side (1, 2).
mesh_tables two_triangles() { return mesh_tables(3, {{0, 1, 2}, {1, 3, 2}}); }

// ---- edge tables ----

TEST(BoundaryEdges, TwoTrianglesGiveTheFourOuterEdges) {
  const mesh_tables m = two_triangles();
  zorv::dense2D<unsigned> table;
  ASSERT_EQ(get_boundary_edges_T3(m.conn, m.neigh, table), EDGE_TABLE_OK);
  EXPECT_EQ(pairs_of(table), (pair_list{{2, 0}, {0, 1}, {3, 2}, {1, 3}}));
}

TEST(BoundaryEdges, MixedTableUsesBothSideRules) {
  // A quadrangle (0, 1, 4, 3) and the triangle (1, 2, 4) on its right.
  const mesh_tables m(4, {{0, 1, 4, 3}, {1, 2, 4, NONE}});
  ASSERT_EQ(m.neigh(1, 0), 1u);
  zorv::dense2D<unsigned> table;
  ASSERT_EQ(get_boundary_edges_mixed(m.conn, m.neigh, table), EDGE_TABLE_OK);
  EXPECT_EQ(pairs_of(table), (pair_list{{0, 1}, {4, 3}, {3, 0}, {2, 4}, {1, 2}}));
}

TEST(BoundaryEdges, AppendRules) {
  const mesh_tables m = two_triangles();
  // Appended behind the pairs already there.
  zorv::dense2D<unsigned> table(2, 1, 7u);
  ASSERT_EQ(get_boundary_edges_T3(m.conn, m.neigh, table), EDGE_TABLE_OK);
  EXPECT_EQ(pairs_of(table), (pair_list{{7, 7}, {2, 0}, {0, 1}, {3, 2}, {1, 3}}));
  // A table of another shape is refused.
  zorv::dense2D<unsigned> wrong(3, 1, 7u);
  EXPECT_EQ(get_boundary_edges_T3(m.conn, m.neigh, wrong), EDGE_TABLE_OUT_OF_MEMORY);
  EXPECT_EQ(wrong.rows(), 3u);
  EXPECT_EQ(wrong.cols(), 1u);
  // Growth that runs out of memory ends the operation; the pairs appended before stay.
  zorv::dense2D<unsigned> small(2, 4, 7u);
  ASSERT_EQ(small.col_capacity(), 4u);
  zorv::pexum::fail_allocation_at(1);
  const int code = get_boundary_edges_T3(m.conn, m.neigh, small);
  zorv::pexum::clear_allocation_failure();
  EXPECT_EQ(code, EDGE_TABLE_OUT_OF_MEMORY);
  EXPECT_EQ(small.cols(), 4u);
}

TEST(ColorInterfaces, ListedOnceFromTheLowerElementOrFromBoth) {
  // A grid of 4 x 3 nodes, cell c giving triangles 2c = (a, b, c) and 2c + 1 = (a, c, d):
  // the lower row of cells (triangles 0 to 5) has colour 1, the upper row colour 2.
  std::vector<std::vector<std::uint32_t>> tris;
  for (std::uint32_t j = 0; j < 2; ++j)
    for (std::uint32_t i = 0; i < 3; ++i) {
      const std::uint32_t a = 4 * j + i, b = a + 1, c = a + 5, d = a + 4;
      tris.push_back({a, b, c});
      tris.push_back({a, c, d});
    }
  const mesh_tables m(3, tris);
  const zorv::dense1D<unsigned> colors = colors_of({1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2});
  // Triangle 3 = (1, 6, 5) meets triangle 8 = (5, 6, 10) across (6, 5).
  ASSERT_EQ(m.neigh(0, 3), 8u);
  zorv::dense2D<unsigned> boundary, once, both;
  ASSERT_EQ(get_boundary_edges_T3(m.conn, m.neigh, boundary), EDGE_TABLE_OK);
  ASSERT_EQ(get_color_interfaces_T3(m.conn, m.neigh, colors, false, once), EDGE_TABLE_OK);
  ASSERT_EQ(get_color_interfaces_T3(m.conn, m.neigh, colors, true, both), EDGE_TABLE_OK);
  const pair_list b = pairs_of(boundary), o = pairs_of(once), t = pairs_of(both);
  auto count = [](const pair_list& l, std::pair<std::uint32_t, std::uint32_t> p) {
    return std::count(l.begin(), l.end(), p);
  };
  EXPECT_EQ(count(o, {6, 5}), 1);
  EXPECT_EQ(count(o, {5, 6}), 0);
  EXPECT_EQ(count(t, {6, 5}), 1);
  EXPECT_EQ(count(t, {5, 6}), 1);
  // Three interface sides between the rows, and every boundary edge.
  EXPECT_EQ(o.size(), b.size() + 3);
  EXPECT_EQ(t.size(), b.size() + 6);
  for (const auto& p : b) EXPECT_EQ(count(o, p), 1);
  // One colour everywhere: only the boundary.
  zorv::dense2D<unsigned> plain;
  ASSERT_EQ(get_color_interfaces_T3(m.conn, m.neigh, zorv::dense1D<unsigned>(12, 1u), true, plain), EDGE_TABLE_OK);
  EXPECT_EQ(pairs_of(plain), b);
}

TEST(ColorInterfaces, FreeSlotsHoldNoElement) {
  const mesh_tables m = two_triangles();
  zorv::dense2D<unsigned> table;
  // T1 removed: T0's side towards it counts as an interface, T1's columns are not read.
  ASSERT_EQ(get_color_interfaces_T3(m.conn, m.neigh, colors_of({0, FREE_SLOT}), true, table), EDGE_TABLE_OK);
  EXPECT_EQ(pairs_of(table), (pair_list{{1, 2}, {2, 0}, {0, 1}}));
  const mesh_tables q(4, {{0, 1, 4, 3}, {1, 2, 4, NONE}});
  zorv::dense2D<unsigned> mixed;
  ASSERT_EQ(get_color_interfaces_mixed(q.conn, q.neigh, colors_of({3, 5}), false, mixed), EDGE_TABLE_OK);
  EXPECT_EQ(pairs_of(mixed), (pair_list{{0, 1}, {1, 4}, {4, 3}, {3, 0}, {2, 4}, {1, 2}}));
}

// ---- unique-edge iterators ----

TEST(UniqueEdges, TwoTrianglesInOrder) {
  const mesh_tables m = two_triangles();
  const zorv::dense1D<unsigned> colors = colors_of({0, 0});
  // T0 pushes (0,1), (0,2), (1,2); T1, its side 1 towards T0 skipped, pushes the two edges
  // at node 3: (3,2), (3,1). Each is taken last pushed first.
  EXPECT_EQ(iterate<3>(m, true, colors), (pair_list{{1, 2}, {0, 2}, {0, 1}, {3, 1}, {3, 2}}));
  EXPECT_EQ(iterate<3>(m, false, colors), (pair_list{{1, 2}}));
}

TEST(UniqueEdges, TriangleWithTwoVisitedNeighbours) {
  // C = (0, 1, 2) last, with A across its side 0 and B across its side 1: only its side 2,
  // (n0, n1), is left.
  const mesh_tables m(3, {{2, 1, 3}, {0, 2, 4}, {0, 1, 2}});
  ASSERT_EQ(m.neigh(0, 2), 0u);
  ASSERT_EQ(m.neigh(1, 2), 1u);
  const pair_list edges = iterate<3>(m, true, colors_of({0, 0, 0}));
  ASSERT_EQ(edges.size(), 7u);
  EXPECT_EQ(edges.back(), std::make_pair(0u, 1u));
}

TEST(UniqueEdges, DeadElements) {
  const mesh_tables m = two_triangles();
  // T1 dead (removed, of no sub-domain, or beyond the colours): it is never stepped.
  for (const auto& colors : {colors_of({0, FREE_SLOT}), colors_of({0, NONE}), colors_of({0})}) {
    EXPECT_EQ(iterate<3>(m, true, colors), (pair_list{{1, 2}, {0, 2}, {0, 1}}));
    EXPECT_EQ(iterate<3>(m, false, colors), pair_list{});
  }
}

TEST(UniqueEdges, QuadrangleEdgesInOrder) {
  // Quadrangles (0, 1, 4, 3) and (1, 2, 5, 4) sharing (1, 4), and the triangle (2, 6, 5).
  const mesh_tables m(4, {{0, 1, 4, 3}, {1, 2, 5, 4}, {2, 6, 5, NONE}});
  const pair_list all = iterate<4>(m, true, colors_of({0, 0, 0}));
  EXPECT_EQ(all, (pair_list{{3, 0}, {4, 3}, {1, 4}, {0, 1}, {5, 4}, {2, 5}, {1, 2}, {6, 2}, {6, 5}}));
  EXPECT_EQ(iterate<4>(m, false, colors_of({0, 0, 0})), (pair_list{{1, 4}, {2, 5}}));
}

// Random grids of quadrangles with some cells split into triangles and some elements dead:
// with report_all every edge of a live element comes once, without it exactly the edges
// between two live elements.
TEST(UniqueEdges, CoverageOnRandomMixedMeshes) {
  mt19937_engine rng;
  for (int round = 0; round < 20; ++round) {
    const std::uint32_t nx = 3 + rng() % 6, ny = 3 + rng() % 6;
    std::vector<std::vector<std::uint32_t>> elements;
    for (std::uint32_t j = 0; j + 1 < ny; ++j)
      for (std::uint32_t i = 0; i + 1 < nx; ++i) {
        const std::uint32_t a = j * nx + i, b = a + 1, c = a + nx + 1, d = a + nx;
        if (rng() % 3 == 0) {
          elements.push_back({a, b, c, NONE});
          elements.push_back({a, c, d, NONE});
        } else {
          elements.push_back({a, b, c, d});
        }
      }
    const mesh_tables m(4, elements);
    zorv::dense1D<unsigned> colors(elements.size());
    for (std::size_t e = 0; e < elements.size(); ++e) {
      const std::uint32_t r = rng() % 8;
      colors[e] = r == 0 ? FREE_SLOT : r == 1 ? NONE : r;
    }
    const auto live = [&](std::uint32_t e) { return e != NONE && colors[e] != FREE_SLOT && colors[e] != NONE; };
    std::set<std::pair<std::uint32_t, std::uint32_t>> every, between_live;
    for (std::uint32_t e = 0; e < elements.size(); ++e) {
      if (!live(e)) continue;
      for (unsigned k = 0; k < m.sides(e); ++k) {
        auto [a, b] = m.side(e, k);
        every.insert({std::min(a, b), std::max(a, b)});
        if (live(m.neigh(k, e))) between_live.insert({std::min(a, b), std::max(a, b)});
      }
    }
    for (const bool all : {true, false}) {
      const pair_list got = iterate<4>(m, all, colors);
      std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
      for (const auto& [a, b] : got) EXPECT_TRUE(seen.insert({std::min(a, b), std::max(a, b)}).second);
      EXPECT_EQ(seen, all ? every : between_live) << "round " << round;
    }
  }
}

}  // namespace
