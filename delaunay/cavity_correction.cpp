// Cavity correction: turns a grown cavity into a disc around the new node that the node
// sees from inside (every new triangle of positive quality), with no old node inside and,
// in hard-edge mode, no hard edge inside; or rejects it.
//
// Membership is the store's stamp of the current visit: dropping a triangle unstamps it
// and remove_unmarked_from_cavity_T3 then compacts the record, uncovering the boundary
// half-edges of its stamped neighbours. The loop alternates the star-shaping pass with a
// topology test and drops, around a swallowed node, the triangle with the most boundary
// sides, until the cavity is accepted or empty.
//
// Two rules are stricter than a plain size test would be, because the star commit checks
// neither: a cavity is accepted by its size alone only when it is one triangle or two
// triangles sharing a side (two triangles apart from each other, or any larger set, go
// through the full test, so a cavity in two pieces is never committed), and a new
// triangle whose quality is not a number counts as too poor.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>

#include "delaunay/cavity.h"
#include "delaunay/delaunay_mgr.h"
#include "measures/metric_algebra.h"
#include "measures/shape_kernels.h"
#include "measures/shape_quality.h"
#include "mesh/hard_entity_marker.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = store_ids::NONE;
constexpr unsigned NEXT[3] = {1, 2, 0};
constexpr unsigned PREV[3] = {2, 0, 1};
// Qualities below this count as 0 when the triangle to drop is chosen.
constexpr double CHOICE_QUALITY_FLOOR = 1e-12;
// Cavities accepted by their size: one triangle, or two sharing a side.
constexpr std::size_t SINGLE_TRIANGLE_SIDES = 3;
constexpr std::size_t TRIANGLE_PAIR_SIDES = 4;

// The anisotropic shape quality of the triangles (node, a, b) round one node, bitwise
// equal to shape_quality_aniso_T3, with the node's metric factored once for all the
// triangles. When the three corners carry the same metric, the three corner values of the
// measure are one value q (the same vectors mapped by the same factor), which is computed
// once and combined as the measure combines the three.
class star_quality {
 public:
  // With `zero_metrics` (every node of the store carries the zero metric) the node's
  // metric is not read: no quality needs it.
  star_quality(shape_measure_T3& record, const zorv::dense2D<double>& pos, const zorv::dense2D<double>& metrics,
               std::uint32_t node, bool zero_metrics = false) noexcept
      : record_(record),
        pos_(pos),
        metrics_(metrics),
        pos_data_(pos.data()),
        pos_ld_(pos.ld()),
        metric_data_(metrics.data()),
        metric_ld_(metrics.ld()),
        node_(node) {
    // A record without a node (a rejected cavity) has no triangle to measure.
    if (node >= pos.cols() || node >= metrics.cols()) return;
    p_ = pos.col(node);
    zero_metrics_ = zero_metrics;
    if (zero_metrics) return;
    m_ = metrics.col(node);
    factor_ = metric_factor_of(m_);
  }
  star_quality(delaunay_mgr& kernel, std::uint32_t node) noexcept
      : star_quality(kernel.shape_work, kernel.pos.matrix, kernel.metrics, node, kernel.zero_metrics) {}

  // Defers the cube roots (see begin_deferred_star_qualities_T3) against the tolerance tol,
  // when tol lies in (DEFER_TOLERANCE_MIN, 1); no effect otherwise.
  void defer_roots(double tol) noexcept {
    if (!(tol > DEFER_TOLERANCE_MIN && tol < 1.0)) return;
    deferred_ = true;
    tol_ = tol;
    const double cube = (tol * tol) * tol;
    cube_above_ = cube * (1.0 + CUBE_SLACK);
    cube_below_ = cube * (1.0 - CUBE_SLACK);
  }

  // The quality of the new triangle (node, a, b); with deferred roots, the value the star
  // keeps for it: the negated cube for a one-metric quality above the tolerance, the
  // quality for any other one above it, 0 for a triangle too poor (never kept).
  double operator()(std::uint32_t a, std::uint32_t b) const noexcept {
    if (!deferred_) return exact(a, b);
    if (zero_metrics_) {
      const double q = zero_metric_quality(a, b);
      return q > tol_ ? q : 0.0;
    }
    double q = 0.0, product = 0.0;
    switch (one_metric_parts(a, b, q, product)) {
      case parts::other_metric: {
        const double value = aniso(a, b);
        return value > tol_ ? value : 0.0;
      }
      case parts::settled:
        return q > tol_ ? q : 0.0;
      case parts::cube:
        break;
    }
    if (q < 0.0) return 0.0;  // a negative quality
    // The root pow(product, 1/3) against tol from the cube, with a relative slack far above
    // pow's error (an ulp or two) and that of tol^3; the root itself in between.
    if (product > cube_above_) return -product;
    if (product < cube_below_) return 0.0;
    const double root = std::pow(product, 1.0 / 3.0);
    return root > tol_ ? root : 0.0;
  }

  // Whether a value of operator() is too poor for the star: at most tol, or not a number;
  // with deferred roots, a negative value is a cube kept for a quality above the tolerance.
  bool too_poor(double value, double tol) const noexcept {
    if (deferred_) return !(value < 0.0 || value > tol_);
    return !(value > tol);
  }

  // The quality of (node, a, b), bitwise equal to shape_quality_aniso_T3.
  double exact(std::uint32_t a, std::uint32_t b) const noexcept {
    if (zero_metrics_) return zero_metric_quality(a, b);
    double q = 0.0, product = 0.0;
    switch (one_metric_parts(a, b, q, product)) {
      case parts::other_metric:
        return aniso(a, b);
      case parts::settled:
        return q;
      case parts::cube:
        break;
    }
    if (q < 0.0) return -std::pow(-product, 1.0 / 3.0);
    return std::pow(product, 1.0 / 3.0);
  }

 private:
  static constexpr double DEFER_TOLERANCE_MIN = 1e-100;  // keeps tol^3 a normal number
  static constexpr double CUBE_SLACK = 1e-6;

  // How the one-metric form ends: a or b carries another metric than the node's; the
  // quality is settled without a root (in q); or it is the cube root of `product` (nonzero),
  // with q's sign.
  enum class parts { other_metric, settled, cube };

  parts one_metric_parts(std::uint32_t a, std::uint32_t b, double& q, double& product) const noexcept {
    constexpr std::size_t METRIC_BYTES = 3 * sizeof(double);
    if (std::memcmp(m_, metric_data_ + metric_ld_ * a, METRIC_BYTES) != 0 ||
        std::memcmp(m_, metric_data_ + metric_ld_ * b, METRIC_BYTES) != 0)
      return parts::other_metric;
    const double* p1 = pos_data_ + pos_ld_ * a;
    const double* p2 = pos_data_ + pos_ld_ * b;
    double v[2][2] = {{p_[0] - p2[0], p_[1] - p2[1]}, {p1[0] - p2[0], p1[1] - p2[1]}};
    if (factor_.usable)
      for (auto& w : v) {
        const double x = factor_.r[0] * w[0] + factor_.r[1] * w[1];
        const double y = factor_.r[2] * w[1];
        w[0] = x;
        w[1] = y;
      }
    // The vectors relative to the last corner, which the mapping keeps at the origin.
    q = shape_kernels::triangle_quality(v[0][0] - 0.0, v[0][1] - 0.0, v[1][0] - 0.0, v[1][1] - 0.0);
    // The measure's sign test q * q > 0 (which also catches an underflow) comes first; a
    // first corner without a usable metric then stands alone, the others being skipped.
    if (!(q * q > 0.0)) {
      q = 0.0;
      return parts::settled;
    }
    if (!factor_.usable) return parts::settled;
    product = (q * q) * q;
    if (product == 0.0) {
      q = 0.0;
      return parts::settled;
    }
    return parts::cube;
  }

  double aniso(std::uint32_t a, std::uint32_t b) const noexcept {
    const std::uint32_t ids[3] = {node_, a, b};
    return shape_quality_aniso_T3(record_, pos_, metrics_, ids, factor_);
  }

  // The value of the same-metric path below when every node carries the zero metric (no
  // usable factor), read without the metric table.
  double zero_metric_quality(std::uint32_t a, std::uint32_t b) const noexcept {
    const double* p1 = pos_data_ + pos_ld_ * a;
    const double* p2 = pos_data_ + pos_ld_ * b;
    const double q = shape_kernels::triangle_quality(p_[0] - p2[0], p_[1] - p2[1], p1[0] - p2[0], p1[1] - p2[1]);
    return q * q > 0.0 ? q : 0.0;
  }

  shape_measure_T3& record_;
  const zorv::dense2D<double>& pos_;
  const zorv::dense2D<double>& metrics_;
  // Raw views of the two tables: reading through the containers would reload their
  // fields after every store of the caller's loops.
  const double* pos_data_;
  std::size_t pos_ld_;
  const double* metric_data_;
  std::size_t metric_ld_;
  std::uint32_t node_;
  const double* p_ = nullptr;  // the node's position and metric
  const double* m_ = nullptr;
  metric_factor_T3 factor_;  // of the node's metric
  bool zero_metrics_ = false;  // the store's nodes all carry the zero metric
  bool deferred_ = false;
  double tol_ = 0.0;
  double cube_above_ = 0.0, cube_below_ = 0.0;  // tol^3 widened by the slack
};

// A quality too poor for the star: at most tol, or not a number.
inline bool too_poor(double q, double tol) { return !(q > tol); }

// Position of e among the neighbours of f (3 when absent).
inline unsigned side_towards(const unsigned* nb_f, std::uint32_t e) {
  unsigned j = 0;
  while (j < 3 && nb_f[j] != e) ++j;
  return j;
}

// Half-edge 3e + k and the quality of its new triangle.
inline void append_half_edge(const delaunay_mgr& kernel, const star_quality& quality, cavity_record& record,
                             std::uint32_t e, unsigned k) {
  const unsigned* c = kernel.connectivity.matrix.col(e);
  record.boundary.push_back(3 * std::uint64_t(e) + k);
  record.qualities.push_back(quality(c[NEXT[k]], c[PREV[k]]));
}

// Keeps the stamped elements of the record, in order.
void keep_stamped_elements(const stamp_marks& stamps, cavity_record& record) {
  unsigned* d = record.elements.data();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < record.elements.size(); ++i)
    if (stamps.is_marked(d[i])) d[kept++] = d[i];
  record.elements.resize(kept);  // shrinking never allocates
}

// The element, among those holding v, to drop from the cavity: the most boundary sides,
// and between equal counts the later one whose shape quality is not above the best so far.
std::uint32_t element_to_drop(delaunay_mgr& kernel, const cavity_record& record, std::uint32_t v) {
  const zorv::dense2D<unsigned>& conn = kernel.connectivity.matrix;
  std::uint32_t best = NONE;
  std::size_t best_count = 0;
  double best_quality = 1.0;
  for (std::size_t i = 0; i < record.elements.size(); ++i) {
    const std::uint32_t e = record.elements[i];
    const unsigned* c = conn.col(e);
    if (c[0] != v && c[1] != v && c[2] != v) continue;
    std::size_t count = 0;
    for (std::size_t h = 0; h < record.boundary.size(); ++h)
      if (record.boundary[h] / 3 == e) ++count;
    if (count < best_count) continue;
    double q = shape_quality_aniso_T3(kernel.shape_work, kernel.pos.matrix, kernel.metrics, c);
    if (!(q >= CHOICE_QUALITY_FLOOR)) q = 0.0;  // too small, or not a number
    if (count > best_count || !(q > best_quality)) {
      best = e;
      best_count = count;
      best_quality = q;
    }
  }
  return best;
}

// Stamps every element of the record again with a new visit.
void restamp_elements(stamp_marks& stamps, const cavity_record& record) {
  stamps.next_stamp(1);
  // The marks cover every element id already: the record holds live triangles.
  stamp_marks::mark_type* marks = stamps.marks().data();
  const stamp_marks::mark_type stamp = stamps.stamp();
  const unsigned* elements = record.elements.data();
  for (std::size_t i = 0; i < record.elements.size(); ++i) marks[elements[i]] = stamp;
}

// remove_unmarked_from_cavity_T3 with the qualities of the uncovered sides from `quality`.
void remove_unmarked(delaunay_mgr& kernel, const star_quality& quality, cavity_record& record) {
  stamp_marks& stamps = kernel.stamps;
  // Boundary half-edges of the triangles still in.
  {
    std::uint64_t* b = record.boundary.data();
    double* q = record.qualities.data();
    std::size_t kept = 0;
    for (std::size_t h = 0; h < record.boundary.size(); ++h) {
      if (stamps.is_marked(std::size_t(b[h] / 3))) {
        b[kept] = b[h];
        q[kept] = q[h];
        ++kept;
      }
    }
    record.boundary.resize(kept);  // shrinking never allocates
    record.qualities.resize(kept);
  }
  // The triangles that leave uncover the sides of their neighbours still in.
  const zorv::dense2D<unsigned>& neigh = kernel.neighbors.matrix;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < record.elements.size(); ++i) {
    const std::uint32_t e = record.elements[i];
    if (stamps.is_marked(e)) {
      record.elements[kept++] = e;
      continue;
    }
    const unsigned* nb = neigh.col(e);
    for (unsigned k = 0; k < 3; ++k) {
      const std::uint32_t f = nb[k];
      if (f == NONE || !stamps.is_marked(f)) continue;
      const unsigned j = side_towards(neigh.col(f), e);
      if (j < 3) append_half_edge(kernel, quality, record, f, j);
    }
  }
  record.elements.resize(kept);
}

// make_cavity_star_shaped_T3 with the qualities of the uncovered sides from `quality`.
void make_star_shaped(delaunay_mgr& kernel, const star_quality& quality, cavity_record& record, double tol) {
  stamp_marks& stamps = kernel.stamps;
  while (!record.boundary.empty()) {
    bool found = false;
    for (std::size_t h = 0; h < record.boundary.size(); ++h) {
      if (quality.too_poor(record.qualities[h], tol)) {
        stamps.unmark(std::size_t(record.boundary[h] / 3));
        found = true;
      }
    }
    if (!found) return;
    remove_unmarked(kernel, quality, record);
  }
}

// The connectivity as raw columns.
struct node_columns {
  const unsigned* data;
  std::size_t ld;
  const unsigned* of(std::uint32_t e) const noexcept { return data + ld * e; }
};

// Outlines up to this many sides keep their node set on the stack.
constexpr std::size_t SMALL_OUTLINE = 64;

// A set of node ids in an open-addressing table of at least 4 entries per outline side,
// by Fibonacci hashing: any list of H sides names at most 2H - 2 nodes past its first
// side, so the table stays at most half full.
class small_node_set {
 public:
  explicit small_node_set(std::size_t sides) noexcept {
    while ((std::size_t(1) << bits_) < 4 * sides) ++bits_;
    mask_ = (std::uint32_t(1) << bits_) - 1;
    std::fill_n(table_, std::size_t(1) << bits_, EMPTY);
  }
  // Adds v; true when it was not in the set.
  bool insert(std::uint32_t v) noexcept {
    std::uint32_t h = slot_of(v);
    while (table_[h] != EMPTY) {
      if (table_[h] == v) return false;
      h = (h + 1) & mask_;
    }
    table_[h] = v;
    return true;
  }
  bool contains(std::uint32_t v) const noexcept {
    std::uint32_t h = slot_of(v);
    while (table_[h] != EMPTY) {
      if (table_[h] == v) return true;
      h = (h + 1) & mask_;
    }
    return false;
  }

 private:
  static constexpr std::uint32_t EMPTY = NONE;  // never a node of a triangle
  static constexpr std::uint32_t MULTIPLIER = 0x9E3779B1u;
  static constexpr unsigned MIN_BITS = 4;
  std::uint32_t slot_of(std::uint32_t v) const noexcept { return (v * MULTIPLIER) >> (32 - bits_); }
  unsigned bits_ = MIN_BITS;
  std::uint32_t mask_ = 0;
  std::uint32_t table_[4 * SMALL_OUTLINE];
};

// The same set as marks of a visit of the stamps (the node ids index the marks).
struct stamp_node_set {
  stamp_marks::mark_type* marks;
  stamp_marks::mark_type stamp;
  bool insert(std::uint32_t v) noexcept {
    if (marks[v] == stamp) return false;
    marks[v] = stamp;
    return true;
  }
  bool contains(std::uint32_t v) const noexcept { return marks[v] == stamp; }
};

// The topology test past the size rules, with the outline's nodes gathered in `nodes`.
template <class NodeSet>
std::int32_t topology_answer(const node_columns& conn, const cavity_record& record, NodeSet& nodes) noexcept {
  const std::size_t E = record.elements.size();
  const std::size_t H = record.boundary.size();
  const unsigned* elements = record.elements.data();
  const std::uint64_t* boundary = record.boundary.data();
  // The boundary is one simple loop exactly when it has as many distinct nodes as sides;
  // the first side need not be looked at, as each node of a loop lies on two sides.
  std::size_t distinct = 0;
  for (std::size_t h = 1; h < H; ++h) {
    const std::uint64_t code = boundary[h];
    const unsigned* c = conn.of(std::uint32_t(code / 3));
    const unsigned k = unsigned(code % 3);
    if (nodes.insert(c[NEXT[k]])) ++distinct;
    if (nodes.insert(c[PREV[k]])) ++distinct;
  }
  if (distinct != H) return CAVITY_NOT_A_DISC;
  // A node inside lies in at least three cavity triangles: the first one need not be
  // looked at.
  for (std::size_t i = 1; i < E; ++i) {
    const unsigned* c = conn.of(elements[i]);
    for (int k = 2; k >= 0; --k)
      if (!nodes.contains(c[k])) return std::int32_t(c[k]);
  }
  return CAVITY_ACCEPTED;
}

}  // namespace

double cavity_shape_quality_T3(shape_measure_T3& record, const zorv::dense2D<double>& pos,
                               const zorv::dense2D<double>& metrics, const std::uint32_t ids[3]) noexcept {
  return star_quality(record, pos, metrics, ids[0])(ids[1], ids[2]);
}

void correct_cavity_T3(delaunay_mgr& kernel, std::uint32_t n, const zorv::dense1D<unsigned>& cavity, double tol,
                       cavity_record& record) {
  record.node = n;
  record.boundary.clear();
  record.qualities.clear();
  // Copy without repeated ids (first occurrence kept), stamping the members; the list may
  // be the record's own.
  stamp_marks& stamps = kernel.stamps;
  stamps.next_stamp(1);
  {
    const std::size_t count = cavity.size();
    if (&cavity != &record.elements && !record.elements.resize(count)) throw std::bad_alloc();
    const unsigned* src = cavity.data();
    unsigned* dst = record.elements.data();
    stamp_marks::mark_type* marks = stamps.marks().data();
    const stamp_marks::mark_type stamp = stamps.stamp();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t e = src[i];
      if (marks[e] == stamp) continue;
      marks[e] = stamp;
      dst[kept++] = e;
    }
    record.elements.resize(kept);  // shrinking never allocates
  }
  if (record.elements.empty()) return;
  star_quality quality(kernel, n);
  if (kernel.defer_star_qualities) quality.defer_roots(tol);
  if (kernel.hard_check_flag != 0 && kernel.hard_marks.edge_set.size() != 0)
    (void)cut_cavity_at_hard_edges_T3(kernel, record, tol);
  // Boundary half-edges and the qualities of their new triangles: at most three per
  // triangle, written into lists sized for that many and cut to the count at the end.
  {
    const std::size_t count = record.elements.size();
    if (!record.boundary.resize(3 * count) || !record.qualities.resize(3 * count)) throw std::bad_alloc();
    const unsigned* elements = record.elements.data();
    std::uint64_t* boundary = record.boundary.data();
    double* qualities = record.qualities.data();
    const unsigned* conn = kernel.connectivity.matrix.data();
    const std::size_t conn_ld = kernel.connectivity.matrix.ld();
    const unsigned* neigh = kernel.neighbors.matrix.data();
    const std::size_t neigh_ld = kernel.neighbors.matrix.ld();
    const stamp_marks::mark_type* marks = stamps.marks().data();
    const stamp_marks::mark_type stamp = stamps.stamp();
    std::size_t h = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t e = elements[i];
      const unsigned* nb = neigh + neigh_ld * e;
      const unsigned* c = conn + conn_ld * e;
      for (unsigned k = 0; k < 3; ++k) {
        if (nb[k] != NONE && marks[nb[k]] == stamp) continue;
        boundary[h] = 3 * std::uint64_t(e) + k;
        qualities[h] = quality(c[NEXT[k]], c[PREV[k]]);
        ++h;
      }
    }
    record.boundary.resize(h);  // shrinking never allocates
    record.qualities.resize(h);
  }
  while (!record.elements.empty()) {
    make_star_shaped(kernel, quality, record, tol);
    if (record.elements.empty()) break;
    const std::int32_t v = check_cavity_topology_T3(kernel, record);
    if (v == CAVITY_ACCEPTED) return;
    const std::uint32_t drop = v < 0 ? NONE : element_to_drop(kernel, record, std::uint32_t(v));
    if (drop == NONE) {
      record.clear();
      return;
    }
    stamps.unmark(drop);
    remove_unmarked(kernel, quality, record);
  }
  // Nothing left: an empty cavity, which insertion takes as a failure.
  record.boundary.clear();
  record.qualities.clear();
}

std::uint32_t cut_cavity_at_hard_edges_T3(delaunay_mgr& kernel, cavity_record& record, double tol) {
  if (record.elements.size() < 2) return 0;
  const zorv::dense2D<unsigned>& conn = kernel.connectivity.matrix;
  const zorv::dense2D<unsigned>& neigh = kernel.neighbors.matrix;
  const hard_entity_marker& hard = kernel.hard_marks;
  stamp_marks& stamps = kernel.stamps;
  zorv::dense1D<std::uint64_t>& dropped = record.boundary;  // scratch
  dropped.clear();
  // The qualities are needed only at a hard edge inside the cavity: the node's factor is
  // taken when the first one is met.
  std::optional<star_quality> quality;
  const unsigned* conn_data = conn.data();
  const std::size_t conn_ld = conn.ld();
  const unsigned* elements = record.elements.data();
  const std::size_t count = record.elements.size();
  std::uint32_t met = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t e = elements[i];
    const unsigned* c = conn_data + conn_ld * e;
    const bool hard_node[3] = {is_hard_node(hard, c[0]), is_hard_node(hard, c[1]), is_hard_node(hard, c[2])};
    if (int(hard_node[0]) + int(hard_node[1]) + int(hard_node[2]) < 2) continue;
    const unsigned* nb = neigh.col(e);
    for (unsigned k = 0; k < 3; ++k) {
      const std::uint32_t f = nb[k];
      // Each inner edge once, from its higher-numbered triangle.
      if (f == NONE || f > e || !hard_node[NEXT[k]] || !hard_node[PREV[k]] || !stamps.is_marked(f)) continue;
      const std::uint32_t a = c[NEXT[k]], b = c[PREV[k]];
      if (!is_hard_edge(hard, a, b)) continue;
      ++met;
      if (!quality) quality.emplace(kernel, record.node);
      double q1 = (*quality)(a, b);
      double q2 = 0.0;
      if (!std::isnan(q1) && q1 != 0.0) {
        const unsigned* nb_f = neigh.col(f);
        const unsigned j = side_towards(nb_f, e);
        const unsigned* cf = conn.col(f);
        q2 = j < 3 ? (*quality)(cf[NEXT[j]], cf[PREV[j]]) : 0.0;
        if (q2 == 0.0 || std::isnan(q2)) q1 = 0.0;
      }
      if (q1 == 0.0 || std::isnan(q1)) q2 = -q1;
      if (too_poor(q1, tol)) dropped.push_back(e);
      if (too_poor(q2, tol)) dropped.push_back(f);
      if (q1 > 0.0 && q2 > 0.0) {
        dropped.push_back(e);
        dropped.push_back(f);
      }
    }
  }
  if (!dropped.empty()) {
    for (std::size_t i = 0; i < dropped.size(); ++i) stamps.unmark(std::size_t(dropped[i]));
    dropped.clear();
    keep_stamped_elements(stamps, record);
  }
  return met;
}

void begin_deferred_star_qualities_T3(delaunay_mgr& kernel) noexcept {
  if (kernel.defer_star_qualities) return;
  kernel.defer_star_qualities = true;
  kernel.deferred_from_tag = kernel.current_tag;
}

void finish_deferred_star_qualities_T3(delaunay_mgr& kernel) noexcept {
  if (!kernel.defer_star_qualities) return;
  kernel.defer_star_qualities = false;
  const std::size_t slots = std::min({kernel.qualities.size(), kernel.element_tag.size(), kernel.element_slots()});
  double* quality = kernel.qualities.data();
  const store_ids::tag_type* tag = kernel.element_tag.data();
  for (std::size_t e = 0; e < slots; ++e)
    if (quality[e] < 0.0 && tag[e] >= kernel.deferred_from_tag && !kernel.is_free_element(std::uint32_t(e)))
      quality[e] = std::pow(-quality[e], 1.0 / 3.0);
}

double stored_quality_T3(const delaunay_mgr& kernel, std::uint32_t e) noexcept {
  const double q = kernel.qualities[e];
  if (kernel.defer_star_qualities && q < 0.0 && kernel.element_tag[e] >= kernel.deferred_from_tag)
    return std::pow(-q, 1.0 / 3.0);
  return q;
}

void make_cavity_star_shaped_T3(delaunay_mgr& kernel, cavity_record& record, double tol) {
  make_star_shaped(kernel, star_quality(kernel, record.node), record, tol);
}

std::int32_t check_cavity_topology_T3(delaunay_mgr& kernel, cavity_record& record) {
  const std::size_t E = record.elements.size();
  const std::size_t H = record.boundary.size();
  // One triangle, or two triangles sharing a side.
  if ((E == 1 && H == SINGLE_TRIANGLE_SIDES) || (E == 2 && H == TRIANGLE_PAIR_SIDES)) return CAVITY_ACCEPTED;
  // A disc of E triangles has at most E + 2 boundary sides.
  if (2 * E + 1 < H || E + 2 < H) return CAVITY_NOT_A_DISC;
  const node_columns conn{kernel.connectivity.matrix.data(), kernel.connectivity.matrix.ld()};
  if (H <= SMALL_OUTLINE) {
    // The outline's nodes in a table on the stack: the stamps, indexed by node id, stay
    // untouched (with nodes in random order they are far apart in memory).
    small_node_set nodes(H);
    return topology_answer(conn, record, nodes);
  }
  stamp_marks& stamps = kernel.stamps;
  stamps.next_stamp(1);
  stamp_node_set nodes{stamps.marks().data(), stamps.stamp()};
  const std::int32_t answer = topology_answer(conn, record, nodes);
  // The node marks ended the cavity's visit: its triangles are stamped again.
  restamp_elements(stamps, record);
  return answer;
}

void remove_unmarked_from_cavity_T3(delaunay_mgr& kernel, cavity_record& record) {
  remove_unmarked(kernel, star_quality(kernel, record.node), record);
}

}  // namespace brindor
