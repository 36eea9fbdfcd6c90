// Interpolation of node metrics along an edge, inside a triangle and inside a quadrangle.
//
// Method: every operation is a fixed sequence of pair steps (simultaneous reduction of two
// metrics, then linear interpolation of the sizes along their common directions). A point
// within 1e-12 of a node returns a bit copy of that node's metric, and a point on an edge
// reads only the two metrics of that edge. With isotropic metrics the triangle chain
// reproduces a size that is affine in position, and the quadrangle chain a bilinear size.
#pragma once

#include <cstdint>

#include "measures/metric_algebra.h"
#include "pexum/dense2d.h"

namespace brindor {

// Metric at t along the edge from node i (t = 0) to node j (t = 1).
bool interpolate_metric_E2(const zorv::dense2D<double>& metrics, double t, std::uint32_t i,
                           std::uint32_t j, metric& out) noexcept;

// Metric at barycentric weights (u, v) of nodes n0 and n1 (n2 has 1 - u - v).
bool interpolate_metric_T3(const zorv::dense2D<double>& metrics, double u, double v, std::uint32_t n0,
                           std::uint32_t n1, std::uint32_t n2, metric& out) noexcept;

// The same through the metric matrix of a metric holder and the triangle's ids.
bool interpolate_metric_in_triangle(const zorv::dense2D<double>& metrics, const std::uint32_t ids[3],
                                    double u, double v, metric& out) noexcept;
// The same, the reductions of the triangle's edge pairs kept in (and taken from) a memo:
// the same result, bit for bit.
bool interpolate_metric_in_triangle(const zorv::dense2D<double>& metrics, const std::uint32_t ids[3],
                                    double u, double v, metric& out, metric_pair_memo& memo) noexcept;

// Metric at local coordinates (xi, eta) in [-1, 1]^2 of the quadrangle n0..n3, whose corners
// sit at (-1,-1), (1,-1), (1,1), (-1,1): first along edges n0-n1 and n3-n2 at s = (xi + 1)/2,
// then between those two metrics at t = (eta + 1)/2.
bool interpolate_metric_Q4(const zorv::dense2D<double>& metrics, double xi, double eta, std::uint32_t n0,
                           std::uint32_t n1, std::uint32_t n2, std::uint32_t n3, metric& out) noexcept;

// The triangle rule on metrics given by value (m0, m1, m2 at the weights u, v, 1 - u - v).
bool interpolate_metric_T3(const metric& m0, const metric& m1, const metric& m2, double u, double v,
                           metric& out) noexcept;

}  // namespace brindor
