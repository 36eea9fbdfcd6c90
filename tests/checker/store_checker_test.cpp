// The store-invariant checker itself: a sound store passes, and each kind of broken store
// is reported with its fault.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mesh/store_test_meshes.h"
#include "support/store_checker.h"

namespace {

using brindor::mesh_store_Q4;
using brindor::store_ids;

struct broken_store_case {
  const char* name;
  std::function<void(mesh_store_Q4&)> breakage;
  const char* expected_failure;  // nullptr: passes
  bool against_rebuild;          // the fault is also one of the neighbour table against a rebuild
  bool relinked = true;          // node_element is current (not right after a removal)
};

TEST(StoreChecker, BrokenStoresAreReported) {
  // A 3 x 3 node grid: quadrangles 0 and 1, cell 2 split into triangles 2 and 3, quadrangle
  // 4; node 4 is the middle node (1, 1).
  const broken_store_case cases[] = {
      {"sound grid", [](mesh_store_Q4&) {}, nullptr, false},
      {"middle node dragged across its ball", [](mesh_store_Q4& s) { s.pos.matrix(0, 4) = 3.0; }, "folded", false},
      {"neighbour entry that is not returned", [](mesh_store_Q4& s) { s.neighbors.matrix(1, 0) = 4; },
       "does not name it back", true},
      {"neighbour entry dropped", [](mesh_store_Q4& s) { s.neighbors.matrix(1, 0) = store_ids::NONE; },
       "does not name it back", true},
      {"node_element naming an element without the node", [](mesh_store_Q4& s) { s.node_element[0] = 4; },
       "does not hold it", false},
      {"live element with the free-slot colour", [](mesh_store_Q4& s) { s.colors[1] = store_ids::FREE_SLOT; },
       "free-slot colour", false},
      {"element repeating a node", [](mesh_store_Q4& s) { s.connectivity.matrix(1, 0) = 0; }, "repeats node", false},
      {"qualities shorter than the elements", [](mesh_store_Q4& s) { (void)s.qualities.resize(2); },
       "qualities has 2 entries", false},
      {"free element keeping a quality",
       [](mesh_store_Q4& s) {
         brindor_test::remove_element(s, 4);
         for (unsigned k = 0; k < 4; ++k) s.neighbors.matrix(k, 4) = store_ids::NONE;
         s.qualities[4] = 0.5;
       },
       "has quality 0.5", false, false},
  };
  for (const broken_store_case& c : cases) {
    mesh_store_Q4 s;
    brindor_test::fill_grid(s, 3, 3);
    c.breakage(s);
    brindor_test::store_check_options o;
    o.node_elements_current = c.relinked;
    const auto r = brindor_test::check_store(s, o);
    if (c.expected_failure == nullptr) {
      EXPECT_TRUE(r.ok()) << c.name << ":\n" << r.text();
      EXPECT_TRUE(brindor_test::check_neighbors_against_rebuild(s).ok()) << c.name;
    } else {
      EXPECT_NE(r.text().find(c.expected_failure), std::string::npos) << c.name << ":\n" << r.text();
    }
    if (c.against_rebuild) {
      EXPECT_FALSE(brindor_test::check_neighbors_against_rebuild(s).ok()) << c.name;
    }
  }
}

TEST(StoreChecker, FoldTestCanBeLeftOutForTopologicalStores) {
  mesh_store_Q4 s;
  brindor_test::fill_grid(s, 3, 3);
  s.pos.matrix(0, 4) = 3.0;
  brindor_test::store_check_options o;
  o.counter_clockwise = false;
  EXPECT_TRUE(brindor_test::check_store(s, o).ok()) << brindor_test::check_store(s, o).text();
}

}  // namespace
