// Metric interpolation along edges, in triangles and in quadrangles by chains of pair steps.
#include "measures/metric_interpolation.h"

#include <cmath>

namespace brindor {

namespace {

constexpr double SNAP = 1e-12;                         // snapping tolerance on every parameter
constexpr double SNAP_EDGE_N0N1 = 1.4142135623730952e-12;  // sqrt(2) * SNAP, on 1 - (u + v)

inline bool near0(double x) noexcept { return std::fabs(x) < SNAP; }
inline bool near1(double x) noexcept { return std::fabs(1.0 - x) < SNAP; }

// Plain pair steps along the triangle's edges.
struct plain_edges {
  bool operator()(const metric& a, const metric& b, double t, metric& out) const noexcept {
    return interpolate_metric_pair(a, b, t, out);
  }
};

// Pair steps along the triangle's edges through a memo of their reductions.
struct remembered_edges {
  metric_pair_memo& memo;
  bool operator()(const metric& a, const metric& b, double t, metric& out) const noexcept {
    return interpolate_metric_pair(a, b, t, out, memo);
  }
};

// The rule; `edge_pair` takes the steps between two corners' metrics, the last step (from
// n2 to the point on edge n0-n1) is a plain one.
template <class EdgePair>
inline bool triangle_rule(const metric& m0, const metric& m1, const metric& m2, double u, double v, metric& out,
                          const EdgePair& edge_pair) noexcept {
  // A non-finite weight would otherwise fall through to the edge n0-n1 case and give a
  // metric for a point that is nowhere.
  if (!std::isfinite(u) || !std::isfinite(v)) return false;
  if (near0(u)) {
    if (near0(v)) {
      out = m2;
      return true;
    }
    if (near1(v)) {
      out = m1;
      return true;
    }
    return edge_pair(m2, m1, v, out);  // on edge n2-n1
  }
  if (near0(v)) {
    if (near1(u)) {
      out = m0;
      return true;
    }
    return edge_pair(m2, m0, u, out);  // on edge n2-n0
  }
  const double w = u + v;
  if (std::fabs(1.0 - w) >= SNAP_EDGE_N0N1) {
    // Inside: first along edge n0-n1, then from n2 towards that point. The closeness to n2
    // is tested before s = v / w is formed: with weights of opposite signs near n2, s can be
    // far outside [0, 1] (or infinite) and the edge step would fail for no reason.
    if (near0(w)) {
      out = m2;
      return true;
    }
    const double s = v / w;
    metric e;
    if (near0(s))
      e = m0;
    else if (near1(s))
      e = m1;
    else if (!edge_pair(m0, m1, s, e))
      return false;
    return interpolate_metric_pair(m2, e, w, out);
  }
  if (near1(v)) {  // on edge n0-n1
    out = m1;
    return true;
  }
  return edge_pair(m0, m1, v, out);
}

}  // namespace

bool interpolate_metric_E2(const zorv::dense2D<double>& metrics, double t, std::uint32_t i,
                           std::uint32_t j, metric& out) noexcept {
  const metric mi = metric_at(metrics, i);
  const metric mj = metric_at(metrics, j);
  if (near0(t)) {
    out = mi;
    return true;
  }
  if (near1(t)) {
    out = mj;
    return true;
  }
  return interpolate_metric_pair(mi, mj, t, out);
}

bool interpolate_metric_T3(const metric& m0, const metric& m1, const metric& m2, double u, double v,
                           metric& out) noexcept {
  return triangle_rule(m0, m1, m2, u, v, out, plain_edges{});
}

bool interpolate_metric_T3(const zorv::dense2D<double>& metrics, double u, double v, std::uint32_t n0,
                           std::uint32_t n1, std::uint32_t n2, metric& out) noexcept {
  return triangle_rule(metric_at(metrics, n0), metric_at(metrics, n1), metric_at(metrics, n2), u, v,
                       out, plain_edges{});
}

bool interpolate_metric_in_triangle(const zorv::dense2D<double>& metrics, const std::uint32_t ids[3],
                                    double u, double v, metric& out) noexcept {
  return triangle_rule(metric_at(metrics, ids[0]), metric_at(metrics, ids[1]),
                       metric_at(metrics, ids[2]), u, v, out, plain_edges{});
}

bool interpolate_metric_in_triangle(const zorv::dense2D<double>& metrics, const std::uint32_t ids[3],
                                    double u, double v, metric& out, metric_pair_memo& memo) noexcept {
  return triangle_rule(metric_at(metrics, ids[0]), metric_at(metrics, ids[1]),
                       metric_at(metrics, ids[2]), u, v, out, remembered_edges{memo});
}

bool interpolate_metric_Q4(const zorv::dense2D<double>& metrics, double xi, double eta, std::uint32_t n0,
                           std::uint32_t n1, std::uint32_t n2, std::uint32_t n3, metric& out) noexcept {
  const metric m0 = metric_at(metrics, n0);
  const metric m1 = metric_at(metrics, n1);
  const metric m2 = metric_at(metrics, n2);
  const metric m3 = metric_at(metrics, n3);
  const double s = (xi + 1.0) / 2.0;
  const double t = (eta + 1.0) / 2.0;
  if (near0(t)) {
    if (near0(s)) {
      out = m0;
      return true;
    }
    if (near1(s)) {
      out = m1;
      return true;
    }
    return interpolate_metric_pair(m0, m1, s, out);
  }
  if (near0(s)) {
    if (near1(t)) {
      out = m3;
      return true;
    }
    return interpolate_metric_pair(m0, m3, t, out);
  }
  if (near1(t)) {
    if (near1(s)) {
      out = m2;
      return true;
    }
    return interpolate_metric_pair(m3, m2, s, out);
  }
  if (near1(s)) return interpolate_metric_pair(m1, m2, t, out);
  metric a, b;
  if (!interpolate_metric_pair(m0, m1, s, a)) return false;
  if (!interpolate_metric_pair(m3, m2, s, b)) return false;
  return interpolate_metric_pair(a, b, t, out);
}

}  // namespace brindor
