// Reordering by kind, the quad-first ordering of a store and the export of a store into a
// data record (both meshers' records), checked with the mesh-invariant checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "brindor/mesher.h"
#include "calvast/finalize_export.h"
#include "calvast/install_mesh.h"
#include "felmora/triangle_mesher_records.h"
#include "gandrel/structured_grids.h"
#include "measures/shape_quality.h"
#include "mesh/element_ops.h"
#include "mesh/hard_entity_marker.h"
#include "mesh/random.h"
#include "pexum/vector_num.h"
#include "support/mesh_checker.h"
#include "support/store_checker.h"

namespace {

using u32 = std::uint32_t;
// Checks that elements are ordered with the larger kinds first and that a store ordered this way
// exports into a data record. The sort tests work on bare tables, where NONE pads short columns
// and a column of nothing but NONE counts as empty. Most store tests build the same small mixed
// mesh, install it, call finalize_permute_Q4 and then export, so the record takes over the order
// the store already has. Colours equal input positions there, which lets a moved element be traced
// back. The last two tests make allocations fail during the export and export a store of triangles
// only.
constexpr u32 NONE = 0xFFFFFFFFu;

// The matrix starts filled with NONE and only the listed nodes are written over it: with 4 rows,
// {0, 1, 2} becomes (0, 1, 2, NONE) and {} stays all NONE. A list must not be longer than `rows`,
// as the inner loop runs to the list's own length.
zorv::dense2D<unsigned> columns(std::size_t rows, const std::vector<std::vector<u32>>& cols) {
  zorv::dense2D<unsigned> m(rows, cols.size(), NONE);
  for (std::size_t j = 0; j < cols.size(); ++j)
    for (std::size_t i = 0; i < cols[j].size(); ++i) m(i, j) = cols[j][i];
  return m;
}

std::vector<u32> values(const zorv::dense1D<unsigned>& v) { return std::vector<u32>(v.begin(), v.end()); }
std::vector<u32> column(const zorv::dense2D<unsigned>& m, std::size_t j) {
  // Takes all rows, padding included, so an expected triangle in a 4-row table has to be written
  // with its trailing NONE.
  return std::vector<u32>(m.col(j), m.col(j) + m.rows());
}

// A 3 x 2 grid of unit cells with cells 1 and 4 cut into two triangles, the elements listed
// triangles and quadrangles mixed; colours give each element its input position.
struct mixed_mesh {
  zorv::dense2D<double> pos;
  zorv::dense2D<unsigned> conn;
  // Set to 0 to 7 in input order; after a reordering colors[i] tells which input column now sits
  // in slot i.
  zorv::dense1D<unsigned> colors;
  zorv::dense2D<unsigned> boundary;  // 2 x 10, the outer loop
};

mixed_mesh make_mixed_mesh() {
  // Nodes (i, j) = j * 4 + i.
  mixed_mesh m;
  // Twelve nodes in three rows of four, unit spacing, so the covered area is 3 x 2 = 6, the figure
  // the export tests pass to the checker.
  m.pos = zorv::dense2D<double>(2, 12);
  for (u32 j = 0; j < 3; ++j)
    for (u32 i = 0; i < 4; ++i) {
      m.pos(0, j * 4 + i) = i;
      m.pos(1, j * 4 + i) = j;
    }
  auto n = [](u32 i, u32 j) { return j * 4 + i; };
  // Corners run counter-clockwise: quad(0, 0) gives 0, 1, 5, 4. The hand-written triangles below
  // keep the same sense.
  auto quad = [&](u32 i, u32 j) { return std::vector<u32>{n(i, j), n(i + 1, j), n(i + 1, j + 1), n(i, j + 1)}; };
  // The two triangles of a cell must share one diagonal to be neighbours: 1-6 in cell 1, from {1,
  // 2, 6} and {1, 6, 5}, and 5-10 in cell 4, from {5, 6, 10} and {5, 10, 9}.
  m.conn = columns(4, {
                          {n(1, 0), n(2, 0), n(2, 1)},  // 0: triangle of cell 1
                          quad(0, 0),                   // 1
                          {n(1, 0), n(2, 1), n(1, 1)},  // 2: triangle of cell 1
                          quad(2, 0),                   // 3
                          quad(0, 1),                   // 4
                          {n(1, 1), n(2, 1), n(2, 2)},  // 5: triangle of cell 4
                          {n(1, 1), n(2, 2), n(1, 2)},  // 6: triangle of cell 4
                          quad(2, 1),                   // 7
                      });
  m.colors = zorv::dense1D<unsigned>(8);
  for (u32 e = 0; e < 8; ++e) m.colors[e] = e;
  // Counter-clockwise ids 0, 1, 2, 3, 7, 11, 10, 9, 8, 4. Nodes 5 and 6 are missing because they
  // are the interior ones.
  const std::vector<u32> ring = {n(0, 0), n(1, 0), n(2, 0), n(3, 0), n(3, 1), n(3, 2), n(2, 2), n(1, 2), n(0, 2), n(0, 1)};
  m.boundary = zorv::dense2D<unsigned>(2, ring.size());
  for (std::size_t k = 0; k < ring.size(); ++k) {
    m.boundary(0, k) = ring[k];
    // The modulo closes the loop: the last column is the edge (4, 0).
    m.boundary(1, k) = ring[(k + 1) % ring.size()];
  }
  return m;
}

// Installs the mesh with identity metrics and fresh qualities.
void install(brindor::mesh_store_Q4& s, const mixed_mesh& m) {
  // The ASSERT macros return from this helper only, not from the test that called it, so a test
  // goes on after a failed install, with the failure recorded.
  brindor::mesh_install_tables t;
  t.pos = m.pos;
  // The connectivity gets storage of its own because tests later compare the reordered store with
  // m.conn, which must still hold the input order.
  ASSERT_TRUE(t.connectivity.copy(m.conn));
  ASSERT_TRUE(t.colors.copy(m.colors));
  t.metrics = zorv::dense2D<double>(3, m.pos.cols(), 0.0);
  for (std::size_t v = 0; v < m.pos.cols(); ++v) t.metrics(0, v) = t.metrics(2, v) = 1.0;
  ASSERT_EQ(brindor::install_mesh_Q4(s, t), brindor::INSTALL_OK);
  // The install tables carry no qualities, so they are computed here, once positions, metrics and
  // connectivity are in the store.
  brindor::update_element_qualities_Q4(s.shape_work, s.pos.matrix, s.metrics, s.connectivity.matrix, s.colors,
                                       s.qualities, false);
}

// A template because the two meshers have different record types with the same member names. The
// spans only view the record's arrays, so nothing is copied and the record must outlive the check.
// `rows` is 4 for mixed meshes and 3 for triangles; a null `boundary` leaves the boundary edges
// out of what the checker is given.
template <class Record>
brindor_test::check_report check_record(const Record& r, std::size_t rows, const zorv::dense2D<unsigned>* boundary,
                                        double area) {
  brindor_test::mesh_arrays m;
  m.pos = std::span<const double>(r.pos.data(), r.pos.size());
  m.elements = std::span<const u32>(r.connectM.data(), r.connectM.size());
  m.rows = rows;
  m.neighbors = std::span<const u32>(r.neighbors.data(), r.neighbors.size());
  if (boundary) m.boundary = std::span<const u32>(boundary->data(), boundary->size());
  brindor_test::check_options o;
  o.expected_area = area;
  return brindor_test::check_mesh(m, o);
}

TEST(ExportSort, ElementsByTypeFollowTheWorkedExample) {
  // Columns (triangle, quadrangle, empty, quadrangle).
  zorv::dense2D<unsigned> C = columns(4, {{0, 1, 2}, {3, 4, 5, 6}, {}, {7, 8, 9, 10}});
  zorv::dense2D<unsigned> V = columns(4, {{1, NONE, NONE}, {0, 3, NONE, NONE}, {}, {NONE, 1, NONE, NONE}});
  zorv::dense1D<unsigned> perm, n2o, counts, ends;
  // The quadrangles in columns 1 and 3 move to 0 and 1, the triangle in 0 moves to 2 and the empty
  // column 2 goes, so perm (old to new) is {2, 0, NONE, 1}. `counts` holds the nodes per element
  // of each group and `ends` the column just past each group: 4-node columns end at 2, 3-node
  // columns at 3.
  brindor::sort_elements_by_type(C, V, perm, n2o, counts, ends);
  EXPECT_EQ(C.cols(), 3u);
  EXPECT_EQ(column(C, 0), (std::vector<u32>{3, 4, 5, 6}));
  EXPECT_EQ(column(C, 1), (std::vector<u32>{7, 8, 9, 10}));
  EXPECT_EQ(column(C, 2), (std::vector<u32>{0, 1, 2, NONE}));
  EXPECT_EQ(values(perm), (std::vector<u32>{2, 0, NONE, 1}));
  EXPECT_EQ(values(counts), (std::vector<u32>{4, 3}));
  EXPECT_EQ(values(ends), (std::vector<u32>{2, 3}));
  EXPECT_EQ(V.cols(), 3u);
  EXPECT_EQ(column(V, 2), (std::vector<u32>{1, NONE, NONE, NONE}));  // moved, not renumbered
}

TEST(ExportSort, GroupListsOfOneKindAndOfNothing) {
  zorv::dense2D<unsigned> C = columns(3, {{0, 1, 2}, {2, 1, 3}});
  // An empty neighbour table is accepted too; the connectivity is sorted without it.
  zorv::dense2D<unsigned> V;
  zorv::dense1D<unsigned> perm, n2o, counts, ends;
  brindor::sort_elements_by_type(C, V, perm, n2o, counts, ends);
  EXPECT_EQ(values(counts), (std::vector<u32>{3}));
  EXPECT_EQ(values(ends), (std::vector<u32>{2}));
  EXPECT_EQ(values(perm), (std::vector<u32>{0, 1}));

  zorv::dense2D<unsigned> none(4, 0);
  brindor::sort_elements_by_type(none, V, perm, n2o, counts, ends);
  // With no columns there is still one group, of 0 nodes ending at 0, so the last entry of `ends`
  // can be read as the number of kept columns even then.
  EXPECT_EQ(values(counts), (std::vector<u32>{0}));
  EXPECT_EQ(values(ends), (std::vector<u32>{0}));
  EXPECT_TRUE(perm.empty());
}

TEST(ExportSort, RandomColumnsAreMovedStablyByKind) {
  brindor::mt19937_engine rng;
  for (int round = 0; round < 20; ++round) {
    const std::size_t M = 1 + brindor::mt19937_next(rng) % 40;
    std::vector<std::vector<u32>> cols;
    for (std::size_t j = 0; j < M; ++j) {
      const u32 k = brindor::mt19937_next(rng) % 5;  // 0 to 4 nodes
      std::vector<u32> c;
      // The ids differ across the whole table, since i stays below 4 and columns are 10 apart. Two
      // non-empty columns can therefore not be confused when contents are compared.
      for (u32 i = 0; i < k; ++i) c.push_back(static_cast<u32>(10 * j + i));
      cols.push_back(c);
    }
    const zorv::dense2D<unsigned> original = columns(4, cols);
    zorv::dense2D<unsigned> C;
    ASSERT_TRUE(C.copy(original));
    zorv::dense2D<unsigned> V;
    // Filling this table with the same columns as C shows that both get the same move, as each
    // must match the original at n2o[i].
    ASSERT_TRUE(V.copy(original));
    zorv::dense1D<unsigned> perm, n2o, counts, ends;
    brindor::sort_elements_by_type(C, V, perm, n2o, counts, ends);
    std::size_t kept = 0;
    for (const auto& c : cols) kept += c.empty() ? 0 : 1;
    ASSERT_EQ(C.cols(), kept);
    // Starts above the largest node count, 4, so the first kept column passes the order check
    // whatever its kind.
    u32 previous_k = 5, previous_j = 0;
    for (std::size_t i = 0; i < kept; ++i) {
      const u32 j = n2o[i];
      // n2o maps new to old and perm old to new; on kept columns each must undo the other.
      EXPECT_EQ(perm[j], i);
      EXPECT_EQ(column(C, i), column(original, j));
      EXPECT_EQ(column(V, i), column(original, j));
      const u32 k = static_cast<u32>(cols[j].size());
      EXPECT_TRUE(k < previous_k || (k == previous_k && j > previous_j));  // more nodes first, stable
      previous_k = k;
      previous_j = j;
    }
    for (std::size_t j = 0; j < M; ++j)
      if (cols[j].empty()) {
        EXPECT_EQ(perm[j], NONE);
      }
    EXPECT_EQ(ends[ends.size() - 1], kept);
  }
}

TEST(ExportSort, QuadsFirstRenumbersNeighboursAndDropsLinksToEmptyColumns) {
  zorv::dense2D<unsigned> C = columns(4, {{0, 1, 2}, {}, {3, 4, 5, 6}});
  zorv::dense2D<unsigned> V = columns(4, {{2, 1, NONE, NONE}, {}, {0, NONE, 7, 1}});
  zorv::dense1D<unsigned> counts, ends, perm;
  // Here links are renumbered as well as moved. The old columns 0, 1, 2 map to 1, NONE, 0, and a
  // link such as 7, beyond the three columns, becomes NONE.
  brindor::sort_quads_first(C, V, counts, ends, perm);
  EXPECT_EQ(column(V, 0), (std::vector<u32>{1, NONE, NONE, NONE}));  // the quadrangle: 0 -> 1, 7 -> none, 1 -> none
  EXPECT_EQ(column(V, 1), (std::vector<u32>{0, NONE, NONE, NONE}));  // the triangle: 2 -> 0, 1 (dropped) -> none
}

TEST(ExportFinalize, StoreIsOrderedQuadsFirstWithItsTablesFollowing) {
  const mixed_mesh m = make_mixed_mesh();
  brindor::mesh_store_Q4 s;
  install(s, m);
  std::vector<double> quality_of(8);
  // Saved before the reordering, as the store's own array is permuted by it and the old order
  // could not be read back.
  for (u32 e = 0; e < 8; ++e) quality_of[e] = s.qualities[e];
  // A start value that cannot be the answer, so the check for 4 shows that the count is written
  // and not just left alone.
  u32 nQ4 = 99;
  brindor::finalize_permute_Q4(s, nQ4);
  EXPECT_EQ(nQ4, 4u);
  // Input positions of the quadrangles 1, 3, 4, 7, then of the triangles 0, 2, 5, 6, each group in
  // its input order.
  const std::vector<u32> expected_order = {1, 3, 4, 7, 0, 2, 5, 6};
  ASSERT_EQ(s.element_slots(), 8u);
  for (u32 i = 0; i < 8; ++i) {
    const u32 old = expected_order[i];
    EXPECT_EQ(s.colors[i], old);
    EXPECT_EQ(s.qualities[i], quality_of[old]);
    EXPECT_EQ(column(s.connectivity.matrix, i), column(m.conn, old));
  }
  brindor_test::store_check_options o;
  EXPECT_TRUE(brindor_test::check_store(s, o).ok()) << brindor_test::check_store(s, o).text();
  // Neighbour links hold element numbers, so moving columns without renumbering the links would
  // show up against a rebuilt table.
  EXPECT_TRUE(brindor_test::check_neighbors_against_rebuild(s).ok());
}

TEST(ExportFinalize, FreeSlotsAreClosedAndTrianglesOnlyCountNoQuadrangle) {
  const mixed_mesh m = make_mixed_mesh();
  brindor::mesh_store_Q4 s;
  install(s, m);
  // Keep the triangles only: remove the four quadrangles, unlinking them first.
  for (u32 e : {1u, 3u, 4u, 7u}) {
    for (u32 k = 0; k < 4; ++k) {
      const u32 f = s.neighbors.matrix(k, e);
      if (f == NONE) continue;
      // Clears the link from neighbour f back to e. Without this a kept triangle would still point
      // to a slot that has been freed.
      for (u32 l = 0; l < 4; ++l)
        if (s.neighbors.matrix(l, f) == e) s.neighbors.matrix(l, f) = NONE;
    }
    brindor::remove_element_Q4(s, e);
  }
  // The node-to-element table is brought up to date after the removals, before the permutation
  // works on the store.
  brindor::build_node_elements_Q4(s);
  u32 nQ4 = 4;
  // Closes the four free slots: 8 slots become 4, and the count drops from the preset 4 to 0.
  brindor::finalize_permute_Q4(s, nQ4);
  EXPECT_EQ(nQ4, 0u);
  EXPECT_EQ(s.element_slots(), 4u);
  EXPECT_EQ(s.connectivity.free_count(), 0u);
  EXPECT_EQ(values(s.colors), (std::vector<u32>{0, 2, 5, 6}));
  EXPECT_TRUE(brindor_test::check_store(s).ok()) << brindor_test::check_store(s).text();
  EXPECT_TRUE(brindor_test::check_neighbors_against_rebuild(s).ok());
}

TEST(ExportData, RecordHoldsTheMeshQuadsFirstWithConsistentCounts) {
  const mixed_mesh m = make_mixed_mesh();
  brindor::mesh_store_Q4 s;
  install(s, m);
  brindor::mark_edges(s.hard_marks, m.boundary, true);
  u32 nQ4 = 0;
  brindor::finalize_permute_Q4(s, nQ4);

  // The caller gave the first 10 points; the store made two more.
  brindor::mesher::data_type r;
  // Holds nodes 0 to 9 only; nodes 10 and 11 must come from the store, and node 11 is the corner
  // (3, 2) checked below.
  r.pos = zorv::dense2D<double>(2, 10);
  for (u32 j = 0; j < 10; ++j) {
    r.pos(0, j) = m.pos(0, j);
    r.pos(1, j) = m.pos(1, j);
  }
  ASSERT_TRUE(brindor::export_mesh_to_data(s, r, 10));
  EXPECT_TRUE(check_record(r, 4, &m.boundary, 6.0).ok()) << check_record(r, 4, &m.boundary, 6.0).text();
  ASSERT_EQ(r.pos.cols(), 12u);
  EXPECT_EQ(r.pos(0, 11), 3.0);
  EXPECT_EQ(r.pos(1, 11), 2.0);
  EXPECT_EQ(r.nefs, 8u);
  EXPECT_EQ(r.nods_total, 12u);
  EXPECT_EQ(r.nods, 12u);
  // Each element has its own colour, so eight elements give eight subdomains.
  EXPECT_EQ(r.subdomains, 8u);
  // The marked loop has ten nodes and ten edges; the interior nodes 5 and 6 are not counted.
  EXPECT_EQ(r.hard_nodes_out, 10u);
  EXPECT_EQ(r.hard_edges_out, 10u);
  EXPECT_EQ(r.histo_Qs.total_hits(), 8u);
  // Row 3 is NONE just for triangles, so it must be filled exactly for the first nQ4 = 4 elements.
  for (u32 e = 0; e < r.nefs; ++e) EXPECT_EQ(r.connectM(3, e) != NONE, e < nQ4) << e;
  EXPECT_EQ(r.shape_qualities.size(), 8u);
  EXPECT_EQ(r.colors.size(), 8u);
  EXPECT_EQ(r.ancestors.size(), 12u);
  EXPECT_EQ(r.metrics.cols(), 12u);
  EXPECT_TRUE(r.connectM.reserved_overlaps(s.connectivity.matrix));  // shared, not copied
}

TEST(ExportData, CallerPointsStayAsGivenAndOnlyNewNodesAreAppended) {
  const mixed_mesh m = make_mixed_mesh();
  brindor::mesh_store_Q4 s;
  install(s, m);
  u32 nQ4 = 0;
  brindor::finalize_permute_Q4(s, nQ4);

  // N equal to the store's nodes: nothing appended, the caller's matrix kept (in place).
  brindor::mesher::data_type all;
  ASSERT_TRUE(all.pos.copy(m.pos));  // the record alone holds it
  const double* before = all.pos.data();
  ASSERT_TRUE(brindor::export_mesh_to_data(s, all, 12));
  EXPECT_EQ(all.pos.cols(), 12u);
  // An unchanged data pointer proves that the matrix was not reallocated when nothing had to be
  // appended.
  EXPECT_EQ(all.pos.data(), before);

  // N = 0: pos becomes the store's positions; a matrix the caller shares is not written.
  zorv::dense2D<double> caller(2, 12, -1.0);
  brindor::mesher::data_type r(caller, zorv::dense2D<std::uint32_t>());
  ASSERT_TRUE(brindor::export_mesh_to_data(s, r, 0));
  ASSERT_EQ(r.pos.cols(), 12u);
  for (u32 j = 0; j < 12; ++j) {
    EXPECT_EQ(r.pos(0, j), m.pos(0, j));
    EXPECT_EQ(caller(0, j), -1.0);
  }
  EXPECT_TRUE(check_record(r, 4, &m.boundary, 6.0).ok());
}

TEST(ExportData, AFailedExportNeverReturnsIdsPastPos) {
  const mixed_mesh m = make_mixed_mesh();
  int failures = 0;
  bool exported = false;
  // Each round lets the injected failure strike one allocation later, until k lies beyond what an
  // export needs and it succeeds. This walks through the failure points one by one; the bound of
  // 50 stops the loop if success never comes.
  for (std::uint64_t k = 1; k < 50 && !exported; ++k) {
    SCOPED_TRACE(k);
    brindor::mesh_store_Q4 s;
    install(s, m);
    u32 nQ4 = 0;
    brindor::finalize_permute_Q4(s, nQ4);
    // Both cases start from storage that other_holder also refers to. Only the unshared one then
    // gets a private copy, so the export meets a matrix it alone holds as well as one it must not
    // write.
    for (bool shared : {false, true}) {
      brindor::mesher::data_type r;
      r.pos = zorv::dense2D<double>(2, 6, 0.5);  // room for the caller's 6 points only
      const zorv::dense2D<double> other_holder = r.pos;
      if (!shared) {
        zorv::dense2D<double> own;
        ASSERT_TRUE(own.copy(other_holder));
        r.pos = own;
      }
      // The stale id 7 lies past the 6 points, so leaving this table in place after a failure
      // would give ids without a position.
      r.connectM = zorv::dense2D<std::uint32_t>(4, 3, 7u);  // left over from before
      // Armed after install and finalize, so that only allocations of the export can fail, and
      // cleared right after it so that the checks can allocate.
      zorv::pexum::fail_allocation_at(k);
      const bool ok = brindor::export_mesh_to_data(s, r, 6);
      zorv::pexum::clear_allocation_failure();
      if (ok) {
        exported = true;
        EXPECT_EQ(r.pos.cols(), 12u);
        continue;
      }
      ++failures;
      EXPECT_LE(r.pos.cols(), 6u);
      EXPECT_EQ(r.connectM.size(), 0u);
      EXPECT_EQ(r.neighbors.size(), 0u);
      EXPECT_EQ(r.ancestors.size(), 0u);
      EXPECT_EQ(r.colors.size(), 0u);
      EXPECT_EQ(r.shape_qualities.size(), 0u);
      EXPECT_LE(r.metrics.cols(), r.pos.cols());
      EXPECT_EQ(r.nefs, 0u);
      EXPECT_EQ(r.nods, 0u);
      // After a failure the total still describes the points that pos holds, while the mesh counts
      // go back to 0.
      EXPECT_EQ(r.nods_total, r.pos.cols());
      EXPECT_EQ(r.histo_Qs.total_hits(), 0u);
      EXPECT_EQ(other_holder(0, 0), 0.5);
    }
  }
  EXPECT_TRUE(exported);
  // Guards against a run in which the first export already succeeds and the failure checks never
  // execute.
  EXPECT_GT(failures, 0);
}

TEST(ExportData, TriangleStoreExportsIntoTheTriangleMesherRecord) {
  brindor::mesh_store_T3 s;
  brindor::mesh_install_tables t;
  t.pos = zorv::dense2D<double>(2, 5, 0.0);
  // A unit square with its centre as node 4, cut into four triangles that meet there; the area is
  // 1.
  const double xy[5][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}};
  for (int j = 0; j < 5; ++j) {
    t.pos(0, j) = xy[j][0];
    t.pos(1, j) = xy[j][1];
  }
  t.connectivity = columns(3, {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}});
  t.qualities = zorv::dense1D<double>(4, 0.8);
  ASSERT_EQ(brindor::install_mesh_T3(s, t), brindor::INSTALL_OK);

  durmont::mesher::data_type r;
  // Copies the four corners only, so the export has to append the centre as the fifth point.
  ASSERT_TRUE(r.pos.copy(t.pos.sub_matrix(0, 0, 2, 4)));
  ASSERT_TRUE(brindor::export_mesh_to_data(s, r, 4));
  EXPECT_TRUE(check_record(r, 3, nullptr, 1.0).ok()) << check_record(r, 3, nullptr, 1.0).text();
  EXPECT_EQ(r.pos.cols(), 5u);
  EXPECT_EQ(r.nefs, 4u);
  EXPECT_EQ(r.nods, 5u);
  // No colours were installed, and the whole mesh counts as one subdomain.
  EXPECT_EQ(r.subdomains, 1u);
  EXPECT_EQ(r.histo_Qs.total_hits(), 4u);
  EXPECT_EQ(r.connectM.rows(), 3u);
}

}  // namespace
