// Tests of the node quadtree: the key mapping and its edge cases, insertion, removal with
// cell reuse, the tie rules, and every query against brute force on uniform, clustered,
// boundary and coincident point sets, after random inserts and removes, with and without
// filters; allocation failures during splits and merges.
#include "mesh/node_quadtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "mesh/mesh_store.h"
#include "mesh/random.h"
#include "mesh/stamp_marks.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"
#include "pexum/vector_num.h"

namespace {

using brindor::node_quadtree;
using zorv::dense1D;
using zorv::dense2D;

// In the tests below this value is the answer for "no node found", the filter entry of a detached
// node, and an id that insert() refuses.
constexpr std::uint32_t NONE = 0xFFFFFFFFu;
// Starting bound for a search. The searches read `best` as a limit and overwrite it with the
// squared distance found, so the tests set it back to this value before reusing it.
constexpr double LARGEST = std::numeric_limits<double>::max();

// Scales a 32-bit draw by 2^32, so the factor lies in [0, 1): with lo = -2 and hi = 3, a draw of
// 2147483648 gives 0.5.
double uniform(brindor::mt19937_engine& g, double lo, double hi) {
  return lo + (hi - lo) * (static_cast<double>(g()) / 4294967296.0);
}

// Column j holds point j, so a point's place in the list is its node id throughout these tests.
dense2D<double> make_positions(const std::vector<std::pair<double, double>>& pts) {
  dense2D<double> pos(2, pts.size());
  for (std::size_t j = 0; j < pts.size(); ++j) {
    pos(0, j) = pts[j].first;
    pos(1, j) = pts[j].second;
  }
  return pos;
}

struct box_t {
  double min[2];
  double max[2];
};

// The point sets of the brute-force comparisons.
enum class layout { uniform, clustered, boundary, coincident };

// Returns n points, and point i becomes node i. The coincident layout leaves `g` untouched,
// because it draws from generators of its own.
std::vector<std::pair<double, double>> make_points(layout kind, std::size_t n, brindor::mt19937_engine& g) {
  std::vector<std::pair<double, double>> pts;
  switch (kind) {
    case layout::uniform:
      // C++ leaves open which argument draws first, so x and y can swap draws between compilers.
      // The comparisons work on whatever points result and pin no coordinate.
      for (std::size_t i = 0; i < n; ++i) pts.emplace_back(uniform(g, -2.0, 3.0), uniform(g, 1.0, 2.0));
      break;
    case layout::clustered:
      // A few clusters of spread 1e-9 in a unit box: deep chains of cells.
      for (std::size_t i = 0; i < n; ++i) {
        // i % 4 also fixes i % 2, so there are four clusters and not eight: (0.1, 0.3), (0.3,
        // 0.7), (0.5, 0.3) and (0.7, 0.7). A spread of 1e-9 is only about four key units at the
        // scale of a unit box, so many nodes of a cluster share a key and some insertions are
        // refused.
        const double cx = 0.1 + 0.2 * double(i % 4);
        const double cy = 0.3 + 0.4 * double(i % 2);
        pts.emplace_back(cx + uniform(g, 0.0, 1e-9), cy + uniform(g, 0.0, 1e-9));
      }
      break;
    case layout::boundary:
      // On the edges of the box [0, 1] x [0, 1].
      for (std::size_t i = 0; i < n; ++i) {
        const double t = uniform(g, 0.0, 1.0);
        switch (i % 4) {
          case 0: pts.emplace_back(t, 0.0); break;
          case 1: pts.emplace_back(1.0, t); break;
          case 2: pts.emplace_back(t, 1.0); break;
          // 3, 11 and 19 all leave remainder 3 and so reach this branch. They put three nodes
          // exactly on (0, 0), which is as many as one key can hold.
          default: pts.emplace_back(0.0, (i == 3 || i == 11 || i == 19) ? 0.0 : t); break;  // 3 on a corner
        }
      }
      break;
    case layout::coincident:
      // Groups of three nodes at one position; one more in some groups (refused).
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t group = i / 4;
        // Seeding by group gives the four members the same two draws and so bit-identical
        // positions: nodes 8 to 11 are group 2 and use seed 9. Naming x and y separately also
        // fixes the order of the draws.
        brindor::mt19937_engine h(static_cast<std::uint32_t>(group + 7));
        const double x = uniform(h, 0.0, 1.0);
        const double y = uniform(h, 0.0, 1.0);
        pts.emplace_back(x, y);
      }
      break;
  }
  return pts;
}

// The smallest box around the points, so the extreme points lie exactly on its bounds, which the
// tree must count as inside. An empty list would leave min above max.
box_t bounds_of(const std::vector<std::pair<double, double>>& pts) {
  box_t b{{LARGEST, LARGEST}, {-LARGEST, -LARGEST}};
  for (const auto& [x, y] : pts) {
    b.min[0] = std::min(b.min[0], x);
    b.min[1] = std::min(b.min[1], y);
    b.max[0] = std::max(b.max[0], x);
    b.max[1] = std::max(b.max[1], y);
  }
  return b;
}

// Squared distance, compared with the tree's answers by exact equality. The expression must
// therefore round as the tree's own does; a rearranged formula could differ in the last bit and
// fail the tests.
double dist2(const dense2D<double>& pos, std::uint32_t id, const double p[2]) {
  const double dx = pos(0, id) - p[0];
  const double dy = pos(1, id) - p[1];
  return dx * dx + dy * dy;
}

// Brute-force nearest acceptable node among the inserted ones: (distance, lowest id).
template <class Accept>
std::pair<double, std::uint32_t> brute_nearest(const dense2D<double>& pos, const std::vector<bool>& in_tree,
                                               const double p[2], const Accept& accept) {
  // Ids are visited in ascending order and only a strictly smaller distance replaces the best, so
  // the lowest id wins a tie. With no acceptable node the id stays NONE.
  std::pair<double, std::uint32_t> best{LARGEST, NONE};
  for (std::uint32_t i = 0; i < in_tree.size(); ++i) {
    if (!in_tree[i] || !accept(i)) continue;
    const double d = dist2(pos, i, p);
    if (d < best.first) best = {d, i};
  }
  return best;
}

// Checks a nearest-node answer against brute force: same distance, and the same id when
// the nearest distance is not shared.
template <class Accept>
void expect_nearest(const dense2D<double>& pos, const std::vector<bool>& in_tree, const double p[2],
                    std::uint32_t got, double got_d, const Accept& accept, const std::string& what) {
  const auto [d, id] = brute_nearest(pos, in_tree, p, accept);
  if (id == NONE) {
    EXPECT_EQ(got, NONE) << what;
    return;
  }
  // This must come before in_tree[got], since NONE would index far past the end of the vector.
  // ASSERT returns from this helper only; the calling test goes on.
  ASSERT_NE(got, NONE) << what;
  EXPECT_TRUE(in_tree[got] && accept(got)) << what;
  // First the reported distance must belong to the reported node, then it must equal the minimum.
  // Either check alone would let a mismatched pair through.
  EXPECT_EQ(got_d, dist2(pos, got, p)) << what;
  EXPECT_EQ(got_d, d) << what << " got " << got << " want " << id;
  // Between leaves the tree settles ties by child order, not by id, so the brute-force id is
  // binding only when a single node has the minimum distance.
  std::size_t ties = 0;
  for (std::uint32_t i = 0; i < in_tree.size(); ++i)
    if (in_tree[i] && accept(i) && dist2(pos, i, p) == d) ++ties;
  if (ties == 1) {
    EXPECT_EQ(got, id) << what;
  }
}

// ---- mapping and insertion ----

TEST(NodeQuadtree, ZeroExtentBoxMapsThePointToTheMiddleKey) {
  // With no extent to scale by, the point must land in the middle of the key range: 4294967295 / 2
  // = 2147483647.5, truncated to 2147483647.
  const dense2D<double> pos = make_positions({{0.0, 0.0}});
  node_quadtree tree(pos);
  const double at[2] = {0.0, 0.0};
  tree.reinit(at, at);
  std::uint32_t key[2];
  tree.key_of(at, key);
  EXPECT_EQ(key[0], 2147483647u);
  EXPECT_EQ(key[1], 2147483647u);
  EXPECT_TRUE(tree.insert(0));
  double best = LARGEST;
  EXPECT_EQ(tree.find_closest(at, best), 0u);
  EXPECT_EQ(best, 0.0);
}

TEST(NodeQuadtree, ConstructedTreeHasTheUnitBoxAndFourCells) {
  const dense2D<double> pos = make_positions({{0.5, 0.5}});
  node_quadtree tree(pos);
  // box() lists min x, min y, max x, max y, so entry 3 is the upper y bound.
  EXPECT_EQ(tree.box()[0], 0.0);
  EXPECT_EQ(tree.box()[3], 1.0);
  // The divisor is a hair above the side length of 1, so the box spans about 0.004 less than
  // 4294967295 and its upper bound stays within 32 bits.
  EXPECT_EQ(tree.scale(), 4294967295.0 / 1.000000000001);
  EXPECT_EQ(tree.cells().cols(), 4u);
  EXPECT_TRUE(tree.empty());
}

TEST(NodeQuadtree, KeysClampAndTruncate) {
  // No positions are needed here: key_of maps coordinates, not nodes.
  const dense2D<double> pos;
  node_quadtree tree(pos);
  const double min[2] = {0.0, 0.0};
  const double max[2] = {1.0, 1.0};
  tree.reinit(min, max);
  struct case_t {
    double x;
    std::uint32_t key;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Converting a negative, NaN or too large double to a 32-bit unsigned integer is undefined in
  // C++, so the limits have to be applied before the conversion. NaN goes to the low end.
  const std::vector<case_t> cases = {{-1.0, 0},        {nan, 0}, {2.0, 0xFFFFFFFFu},
                                     {LARGEST, 0xFFFFFFFFu}, {0.5, 2147483647u}};
  for (const auto& c : cases) {
    const double p[2] = {c.x, c.x};
    std::uint32_t key[2];
    tree.key_of(p, key);
    EXPECT_EQ(key[0], c.key) << c.x;
    EXPECT_EQ(key[1], c.key) << c.x;
  }
}

TEST(NodeQuadtree, BoxBoundsAreIncludedAndEverythingElseRefused) {
  // The next double above 1.0. It and -1e-300 differ from a bound by far less than one key unit,
  // and keys clamp anyway, so the refusal has to compare coordinates rather than keys.
  const double beyond = std::nextafter(1.0, 2.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const dense2D<double> pos =
      make_positions({{1.0, 1.0}, {0.0, 1.0}, {beyond, 0.5}, {0.5, beyond}, {-1e-300, 0.5}, {nan, 0.5}, {0.5, 0.5}});
  node_quadtree tree(pos);
  const std::vector<bool> expected = {true, true, false, false, false, false, true};
  for (std::uint32_t i = 0; i < expected.size(); ++i) EXPECT_EQ(tree.insert(i), expected[i]) << i;
  // There are seven position columns, 0 to 6, so 7 is the first id without one.
  EXPECT_FALSE(tree.insert(7)) << "no position column";
  EXPECT_FALSE(tree.insert(NONE));
  EXPECT_FALSE(tree.insert(6)) << "the same node twice";
  // Nodes 0, 1 and 6 went in; the refused insertions must not have changed the count.
  EXPECT_EQ(tree.count(), 3u);
  EXPECT_TRUE(tree.remove(6));
  EXPECT_FALSE(tree.remove(6));
  EXPECT_FALSE(tree.remove(2)) << "outside the box";
  EXPECT_EQ(tree.count(), 2u);
}

TEST(NodeQuadtree, FourCoincidentNodesRefuseTheFourthAndKeepTheDepthBounded) {
  const dense2D<double> pos = make_positions({{0.3, 0.7}, {0.3, 0.7}, {0.3, 0.7}, {0.3, 0.7}, {0.9, 0.1}});
  node_quadtree tree(pos);
  // A leaf holds up to three nodes, so 4, 2 and 0 still fit in the root and the next insertion
  // forces the split.
  EXPECT_TRUE(tree.insert(4));
  EXPECT_TRUE(tree.insert(2));
  EXPECT_TRUE(tree.insert(0));
  EXPECT_TRUE(tree.insert(1));  // the root splits: 4 goes elsewhere, 0, 1, 2 stay together
  EXPECT_FALSE(tree.insert(3)); // a chain of splits down to level 0, then refused
  EXPECT_EQ(tree.count(), 4u);
  // The depth still reads ROOT_LEVEL after the refusal: the chain of cells made while trying to
  // separate the four nodes is not taken back.
  EXPECT_EQ(tree.depth(), node_quadtree::ROOT_LEVEL);
  const double p[2] = {0.3, 0.7};
  double best = LARGEST;
  EXPECT_EQ(tree.find_closest(p, best), 0u) << "the lowest id of the leaf";
  dense1D<unsigned> all;
  const double lo[2] = {0.0, 0.0};
  const double hi[2] = {1.0, 1.0};
  tree.nodes_in_box(lo, hi, all);
  std::vector<unsigned> got(all.begin(), all.end());
  // nodes_in_box promises no order by id, so the ids are sorted before the comparison.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<unsigned>{0, 1, 2, 4}));
  // Near-coincident nodes (one key apart and closer) never go deeper than the key depth.
  std::vector<std::pair<double, double>> near;
  // The largest offset is 6.3e-16, a few millionths of a key unit (about 2.3e-10 in the unit box),
  // so splitting cannot spread these 64 nodes over many cells.
  for (int i = 0; i < 64; ++i) near.emplace_back(0.5 + i * 1e-17, 0.5 - i * 1e-17);
  const dense2D<double> near_pos = make_positions(near);
  node_quadtree near_tree(near_pos);
  int inserted = 0;
  for (std::uint32_t i = 0; i < near.size(); ++i) inserted += near_tree.insert(i) ? 1 : 0;
  EXPECT_LE(near_tree.depth(), node_quadtree::ROOT_LEVEL);
  EXPECT_EQ(std::uint64_t(inserted), near_tree.count());
  // Three nodes fit on one key whatever the others do; how many more go in depends on how the
  // positions round.
  EXPECT_GE(inserted, 3);
}

TEST(NodeQuadtree, RemovingEverythingCollapsesToTheRootAndCellsAreReused) {
  brindor::mt19937_engine g;
  std::vector<std::pair<double, double>> pts;
  for (int i = 0; i < 200; ++i) pts.emplace_back(uniform(g, 0.0, 1.0), uniform(g, 0.0, 1.0));
  const dense2D<double> pos = make_positions(pts);
  node_quadtree tree(pos);
  for (std::uint32_t i = 0; i < pts.size(); ++i) ASSERT_TRUE(tree.insert(i));
  // cols() counts the columns ever taken, in use or pooled, while live_cells() counts those in
  // use. After the removals the first must stay as it is and the second must fall back to four.
  const std::size_t columns = tree.cells().cols();
  EXPECT_GT(columns, 4u);
  for (std::uint32_t i = 0; i < pts.size(); ++i) ASSERT_TRUE(tree.remove(i)) << i;
  EXPECT_TRUE(tree.empty());
  EXPECT_EQ(tree.live_cells(), 4u) << "every split cell went back to the pool";
  EXPECT_EQ(tree.depth(), 0u);
  EXPECT_EQ(tree.cells().matrix(0, node_quadtree::ROOT), 0u) << "the root is an empty leaf";
  for (std::uint32_t i = 0; i < pts.size(); ++i) ASSERT_TRUE(tree.insert(i));
  // The same nodes in the same order need the same cells, so a larger column count would mean that
  // the pool was passed over.
  EXPECT_EQ(tree.cells().cols(), columns) << "the freed cells were taken again";
}

// ---- tie rules and the close-node search ----

TEST(NodeQuadtree, CloseNodeStaysInItsLeafWhileClosestLooksFurther) {
  // After the root split: quadrant 0 holds 0 and 1, quadrant 1 holds 3, quadrant 3 holds 2.
  const dense2D<double> pos = make_positions({{0.1, 0.1}, {0.2, 0.2}, {0.9, 0.9}, {0.51, 0.49}});
  // Quadrants number x in the low bit and y in the high bit: node 3 at (0.51, 0.49) has high x and
  // low y, hence quadrant 1.
  node_quadtree tree(pos);
  for (std::uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(tree.insert(i));
  const double p[2] = {0.49, 0.49};
  double best = LARGEST;
  std::uint32_t id = NONE;
  node_quadtree::close_search s;
  // Node 1 is at squared distance 0.1682 and node 3, just across the split line, at 0.0004.
  // find_close takes the best of the query's own leaf and leaves `final` false, as a nearer node
  // may lie elsewhere.
  EXPECT_EQ(tree.find_close(p, best, id, s), 1u);
  EXPECT_EQ(id, 1u);
  EXPECT_FALSE(s.final);
  EXPECT_EQ(s.level, node_quadtree::ROOT_LEVEL - 1);
  EXPECT_EQ(s.quadrant, 0u);
  best = LARGEST;
  EXPECT_EQ(tree.find_closest(p, best), 3u);
  EXPECT_EQ(best, dist2(pos, 3, p));
  // A bound below every distance finds nothing; a node exactly at the bound is not taken.
  best = 1e-6;
  // The bound is a squared distance: 1e-6 lies below 0.02 * 0.02 = 0.0004, the distance to the
  // nearest node.
  EXPECT_EQ(tree.find_closest(p, best), NONE);
  best = dist2(pos, 3, p);
  EXPECT_EQ(tree.find_closest(p, best), NONE);
}

TEST(NodeQuadtree, TiesKeepTheLowerIdInALeafAndTheFirstChildAcrossLeaves) {
  // In one leaf: 5 and 2 at the same distance from (0.5, 0.5); 2 is scanned first.
  {
    // The entries at (0, 0) only pad the list so that the two nodes get the ids 2 and 5; they are
    // not inserted. Inserting 5 before 2 shows that the tie does not go by order of insertion.
    const dense2D<double> pos =
        make_positions({{0, 0}, {0, 0}, {0.75, 0.5}, {0, 0}, {0, 0}, {0.25, 0.5}});
    node_quadtree tree(pos);
    ASSERT_TRUE(tree.insert(5));
    ASSERT_TRUE(tree.insert(2));
    const double p[2] = {0.5, 0.5};
    double best = LARGEST;
    EXPECT_EQ(tree.find_closest(p, best), 2u);
    EXPECT_EQ(best, 0.0625);
  }
  // Across leaves: the query's own leaf (quadrant 2) is empty; 3 in quadrant 0 and 0 in
  // quadrant 3 are at the same distance; quadrant 0 is searched first, so 3 wins over 0.
  {
    // Nodes 1 and 2 bring the count to four, which splits the root. Both tied distances are 0.5 *
    // 0.5 = 0.25, exact in binary, so the tie is a true one.
    const dense2D<double> pos = make_positions({{0.75, 0.75}, {0.1, 0.1}, {0.9, 0.1}, {0.25, 0.25}});
    node_quadtree tree(pos);
    for (std::uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(tree.insert(i));
    const double p[2] = {0.25, 0.75};
    double best = LARGEST;
    EXPECT_EQ(tree.find_closest(p, best), 3u);
    EXPECT_EQ(best, 0.25);
    best = LARGEST;
    std::uint32_t id = NONE;
    node_quadtree::close_search s;
    // The own leaf is empty, so the search climbs one cell up, to the root, and takes the best
    // node below it. The result therefore reports the root's cell and level, unlike the test
    // above, where the leaf itself had a node.
    EXPECT_EQ(tree.find_close(p, best, id, s), 3u);
    EXPECT_EQ(s.cell, node_quadtree::ROOT) << "found in the parent's subtree";
    EXPECT_EQ(s.level, node_quadtree::ROOT_LEVEL);
  }
}

TEST(NodeQuadtree, FiltersDecideWhichNodesQualify) {
  const dense2D<double> pos = make_positions({{0.1, 0.1}, {0.2, 0.2}, {0.3, 0.3}, {0.4, 0.4}, {0.9, 0.9}});
  node_quadtree tree(pos);
  for (std::uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(tree.insert(i));
  const double p[2] = {0.0, 0.0};
  const double lo[2] = {0.0, 0.0};
  const double hi[2] = {1.0, 1.0};

  dense1D<unsigned> none_attached(5, NONE);
  double best = LARGEST;
  EXPECT_EQ(tree.find_closest(p, best, none_attached), NONE);
  EXPECT_EQ(tree.find_close_node(p, none_attached), NONE);
  dense1D<unsigned> out;
  tree.nodes_in_box_attached(lo, hi, out, none_attached);
  EXPECT_TRUE(out.empty());

  // Node 0 detached, node 4 beyond the filter's end.
  dense1D<unsigned> attached(4, 7u);
  attached[0] = NONE;
  best = LARGEST;
  EXPECT_EQ(tree.find_closest(p, best, attached), 1u);
  // Node 4 at (0.9, 0.9) is nearest to this point, but an id past the end of the filter counts as
  // detached, so node 3 is the answer.
  const double far[2] = {1.0, 1.0};
  best = LARGEST;
  EXPECT_EQ(tree.find_closest(far, best, attached), 3u);

  // Ranks: nodes after 2 in (rank, id) order: rank(i) > rank(2) or equal with i > 2.
  dense1D<unsigned> ranks(5, 0u);
  // In (rank, id) order the nodes run 3, 1, 2, 4, 0, so only 4 and 0 come after reference 2. From
  // (0, 0) node 0 is the nearer of them, from (1, 1) node 4.
  ranks[0] = 3;
  ranks[1] = 1;
  ranks[2] = 1;
  ranks[3] = 0;
  ranks[4] = 1;
  dense1D<unsigned> all(5, 0u);
  best = LARGEST;
  EXPECT_EQ(tree.find_closest_ranked(p, best, all, ranks, 2), 0u);
  best = LARGEST;
  EXPECT_EQ(tree.find_closest_ranked(far, best, all, ranks, 2), 4u);
  best = LARGEST;
  EXPECT_EQ(tree.find_closest_ranked(far, best, all, ranks, 0), NONE) << "nothing ranks after 0";
  best = LARGEST;
  EXPECT_EQ(tree.find_closest_ranked(far, best, all, ranks, 9), NONE) << "a reference without rank";
}

TEST(NodeQuadtree, EmptyTreeAndOutsidePointsFindNothing) {
  const dense2D<double> pos = make_positions({{0.5, 0.5}});
  node_quadtree tree(pos);
  dense1D<unsigned> attached(1, 0u);
  const double in[2] = {0.5, 0.5};
  const double out[2] = {1.5, 0.5};
  double best = LARGEST;
  EXPECT_EQ(tree.find_closest(in, best), NONE);
  EXPECT_EQ(tree.find_close_node(in, attached), NONE);
  ASSERT_TRUE(tree.insert(0));
  EXPECT_EQ(tree.find_close_node(in, attached), 0u);
  // A query point outside the box is not moved onto it: both searches return NONE although the
  // tree holds a node.
  EXPECT_EQ(tree.find_close_node(out, attached), NONE);
  best = LARGEST;
  EXPECT_EQ(tree.find_closest(out, best), NONE);
}

// ---- brute force ----

struct brute_case {
  // Becomes the suffix of the generated test name, so GoogleTest requires it to be unique in the
  // suite and made of letters, digits and underscores.
  const char* name;
  layout kind;
  std::size_t n;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// brute_case. Without it a failure prints the raw bytes of the struct.
void PrintTo(const brute_case& c, std::ostream* os) { *os << c.name; }

class QuadtreeBruteForce : public ::testing::TestWithParam<brute_case> {};

// in_tree and count form a plain model of the tree, updated beside it. After each batch of inserts
// or removes the tree's answers are compared with scans over that model.
TEST_P(QuadtreeBruteForce, QueriesMatchAfterRandomInsertsAndRemoves) {
  const brute_case c = GetParam();
  brindor::mt19937_engine g;
  const std::vector<std::pair<double, double>> pts = make_points(c.kind, c.n, g);
  const dense2D<double> pos = make_positions(pts);
  box_t b = bounds_of(pts);
  if (c.kind == layout::boundary) b = box_t{{0.0, 0.0}, {1.0, 1.0}};
  node_quadtree tree(pos);
  tree.reinit(b.min, b.max);

  std::vector<bool> in_tree(c.n, false);
  std::uint64_t count = 0;
  // A filter that detaches every fifth node, and ranks.
  dense1D<unsigned> filter(c.n, 0u);
  dense1D<unsigned> ranks(c.n, 0u);
  for (std::uint32_t i = 0; i < c.n; ++i) {
    if (i % 5 == 3) filter[i] = NONE;
    // With only four rank values among hundreds of nodes, equal ranks are common, so the id part
    // of the order is tested as well.
    ranks[i] = g() % 4;
  }
  // The same filter as a predicate for the brute-force side; the tree is handed the array itself.
  const brindor::attached_node_filter attached(filter);

  // Captures by reference, so a call sees the current model and continues the one random sequence.
  // The ASSERT inside leaves only the lambda, not the test.
  auto check_queries = [&](int round) {
    ASSERT_EQ(tree.count(), count);
    EXPECT_LE(tree.depth(), node_quadtree::ROOT_LEVEL);
    for (int q = 0; q < 60; ++q) {
      double p[2];
      // A third of the queries sit exactly on a node's position, whether or not that node is in
      // the tree. This gives zero distances and, in the coincident set, ties.
      if (q % 3 == 0) {
        const std::uint32_t id = g() % c.n;
        p[0] = pos(0, id);
        p[1] = pos(1, id);
      } else {
        p[0] = uniform(g, b.min[0], b.max[0]);
        p[1] = uniform(g, b.min[1], b.max[1]);
      }
      const std::string what = std::string(c.name) + " round " + std::to_string(round) + " query " + std::to_string(q);
      double best = LARGEST;
      const std::uint32_t got = tree.find_closest(p, best);
      expect_nearest(pos, in_tree, p, got, best, brindor::accept_all_nodes{}, what + " unfiltered");
      best = LARGEST;
      const std::uint32_t got_f = tree.find_closest(p, best, filter);
      expect_nearest(pos, in_tree, p, got_f, best, attached, what + " filtered");
      // The reference may be detached or absent from the tree: only its rank and id matter to the
      // filter.
      const std::uint32_t ref = g() % c.n;
      const brindor::ranked_node_filter ranked(filter, ranks, ref);
      best = LARGEST;
      const std::uint32_t got_r = tree.find_closest_ranked(p, best, filter, ranks, ref);
      expect_nearest(pos, in_tree, p, got_r, best, ranked, what + " ranked");

      // find_close: an acceptable node, never closer than the nearest; exact when final.
      best = LARGEST;
      std::uint32_t id = NONE;
      node_quadtree::close_search s;
      const std::uint32_t close = tree.find_close(p, best, id, s, filter);
      const auto nearest = brute_nearest(pos, in_tree, p, attached);
      EXPECT_EQ(close == NONE, nearest.second == NONE) << what;
      if (close != NONE) {
        EXPECT_TRUE(in_tree[close] && attached(close)) << what;
        EXPECT_GE(best, nearest.first) << what;
        if (s.final) {
          EXPECT_EQ(best, nearest.first) << what;
        }
      }
      EXPECT_EQ(tree.find_close_node(p, filter), close) << what;

      // Box query: contains every node of the box, and nothing beyond one key unit of it.
      const double hx = uniform(g, 0.0, 0.3) * (b.max[0] - b.min[0]);
      const double hy = uniform(g, 0.0, 0.3) * (b.max[1] - b.min[1]);
      // Near an edge the query box reaches past the tree's box, which nodes_in_box has to cope
      // with.
      const double lo[2] = {p[0] - hx, p[1] - hy};
      const double hi[2] = {p[0] + hx, p[1] + hy};
      dense1D<unsigned> out;
      tree.nodes_in_box(lo, hi, out);
      dense1D<unsigned> out_attached;
      tree.nodes_in_box_attached(lo, hi, out_attached, filter);
      const std::set<unsigned> got_set(out.begin(), out.end());
      EXPECT_EQ(got_set.size(), out.size()) << what << " no id twice";
      // Length of one key step. Because keys truncate, a node slightly outside the query box can
      // share the key of its edge and be offered; the checks allow two steps, which leaves room
      // for rounding.
      const double unit = 1.0 / tree.scale();
      for (unsigned i : out) {
        EXPECT_TRUE(in_tree[i]) << what;
        EXPECT_GE(pos(0, i), lo[0] - 2 * unit) << what;
        EXPECT_LE(pos(0, i), hi[0] + 2 * unit) << what;
        EXPECT_GE(pos(1, i), lo[1] - 2 * unit) << what;
        EXPECT_LE(pos(1, i), hi[1] + 2 * unit) << what;
      }
      std::size_t expected_attached = 0;
      for (unsigned i : out) expected_attached += attached(i) ? 1 : 0;
      EXPECT_EQ(out_attached.size(), expected_attached) << what;
      for (unsigned i : out_attached) EXPECT_TRUE(attached(i) && got_set.count(i)) << what;
      // find_in_box offers the same ids in the same order, and stops at the first accepted.
      struct offered_ids {
        std::vector<unsigned> ids;
        std::size_t stop_after = 0;  // 0: never stop
        static bool take(const void* context, std::uint32_t id) {
          // find_in_box passes its context as const void*, so the const must be cast away to
          // record the ids. That is well defined because the objects passed below are not const.
          auto& o = *const_cast<offered_ids*>(static_cast<const offered_ids*>(context));
          o.ids.push_back(id);
          return o.stop_after != 0 && o.ids.size() == o.stop_after;
        }
      };
      offered_ids all_offered;
      // take() accepts nothing while stop_after is 0, so the search runs through the whole box and
      // reports false.
      EXPECT_FALSE(tree.find_in_box(lo, hi, nullptr, &offered_ids::take, &all_offered)) << what;
      EXPECT_EQ(all_offered.ids, std::vector<unsigned>(out.begin(), out.end())) << what;
      offered_ids attached_offered;
      EXPECT_FALSE(tree.find_in_box(lo, hi, &filter, &offered_ids::take, &attached_offered)) << what;
      EXPECT_EQ(attached_offered.ids, std::vector<unsigned>(out_attached.begin(), out_attached.end())) << what;
      if (out.size() >= 2) {
        offered_ids stopped;
        // The second id is accepted, so the search must return true and make no further call; a
        // third call would show up in `ids`.
        stopped.stop_after = 2;
        EXPECT_TRUE(tree.find_in_box(lo, hi, nullptr, &offered_ids::take, &stopped)) << what;
        EXPECT_EQ(stopped.ids, std::vector<unsigned>(out.begin(), out.begin() + 2)) << what;
      }
      // The other half of the box check: truncation may add nodes at the edge but must lose none.
      // A node whose coordinates lie in the box, bounds included, has to be among the answers.
      for (std::uint32_t i = 0; i < c.n; ++i) {
        const bool inside = lo[0] <= pos(0, i) && pos(0, i) <= hi[0] && lo[1] <= pos(1, i) && pos(1, i) <= hi[1];
        if (in_tree[i] && inside) {
          EXPECT_TRUE(got_set.count(i)) << what << " missing " << i;
        }
      }
    }
  };

  // Rounds of random inserts and removes.
  for (int round = 0; round < 6; ++round) {
    for (std::size_t k = 0; k < c.n / 2; ++k) {
      // Ids are drawn with repetition, so some are already in the tree and lead to the duplicate
      // check in the else branch.
      const std::uint32_t id = g() % c.n;
      if (!in_tree[id]) {
        // Only a fourth node on one key is refused.
        const bool ok = tree.insert(id);
        if (!ok) {
          std::uint32_t key[2], other[2];
          const double p[2] = {pos(0, id), pos(1, id)};
          // Compares keys and not coordinates, since clustered nodes at different positions can
          // share a key. The refused node is not in in_tree, so the count covers only the three
          // nodes already there.
          tree.key_of(p, key);
          int same = 0;
          for (std::uint32_t j = 0; j < c.n; ++j) {
            const double q[2] = {pos(0, j), pos(1, j)};
            tree.key_of(q, other);
            if (in_tree[j] && other[0] == key[0] && other[1] == key[1]) ++same;
          }
          ASSERT_EQ(same, 3) << c.name << " insert " << id;
        }
        if (ok) {
          in_tree[id] = true;
          ++count;
        }
      } else {
        EXPECT_FALSE(tree.insert(id)) << "already there";
      }
    }
    check_queries(2 * round);
    for (std::size_t k = 0; k < c.n / 3; ++k) {
      const std::uint32_t id = g() % c.n;
      // Removing an id that is absent must return false and change nothing. The bool() turns the
      // proxy that vector<bool> returns into a plain value to compare.
      EXPECT_EQ(tree.remove(id), bool(in_tree[id])) << c.name << " remove " << id;
      if (in_tree[id]) {
        in_tree[id] = false;
        --count;
      }
    }
    check_queries(2 * round + 1);
  }
  // Remove everything: only the four fixed cells stay in use.
  for (std::uint32_t i = 0; i < c.n; ++i)
    if (in_tree[i]) {
      ASSERT_TRUE(tree.remove(i));
    }
  EXPECT_TRUE(tree.empty());
  EXPECT_EQ(tree.live_cells(), 4u);
}

// The 300 coincident nodes form 75 groups of four, of which at most three members fit, so that
// tree never holds more than 225.
INSTANTIATE_TEST_SUITE_P(PointSets, QuadtreeBruteForce,
                         ::testing::Values(brute_case{"uniform", layout::uniform, 600},
                                           brute_case{"clustered", layout::clustered, 400},
                                           brute_case{"boundary", layout::boundary, 400},
                                           brute_case{"coincident", layout::coincident, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

// Insertions descend from the previous insertion's path: the tree they build, cell for
// cell, is the one that descents from the root build, in place order and in scattered
// order, with removals between them and coincident nodes among them.
TEST(NodeQuadtree, InsertionsFromThePreviousPathBuildTheTreeOfRootDescents) {
  brindor::mt19937_engine g;
  std::vector<std::pair<double, double>> pts;
  // The spacing of 0.025 exceeds the shift of up to 0.01, so consecutive nodes in a row are
  // neighbours and an insertion mostly starts close to the previous path.
  for (int j = 0; j < 40; ++j)
    for (int i = 0; i < 40; ++i) pts.emplace_back(i * 0.025 + uniform(g, 0.0, 0.01), j * 0.025 + uniform(g, 0.0, 0.01));
  // Nodes 1600 to 1604 repeat node 700. The first two go in beside it and the last three are
  // refused, also when the descent starts from a remembered path.
  for (int k = 0; k < 5; ++k) pts.push_back(pts[700]);  // the fourth at one key is refused
  for (int k = 0; k < 300; ++k) pts.emplace_back(uniform(g, -1.0, 2.0), uniform(g, -1.0, 2.0));
  const dense2D<double> pos = make_positions(pts);
  const double lo[2] = {-1.0, -1.0}, hi[2] = {2.0, 2.0};
  node_quadtree fingered(pos), rooted(pos);
  fingered.reinit(lo, hi);
  rooted.reinit(lo, hi);
  // insert_from takes a ready-made key and a starting cell, so beginning at the root leaves the
  // previous path out of play.
  const auto root_insert = [&](std::uint32_t n) {
    const double p[2] = {pos(0, n), pos(1, n)};
    std::uint32_t key[2];
    rooted.key_of(p, key);
    return rooted.insert_from(node_quadtree::ROOT, node_quadtree::ROOT_LEVEL, n, key);
  };
  // Compares all columns, cells back in the pool included, so the two trees must also take and
  // free cells in the same order.
  const auto same_cells = [&] {
    const auto& a = fingered.cells().matrix;
    const auto& b = rooted.cells().matrix;
    if (a.cols() != b.cols()) return false;
    for (std::size_t j = 0; j < a.cols(); ++j)
      for (std::size_t r = 0; r < 4; ++r)
        if (a(r, j) != b(r, j)) return false;
    return true;
  };
  for (std::uint32_t n = 0; n < pts.size(); ++n) {
    EXPECT_EQ(fingered.insert(n), root_insert(n)) << n;
    if (n % 97 == 96) {
      // A removal (merging cells) between insertions.
      const std::uint32_t gone = n - 50;
      EXPECT_TRUE(fingered.remove(gone));
      const double p[2] = {pos(0, gone), pos(1, gone)};
      std::uint32_t key[2];
      rooted.key_of(p, key);
      EXPECT_TRUE(rooted.remove_from(node_quadtree::ROOT, node_quadtree::ROOT_LEVEL, gone, key));
    }
  }
  EXPECT_TRUE(same_cells());
  // Again, with every id re-inserted in reverse: all refused as already present.
  for (std::uint32_t n = static_cast<std::uint32_t>(pts.size()); n-- > 0;)
    EXPECT_EQ(fingered.insert(n), root_insert(n)) << n;
  // The loop above compares the two answers instead of expecting false, since ids removed earlier
  // (46, 143 and so on) are absent and can go in again.
  EXPECT_TRUE(same_cells());
}

TEST(NodeQuadtree, CoincidentGroupsHoldThreeNodesPerKey) {
  brindor::mt19937_engine g;
  const std::vector<std::pair<double, double>> pts = make_points(layout::coincident, 40, g);
  const dense2D<double> pos = make_positions(pts);
  node_quadtree tree(pos);
  for (std::uint32_t i = 0; i < pts.size(); ++i) EXPECT_EQ(tree.insert(i), i % 4 != 3) << i;
  for (std::uint32_t group = 0; group < 10; ++group) {
    const double p[2] = {pts[4 * group].first, pts[4 * group].second};
    double best = LARGEST;
    EXPECT_EQ(tree.find_closest(p, best), 4 * group) << "lowest id of the group";
  }
}

// ---- allocation failures ----

TEST(NodeQuadtree, FailedSplitKeepsEveryNodeInsertedBefore) {
  brindor::mt19937_engine g;
  std::vector<std::pair<double, double>> pts;
  for (int i = 0; i < 3000; ++i) pts.emplace_back(uniform(g, 0.0, 1.0), uniform(g, 0.0, 1.0));
  const dense2D<double> pos = make_positions(pts);
  node_quadtree tree(pos);
  std::vector<bool> in_tree(pts.size(), false);
  int refused = 0;
  for (std::uint32_t i = 0; i < pts.size(); ++i) {
    // A split takes four columns. Failure is armed only when they would exceed the capacity; an
    // insertion that needs no split still succeeds then.
    const bool must_grow = tree.cells().col_capacity() < tree.cells().cols() + 4;
    if (must_grow) zorv::pexum::fail_allocation_at(1);
    const bool ok = tree.insert(i);
    // Disarms the failure even if nothing was allocated; left armed, it would strike a later
    // allocation that has to work.
    zorv::pexum::clear_allocation_failure();
    if (!ok) {
      ++refused;
      // Everything inserted before is still found exactly.
      for (std::uint32_t j = 0; j < i; j += 7) {
        if (!in_tree[j]) continue;
        const double p[2] = {pts[j].first, pts[j].second};
        double best = LARGEST;
        // The random positions are distinct, so the nearest node to node j's own position must be
        // j. A node lost in the failed split would show here.
        ASSERT_EQ(tree.find_closest(p, best), j);
      }
      ASSERT_TRUE(tree.insert(i)) << "with memory back the same node goes in";
    }
    in_tree[i] = true;
  }
  // Guards the test itself: without a refusal the failure path would not have run.
  EXPECT_GT(refused, 0);
  EXPECT_EQ(tree.count(), pts.size());
  // Removals whose merges cannot reserve room still remove the node.
  for (std::uint32_t i = 0; i < pts.size(); ++i) {
    zorv::pexum::fail_allocation_at(1);
    const bool ok = tree.remove(i);
    zorv::pexum::clear_allocation_failure();
    ASSERT_TRUE(ok) << i;
    if (i % 97 == 0) {
      const double p[2] = {pts[i].first, pts[i].second};
      double best = LARGEST;
      const std::uint32_t got = tree.find_closest(p, best);
      // Removal goes in ascending order, so after step i exactly the nodes above i remain. The
      // model is rebuilt only for every 97th step, as the scans cover all nodes.
      in_tree.assign(pts.size(), false);
      for (std::uint32_t j = i + 1; j < pts.size(); ++j) in_tree[j] = true;
      expect_nearest(pos, in_tree, p, got, best, brindor::accept_all_nodes{}, "after failed merges");
    }
  }
  // Only emptiness is checked, not the number of live cells, because cells whose merge found no
  // memory may remain split.
  EXPECT_TRUE(tree.empty());
}

// ---- rebuilds ----

TEST(NodeQuadtree, BuildFromConnectivityInsertsEachNodeOnce) {
  const dense2D<double> pos = make_positions({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}, {9, 9}});
  dense2D<unsigned> conn(3, 3);
  // Nodes 1, 2 and 4 each belong to two triangles and must be inserted once; node 5 belongs to
  // none. That leaves nodes 0 to 4.
  const unsigned cols[3][3] = {{0, 1, 4}, {1, 2, 4}, {2, 3, 7}};  // 7 has no position
  for (int e = 0; e < 3; ++e)
    for (int k = 0; k < 3; ++k) conn(k, e) = cols[e][k];
  node_quadtree tree(pos);
  const double lo[2] = {0.0, 0.0};
  const double hi[2] = {1.0, 1.0};
  EXPECT_EQ(tree.build_from_connectivity(conn, lo, hi), 5u);
  EXPECT_EQ(tree.count(), 5u);
  // A box that excludes node 4.
  const double lo2[2] = {0.0, 0.0};
  const double hi2[2] = {1.0, 0.25};
  // Only nodes 0 and 1 have y within [0, 0.25]. A count of 2 also shows that the build starts
  // afresh instead of adding to the five nodes already there.
  EXPECT_EQ(tree.build_from_connectivity(conn, lo2, hi2), 2u);
  EXPECT_EQ(tree.count(), 2u);
  EXPECT_EQ(tree.build_from_connectivity(dense2D<unsigned>(), lo, hi), 0u);
  EXPECT_TRUE(tree.empty());
}

TEST(NodeQuadtree, RebuildFromNodesFiltersByElementAndMetric) {
  const dense2D<double> pos = make_positions({{0, 0}, {2, 1}, {4, 3}, {-1, 5}, {3, 3}});
  dense1D<unsigned> node_element(5, NONE);
  node_element[1] = 0;  // node 1 belongs to an element
  dense2D<double> metrics(3, 5, 0.0);
  // Rows 0 and 2 are the diagonal entries of the symmetric metric and row 1 the off-diagonal one,
  // so this sets the identity.
  for (std::uint32_t i = 0; i < 5; ++i) {
    metrics(0, i) = 1.0;
    metrics(2, i) = 1.0;
  }
  metrics(0, 3) = -1.0;  // node 3: invalid metric
  brindor::stamp_marks stamps;
  // The marks have to cover the node ids before the rebuild, which uses them to skip repeated
  // entries such as the second 2.
  ASSERT_TRUE(stamps.cover(5));
  node_quadtree tree(pos);
  dense1D<unsigned> list(6);
  const unsigned ids[6] = {0, 2, 3, 1, 2, 9};  // 2 twice, 9 unknown
  for (int i = 0; i < 6; ++i) list[i] = ids[i];

  // Without element, valid metric: 0 and 2 (once).
  EXPECT_EQ(tree.rebuild_from_nodes(list, node_element, metrics, stamps, false, true), 2u);
  // The box is fitted to the accepted nodes, (0, 0) and (4, 3). Had the rejected node 3 at (-1, 5)
  // counted, min x would be -1 and max y 5.
  EXPECT_EQ(tree.box()[0], 0.0);
  EXPECT_EQ(tree.box()[1], 0.0);
  EXPECT_EQ(tree.box()[2], 4.0);
  EXPECT_EQ(tree.box()[3], 3.0);
  // Without element, any metric: 0, 2 and 3.
  EXPECT_EQ(tree.rebuild_from_nodes(list, node_element, metrics, stamps, false, false), 3u);
  // With element: 1 only.
  EXPECT_EQ(tree.rebuild_from_nodes(list, node_element, metrics, stamps, true, true), 1u);
  // Node 1 alone was accepted, so the fitted box shrinks to a single point, and the search must
  // still work in it.
  const double p[2] = {2.0, 1.0};
  double best = LARGEST;
  EXPECT_EQ(tree.find_closest(p, best), 1u);
  // Nothing accepted, or no list: an empty tree.
  EXPECT_EQ(tree.rebuild_from_nodes(dense1D<unsigned>(), node_element, metrics, stamps, false, true), 0u);
  dense1D<unsigned> only3(1, 3u);
  EXPECT_EQ(tree.rebuild_from_nodes(only3, node_element, metrics, stamps, false, true), 0u);
  EXPECT_TRUE(tree.empty());
}

TEST(NodeQuadtree, StoreRebuildTakesTheListedNodesWithoutElementAndWithValidMetric) {
  brindor::mesh_store_Q4 store;
  const double pts[5][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.1}};
  const double good[3] = {4.0, 0.0, 4.0};
  // The determinant is 1 * 1 - 2 * 2 = -3. add_node_Q4 stores the node all the same; it is the
  // quadtree build that leaves it out.
  const double bad[3] = {1.0, 2.0, 1.0};  // indefinite
  for (int i = 0; i < 5; ++i) ASSERT_EQ(brindor::add_node_Q4(store, pts[i], i == 2 ? bad : good), std::uint32_t(i));
  dense1D<unsigned> list(5);
  for (unsigned i = 0; i < 5; ++i) list[i] = 4 - i;
  EXPECT_EQ(brindor::build_node_quadtree_Q4(store, list, false, true), 4u);
  EXPECT_EQ(store.quadtree.box()[2], 1.0);
  // Node 2 at (1, 1) would be nearest with squared distance 0.04. Without it node 1 wins with 0.64
  // against 0.74 for node 4.
  const double p[2] = {1.0, 0.8};
  double best = LARGEST;
  EXPECT_EQ(store.quadtree.find_closest(p, best), 1u) << "node 2 (invalid metric) is left out";
  EXPECT_EQ(brindor::build_node_quadtree_Q4(store, list, true, true), 0u) << "no node has an element";
  EXPECT_TRUE(store.quadtree.empty());
}

TEST(NodeQuadtree, ReservedCellsMakeInsertionsAllocationFree) {
  brindor::mt19937_engine g;
  std::vector<std::pair<double, double>> pts;
  for (int i = 0; i < 1000; ++i) pts.emplace_back(uniform(g, 0.0, 1.0), uniform(g, 0.0, 1.0));
  const dense2D<double> pos = make_positions(pts);
  node_quadtree tree(pos);
  ASSERT_TRUE(tree.reserve_cells(4000));
  // Read after reserve_cells, so that the reservation's own allocation is not counted against the
  // insertions.
  const std::uint64_t before = zorv::pexum::allocation_count();
  for (std::uint32_t i = 0; i < pts.size(); ++i) ASSERT_TRUE(tree.insert(i));
  EXPECT_EQ(zorv::pexum::allocation_count(), before);
}

}  // namespace
