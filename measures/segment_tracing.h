// Metric length of a segment traced through the triangles of a background level.
//
// Method: the walk follows the straight segment p0 -> p1 from triangle to triangle across
// the edges it crosses, records each crossing with the metric interpolated on the crossed
// edge, and sums the metric length piece by piece (sizes varying linearly on each piece, as
// metric_length.h). The first edge tried in each triangle comes from the manager's trace
// draw. A walk that cannot go on (no acceptable edge after its retries, a boundary or
// outside edge crossed, a failed interpolation) hands over to uniform sampling:
// 2 max(floor(L), 1) equal steps of the direct length L, each sample's metric looked up in
// the chain of levels. Sampling that meets a point no level answers leaves the direct
// two-point trace in the lists.
//
// Results live in the manager's trace lists (points, metrics, ids, cumulative lengths); the
// traced length is the last cumulative length. A cap (LARGEST_DOUBLE for none) stops a
// trace once that length has passed it. Every list growth that fails throws
// std::bad_alloc; nothing else allocates.
#pragma once

#include <cstdint>

#include "measures/background_mesh.h"
#include "measures/metric_algebra.h"

namespace brindor {

// The trace length with no cap.
inline constexpr double NO_LENGTH_CAP = LARGEST_DOUBLE;
// Most sampling steps of one segment: a longer direct length is sampled this finely (a
// non-finite length is not sampled at all).
inline constexpr std::uint32_t MAX_SAMPLE_STEPS = 1u << 16;

// The last cumulative length of the trace, 0 for an empty trace.
double traced_length(const background_mesh_mgr& mgr) noexcept;
// Number of points of the trace.
std::size_t trace_size(const background_mesh_mgr& mgr) noexcept;

// Appends a point with its metric, its index and the cumulative length.
void trace_push_point_Q4(background_mesh_mgr& mgr, const double p[2], const metric& m);
void trace_push_point_T3(background_mesh_mgr& mgr, const double p[2], const metric& m);

// Traces p0 -> p1 in the manager's level (quad side: every triangle counts; triangle side:
// the element marks apply). e0, e1 are hints for the two ends (in/out, NONE after a
// fallback) and M0, M1 receive the metrics found there. False when no level answers.
bool trace_segment_Q4(background_mesh_mgr& mgr, const double p0[2], std::uint32_t& e0, metric& m0,
                      const double p1[2], std::uint32_t& e1, metric& m1, double cap);
bool trace_segment_T3(background_mesh_mgr& mgr, const double p0[2], std::uint32_t& e0, metric& m0,
                      const double p1[2], std::uint32_t& e1, metric& m1, double cap);

// Trace from known elements and metrics of the two ends.
bool trace_segment_from_element_T3(background_mesh_mgr& mgr, const double p0[2], std::uint32_t e0,
                                   const metric& m0, const double p1[2], std::uint32_t e1, const metric& m1,
                                   double cap);

// Metric length of p0 -> p1: the direct length in direct mode, else the traced length (e0
// NONE: p0's element is found first). False (length 0) when the trace fails.
bool segment_metric_length_T3(background_mesh_mgr& mgr, const double p0[2], std::uint32_t e0, const metric& m0,
                              const double p1[2], std::uint32_t e1, const metric& m1, double& length);

// Element-to-element walk from p0 (already pushed, in element e0) towards p1; pushes the
// crossings. True when p1 is reached or the cap is passed.
bool walk_segment_Q4(background_mesh_mgr& mgr, const double p0[2], const double p1[2], std::uint32_t e0,
                     double cap);
bool walk_segment_T3(background_mesh_mgr& mgr, const double p0[2], const double p1[2], std::uint32_t e0,
                     double cap);

// Uniform sampling with the end metrics looked up first (quad side).
bool sample_segment_Q4(background_mesh_mgr& mgr, const double p0[2], const double p1[2], std::uint32_t e0,
                       double cap);
// Uniform sampling with given end metrics.
bool sample_segment_steps_Q4(background_mesh_mgr& mgr, const double p0[2], const double p1[2], std::uint32_t hint,
                             const metric& m0, const metric& m1, double cap);
bool sample_segment_T3(background_mesh_mgr& mgr, const double p0[2], const double p1[2], std::uint32_t hint,
                       const metric& m0, const metric& m1, double cap);

}  // namespace brindor
