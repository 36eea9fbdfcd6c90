// Golden results of the Delaunay kernel: fixed node sets are triangulated through
// triangulate_nodes_T3 and a 64-bit FNV-1a hash of everything the run leaves behind (the
// store's element and node tables with free slots, free lists, colours, qualities and
// tags, node_element, the quadtree's cells, the exported triangles, the kernel marks and
// the next outputs of the generator and of the walk draws) is compared with the value
// recorded once. Any change of a result bit, of a branch taken by a predicate (walks
// consume random draws) or of the slot reuse order changes the hash, so these tests guard
// the kernel's bitwise reproducibility across rewrites of its hot paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernel_test_util.h"

namespace {

using namespace kernel_test;

// 64-bit FNV-1a over raw bytes.
class fnv1a {
 public:
  static constexpr std::uint64_t OFFSET_BASIS = 0xcbf29ce484222325ull;
  static constexpr std::uint64_t PRIME = 0x100000001b3ull;

  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
      h_ ^= b[i];
      h_ *= PRIME;
    }
  }
  template <class T>
  void value(const T& v) {
    bytes(&v, sizeof v);
  }
  template <class T>
  void array(const zorv::dense1D<T>& a) {
    value(std::uint64_t(a.size()));
    for (std::size_t i = 0; i < a.size(); ++i) value(a[i]);
  }
  // The entries widened to 64 bits: the hash does not depend on the table's entry width.
  template <class T>
  void array_u64(const zorv::dense1D<T>& a) {
    value(std::uint64_t(a.size()));
    for (std::size_t i = 0; i < a.size(); ++i) value(std::uint64_t(a[i]));
  }
  template <class T>
  void matrix(const zorv::dense2D<T>& m) {
    value(std::uint64_t(m.rows()));
    value(std::uint64_t(m.cols()));
    for (std::size_t j = 0; j < m.cols(); ++j)
      for (std::size_t i = 0; i < m.rows(); ++i) value(m(i, j));
  }
  std::uint64_t result() const { return h_; }

 private:
  std::uint64_t h_ = OFFSET_BASIS;
};

// Number of generator outputs and walk draws folded into the hash: they fix the
// positions of both sequences after the run.
constexpr int SEQUENCE_SAMPLES = 8;

// The hash of the engine's state after a run, with the record's exported triangles.
std::uint64_t kernel_hash(const durmont::Delaunay_T3& k, const durmont::mesher::data_type& d) {
  fnv1a h;
  h.matrix(k.connectivity.matrix);
  h.matrix(k.neighbors.matrix);
  h.array_u64(k.connectivity.free_list);
  // The neighbour pool keeps no list but takes the same slots: the connectivity's list
  // stands for it (the hashed bytes, and so the golden values, are those of a second list).
  h.array_u64(k.connectivity.free_list);
  for (std::size_t e = 0; e < k.element_slots(); ++e) h.value(std::uint8_t(k.is_free_element(e) ? 1 : 0));
  h.array(k.colors);
  h.array(k.qualities);  // bit patterns
  h.array_u64(k.element_tag);
  h.value(std::uint64_t(k.current_tag));
  h.matrix(k.pos.matrix);
  h.array_u64(k.pos.free_list);
  h.matrix(k.metrics);
  h.array(k.node_element);
  h.array(k.box_corner_nodes);
  h.matrix(k.locator.quadtree.cells().matrix);
  h.array_u64(k.locator.quadtree.cells().free_list);
  h.value(k.locator.quadtree.count());
  h.value(k.kernel_marks.marked_count);
  h.matrix(d.connectM);
  h.array(d.colors);
  h.value(d.error_code);
  h.value(d.warning_code);
  brindor::mt19937_engine g = k.generator;
  brindor::edge_draw w = k.walk_draw;
  for (int i = 0; i < SEQUENCE_SAMPLES; ++i) {
    h.value(mt19937_next(g));
    h.value(w.draw());
  }
  return h.result();
}

// A cloud with a metric that varies from node to node (stretched along a direction that
// turns with the position), so that the measures take their general paths.
durmont::mesher::data_type varying_metric_record(const cloud& c) {
  durmont::mesher::data_type d = record_of(c);
  for (std::size_t i = 0; i < c.size(); ++i) {
    const double x = c[i][0], y = c[i][1];
    const double angle = 3.0 * x + 2.0 * y;
    const double h1 = 1.0 + 40.0 * x * x, h2 = 1.0 + 5.0 * y;  // eigenvalues
    const double cs = std::cos(angle), sn = std::sin(angle);
    d.metrics(0, i) = h1 * cs * cs + h2 * sn * sn;
    d.metrics(1, i) = (h1 - h2) * cs * sn;
    d.metrics(2, i) = h1 * sn * sn + h2 * cs * cs;
  }
  return d;
}

struct golden_case {
  const char* name;
  std::uint64_t expected;
};

struct golden_run {
  durmont::mesher::data_type record;
  std::uint64_t random_points = 0;
};

golden_run make_run(int i) {
  const double aniso[3] = {100.0, 30.0, 25.0};
  switch (i) {
    case 0: return {record_of(uniform_cloud(20000)), 0};
    case 1: return {record_of(clustered_cloud(12000)), 0};
    case 2: return {record_of(grid_cloud(120, 100)), 0};  // cocircular ties everywhere
    case 3: return {record_of(uniform_cloud(8000, 5), aniso), 0};
    case 4: return {varying_metric_record(uniform_cloud(6000, 9)), 0};
    default: return {record_of(uniform_cloud(4000, 3)), 64};  // ring points first
  }
}

constexpr golden_case GOLDEN[] = {
    {"uniform 20000", 0x7d6e39ad0e4834abull},
    {"clustered 12000", 0x78baea06ee5da079ull},
    {"grid 120 x 100", 0x7c11678acb73e3d2ull},
    {"uniform 8000, constant anisotropic metric", 0xfecb2182ea26da21ull},
    {"uniform 6000, varying anisotropic metric", 0x8798a467d1c9cb0eull},
    {"uniform 4000 with 64 ring points", 0x35f853055d579be4ull},
};
constexpr int GOLDEN_CASES = int(sizeof GOLDEN / sizeof GOLDEN[0]);

class KernelGolden : public ::testing::TestWithParam<int> {};

TEST_P(KernelGolden, HashOfTheRunIsUnchanged) {
  const golden_case& g = GOLDEN[GetParam()];
  SCOPED_TRACE(g.name);
  golden_run run = make_run(GetParam());
  durmont::Delaunay_T3 k;
  ASSERT_EQ(durmont::triangulate_nodes_T3(k, run.record, 10.0, run.random_points), 0);
  ASSERT_EQ(k.kernel_marks.marked_count, 0u);
  const std::uint64_t h = kernel_hash(k, run.record);
  EXPECT_EQ(h, g.expected) << std::hex << "0x" << h;
  // The same engine run again gives the same hash: nothing leaks from one run to the next.
  golden_run again = make_run(GetParam());
  ASSERT_EQ(durmont::triangulate_nodes_T3(k, again.record, 10.0, again.random_points), 0);
  EXPECT_EQ(kernel_hash(k, again.record), h);
}

INSTANTIATE_TEST_SUITE_P(Runs, KernelGolden, ::testing::Range(0, GOLDEN_CASES));

// Clouds whose nodes all carry the zero metric (a point cloud's): the Euclidean forms of
// the growth and the correction leave the engine in the state the general forms leave it,
// bit for bit, draws included; on the grid every in-circle test near a tie takes the
// measure's path.
TEST(KernelZeroMetrics, EuclideanFormsGiveTheGeneralResult) {
  const double zero[3] = {0.0, 0.0, 0.0};
  const cloud clouds[] = {uniform_cloud(6000, 11), clustered_cloud(5000), grid_cloud(70, 60)};
  for (const cloud& c : clouds) {
    std::uint64_t hashes[2];
    for (int euclidean = 0; euclidean < 2; ++euclidean) {
      durmont::mesher::data_type record = record_of(c, zero);
      durmont::Delaunay_T3 k;
      k.zero_metrics = euclidean != 0;
      ASSERT_EQ(durmont::triangulate_nodes_T3(k, record, 10.0, 16), 0);
      EXPECT_EQ(k.kernel_marks.marked_count, 0u);
      hashes[euclidean] = kernel_hash(k, record);
    }
    EXPECT_EQ(hashes[0], hashes[1]) << c.size() << " nodes";
  }
}

}  // namespace
