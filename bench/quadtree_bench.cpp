// Throughput of the node quadtree at 10^4, 10^5 and 10^6 nodes placed uniformly in the unit
// square: nearest-node queries (find_closest, with and without a node filter), the close
// node that starts a point location (find_close_node), small box queries, and the
// insertion of every node into an empty tree. Query points are prepared outside the timed
// loops.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "mesh/node_quadtree.h"
#include "mesh/random.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace {

constexpr std::size_t QUERIES = 4096;  // a power of two, so i & (QUERIES - 1) cycles them

double uniform(brindor::mt19937_engine& g) { return static_cast<double>(g()) / 4294967296.0; }

// n nodes in the unit square, the tree holding all of them, a filter that detaches every
// tenth node, and query points.
struct fixture {
  zorv::dense2D<double> pos;
  std::unique_ptr<brindor::node_quadtree> tree;
  zorv::dense1D<unsigned> filter;
  std::vector<double> queries;

  explicit fixture(std::size_t n) : pos(2, n), filter(n, 0u), queries(2 * QUERIES) {
    brindor::mt19937_engine g;
    for (std::size_t j = 0; j < n; ++j) {
      pos(0, j) = uniform(g);
      pos(1, j) = uniform(g);
      if (j % 10 == 9) filter[j] = 0xFFFFFFFFu;
    }
    tree = std::make_unique<brindor::node_quadtree>(pos);
    for (std::uint32_t j = 0; j < n; ++j) tree->insert(j);
    for (double& q : queries) q = uniform(g);
  }
};

// One fixture per size, built on first use.
fixture& fixture_for(std::size_t n) {
  static std::unique_ptr<fixture> cache[3];
  const int k = n == 10000 ? 0 : n == 100000 ? 1 : 2;
  if (!cache[k]) cache[k] = std::make_unique<fixture>(n);
  return *cache[k];
}

void BM_find_closest(benchmark::State& state) {
  fixture& f = fixture_for(static_cast<std::size_t>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    const double* p = &f.queries[2 * (i++ & (QUERIES - 1))];
    double best = std::numeric_limits<double>::max();
    benchmark::DoNotOptimize(f.tree->find_closest(p, best));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_find_closest)->Arg(10000)->Arg(100000)->Arg(1000000);

void BM_find_closest_filtered(benchmark::State& state) {
  fixture& f = fixture_for(static_cast<std::size_t>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    const double* p = &f.queries[2 * (i++ & (QUERIES - 1))];
    double best = std::numeric_limits<double>::max();
    benchmark::DoNotOptimize(f.tree->find_closest(p, best, f.filter));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_find_closest_filtered)->Arg(10000)->Arg(100000)->Arg(1000000);

void BM_find_close_node(benchmark::State& state) {
  fixture& f = fixture_for(static_cast<std::size_t>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    const double* p = &f.queries[2 * (i++ & (QUERIES - 1))];
    benchmark::DoNotOptimize(f.tree->find_close_node(p, f.filter));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_find_close_node)->Arg(10000)->Arg(100000)->Arg(1000000);

// Boxes that hold about 16 nodes on average.
void BM_nodes_in_box(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  fixture& f = fixture_for(n);
  const double h = 2.0 / std::sqrt(static_cast<double>(n));
  zorv::dense1D<unsigned> out;
  out.reserve(1024);
  std::size_t i = 0;
  for (auto _ : state) {
    const double* p = &f.queries[2 * (i++ & (QUERIES - 1))];
    const double lo[2] = {p[0] - h, p[1] - h};
    const double hi[2] = {p[0] + h, p[1] + h};
    out.clear();
    f.tree->nodes_in_box(lo, hi, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_nodes_in_box)->Arg(10000)->Arg(100000)->Arg(1000000);

// Inserting every node into a cleared tree; items are nodes.
void BM_insert_all(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  fixture& f = fixture_for(n);
  brindor::node_quadtree tree(f.pos);
  for (auto _ : state) {
    tree.clear();
    for (std::uint32_t j = 0; j < n; ++j) tree.insert(j);
    benchmark::DoNotOptimize(tree.count());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_insert_all)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
