// Point location throughput at 10^4, 10^5 and 10^6 nodes: walks per second from a nearby
// start triangle (a few cells away from the point), and locations through the locator
// from its quadtree's close node (no hint). The mesh is a structured grid of unit cells
// with jittered inner nodes, each cell split along the diagonal that makes the pair of
// triangles Delaunay, so the walks see a Delaunay-like mesh. Query points and starts are
// prepared outside the timed loops; the mean number of triangles tested per walk is
// reported as the counter "steps".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "mesh/element_ops.h"
#include "mesh/mesh_locator.h"
#include "mesh/mesh_store.h"
#include "mesh/point_location.h"
#include "mesh/random.h"

namespace {

using namespace brindor;

constexpr std::size_t QUERIES = 4096;  // a power of two, so i & (QUERIES - 1) cycles them
constexpr double JITTER = 0.3;         // inner nodes move by up to this much per axis
constexpr int START_OFFSET = 3;        // starts lie up to this many cells from the point

double uniform(mt19937_engine& g) { return static_cast<double>(g()) / 4294967296.0; }

// True when d lies strictly inside the circle through a, b, c (counter-clockwise).
bool in_circle(const double* a, const double* b, const double* c, const double* d) {
  const double ax = a[0] - d[0], ay = a[1] - d[1], bx = b[0] - d[0], by = b[1] - d[1];
  const double cx = c[0] - d[0], cy = c[1] - d[1];
  return (ax * ax + ay * ay) * (bx * cy - cx * by) - (bx * bx + by * by) * (ax * cy - cx * ay) +
             (cx * cx + cy * cy) * (ax * by - bx * ay) >
         0.0;
}

struct fixture {
  std::size_t side;  // nodes per row
  mesh_store_T3 store;
  std::unique_ptr<mesh_locator> locator;
  std::vector<double> queries;
  std::vector<std::uint32_t> starts;

  explicit fixture(std::size_t n) : side(static_cast<std::size_t>(std::lround(std::sqrt(double(n))))) {
    mt19937_engine g;
    const double metric[3] = {1.0, 0.0, 1.0};
    reserve_nodes(store, side * side);
    reserve_elements_T3(store, 2 * (side - 1) * (side - 1));
    for (std::size_t j = 0; j < side; ++j)
      for (std::size_t i = 0; i < side; ++i) {
        double p[2] = {double(i), double(j)};
        if (i > 0 && j > 0 && i + 1 < side && j + 1 < side) {
          p[0] += JITTER * (2.0 * uniform(g) - 1.0);
          p[1] += JITTER * (2.0 * uniform(g) - 1.0);
        }
        add_node_T3(store, p, metric);
      }
    const zorv::dense2D<double>& pos = store.pos.matrix;
    for (std::size_t j = 0; j + 1 < side; ++j)
      for (std::size_t i = 0; i + 1 < side; ++i) {
        const auto a = std::uint32_t(j * side + i), b = a + 1, c = std::uint32_t(a + side + 1),
                   d = std::uint32_t(a + side);
        // Diagonal a-c unless d lies inside the circle of (a, b, c).
        if (!in_circle(pos.col(a), pos.col(b), pos.col(c), pos.col(d))) {
          const std::uint32_t t0[3] = {a, b, c}, t1[3] = {a, c, d};
          new_element_T3(store, t0, 0, 0.0);
          new_element_T3(store, t1, 0, 0.0);
        } else {
          const std::uint32_t t0[3] = {a, b, d}, t1[3] = {b, c, d};
          new_element_T3(store, t0, 0, 0.0);
          new_element_T3(store, t1, 0, 0.0);
        }
      }
    build_neighbors_T3(store);
    build_node_elements_T3(store);
    locator = std::make_unique<mesh_locator>(store);
    const double lo[2] = {0.0, 0.0}, hi[2] = {double(side - 1), double(side - 1)};
    locator->build_quadtree(lo, hi);

    const std::size_t cells = side - 1;
    queries.resize(2 * QUERIES);
    starts.resize(QUERIES);
    for (std::size_t q = 0; q < QUERIES; ++q) {
      const double x = double(cells) * uniform(g), y = double(cells) * uniform(g);
      queries[2 * q] = x;
      queries[2 * q + 1] = y;
      auto offset = [&](double v) {
        const long c = long(v) + long(g() % (2 * START_OFFSET + 1)) - START_OFFSET;
        return std::size_t(std::clamp(c, 0L, long(cells) - 1));
      };
      const std::size_t ci = offset(x), cj = offset(y);
      starts[q] = std::uint32_t(2 * (cj * cells + ci));
    }
  }
};

fixture& fixture_for(std::size_t n) {
  static std::unique_ptr<fixture> cache[3];
  const int k = n == 10000 ? 0 : n == 100000 ? 1 : 2;
  if (!cache[k]) cache[k] = std::make_unique<fixture>(n);
  return *cache[k];
}

// Triangles tested by one walk: the draws it took, found by stepping a copy of the draw
// record from before the walk until it matches the record after it.
std::size_t draws_between(edge_draw before, const edge_draw& after) {
  std::size_t k = 0;
  while (!(before == after)) {
    before.draw();
    ++k;
  }
  return k;
}

void BM_walk_nearby(benchmark::State& state) {
  fixture& f = fixture_for(static_cast<std::size_t>(state.range(0)));
  const auto& pos = f.store.pos.matrix;
  const auto& conn = f.store.connectivity.matrix;
  const auto& neigh = f.store.neighbors.matrix;
  edge_draw draw;
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    const std::size_t q = i++ & (QUERIES - 1);
    std::uint32_t e = f.starts[q];
    const locate_result r = locate_point_T3(pos, conn, neigh, &f.queries[2 * q], e, EDGE_TOLERANCE, draw);
    found += r == locate_result::found;
    benchmark::DoNotOptimize(e);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  // Mean walk length over the query set (outside the timing).
  std::size_t steps = 0;
  edge_draw probe;
  for (std::size_t q = 0; q < QUERIES; ++q) {
    const edge_draw before = probe;
    std::uint32_t e = f.starts[q];
    locate_point_T3(pos, conn, neigh, &f.queries[2 * q], e, EDGE_TOLERANCE, probe);
    steps += draws_between(before, probe);
  }
  state.counters["steps"] = double(steps) / double(QUERIES);
  state.counters["found"] = double(found) / double(state.iterations());
}

void BM_locate_from_quadtree(benchmark::State& state) {
  fixture& f = fixture_for(static_cast<std::size_t>(state.range(0)));
  edge_draw draw;
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    const std::size_t q = i++ & (QUERIES - 1);
    std::uint32_t e = mesh_locator::NONE;
    found += locate_point_robust_T3(*f.locator, &f.queries[2 * q], e, EDGE_TOLERANCE, false, draw);
    benchmark::DoNotOptimize(e);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["found"] = double(found) / double(state.iterations());
}

BENCHMARK(BM_walk_nearby)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_locate_from_quadtree)->Arg(10000)->Arg(100000)->Arg(1000000);

}  // namespace
