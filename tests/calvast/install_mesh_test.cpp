// Installation of a complete mesh into a mesh store: derived tables, shared storage, the
// refusal of tables that are no mesh, and all-or-nothing behaviour on non-conformity and
// memory failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "calvast/install_mesh.h"
#include "gandrel/structured_grids.h"
#include "mesh/element_ops.h"
#include "mesh/mesh_store.h"
#include "pexum/vector_num.h"
#include "support/mesh_checker.h"
#include "support/store_checker.h"

namespace {

using brindor::mesh_install_tables;
using u32 = std::uint32_t;
// Marks an absent id: the fourth node of a triangle kept in four rows, a side without neighbour,
// or a node on no element.
constexpr u32 NONE = 0xFFFFFFFFu;
// The colour that marks a freed element slot, which is why a colour table holding it cannot be
// installed.
constexpr u32 FREE_SLOT = 0xFFFFFFFEu;

// An a x b structured grid of unit cells over [0, a] x [0, b] from the mesh tools: the
// boundary nodes along the loop, then the interior nodes.
struct grid {
  zorv::dense2D<double> pos;
  zorv::dense2D<unsigned> conn;
};

// Walks the rectangle counter-clockwise from the origin. Each loop stops short of the next corner,
// so the 2(a + b) boundary nodes are distinct. For a = 3, b = 2 that is 10 nodes, to which the
// mesher adds 2 interior ones.
grid make_grid(u32 a, u32 b) {
  std::vector<std::pair<double, double>> ring;
  for (u32 i = 0; i < a; ++i) ring.emplace_back(i, 0);
  for (u32 j = 0; j < b; ++j) ring.emplace_back(a, j);
  for (u32 i = a; i > 0; --i) ring.emplace_back(i, b);
  for (u32 j = b; j > 0; --j) ring.emplace_back(0, j);
  grid g;
  g.pos = zorv::dense2D<double>(2, ring.size());
  zorv::dense1D<u32> loop(ring.size() + 1);
  for (std::size_t k = 0; k < ring.size(); ++k) {
    g.pos(0, k) = ring[k].first;
    g.pos(1, k) = ring[k].second;
    loop[k] = static_cast<u32>(k);
  }
  // The loop names its first node again at the end to close itself, hence the extra entry.
  loop[ring.size()] = 0;
  // The call extends `g.pos` by the interior nodes as well as filling `g.conn`. A negative result
  // means failure.
  EXPECT_GE(zorv::gandrel2d::mesh_struct_Q4(g.pos, loop, b, g.conn), 0);
  return g;
}

// Two counter-clockwise triangles over the unit square, 3-row.
grid two_triangles() {
  grid g;
  g.pos = zorv::dense2D<double>(2, 4);
  const double xy[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int j = 0; j < 4; ++j) {
    g.pos(0, j) = xy[j][0];
    g.pos(1, j) = xy[j][1];
  }
  g.conn = zorv::dense2D<unsigned>(3, 2);
  const u32 t[2][3] = {{0, 1, 2}, {0, 2, 3}};
  for (int e = 0; e < 2; ++e)
    for (int k = 0; k < 3; ++k) g.conn(k, e) = t[e][k];
  return g;
}

// Hands the store's tables to the general mesh checker. The spans point into the store's own
// storage, so they hold good just as long as the store is not changed.
template <unsigned R>
brindor_test::check_report check_store_mesh(const brindor::mesh_store<R>& s, double area) {
  brindor_test::mesh_arrays m;
  m.pos = std::span<const double>(s.pos.matrix.data(), s.pos.matrix.size());
  m.elements = std::span<const u32>(s.connectivity.matrix.data(), s.connectivity.matrix.size());
  m.rows = R;
  m.neighbors = std::span<const u32>(s.neighbors.matrix.data(), s.neighbors.matrix.size());
  brindor_test::check_options o;
  // The expected area lets the checker notice gaps and overlaps that the tables alone would not
  // show.
  o.expected_area = area;
  return brindor_test::check_mesh(m, o);
}

// A store holding a small mesh with a freed element and a freed node, so an installation
// has something to replace.
void fill_with_gaps(brindor::mesh_store_Q4& s) {
  // Removing element 1 leaves the triangle (0, 1, 2), with node 3 on no element and node 4 a free
  // slot. The derived tables are built last, so that they describe the store after the removals.
  const double m[3] = {1, 0, 1};
  const double p[5][2] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {5, 5}};
  for (auto& q : p) brindor::add_node_Q4(s, q, m);
  const u32 a[4] = {0, 1, 2, NONE}, b[4] = {0, 2, 3, NONE};
  brindor::new_element_Q4(s, a, 3, 0.5);
  brindor::new_element_Q4(s, b, 3, 0.5);
  brindor::remove_element_Q4(s, 1);
  brindor::remove_node(s, 4);
  brindor::build_node_elements_Q4(s);
  // A fatal assertion ends this helper alone, and the calling test goes on.
  ASSERT_TRUE(brindor::build_neighbors_Q4(s));
}

// Installs positions and connectivity alone over a store with gaps. The old five node slots must
// be gone, and the tables not given must be derived or set to defaults.
TEST(InstallMesh, GridBecomesTheStoreMeshWithEveryDerivedTable) {
  const grid g = make_grid(3, 2);
  brindor::mesh_store_Q4 s;
  // New elements take the store's current tag, so a value other than zero shows that it was really
  // used.
  s.current_tag = 7;
  fill_with_gaps(s);
  mesh_install_tables t;
  t.pos = g.pos;
  t.connectivity = g.conn;
  ASSERT_EQ(brindor::install_mesh_Q4(s, t), brindor::INSTALL_OK);

  brindor_test::store_check_options o;
  // The node-to-element table is derived here, so it can be held to the strict check. The test
  // that supplies its own table leaves this off.
  o.exact_node_elements = true;
  EXPECT_TRUE(brindor_test::check_store(s, o).ok()) << brindor_test::check_store(s, o).text();
  EXPECT_TRUE(brindor_test::check_neighbors_against_rebuild(s).ok());
  EXPECT_TRUE(check_store_mesh(s, 6.0).ok()) << check_store_mesh(s, 6.0).text();
  // The grid has 10 boundary and 2 interior nodes, and 3 x 2 = 6 elements.
  EXPECT_EQ(s.node_slots(), 12u);
  EXPECT_EQ(s.element_slots(), 6u);
  // Freed slots of the previous mesh must not be carried over, or a later insertion could reuse an
  // id that is now taken.
  EXPECT_EQ(s.pos.free_count(), 0u);
  EXPECT_EQ(s.connectivity.free_count(), 0u);
  for (std::size_t e = 0; e < 6; ++e) {
    EXPECT_EQ(s.colors[e], 0u);
    EXPECT_EQ(s.qualities[e], 0.0);
    EXPECT_EQ(s.element_tag[e], 7u);
  }
  for (std::size_t v = 0; v < 12; ++v)
    for (int r = 0; r < 3; ++r) EXPECT_EQ(s.metrics(r, v), 0.0);
  // The stamps have to cover the new node count, since the store held just five nodes before.
  EXPECT_GE(s.stamps.size(), 12u);
  EXPECT_EQ(s.stamps.step(), 1u);
  // The store shares the given tables.
  EXPECT_TRUE(s.pos.matrix.reserved_overlaps(g.pos));
  // Sharing means that no copy was made, so the caller's matrix and the store refer to the same
  // storage.
  EXPECT_TRUE(s.connectivity.matrix.reserved_overlaps(g.conn));
}

// Supplies the optional tables too and expects the store to take them as they are, without
// rebuilding.
TEST(InstallMesh, GivenTablesAreSharedAndNotRebuilt) {
  const grid g = two_triangles();
  brindor::mesh_store_T3 s;
  mesh_install_tables t;
  t.pos = g.pos;
  t.connectivity = g.conn;
  t.colors = zorv::dense1D<unsigned>(2, 4u);
  t.qualities = zorv::dense1D<double>(2, 0.75);
  t.metrics = zorv::dense2D<double>(3, 4, 1.0);
  // Side k of a triangle lies opposite its node k. The diagonal (0, 2) is the one shared side, so
  // two entries are set and the other four stay NONE.
  t.neighbors = zorv::dense2D<unsigned>(3, 2, NONE);
  t.neighbors(1, 0) = 1;  // side 1 of (0, 1, 2) is (2, 0)
  t.neighbors(2, 1) = 0;  // side 2 of (0, 2, 3) is (0, 2)
  // Nodes 0 to 2 name element 0, and node 3, which is in element 1 alone, names that one.
  t.node_element = zorv::dense1D<unsigned>(4, 0u);
  t.node_element[3] = 1;
  ASSERT_EQ(brindor::install_mesh_T3(s, t), brindor::INSTALL_OK);
  EXPECT_TRUE(brindor_test::check_store(s).ok()) << brindor_test::check_store(s).text();
  EXPECT_TRUE(s.neighbors.matrix.reserved_overlaps(t.neighbors));
  EXPECT_TRUE(s.node_element.reserved_overlaps(t.node_element));
  EXPECT_TRUE(s.colors.reserved_overlaps(t.colors));
  EXPECT_TRUE(s.qualities.reserved_overlaps(t.qualities));
  EXPECT_TRUE(s.metrics.reserved_overlaps(t.metrics));
  // Node 0 is in both triangles and either would be a valid entry, so this value tells a kept
  // table from a rebuilt one.
  EXPECT_EQ(s.node_element[0], 0u);  // as given; a rebuild would give 1
  EXPECT_TRUE(check_store_mesh(s, 1.0).ok());
}

// Each case damages one thing in an otherwise valid grid of 12 nodes and 6 elements, so a refusal
// can be traced to that one rule.
TEST(InstallMesh, TablesThatAreNoMeshAreRefusedWithTheStoreUnchanged) {
  struct bad_case {
    const char* what;
    std::function<void(mesh_install_tables&)> spoil;
  };
  const std::vector<bad_case> cases = {
      {"positions of 3 rows", [](mesh_install_tables& t) { t.pos = zorv::dense2D<double>(3, 12, 0.0); }},
      {"connectivity of 3 rows", [](mesh_install_tables& t) { t.connectivity = zorv::dense2D<unsigned>(3, 6, 0u); }},
      {"node id beyond the positions", [](mesh_install_tables& t) { t.connectivity(2, 4) = 12; }},
      {"NONE among the first three ids", [](mesh_install_tables& t) { t.connectivity(1, 0) = NONE; }},
      {"a node twice in an element", [](mesh_install_tables& t) { t.connectivity(1, 3) = t.connectivity(3, 3); }},
      {"colours of the wrong size", [](mesh_install_tables& t) { t.colors = zorv::dense1D<unsigned>(5, 0u); }},
      {"the free-slot colour",
       [](mesh_install_tables& t) {
         // The table has the right size, so it is the single value that has to be refused and not
         // the shape.
         t.colors = zorv::dense1D<unsigned>(6, 0u);
         t.colors[2] = FREE_SLOT;
       }},
      {"metrics of the wrong shape", [](mesh_install_tables& t) { t.metrics = zorv::dense2D<double>(3, 11, 1.0); }},
      {"qualities of the wrong size", [](mesh_install_tables& t) { t.qualities = zorv::dense1D<double>(7, 1.0); }},
      {"neighbours of the wrong shape", [](mesh_install_tables& t) { t.neighbors = zorv::dense2D<unsigned>(4, 5, NONE); }},
      {"a neighbour beyond the elements",
       [](mesh_install_tables& t) {
         t.neighbors = zorv::dense2D<unsigned>(4, 6, NONE);
         // Valid element ids run from 0 to 5, so 6 is the first one out of range.
         t.neighbors(0, 0) = 6;
       }},
      {"node_element of the wrong size", [](mesh_install_tables& t) { t.node_element = zorv::dense1D<unsigned>(11, NONE); }},
      {"node_element beyond the elements",
       [](mesh_install_tables& t) {
         t.node_element = zorv::dense1D<unsigned>(12, 0u);
         t.node_element[5] = 9;
       }},
      {"a removed tag",
       [](mesh_install_tables& t) {
         t.element_tag = zorv::dense1D<brindor::store_ids::tag_type>(6, 0u);
         t.element_tag[1] = brindor::store_ids::REMOVED_TAG;
       }},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.what);
    grid g = make_grid(3, 2);
    zorv::dense2D<unsigned> conn;
    // Some cases write single entries through `t.connectivity`. The deep copy keeps those writes
    // out of `g.conn`.
    ASSERT_TRUE(conn.copy(g.conn));
    mesh_install_tables t;
    t.pos = g.pos;
    t.connectivity = conn;
    c.spoil(t);
    brindor::mesh_store_Q4 s;
    fill_with_gaps(s);
    // Taken after the store is filled, so the comparison covers its gaps and derived tables as
    // well.
    const brindor_test::store_snapshot before = brindor_test::snapshot(s);
    EXPECT_EQ(brindor::install_mesh_Q4(s, t), brindor::INSTALL_INVALID);
    EXPECT_TRUE(brindor_test::snapshot(s) == before);
  }
}

// The ids are in range and distinct within each element, so the fault comes to light in how the
// elements fit together. It has its own result code, apart from INSTALL_INVALID.
TEST(InstallMesh, NonConformingElementsPutThePreviousTablesBack) {
  // Two quadrangles sharing the edge (1, 4) in the same orientation.
  zorv::dense2D<double> pos(2, 6);
  const double xy[6][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}};
  for (int j = 0; j < 6; ++j) {
    pos(0, j) = xy[j][0];
    pos(1, j) = xy[j][1];
  }
  zorv::dense2D<unsigned> conn(4, 2);
  // Both elements run along the edge from 1 to 4. A proper neighbour would run from 4 to 1, as (1,
  // 2, 5, 4) does.
  const u32 q[2][4] = {{0, 1, 4, 3}, {1, 4, 5, 2}};
  for (int e = 0; e < 2; ++e)
    for (int k = 0; k < 4; ++k) conn(k, e) = q[e][k];
  mesh_install_tables t;
  t.pos = pos;
  t.connectivity = conn;
  brindor::mesh_store_Q4 s;
  fill_with_gaps(s);
  const brindor_test::store_snapshot before = brindor_test::snapshot(s);
  EXPECT_EQ(brindor::install_mesh_Q4(s, t), brindor::INSTALL_NON_CONFORMING);
  // The snapshot must match although the new tables got far enough to be tested for neighbours.
  EXPECT_TRUE(brindor_test::snapshot(s) == before);
  EXPECT_TRUE(brindor_test::check_store(s).ok()) << brindor_test::check_store(s).text();
}

// Fails the k-th allocation for k = 1, 2, ... until the installation succeeds, each time on a
// newly filled store.
TEST(InstallMesh, MemoryFailuresLeaveTheStoreAsItWas) {
  const grid g = make_grid(4, 3);
  bool installed = false;
  int failures = 0;
  for (std::uint64_t k = 1; k < 200 && !installed; ++k) {
    SCOPED_TRACE(k);
    brindor::mesh_store_Q4 s;
    fill_with_gaps(s);
    mesh_install_tables t;
    t.pos = g.pos;
    t.connectivity = g.conn;
    // The snapshot is made before arming, so its own allocations are neither counted nor made to
    // fail.
    const brindor_test::store_snapshot before = brindor_test::snapshot(s);
    zorv::pexum::fail_allocation_at(k);
    const int r = brindor::install_mesh_Q4(s, t);
    zorv::pexum::clear_allocation_failure();
    // The first success ends the loop. The 4 x 3 grid of unit cells then has to cover an area of
    // 12.
    if (r == brindor::INSTALL_OK) {
      installed = true;
      EXPECT_TRUE(brindor_test::check_store(s).ok());
      EXPECT_TRUE(check_store_mesh(s, 12.0).ok());
    } else {
      ++failures;
      EXPECT_EQ(r, brindor::INSTALL_OUT_OF_MEMORY);
      EXPECT_TRUE(brindor_test::snapshot(s) == before);
      EXPECT_TRUE(brindor_test::check_store(s).ok()) << brindor_test::check_store(s).text();
    }
  }
  EXPECT_TRUE(installed);
  EXPECT_GT(failures, 5);  // every allocation of the installation was made to fail once
}

// Replaces the elements while positions, metrics and the free node slot stay as they are, so
// `t.pos` is left empty.
TEST(InstallMesh, ElementsAloneKeepTheNodeSideWithItsFreeSlots) {
  brindor::mesh_store_Q4 s;
  fill_with_gaps(s);  // node 4 is free
  zorv::dense2D<unsigned> quad(4, 1);
  const u32 q[4] = {0, 1, 2, 3};
  for (int k = 0; k < 4; ++k) quad(k, 0) = q[k];
  mesh_install_tables t;
  t.connectivity = quad;
  t.colors = zorv::dense1D<unsigned>(1, 2u);
  ASSERT_EQ(brindor::install_elements_Q4(s, t), brindor::INSTALL_OK);
  EXPECT_TRUE(brindor_test::check_store(s).ok()) << brindor_test::check_store(s).text();
  EXPECT_EQ(s.node_slots(), 5u);
  EXPECT_TRUE(s.is_free_node(4));
  EXPECT_EQ(s.metrics(0, 0), 1.0);  // metrics kept
  // The store had two element slots, one of them freed, and the new single quadrangle replaces
  // both.
  EXPECT_EQ(s.element_slots(), 1u);
  EXPECT_EQ(s.colors[0], 2u);
  // Node 3 was on no element before, so its entry shows that this table follows the new elements.
  for (u32 v = 0; v < 4; ++v) EXPECT_EQ(s.node_element[v], 0u);

  // An element naming the free node is refused.
  zorv::dense2D<unsigned> onto_free(4, 1);
  // Node 4 lies within the five node slots, so a range check alone would accept it. The refusal
  // depends on knowing that the slot is free.
  const u32 f[4] = {0, 1, 4, NONE};
  for (int k = 0; k < 4; ++k) onto_free(k, 0) = f[k];
  // The colour table still fits, as there is again one element, so the free node is the one fault
  // left.
  t.connectivity = onto_free;
  const brindor_test::store_snapshot before = brindor_test::snapshot(s);
  EXPECT_EQ(brindor::install_elements_Q4(s, t), brindor::INSTALL_INVALID);
  EXPECT_TRUE(brindor_test::snapshot(s) == before);
}

// Gives positions without any connectivity. That counts as a mesh of no elements, not as invalid
// tables, and it clears the elements held before.
TEST(InstallMesh, AnEmptyMeshLeavesNodesWithoutElements) {
  const grid g = two_triangles();
  brindor::mesh_store_Q4 s;
  fill_with_gaps(s);
  mesh_install_tables t;
  t.pos = g.pos;
  ASSERT_EQ(brindor::install_mesh_Q4(s, t), brindor::INSTALL_OK);
  EXPECT_TRUE(brindor_test::check_store(s).ok()) << brindor_test::check_store(s).text();
  EXPECT_EQ(s.element_slots(), 0u);
  EXPECT_EQ(s.node_slots(), 4u);
  for (u32 v = 0; v < 4; ++v) EXPECT_EQ(s.node_element[v], NONE);
}

}  // namespace
