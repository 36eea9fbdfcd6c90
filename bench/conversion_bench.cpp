// Throughput of the quad-dominant conversion (convert_quad_dominant: the pairing pass of the
// converter and the compaction) on triangulations of about 1e5 and 1e6 triangles: a jittered
// grid of unit spacing, each cell cut along a diagonal drawn at random, unit metric, the
// default settings (quad weight 0.7, shape weight 0.6). Reports triangles converted per
// second; the mesh is rebuilt outside the timing before every iteration.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "brindor/progress_bar.h"
#include "calvast/delaunay_q4.h"
#include "convert/quad_dominant_driver.h"
#include "measures/store_qualities.h"
#include "mesh/element_ops.h"
#include "mesh/random.h"

namespace {

using namespace brindor;

// An engine holding the triangulation of an n x n grid of cells (2 n^2 triangles).
std::unique_ptr<Delaunay_Q4> grid_engine(unsigned n) {
  auto engine = std::make_unique<Delaunay_Q4>();
  mt19937_engine random;
  const auto unit = [&random] { return double(random()) / 4294967295.0 * 2.0 - 1.0; };
  const unsigned np = n + 1;
  reserve_nodes_Q4(*engine, std::size_t(np) * np);
  reserve_elements_Q4(*engine, 2 * std::size_t(n) * n);
  const double m[3] = {1.0, 0.0, 1.0};
  for (unsigned j = 0; j < np; ++j)
    for (unsigned i = 0; i < np; ++i) {
      double p[2] = {double(i), double(j)};
      if (i > 0 && j > 0 && i < n && j < n) {
        p[0] += 0.25 * unit();
        p[1] += 0.25 * unit();
      }
      add_node_Q4(*engine, p, m);
    }
  for (unsigned j = 0; j < n; ++j)
    for (unsigned i = 0; i < n; ++i) {
      const std::uint32_t a = j * np + i, b = a + 1, c = a + np + 1, d = a + np, NONE = store_ids::NONE;
      const bool cut_ac = random() % 2;
      const std::uint32_t t1[4] = {a, b, cut_ac ? c : d, NONE};
      const std::uint32_t t2[4] = {cut_ac ? a : b, c, d, NONE};
      new_element_Q4(*engine, t1, 0, 0.0);
      new_element_Q4(*engine, t2, 0, 0.0);
    }
  build_node_elements_Q4(*engine);
  build_neighbors_Q4(*engine);
  update_element_qualities_Q4(*engine, false);
  return engine;
}

void BM_ConvertQuadDominant(benchmark::State& state) {
  const unsigned n = static_cast<unsigned>(std::lround(std::sqrt(double(state.range(0)) / 2.0)));
  const std::size_t triangles = 2 * std::size_t(n) * n;
  std::uint64_t quads = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Delaunay_Q4> engine = grid_engine(n);
    mesher::data_type data;
    engine->task = task_Q4::make_root(engine->settings, zorv::progress_bar::make(1, 0.0, 1.0), data);
    state.ResumeTiming();
    convert_quad_dominant(*engine, false, false, quads, engine->task);
    state.PauseTiming();
    engine.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(triangles));
  state.counters["triangles"] = double(triangles);
  state.counters["quadrangles"] = double(quads);
}
BENCHMARK(BM_ConvertQuadDominant)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
