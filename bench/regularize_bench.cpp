// Benchmark of the quad regularisation on a quad-dominant mesh of about 10^5 elements: a
// jittered grid of 270 x 270 cells (interior nodes moved by up to 30 % of the spacing) with
// every third cell cut into two triangles, boundary nodes hard, identity metrics.
// Reported: the elements of the mesh and, as elements per second (manual time),
//   Regularize   - the whole regularisation at the default level 3 and switches;
//   SmoothPass   - one node-smoothing pass over every element of the mesh;
//   ElementMoves - one element move per element of the mesh.
// The last two are one pass over the whole mesh each; the regularisation's passes cover
// 4 %, 8 % and 16 % of the worst elements at level 3 (each with up to three iterations).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "calvast/delaunay_q4.h"
#include "measures/store_qualities.h"
#include "mesh/element_ops.h"
#include "mesh/hard_entity_marker.h"
#include "mesh/random.h"
#include "optim/optimizer_Q4.h"
#include "optim/regularize.h"

namespace {

constexpr unsigned CELLS = 270;

std::unique_ptr<brindor::Delaunay_Q4> make_mesh() {
  auto s = std::make_unique<brindor::Delaunay_Q4>();
  brindor::mt19937_engine rng;
  const auto unit = [&rng] { return double(rng()) / 4294967295.0 * 2.0 - 1.0; };
  const double m[3] = {1.0, 0.0, 1.0};
  const unsigned n = CELLS + 1;
  brindor::reserve_nodes_Q4(*s, std::size_t(n) * n);
  brindor::reserve_elements_Q4(*s, std::size_t(CELLS) * CELLS * 2);
  for (unsigned j = 0; j < n; ++j)
    for (unsigned i = 0; i < n; ++i) {
      double p[2] = {double(i), double(j)};
      const bool interior = i > 0 && j > 0 && i + 1 < n && j + 1 < n;
      if (interior) {
        p[0] += 0.3 * unit();
        p[1] += 0.3 * unit();
      }
      brindor::add_node_Q4(*s, p, m);
      if (!interior) brindor::mark_node(s->hard_marks, j * n + i);
    }
  for (unsigned j = 0; j < CELLS; ++j)
    for (unsigned i = 0; i < CELLS; ++i) {
      const std::uint32_t a = j * n + i, b = a + 1, c = a + 1 + n, d = a + n;
      if ((i + 2 * j) % 3 == 0) {
        const std::uint32_t t1[4] = {a, b, c, brindor::store_ids::NONE}, t2[4] = {a, c, d, brindor::store_ids::NONE};
        brindor::new_element_Q4(*s, t1, 0u, 0.0);
        brindor::new_element_Q4(*s, t2, 0u, 0.0);
      } else {
        const std::uint32_t q[4] = {a, b, c, d};
        brindor::new_element_Q4(*s, q, 0u, 0.0);
      }
    }
  brindor::build_node_elements_Q4(*s);
  brindor::build_neighbors_Q4(*s);
  brindor::update_element_qualities_Q4(*s, false);
  return s;
}

template <class F>
void timed(benchmark::State& state, F&& work) {
  double elements = 0.0;
  for (auto _ : state) {
    std::unique_ptr<brindor::Delaunay_Q4> s = make_mesh();
    elements = double(s->element_slots());
    const auto t0 = std::chrono::steady_clock::now();
    work(*s);
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["elements"] = elements;
  state.counters["elements/s"] = benchmark::Counter(elements, benchmark::Counter::kIsIterationInvariantRate);
}

void Regularize(benchmark::State& state) {
  timed(state, [](brindor::Delaunay_Q4& s) {
    brindor::regularize_Q4(s, 3, false, false, false, s.settings.shape_quality_weight, s.settings.quad_weight,
                           zorv::Ptr<brindor::task_Q4>());
  });
}

void SmoothPass(benchmark::State& state) {
  timed(state, [](brindor::Delaunay_Q4& s) {
    brindor::optimizer_Q4 opt(s, zorv::Ptr<brindor::task_Q4>(), true, false, true, false);
    opt.measurer.w = s.settings.shape_quality_weight;
    brindor::setup_locks_Q4(opt);
    zorv::dense1D<unsigned> elements, nodes;
    benchmark::DoNotOptimize(brindor::smoothing_pass_Q4(opt, s.element_slots(), opt.measurer.w, elements, nodes));
  });
}

void ElementMoves(benchmark::State& state) {
  timed(state, [](brindor::Delaunay_Q4& s) {
    brindor::optimizer_Q4 opt(s, zorv::Ptr<brindor::task_Q4>(), true, false, true, false);
    brindor::setup_locks_Q4(opt);
    double m = 1.0;
    for (std::uint32_t e = 0; e < s.element_slots(); ++e)
      m = std::max(m, opt.mover.move_element(e, s.settings.shape_quality_weight, opt.locked_nodes));
    benchmark::DoNotOptimize(m);
  });
}

}  // namespace

BENCHMARK(Regularize)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SmoothPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ElementMoves)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
