// Metric gradation: edge gradation, node correction, heap propagation and the element-count
// estimate.
#include "measures/metric_gradation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "measures/element_geometry.h"
#include "measures/metric_interpolation.h"
#include "measures/metric_length.h"

namespace brindor {

namespace {

constexpr double DEGENERATE_LENGTH = 1e-12;   // metric length below which an edge counts as a point
constexpr double EXP_ARGUMENT_LIMIT = 700.0;  // exp of more than this is reported as LARGEST_DOUBLE
constexpr double PARAM_ZERO = 1e-12;          // t within this of 0 or 1 takes A or B as they are
constexpr double MIN_CORRECTION = 0.001;      // smaller corrections are not worth making
constexpr double EXCESS_LIMIT = 1.3407807929942596e154;  // its square is the largest double
constexpr double CHANGE_RATIO = 1.000000000001;          // smallest diagonal change that is written
constexpr int PENALTY_SAMPLES = 6;                       // samples of the penalty over (0, t]
constexpr double MINIMIZER_XTOL = 0.001;
constexpr double MINIMIZER_FTOL = 0.0;
constexpr unsigned MINIMIZER_MAX_ROUNDS = 200;   // far beyond the rounds xtol needs on [0, 1]
constexpr std::uint64_t MAX_CHANGES_PER_VERTEX = 1000;  // safety bound of the propagation
constexpr std::uint64_t MAX_POPS_PER_ENTRY = 64;        // safety bound of the size bound
constexpr double SIZE_RATIO_BOUND = 1.5;                // density ratio of the element-count estimate
constexpr double UNIT_TRIANGLE_AREA2 = 0.8660254037844386;  // doubled area of a unit equilateral triangle
constexpr double ONE_THIRD = 1.0 / 3.0;
constexpr std::uint32_t NONE = 0xFFFFFFFFu;

// One violation waiting in a heap: key (gradation or density ratio in single precision),
// the stamp at which it was pushed, the vertex (or triangle) to correct and the one it is
// corrected from.
struct heap_entry {
  float key;
  std::uint32_t stamp;
  std::uint32_t a;
  std::uint32_t b;
};

// Binary max-heap on the key over a container vector. Equal keys come out in the order the
// sift operations leave them, which is fixed by the sequence of pushes and pops alone.
class max_heap {
 public:
  bool empty() const noexcept { return items_.empty(); }
  // Throws std::bad_alloc when the heap cannot grow.
  void push(const heap_entry& e) {
    items_.push_back(e);
    std::size_t i = items_.size() - 1;
    while (i > 0) {
      const std::size_t parent = (i - 1) / 2;
      if (!(items_[parent].key < items_[i].key)) break;
      std::swap(items_[parent], items_[i]);
      i = parent;
    }
  }
  heap_entry pop() noexcept {
    const heap_entry top = items_[0];
    const std::size_t last = items_.size() - 1;
    items_[0] = items_[last];
    items_.resize(last);
    const std::size_t n = last;
    std::size_t i = 0;
    for (;;) {
      const std::size_t l = 2 * i + 1;
      if (l >= n) break;
      std::size_t c = l;
      if (l + 1 < n && items_[c].key < items_[l + 1].key) c = l + 1;
      if (!(items_[i].key < items_[c].key)) break;
      std::swap(items_[i], items_[c]);
      i = c;
    }
    return top;
  }

 private:
  zorv::dense1D<heap_entry> items_;
};

inline float heap_key(double value) noexcept {
  return static_cast<float>(value > LARGEST_FLOAT ? LARGEST_FLOAT : value);
}

// Size of M along the unit direction u: 1 / sqrt(u^T M u), or the non-positive form itself.
inline double directional_size(const metric& m, double ux, double uy) noexcept {
  const double q = m.m11 * ux * ux + (2.0 * m.m12 * ux + m.m22 * uy) * uy;
  return q > 0.0 ? 1.0 / std::sqrt(q) : q;
}

// Trial metric of node i at t: A or B near the ends, else the pair interpolation; then its
// union (direction +1) or intersection (-1) with A. False when it cannot be formed.
bool trial_metric(const metric& a, const metric& b, double t, std::int8_t direction, metric& out,
                  bool fail_on_combine) noexcept {
  metric trial;
  if (std::fabs(t) < PARAM_ZERO) {
    trial = a;
  } else if (std::fabs(1.0 - t) < PARAM_ZERO) {
    trial = b;
  } else if (!interpolate_metric_pair(a, b, t, trial)) {
    return false;
  }
  metric combined = trial;  // a combination that keeps its output leaves the trial metric
  bool ok = true;
  if (direction > 0)
    ok = metric_union(a, trial, combined);
  else if (direction < 0)
    ok = metric_intersection(a, trial, combined);
  if (!ok) {
    if (fail_on_combine) return false;
    combined = trial;
  }
  out = combined;
  return true;
}

// Largest t' in [0, t] found by halving at which the penalty stays at or below 0 (the
// corrected node pushes none of its fixed neighbours over the limit).
double largest_harmless_param(const gradation_penalty_record& record, double t) noexcept {
  if (!(metric_gradation_penalty(record, t) > 0.0)) return t;
  double lo = 0.0;
  double hi = t;
  for (unsigned round = 0; round < MINIMIZER_MAX_ROUNDS && hi - lo > MINIMIZER_XTOL; ++round) {
    const double mid = (lo + hi) / 2.0;
    if (metric_gradation_penalty(record, mid) > 0.0)
      hi = mid;
    else
      lo = mid;
  }
  return lo;
}

}  // namespace

// ---- edge gradation ----

double edge_metric_gradation(const double pi[2], const double pj[2], const metric& mi, const metric& mj) noexcept {
  // Two ends with the same metric bits have no gradation: both lengths below are then the
  // same value, whose ratio's logarithm is 0, and a degenerate edge between equal metrics
  // is 0 as well. NaN entries are left to the general form (they compare unequal there).
  if (std::memcmp(&mi, &mj, sizeof(metric)) == 0 && mi.m11 == mi.m11 && mi.m12 == mi.m12 && mi.m22 == mi.m22)
    return 0.0;
  const double e[2] = {pj[0] - pi[0], pj[1] - pi[1]};
  double li, lj;
  const double length = metric_length(e, mi, mj, false, li, lj);
  // metric_length is 0 unless both end lengths are positive, and its logarithmic mean is then
  // positive: a length of at least the threshold means a measurable edge.
  if (length >= DEGENERATE_LENGTH) {
    if (!(length < LARGEST_DOUBLE)) return 0.0;
    const double x = std::log(std::max(li, lj) / std::min(li, lj)) / length;
    if (!(x < EXP_ARGUMENT_LIMIT)) return LARGEST_DOUBLE;
    return std::exp(x) - 1.0;
  }
  if (mi.m11 == mj.m11 && mi.m12 == mj.m12 && mi.m22 == mj.m22) return 0.0;
  return LARGEST_DOUBLE;
}

double edge_metric_gradation(const zorv::dense2D<double>& pos, const zorv::dense2D<double>& metrics,
                             std::uint32_t i, std::uint32_t j) noexcept {
  return edge_metric_gradation(pos.col(i), pos.col(j), metric_at(metrics, i), metric_at(metrics, j));
}

void edge_gradation_param(const zorv::dense2D<double>& pos, const zorv::dense2D<double>& metrics, std::uint32_t i,
                          std::uint32_t j, double g, std::int8_t& direction, double& t) noexcept {
  const double* pi = pos.col(i);
  const double* pj = pos.col(j);
  double ux = pj[0] - pi[0];
  double uy = pj[1] - pi[1];
  const double ee = ux * ux + uy * uy;
  double d = ee;
  if (ee != 0.0 && ee != 1.0) {
    d = std::sqrt(ee);
    ux /= d;
    uy /= d;
  }
  const double hi = directional_size(metric_at(metrics, i), ux, uy);
  const double hj = directional_size(metric_at(metrics, j), ux, uy);
  direction = hj > hi ? 1 : -1;
  const double dh = std::fabs(hj - hi);
  t = dh > 0.0 ? std::max(0.0, 1.0 - std::log(1.0 + g) * d / dh) : 0.0;
}

// ---- correction of one node ----

double metric_gradation_penalty(const gradation_penalty_record& record, double t) noexcept {
  metric trial;
  if (!trial_metric(record.old_metric, record.neighbor_metric, t, record.direction, trial, false)) return 0.0;
  if (record.fixed_neighbors.empty()) return 0.0;
  const double* pi = record.pos->col(record.node);
  double sum = 0.0;
  for (const std::uint32_t k : record.fixed_neighbors) {
    const double gradation = edge_metric_gradation(pi, record.pos->col(k), trial, metric_at(*record.metrics, k));
    const double excess = gradation - record.limit;
    if (excess > 0.0) {
      if (excess >= EXCESS_LIMIT) return LARGEST_DOUBLE;
      sum += excess * excess;
    }
  }
  return sum;
}

void minimize_on_interval(double& a, double& x, double& b, const gradation_penalty_record& record, double ftol,
                          double xtol, double& fx) noexcept {
  auto f = [&record](double s) { return metric_gradation_penalty(record, s); };
  x = a;
  double fa = f(a);
  fx = fa;
  double fb = f(b);
  if (a < b) {
    x = (a + b) / 2.0;
    fx = f(x);
    for (unsigned round = 0; round < MINIMIZER_MAX_ROUNDS; ++round) {
      const double m = x;
      const double lm = (a + m) / 2.0;
      const double rm = (m + b) / 2.0;
      if (fx < fa && fx < fb) {
        const double flm = f(lm);
        if (flm < fx) {
          b = x;
          fb = fx;
          x = lm;
          fx = flm;
        } else {
          const double frm = f(rm);
          if (frm < fx) {
            a = x;
            fa = fx;
            x = rm;
            fx = frm;
          } else {
            a = lm;
            fa = flm;
            b = rm;
            fb = frm;
          }
        }
      } else {
        if (fb >= fa) {
          b = x;
          fb = fx;
          x = lm;
        } else {
          a = x;
          fa = fx;
          x = rm;
        }
        fx = f(x);
      }
      if (std::max(std::fabs(fx - fb), std::fabs(fx - fa)) <= ftol) break;
      if (x - a <= xtol && b - x <= xtol) break;
    }
  }
  // Final choice among the bracket ends and the interior point.
  if (fa < fx && fa < fb) {
    if (fx < fb) {
      b = x;
      fb = fx;
    }
    x = a;
    fx = fa;
  }
  if (fb < fx && fb < fa) {
    x = b;
    fx = fb;
  }
}

bool bound_edge_metric_gradation(const zorv::dense2D<double>& pos, zorv::dense2D<double>& metrics, std::uint32_t i,
                                 std::uint32_t j, std::span<const std::uint32_t> fixed_neighbors, double g,
                                 std::int8_t& direction) noexcept {
  std::int8_t dir = 0;
  double t = 0.0;
  edge_gradation_param(pos, metrics, i, j, g, dir, t);
  if (t > PARAM_ZERO && direction == 0) direction = dir;
  if (!(t > MIN_CORRECTION && direction == dir)) return false;

  const metric a = metric_at(metrics, i);
  const metric b = metric_at(metrics, j);
  if (!fixed_neighbors.empty()) {
    gradation_penalty_record record;
    record.pos = &pos;
    record.metrics = &metrics;
    record.node = i;
    record.old_metric = a;
    record.neighbor_metric = b;
    record.limit = g;
    record.fixed_neighbors = fixed_neighbors;
    record.direction = direction;
    // A correction is accepted when it lowers the excess over the fixed neighbours, or when
    // it cannot be measured (invalid A, or an excess too large to square).
    bool accepted = true;
    if (metric_is_valid(a)) {
      const double p0 = metric_gradation_penalty(record, 0.0);
      if (p0 > 0.0 && p0 < LARGEST_DOUBLE) {
        // Seven samples over [0, t], then halving around the best one.
        const double step = t / PENALTY_SAMPLES;
        double best_s = 0.0;
        double best_f = p0;
        for (int k = 1; k <= PENALTY_SAMPLES; ++k) {
          const double s = k * t / PENALTY_SAMPLES;
          const double fs = metric_gradation_penalty(record, s);
          if (fs < best_f) {
            best_f = fs;
            best_s = s;
          }
        }
        double lo = std::max(best_s - step, 0.0);
        double hi = std::min(best_s + step, t);
        double x = lo;
        double f = p0;
        minimize_on_interval(lo, x, hi, record, MINIMIZER_FTOL, MINIMIZER_XTOL, f);
        t = x;
        accepted = f < p0;
      } else if (p0 <= 0.0) {
        // No fixed neighbour is over the limit: correct as far as keeps it so. (Asking the
        // penalty to fall below 0 would leave every node with a fixed neighbour uncorrected
        // once that neighbour is satisfied.)
        t = largest_harmless_param(record, t);
      }
    }
    if (!(t > MIN_CORRECTION && accepted)) return false;
  }

  metric corrected;
  if (!trial_metric(a, b, t, direction, corrected, true)) return false;
  const double r11 = std::max(corrected.m11, a.m11) / std::min(corrected.m11, a.m11);
  const double r22 = std::max(corrected.m22, a.m22) / std::min(corrected.m22, a.m22);
  const double q = std::max(std::max(r11, 1.0), r22);
  if (!(std::sqrt(q) > CHANGE_RATIO)) return false;
  store_metric(metrics, i, corrected);
  return true;
}

// ---- propagation over a node graph ----

std::int32_t bound_node_metric_gradations(const zorv::dense2D<double>& pos, const zorv::dense1D<unsigned>& offsets,
                                          const zorv::dense1D<unsigned>& adjacency,
                                          const zorv::dense1D<unsigned>& local_to_node, zorv::dense1D<unsigned>& marks,
                                          std::int8_t dir0, double g, zorv::dense2D<double>& metrics) {
  const std::size_t n = offsets.size() == 0 ? 0 : offsets.size() - 1;
  if (n == 0 || !(g < LARGEST_DOUBLE)) return 0;
  if (!marks.resize(n, GRADATION_FIXED)) return GRADATION_OUT_OF_MEMORY;
  zorv::dense1D<std::int8_t> directions;
  if (!directions.resize(n, dir0)) return GRADATION_OUT_OF_MEMORY;

  // A vertex takes part when its node has a position and a metric; the others count as
  // fixed, and adjacency entries beyond the graph are skipped.
  const std::size_t node_limit = std::min(pos.cols(), metrics.cols());
  auto node_of = [&](std::size_t v) -> std::uint32_t {
    return v < local_to_node.size() && local_to_node[v] < node_limit ? local_to_node[v] : NONE;
  };
  auto is_fixed = [&](std::size_t v) { return marks[v] == GRADATION_FIXED || node_of(v) == NONE; };
  auto gradation = [&](std::size_t v, std::size_t w) {
    return edge_metric_gradation(pos, metrics, node_of(v), node_of(w));
  };
  const std::size_t values = adjacency.size();
  auto first = [&](std::size_t v) { return std::min<std::size_t>(offsets[v], values); };
  auto last = [&](std::size_t v) { return std::min<std::size_t>(offsets[v + 1], values); };

  try {
    max_heap heap;
    zorv::dense1D<unsigned> fixed_list;
    for (std::size_t a = 0; a < n; ++a) {
      if (is_fixed(a)) continue;
      for (std::size_t k = first(a); k < last(a); ++k) {
        const std::uint32_t b = adjacency[k];
        if (b >= n) continue;
        const bool b_fixed = is_fixed(b);
        if (!(a <= b || b_fixed)) continue;
        const double gr = gradation(a, b);
        if (gr > g) {
          const float key = heap_key(gr);
          heap.push({key, 0, static_cast<std::uint32_t>(a), b});
          if (!b_fixed) heap.push({key, 0, b, static_cast<std::uint32_t>(a)});
        }
      }
    }

    std::uint32_t stamp = 0;
    std::int32_t count = 0;
    std::uint64_t changes_left = MAX_CHANGES_PER_VERTEX * n;
    while (!heap.empty() && changes_left > 0) {
      const heap_entry top = heap.pop();
      const std::uint32_t a = top.a;
      const std::uint32_t b = top.b;
      if (marks[a] > top.stamp || (marks[b] > top.stamp && !is_fixed(b))) continue;
      fixed_list.clear();
      for (std::size_t k = first(a); k < last(a); ++k) {
        const std::uint32_t c = adjacency[k];
        if (c < n && is_fixed(c) && node_of(c) != NONE) fixed_list.push_back(node_of(c));
      }
      std::int8_t dir = directions[a];
      if (!bound_edge_metric_gradation(pos, metrics, node_of(a), node_of(b),
                                       std::span<const std::uint32_t>(fixed_list.data(), fixed_list.size()), g,
                                       dir))
        continue;
      --changes_left;
      directions[a] = dir;
      if (marks[a] == 0) ++count;
      ++stamp;
      marks[a] = stamp;
      for (std::size_t k = first(a); k < last(a); ++k) {
        const std::uint32_t c = adjacency[k];
        if (c >= n) continue;
        const double gr = gradation(a, c);
        if (gr > g) {
          const float key = heap_key(gr);
          heap.push({key, stamp, a, c});
          if (!is_fixed(c)) heap.push({key, stamp, c, a});
        }
      }
    }
    return count;
  } catch (const std::bad_alloc&) {
    return GRADATION_OUT_OF_MEMORY;
  }
}

std::int32_t set_new_node_metrics(const zorv::dense2D<double>& pos, zorv::dense2D<double>& metrics,
                                  const zorv::dense1D<unsigned>& node_element,
                                  const zorv::dense1D<unsigned>& patch_graph_offsets,
                                  const zorv::dense1D<unsigned>& patch_graph_nodes,
                                  const zorv::dense1D<unsigned>& patch_to_node,
                                  const zorv::dense1D<unsigned>& node_to_patch,
                                  const zorv::dense1D<unsigned>& new_nodes, vector_fast& kept_nodes,
                                  new_node_metric_scratch& scratch, const metric& uniform, double g,
                                  const background_cover& cover) {
  zorv::dense1D<unsigned>& ball = scratch.ball_elements;
  zorv::dense1D<unsigned>& flags = scratch.gradation_flags;
  try {
    ball.clear();
    if (!kept_nodes.empty()) {
      for (std::size_t v = 0; v < patch_to_node.size(); ++v) {
        const std::uint32_t node = patch_to_node[v];
        if (kept_nodes.contains(node) && node < node_element.size() && node_element[node] != NONE)
          ball.push_back(node);
      }
      kept_nodes.clear();
      for (std::size_t k = 0; k < ball.size(); ++k) kept_nodes.back_insert_unique_hashed(ball[k]);
    }
  } catch (const std::bad_alloc&) {
    return GRADATION_OUT_OF_MEMORY;
  }

  const std::size_t n = patch_graph_offsets.size() == 0 ? 0 : patch_graph_offsets.size() - 1;
  flags.clear();
  if (!flags.resize(n, GRADATION_FIXED)) return GRADATION_OUT_OF_MEMORY;
  std::int32_t count = 0;
  auto give_uniform = [&](std::uint32_t node) {
    if (node >= pos.cols() || node >= metrics.cols()) return;
    if (cover(pos.col(node))) return;  // the background prescribes it: kept and fixed
    // A node outside the patch graph still gets U but cannot be graded.
    const std::uint32_t v = node < node_to_patch.size() ? node_to_patch[node] : NONE;
    if (v < n) flags[v] = 0;
    store_metric(metrics, node, uniform);
    ++count;
  };
  for (std::size_t k = 0; k < new_nodes.size(); ++k) give_uniform(new_nodes[k]);
  for (std::size_t k = 0; k < ball.size(); ++k) give_uniform(ball[k]);
  std::int32_t result = count;
  if (count > 0) {
    const std::int32_t r = bound_node_metric_gradations(pos, patch_graph_offsets, patch_graph_nodes, patch_to_node,
                                                        flags, 0, g, metrics);
    if (r < 0) result = r;
  }
  flags.clear();
  return result;
}

background_cover background_cover_T3(metric_sources_T3& sources) noexcept {
  background_cover cover;
  cover.context = &sources;
  cover.covers = [](void* context, const double p[2]) {
    auto* s = static_cast<metric_sources_T3*>(context);
    return s->has_background() && locate_in_first_level(s->background_metric_source(), p) != NONE;
  };
  return cover;
}

// ---- element-count estimate ----

void bound_size_gradation_T3(const mesh_store_T3& store, double r, zorv::dense1D<double>& values) {
  const std::size_t slots = std::min(store.element_slots(), values.size());
  if (slots == 0) return;
  zorv::dense1D<double> areas(slots);  // throws std::bad_alloc
  for (std::size_t k = 0; k < slots; ++k)
    areas[k] = store.is_free_element(k) ? 0.0 : signed_area_T3(store.pos.matrix, store.element_nodes(k));
  auto takes_part = [&](std::uint32_t k) {
    return k < slots && values[k] != 0.0 && std::isfinite(values[k]) && areas[k] > 0.0 && std::isfinite(areas[k]);
  };
  auto density = [&](std::uint32_t k) { return values[k] / areas[k]; };
  const zorv::dense2D<unsigned>& neighbors = store.neighbors.matrix;

  max_heap heap;
  std::uint64_t pushes = 0;
  for (std::uint32_t k = 0; k < slots; ++k) {
    if (!takes_part(k)) continue;
    const unsigned* nb = neighbors.col(k);
    for (unsigned s = 0; s < 3; ++s) {
      const std::uint32_t m = nb[s];
      if (!(m <= k) || !takes_part(m)) continue;
      const double ratio = density(k) / density(m);
      if (ratio > r) heap.push({heap_key(ratio), 0, k, m});
      const double inverse = 1.0 / ratio;
      if (inverse > r) heap.push({heap_key(inverse), 0, m, k});
      pushes += 2;
    }
  }
  std::uint64_t pops_left = MAX_POPS_PER_ENTRY * (pushes + slots);
  while (!heap.empty() && pops_left > 0) {
    --pops_left;
    const heap_entry top = heap.pop();
    const std::uint32_t a = top.a;
    const std::uint32_t b = top.b;
    const double allowed = values[b] * r * areas[a] / areas[b];
    if (!(allowed * CHANGE_RATIO <= values[a])) continue;
    values[a] = allowed;
    const unsigned* nb = neighbors.col(a);
    for (unsigned s = 0; s < 3; ++s) {
      const std::uint32_t c = nb[s];
      if (c == b || c == NONE || !takes_part(c)) continue;
      const double ratio = density(c) / density(a);
      if (ratio > r) heap.push({heap_key(ratio), 0, c, a});
    }
  }
}

namespace {

// Unit triangles of the metric m that fit in a triangle of doubled area `area`; 0 for a
// metric without a positive determinant.
double unit_triangles(double area, const metric& m) noexcept {
  const double det = m.m11 * m.m22 - m.m12 * m.m12;
  return det > 0.0 ? area / (UNIT_TRIANGLE_AREA2 / std::sqrt(det)) : 0.0;
}

// Unit triangles of the metric interpolated at the centroid of the triangle `ids`; 0 when
// the interpolation fails.
double centroid_unit_triangles(const zorv::dense2D<double>& metrics, const unsigned* ids, double area) noexcept {
  metric m;
  if (!interpolate_metric_T3(metrics, ONE_THIRD, ONE_THIRD, ids[0], ids[1], ids[2], m)) return 0.0;
  return unit_triangles(area, m);
}

// A count as an unsigned 64-bit value: rounded, 0 below 0, saturated above (a NaN too).
std::uint64_t rounded_count(double sum) noexcept {
  constexpr double COUNT_LIMIT = 18446744073709549568.0;  // largest double below 2^64
  const double rounded = std::rint(sum);
  if (!(rounded < COUNT_LIMIT)) return std::numeric_limits<std::uint64_t>::max();
  return rounded > 0.0 ? static_cast<std::uint64_t>(rounded) : 0;
}

}  // namespace

std::uint64_t estimate_spread_element_count(const mesh_store_T3& store) noexcept {
  const std::size_t slots = std::min(store.element_slots(), store.colors.size());
  const zorv::dense2D<double>& pos = store.pos.matrix;
  double sum = 0.0;
  for (std::size_t k = 0; k < slots; ++k) {
    if (!(store.colors[k] < store_ids::FREE_SLOT)) continue;
    const unsigned* ids = store.element_nodes(k);
    const double area = signed_area_T3(pos, ids);
    double x = centroid_unit_triangles(store.metrics, ids, area);
    for (unsigned corner = 0; corner < 3; ++corner) {
      const metric mc = metric_at(store.metrics, ids[corner]);
      if (metric_is_valid(mc)) x = std::max(x, unit_triangles(area, mc));
    }
    if (x >= 1.0) sum += x;  // NaN and smaller counts add nothing here
  }
  return rounded_count(sum);
}

std::int32_t estimate_element_count(const mesh_store_T3& store, double g, const metric& uniform,
                                    std::uint64_t& count) {
  count = 0;
  const std::size_t slots = std::min(store.element_slots(), store.colors.size());
  bool any_live = false;
  for (std::size_t k = 0; k < slots && !any_live; ++k) any_live = store.colors[k] < store_ids::FREE_SLOT;
  if (!any_live) return 0;

  const bool use_uniform = g > 0.0 && g < LARGEST_DOUBLE && metric_is_valid(uniform);
  const double c = use_uniform ? 1.0 / std::log(1.0 + g) : 0.0;
  zorv::dense1D<double> values;
  if (!values.resize(store.element_slots(), 0.0)) return GRADATION_OUT_OF_MEMORY;

  const zorv::dense2D<double>& pos = store.pos.matrix;
  for (std::size_t k = 0; k < slots; ++k) {
    if (!(store.colors[k] < store_ids::FREE_SLOT)) continue;
    const unsigned* ids = store.element_nodes(k);
    const double area = signed_area_T3(pos, ids);
    double x = centroid_unit_triangles(store.metrics, ids, area);
    if (use_uniform) {
      const double xu = unit_triangles(area, uniform);
      const double wu = std::max(xu, 1.0);
      const double l = (wu > 0.0 && x > 0.0) ? std::fabs(std::log(wu / x)) * c : 0.0;
      // With no count of its own (x = 0, l = 0) the blend is 0 / 0: take the uniform count.
      x = (x + l != 0.0) ? wu + (x - wu) * l / (x + l) : wu;
    }
    values[k] = x >= 1.0 ? x : 1.0;  // a NaN count counts as one triangle
  }
  try {
    bound_size_gradation_T3(store, SIZE_RATIO_BOUND, values);
  } catch (const std::bad_alloc&) {
    return GRADATION_OUT_OF_MEMORY;
  }
  double sum = 0.0;
  for (std::size_t k = 0; k < values.size(); ++k) sum += values[k];
  count = rounded_count(sum);
  return 0;
}

}  // namespace brindor
