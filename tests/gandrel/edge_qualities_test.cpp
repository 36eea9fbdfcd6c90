// Metric edge lengths into a histogram: each edge of a mesh once, a given edge list as it
// is, hits added to the existing ones, and refused shapes and ids.
#include <gtest/gtest.h>

#include "gandrel/edge_qualities.h"
#include "test_arrays.h"

namespace {

using namespace gandrel_test;
using zorv::element_type;
using zorv::gandrel::edge_qualities;

zorv::brask::histogram length_histogram() {
  return zorv::brask::histogram(vec<double>({0, 0.5, 0.9, 1.0, 1.25, 1.43, 2, 10}));
}

const zorv::dense2D<double> pos = columns<double>(2, {{0, 0}, {0.95, 0}, {0.95, 0.95}, {0, 0.95}, {1.9, 0.5}});
const zorv::dense2D<double> identity = columns<double>(3, {{1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1}});
const zorv::dense2D<std::uint32_t> no_edges(2, 0);

TEST(EdgeQualities, EveryEdgeOnce) {
  auto h = length_histogram();
  // Two triangles sharing the diagonal 0-2 (given in both orientations).
  ASSERT_EQ(edge_qualities(pos, ids(3, {{0, 1, 2}, {2, 3, 0}}), element_type::T3, identity, h, no_edges), 0);
  EXPECT_EQ(h.total_hits(), 5u);
  EXPECT_EQ(h.hits(2), 4u);  // four sides of 0.95 in [0.9, 1.0)
  EXPECT_EQ(h.hits(4), 1u);  // the diagonal 1.3435 in [1.25, 1.43)

  auto m = length_histogram();
  ASSERT_EQ(edge_qualities(pos, ids(4, {{0, 1, 2, 3}, {1, 4, 2, N}, {N, N, N, N}}), element_type::mixed, identity, m,
                           no_edges),
            0);
  EXPECT_EQ(m.total_hits(), 6u);  // four quadrangle sides and two more triangle sides
}

TEST(EdgeQualities, GivenEdgesAddToTheHits) {
  auto h = length_histogram();
  h.process(1.1);
  ASSERT_EQ(edge_qualities(pos, ids(3, {{0, 1, 2}}), element_type::T3, identity, h, ids(2, {{0, 1}, {1, 0}})), 0);
  EXPECT_EQ(h.total_hits(), 3u);  // the listed edges as they are, and the earlier value
}

TEST(EdgeQualities, Refusals) {
  struct refusal {
    const char* name;
    zorv::dense2D<std::uint32_t> conn;
    element_type kind;
    zorv::dense2D<double> metrics;
    zorv::dense2D<std::uint32_t> edges;
  };
  const refusal cases[] = {
      {"id beyond the nodes", ids(3, {{0, 1, 7}}), element_type::T3, identity, no_edges},
      {"listed id beyond the nodes", ids(3, {{0, 1, 2}}), element_type::T3, identity, ids(2, {{0, 9}})},
      {"rows do not fit the kind", ids(3, {{0, 1, 2}}), element_type::mixed, identity, no_edges},
      {"metrics without 3 rows", ids(3, {{0, 1, 2}}), element_type::T3, columns<double>(2, {{1, 1}}), no_edges},
      {"fewer metrics than nodes used", ids(3, {{0, 1, 4}}), element_type::T3,
       columns<double>(3, {{1, 0, 1}, {1, 0, 1}, {1, 0, 1}}), no_edges},
  };
  for (const auto& k : cases) {
    auto h = length_histogram();
    EXPECT_LT(edge_qualities(pos, k.conn, k.kind, k.metrics, h, k.edges), 0) << k.name;
    EXPECT_EQ(h.total_hits(), 0u) << k.name;
  }
}

}  // namespace
