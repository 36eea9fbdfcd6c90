// The quad drivers' preparation and clean-up steps: loading the caller's nodes, the node
// renumbering and its application to the record, the hard entities, the initial node
// metrics and the release of the work nodes.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "brindor/mesher.h"
#include "brindor/progress_bar.h"
#include "calvast/delaunay_q4.h"
#include "calvast/driver_steps.h"
#include "calvast/install_mesh.h"
#include "measures/background_mesh.h"
#include "mesh/element_ops.h"
#include "pexum/vector_num.h"
#include "support/store_checker.h"

namespace {

using u32 = std::uint32_t;
// Stands in the fourth row of an element that has three nodes. It is no node id, so renumbering
// has to pass over it.
constexpr u32 NONE = 0xFFFFFFFFu;

zorv::dense1D<unsigned> list(const std::vector<u32>& v) {
  zorv::dense1D<unsigned> l(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) l[i] = v[i];
  return l;
}
// Copies the entries out, so a snapshot taken before a renumbering does not change with the array
// it came from.
std::vector<u32> values(const zorv::dense1D<unsigned>& v) { return std::vector<u32>(v.begin(), v.end()); }
// Flattens column by column: for an edge matrix, entries 2j and 2j + 1 are the two nodes of edge
// j.
std::vector<u32> values(const zorv::dense2D<unsigned>& m) { return std::vector<u32>(m.data(), m.data() + m.size()); }

zorv::dense2D<double> points(const std::vector<std::pair<double, double>>& xy) {
  zorv::dense2D<double> p(2, xy.size());
  for (std::size_t j = 0; j < xy.size(); ++j) {
    p(0, j) = xy[j].first;
    p(1, j) = xy[j].second;
  }
  return p;
}

// One column per edge, first node in row 0. The direction is kept, so {0, 1} and {1, 0} stay two
// different columns.
zorv::dense2D<unsigned> edges(const std::vector<std::pair<u32, u32>>& e) {
  zorv::dense2D<unsigned> m(2, e.size());
  for (std::size_t j = 0; j < e.size(); ++j) {
    m(0, j) = e[j].first;
    m(1, j) = e[j].second;
  }
  return m;
}

// The tail of a recorded error message. The tests compare whole messages, so the number passed
// here has to equal the one the step writes.
std::string suffix(unsigned line) {
  return "\nFile = H:\\zorv\\sources\\calvast\\delaunay_q4, line = " + std::to_string(line) + ".\n";
}

// An interrupt handler that asks for a stop at its first call.
bool always(void*, double) { return true; }

// An engine with a root task writing into `record`.
struct run {
  brindor::Delaunay_Q4 engine;
  brindor::mesher::data_type record;
  // The steps report errors through the task, so it has to be in place before any of them is
  // called.
  run() { engine.task = brindor::task_Q4::make_root(engine.settings, zorv::progress_bar::make(1, 0.0, 1.0), record); }
  // Members are destroyed in reverse order, the record before the engine. Dropping the task here
  // ends it while the record it writes into still exists.
  ~run() { engine.task.reset(); }
};

// A closed loop over nodes 0 to 3. A test that asks for more nodes than four gets the others on no
// edge.
const std::vector<std::pair<u32, u32>> SQUARE = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};

// Of six nodes, 4 and 5 are on no edge. `rank` maps a caller's id to its new id and `order` maps
// back.
TEST(InstallSteps, NodesOnNoEdgeComeFirstThenTheBoundary) {
  run r;
  r.record.connectB = edges(SQUARE);
  zorv::dense1D<unsigned> order, rank;
  ASSERT_TRUE(brindor::renumber_nodes_Q4(r.engine, r.record, 6, order, rank));
  ASSERT_EQ(order.size(), 6u);
  ASSERT_EQ(rank.size(), 6u);
  // The two free nodes take the first places in the order of their ids.
  EXPECT_EQ(rank[4], 0u);
  EXPECT_EQ(rank[5], 1u);
  std::vector<bool> taken(6, false);
  for (u32 v = 0; v < 6; ++v) {
    // Checks that the two maps are inverse to each other, which the way back to the caller's ids
    // depends on.
    EXPECT_EQ(order[rank[v]], v);
    taken[rank[v]] = true;
    // Boundary nodes follow the two free ones. Their order among themselves is left open here.
    if (v < 4) {
      EXPECT_GE(rank[v], 2u);
    }
  }
  for (bool t : taken) EXPECT_TRUE(t);
}

// For seven nodes the expected layout is node 4, then the four boundary nodes in places 1 to 4,
// then 5 and 6. The repeated 5 takes one place, and 99 is passed over.
TEST(InstallSteps, IsolatedNodesComeLastAndBoundaryOnesKeepTheirPlace) {
  run r;
  r.record.connectB = edges(SQUARE);
  r.record.isolated_nodes = list({5, 2, 6, 99, 5});  // 2 is on the boundary, 99 no point
  zorv::dense1D<unsigned> order, rank;
  ASSERT_TRUE(brindor::renumber_nodes_Q4(r.engine, r.record, 7, order, rank));
  EXPECT_EQ(order[0], 4u);  // on no edge and not isolated
  EXPECT_EQ(order[5], 5u);
  EXPECT_EQ(order[6], 6u);
  for (u32 k = 1; k < 5; ++k) EXPECT_LT(order[k], 4u);
  for (u32 v = 0; v < 7; ++v) EXPECT_EQ(order[rank[v]], v);

  // The same boundary without isolated nodes gives the boundary the same relative order.
  run plain;
  plain.record.connectB = edges(SQUARE);
  zorv::dense1D<unsigned> order2, rank2;
  ASSERT_TRUE(brindor::renumber_nodes_Q4(plain.engine, plain.record, 4, order2, rank2));
  // Node 4 holds place 0 in the first run, so its boundary nodes sit one place further on than in
  // the plain run.
  for (u32 k = 0; k < 4; ++k) EXPECT_EQ(order2[k], order[k + 1]);
}

// Makes the k-th allocation of the step fail for k = 1, 2, ... until a run succeeds. A failure
// shows either as a false return with the error recorded or as an exception from the inner
// renumbering.
TEST(InstallSteps, RenumberingFailureLeavesNoPartialMap) {
  int failures = 0;
  bool done = false;
  for (std::uint64_t k = 1; k < 100 && !done; ++k) {
    SCOPED_TRACE(k);
    run r;
    r.record.connectB = edges({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}});
    // Both maps start with old content, so finding them empty afterwards shows that the step
    // cleared them.
    zorv::dense1D<unsigned> order = list({7, 7}), rank = list({7});
    // Armed after the inputs are built, so that k counts from the step's own first allocation.
    zorv::pexum::fail_allocation_at(k);
    bool ok = false;
    try {
      ok = brindor::renumber_nodes_Q4(r.engine, r.record, 8, order, rank);
    } catch (const std::bad_alloc&) {
      // The graph renumbering's own lists: the run maps this to -199.
      zorv::pexum::clear_allocation_failure();
      EXPECT_TRUE(order.empty());
      // A thrown failure is not counted in `failures`, which stands for those the step reported
      // itself.
      continue;
    }
    zorv::pexum::clear_allocation_failure();
    if (ok) {
      done = true;
      EXPECT_EQ(order.size(), 8u);
      continue;
    }
    ++failures;
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(rank.empty());
    EXPECT_EQ(r.record.error_code, -199);
    EXPECT_EQ(std::string(r.record.error_name), "SYSTEM MEMORY ERROR");
    // Two allocations of the step report their failure themselves, each with its own line number,
    // and either may be the one hit.
    const std::string msg = r.record.error_msg;
    EXPECT_TRUE(msg == "Insufficient memory." + suffix(1562) || msg == "Insufficient memory." + suffix(1566)) << msg;
  }
  EXPECT_TRUE(done);
  // Without this, a run where each failure came as an exception would pass with the message checks
  // never reached.
  EXPECT_GT(failures, 0);
}

// Applies `rank` to the record and then `order`, its inverse, and expects each table back as it
// was.
TEST(InstallSteps, RenumberingTheRecordThereAndBackGivesTheCallersIds) {
  run r;
  const zorv::dense2D<unsigned> caller_edges = edges({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}});
  brindor::mesher::data_type& d = r.record;
  d.connectB = caller_edges;  // shared with the caller's own matrix
  d.connectM = zorv::dense2D<unsigned>(4, 1);
  const u32 quad[4] = {0, 1, 3, NONE};
  for (int k = 0; k < 4; ++k) d.connectM(k, 0) = quad[k];
  d.isolated_nodes = list({6, 5});
  // The two fields share one storage. Renumbering it once per field would send id 6 to
  // rank[rank[6]] instead of rank[6].
  d.repulsive_points = d.isolated_nodes;  // one list given twice
  d.background_mesh = zorv::dense2D<unsigned>(3, 1);
  d.background_mesh(0, 0) = 0;
  d.background_mesh(1, 0) = 2;
  d.background_mesh(2, 0) = 7;
  d.discarded_nodes = list({7, 1});
  // Values outside the node range 0 to 7, so an entry that was mapped as if it were a node id
  // would stand out.
  d.ancestors = list({10, 11, 12, 13, 14, 15, 16, 17});
  const std::vector<u32> connectB0 = values(d.connectB), connectM0 = values(d.connectM),
                         isolated0 = values(d.isolated_nodes), background0 = values(d.background_mesh),
                         discarded0 = values(d.discarded_nodes), ancestors0 = values(d.ancestors);

  zorv::dense1D<unsigned> order, rank;
  ASSERT_TRUE(brindor::renumber_nodes_Q4(r.engine, d, 8, order, rank));
  brindor::renumber_data_nodes_Q4(r.engine, d, rank);
  EXPECT_EQ(values(caller_edges), connectB0);  // the caller's matrix never holds engine ids
  // Entry 2j of the flattened copy is the first node of edge j before the renumbering.
  for (std::size_t j = 0; j < d.connectB.cols(); ++j) EXPECT_EQ(d.connectB(0, j), rank[connectB0[2 * j]]);
  EXPECT_EQ(values(d.isolated_nodes), (std::vector<u32>{rank[6], rank[5]}));
  EXPECT_EQ(values(d.repulsive_points), (std::vector<u32>{rank[6], rank[5]}));  // renumbered once
  EXPECT_EQ(d.connectM(3, 0), NONE);
  // This table is indexed by node, so its entries move to new places and keep their values: the 10
  // of node 0 ends at rank[0].
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(d.ancestors[rank[i]], ancestors0[i]);

  brindor::renumber_data_nodes_Q4(r.engine, d, order);
  EXPECT_EQ(values(d.connectB), connectB0);
  EXPECT_EQ(values(d.connectM), connectM0);
  EXPECT_EQ(values(d.isolated_nodes), isolated0);
  EXPECT_EQ(values(d.repulsive_points), isolated0);
  EXPECT_EQ(values(d.background_mesh), background0);
  EXPECT_EQ(values(d.discarded_nodes), discarded0);
  EXPECT_EQ(values(d.ancestors), ancestors0);
}

// Three runs on the same rectangle vary the node limit and the treatment of an edge given in both
// directions.
TEST(InstallSteps, HardEntitiesBoxCountsAndTheNodesLimit) {
  struct hard_case {
    std::uint32_t nodes_limit;
    bool with_reverse_set;
    std::uint32_t hard_edges;
    std::int32_t error;
  };
  // Four nodes lie on edges: a limit of 3 is refused with -103, while a limit of exactly 4 passes.
  // Edge (1, 0) reverses (0, 1), so the edges count as 5 with the flag set and as 4 without it.
  for (const hard_case& c : {hard_case{3, true, 5, -103}, hard_case{4, true, 5, 0}, hard_case{4, false, 4, 0}}) {
    SCOPED_TRACE(testing::Message() << c.nodes_limit << " " << c.with_reverse_set);
    run r;
    r.engine.settings.nodes_limit = c.nodes_limit;
    // The point (9, 9) is on no edge. It must neither count as a hard node nor stretch the box
    // beyond (2, 1).
    r.record.pos = points({{0, 0}, {2, 0}, {2, 1}, {0, 1}, {9, 9}});
    r.record.connectB = edges({{0, 1}, {1, 2}, {2, 3}, {3, 0}, {1, 0}});
    ASSERT_TRUE(brindor::copy_input_Q4(r.engine, r.record, r.record.metrics));
    brindor::setup_hard_entities_Q4(r.engine, r.record, c.with_reverse_set);
    // The counts and the box are expected in the refused case too, so the limit error does not
    // keep them from being filled in.
    EXPECT_EQ(r.record.hard_nodes_in, 4u);
    EXPECT_EQ(r.record.hard_edges_in, c.hard_edges);
    EXPECT_EQ(r.record.box_min[0], 0.0);
    EXPECT_EQ(r.record.box_min[1], 0.0);
    EXPECT_EQ(r.record.box_max[0], 2.0);
    EXPECT_EQ(r.record.box_max[1], 1.0);
    EXPECT_EQ(r.record.error_code, c.error);
    if (c.error) {
      EXPECT_EQ(std::string(r.record.error_name), "INSUFFICIENT NODES LIMIT");
      EXPECT_EQ(std::string(r.record.error_msg), suffix(594));
    }
  }
  // With a stop requested from the start, the step has to leave the counts and the marks at zero.
  run interrupted;
  interrupted.engine.settings.interrupt_hdl = always;
  interrupted.record.connectB = edges(SQUARE);
  brindor::setup_hard_entities_Q4(interrupted.engine, interrupted.record, true);
  EXPECT_EQ(interrupted.record.hard_nodes_in, 0u);
  EXPECT_EQ(interrupted.engine.hard_marks.marked_count, 0u);
}

// A metric is stored as three rows, the diagonal in rows 0 and 2. Node 0 has edges of length 2 and
// 1, mean 1.5, giving 1 / 2.25; with edge (0, 1) discarded the length 1 alone remains and gives 1.
TEST(InstallSteps, InitialMetricsFromTheKeptBoundaryEdgesAndTheCallersValidMetrics) {
  for (bool discard : {false, true}) {
    SCOPED_TRACE(discard);
    run r;
    r.record.pos = points({{0, 0}, {2, 0}, {2, 1}, {0, 1}, {1, 0.5}});
    r.record.connectB = edges(SQUARE);
    if (discard) r.record.discarded_edges = list({0});  // the edge (0, 1) gives no size
    // Four columns for five nodes: the caller's table may be shorter than the node list, and its
    // all-zero columns are not taken as metrics.
    r.record.metrics = zorv::dense2D<double>(3, 4, 0.0);
    r.record.metrics(0, 2) = r.record.metrics(2, 2) = 9.0;   // valid
    r.record.metrics(0, 1) = -1.0;                            // invalid: skipped
    r.record.metrics(2, 1) = 1.0;
    ASSERT_TRUE(brindor::copy_input_Q4(r.engine, r.record, r.record.metrics));
    brindor::init_node_metrics_Q4(r.engine, r.record, zorv::dense1D<unsigned>(), false);
    EXPECT_EQ(r.record.error_code, 0);
    const zorv::dense2D<double>& m = r.engine.metrics;
    ASSERT_EQ(m.cols(), 5u);
    // The engine's metrics need storage of their own, or filling them in would overwrite the
    // caller's table.
    EXPECT_FALSE(m.reserved_overlaps(r.record.metrics));
    const double corner = discard ? 1.0 : 1.0 / (1.5 * 1.5);  // 1 / (mean incident length)^2
    EXPECT_DOUBLE_EQ(m(0, 0), corner);
    EXPECT_DOUBLE_EQ(m(2, 0), corner);
    EXPECT_EQ(m(1, 0), 0.0);
    EXPECT_DOUBLE_EQ(m(0, 1), corner);  // the caller's invalid metric is not taken
    // Node 3 has edges (2, 3) and (3, 0), of lengths 2 and 1, so discarding edge (0, 1) leaves its
    // value alone.
    EXPECT_DOUBLE_EQ(m(0, 3), 1.0 / (1.5 * 1.5));
    // The caller's valid metric wins over the 1 / 2.25 that the edges of node 2 would give.
    EXPECT_EQ(m(0, 2), 9.0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m(i, 4), 0.0);  // on no edge: left to the repair
  }
}

// The first allocation after arming fails, so the copy has to report it and leave the engine
// without nodes.
TEST(InstallSteps, NodeCopyFailureIsRecorded) {
  run r;
  r.record.pos = points({{0, 0}, {1, 0}, {1, 1}});
  zorv::pexum::fail_allocation_at(1);
  const bool ok = brindor::copy_input_Q4(r.engine, r.record, r.record.metrics);
  zorv::pexum::clear_allocation_failure();
  EXPECT_FALSE(ok);
  EXPECT_EQ(r.engine.node_slots(), 0u);
  EXPECT_EQ(r.record.error_code, -199);
  EXPECT_EQ(std::string(r.record.error_name), "SYSTEM MEMORY ERROR");
  EXPECT_EQ(std::string(r.record.error_msg), "Insufficient memory." + suffix(569));
}

// The second argument of the release is the first node id to give up. Node 4 is on no element
// either, but stays because its id is below 5.
TEST(InstallSteps, ReleaseFreesWorkNodesFromTheFirstOnAndTheBackgroundSource) {
  run r;
  // Nodes 0 to 3 in a quadrangle, node 4 (a caller's point) and node 5 (work) on none.
  r.record.pos = points({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {5, 5}, {6, 6}});
  ASSERT_TRUE(brindor::copy_input_Q4(r.engine, r.record, r.record.metrics));
  const u32 quad[4] = {0, 1, 2, 3};
  ASSERT_NE(brindor::new_element_Q4(r.engine, quad, 0, 1.0), NONE);
  brindor::build_node_elements_Q4(r.engine);
  ASSERT_TRUE(brindor::build_neighbors_Q4(r.engine));
  r.engine.background_source.install(std::make_unique<brindor::background_level>());
  ASSERT_NE(r.engine.background_source.manager(), nullptr);
  brindor::release_work_Q4(r.engine, 5);
  EXPECT_EQ(r.engine.node_slots(), 5u);
  // The x coordinate of node 4, showing that the kept nodes were not moved or renumbered.
  EXPECT_EQ(r.engine.pos.matrix(0, 4), 5.0);
  EXPECT_EQ(r.engine.background_source.manager(), nullptr);
  EXPECT_TRUE(brindor_test::check_store(r.engine).ok()) << brindor_test::check_store(r.engine).text();
}

}  // namespace
