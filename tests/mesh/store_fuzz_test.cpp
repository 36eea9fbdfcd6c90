// Store fuzz: random node additions and removals, element creations and removals, element
// and whole-mesh compactions and rebuilds on both store variants, against a model of what
// the store must hold. After every step the invariant checker runs; after every rebuild the
// neighbour table is compared with a brute-force pairing and node_element with its
// definition.
//
// The elements are drawn from the cells of a grid, so every subset is a conforming mesh.
// The model names nodes by grid point (or by extra point number) and elements by cell
// element, and follows the store's ids through every compaction (surviving slots keep
// their relative order).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "mesh/compaction.h"
#include "mesh/element_ops.h"
#include "mesh/mesh_store.h"
#include "mesh/random.h"
#include "support/store_checker.h"
#include "store_test_meshes.h"

namespace {

using namespace brindor;
using brindor_test::check_neighbors_against_rebuild;
using brindor_test::check_store;
constexpr std::uint32_t NONE = store_ids::NONE;

template <unsigned R>
class store_model {
 public:
  static constexpr unsigned NX = 7, NY = 6;
  static constexpr unsigned GRID_NODES = NX * NY;
  static constexpr unsigned EXTRA_NODES = 20;

  store_model() : universe_(brindor_test::grid_elements<R>(NX, NY)) {
    node_id_.assign(GRID_NODES + EXTRA_NODES, NONE);
    element_id_.assign(universe_.size(), NONE);
    color_.assign(universe_.size(), 0);
  }

  void run(int steps) {
    for (int step = 0; step < steps; ++step) {
      const std::uint32_t op = rng_() % 100;
      if (op < 22)
        add_node();
      else if (op < 34)
        remove_node_op();
      else if (op < 64)
        create_element();
      else if (op < 84)
        remove_element_op();
      else if (op < 90)
        compact_elements_op();
      else if (op < 94)
        compact_mesh_op();
      else
        rebuild();
      if (rng_() % 2 == 0) rebuild();
      const auto report =
          check_store(s_, {.neighbors_built = rebuilt_, .node_elements_current = rebuilt_, .exact_node_elements = rebuilt_});
      ASSERT_TRUE(report.ok()) << "step " << step << " (op " << op << "):\n" << report.text();
      if (rebuilt_) {
        const auto nb = check_neighbors_against_rebuild(s_);
        ASSERT_TRUE(nb.ok()) << "step " << step << ":\n" << nb.text();
      }
      compare(step);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

  std::size_t max_live_elements = 0;
  int compactions = 0;

 private:
  bool used_by_element(unsigned identity) const {
    for (std::size_t u = 0; u < universe_.size(); ++u) {
      if (element_id_[u] == NONE) continue;
      for (unsigned k = 0; k < R; ++k)
        if (universe_[u][k] == identity) return true;
    }
    return false;
  }

  void position_of(unsigned identity, double p[2]) const {
    if (identity < GRID_NODES) {
      p[0] = double(identity % NX);
      p[1] = double(identity / NX);
    } else {
      p[0] = -1.0 - identity;
      p[1] = 0.5 * identity;
    }
  }

  void add_node() {
    const unsigned identity = rng_() % (GRID_NODES + EXTRA_NODES);
    if (node_id_[identity] != NONE) return;
    double p[2];
    position_of(identity, p);
    const double m[3] = {1.0 + identity, 0.0, 2.0};
    const std::uint32_t id = brindor_test::add_node(s_, p, m);
    ASSERT_NE(id, NONE);
    node_id_[identity] = id;
  }

  void remove_node_op() {
    const unsigned identity = rng_() % (GRID_NODES + EXTRA_NODES);
    if (node_id_[identity] == NONE || used_by_element(identity)) return;
    remove_node(s_, node_id_[identity]);
    node_id_[identity] = NONE;
  }

  void create_element() {
    const std::size_t u = rng_() % universe_.size();
    if (element_id_[u] != NONE) return;
    std::array<std::uint32_t, R> ids{};
    for (unsigned k = 0; k < R; ++k) {
      const std::uint32_t identity = universe_[u][k];
      if (identity == NONE) {
        ids[k] = NONE;
        continue;
      }
      if (node_id_[identity] == NONE) return;
      ids[k] = node_id_[identity];
    }
    const std::uint32_t colors[4] = {0, 1, 2, store_ids::NO_SUBDOMAIN};
    const std::uint32_t c = colors[rng_() % 4];
    const std::uint32_t e = brindor_test::new_element(s_, ids, c, 0.5);
    ASSERT_NE(e, NONE);
    element_id_[u] = e;
    color_[u] = c;
    rebuilt_ = false;
    max_live_elements = std::max(max_live_elements, live_elements());
  }

  void remove_element_op() {
    const std::size_t u = rng_() % universe_.size();
    if (element_id_[u] == NONE) return;
    brindor_test::remove_element(s_, element_id_[u]);
    element_id_[u] = NONE;
    rebuilt_ = false;
  }

  // Ranks of the live slots: the ids a compaction gives them.
  static std::vector<std::uint32_t> ranks(const std::vector<std::uint32_t>& ids, std::size_t slots) {
    std::vector<std::uint32_t> rank(slots, NONE);
    std::vector<std::uint32_t> sorted;
    for (std::uint32_t v : ids)
      if (v != NONE) sorted.push_back(v);
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size(); ++i) rank[sorted[i]] = static_cast<std::uint32_t>(i);
    return rank;
  }

  void compact_elements_op() {
    zorv::dense1D<unsigned> map;
    const std::vector<std::uint32_t> expected = ranks(element_id_, s_.element_slots());
    if constexpr (R == 4)
      compact_elements_Q4(s_, map);
    else
      compact_elements_T3(s_, map);
    ASSERT_EQ(map.size(), expected.size());
    for (std::size_t i = 0; i < map.size(); ++i) ASSERT_EQ(map[i], expected[i]) << "element map entry " << i;
    for (auto& e : element_id_)
      if (e != NONE) e = map[e];
    ++compactions;
  }

  void compact_mesh_op() {
    const std::size_t element_slots = s_.element_slots();
    const std::size_t node_slots = s_.node_slots();
    if constexpr (R == 3) {
      // The triangle compaction drops the elements of no sub-domain first (unlinking them
      // from their neighbours); no orphan node is freed when the first id is the slot count.
      for (std::size_t u = 0; u < universe_.size(); ++u)
        if (element_id_[u] != NONE && color_[u] == store_ids::NO_SUBDOMAIN) element_id_[u] = NONE;
      compact_mesh_T3(s_, static_cast<std::uint32_t>(node_slots), true, true);
    } else {
      compact_mesh_Q4(s_);
    }
    const std::vector<std::uint32_t> elements = ranks(element_id_, element_slots);
    for (auto& e : element_id_)
      if (e != NONE) e = elements[e];
    const std::vector<std::uint32_t> nodes = ranks(node_id_, node_slots);
    for (auto& v : node_id_)
      if (v != NONE) v = nodes[v];
    ++compactions;
  }

  void rebuild() {
    brindor_test::build_node_elements(s_);
    ASSERT_TRUE(brindor_test::build_neighbors(s_));
    rebuilt_ = true;
  }

  std::size_t live_elements() const {
    std::size_t n = 0;
    for (auto e : element_id_) n += e != NONE;
    return n;
  }

  void compare(int step) {
    std::size_t live_nodes = 0;
    for (std::size_t identity = 0; identity < node_id_.size(); ++identity) {
      const std::uint32_t v = node_id_[identity];
      if (v == NONE) continue;
      ++live_nodes;
      ASSERT_LT(v, s_.node_slots()) << "step " << step;
      ASSERT_FALSE(s_.is_free_node(v)) << "step " << step;
      double p[2];
      position_of(static_cast<unsigned>(identity), p);
      ASSERT_EQ(s_.pos.matrix(0, v), p[0]) << "step " << step << " node " << identity;
      ASSERT_EQ(s_.pos.matrix(1, v), p[1]);
      ASSERT_EQ(s_.metrics(0, v), 1.0 + double(identity));
    }
    std::size_t free_nodes = 0;
    for (std::size_t v = 0; v < s_.node_slots(); ++v) free_nodes += s_.is_free_node(v);
    ASSERT_EQ(live_nodes + free_nodes, s_.node_slots()) << "step " << step;
    for (std::size_t u = 0; u < universe_.size(); ++u) {
      const std::uint32_t e = element_id_[u];
      if (e == NONE) continue;
      ASSERT_LT(e, s_.element_slots());
      ASSERT_FALSE(s_.is_free_element(e)) << "step " << step;
      ASSERT_EQ(s_.colors[e], color_[u]);
      for (unsigned k = 0; k < R; ++k) {
        const std::uint32_t identity = universe_[u][k];
        ASSERT_EQ(s_.connectivity.matrix(k, e), identity == NONE ? NONE : node_id_[identity]) << "step " << step;
      }
    }
    std::size_t free_elements = 0;
    for (std::size_t e = 0; e < s_.element_slots(); ++e) free_elements += s_.is_free_element(e);
    ASSERT_EQ(live_elements() + free_elements, s_.element_slots()) << "step " << step;
  }

  mesh_store<R> s_;
  mt19937_engine rng_;
  std::vector<std::array<std::uint32_t, R>> universe_;
  std::vector<std::uint32_t> node_id_;     // per node identity: its store id, or NONE
  std::vector<std::uint32_t> element_id_;  // per universe element: its store id, or NONE
  std::vector<std::uint32_t> color_;
  bool rebuilt_ = true;
};

template <class Store>
class StoreFuzz : public ::testing::Test {};
using store_types = ::testing::Types<mesh_store_T3, mesh_store_Q4>;
TYPED_TEST_SUITE(StoreFuzz, store_types);

TYPED_TEST(StoreFuzz, RandomOperationsKeepTheInvariantsAndTheModel) {
  store_model<TypeParam::ROWS> model;
  model.run(4000);
  // The run reached a substantial mesh and compacted it several times.
  EXPECT_GT(model.max_live_elements, 20u);
  EXPECT_GT(model.compactions, 50);
}

}  // namespace
