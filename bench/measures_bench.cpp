// Throughput of the element measures: isotropic and anisotropic shape qualities of
// triangles and quadrangles, the Delaunay measure and the metric edge length, over a fixed
// set of random elements (sizes near the metric's unit, anisotropy up to 10), and the
// evaluation of every quadrangle template of a hexagon (one metric per node, the outputs
// held across calls so that nothing is allocated).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "convert/bonus_policies.h"
#include "convert/template_evaluation.h"
#include "measures/delaunay_measure.h"
#include "measures/metric_length.h"
#include "measures/shape_quality.h"

namespace {

constexpr std::size_t NODES = 4096;
constexpr std::size_t ELEMENTS = 4096;

struct bench_mesh {
  zorv::dense2D<double> pos{2, NODES};
  zorv::dense2D<double> metrics{3, NODES};
  zorv::dense2D<std::uint32_t> triangles{3, ELEMENTS};
  zorv::dense2D<std::uint32_t> quads{4, ELEMENTS};
  std::vector<double> vectors;  // 4 doubles per triangle: two edge vectors

  bench_mesh() {
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (std::size_t j = 0; j < NODES; ++j) {
      pos(0, j) = 64.0 * unit(rng);
      pos(1, j) = 64.0 * unit(rng);
      const double h1 = 0.5 + unit(rng), h2 = h1 * (1.0 + 9.0 * unit(rng)), th = 3.14159 * unit(rng);
      const double c = std::cos(th), s = std::sin(th), l1 = 1 / (h1 * h1), l2 = 1 / (h2 * h2);
      metrics(0, j) = l1 * c * c + l2 * s * s;
      metrics(1, j) = (l1 - l2) * c * s;
      metrics(2, j) = l1 * s * s + l2 * c * c;
    }
    // Elements from a node and three of its successors, spread over the node set.
    for (std::size_t e = 0; e < ELEMENTS; ++e) {
      const std::uint32_t a = static_cast<std::uint32_t>((e * 2654435761u) % NODES);
      for (int i = 0; i < 4; ++i) {
        const std::uint32_t id = static_cast<std::uint32_t>((a + 97u * std::uint32_t(i)) % NODES);
        if (i < 3) triangles(i, e) = id;
        quads(i, e) = id;
      }
      // Place the corners near each other so the elements are not all huge slivers.
      const double bx = pos(0, a), by = pos(1, a);
      const double off[4][2] = {{0, 0}, {1, 0.1}, {1.1, 0.9}, {-0.1, 1.0}};
      for (int i = 0; i < 4; ++i) {
        const std::uint32_t id = quads(i, e);
        pos(0, id) = bx + off[i][0] + 0.2 * unit(rng);
        pos(1, id) = by + off[i][1] + 0.2 * unit(rng);
      }
      vectors.push_back(1.0 + 0.2 * unit(rng));
      vectors.push_back(0.1 * unit(rng));
      vectors.push_back(0.4 + 0.2 * unit(rng));
      vectors.push_back(0.8 + 0.2 * unit(rng));
    }
  }
};

const bench_mesh& mesh() {
  static const bench_mesh m;
  return m;
}

void BM_ShapeQualityIsotropicT3(benchmark::State& state) {
  const auto& v = mesh().vectors;
  for (auto _ : state) {
    double sum = 0.0;
    for (std::size_t e = 0; e < ELEMENTS; ++e)
      sum += brindor::shape_quality_T3(v[4 * e], v[4 * e + 1], v[4 * e + 2], v[4 * e + 3]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ELEMENTS));
}
BENCHMARK(BM_ShapeQualityIsotropicT3);

void BM_ShapeQualityIsotropicQ4(benchmark::State& state) {
  const auto& m = mesh();
  const double* points = m.pos.data();
  for (auto _ : state) {
    double sum = 0.0;
    for (std::size_t e = 0; e < ELEMENTS; ++e) sum += brindor::shape_quality_Q4(points, m.quads.col(e));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ELEMENTS));
}
BENCHMARK(BM_ShapeQualityIsotropicQ4);

void BM_ShapeQualityAnisotropicT3(benchmark::State& state) {
  const auto& m = mesh();
  brindor::shape_measure_T3 record;
  for (auto _ : state) {
    double sum = 0.0;
    for (std::size_t e = 0; e < ELEMENTS; ++e)
      sum += brindor::shape_quality_aniso_T3(record, m.pos, m.metrics, m.triangles.col(e));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ELEMENTS));
}
BENCHMARK(BM_ShapeQualityAnisotropicT3);

void BM_ShapeQualityAnisotropicQ4(benchmark::State& state) {
  const auto& m = mesh();
  brindor::shape_measure_mix record;
  for (auto _ : state) {
    double sum = 0.0;
    for (std::size_t e = 0; e < ELEMENTS; ++e)
      sum += brindor::shape_quality_aniso_Q4(record, m.pos, m.metrics, m.quads.col(e));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ELEMENTS));
}
BENCHMARK(BM_ShapeQualityAnisotropicQ4);

void BM_DelaunayMeasureAnisotropic(benchmark::State& state) {
  const auto& m = mesh();
  brindor::Delaunay_measure_T3 record;
  for (auto _ : state) {
    double sum = 0.0;
    for (std::size_t e = 0; e < ELEMENTS; ++e) sum += record(m.pos, m.triangles.col(e), m.quads(3, e), m.metrics);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ELEMENTS));
}
BENCHMARK(BM_DelaunayMeasureAnisotropic);

void BM_MetricEdgeLength(benchmark::State& state) {
  const auto& m = mesh();
  for (auto _ : state) {
    double sum = 0.0;
    for (std::size_t e = 0; e < ELEMENTS; ++e) {
      const std::uint32_t* t = m.triangles.col(e);
      sum += brindor::metric_edge_length(m.metrics, m.pos, t[0], t[1], false);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ELEMENTS));
}
BENCHMARK(BM_MetricEdgeLength);

// Hexagons near the regular one, each with six nodes of its own and an anisotropic metric
// per node (stretched up to 3 along a random direction that the hexagon follows).
struct bench_hexagons {
  static constexpr std::size_t COUNT = 1024;
  zorv::dense2D<double> pos{2, 6 * COUNT};
  zorv::dense2D<double> metrics{3, 6 * COUNT};

  bench_hexagons() {
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (std::size_t h = 0; h < COUNT; ++h) {
      const double stretch = 1.0 + 2.0 * unit(rng), th = 3.14159 * unit(rng);
      const double c = std::cos(th), s = std::sin(th), l1 = 1.0 / (stretch * stretch);
      for (std::size_t i = 0; i < 6; ++i) {
        const std::size_t j = 6 * h + i;
        const double a = (double(i) + 0.3 * (unit(rng) - 0.5)) * 3.14159265358979 / 3.0;
        const double r = 0.9 + 0.2 * unit(rng);
        const double x = stretch * r * std::cos(a), y = r * std::sin(a);
        pos(0, j) = 8.0 * double(h % 32) + c * x - s * y;
        pos(1, j) = 8.0 * double(h / 32) + s * x + c * y;
        const double l = l1 * (0.9 + 0.2 * unit(rng));
        metrics(0, j) = l * c * c + s * s;
        metrics(1, j) = (l - 1.0) * c * s;
        metrics(2, j) = l * s * s + c * c;
      }
    }
  }
};

// Every quadrangle template of a hexagon (18 variants) scored by shape, size (w = 0.7) and
// the drivers' count bonus; items are hexagons, the "templates" counter variants per second.
void BM_HexagonQuadTemplates(benchmark::State& state) {
  static const bench_hexagons hex;
  brindor::shape_measure_mix record;
  const brindor::mixed_measure_Q4 measure{hex.pos, hex.metrics, record, 0.7};
  // The conversion drivers' count bonus for a quad weight of 0.7, against a patch of four
  // triangles.
  brindor::bonus_tq bonus;
  brindor::init_power_table(bonus.T1, 1.0 / 0.7 - 1.0, 2);
  bonus.T1.reference = 4;
  zorv::dense2D<unsigned> elements(4, 6);
  zorv::dense1D<double> qualities(6);
  zorv::dense2D<unsigned> edges(2, 4);
  std::uint32_t ids[6];
  for (auto _ : state) {
    double sum = 0.0;
    for (std::uint32_t h = 0; h < bench_hexagons::COUNT; ++h) {
      for (std::uint32_t i = 0; i < 6; ++i) ids[i] = 6 * h + i;
      std::uint64_t best = 0;
      double score = 1e-12;
      brindor::best_quad_template_Q4(std::span<const std::uint32_t>(ids), measure, bonus, 0, best, elements,
                                     qualities, score, &edges);
      sum += score + double(best);
    }
    benchmark::DoNotOptimize(sum);
  }
  const auto hexagons = static_cast<std::int64_t>(state.iterations() * bench_hexagons::COUNT);
  state.SetItemsProcessed(hexagons);
  state.counters["templates"] = benchmark::Counter(18.0 * double(hexagons), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HexagonQuadTemplates);

}  // namespace
