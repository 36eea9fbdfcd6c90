// Edge size qualities bound to an engine: the metric length of an edge through the
// engine's global quality measurer (traced through the engine's background metric source
// when the measurer's extent measure asks for it), the smallest folded length around a node
// over its ordered ball, and the edge-length histogram of a store over its unique edges.
//
// Method. An edge (a, b) is measured by tracing the straight segment from a to b through
// the engine's metric source (no element hints, no length cap) when the trace flag is set
// and the engine has a source; a trace that fails or gives a length that is not positive
// falls back to the metric length of the two end metrics. The folded value is min(L, 1/L).
// The histogram takes each edge of the live elements once (unique_edges.h, boundary edges
// included) with its unfolded end-metric length.
//
// The engine is a mesh store (its `pos` pool and `metrics` are read). Its metric source is
// found by `trace_source`: the quad engine's `background_source` (a source with
// `manager()`, or a pointer to a manager), or the triangle engine's
// `background_metric_source()`; an engine with none of these measures by end metrics only.
// A trace writes into the source's trace lists, so traces through one engine never overlap.
#pragma once

#include <concepts>
#include <cstdint>

#include "brask/histogram.h"
#include "measures/background_mesh.h"
#include "measures/edge_quality.h"
#include "measures/face_kinds.h"
#include "measures/metric_algebra.h"
#include "measures/quality_measurer.h"
#include "measures/segment_tracing.h"
#include "mesh/mesh_store.h"
#include "pexum/dense2d.h"

namespace brindor {

// The metric source an engine traces its edges through, or null when it has none.
template <class Engine>
background_mesh_mgr* trace_source(Engine& engine) noexcept {
  if constexpr (requires {
                  { engine.background_source.manager() } -> std::convertible_to<background_mesh_mgr*>;
                })
    return engine.background_source.manager();
  else if constexpr (requires {
                       { engine.background_source.get() } -> std::convertible_to<background_mesh_mgr*>;
                     })
    return engine.background_source.get();
  else if constexpr (requires {
                       { engine.background_metric_source() } -> std::convertible_to<background_mesh_mgr&>;
                     })
    return &engine.background_metric_source();
  else
    return nullptr;
}

namespace store_edge_detail {

// Traced metric length of the segment between nodes a and b; false when the trace fails.
template <class Face>
bool trace_edge(background_mesh_mgr& source, const zorv::dense2D<double>& pos, std::uint32_t a, std::uint32_t b,
                double& length) {
  std::uint32_t ea = store_ids::NONE, eb = store_ids::NONE;
  metric ma, mb;
  bool ok;
  if constexpr (std::same_as<Face, durev::face_mix>)
    ok = trace_segment_Q4(source, pos.col(a), ea, ma, pos.col(b), eb, mb, NO_LENGTH_CAP);
  else
    ok = trace_segment_T3(source, pos.col(a), ea, ma, pos.col(b), eb, mb, NO_LENGTH_CAP);
  if (ok) length = traced_length(source);
  return ok;
}

// Metric length of the edge (a, b) of the measurer's engine, folded when asked.
template <class Engine, class Face>
double edge_size(quality_measurer_global<Engine, Face>& measurer, std::uint32_t a, std::uint32_t b, bool fold) {
  Engine& engine = measurer.engine;
  const zorv::dense2D<double>& pos = engine.pos.matrix;
  background_mesh_mgr* source = measurer.extent.trace ? trace_source(engine) : nullptr;
  return edge_size_quality(pos, engine.metrics, a, b, fold, source != nullptr,
                           [&](std::uint32_t i, std::uint32_t j, double& l) {
                             return trace_edge<Face>(*source, pos, i, j, l);
                           });
}

}  // namespace store_edge_detail

// Metric length L of the edge (a, b) of the quad engine, 1/L when fold is set and L > 1.
// Traced when the measurer's trace flag is set (see above). Throws std::bad_alloc when a
// trace list cannot grow.
template <class Engine>
double edge_size_quality_Q4(quality_measurer_global<Engine, durev::face_mix>& measurer, std::uint32_t a,
                            std::uint32_t b, bool fold) {
  return store_edge_detail::edge_size(measurer, a, b, fold);
}

// The same on the triangle engine.
template <class Engine>
double edge_size_quality_T3(quality_measurer_global<Engine, durev::faceT3>& measurer, std::uint32_t a,
                            std::uint32_t b, bool fold) {
  return store_edge_detail::edge_size(measurer, a, b, fold);
}

// Lowers the running minimum m by the folded length of every edge at node c that separates
// two consecutive elements of its ordered ball (the columns of `ball`, 4 rows with a fourth
// id of NONE marking a triangle), each measured from c as edge_size_quality_Q4 does. A closed
// ball of k elements measures k edges, an open one k - 1; an empty ball leaves m unchanged.
template <class Engine>
void node_edge_size_quality_Q4(quality_measurer_global<Engine, durev::face_mix>& measurer,
                               const zorv::dense2D<unsigned>& ball, std::uint32_t c, double& m) {
  node_edge_size_quality(ball, c, m, [&](std::uint32_t a, std::uint32_t b) {
    return store_edge_detail::edge_size(measurer, a, b, false);
  });
}

// The same on the triangle engine with a 3-row ball.
template <class Engine>
void node_edge_size_quality_T3(quality_measurer_global<Engine, durev::faceT3>& measurer,
                               const zorv::dense2D<unsigned>& ball, std::uint32_t c, double& m) {
  node_edge_size_quality(ball, c, m, [&](std::uint32_t a, std::uint32_t b) {
    return store_edge_detail::edge_size(measurer, a, b, false);
  });
}

// The smallest folded length at node c over its ball, starting from 1.0 (so 1.0 for a ball
// without an inner edge).
template <class Engine>
double node_edge_size_quality_Q4(quality_measurer_global<Engine, durev::face_mix>& measurer,
                                 const zorv::dense2D<unsigned>& ball, std::uint32_t c) {
  double m = 1.0;
  node_edge_size_quality_Q4(measurer, ball, c, m);
  return m;
}

template <class Engine>
double node_edge_size_quality_T3(quality_measurer_global<Engine, durev::faceT3>& measurer,
                                 const zorv::dense2D<unsigned>& ball, std::uint32_t c) {
  double m = 1.0;
  node_edge_size_quality_T3(measurer, ball, c, m);
  return m;
}

// Clears the histogram's hits (its bounds stay) and adds the unfolded end-metric length of
// every edge of the store's live elements, each edge once, boundary edges included. The
// neighbour table must be current. Throws std::bad_alloc when the edge iteration cannot
// get its work space (the histogram is then as it was).
void edge_length_histogram_T3(const mesh_store_T3& store, zorv::brask::histogram& histogram);
void edge_length_histogram_Q4(const mesh_store_Q4& store, zorv::brask::histogram& histogram);

}  // namespace brindor
