// The split of poor quadrangles before the final smoothing and the collection of the
// boundary edges of degenerated elements.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <span>
#include <vector>

#include "brindor/mesher.h"
#include "brindor/progress_bar.h"
#include "calvast/delaunay_q4.h"
#include "calvast/finalize_export.h"
#include "calvast/install_mesh.h"
#include "gandrel/structured_grids.h"
#include "measures/shape_quality.h"
#include "mesh/element_ops.h"
#include "mesh/hard_entity_marker.h"
#include "support/mesh_checker.h"
#include "support/store_checker.h"

namespace {

using u32 = std::uint32_t;
// Exercises split_bad_quads on a grid with two thin cells, and collect_bad_boundary_edges on a
// pair of triangles. The split tests install the grid, which also sets the quality bound, then
// pass in the number of quadrangles and check the returned number of splits, the updated count and
// the store. Further tests carry the split mesh on through finalize and export, or change one
// condition and expect no split. The edge tests write a quality by hand and look at which columns
// of connectB end up in bad_edges.
constexpr u32 NONE = 0xFFFFFFFFu;

// A 5 x 2 grid from the mesh tools whose middle column of cells is 0.1 wide: its two
// quadrangles have an isotropic quality near 0.26, the eight others 1. Cell colours are
// their column (0 to 4). Identity metrics, qualities refreshed.
void install_narrow_grid(brindor::Delaunay_Q4& engine) {
  const u32 a = 5, b = 2;
  // Walks the outline counter-clockwise in 5 + 2 + 5 + 2 = 14 points. Each loop stops before its
  // last corner because the next loop starts with it, so no point is doubled.
  std::vector<std::pair<double, double>> ring;
  for (u32 i = 0; i < a; ++i) ring.emplace_back(i, 0);
  for (u32 j = 0; j < b; ++j) ring.emplace_back(a, j);
  for (u32 i = a; i > 0; --i) ring.emplace_back(i, b);
  for (u32 j = b; j > 0; --j) ring.emplace_back(0, j);
  zorv::dense2D<double> pos(2, ring.size());
  zorv::dense1D<u32> loop(ring.size() + 1);
  for (std::size_t k = 0; k < ring.size(); ++k) {
    pos(0, k) = ring[k].first;
    pos(1, k) = ring[k].second;
    loop[k] = static_cast<u32>(k);
  }
  // The loop is one entry longer than the ring and repeats node 0 to close it.
  loop[ring.size()] = 0;
  zorv::dense2D<unsigned> conn;
  // Adds the interior nodes to `pos`, which grows from 14 to 18 columns with the ring still first.
  ASSERT_GE(zorv::gandrel2d::mesh_struct_Q4(pos, loop, b, conn), 0);
  const double x_of[6] = {0.0, 1.0, 2.0, 2.1, 3.1, 4.1};
  // Uses the integer x of the regular grid as an index, so it has to follow the meshing. lround
  // keeps a value such as 2.9999 from being cut to 2. The column widths become 1, 1, 0.1, 1, 1,
  // which gives an area of 4.1 x 2 = 8.2.
  for (std::size_t v = 0; v < pos.cols(); ++v) pos(0, v) = x_of[static_cast<int>(std::lround(pos(0, v)))];
  brindor::mesh_install_tables t;
  t.pos = pos;
  t.connectivity = conn;
  t.colors = zorv::dense1D<unsigned>(conn.cols());
  // Cells are numbered row by row, so the thin ones are columns 2 and 7, and both get colour 2.
  for (u32 e = 0; e < conn.cols(); ++e) t.colors[e] = e % a;  // cell (i, j) is column j a + i
  t.metrics = zorv::dense2D<double>(3, pos.cols(), 0.0);
  for (std::size_t v = 0; v < pos.cols(); ++v) t.metrics(0, v) = t.metrics(2, v) = 1.0;
  ASSERT_EQ(brindor::install_mesh_Q4(engine, t), brindor::INSTALL_OK);
  brindor::update_element_qualities_Q4(engine.shape_work, engine.pos.matrix, engine.metrics,
                                       engine.connectivity.matrix, engine.colors, engine.qualities, false);
  engine.settings.all_quad_flag = false;
  // Lies between the 0.26 of the thin cells and the 1 of the others, so exactly two quadrangles
  // fall below it.
  engine.settings.min_Q4_quality = 0.3;
}

// Passes the store's matrices to the checker as they are, free columns included, so call it only
// once the slots are closed up, as they are after a split.
brindor_test::check_report check_store_mesh(const brindor::mesh_store_Q4& s, double area) {
  brindor_test::mesh_arrays m;
  m.pos = std::span<const double>(s.pos.matrix.data(), s.pos.matrix.size());
  m.elements = std::span<const u32>(s.connectivity.matrix.data(), s.connectivity.matrix.size());
  m.neighbors = std::span<const u32>(s.neighbors.matrix.data(), s.neighbors.matrix.size());
  brindor_test::check_options o;
  o.expected_area = area;
  return brindor_test::check_mesh(m, o);
}

TEST(ExportSplit, PoorQuadrangleSplitsIntoTwoTrianglesOfItsColour) {
  brindor::Delaunay_Q4 engine;
  // Set before the install so that the tag can be checked on every element afterwards, the new
  // triangles included.
  engine.current_tag = 3;
  install_narrow_grid(engine);
  u32 nQ4 = 10;
  EXPECT_EQ(brindor::split_bad_quads(engine, nQ4), 2);
  EXPECT_EQ(nQ4, 8u);
  // Ten elements lose two quadrangles and gain four triangles: 10 - 2 + 4 = 12.
  ASSERT_EQ(engine.element_slots(), 12u);
  brindor_test::store_check_options o;
  o.exact_node_elements = true;
  EXPECT_TRUE(brindor_test::check_store(engine, o).ok()) << brindor_test::check_store(engine, o).text();
  EXPECT_TRUE(check_store_mesh(engine, 8.2).ok()) << check_store_mesh(engine, 8.2).text();
  std::vector<u32> kept_colors, triangle_colors;
  for (u32 e = 0; e < 12; ++e) {
    const bool triangle = engine.connectivity.matrix(3, e) == NONE;
    (triangle ? triangle_colors : kept_colors).push_back(engine.colors[e]);
    EXPECT_EQ(triangle, e >= 8) << e;  // kept elements first
    EXPECT_GT(engine.qualities[e], 0.1);
    EXPECT_EQ(engine.element_tag[e], 3u);
  }
  // The kept quadrangles stay in their old order, row by row, with colour 2 missing from each row.
  EXPECT_EQ(kept_colors, (std::vector<u32>{0, 1, 3, 4, 0, 1, 3, 4}));
  EXPECT_EQ(triangle_colors, (std::vector<u32>{2, 2, 2, 2}));
}

TEST(ExportSplit, SplitGridExportsQuadsFirstAsAValidMesh) {
  brindor::Delaunay_Q4 engine;
  install_narrow_grid(engine);
  // The grid's boundary loop: nodes 0 to 13 in order.
  zorv::dense2D<std::uint32_t> loop(2, 14);
  for (u32 k = 0; k < 14; ++k) {
    loop(0, k) = k;
    loop(1, k) = (k + 1) % 14;
  }
  brindor::mark_edges(engine.hard_marks, loop, true);
  u32 nQ4 = 10;
  ASSERT_EQ(brindor::split_bad_quads(engine, nQ4), 2);
  // Put a triangle first so the ordering has something to do.
  brindor::mesh_install_tables t;
  // A copy, because the swaps below must not write into the connectivity the engine still holds.
  ASSERT_TRUE(t.connectivity.copy(engine.connectivity.matrix));
  ASSERT_TRUE(t.colors.copy(engine.colors));
  // After the split the triangles sit in columns 8 to 11. The swap puts one in column 0 and a
  // quadrangle in column 11, and the colours must be swapped along with them.
  for (u32 k = 0; k < 4; ++k) std::swap(t.connectivity(k, 0), t.connectivity(k, 11));
  std::swap(t.colors[0], t.colors[11]);
  ASSERT_EQ(brindor::install_elements_Q4(engine, t), brindor::INSTALL_OK);
  // Qualities are recomputed because the elements were installed again in another order.
  brindor::update_element_qualities_Q4(engine.shape_work, engine.pos.matrix, engine.metrics,
                                       engine.connectivity.matrix, engine.colors, engine.qualities, false);
  brindor::finalize_permute_Q4(engine, nQ4);
  EXPECT_EQ(nQ4, 8u);

  brindor::mesher::data_type r;
  // The ring nodes come first in the store, so the first 14 columns are the boundary points; the
  // export appends the 4 interior ones.
  ASSERT_TRUE(r.pos.copy(engine.pos.matrix.sub_matrix(0, 0, 2, 14)));  // the caller's boundary points
  ASSERT_TRUE(brindor::export_mesh_Q4(engine, r, 14, brindor::finalize_constants::EXPORT_MEMORY_LINE_BOUNDARY));
  brindor_test::mesh_arrays m;
  m.pos = std::span<const double>(r.pos.data(), r.pos.size());
  m.elements = std::span<const u32>(r.connectM.data(), r.connectM.size());
  m.neighbors = std::span<const u32>(r.neighbors.data(), r.neighbors.size());
  m.boundary = std::span<const u32>(loop.data(), loop.size());
  brindor_test::check_options o;
  o.expected_area = 8.2;
  const brindor_test::check_report report = brindor_test::check_mesh(m, o);
  EXPECT_TRUE(report.ok()) << report.text();
  ASSERT_EQ(r.nefs, 12u);
  for (u32 e = 0; e < 12; ++e) EXPECT_EQ(r.connectM(3, e) != NONE, e < 8) << e;
  EXPECT_EQ(r.nods, 18u);
  EXPECT_EQ(r.nods_total, 18u);
  EXPECT_EQ(r.subdomains, 5u);
  EXPECT_EQ(r.hard_edges_out, 14u);
  EXPECT_EQ(r.histo_Qs.total_hits(), 12u);
  // Colour 2 belonged to the thin cells alone, so it must appear on the triangles at the end and
  // nowhere else.
  for (u32 e = 0; e < 12; ++e) EXPECT_EQ(r.colors[e] == 2, e >= 8) << e;
}

TEST(ExportSplit, NothingIsSplitWhenTheRunForbidsIt) {
  struct no_split {
    const char* what;
    // Changes one condition of a setup that would otherwise split two quadrangles, so each case
    // shows that its condition alone prevents the split.
    std::function<void(brindor::Delaunay_Q4&, u32&)> set;
  };
  const std::vector<no_split> cases = {
      {"all-quad run", [](brindor::Delaunay_Q4& e, u32&) { e.settings.all_quad_flag = true; }},
      {"default quality bound 0", [](brindor::Delaunay_Q4& e, u32&) { e.settings.min_Q4_quality = 0.0; }},
      {"bound below 1e-12", [](brindor::Delaunay_Q4& e, u32&) { e.settings.min_Q4_quality = 1e-13; }},
      {"bound not a number", [](brindor::Delaunay_Q4& e, u32&) { e.settings.min_Q4_quality = std::nan(""); }},
      {"no quadrangle counted", [](brindor::Delaunay_Q4&, u32& n) { n = 0; }},
      {"no quadrangle below the bound", [](brindor::Delaunay_Q4& e, u32&) { e.settings.min_Q4_quality = 0.2; }},
  };
  for (const no_split& c : cases) {
    SCOPED_TRACE(c.what);
    brindor::Delaunay_Q4 engine;
    install_narrow_grid(engine);
    u32 nQ4 = 10;
    c.set(engine, nQ4);
    // Read after the case has been applied, since one case sets the count to 0 itself.
    const u32 count = nQ4;
    const brindor_test::store_snapshot before = brindor_test::snapshot(engine);
    // Zero and negative results both mean that no quadrangle was split, so the test accepts
    // either.
    EXPECT_LE(brindor::split_bad_quads(engine, nQ4), 0);
    EXPECT_EQ(nQ4, count);
    EXPECT_TRUE(brindor_test::snapshot(engine) == before);
  }
}

TEST(ExportSplit, InterruptedRunSplitsNothing) {
  brindor::Delaunay_Q4 engine;
  install_narrow_grid(engine);
  // Must be set before make_root, which is given these settings; the handler asks for an interrupt
  // on every call.
  engine.settings.interrupt_hdl = [](void*, double) { return true; };
  brindor::mesher::data_type record;
  engine.task = brindor::task_Q4::make_root(engine.settings, zorv::progress_bar::make(1, 0.0, 1.0), record);
  u32 nQ4 = 10;
  EXPECT_EQ(brindor::split_bad_quads(engine, nQ4), 0);
  EXPECT_EQ(nQ4, 10u);
  // The record is not passed to the split, so the warning reaches it through the task.
  EXPECT_EQ(record.warning_code, -10);
  // The record is declared after the engine and so is destroyed before it; dropping the task here
  // keeps it from outliving the record it reports to.
  engine.task.reset();
}

TEST(ExportSplit, FreeSlotsTakeNoPart) {
  brindor::Delaunay_Q4 engine;
  install_narrow_grid(engine);
  // Free the first cell (unlinked from its neighbours): its stale column must not come back.
  for (u32 k = 0; k < 4; ++k) {
    const u32 f = engine.neighbors.matrix(k, 0);
    if (f == NONE) continue;
    for (u32 l = 0; l < 4; ++l)
      if (engine.neighbors.matrix(l, f) == 0) engine.neighbors.matrix(l, f) = NONE;
  }
  brindor::remove_element_Q4(engine, 0);
  brindor::build_node_elements_Q4(engine);
  u32 nQ4 = 9;
  EXPECT_EQ(brindor::split_bad_quads(engine, nQ4), 2);
  EXPECT_EQ(nQ4, 7u);
  // Seven quadrangles and four triangles make 11: the freed slot is gone too. The area drops by
  // the unit cell, from 8.2 to 7.2.
  EXPECT_EQ(engine.element_slots(), 11u);
  EXPECT_TRUE(brindor_test::check_store(engine).ok()) << brindor_test::check_store(engine).text();
  EXPECT_TRUE(check_store_mesh(engine, 7.2).ok()) << check_store_mesh(engine, 7.2).text();
}

// Two triangles over (0,0) (1,0) (2,0) (1,1): A = (0, 1, 3) and B = (1, 2, 3).
struct bad_edge_case {
  brindor::mesh_store_Q4 store;
  brindor::mesher::data_type record;
};

// The shape of B is sound and its quality is simply written in, so the outcome depends on the
// stored value and not on the geometry.
void make_bad_edge_case(bad_edge_case& c, double quality_B) {
  brindor::mesh_install_tables t;
  t.pos = zorv::dense2D<double>(2, 4);
  const double xy[4][2] = {{0, 0}, {1, 0}, {2, 0}, {1, 1}};
  for (int j = 0; j < 4; ++j) {
    t.pos(0, j) = xy[j][0];
    t.pos(1, j) = xy[j][1];
  }
  // The fourth row stays NONE, which marks both columns as triangles in a 4-row table.
  t.connectivity = zorv::dense2D<unsigned>(4, 2, NONE);
  const u32 tri[2][3] = {{0, 1, 3}, {1, 2, 3}};
  for (int e = 0; e < 2; ++e)
    for (int k = 0; k < 3; ++k) t.connectivity(k, e) = tri[e][k];
  t.qualities = zorv::dense1D<double>(2, 0.8);
  t.qualities[1] = quality_B;
  ASSERT_EQ(brindor::install_mesh_Q4(c.store, t), brindor::INSTALL_OK);
  // Boundary edges (0,1), (1,2), (3,0): B has one of them.
  c.record.connectB = zorv::dense2D<std::uint32_t>(2, 3);
  // A column number here is what bad_edges lists. B = (1, 2, 3) contains only column 1, the edge
  // (1, 2); its edge (2, 3) is on the outline but not in the table.
  const u32 edges[3][2] = {{0, 1}, {1, 2}, {3, 0}};
  for (int j = 0; j < 3; ++j) {
    c.record.connectB(0, j) = edges[j][0];
    c.record.connectB(1, j) = edges[j][1];
  }
  brindor::mark_edges(c.store.hard_marks, c.record.connectB, true);
}

TEST(ExportBadEdges, DegeneratedElementListsItsBoundaryEdgeOnce) {
  // The limit itself, 1e-12, counts as degenerated, and so do negative values and a quality that
  // is not a number.
  for (double q : {0.0, 1e-12, -0.5, std::nan("")}) {
    SCOPED_TRACE(q);
    bad_edge_case c;
    make_bad_edge_case(c, q);
    c.record.bad_edges = zorv::dense1D<std::uint32_t>(2);
    c.record.bad_edges[0] = 7;
    c.record.bad_edges[1] = 1;  // held already
    brindor::collect_bad_boundary_edges(c.store, c.record);
    // Edge 1 is found again but listed once, the 7 from before is kept, and the result comes out
    // sorted.
    EXPECT_EQ(std::vector<u32>(c.record.bad_edges.begin(), c.record.bad_edges.end()), (std::vector<u32>{1, 7}));
  }
}

TEST(ExportBadEdges, SoundOrRemovedElementsListNothing) {
  bad_edge_case sound;
  // Just above the limit of 1e-12, so B counts as sound.
  make_bad_edge_case(sound, 2e-12);
  sound.record.bad_edges = zorv::dense1D<std::uint32_t>(2);
  sound.record.bad_edges[0] = 7;
  sound.record.bad_edges[1] = 1;
  brindor::collect_bad_boundary_edges(sound.store, sound.record);
  EXPECT_EQ(std::vector<u32>(sound.record.bad_edges.begin(), sound.record.bad_edges.end()),
            (std::vector<u32>{7, 1}));  // untouched, not even sorted

  bad_edge_case removed;
  make_bad_edge_case(removed, 0.0);
  // The quality of 0 would list edge 1 if B were still in use; a freed slot must be passed over.
  brindor::remove_element_Q4(removed.store, 1);
  brindor::collect_bad_boundary_edges(removed.store, removed.record);
  EXPECT_TRUE(removed.record.bad_edges.empty());
}

}  // namespace
