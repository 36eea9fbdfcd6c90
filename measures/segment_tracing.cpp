// Segment traces through a background level: the edge-crossing walk, the uniform sampling
// fallback and the trace entry points of both engines.
#include "measures/segment_tracing.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "measures/element_geometry.h"
#include "measures/metric_interpolation.h"
#include "measures/metric_length.h"
#include "mesh/geometric_solvers.h"
#include "mesh/point_location.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = 0xFFFFFFFFu;
// Edge indices run from 0 to 2, so with this value as the entry edge the walk tries all three
// edges.
constexpr unsigned NO_ENTRY_EDGE = 3;        // matches no edge of a triangle
constexpr double RELATIVE_SQUARED_TOLERANCE = 1e-24;  // squared distances relative to squared lengths
constexpr double PARAM_LOW = -1e-12;          // parameters accepted on an edge or the segment
constexpr double PARAM_HIGH = 1.000000000001;
constexpr double END_PARAM = 0.999999999999;  // a crossing this far along reaches p1
constexpr double MIN_ADVANCE = 1e-12;         // smallest accepted parameter of a crossing
constexpr double RETRY_SHIFT = 1e-10;         // a retry moves the walk point this far along d
constexpr unsigned FIRST_RETRIES = 2;
constexpr unsigned RETRIES_AFTER_CROSSING = 5;
constexpr std::size_t VISITS_PER_TRIANGLE = 4;  // bound of a walk: visits per level triangle

// ---- trace lists ----

void clear_trace(background_mesh_mgr& mgr) noexcept {
  mgr.trace_points.clear();
  mgr.trace_metrics.clear();
  mgr.trace_ids.clear();
  mgr.trace_lengths.clear();
}

// Appends a column of `rows` values, doubling the room when full.
void append_column(zorv::dense2D<double>& m, std::size_t rows, const double* v) {
  // A matrix whose row count differs from `rows` counts as empty, so the first append also sets
  // its shape. The room grows as max(c + 1, 2c): 1 for c = 0, 2 for c = 1, 6 for c = 3. The column
  // pointer is taken after the resize because growing may move the storage.
  const std::size_t c = m.rows() == rows ? m.cols() : 0;
  const std::size_t room = c + 1 > 2 * c ? c + 1 : 2 * c;
  if (m.col_capacity() < c + 1 && !m.reserve(rows, room, 1)) throw std::bad_alloc();
  if (!m.resize(rows, c + 1)) throw std::bad_alloc();
  double* d = m.col(c);
  for (std::size_t r = 0; r < rows; ++r) d[r] = v[r];
}

void push_point(background_mesh_mgr& mgr, const double p[2], const metric& m) {
  const std::size_t k = mgr.trace_lengths.size();
  double length = 0.0;
  if (k > 0) {
    const double* q = mgr.trace_points.col(k - 1);
    const double* c = mgr.trace_metrics.col(k - 1);
    const double e[2] = {p[0] - q[0], p[1] - q[1]};
    length = mgr.trace_lengths[k - 1] + metric_length(e, metric(c[0], c[1], c[2]), m, false);
  }
  const double mv[3] = {m.m11, m.m12, m.m22};
  append_column(mgr.trace_points, 2, p);
  append_column(mgr.trace_metrics, 3, mv);
  mgr.trace_ids.push_back(static_cast<unsigned>(k));
  mgr.trace_lengths.push_back(length);
}

// The lists back to their first point.
void cut_to_first(background_mesh_mgr& mgr) noexcept {
  (void)mgr.trace_points.resize(2, 1);
  (void)mgr.trace_metrics.resize(3, 1);
  (void)mgr.trace_ids.resize(1);
  (void)mgr.trace_lengths.resize(1);
}

// The direct two-point trace.
void direct_trace(background_mesh_mgr& mgr, const double p0[2], const metric& m0, const double p1[2],
                  const metric& m1) {
  // Clearing first lets callers use this over a partial walk or sampling: whatever was recorded is
  // replaced by the two ends, and the last length becomes the direct length.
  clear_trace(mgr);
  push_point(mgr, p0, m0);
  push_point(mgr, p1, m1);
}

double last_length(const background_mesh_mgr& mgr) noexcept {
  const std::size_t k = mgr.trace_lengths.size();
  return k == 0 ? 0.0 : mgr.trace_lengths[k - 1];
}

// Without a mark list no triangle counts as outside. With one, a triangle is outside when its id
// lies past the end of the list or its mark is FREE_SLOT or above.
bool outside_by_marks(const background_mesh_mgr& mgr, std::uint32_t e) noexcept {
  if (mgr.element_marks == nullptr) return false;
  return e >= mgr.element_marks->size() || (*mgr.element_marks)[e] >= store_ids::FREE_SLOT;
}

// ---- look-ups ----

template <bool WithMarks>
bool chain_lookup(background_mesh_mgr& mgr, const double p[2], std::uint32_t& hint, metric& out) {
  return WithMarks ? background_metric_T3(mgr, p, hint, out) : background_metric_Q4(mgr, p, hint, out);
}

// Quad-side sample look-up: a walk in the first level from the hint (from the triangle of
// the nearest level node when the hint is NONE), then the later levels. The hint becomes
// the triangle found in the first level, NONE otherwise.
bool sample_lookup_Q4(background_mesh_mgr& mgr, const double p[2], std::uint32_t& hint, metric& out) {
  std::uint32_t e = hint;
  if (e == NONE && mgr.locator != nullptr) {
    const std::uint32_t n = mgr.locator->find_close_node(p);
    const zorv::dense1D<unsigned>& node_elements = mgr.locator->node_elements();
    if (n != NONE && n < node_elements.size()) e = node_elements[n];
  }
  // The location updates e from the starting triangle to the one holding p. If the point is not
  // found, or its metric cannot be interpolated there, control falls through to the later levels.
  if (e != NONE && mgr.locator != nullptr &&
      locate_point_T3(mgr.locator->positions(), mgr.locator->connectivity(), mgr.locator->neighbors(), p, e,
                      EDGE_TOLERANCE, mgr.walk_draw) == locate_result::found) {
    double u = 0.0, v = 0.0;
    const std::uint32_t* ids = mgr.locator->connectivity().col(e);
    barycentric_T3(mgr.locator->positions(), ids, p, u, v);
    if (interpolate_metric_in_triangle(*mgr.interp_metrics, ids, u, v, out)) {
      hint = e;
      return true;
    }
  }
  hint = NONE;
  for (background_mesh_mgr* level = mgr.next_level; level != nullptr; level = level->next_level) {
    // Triangle ids belong to one level, so each later level starts without a hint, and the
    // caller's hint stays NONE even when one of them answers.
    std::uint32_t h = NONE;
    if (locate_and_interpolate_Q4(*level, p, h, out)) return true;
  }
  return false;
}

template <bool WithMarks>
bool sample_lookup(background_mesh_mgr& mgr, const double p[2], std::uint32_t& hint, metric& out) {
  // The marked variant passes the hint to the first level, then resets it and asks the later
  // levels in order; the first level that answers wins.
  if constexpr (WithMarks) {
    if (locate_and_interpolate_T3(mgr, p, hint, out)) return true;
    hint = NONE;
    for (background_mesh_mgr* level = mgr.next_level; level != nullptr; level = level->next_level) {
      std::uint32_t h = NONE;
      if (locate_and_interpolate_T3(*level, p, h, out)) return true;
    }
    return false;
  } else {
    return sample_lookup_Q4(mgr, p, hint, out);
  }
}

// ---- uniform sampling ----

template <bool WithMarks>
bool sample_steps(background_mesh_mgr& mgr, const double p0[2], const double p1[2], std::uint32_t hint,
                  const metric& m0, const metric& m1, double cap) {
  // The direct trace serves three purposes: it gives the length that sets the step count, its
  // first point starts the sampled trace, and it is what remains in the lists if the length is not
  // finite.
  direct_trace(mgr, p0, m0, p1, m1);
  const double direct = last_length(mgr);
  if (!std::isfinite(direct)) return false;  // no sampling of an unbounded length
  const double whole = std::floor(direct);
  // The direct length is rounded down and held between 1 and 32768, then doubled: 3.7 gives 6
  // steps, 0.4 gives 2 steps with one sample at the middle. The comparison comes before the cast,
  // so a value too large for 32 bits is not converted.
  std::uint32_t half = whole >= 1.0 ? (whole < MAX_SAMPLE_STEPS / 2 ? static_cast<std::uint32_t>(whole)
                                                                     : MAX_SAMPLE_STEPS / 2)
                                    : 1u;
  const std::uint32_t steps = 2 * half;
  cut_to_first(mgr);
  const double dx = p1[0] - p0[0];
  const double dy = p1[1] - p0[1];
  for (std::uint32_t i = 1; i < steps; ++i) {
    // The cap is tested before each look-up, so a capped trace ends with the first sample that
    // passed it and does not contain p1.
    if (last_length(mgr) > cap) break;
    const double f = static_cast<double>(i) / static_cast<double>(steps);
    const double q[2] = {p0[0] + f * dx, p0[1] + f * dy};
    metric m;
    // The hint carries over from one sample to the next, so each search starts from the triangle
    // of the previous sample when the first level found it.
    if (!sample_lookup<WithMarks>(mgr, q, hint, m)) {
      direct_trace(mgr, p0, m0, p1, m1);
      return false;
    }
    push_point(mgr, q, m);
  }
  // p1 is added apart from the loop, with its exact coordinates and not p0 + f * d. Its metric is
  // looked up again, so m1 affects only the step count and the direct trace.
  if (last_length(mgr) > cap) return true;
  metric m;
  if (!sample_lookup<WithMarks>(mgr, p1, hint, m)) {
    direct_trace(mgr, p0, m0, p1, m1);
    return false;
  }
  push_point(mgr, p1, m);
  return true;
}

// ---- the walk ----

template <bool WithMarks>
bool walk_segment(background_mesh_mgr& mgr, const double p0[2], const double p1[2], std::uint32_t e0, double cap) {
  const double d[2] = {p1[0] - p0[0], p1[1] - p0[1]};
  // A segment of zero length has nothing to cross; success here lets the caller close the trace
  // with p1.
  if (d[0] * d[0] + d[1] * d[1] == 0.0) return true;
  if (e0 == NONE || mgr.locator == nullptr) return false;
  const zorv::dense2D<double>& pos = *mgr.trace_pos;
  const zorv::dense2D<unsigned>& conn = *mgr.trace_connectivity;
  const zorv::dense2D<unsigned>& neighbors = mgr.locator->neighbors();
  const std::size_t triangles = conn.cols();
  if (e0 >= triangles || (WithMarks && outside_by_marks(mgr, e0))) return false;

  // c is the current walk point, entry the edge the walk came in by, and progress the dot product
  // of c - p0 with d, which runs from 0 at p0 to |d|^2 at p1.
  double c[2] = {p0[0], p0[1]};
  unsigned entry = NO_ENTRY_EDGE;
  unsigned retries = FIRST_RETRIES;
  double progress = 0.0;
  std::uint32_t e = e0;
  // Crossings and retries both use up visits, so a walk that circles among triangles still ends,
  // with false. A level of 100 triangles allows 410 visits.
  const std::size_t visit_budget = VISITS_PER_TRIANGLE * triangles + 2 * RETRIES_AFTER_CROSSING;
  for (std::size_t visit = 0; visit < visit_budget; ++visit) {
    const std::uint32_t* n = conn.col(e);
    const std::uint32_t r = mgr.trace_draw.draw_edge();
    // All three edges are tried, starting after the drawn one: a draw of 1 gives the order 2, 0,
    // 1.
    const unsigned order[3] = {(r + 1) % 3, (r + 2) % 3, r};
    bool crossed = false;
    bool retry = false;
    for (const unsigned k : order) {
      // Skipping the edge just crossed keeps the walk from stepping straight back into the
      // previous triangle.
      if (k == entry) continue;
      // Edge k lies opposite local node k, so edge 0 joins nodes 1 and 2. The neighbour table uses
      // the same numbering, which the step to the next triangle relies on.
      const std::uint32_t ia = n[(k + 1) % 3];
      const std::uint32_t ib = n[(k + 2) % 3];
      const double* a = pos.col(ia);
      const double* b = pos.col(ib);
      const double cx = c[0] - p1[0], cy = c[1] - p1[1];
      const double abx = a[0] - b[0], aby = a[1] - b[1];
      // Both tolerances are squared, so 1e-24 means a distance of 1e-12 of the remaining segment
      // or of the edge. The segment tolerance shrinks as c nears p1.
      const double eps_segment = (cx * cx + cy * cy) * RELATIVE_SQUARED_TOLERANCE;
      const double eps_edge = (abx * abx + aby * aby) * RELATIVE_SQUARED_TOLERANCE;
      bool parallel = false;
      double s = 0.0, t = 0.0;
      // s runs along the edge from a to b, and t along the remaining segment from c to p1, not
      // from p0.
      intersect_segments_2D(a, b, c, p1, parallel, s, t);
      // Closest points when the lines meet outside one of the segments.
      double d2 = 0.0;
      if (s < 0.0) {
        s = 0.0;
        d2 = sqr_distance_to_segment(c, p1, a, t);
      } else if (s > 1.0) {
        s = 1.0;
        d2 = sqr_distance_to_segment(c, p1, b, t);
      }
      // This clamp comes second because the one on s may have replaced t. When it applies, its
      // distance and its s override those found above.
      if (t <= 0.0) {
        t = 0.0;
        d2 = sqr_distance_to_segment(a, b, c, s);
      } else if (t >= 1.0) {
        t = 1.0;
        d2 = sqr_distance_to_segment(a, b, p1, s);
      }
      auto point_at = [&](double sv, double x[2]) {
        // Interpolating from the nearer end makes s = 0 give exactly a and s = 1 exactly b, so a
        // crossing at a node gets that node's own coordinates.
        if (sv >= 0.5) {
          x[0] = b[0] + (1.0 - sv) * (a[0] - b[0]);
          x[1] = b[1] + (1.0 - sv) * (a[1] - b[1]);
        } else {
          x[0] = a[0] + sv * (b[0] - a[0]);
          x[1] = a[1] + sv * (b[1] - a[1]);
        }
      };
      double x[2];
      point_at(s, x);
      const bool on_edge = d2 <= eps_edge && s >= PARAM_LOW && s <= PARAM_HIGH;
      const bool on_segment = d2 <= eps_segment && t >= PARAM_LOW && t <= PARAM_HIGH;
      if (on_edge && on_segment && parallel) {
        // The segment runs along the edge: cross where the nearer of c and p1 projects.
        double sc = 0.0, sp = 0.0;
        sqr_distance_to_segment(a, b, c, sc);
        sqr_distance_to_segment(a, b, p1, sp);
        // The smaller parameter is the projection nearer to a: 0.8 for c and 0.3 for p1 give 0.3.
        // When it is c's own projection, t comes out near 0 and the advance test below refuses the
        // edge.
        s = std::min(sc, sp);
        point_at(s, x);
        sqr_distance_to_segment(c, p1, x, t);
      }
      // This must precede the crossing test: in the last triangle the segment stops before the
      // edge, so t is clamped to 1 and no crossing would be accepted. The walk ends only if p1
      // really lies in this triangle, and p1 is left for the caller to append.
      if (t < LARGEST_DOUBLE && t > END_PARAM) {
        double bary[2];
        if (find_exit_edge_bary_T3(pos, n, p1, bary, EDGE_TOLERANCE, true) == EXIT_INSIDE) return true;
      }
      // Advance is measured from p0 along d. Requiring it to grow refuses a crossing at or behind
      // the last one, such as an edge that shares the node just passed.
      const double advance = (x[0] - p0[0]) * d[0] + (x[1] - p0[1]) * d[1];
      if (!(on_edge && on_segment && t > MIN_ADVANCE && advance > progress)) continue;
      metric mx;
      // The metric comes from the two edge nodes at parameter s. If that fails, the remaining
      // edges are not tried and the retry below takes over.
      if (!interpolate_metric_E2(*mgr.trace_metric_matrix, s, ia, ib, mx)) {
        retry = true;
        break;
      }
      c[0] = x[0];
      c[1] = x[1];
      progress = advance;
      push_point(mgr, x, mx);
      if (last_length(mgr) >= cap) return true;
      // The crossing has already been pushed when the walk stops at a boundary or outside
      // triangle, so on false the lists hold a partial trace; the sampling that follows clears it.
      const std::uint32_t next = neighbors(k, e);
      if (next == NONE || next >= triangles || (WithMarks && outside_by_marks(mgr, next))) return false;
      const unsigned* nb = neighbors.col(next);
      // The shared edge has its own index in the next triangle, found by looking for e among that
      // triangle's neighbours. If e is not listed there, all three edges are tried.
      entry = nb[0] == e ? 0 : nb[1] == e ? 1 : nb[2] == e ? 2 : NO_ENTRY_EDGE;
      // Each crossing refills the retry count, so the limit of 5 applies between two crossings,
      // while a walk that has not crossed anything yet has 2.
      retries = RETRIES_AFTER_CROSSING;
      e = next;
      crossed = true;
      break;
    }
    if (crossed && !retry) continue;
    // Retry: move a little along the segment and locate again.
    if (retries == 0) return false;
    --retries;
    // The shift is 1e-10 of the whole segment, or 5e-10 for a length of 5. It frees a point stuck
    // on a node or edge. The shifted point is not pushed, so the trace still holds only real
    // crossings.
    c[0] += RETRY_SHIFT * d[0];
    c[1] += RETRY_SHIFT * d[1];
    std::uint32_t found = e;
    if (!locate_point_robust_T3(*mgr.locator, c, found, EDGE_TOLERANCE, false, mgr.trace_draw)) return false;
    // A walk must not go on through triangles outside the domain.
    if (WithMarks && outside_by_marks(mgr, found)) return false;
    e = found;
    // After relocation the triangle may be unrelated to the last crossing, so no edge is excluded
    // and progress restarts from the shifted point.
    entry = NO_ENTRY_EDGE;
    progress = (c[0] - p0[0]) * d[0] + (c[1] - p0[1]) * d[1];
  }
  return false;
}

// ---- entry points ----

// After a successful walk: p1 closes the trace unless the cap was passed.
void close_walk(background_mesh_mgr& mgr, const double p1[2], const metric& m1, double cap) {
  // Written as a negation so that a NaN length also gets p1 appended.
  if (!(last_length(mgr) > cap)) push_point(mgr, p1, m1);
}

}  // namespace

double traced_length(const background_mesh_mgr& mgr) noexcept { return last_length(mgr); }

std::size_t trace_size(const background_mesh_mgr& mgr) noexcept { return mgr.trace_lengths.size(); }

void trace_push_point_Q4(background_mesh_mgr& mgr, const double p[2], const metric& m) { push_point(mgr, p, m); }

void trace_push_point_T3(background_mesh_mgr& mgr, const double p[2], const metric& m) { push_point(mgr, p, m); }

bool walk_segment_Q4(background_mesh_mgr& mgr, const double p0[2], const double p1[2], std::uint32_t e0,
                     double cap) {
  return walk_segment<false>(mgr, p0, p1, e0, cap);
}

bool walk_segment_T3(background_mesh_mgr& mgr, const double p0[2], const double p1[2], std::uint32_t e0,
                     double cap) {
  return walk_segment<true>(mgr, p0, p1, e0, cap);
}

bool sample_segment_steps_Q4(background_mesh_mgr& mgr, const double p0[2], const double p1[2], std::uint32_t hint,
                             const metric& m0, const metric& m1, double cap) {
  return sample_steps<false>(mgr, p0, p1, hint, m0, m1, cap);
}

bool sample_segment_T3(background_mesh_mgr& mgr, const double p0[2], const double p1[2], std::uint32_t hint,
                       const metric& m0, const metric& m1, double cap) {
  return sample_steps<true>(mgr, p0, p1, hint, m0, m1, cap);
}

namespace {

// sample_segment_Q4 with the metrics found at the two ends.
bool sample_segment_ends_Q4(background_mesh_mgr& mgr, const double p0[2], const double p1[2], std::uint32_t e0,
                            double cap, metric& m0, metric& m1) {
  clear_trace(mgr);
  std::uint32_t h0 = e0;
  if (!background_metric_Q4(mgr, p0, h0, m0)) return false;
  // The search for p1 starts from the triangle that answered for p0, while h0 is kept unchanged as
  // the starting hint of the sampling.
  std::uint32_t h1 = h0;
  if (!sample_lookup_Q4(mgr, p1, h1, m1)) return false;
  // The result is not passed on: true means that both ends have a metric. If an inner sample
  // fails, the lists hold the direct trace and its length is the answer.
  sample_steps<false>(mgr, p0, p1, h0, m0, m1, cap);
  return true;
}

}  // namespace

bool sample_segment_Q4(background_mesh_mgr& mgr, const double p0[2], const double p1[2], std::uint32_t e0,
                       double cap) {
  metric m0, m1;
  return sample_segment_ends_Q4(mgr, p0, p1, e0, cap, m0, m1);
}

bool trace_segment_Q4(background_mesh_mgr& mgr, const double p0[2], std::uint32_t& e0, metric& m0,
                      const double p1[2], std::uint32_t& e1, metric& m1, double cap) {
  clear_trace(mgr);
  // Both ends are looked up even if the first fails, and each look-up may update its hint; e0 is
  // used again by the fallback.
  const bool found0 = locate_and_interpolate_Q4(mgr, p0, e0, m0);
  const bool found1 = locate_and_interpolate_Q4(mgr, p1, e1, m1);
  if (found0 && found1) {
    push_point(mgr, p0, m0);
    // Within one triangle there is no edge to cross, so the two ends already form the whole trace.
    if (mgr.direct_mode || e0 == e1) {
      push_point(mgr, p1, m1);
      return true;
    }
    if (walk_segment<false>(mgr, p0, p1, e0, cap)) {
      close_walk(mgr, p1, m1, cap);
      return true;
    }
  }
  // Fallback: uniform sampling. The end metrics are those looked up at the ends (a capped
  // sampling does not end at p1).
  metric s0, s1;
  const bool sampled = sample_segment_ends_Q4(mgr, p0, p1, e0, cap, s0, s1);
  // m0 and m1 are replaced only when both ends were answered, so they match the metrics the
  // sampling started from.
  if (sampled) {
    m0 = s0;
    m1 = s1;
  }
  e0 = NONE;
  e1 = NONE;
  return sampled;
}

bool trace_segment_T3(background_mesh_mgr& mgr, const double p0[2], std::uint32_t& e0, metric& m0,
                      const double p1[2], std::uint32_t& e1, metric& m1, double cap) {
  clear_trace(mgr);
  const bool found0 = locate_and_interpolate_T3(mgr, p0, e0, m0);
  const bool found1 = locate_and_interpolate_T3(mgr, p1, e1, m1);
  if (found0 && found1) {
    push_point(mgr, p0, m0);
    if (mgr.direct_mode || e0 == e1) {
      push_point(mgr, p1, m1);
      return true;
    }
    if (walk_segment<true>(mgr, p0, p1, e0, cap)) {
      close_walk(mgr, p1, m1, cap);
      return true;
    }
  }
  clear_trace(mgr);
  metric s0, s1;
  std::uint32_t h = e0;
  if (!background_metric_T3(mgr, p0, h, s0)) {
    e0 = e1 = NONE;
    return false;
  }
  // h is reused for the look-up of p1 and may change there, so p0's triangle is saved as the
  // starting hint of the sampling.
  const std::uint32_t start = h;
  if (!background_metric_T3(mgr, p1, h, s1)) {
    e0 = e1 = NONE;
    return false;
  }
  // As on the quad side, a failed inner sample still counts as success, with the direct trace in
  // the lists.
  sample_steps<true>(mgr, p0, p1, start, s0, s1, cap);
  m0 = s0;
  m1 = s1;
  e0 = e1 = NONE;
  return true;
}

bool trace_segment_from_element_T3(background_mesh_mgr& mgr, const double p0[2], std::uint32_t e0,
                                   const metric& m0, const double p1[2], std::uint32_t e1, const metric& m1,
                                   double cap) {
  clear_trace(mgr);
  // Only the ids are compared, so two ends that are both NONE also get the direct two-point trace.
  if (e0 == e1) {
    push_point(mgr, p0, m0);
    push_point(mgr, p1, m1);
    return true;
  }
  push_point(mgr, p0, m0);
  if (walk_segment<true>(mgr, p0, p1, e0, cap)) {
    close_walk(mgr, p1, m1, cap);
    return true;
  }
  // Here the sampling result is returned as it is: false when a sample finds no metric, although
  // the direct trace is then in the lists.
  return sample_steps<true>(mgr, p0, p1, e0, m0, m1, cap);
}

bool segment_metric_length_T3(background_mesh_mgr& mgr, const double p0[2], std::uint32_t e0, const metric& m0,
                              const double p1[2], std::uint32_t e1, const metric& m1, double& length) {
  length = 0.0;
  // Direct mode computes the length from the end metrics alone and leaves the trace lists as they
  // were.
  if (mgr.direct_mode) {
    const double e[2] = {p1[0] - p0[0], p1[1] - p0[1]};
    length = metric_length(e, m0, m1, false);
    return true;
  }
  bool ok = false;
  // The triangle attached to a node close to p0 is only a starting point; e0 is set only when the
  // location from there succeeds. Otherwise it stays NONE and the segment is sampled without a
  // walk.
  if (e0 == NONE && mgr.locator != nullptr) {
    const std::uint32_t n = mgr.locator->find_close_node(p0);
    const zorv::dense1D<unsigned>& node_elements = mgr.locator->node_elements();
    std::uint32_t start = n != NONE && n < node_elements.size() ? node_elements[n] : NONE;
    if (start != NONE &&
        locate_point_T3(mgr.locator->positions(), mgr.locator->connectivity(), mgr.locator->neighbors(), p0, start,
                        EDGE_TOLERANCE, mgr.trace_draw) == locate_result::found)
      e0 = start;
  }
  if (e0 == NONE)
    ok = sample_steps<true>(mgr, p0, p1, NONE, m0, m1, NO_LENGTH_CAP);
  else
    ok = trace_segment_from_element_T3(mgr, p0, e0, m0, p1, e1, m1, NO_LENGTH_CAP);
  // The length is taken only on success, so a failed sampling returns 0 and not the direct length
  // left in the lists.
  if (ok) length = last_length(mgr);
  return ok;
}

}  // namespace brindor
