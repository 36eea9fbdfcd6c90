// Throughput of the random draws and the geometric kernels on inputs prepared outside the
// timed loops: MT19937 outputs, 2-bit edge draws, robust 2-D cross products, refined 2x2
// solves, segment intersections and barycentric coordinates.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "mesh/geometric_solvers.h"
#include "mesh/random.h"
#include "pexum/dense2d.h"

namespace {

constexpr std::size_t INPUTS = 4096;  // a power of two, so i & (INPUTS - 1) cycles the inputs

// Values lie in [-1, 1): a 32-bit draw divided by 2^32 is in [0, 1), then is stretched and
// shifted, so a draw of 2^31 gives 0 and the largest, 4294967295, stays just below 1.
std::vector<double> random_values(std::size_t n) {
  brindor::mt19937_engine g;
  std::vector<double> v(n);
  for (double& x : v) x = static_cast<double>(g()) / 4294967296.0 * 2.0 - 1.0;
  return v;
}

void BM_mt19937_next(benchmark::State& state) {
  // The engine is built once, outside the loop, so the iterations walk along one sequence and
  // seeding is not timed.
  brindor::mt19937_engine engine;
  for (auto _ : state) benchmark::DoNotOptimize(brindor::mt19937_next(engine));
  // One item per iteration, so the reported rate is calls per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_mt19937_next);

void BM_edge_draw(benchmark::State& state) {
  brindor::edge_draw draws;
  for (auto _ : state) benchmark::DoNotOptimize(draws.draw_edge());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_edge_draw);

void BM_robust_cross_2D(benchmark::State& state) {
  const std::vector<double> v = random_values(4 * INPUTS);
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask applies before the factor 4, so each step takes a whole group of four values: i =
    // 4095 reads v[16380] to v[16383], the last four, and i = 4096 starts again at v[0].
    const double* p = &v[4 * (i++ & (INPUTS - 1))];
    benchmark::DoNotOptimize(brindor::robust_cross_2D(p[0], p[1], p[2], p[3]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_robust_cross_2D);

void BM_solve_2x2_refined(benchmark::State& state) {
  const std::vector<double> v = random_values(6 * INPUTS);
  std::size_t i = 0;
  for (auto _ : state) {
    const double* p = &v[6 * (i++ & (INPUTS - 1))];
    // The inverse determinant is computed inside the loop, so its division is part of the time per
    // solve.
    const double inv = 1.0 / (p[0] * p[3] - p[1] * p[2]);
    double x = 0, y = 0;
    benchmark::DoNotOptimize(
        brindor::solve_2x2_refined(p[0], p[1], p[2], p[3], inv, p[4], p[5], x, y, 2));
    // The solution comes back through x and y; using them here keeps the compiler from dropping
    // the work that produces them.
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(y);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_solve_2x2_refined);

void BM_intersect_segments_2D(benchmark::State& state) {
  const std::vector<double> v = random_values(8 * INPUTS);
  std::size_t i = 0;
  for (auto _ : state) {
    // Eight values make four points of two coordinates, passed as p, p + 2, p + 4 and p + 6.
    const double* p = &v[8 * (i++ & (INPUTS - 1))];
    bool parallel = false;
    double s = 0, t = 0;
    benchmark::DoNotOptimize(
        brindor::intersect_segments_2D(p, p + 2, p + 4, p + 6, parallel, s, t));
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_intersect_segments_2D);

void BM_barycentric_T3(benchmark::State& state) {
  const std::vector<double> v = random_values(2 * INPUTS);
  zorv::dense2D<double> pos(2, INPUTS);
  for (std::size_t j = 0; j < INPUTS; ++j) {
    pos(0, j) = v[2 * j];
    pos(1, j) = v[2 * j + 1];
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t k = i++ & (INPUTS - 1);
    // Three consecutive columns form the triangle and the next point is the query, all wrapping at
    // the end: k = 4095 gives nodes 4095, 0, 1 and query point 2. The query may fall outside the
    // triangle.
    const std::uint32_t nodes[3] = {static_cast<std::uint32_t>(k),
                                    static_cast<std::uint32_t>((k + 1) & (INPUTS - 1)),
                                    static_cast<std::uint32_t>((k + 2) & (INPUTS - 1))};
    const double* P = &v[2 * ((k + 3) & (INPUTS - 1))];
    double l0 = 0, l1 = 0;
    benchmark::DoNotOptimize(brindor::barycentric_T3(pos, nodes, P, l0, l1));
    benchmark::DoNotOptimize(l0);
    benchmark::DoNotOptimize(l1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_barycentric_T3);

}  // namespace
