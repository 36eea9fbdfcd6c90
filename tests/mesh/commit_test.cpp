// Local re-mesh commits: good patches of both stores and stars are accepted with the store
// invariants intact and the neighbours equal to a rebuild; every bad patch, and every
// commit whose allocations fail, is refused with the store exactly as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mesh/element_ops.h"
#include "mesh/mesh_store.h"
#include "mesh/patch_commit.h"
#include "mesh/random.h"
#include "pexum/vector_num.h"
#include "support/store_checker.h"

namespace {

using namespace brindor;
using brindor_test::check_neighbors_against_rebuild;
using brindor_test::check_store;
using brindor_test::snapshot;
constexpr std::uint32_t NONE = 0xFFFFFFFFu;

template <unsigned R>
using element = std::array<std::uint32_t, R>;

// A store over a grid of nx x ny nodes at integer positions (node (i, j) = j nx + i), with
// metric (1, 0, 1). Triangle store: each cell (i, j), index c = j (nx - 1) + i, gives the
// triangles 2c = (a, b, c) and 2c + 1 = (a, c, d), a its lower left corner. Quad store: each
// cell gives the quadrangle (a, b, c, d), except the cells listed as split, which give the
// two triangles. Elements take colour `color(cell)`.
template <unsigned R>
std::unique_ptr<mesh_store<R>> make_grid(unsigned nx, unsigned ny, const std::vector<unsigned>& split_cells = {},
                                         std::function<std::uint32_t(unsigned)> color = nullptr) {
  auto s = std::make_unique<mesh_store<R>>();
  const double metric[3] = {1.0, 0.0, 1.0};
  for (unsigned j = 0; j < ny; ++j)
    for (unsigned i = 0; i < nx; ++i) {
      const double p[2] = {double(i), double(j)};
      if constexpr (R == 3)
        add_node_T3(*s, p, metric);
      else
        add_node_Q4(*s, p, metric);
    }
  unsigned cell = 0;
  for (unsigned j = 0; j + 1 < ny; ++j)
    for (unsigned i = 0; i + 1 < nx; ++i, ++cell) {
      const std::uint32_t a = j * nx + i, b = a + 1, c = a + nx + 1, d = a + nx;
      const std::uint32_t col = color ? color(cell) : 0u;
      if constexpr (R == 3) {
        const std::uint32_t t0[3] = {a, b, c}, t1[3] = {a, c, d};
        new_element_T3(*s, t0, col, 0.5);
        new_element_T3(*s, t1, col, 0.5);
      } else if (std::find(split_cells.begin(), split_cells.end(), cell) != split_cells.end()) {
        const std::uint32_t t0[4] = {a, b, c, NONE}, t1[4] = {a, c, d, NONE};
        new_element_Q4(*s, t0, col, 0.5);
        new_element_Q4(*s, t1, col, 0.5);
      } else {
        const std::uint32_t q[4] = {a, b, c, d};
        new_element_Q4(*s, q, col, 0.5);
      }
    }
  if constexpr (R == 3) {
    EXPECT_TRUE(build_neighbors_T3(*s));
    build_node_elements_T3(*s);
  } else {
    EXPECT_TRUE(build_neighbors_Q4(*s));
    build_node_elements_Q4(*s);
  }
  return s;
}

template <unsigned R>
std::uint32_t add_point(mesh_store<R>& s, double x, double y) {
  const double p[2] = {x, y}, metric[3] = {1.0, 0.0, 1.0};
  if constexpr (R == 3)
    return add_node_T3(s, p, metric);
  else
    return add_node_Q4(s, p, metric);
}

zorv::dense1D<unsigned> ids_of(const std::vector<std::uint32_t>& v) {
  zorv::dense1D<unsigned> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i];
  return out;
}

template <unsigned R>
zorv::dense2D<unsigned> columns_of(const std::vector<element<R>>& v) {
  zorv::dense2D<unsigned> out(R, v.size());
  for (std::size_t j = 0; j < v.size(); ++j)
    for (unsigned k = 0; k < R; ++k) out(k, j) = v[j][k];
  return out;
}

std::vector<std::uint32_t> values(const zorv::dense1D<unsigned>& v) { return {v.begin(), v.end()}; }

std::pair<zorv::dense1D<unsigned>, zorv::dense2D<unsigned>> patch_input_T3(const std::vector<std::uint32_t>& old_ids,
                                                                           const std::vector<element<3>>& elements) {
  return {ids_of(old_ids), columns_of<3>(elements)};
}

// A patch commit of either store with one quality per new element (0.25, 0.5, ...).
template <unsigned R>
bool commit(mesh_store<R>& s, const std::vector<std::uint32_t>& old_ids, const std::vector<element<R>>& elements,
            zorv::dense1D<unsigned>& out, std::size_t quality_count) {
  zorv::dense1D<double> q(quality_count);
  for (std::size_t i = 0; i < quality_count; ++i) q[i] = 0.25 * double(i + 1);
  if constexpr (R == 3)
    return commit_patch_T3(s, ids_of(old_ids), columns_of<R>(elements), q, out);
  else
    return commit_patch_mixed(s, ids_of(old_ids), columns_of<R>(elements), q, out);
}
template <unsigned R>
bool commit(mesh_store<R>& s, const std::vector<std::uint32_t>& old_ids, const std::vector<element<R>>& elements,
            zorv::dense1D<unsigned>& out) {
  return commit<R>(s, old_ids, elements, out, elements.size());
}

template <unsigned R>
void expect_sound(const mesh_store<R>& s) {
  const auto report = check_store(s);
  EXPECT_TRUE(report.ok()) << report.text();
  const auto rebuilt = check_neighbors_against_rebuild(s);
  EXPECT_TRUE(rebuilt.ok()) << rebuilt.text();
}

// True when element e holds exactly the given nodes in this cyclic order.
template <unsigned R>
bool holds(const mesh_store<R>& s, std::uint32_t e, const element<R>& nodes) {
  for (unsigned k = 0; k < R; ++k)
    if (s.element_nodes(e)[k] != nodes[k]) return false;
  return true;
}

// ---- triangle store, 4 x 4 nodes: cell (1, 1) holds triangles 8 = (5, 6, 10) and
// 9 = (5, 10, 9); the corner cell (0, 0) holds 0 = (0, 1, 5) and 1 = (0, 5, 4). ----

TEST(CommitPatchT3, DiagonalSwapReusesBothSlots) {
  auto s = make_grid<3>(4, 4);
  s->current_tag = 3;
  const std::uint32_t below = s->neighbors.matrix(2, 8), right = s->neighbors.matrix(0, 8);
  const std::uint32_t above = s->neighbors.matrix(0, 9), left = s->neighbors.matrix(1, 9);
  zorv::dense1D<unsigned> out;
  ASSERT_TRUE(commit<3>(*s, {8, 9}, {{5, 6, 9}, {6, 10, 9}}, out));
  EXPECT_EQ(values(out), (std::vector<std::uint32_t>{8, 9}));
  EXPECT_TRUE(holds<3>(*s, 8, {5, 6, 9}));
  EXPECT_TRUE(holds<3>(*s, 9, {6, 10, 9}));
  // (5, 6, 9): side 2 (5, 6) faces the cell below, side 0 (6, 9) the other new triangle,
  // side 1 (9, 5) the cell on the left; (6, 10, 9): side 2 (6, 10) right, side 0 above.
  EXPECT_EQ(s->neighbors.matrix(2, 8), below);
  EXPECT_EQ(s->neighbors.matrix(0, 8), 9u);
  EXPECT_EQ(s->neighbors.matrix(1, 8), left);
  EXPECT_EQ(s->neighbors.matrix(2, 9), right);
  EXPECT_EQ(s->neighbors.matrix(0, 9), above);
  EXPECT_EQ(s->neighbors.matrix(1, 9), 8u);
  EXPECT_EQ(s->qualities[8], 0.25);
  EXPECT_EQ(s->qualities[9], 0.5);
  EXPECT_EQ(s->element_tag[8], 3u);
  EXPECT_EQ(s->element_tag[9], 3u);
  expect_sound(*s);
}

TEST(CommitPatchT3, SplitIntoThreeAndMergeBack) {
  auto s = make_grid<3>(4, 4, {}, [](unsigned cell) { return cell == 4 ? 7u : 1u; });
  const std::uint32_t v = add_point(*s, 1.6, 1.3);
  zorv::dense1D<unsigned> out;
  ASSERT_TRUE(commit<3>(*s, {8}, {{5, 6, v}, {6, 10, v}, {10, 5, v}}, out));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], 8u);  // the old slot holds the first new triangle
  const std::uint32_t second = out[1], third = out[2];
  EXPECT_EQ(second, 18u);
  EXPECT_EQ(third, 19u);
  EXPECT_EQ(s->colors[second], 7u);  // fresh slots take the first old element's colour
  EXPECT_EQ(s->colors[third], 7u);
  EXPECT_EQ(s->qualities[third], 0.75);
  EXPECT_NE(s->node_element[v], NONE);
  expect_sound(*s);

  // Three old triangles replaced by one: two slots go, and the inner node, held only by
  // them, is left without an element.
  ASSERT_TRUE(commit<3>(*s, {second, 8, third}, {{5, 6, 10}}, out));
  EXPECT_EQ(values(out), (std::vector<std::uint32_t>{second}));
  EXPECT_TRUE(s->is_free_element(8));
  EXPECT_TRUE(s->is_free_element(third));
  EXPECT_EQ(s->colors[8], store_ids::FREE_SLOT);
  EXPECT_EQ(s->node_element[v], NONE);
  expect_sound(*s);

  // The freed slots are handed out again, last freed first.
  const std::uint32_t w = add_point(*s, 1.7, 2.3);
  const std::uint32_t upper = s->neighbors.matrix(0, 9);  // the triangle above cell (1, 1)
  ASSERT_NE(upper, NONE);
  const std::uint32_t* un = s->element_nodes(upper);
  const element<3> split_a = {un[0], un[1], w}, split_b = {un[1], un[2], w}, split_c = {un[2], un[0], w};
  ASSERT_TRUE(commit<3>(*s, {upper}, {split_a, split_b, split_c}, out));
  EXPECT_EQ(values(out), (std::vector<std::uint32_t>{upper, third, 8}));
  expect_sound(*s);
}

TEST(CommitPatchT3, EdgeSplitAndBoundaryPatch) {
  auto s = make_grid<3>(4, 4);
  const std::uint32_t v = add_point(*s, 1.5, 1.5);
  zorv::dense1D<unsigned> out;
  ASSERT_TRUE(commit<3>(*s, {8, 9}, {{5, 6, v}, {6, 10, v}, {10, 9, v}, {9, 5, v}}, out));
  EXPECT_EQ(out.size(), 4u);
  expect_sound(*s);
  // A swap in the corner cell: the sides on the mesh boundary stay without neighbour.
  ASSERT_TRUE(commit<3>(*s, {0, 1}, {{0, 1, 4}, {1, 5, 4}}, out));
  EXPECT_EQ(s->neighbors.matrix(2, 0), NONE);  // (0, 1)
  EXPECT_EQ(s->neighbors.matrix(1, 0), NONE);  // (4, 0)
  expect_sound(*s);
  // The same elements again: nothing changes but qualities and tags.
  const auto before = snapshot(*s);
  ASSERT_TRUE(commit<3>(*s, {0, 1}, {{0, 1, 4}, {1, 5, 4}}, out));
  EXPECT_EQ(snapshot(*s).neighbors, before.neighbors);
  EXPECT_EQ(snapshot(*s).connectivity, before.connectivity);
  expect_sound(*s);
}

TEST(CommitPatchT3, ReusedSlotsKeepTheirColour) {
  // Each cell its own colour: triangle 9 = (5, 10, 9) of cell 4 and the triangle of cell 3
  // across their common side (9, 5).
  auto s = make_grid<3>(4, 4, {}, [](unsigned cell) { return cell; });
  const std::uint32_t left = s->neighbors.matrix(1, 9);
  ASSERT_NE(left, NONE);
  ASSERT_NE(s->colors[left], s->colors[9]);
  // left = (4, 5, 9) of cell 3 and 9 = (5, 10, 9): swap their common side (5, 9) for (4, 10).
  ASSERT_TRUE(holds<3>(*s, left, {4, 5, 9}));
  const std::uint32_t c9 = s->colors[9], cl = s->colors[left];
  zorv::dense1D<unsigned> out;
  ASSERT_TRUE(commit<3>(*s, {9, left}, {{4, 5, 10}, {4, 10, 9}}, out));
  EXPECT_EQ(s->colors[9], c9);
  EXPECT_EQ(s->colors[left], cl);
  expect_sound(*s);
}

// Every bad patch is refused with the store unchanged. Nodes 16 and 17 are two extra
// nodes at the centre of cell (1, 1); node 18 is a freed node.
TEST(CommitPatchT3, BadPatchesAreRefusedWithTheStoreUnchanged) {
  struct bad_case {
    const char* what;
    std::vector<std::uint32_t> old_ids;
    std::vector<element<3>> elements;
    std::size_t qualities;  // NONE: one per element
  };
  const std::size_t ONE_EACH = NONE;
  const bad_case cases[] = {
      {"no new element for an outside side", {8, 9}, {{5, 6, 10}}, ONE_EACH},
      {"new patch with an inner crack", {8, 9}, {{5, 6, 16}, {6, 10, 16}, {10, 9, 16}, {9, 5, 17}}, ONE_EACH},
      {"new element outside the old patch", {8, 9}, {{5, 6, 10}, {5, 10, 9}, {6, 7, 11}}, ONE_EACH},
      {"old id twice", {8, 8}, {{5, 6, 10}}, ONE_EACH},
      {"old id that is no element", {8, 1000}, {{5, 6, 10}}, ONE_EACH},
      {"duplicate new element", {8, 9}, {{5, 6, 10}, {5, 6, 10}, {5, 10, 9}}, ONE_EACH},
      {"repeated node", {8, 9}, {{5, 6, 10}, {5, 10, 5}}, ONE_EACH},
      {"node beyond the slots", {8, 9}, {{5, 6, 99}, {6, 10, 99}, {10, 9, 99}, {9, 5, 99}}, ONE_EACH},
      {"freed node", {8, 9}, {{5, 6, 18}, {6, 10, 18}, {10, 9, 18}, {9, 5, 18}}, ONE_EACH},
      {"side twice in one direction", {8, 9}, {{5, 6, 10}, {10, 5, 9}}, ONE_EACH},
      {"element meeting one element across two sides", {8}, {{5, 6, 10}, {5, 10, 6}}, ONE_EACH},
      // The ball of node 5 without triangle 8 = (5, 6, 10), re-meshed with 8 flipped over
      // its side (6, 10) and a fan from node 0: the outline matches, but the flipped
      // triangle would face 8 across both of 8's sides at node 5.
      {"new triangle facing an outside triangle twice",
       {0, 1, 3, 6, 9},
       {{6, 5, 10}, {0, 1, 6}, {0, 6, 10}, {0, 10, 9}, {0, 9, 4}},
       ONE_EACH},
      {"too few qualities", {8, 9}, {{5, 6, 9}, {6, 10, 9}}, 1},
      {"no old element", {}, {{5, 6, 10}}, ONE_EACH},
      {"no new element", {8}, {}, ONE_EACH},
  };
  for (const bad_case& c : cases) {
    auto s = make_grid<3>(4, 4);
    add_point(*s, 1.5, 1.5);
    add_point(*s, 1.5, 1.5);
    remove_node(*s, add_point(*s, 1.2, 1.2));
    const auto before = snapshot(*s);
    zorv::dense1D<unsigned> out;
    const std::size_t nq = c.qualities == ONE_EACH ? c.elements.size() : c.qualities;
    EXPECT_FALSE(commit<3>(*s, c.old_ids, c.elements, out, nq)) << c.what;
    EXPECT_TRUE(snapshot(*s) == before) << c.what;
  }
}

// The ring of triangles round triangle 8 replaced by a fan over its outer loop alone: the
// new patch would cover triangle 8 and leave it linked to removed slots.
TEST(CommitPatchT3, PatchDroppingAnInnerOutlineIsRefused) {
  auto s = make_grid<3>(4, 4);
  std::vector<std::uint32_t> ring;
  for (std::uint32_t e = 0; e < s->element_slots(); ++e) {
    const unsigned* c = s->element_nodes(e);
    if (e != 8 && (std::find(c, c + 3, 5u) != c + 3 || std::find(c, c + 3, 6u) != c + 3 ||
                   std::find(c, c + 3, 10u) != c + 3))
      ring.push_back(e);
  }
  // The outer loop: the ring's outline sides that do not face triangle 8, chained.
  std::map<std::uint32_t, std::uint32_t> next;
  for (const std::uint32_t e : ring)
    for (unsigned k = 0; k < 3; ++k) {
      const std::uint32_t f = s->neighbors.matrix(k, e);
      if (f == 8 || std::find(ring.begin(), ring.end(), f) != ring.end()) continue;
      const unsigned* c = s->element_nodes(e);
      next[c[(k + 1) % 3]] = c[(k + 2) % 3];
    }
  std::vector<std::uint32_t> loop = {next.begin()->first};
  while (next[loop.back()] != loop.front()) loop.push_back(next[loop.back()]);
  ASSERT_EQ(loop.size(), next.size());
  std::vector<element<3>> fan;
  for (std::size_t i = 1; i + 1 < loop.size(); ++i) fan.push_back({loop[0], loop[i], loop[i + 1]});
  const auto before = snapshot(*s);
  zorv::dense1D<unsigned> out;
  EXPECT_FALSE(commit<3>(*s, ring, fan, out));
  EXPECT_TRUE(snapshot(*s) == before);
}

TEST(CommitPatchT3, InconsistentInputsAreRefused) {
  // Two old triangles sharing a side in the same direction.
  {
    auto s = std::make_unique<mesh_store_T3>();
    add_point(*s, 0.0, 0.0);
    add_point(*s, 1.0, 0.0);
    add_point(*s, 0.0, 1.0);
    add_point(*s, -1.0, 1.0);
    const std::uint32_t t0[3] = {0, 1, 2}, t1[3] = {2, 0, 3};  // both run 2 -> 0
    new_element_T3(*s, t0, 0, 0.5);
    new_element_T3(*s, t1, 0, 0.5);
    const auto before = snapshot(*s);
    zorv::dense1D<unsigned> out;
    EXPECT_FALSE(commit<3>(*s, {0, 1}, {{0, 1, 2}, {0, 2, 3}}, out));
    EXPECT_TRUE(snapshot(*s) == before);
  }
  // An outside element that names the patch across a side with other nodes.
  {
    auto s = make_grid<3>(4, 4);
    const std::uint32_t below = s->neighbors.matrix(2, 8);
    ASSERT_NE(below, NONE);
    unsigned facing = 0;
    while (s->neighbors.matrix(facing, below) != 8) ++facing;
    s->neighbors.matrix(facing, below) = NONE;
    s->neighbors.matrix((facing + 1) % 3, below) = 8;  // a side with other nodes
    const auto before = snapshot(*s);
    zorv::dense1D<unsigned> out;
    EXPECT_FALSE(commit<3>(*s, {8, 9}, {{5, 6, 9}, {6, 10, 9}}, out));
    EXPECT_TRUE(snapshot(*s) == before);
  }
  // The output list sharing the old ids' storage.
  {
    auto s = make_grid<3>(4, 4);
    const auto before = snapshot(*s);
    zorv::dense1D<unsigned> old_ids = ids_of({8, 9});
    zorv::dense1D<double> q(2, 0.5);
    EXPECT_FALSE(commit_patch_T3(*s, old_ids, columns_of<3>({{5, 6, 9}, {6, 10, 9}}), q, old_ids));
    EXPECT_TRUE(snapshot(*s) == before);
  }
}

// ---- quad store, 4 x 4 nodes, cell 4 = (1, 1) split into triangles ----

TEST(CommitPatchMixed, MergeSplitAndChecked) {
  auto s = make_grid<4>(4, 4, {4});
  // Elements: cells 0..3 quads 0..3, cell 4 triangles 4 = (5, 6, 10) and 5 = (5, 10, 9),
  // cells 5..8 quads 6..9.
  ASSERT_TRUE(holds<4>(*s, 4, {5, 6, 10, NONE}));
  zorv::dense1D<unsigned> out;
  ASSERT_TRUE(commit<4>(*s, {4, 5}, {{5, 6, 10, 9}}, out));
  EXPECT_EQ(values(out), (std::vector<std::uint32_t>{4}));
  EXPECT_TRUE(s->is_free_element(5));
  expect_sound(*s);
  // Split a quadrangle into two triangles: the second takes the slot freed last.
  ASSERT_TRUE(commit<4>(*s, {0}, {{0, 1, 5, NONE}, {0, 5, 4, NONE}}, out));
  EXPECT_EQ(values(out), (std::vector<std::uint32_t>{0, 5}));
  expect_sound(*s);
  // The checked variant stores the shape qualities it computed.
  ASSERT_TRUE(commit_patch_checked_mixed(*s, ids_of({0, 5}), columns_of<4>({{0, 1, 5, 4}}), out));
  EXPECT_EQ(values(out), (std::vector<std::uint32_t>{0}));
  ASSERT_EQ(s->spare_qualities.size(), 1u);
  EXPECT_GT(s->spare_qualities[0], 0.99);  // a unit square in the unit metric
  EXPECT_EQ(s->qualities[0], s->spare_qualities[0]);
  expect_sound(*s);
}

TEST(CommitPatchMixed, BadPatchesAreRefusedWithTheStoreUnchanged) {
  struct bad_case {
    const char* what;
    std::vector<std::uint32_t> old_ids;
    std::vector<element<4>> elements;
    bool checked;
  };
  const bad_case cases[] = {
      {"quadrangle repeating a node", {4, 5}, {{5, 6, 10, 5}}, false},
      {"outline mismatch", {4, 5}, {{5, 6, 10, NONE}}, false},
      {"two quadrangles for one outline side", {3, 4, 5}, {{4, 5, 9, 8}, {5, 6, 10, 9}, {4, 5, 10, 9}}, false},
      // Cells 0 and 1 as (0, 1, 2, 6) and (0, 6, 5, 4): the first is flat at node 1.
      {"flat quadrangle in the checked variant", {0, 1}, {{0, 1, 2, 6}, {0, 6, 5, 4}}, true},
      {"clockwise quadrangle in the checked variant", {0}, {{0, 4, 5, 1}}, true},
  };
  for (const bad_case& c : cases) {
    auto s = make_grid<4>(4, 4, {4});
    const auto before = snapshot(*s);
    zorv::dense1D<unsigned> out;
    const bool ok = c.checked ? commit_patch_checked_mixed(*s, ids_of(c.old_ids), columns_of<4>(c.elements), out)
                              : commit<4>(*s, c.old_ids, c.elements, out);
    EXPECT_FALSE(ok) << c.what;
    EXPECT_TRUE(snapshot(*s) == before) << c.what;
  }
  // The flat patch has the right outline: without the quality check it is accepted.
  auto s = make_grid<4>(4, 4, {4});
  zorv::dense1D<unsigned> out;
  EXPECT_TRUE(commit<4>(*s, {0, 1}, {{0, 1, 2, 6}, {0, 6, 5, 4}}, out));
  expect_sound(*s);
}

// ---- the star ----

// The cavity's outline codes 3e + k in element and side order: the sides whose neighbour
// is not a cavity triangle.
std::vector<std::uint64_t> outline_codes(const mesh_store_T3& s, const std::vector<std::uint32_t>& cavity) {
  std::vector<std::uint64_t> codes;
  for (const std::uint32_t e : cavity)
    for (unsigned k = 0; k < 3; ++k)
      if (std::find(cavity.begin(), cavity.end(), s.neighbors.matrix(k, e)) == cavity.end())
        codes.push_back(3 * std::uint64_t(e) + k);
  return codes;
}

bool star(mesh_store_T3& s, std::vector<std::uint32_t>& cavity, const std::vector<std::uint64_t>& codes,
          std::uint32_t node, std::size_t quality_count) {
  zorv::dense1D<unsigned> elements = ids_of(cavity);
  zorv::dense1D<std::uint64_t> boundary(codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) boundary[i] = codes[i];
  zorv::dense1D<double> q(quality_count, 0.75);
  const bool ok = commit_star_T3(s, elements, boundary, node, q);
  cavity = values(elements);
  return ok;
}

// The triangles holding any of the given nodes, in slot order.
std::vector<std::uint32_t> ball_of(const mesh_store_T3& s, std::initializer_list<std::uint32_t> nodes) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t e = 0; e < s.element_slots(); ++e) {
    const unsigned* c = s.element_nodes(e);
    for (const std::uint32_t v : nodes)
      if (std::find(c, c + 3, v) != c + 3) {
        out.push_back(e);
        break;
      }
  }
  return out;
}

TEST(CommitStar, FillsInteriorAndBoundaryCavities) {
  auto s = make_grid<3>(4, 4);
  // The two triangles of cell (1, 1) round a node at its centre: four triangles.
  std::uint32_t v = add_point(*s, 1.5, 1.5);
  std::vector<std::uint32_t> cavity = {8, 9};
  std::vector<std::uint64_t> codes = outline_codes(*s, cavity);
  ASSERT_EQ(codes.size(), 4u);
  ASSERT_TRUE(star(*s, cavity, codes, v, codes.size()));
  EXPECT_EQ(cavity, (std::vector<std::uint32_t>{8, 9, 18, 19}));
  for (const std::uint32_t e : cavity) {
    EXPECT_EQ(s->element_nodes(e)[0], v);
    EXPECT_EQ(s->qualities[e], 0.75);
  }
  EXPECT_EQ(s->node_element[v], 19u);
  expect_sound(*s);
  // A cavity touching the mesh boundary: the triangle on the boundary side has no side-0
  // neighbour.
  v = add_point(*s, 0.6, 0.2);
  cavity = {0};
  codes = outline_codes(*s, cavity);
  ASSERT_TRUE(star(*s, cavity, codes, v, 3));
  ASSERT_EQ(cavity.size(), 3u);
  EXPECT_EQ(s->neighbors.matrix(0, cavity[2]), NONE);  // code 2: the side (0, 1)
  expect_sound(*s);
}

TEST(CommitStar, EnclosedNodesLoseTheirElement) {
  auto s = make_grid<3>(4, 4);
  // Every triangle at the interior nodes 5 and 6: ten triangles, eight outline sides (two
  // of them on the mesh boundary).
  std::vector<std::uint32_t> cavity = ball_of(*s, {5, 6});
  ASSERT_EQ(cavity.size(), 10u);
  const std::vector<std::uint32_t> old = cavity;
  const std::vector<std::uint64_t> codes = outline_codes(*s, cavity);
  ASSERT_EQ(codes.size(), 8u);
  const std::uint32_t v = add_point(*s, 1.5, 1.4);
  ASSERT_TRUE(star(*s, cavity, codes, v, codes.size()));
  EXPECT_EQ(cavity, std::vector<std::uint32_t>(old.begin(), old.begin() + 8));
  EXPECT_TRUE(s->is_free_element(old[8]));
  EXPECT_TRUE(s->is_free_element(old[9]));
  EXPECT_EQ(s->node_element[5], NONE);
  EXPECT_EQ(s->node_element[6], NONE);
  expect_sound(*s);
}

TEST(CommitStar, BadStarsAreRefusedWithTheStoreUnchanged) {
  struct bad_case {
    const char* what;
    std::vector<std::uint32_t> cavity;
    std::function<void(std::vector<std::uint64_t>&)> edit;  // on the outline codes
    std::uint32_t node;                                     // 16 is the new node
    std::size_t qualities;                                  // NONE: one per code
  };
  const std::size_t ONE_EACH = NONE;
  auto keep = [](std::vector<std::uint64_t>&) {};
  const bad_case cases[] = {
      {"outline side missing", {8, 9}, [](auto& c) { c.pop_back(); }, 16, ONE_EACH},
      {"code twice", {8, 9}, [](auto& c) { c.back() = c.front(); }, 16, ONE_EACH},
      {"code of an inner side", {8, 9}, [](auto& c) { c.back() = 3 * 8 + 1; }, 16, ONE_EACH},
      {"code of a triangle outside the cavity", {8, 9}, [](auto& c) { c.back() = 3 * 10 + 0; }, 16, ONE_EACH},
      {"cavity triangle twice", {8, 9, 9}, keep, 16, ONE_EACH},
      {"node on the outline", {8, 9}, keep, 10, ONE_EACH},
      {"node beyond the slots", {8, 9}, keep, 99, ONE_EACH},
      {"too few qualities", {8, 9}, keep, 16, 2},
      // Two cavities sharing node 10: the sides at the new node do not pair strictly.
      {"outlines meeting at a node", {8, 9, 16, 17}, keep, 16, ONE_EACH},
      // Two cavities apart: each outline closes, but not as one loop round the node.
      {"outline in two loops", {0, 1, 16, 17}, keep, 16, ONE_EACH},
  };
  for (const bad_case& c : cases) {
    auto s = make_grid<3>(4, 4);
    add_point(*s, 1.5, 1.5);
    std::vector<std::uint32_t> unique_cavity = c.cavity;
    unique_cavity.erase(std::unique(unique_cavity.begin(), unique_cavity.end()), unique_cavity.end());
    std::vector<std::uint64_t> codes = outline_codes(*s, unique_cavity);
    c.edit(codes);
    const auto before = snapshot(*s);
    std::vector<std::uint32_t> cavity = c.cavity;
    const std::size_t nq = c.qualities == ONE_EACH ? codes.size() : c.qualities;
    EXPECT_FALSE(star(*s, cavity, codes, c.node, nq)) << c.what;
    EXPECT_TRUE(snapshot(*s) == before) << c.what;
    EXPECT_EQ(cavity, c.cavity) << c.what;  // the element list is left as given
  }
}

// ---- random sequences ----

// True when some live triangle has the side (a, b) in either direction.
bool has_edge(const mesh_store_T3& s, std::uint32_t a, std::uint32_t b) {
  for (std::uint32_t e = 0; e < s.element_slots(); ++e) {
    if (s.is_free_element(e)) continue;
    const unsigned* c = s.element_nodes(e);
    if (std::find(c, c + 3, a) != c + 3 && std::find(c, c + 3, b) != c + 3) return true;
  }
  return false;
}

// Random swaps, 1-to-3 splits, their 3-to-1 inverses and node replacements by a star,
// with the invariants and a neighbour rebuild checked after every commit.
TEST(CommitSequence, RandomCommitsKeepTheStoreSound) {
  auto s = make_grid<3>(7, 7);
  mt19937_engine rng;
  std::vector<std::uint32_t> centres;  // nodes made by splits, each held by three triangles
  int committed = 0;
  for (int step = 0; step < 400; ++step) {
    std::uint32_t e = rng() % s->element_slots();
    if (s->is_free_element(e)) continue;
    const unsigned* n = s->element_nodes(e);
    zorv::dense1D<unsigned> out;
    bool ok = false;
    switch (rng() % 4) {
      case 0: {  // swap the side k of e with the neighbour across it
        const unsigned k = rng() % 3;
        const std::uint32_t f = s->neighbors.matrix(k, e);
        if (f == NONE) continue;
        const std::uint32_t p = n[k], a = n[(k + 1) % 3], b = n[(k + 2) % 3];
        const unsigned* fn = s->element_nodes(f);
        std::uint32_t q = NONE;
        for (unsigned j = 0; j < 3; ++j)
          if (fn[j] != a && fn[j] != b) q = fn[j];
        if (q == NONE || has_edge(*s, p, q)) continue;
        ok = commit<3>(*s, {e, f}, {{p, a, q}, {p, q, b}}, out);
        break;
      }
      case 1: {  // split e round a new node
        const std::uint32_t v = add_point(*s, 0.0, 0.0);
        ok = commit<3>(*s, {e}, {{n[0], n[1], v}, {n[1], n[2], v}, {n[2], n[0], v}}, out);
        if (ok) centres.push_back(v);
        break;
      }
      case 2: {  // merge the three triangles round a split centre
        if (centres.empty()) continue;
        const std::uint32_t v = centres.back();
        std::vector<std::uint32_t> ball;
        std::vector<std::uint32_t> ring;  // the node after v in each triangle, with the one after it
        for (std::uint32_t t = 0; t < s->element_slots(); ++t) {
          if (s->is_free_element(t)) continue;
          const unsigned* c = s->element_nodes(t);
          for (unsigned j = 0; j < 3; ++j)
            if (c[j] == v) {
              ball.push_back(t);
              ring.push_back(c[(j + 1) % 3]);
              ring.push_back(c[(j + 2) % 3]);
            }
        }
        if (ball.size() != 3) {
          centres.pop_back();  // a swap has changed its ball
          continue;
        }
        // The outer triangle (x, y, z) with the ball's outer sides (x, y), (y, z), (z, x).
        const std::uint32_t x = ring[0], y = ring[1];
        std::uint32_t z = NONE;
        for (std::size_t i = 0; i < ring.size(); i += 2)
          if (ring[i] == y) z = ring[i + 1];
        ok = commit<3>(*s, ball, {{x, y, z}}, out);
        EXPECT_TRUE(ok) << "merge at step " << step;
        if (ok) {
          EXPECT_EQ(s->node_element[v], NONE);
          remove_node(*s, v);
          centres.pop_back();
        }
        break;
      }
      default: {  // replace an inner node of e by a star round a new node
        const std::uint32_t old_node = n[rng() % 3];
        std::vector<std::uint32_t> cavity;
        for (std::uint32_t t = 0; t < s->element_slots(); ++t) {
          if (s->is_free_element(t)) continue;
          const unsigned* c = s->element_nodes(t);
          if (std::find(c, c + 3, old_node) != c + 3) cavity.push_back(t);
        }
        const std::vector<std::uint64_t> codes = outline_codes(*s, cavity);
        const std::uint32_t v = add_point(*s, 0.0, 0.0);
        ok = star(*s, cavity, codes, v, codes.size());
        EXPECT_TRUE(ok) << "star at step " << step;
        // An inner node is enclosed and freed; a node on the mesh boundary lies on the
        // outline and stays.
        if (ok && s->node_element[old_node] == NONE) {
          remove_node(*s, old_node);
          std::replace(centres.begin(), centres.end(), old_node, v);
        } else if (!ok) {
          remove_node(*s, v);
        }
        break;
      }
    }
    if (ok) ++committed;
    // The commits are topological (every new centre at the origin): areas mean nothing.
    brindor_test::store_check_options topology_only;
    topology_only.counter_clockwise = false;
    const auto report = check_store(*s, topology_only);
    ASSERT_TRUE(report.ok()) << "step " << step << ": " << report.text();
    const auto rebuilt = check_neighbors_against_rebuild(*s);
    ASSERT_TRUE(rebuilt.ok()) << "step " << step << ": " << rebuilt.text();
  }
  EXPECT_GT(committed, 200);
}

// A commit like the one before it allocates nothing: the scratch keeps its storage.
TEST(CommitSequence, SteadyStateCommitsAllocateNothing) {
  auto s = make_grid<3>(4, 4);
  const auto swap = patch_input_T3({8, 9}, {{5, 6, 9}, {6, 10, 9}});
  const auto back = patch_input_T3({8, 9}, {{5, 6, 10}, {5, 10, 9}});
  zorv::dense1D<unsigned> out;
  ASSERT_TRUE(commit_patch_T3(*s, swap.first, swap.second, zorv::dense1D<double>(2, 0.5), out));
  const zorv::dense1D<double> q(2, 0.5);
  const std::uint64_t before = zorv::pexum::allocation_count();
  ASSERT_TRUE(commit_patch_T3(*s, back.first, back.second, q, out));
  ASSERT_TRUE(commit_patch_T3(*s, swap.first, swap.second, q, out));
  EXPECT_EQ(zorv::pexum::allocation_count(), before);
  expect_sound(*s);
}

// ---- running out of memory ----

// The inputs of one commit, built before any allocation is made to fail.
struct commit_input {
  zorv::dense1D<unsigned> old_ids, out;
  zorv::dense2D<unsigned> elements;
  zorv::dense1D<double> qualities;
  zorv::dense1D<std::uint64_t> boundary;
};

template <unsigned R>
commit_input patch_input(const std::vector<std::uint32_t>& old_ids, const std::vector<element<R>>& elements) {
  commit_input in;
  in.old_ids = ids_of(old_ids);
  in.elements = columns_of<R>(elements);
  in.qualities = zorv::dense1D<double>(elements.size(), 0.5);
  return in;
}

// Fails the k-th allocation of a commit for k = 1, 2, ... until the commit no longer meets
// the failure: a refused commit leaves the store as it was, an accepted one sound.
template <class Build, class Run>
void sweep_allocation_failures(const char* what, Build build, Run run) {
  for (std::uint64_t k = 1;; ++k) {
    ASSERT_LT(k, 200u) << what;
    auto s = build();
    commit_input in = run(*s, nullptr);  // inputs only
    const auto before = snapshot(*s);
    const std::uint64_t start = zorv::pexum::allocation_count();
    zorv::pexum::fail_allocation_at(k);
    bool ok = false;
    run(*s, &ok, std::move(in));
    const bool reached = zorv::pexum::allocation_count() - start >= k;
    zorv::pexum::clear_allocation_failure();
    if (ok)
      expect_sound(*s);
    else
      EXPECT_TRUE(snapshot(*s) == before) << what << ", allocation " << k;
    if (!reached) {
      EXPECT_TRUE(ok) << what << " refused without a failed allocation";
      break;
    }
  }
}

TEST(CommitMemory, FailedAllocationsLeaveTheStoreUnchanged) {
  auto grid3 = [] {
    auto s = make_grid<3>(4, 4);
    add_point(*s, 1.5, 1.5);
    return s;
  };
  auto grid4 = [] { return make_grid<4>(4, 4, {4}); };
  // Each runner builds its inputs when asked (ok null), else runs the commit on them.
  auto edge_split = [](mesh_store_T3& s, bool* ok, commit_input in = {}) {
    if (!ok) return patch_input<3>({8, 9}, {{5, 6, 16}, {6, 10, 16}, {10, 9, 16}, {9, 5, 16}});
    *ok = commit_patch_T3(s, in.old_ids, in.elements, in.qualities, in.out);
    return in;
  };
  auto swap = [](mesh_store_T3& s, bool* ok, commit_input in = {}) {
    if (!ok) return patch_input<3>({8, 9}, {{5, 6, 9}, {6, 10, 9}});
    *ok = commit_patch_T3(s, in.old_ids, in.elements, in.qualities, in.out);
    return in;
  };
  auto mixed_split = [](mesh_store_Q4& s, bool* ok, commit_input in = {}) {
    if (!ok) return patch_input<4>({0}, {{0, 1, 5, NONE}, {0, 5, 4, NONE}});
    *ok = commit_patch_mixed(s, in.old_ids, in.elements, in.qualities, in.out);
    return in;
  };
  auto checked_merge = [](mesh_store_Q4& s, bool* ok, commit_input in = {}) {
    if (!ok) return patch_input<4>({4, 5}, {{5, 6, 10, 9}});
    *ok = commit_patch_checked_mixed(s, in.old_ids, in.elements, in.out);
    return in;
  };
  auto star_fill = [](mesh_store_T3& s, bool* ok, commit_input in = {}) {
    if (!ok) {
      commit_input fresh;
      fresh.old_ids = ids_of({8, 9});
      const std::vector<std::uint64_t> codes = outline_codes(s, {8, 9});
      fresh.boundary = zorv::dense1D<std::uint64_t>(codes.size());
      for (std::size_t i = 0; i < codes.size(); ++i) fresh.boundary[i] = codes[i];
      fresh.qualities = zorv::dense1D<double>(codes.size(), 0.5);
      return fresh;
    }
    *ok = commit_star_T3(s, in.old_ids, in.boundary, 16, in.qualities);
    return in;
  };
  sweep_allocation_failures("edge split", grid3, edge_split);
  sweep_allocation_failures("swap", grid3, swap);
  sweep_allocation_failures("mixed split", grid4, mixed_split);
  sweep_allocation_failures("checked merge", grid4, checked_merge);
  sweep_allocation_failures("star", grid3, star_fill);
}

}  // namespace
