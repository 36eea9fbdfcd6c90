// Allocation-failure injection on every operation of the mesh store that grows it: for
// each k, the k-th container allocation from the start of a sequence of calls fails. A
// call that reports the failure (NONE, false or std::bad_alloc) must leave the store as it
// was just before the call; the store must pass the invariant checker after every call.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "mesh/compaction.h"
#include "mesh/element_ops.h"
#include "mesh/hard_entity_marker.h"
#include "mesh/mesh_store.h"
#include "pexum/vector_num.h"
#include "support/store_checker.h"
#include "store_test_meshes.h"

namespace {

using namespace brindor;
using brindor_test::check_store;
using brindor_test::snapshot;

struct failure_guard {
  ~failure_guard() { zorv::pexum::clear_allocation_failure(); }
};

// Runs the sequence of calls with the k-th allocation failing, for k = 1, 2, .. until a
// sequence runs without meeting the failure. Returns the number of failures seen.
template <unsigned R, class Setup, class Call>
int sweep(const char* name, Setup setup, Call call, int steps, bool neighbors_built, bool node_elements_current = true) {
  failure_guard guard;
  int failures = 0;
  for (std::uint64_t k = 1; k < 10000; ++k) {
    mesh_store<R> s;
    setup(s);
    const std::uint64_t start = zorv::pexum::allocation_count();
    zorv::pexum::fail_allocation_at(k);
    bool failed = false;
    for (int i = 0; i < steps && !failed; ++i) {
      const brindor_test::store_snapshot before = snapshot(s);
      bool ok;
      try {
        ok = call(s, i);
      } catch (const std::bad_alloc&) {
        ok = false;
      }
      if (!ok) {
        failed = true;
        ++failures;
        EXPECT_TRUE(snapshot(s) == before) << name << ": failure at allocation " << k << ", step " << i
                                           << " changed the store";
      }
    }
    const bool reached = zorv::pexum::allocation_count() - start >= k;
    zorv::pexum::clear_allocation_failure();
    const auto report =
        check_store(s, {.neighbors_built = neighbors_built, .node_elements_current = node_elements_current});
    EXPECT_TRUE(report.ok()) << name << " at allocation " << k << ":\n" << report.text();
    if (!reached) break;
  }
  return failures;
}

template <class Store>
class StoreAllocationFailure : public ::testing::Test {};
using store_types = ::testing::Types<mesh_store_T3, mesh_store_Q4>;
TYPED_TEST_SUITE(StoreAllocationFailure, store_types);

constexpr double METRIC[3] = {1.0, 0.0, 1.0};

// A grid with two freed node slots and two freed element slots, so that the first
// additions reuse slots and the later ones grow the tables.
template <unsigned R>
void grid_with_holes(mesh_store<R>& s) {
  brindor_test::fill_grid(s, 3, 3);
  const double p[2] = {7.0, 7.0};
  const std::uint32_t a = brindor_test::add_node(s, p, METRIC);
  const std::uint32_t b = brindor_test::add_node(s, p, METRIC);
  remove_node(s, a);
  remove_node(s, b);
  brindor_test::remove_element(s, 1);
  brindor_test::remove_element(s, 3);
  brindor_test::build_node_elements(s);
  brindor_test::build_neighbors(s);
}

TYPED_TEST(StoreAllocationFailure, AddNode) {
  constexpr unsigned R = TypeParam::ROWS;
  const int failures = sweep<R>(
      "add_node", grid_with_holes<R>,
      [](mesh_store<R>& s, int i) {
        const double p[2] = {double(i), -1.0};
        return brindor_test::add_node(s, p, METRIC) != store_ids::NONE;
      },
      40, true);
  EXPECT_GT(failures, 0);
}

TYPED_TEST(StoreAllocationFailure, AddNodesBatchesAreAllOrNothing) {
  constexpr unsigned R = TypeParam::ROWS;
  const int failures = sweep<R>(
      "add_nodes", grid_with_holes<R>,
      [](mesh_store<R>& s, int i) {
        zorv::dense2D<double> p(2, 30 + i), m(3, 10, 1.0);
        zorv::dense1D<unsigned> ids(p.cols());
        for (std::size_t j = 0; j < ids.size(); ++j) ids[j] = static_cast<unsigned>(ids.size() - 1 - j);
        if constexpr (R == 4)
          return i % 2 ? add_nodes_Q4(s, p, m) : add_nodes_by_ids_Q4(s, p, m, ids);
        else
          return i % 2 ? add_nodes_T3(s, p, m) : add_nodes_by_ids_T3(s, p, m, ids);
      },
      4, true);
  EXPECT_GT(failures, 0);
}

TYPED_TEST(StoreAllocationFailure, NewElement) {
  constexpr unsigned R = TypeParam::ROWS;
  const auto elems = brindor_test::grid_elements<R>(3, 3);
  const int failures = sweep<R>(
      "new_element", grid_with_holes<R>,
      [&elems](mesh_store<R>& s, int i) {
        return brindor_test::new_element(s, elems[std::size_t(i) % elems.size()], 1u, 0.25) != store_ids::NONE;
      },
      40, false);
  EXPECT_GT(failures, 0);
}

TEST(StoreAllocationFailure, AddElementsQ4) {
  const auto elems = brindor_test::grid_elements<4>(3, 3);
  const int failures = sweep<4>(
      "add_elements_Q4", grid_with_holes<4>,
      [&elems](mesh_store<4>& s, int i) {
        const std::size_t n = 5 + 7 * std::size_t(i);
        zorv::dense2D<unsigned> c(4, n);
        zorv::dense1D<unsigned> colors(n, 2u), out;
        for (std::size_t j = 0; j < n; ++j)
          for (std::size_t r = 0; r < 4; ++r) c(r, j) = elems[j % elems.size()][r];
        return add_elements_Q4(s, c, colors, out);
      },
      4, false);
  EXPECT_GT(failures, 0);
}

TYPED_TEST(StoreAllocationFailure, RemovalsAndRebuilds) {
  constexpr unsigned R = TypeParam::ROWS;
  // Removals that must grow a free list, and the neighbour and node_element rebuilds.
  const int failures = sweep<R>(
      "removals", [](mesh_store<R>& s) { brindor_test::fill_grid(s, 5, 4); },
      [](mesh_store<R>& s, int i) {
        if (i % 3 == 1) {
          brindor_test::build_node_elements(s);
          return true;
        }
        if (i % 3 == 2) return brindor_test::build_neighbors(s);
        brindor_test::remove_element(s, static_cast<std::uint32_t>(i));
        return true;
      },
      30, false, false);
  EXPECT_GT(failures, 0);
  const int node_failures = sweep<R>(
      "remove_node",
      [](mesh_store<R>& s) {
        for (int i = 0; i < 40; ++i) {
          const double p[2] = {double(i), 0.0};
          brindor_test::add_node(s, p, METRIC);
        }
      },
      [](mesh_store<R>& s, int i) { return remove_node(s, static_cast<std::uint32_t>(i)) == 0; }, 40, true);
  EXPECT_GT(node_failures, 0);
}

TYPED_TEST(StoreAllocationFailure, HardMarks) {
  constexpr unsigned R = TypeParam::ROWS;
  const int failures = sweep<R>(
      "mark_edge", [](mesh_store<R>&) {},
      [](mesh_store<R>& s, int i) {
        // Each edge given twice, the second time reversed: both sets grow.
        const auto a = static_cast<std::uint32_t>(3 * (i / 2)), b = a + 40;
        if (i % 2)
          mark_edge(s.hard_marks, b, a, true);
        else
          mark_edge(s.hard_marks, a, b, true);
        return true;
      },
      120, true);
  EXPECT_GT(failures, 0);
}

TEST(StoreAllocationFailure, CompactionChangesNothingWhenItRunsOutOfMemory) {
  const int failures = sweep<4>(
      "compact_mesh_Q4",
      [](mesh_store<4>& s) {
        grid_with_holes<4>(s);
        const double p[2] = {8.0, 8.0};
        // Takes the last freed slot (10); slot 9 stays free, so the compaction moves it to 9
        // and the hard edge and the quadtree must follow.
        const std::uint32_t extra = add_node_Q4(s, p, METRIC);
        zorv::dense2D<unsigned> hard(2, 2);
        hard(0, 0) = 7;
        hard(1, 0) = extra;
        hard(0, 1) = extra;
        hard(1, 1) = 7;
        mark_edges(s.hard_marks, hard, true);
        const double lo[2] = {0.0, 0.0}, hi[2] = {9.0, 9.0};
        s.quadtree.reinit(lo, hi);
        s.quadtree.insert(extra);
        s.quadtree.insert(8);
      },
      [](mesh_store<4>& s, int) {
        compact_mesh_Q4(s);
        return true;
      },
      1, true, false);
  EXPECT_GT(failures, 0);
}

}  // namespace
