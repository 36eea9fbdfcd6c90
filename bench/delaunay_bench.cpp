// Benchmark of the Delaunay kernel alone: the triangulation of 10^5 and 10^6 uniformly
// random nodes in the unit square with the identity metric (box factor 10, no ring
// points), reported as insertions per second, once in random order and once with the
// nodes numbered along a Hilbert curve. The node set is written once as a Triangle
// .node file (BRINDOR_BENCH_NODE_FILE=<path>) so that a peer program can be timed on the
// same points.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "delaunay/insertion_order.h"
#include "felmora/delaunay_t3.h"
#include "mesh/random.h"

namespace {

durmont::mesher::data_type random_record(std::size_t n) {
  durmont::mesher::data_type d;
  d.pos = zorv::dense2D<double>(2, n);
  d.metrics = zorv::dense2D<double>(3, n);
  brindor::mt19937_engine g(1);
  for (std::size_t i = 0; i < n; ++i) {
    d.pos(0, i) = double(g()) / 4294967296.0;
    d.pos(1, i) = double(g()) / 4294967296.0;
    d.metrics(0, i) = 1.0;
    d.metrics(1, i) = 0.0;
    d.metrics(2, i) = 1.0;
  }
  return d;
}

// The same nodes in the order of a Hilbert curve over a 2^16 grid: the input order a caller
// with spatially coherent node numbers gives.
durmont::mesher::data_type hilbert_ordered(const durmont::mesher::data_type& d) {
  const std::size_t n = d.pos.cols();
  std::vector<std::pair<std::uint64_t, std::size_t>> keys(n);
  for (std::size_t i = 0; i < n; ++i)
    keys[i] = {brindor::hilbert_index_16(std::uint32_t(d.pos(0, i) * 65535.0), std::uint32_t(d.pos(1, i) * 65535.0)), i};
  std::sort(keys.begin(), keys.end());
  durmont::mesher::data_type out = random_record(n);
  for (std::size_t i = 0; i < n; ++i) {
    out.pos(0, i) = d.pos(0, keys[i].second);
    out.pos(1, i) = d.pos(1, keys[i].second);
  }
  return out;
}

void write_node_file(const durmont::mesher::data_type& d, std::size_t n) {
  const char* base = std::getenv("BRINDOR_BENCH_NODE_FILE");
  if (base == nullptr) return;
  char path[512];
  std::snprintf(path, sizeof path, "%s.%zu.node", base, n);
  std::FILE* f = std::fopen(path, "w");
  if (f == nullptr) return;
  std::fprintf(f, "%zu 2 0 0\n", n);
  for (std::size_t i = 0; i < n; ++i) std::fprintf(f, "%zu %.17g %.17g\n", i + 1, d.pos(0, i), d.pos(1, i));
  std::fclose(f);
}

void run_kernel(benchmark::State& state, const durmont::mesher::data_type& d) {
  const std::size_t n = d.pos.cols();
  durmont::Delaunay_T3 engine;
  for (auto _ : state) {
    durmont::mesher::data_type run = random_record(0);
    run.pos = d.pos;
    run.metrics = d.metrics;
    if (durmont::triangulate_nodes_T3(engine, run) != 0) state.SkipWithError("kernel error");
    benchmark::DoNotOptimize(run.connectM.data());
  }
  state.counters["insertions_per_s"] =
      benchmark::Counter(double(n) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_triangulate_random_nodes(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  const durmont::mesher::data_type d = random_record(n);
  write_node_file(d, n);
  run_kernel(state, d);
}

void BM_triangulate_hilbert_ordered_nodes(benchmark::State& state) {
  run_kernel(state, hilbert_ordered(random_record(std::size_t(state.range(0)))));
}

BENCHMARK(BM_triangulate_random_nodes)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_triangulate_hilbert_ordered_nodes)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
