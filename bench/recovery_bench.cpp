// Benchmark of the boundary recovery alone on its worst common case: the 1 x 0.001 strip
// whose bottom side is one edge facing the nodes of its top side (1,000 by default), so
// that the missing edge crosses about as many edges as there are nodes and is recovered
// by about twice as many flips, most drawn edges being unflippable (their quadrilateral
// has three collinear corners). The kernel's triangulation of the
// nodes is built outside the timed region; the time per recovery is reported, and the
// counters give the edges recovered and the triangles after the recovery.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "delaunay/boundary_recovery.h"
#include "felmora/delaunay_t3.h"
#include "mesh/hard_entity_marker.h"

namespace {

// The strip's record: node 0 = (0, 0), node 1 = (1, 0), nodes 2 .. top + 1 along the top
// side from (1, 0.001) to (0, 0.001); the outline edges in order, the bottom one first.
durmont::mesher::data_type strip_record(std::uint32_t top) {
  const std::uint32_t n = top + 2;
  durmont::mesher::data_type d;
  d.pos = zorv::dense2D<double>(2, n);
  d.metrics = zorv::dense2D<double>(3, n);
  d.pos(0, 0) = 0.0, d.pos(1, 0) = 0.0;
  d.pos(0, 1) = 1.0, d.pos(1, 1) = 0.0;
  for (std::uint32_t i = 0; i < top; ++i) {
    d.pos(0, 2 + i) = 1.0 - double(i) / double(top - 1);
    d.pos(1, 2 + i) = 0.001;
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    d.metrics(0, i) = 1.0;
    d.metrics(1, i) = 0.0;
    d.metrics(2, i) = 1.0;
  }
  d.connectB = zorv::dense2D<std::uint32_t>(2, n);
  for (std::uint32_t i = 0; i < n; ++i) {
    d.connectB(0, i) = i;
    d.connectB(1, i) = (i + 1) % n;
  }
  return d;
}

void BM_RecoverStripEdge(benchmark::State& state) {
  const std::uint32_t top = static_cast<std::uint32_t>(state.range(0));
  std::int32_t recovered = 0;
  std::size_t triangles = 0;
  for (auto _ : state) {
    state.PauseTiming();
    durmont::Delaunay_T3 engine;
    durmont::mesher::data_type d = strip_record(top);
    if (durmont::triangulate_nodes_T3(engine, d, 3.0, 0) != 0) {
      state.SkipWithError("triangulation failed");
      break;
    }
    (void)brindor::mark_edges(engine.hard_marks, d.connectB, true);
    state.ResumeTiming();
    recovered = brindor::recover_boundary_T3(engine, d);
    state.PauseTiming();
    triangles = engine.element_slots();
    state.ResumeTiming();
  }
  state.counters["recovered"] = double(recovered);
  state.counters["triangles"] = double(triangles);
}

}  // namespace

BENCHMARK(BM_RecoverStripEdge)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
