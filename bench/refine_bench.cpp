// Benchmark of the triangle mesher's quad-oriented refinement: the unit square with a
// uniform isotropic metric of size h, its boundary cut into segments of length h,
// triangulated by the Delaunay kernel (every boundary edge is then a mesh edge), coloured,
// and refined, for about 10^5 and 10^6 triangles. Reported per size: the triangles of the
// domain and the triangles per second of the Refine step (manual time); after both sizes,
// the growth exponent log(t2 / t1) / log(T2 / T1) of the Refine step's time against the
// triangle count, from the fastest repetition of each size. The local updates can be switched off (BRINDOR_BENCH_SWEEPS=1) to time
// the whole-mesh sweeps they replace.
//
// With BRINDOR_BENCH_PEER_DIR=<dir>, the same square is written as a Triangle .poly file
// and a Gmsh .geo file at each size (square_<n>.poly, square_<n>.geo, with the element
// size h as characteristic length), so that the peer programs can be timed on it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "brindor/progress_bar.h"
#include "felmora/delaunay_t3.h"
#include "felmora/refinement/refine_driver.h"
#include "mesh/element_ops.h"
#include "mesh/hard_entity_marker.h"

namespace {

// Segments per side of the two sizes: 2 n^2 triangles.
constexpr std::int64_t SEGMENTS_1E5 = 224;
constexpr std::int64_t SEGMENTS_1E6 = 707;
constexpr double RING_SHARE = 0.01;  // ring points of the kernel, per boundary node
constexpr double BOX_FACTOR = 3.0;

struct result {
  double triangles = 0.0;
  double seconds = 0.0;
};
std::map<std::int64_t, result>& results() {
  static std::map<std::int64_t, result> r;
  return r;
}

void write_peer_files(std::int64_t n, double h) {
  const char* dir = std::getenv("BRINDOR_BENCH_PEER_DIR");
  if (dir == nullptr) return;
  char path[512];
  std::snprintf(path, sizeof path, "%s/square_%lld.poly", dir, static_cast<long long>(n));
  if (std::FILE* f = std::fopen(path, "w")) {
    std::fprintf(f, "4 2 0 0\n1 0 0\n2 1 0\n3 1 1\n4 0 1\n4 0\n1 1 2\n2 2 3\n3 3 4\n4 4 1\n0\n");
    std::fclose(f);
  }
  std::snprintf(path, sizeof path, "%s/square_%lld.geo", dir, static_cast<long long>(n));
  if (std::FILE* f = std::fopen(path, "w")) {
    std::fprintf(f,
                 "h = %.17g;\nPoint(1) = {0, 0, 0, h};\nPoint(2) = {1, 0, 0, h};\nPoint(3) = {1, 1, 0, h};\n"
                 "Point(4) = {0, 1, 0, h};\nLine(1) = {1, 2};\nLine(2) = {2, 3};\nLine(3) = {3, 4};\n"
                 "Line(4) = {4, 1};\nCurve Loop(1) = {1, 2, 3, 4};\nPlane Surface(1) = {1};\n",
                 h);
    std::fclose(f);
  }
}

// The engine holding the coloured triangulation of the square's boundary nodes, ready for
// the Refine step. The data record receives the task's codes.
void prepare_square(durmont::Delaunay_T3& k, durmont::mesher::data_type& data, zorv::Ptr<zorv::progress_bar>& root,
                    std::int64_t n) {
  const double h = 1.0 / double(n);
  const double m = 1.0 / (h * h);
  k.settings.uniform_metric = zorv::symmetric_fixed<double, 2>(m, 0.0, m);
  brindor::clear_kernel_T3(k);
  brindor::clear_mesh_store_T3(k);
  const std::size_t N = 4 * std::size_t(n);
  zorv::dense2D<double> pos(2, N), metrics(3, N);
  const double corners[5][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
  for (std::size_t s = 0, i = 0; s < 4; ++s)
    for (std::int64_t j = 0; j < n; ++j, ++i) {
      const double t = double(j) / double(n);
      pos(0, i) = corners[s][0] + t * (corners[s + 1][0] - corners[s][0]);
      pos(1, i) = corners[s][1] + t * (corners[s + 1][1] - corners[s][1]);
      metrics(0, i) = m;
      metrics(1, i) = 0.0;
      metrics(2, i) = m;
    }
  (void)brindor::add_nodes_T3(k, pos, metrics);
  zorv::dense2D<std::uint32_t> edges(2, N);
  for (std::size_t i = 0; i < N; ++i) {
    edges(0, i) = std::uint32_t(i);
    edges(1, i) = std::uint32_t((i + 1) % N);
  }
  brindor::mark_edges(k.hard_marks, edges, true);
  zorv::dense1D<unsigned> list(N);
  for (std::size_t i = 0; i < N; ++i) list[i] = unsigned(i);
  const double lo[2] = {0.0, 0.0}, hi[2] = {1.0, 1.0};
  root = zorv::progress_bar::make(1, 0.0, 1.0);
  zorv::dense1D<double> weights(6, 0.0);
  weights[3] = 1.0;
  root->add_children(weights);
  k.task = brindor::task_T3::make_root(k.settings, root, data);
  brindor::init_delaunay_T3(k, list, lo, hi, BOX_FACTOR, std::uint64_t(RING_SHARE * double(N)), k.task);
  std::uint32_t count = brindor::colour_subdomains_T3(k);
  std::int32_t orientation = 0;
  brindor::number_subdomains_T3(k, count, 0, orientation);
  k.hard_check_flag = 1;
  // The room the mode-0 driver reserves from its estimate: here the exact grid count.
  const std::size_t nodes = std::size_t((n + 1) * (n + 1));
  (void)brindor::reserve_nodes_T3(k, k.node_slots() + nodes);
  (void)brindor::reserve_elements_T3(k, k.element_slots() + 2 * nodes + 8 * N);
}

void BM_refine_square(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const bool sweeps = std::getenv("BRINDOR_BENCH_SWEEPS") != nullptr;
  write_peer_files(n, 1.0 / double(n));
  double triangles = 0.0;
  for (auto _ : state) {
    durmont::Delaunay_T3 engine;
    durmont::mesher::data_type data;
    zorv::Ptr<zorv::progress_bar> root;
    prepare_square(engine, data, root, n);
    durmont::quad_refiner refiner(engine.settings);
    brindor::metric_sources_T3 own(engine.metrics, engine.locator, engine.colors);
    refiner.sources = &own;
    refiner.incremental = !sweeps;
    const auto t0 = std::chrono::steady_clock::now();
    durmont::refine_with_nodes_limit(engine, refiner);
    const auto t1 = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(seconds);
    triangles = 0.0;
    for (std::size_t e = 0; e < engine.element_slots(); ++e)
      triangles += brindor::is_subdomain_color(engine.colors[e]) ? 1.0 : 0.0;
    // The fastest repetition counts.
    auto [it, fresh] = results().try_emplace(n, result{triangles, seconds});
    if (!fresh && seconds < it->second.seconds) it->second = {triangles, seconds};
    if (data.error_code != 0) state.SkipWithError("the refinement recorded an error");
  }
  state.counters["triangles"] = triangles;
  state.counters["triangles_per_s"] = benchmark::Counter(triangles, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_refine_square)
    ->Arg(SEGMENTS_1E5)
    ->Arg(SEGMENTS_1E6)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& r = results();
  const auto small = r.find(SEGMENTS_1E5);
  const auto large = r.find(SEGMENTS_1E6);
  if (small != r.end() && large != r.end() && small->second.seconds > 0.0) {
    const double exponent = std::log(large->second.seconds / small->second.seconds) /
                            std::log(large->second.triangles / small->second.triangles);
    std::printf("refine: %.0f triangles at %.0f triangles/s, %.0f triangles at %.0f triangles/s, growth exponent %.3f\n",
                small->second.triangles, small->second.triangles / small->second.seconds, large->second.triangles,
                large->second.triangles / large->second.seconds, exponent);
  }
  return 0;
}
