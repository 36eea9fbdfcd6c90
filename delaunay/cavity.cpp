// Point insertion by cavities: location of the seeds, growth of the Delaunay cavity in the
// metric, the retry chain with relaxed tolerances and the widened fallback, and the star
// commit (see cavity.h for the method).
#include "delaunay/cavity.h"

#include <cmath>
#include <cstring>
#include <new>

#include "delaunay/delaunay_mgr.h"
#include "delaunay/incircle_filter.h"
#include "delaunay/insertion_statistics.h"
#include "measures/circumcircle_kernels.h"
#include "mesh/hard_entity_marker.h"
#include "mesh/patch_commit.h"
#include "mesh/point_location.h"
#include "mesh/topology.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = store_ids::NONE;
constexpr unsigned NEXT[3] = {1, 2, 0};
constexpr unsigned PREV[3] = {2, 0, 1};

// The side of triangle t (node ids) opposite the node that is neither a nor b: the side
// that joins a and b when t holds both. The inside test of the seed search starts with
// the side it gives; its answer "inside" does not depend on the edge tested first, so a
// triangle that does not hold both still gets the right answer.
inline unsigned far_side(const unsigned* t, unsigned a, unsigned b) noexcept {
  if (t[0] != a && t[0] != b) return 0;
  return t[1] != a && t[1] != b ? 1 : 2;
}

// Raw views of the kernel's tables for the hot loops. Reading a column through the
// containers reloads their body, offset and leading dimension after every store to a
// 64-bit mark (the compiler cannot rule out that the mark aliases them); these copies are
// taken once per operation, while no table changes size.
struct kernel_tables {
  const unsigned* conn;
  std::size_t conn_ld;
  const unsigned* neigh;
  std::size_t neigh_ld;
  const double* pos;
  std::size_t pos_ld;
  const double* metrics;
  std::size_t metric_ld;
  const double* qualities;
  const store_ids::tag_type* tags;
  const unsigned* colors;
  const unsigned* node_element;

  explicit kernel_tables(const delaunay_mgr& kernel) noexcept
      : conn(kernel.connectivity.matrix.data()),
        conn_ld(kernel.connectivity.matrix.ld()),
        neigh(kernel.neighbors.matrix.data()),
        neigh_ld(kernel.neighbors.matrix.ld()),
        pos(kernel.pos.matrix.data()),
        pos_ld(kernel.pos.matrix.ld()),
        metrics(kernel.metrics.data()),
        metric_ld(kernel.metrics.ld()),
        qualities(kernel.qualities.data()),
        tags(kernel.element_tag.data()),
        colors(kernel.colors.data()),
        node_element(kernel.node_element.data()) {}

  const unsigned* nodes_of(std::uint32_t e) const noexcept { return conn + conn_ld * e; }
  const unsigned* neighbors_of(std::uint32_t e) const noexcept { return neigh + neigh_ld * e; }
  const double* position(std::uint32_t v) const noexcept { return pos + pos_ld * v; }
  const double* metric(std::uint32_t v) const noexcept { return metrics + metric_ld * v; }
};

// Cache hints: they ask for the line holding p ahead of its use and have no effect on any
// result. With nodes inserted in random order, the triangles and nodes met by one
// insertion lie far apart in memory, and issuing their reads together lets the misses
// overlap.
inline void prefetch_for_read(const void* p) noexcept { __builtin_prefetch(p, 0, 3); }
inline void prefetch_for_write(const void* p) noexcept { __builtin_prefetch(p, 1, 3); }

// A triangle that joins the cavity: the star commit rewrites its quality and tag (its
// rows are in the cache already), reads the first one's colour and resets the
// node_element entries of its nodes.
inline void prefetch_cavity_member(const kernel_tables& t, std::uint32_t e) noexcept {
  prefetch_for_read(t.neighbors_of(e));
  prefetch_for_write(t.qualities + e);
  prefetch_for_write(t.tags + e);
  prefetch_for_read(t.colors + e);
  const unsigned* c = t.nodes_of(e);
  for (unsigned k = 0; k < 3; ++k) prefetch_for_write(t.node_element + c[k]);
}
inline void prefetch_cavity_member(const delaunay_mgr& kernel, std::uint32_t e) noexcept {
  prefetch_cavity_member(kernel_tables(kernel), e);
}

// A triangle met outside the cavity: the star commit reads and updates its neighbours.
inline void prefetch_outside_triangle(const kernel_tables& t, std::uint32_t f) noexcept {
  prefetch_for_write(t.neighbors_of(f));
}

// Whether p lies in triangle t within the tolerance, the side `first` tested first. One
// call per first side, so that each has its edge order fixed at compile time.
inline bool inside_from_side(const kernel_tables& tables, const double p[2], const unsigned* t, double tol,
                             unsigned first) noexcept {
  switch (first) {
    case 0:
      return exit_edge_T3(tables.pos, tables.pos_ld, p, t, tol, PREV[0]) == EXIT_EDGE_INSIDE;
    case 1:
      return exit_edge_T3(tables.pos, tables.pos_ld, p, t, tol, PREV[1]) == EXIT_EDGE_INSIDE;
    default:
      return exit_edge_T3(tables.pos, tables.pos_ld, p, t, tol, PREV[2]) == EXIT_EDGE_INSIDE;
  }
}

// dst takes src's entries in its own storage.
void assign_entries(zorv::dense1D<unsigned>& dst, const zorv::dense1D<unsigned>& src) {
  const std::size_t n = src.size();
  if (!dst.resize(n)) throw std::bad_alloc();
  if (n != 0) std::memcpy(dst.data(), src.data(), n * sizeof(unsigned));
}

// Keeps the first occurrence of every id, in order.
void remove_repeated(stamp_marks& stamps, zorv::dense1D<unsigned>& list) {
  stamps.next_stamp(1);
  unsigned* d = list.data();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (stamps.test_and_mark(d[i])) d[kept++] = d[i];
  list.resize(kept);  // shrinking never allocates
}

// Fisher-Yates shuffle with the engine's generator: for i = 1 .. size-1, swap i and
// (draw mod (i + 1)).
void shuffle_with_generator(mt19937_engine& generator, zorv::dense1D<unsigned>& list) {
  unsigned* d = list.data();
  for (std::size_t i = 1; i < list.size(); ++i) {
    const std::size_t j = mt19937_next(generator) % (i + 1);
    if (j != i) {
      const unsigned t = d[i];
      d[i] = d[j];
      d[j] = t;
    }
  }
}

// Grows, corrects and commits a cavity whose seeds are in the list (`connected_seeds`:
// each seed joined through a side of another).
bool grow_correct_commit(delaunay_mgr& kernel, std::uint32_t n, double thr, zorv::dense1D<unsigned>& cavity,
                         bool connected_seeds) {
  grow_cavity_T3(kernel, n, cavity, thr);
  cavity_record& record = kernel.cavity;
  if (cavity.size() > kernel.cavity_limit) {
    record.clear();  // refused as a rejected cavity: the record holds no star
    return false;
  }
  correct_cavity_T3(kernel, n, cavity, STAR_TOLERANCE, record, connected_seeds);
  if (record.elements.empty()) return false;
  const std::size_t removed = record.elements.size();
  if (!commit_star_T3(kernel, record.elements, record.boundary, n, record.qualities)) return false;
  insertion_statistics& statistics = thread_insertion_statistics();
  statistics.insertions += 1;
  statistics.removed_triangles += removed;
  statistics.created_triangles += record.elements.size();
  assign_entries(cavity, record.elements);
  return true;
}

// The fallback after a refused cavity: the seeds at tolerance t, widened by the balls of
// their nodes, deduplicated and shuffled, grown with the fallback threshold.
bool insert_by_widened_seeds(delaunay_mgr& kernel, std::uint32_t n, double t, zorv::dense1D<unsigned>& cavity) {
  locate_insertion_seeds_T3(kernel, n, t * TOLERANCE_STEP, cavity);
  // The seeds are copied out: the balls are appended to the cavity list itself.
  zorv::dense1D<unsigned>& seeds = kernel.work_seeds;
  assign_entries(seeds, cavity);
  cavity.clear();
  const zorv::dense2D<unsigned>& conn = kernel.connectivity.matrix;
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    const unsigned* c = conn.col(seeds[i]);
    for (unsigned k = 0; k < 3; ++k) {
      const std::uint32_t v = c[k];
      const std::uint32_t home = kernel.node_element[v];
      if (home == NONE) continue;
      kernel.work_stack.clear();
      std::uint8_t closed = 0;
      get_node_ball_T3(v, home, conn, kernel.neighbors.matrix, cavity, closed, kernel.work_stack, kernel.stamps);
    }
  }
  remove_repeated(kernel.stamps, cavity);
  shuffle_with_generator(kernel.generator, cavity);
  if (cavity.empty()) return false;
  return grow_correct_commit(kernel, n, FALLBACK_THRESHOLD, cavity, false);
}

// The side of a threshold thr on which the Delaunay measure lies, decided by the filter
// when its bounds are clear of thr by a relative 1e-9 (far more than the measure's own
// rounding in its root and products), else undecided.
enum class measure_side { joins, stays_out, undecided };

struct measure_thresholds {
  static constexpr double SLACK = 1e-9;
  double ratio_join, ratio_out;  // for one ratio (the measure when it is a single ratio)
  double product_join, product_out;  // for the product of the four ratios, thr^4
  explicit measure_thresholds(double thr) noexcept
      : ratio_join(thr * (1.0 - SLACK)), ratio_out(thr * (1.0 + SLACK)) {
    product_join = (ratio_join * ratio_join) * (ratio_join * ratio_join);
    product_out = (ratio_out * ratio_out) * (ratio_out * ratio_out);
  }
};

// The measure whose four ratios are one value r: the fourth root of their product, the
// product saturating at LARGEST_DOUBLE as the measure's own does (no radius, an overflow or
// not a number give LARGEST_DOUBLE).
inline double measure_of_equal_ratios(double r) noexcept {
  if (!(r < LARGEST_DOUBLE)) return LARGEST_DOUBLE;
  double q = r;
  for (int corner = 0; corner < 3; ++corner) {
    q = q * r;
    if (q > LARGEST_DOUBLE) q = LARGEST_DOUBLE;
    if (q >= LARGEST_DOUBLE) return q;
  }
  return std::sqrt(std::sqrt(q));
}

// The vectors from corner 0 of `tri` to corners 1, 2 and the point p, over 2-row positions
// with leading dimension ld.
inline void corner_vectors(const double* pos, std::size_t ld, const double* p, const std::uint32_t tri[3],
                           double v[3][2]) noexcept {
  const double* p0 = pos + ld * tri[0];
  const double* p1 = pos + ld * tri[1];
  const double* p2 = pos + ld * tri[2];
  v[0][0] = p1[0] - p0[0];
  v[0][1] = p1[1] - p0[1];
  v[1][0] = p2[0] - p0[0];
  v[1][1] = p2[1] - p0[1];
  v[2][0] = p[0] - p0[0];
  v[2][1] = p[1] - p0[1];
}

// The Delaunay measure of one point (the node being inserted) against the triangles that
// the cavity growth meets, bitwise equal to the record's own evaluation, with the point's
// metric factored once for all the triangles. When the four nodes carry the same metric,
// the four ratios of the measure are one value r (the same vectors mapped by the same
// factor), so r is computed once and combined as the measure combines the four. When they
// carry metrics close to the point's (equal up to their last bits), the filter decides from
// the point's ratio widened by the bound of incircle_filter.h on how far the other three
// can lie from it.
class cavity_point_measure {
 public:
  static constexpr bool READS_METRICS = true;

  cavity_point_measure(const Delaunay_measure_T3& record, const zorv::dense2D<double>& pos,
                       const zorv::dense2D<double>& metrics, std::uint32_t point) noexcept
      : pos_(pos),
        metrics_(metrics),
        pos_data_(pos.data()),
        pos_ld_(pos.ld()),
        metric_data_(metrics.data()),
        metric_ld_(metrics.ld()),
        point_(point),
        p_(pos.col(point)),
        m_(metrics.col(point)) {
    for (int i = 0; i < 3; ++i) order_[i] = record.order[i];
    factor_ = metric_factor_of(m_);
    if (factor_.usable) close_ = incircle_filter::close_metric_spread(m_);
  }

  // A triangle's vectors from corner 0 to corners 1, 2 and the point, and the same mapped by
  // the point's factor when it is usable (as transform_by_metric_T3 maps them), with whether
  // its corners carry the point's metric (-1: not looked at yet).
  struct mapped_triangle {
    double v[3][2];
    double t[3][2];
    int same_metric = -1;
  };

  // Where the measure of `tri` lies against the thresholds, from the in-circle filter
  // alone: joins when it is surely at most thr, stays_out when surely above, undecided
  // otherwise (the caller then computes the measure, from `m`). Reads the record's flag and
  // order only. Kept inline in the growth loop, which a second caller would otherwise
  // prevent.
  [[gnu::always_inline]] measure_side side(const Delaunay_measure_T3& record, const std::uint32_t tri[3],
                                           const measure_thresholds& thr, mapped_triangle& m) const noexcept {
    set_vectors(tri, m.v);
    double lo, hi;
    if (!record.anisotropic) {
      if (!incircle_filter::ratio_bounds(m.v[0], m.v[1], m.v[2], lo, hi)) return measure_side::undecided;
      return ratio_side(lo, hi, thr.ratio_join, thr.ratio_out);
    }
    // The ratio in the point's metric, then in each corner's; the vectors mapped as the
    // measure maps them.
    double(&t)[3][2] = m.t;
    map_all(factor_, m.v, t);
    bool well_shaped;
    if (!incircle_filter::ratio_bounds(t[0], t[1], t[2], lo, hi, well_shaped)) return measure_side::undecided;
    m.same_metric = same_metric_corners(tri) ? 1 : 0;
    if (m.same_metric != 0)
      return ratio_side(lo, hi, thr.ratio_join, thr.ratio_out);  // four equal ratios: their root is one
    // The widening's bound holds for a well-shaped triangle only.
    if (well_shaped && close_metric_corners(tri)) {
      // The four ratios, hence their geometric mean, lie within w of [lo, hi].
      const double w = close_.factor * incircle_filter::ratio_spread(t[0], t[1], t[2], lo, hi);
      const measure_side side = ratio_side(lo - w, hi + w, thr.ratio_join, thr.ratio_out);
      if (side != measure_side::undecided) return side;
    }
    double product_lo = lo > 0.0 ? lo : 0.0, product_hi = hi;
    double u[3][2];
    for (int corner = 0; corner < 3; ++corner) {
      const metric_factor_T3 f = metric_factor_of(metric(tri[corner]));
      map_all(f, m.v, u);
      if (!incircle_filter::ratio_bounds(u[0], u[1], u[2], lo, hi)) return measure_side::undecided;
      product_lo *= lo > 0.0 ? lo : 0.0;
      product_hi *= hi;
    }
    return ratio_side(product_lo, product_hi, thr.product_join, thr.product_out);
  }

  // The measure of `tri`, bitwise the record's own evaluation, from the vectors that side()
  // left in `m` (mapped when the record is anisotropic).
  [[gnu::always_inline]] double value(Delaunay_measure_T3& record, const std::uint32_t tri[3],
                                      const mapped_triangle& m) const noexcept {
    if (!record.anisotropic) return delaunay_measure_T3(record, pos_, tri, point_, metrics_, factor_);
    const bool same = m.same_metric >= 0 ? m.same_metric != 0 : same_metric_corners(tri);
    if (!same) return delaunay_measure_T3(record, pos_, tri, point_, metrics_, factor_);
    // Corner 0 at the origin, then corners 1, 2 and the point.
    const double t[4][2] = {{0.0, 0.0}, {m.t[0][0], m.t[0][1]}, {m.t[1][0], m.t[1][1]}, {m.t[2][0], m.t[2][1]}};
    return measure_of_equal_ratios(
        circumcircle_kernels::incircle_ratio_of(t[order_[0]], t[order_[1]], t[order_[2]], t[3]));
  }

  double operator()(Delaunay_measure_T3& record, const std::uint32_t tri[3]) const noexcept {
    mapped_triangle m;
    if (record.anisotropic) {
      set_vectors(tri, m.v);
      map_all(factor_, m.v, m.t);
    }
    return value(record, tri, m);
  }

 private:
  const double* metric(std::uint32_t v) const noexcept { return metric_data_ + metric_ld_ * v; }
  // The vectors from corner 0 of `tri` to corners 1, 2 and the point.
  void set_vectors(const std::uint32_t tri[3], double v[3][2]) const noexcept {
    corner_vectors(pos_data_, pos_ld_, p_, tri, v);
  }
  // The three corners carry the point's metric, bit for bit.
  bool same_metric_corners(const std::uint32_t tri[3]) const noexcept {
    constexpr std::size_t METRIC_BYTES = 3 * sizeof(double);
    return std::memcmp(m_, metric(tri[0]), METRIC_BYTES) == 0 && std::memcmp(m_, metric(tri[1]), METRIC_BYTES) == 0 &&
           std::memcmp(m_, metric(tri[2]), METRIC_BYTES) == 0;
  }
  // The three corners carry metrics close to the point's (see incircle_filter.h).
  bool close_metric_corners(const std::uint32_t tri[3]) const noexcept {
    const double tol = close_.tolerance;
    return incircle_filter::close_metric(m_, metric(tri[0]), tol) &&
           incircle_filter::close_metric(m_, metric(tri[1]), tol) &&
           incircle_filter::close_metric(m_, metric(tri[2]), tol);
  }
  static measure_side ratio_side(double lo, double hi, double join, double out) noexcept {
    if (hi < join) return measure_side::joins;
    if (lo > out) return measure_side::stays_out;
    return measure_side::undecided;
  }
  // The three vectors mapped by the factor when it is usable, as the measure maps them.
  static void map_all(const metric_factor_T3& f, const double v[3][2], double t[3][2]) noexcept {
    for (int j = 0; j < 3; ++j) {
      if (f.usable) {
        circumcircle_kernels::map_by_factor(f.r, v[j], t[j]);
      } else {
        t[j][0] = v[j][0];
        t[j][1] = v[j][1];
      }
    }
  }

  const zorv::dense2D<double>& pos_;
  const zorv::dense2D<double>& metrics_;
  const double* pos_data_;
  std::size_t pos_ld_;
  const double* metric_data_;
  std::size_t metric_ld_;
  std::uint32_t point_;
  const double* p_;  // the point's position and metric
  const double* m_;
  std::uint32_t order_[3];  // the record's corner order
  metric_factor_T3 factor_;  // of the point's metric
  incircle_filter::close_metric_bound close_;  // of the point's metric; none when its factor is not usable
};

// cavity_point_measure for a store whose nodes all carry the zero metric, bit for bit: no
// metric has a usable factor and every corner's metric equals the point's, so the filter
// works on the plain vectors and the measure is the fourth root of the fourth power of
// the Euclidean ratio, the same bits read without the metric table.
class euclidean_point_measure {
 public:
  static constexpr bool READS_METRICS = false;

  euclidean_point_measure(const Delaunay_measure_T3& record, const zorv::dense2D<double>& pos,
                          std::uint32_t point) noexcept
      : pos_data_(pos.data()), pos_ld_(pos.ld()), p_(pos.col(point)) {
    for (int i = 0; i < 3; ++i) order_[i] = record.order[i];
  }

  // A triangle's vectors from corner 0 to corners 1, 2 and the point.
  struct mapped_triangle {
    double v[3][2];
  };

  [[gnu::always_inline]] measure_side side(const Delaunay_measure_T3&, const std::uint32_t tri[3],
                                           const measure_thresholds& thr, mapped_triangle& m) const noexcept {
    vectors(tri, m.v);
    double lo, hi;
    if (!incircle_filter::ratio_bounds(m.v[0], m.v[1], m.v[2], lo, hi)) return measure_side::undecided;
    if (hi < thr.ratio_join) return measure_side::joins;
    if (lo > thr.ratio_out) return measure_side::stays_out;
    return measure_side::undecided;
  }

  // The measure of `tri` from the vectors that side() left in `m`.
  [[gnu::always_inline]] double value(Delaunay_measure_T3&, const std::uint32_t*,
                                      const mapped_triangle& m) const noexcept {
    const double t[4][2] = {{0.0, 0.0}, {m.v[0][0], m.v[0][1]}, {m.v[1][0], m.v[1][1]}, {m.v[2][0], m.v[2][1]}};
    return measure_of_equal_ratios(
        circumcircle_kernels::incircle_ratio_of(t[order_[0]], t[order_[1]], t[order_[2]], t[3]));
  }

 private:
  // Corners 1, 2 and the point, relative to corner 0.
  void vectors(const std::uint32_t tri[3], double v[3][2]) const noexcept {
    corner_vectors(pos_data_, pos_ld_, p_, tri, v);
  }

  const double* pos_data_;
  std::size_t pos_ld_;
  const double* p_;
  std::uint32_t order_[3];
};

// The growth loop of grow_cavity_T3 with the given measure of the node.
template <class Measure>
void grow_with(delaunay_mgr& kernel, zorv::dense1D<unsigned>& cavity, double thr, const Measure& measure);

}  // namespace

double cavity_delaunay_measure_T3(Delaunay_measure_T3& record, const zorv::dense2D<double>& pos,
                                  const zorv::dense2D<double>& metrics, const std::uint32_t tri[3],
                                  std::uint32_t point) noexcept {
  const cavity_point_measure measure(record, pos, metrics, point);
  return measure(record, tri);
}

int cavity_filter_side_T3(const Delaunay_measure_T3& record, const zorv::dense2D<double>& pos,
                          const zorv::dense2D<double>& metrics, const std::uint32_t tri[3], std::uint32_t point,
                          double thr) noexcept {
  const cavity_point_measure measure(record, pos, metrics, point);
  cavity_point_measure::mapped_triangle mapped;
  switch (measure.side(record, tri, measure_thresholds(thr), mapped)) {
    case measure_side::joins:
      return -1;
    case measure_side::stays_out:
      return 1;
    case measure_side::undecided:
      break;
  }
  return 0;
}

bool insert_node_T3(delaunay_mgr& kernel, std::uint32_t n, bool retry, bool quadtree_flag,
                    zorv::dense1D<unsigned>& cavity) {
  bool ok = insert_node_by_cavity_T3(kernel, n, LOCATION_TOLERANCE, DELAUNAY_THRESHOLD, cavity);
  if (!ok && retry) {
    double t = LOCATION_TOLERANCE;
    // An empty list means the point could not be located: relax the tolerance.
    while (!ok && cavity.empty() && t < RELAXED_TOLERANCE_LIMIT) {
      t *= TOLERANCE_STEP;
      ok = insert_node_by_cavity_T3(kernel, n, t, DELAUNAY_THRESHOLD, cavity);
    }
    // Located, but the cavity was refused: widen the seeds. A cavity refused for its size
    // is not widened: the widened growth takes every triangle the first one took (more
    // seeds, a looser threshold), so it would be refused again.
    if (!ok && !cavity.empty() && cavity.size() <= kernel.cavity_limit)
      ok = insert_by_widened_seeds(kernel, n, t, cavity);
  }
  if (ok && quadtree_flag) (void)kernel.locator.quadtree.insert(n);
  return ok;
}

bool insert_node_by_cavity_T3(delaunay_mgr& kernel, std::uint32_t n, double tol, double thr,
                              zorv::dense1D<unsigned>& cavity) {
  locate_insertion_seeds_T3(kernel, n, tol, cavity);
  if (cavity.empty()) return false;
  // The seeds are connected: each joined through a side of an earlier one.
  return grow_correct_commit(kernel, n, thr, cavity, true);
}

void locate_insertion_seeds_T3(delaunay_mgr& kernel, std::uint32_t n, double tol, zorv::dense1D<unsigned>& seeds) {
  seeds.clear();
  const double* pn = kernel.pos.matrix.col(n);
  const double p[2] = {pn[0], pn[1]};
  const zorv::dense2D<double>& pos = kernel.pos.matrix;
  const zorv::dense2D<unsigned>& conn = kernel.connectivity.matrix;
  const zorv::dense2D<unsigned>& neigh = kernel.neighbors.matrix;
  insertion_statistics& statistics = thread_insertion_statistics();
  // The walk from a hint (a live triangle close by), else, or when that walk does not end
  // in a triangle, from the quadtree's close node.
  std::uint32_t e = NONE;
  locate_result found = locate_result::left_mesh;
  const std::uint32_t hint = kernel.location_hint;
  kernel.location_hint = NONE;
  if (hint < kernel.element_slots() && !kernel.is_free_element(hint)) {
    e = hint;
    std::size_t steps = 0;
    found = locate_point_T3(pos, conn, neigh, p, e, tol, kernel.walk_draw, steps);
    statistics.walks += 1;
    statistics.walk_steps += steps;
  }
  if (found != locate_result::found) {
    const std::uint32_t start = kernel.locator.find_close_node(p);
    if (start == NONE || start >= kernel.node_element.size()) return;
    e = kernel.node_element[start];
    if (e == NONE) return;
    std::size_t steps = 0;
    found = locate_point_T3(pos, conn, neigh, p, e, tol, kernel.walk_draw, steps);
    statistics.walks += 1;
    statistics.walk_steps += steps;
  }
  if (found != locate_result::found) return;
  // The tables do not change size from here on.
  const kernel_tables tables(kernel);
  stamp_marks& stamps = kernel.stamps;
  stamps.next_stamp(1);
  stamps.mark(e);
  seeds.push_back(e);
  prefetch_cavity_member(tables, e);
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    const std::uint32_t s = seeds[i];
    const unsigned* c = tables.nodes_of(s);
    const unsigned* nb = tables.neighbors_of(s);
    // The neighbours to test, in side order, with the side of the seed they lie across;
    // their rows and positions are asked for before the first test.
    std::uint32_t candidates[3];
    unsigned sides[3];
    unsigned count = 0;
    for (unsigned k = 0; k < 3; ++k) {
      const std::uint32_t f = nb[k];
      if (f == NONE || !stamps.test_and_mark(f)) continue;
      sides[count] = k;
      candidates[count++] = f;
      prefetch_for_read(tables.nodes_of(f));
    }
    // Their positions for the test, and their metrics for the growth, which measures them
    // first.
    for (unsigned j = 0; j < count; ++j) {
      const unsigned* t = tables.nodes_of(candidates[j]);
      for (unsigned k = 0; k < 3; ++k) {
        prefetch_for_read(tables.position(t[k]));
        if (!kernel.zero_metrics) prefetch_for_read(tables.metric(t[k]));
      }
    }
    for (unsigned j = 0; j < count; ++j) {
      const std::uint32_t f = candidates[j];
      const unsigned* t = tables.nodes_of(f);
      const unsigned k = sides[j];
      // The side shared with the seed is tested first: the point lies in the seed, so that
      // side is the one that usually rejects the neighbour.
      if (inside_from_side(tables, p, t, tol, far_side(t, c[NEXT[k]], c[PREV[k]]))) {
        seeds.push_back(f);
        prefetch_cavity_member(tables, f);
      }
    }
  }
}

void grow_cavity_T3(delaunay_mgr& kernel, std::uint32_t n, zorv::dense1D<unsigned>& cavity, double thr) {
  Delaunay_measure_T3& record = kernel.delaunay_work;
  if (kernel.zero_metrics && record.anisotropic) {
    grow_with(kernel, cavity, thr, euclidean_point_measure(record, kernel.pos.matrix, n));
    return;
  }
  grow_with(kernel, cavity, thr, cavity_point_measure(record, kernel.pos.matrix, kernel.metrics, n));
}

namespace {

template <class Measure>
void grow_with(delaunay_mgr& kernel, zorv::dense1D<unsigned>& cavity, double thr, const Measure& measure) {
  stamp_marks& stamps = kernel.stamps;
  stamps.next_stamp(1);
  for (std::size_t i = 0; i < cavity.size(); ++i) stamps.mark(cavity[i]);
  const kernel_tables tables(kernel);
  const hard_entity_marker& hard = kernel.hard_marks;
  // With no hard edge listed no side is hard: the hard nodes need no counting.
  const bool hard_check = kernel.hard_check_flag != 0 && hard.edge_set.size() != 0;
  Delaunay_measure_T3& record = kernel.delaunay_work;
  const measure_thresholds thresholds(thr);
  // The marks cover every element id and do not grow during the growth.
  stamp_marks::mark_type* marks = stamps.marks().data();
  const stamp_marks::mark_type stamp = stamps.stamp();
  std::uint64_t tests = 0, filtered = 0;
  // Past the limit the growth stops: the caller refuses such a cavity without looking at it.
  const std::size_t limit = kernel.cavity_limit;
  std::size_t size = cavity.size();
  for (std::size_t i = 0; i < size && size <= limit; ++i) {
    const unsigned* list = cavity.data();
    const std::uint32_t e = list[i];
    const unsigned* c = tables.nodes_of(e);
    const unsigned* nb = tables.neighbors_of(e);
    // One triangle ahead: the stamps and rows of the next cavity triangle's neighbours.
    if (i + 1 < size) {
      const unsigned* next = tables.neighbors_of(list[i + 1]);
      for (unsigned k = 0; k < 3; ++k) {
        if (next[k] == NONE) continue;
        prefetch_for_read(marks + next[k]);
        prefetch_for_read(tables.nodes_of(next[k]));
      }
    }
    unsigned h = 0;
    if (hard_check)
      for (unsigned k = 0; k < 3; ++k) h += is_hard_node(hard, c[k]) ? 1u : 0u;
    // The neighbours to measure, in side order: the stamp tests and the hard-edge tests
    // come first, so that the reads of the candidates' rows and of their far nodes'
    // positions and metrics are all under way before the first measure needs them.
    std::uint32_t candidates[3];
    unsigned count = 0;
    for (unsigned k = 0; k < 3; ++k) {
      const std::uint32_t f = nb[k];
      if (f == NONE || marks[f] == stamp) continue;
      marks[f] = stamp;
      if (h >= 2 && is_hard_edge(hard, c[NEXT[k]], c[PREV[k]])) {
        // Two hard nodes make one edge: once it is found, no other side can be hard.
        if (h == 2) h = 0;
        continue;
      }
      candidates[count++] = f;
      prefetch_for_read(tables.nodes_of(f));
    }
    for (unsigned j = 0; j < count; ++j) {
      const unsigned* t = tables.nodes_of(candidates[j]);
      for (unsigned k = 0; k < 3; ++k) {
        prefetch_for_read(tables.position(t[k]));
        if (Measure::READS_METRICS) prefetch_for_read(tables.metric(t[k]));
      }
    }
    for (unsigned j = 0; j < count; ++j) {
      const std::uint32_t f = candidates[j];
      const unsigned* t = tables.nodes_of(f);
      typename Measure::mapped_triangle mapped;
      const measure_side side = measure.side(record, t, thresholds, mapped);
      ++tests;
      if (side != measure_side::undecided) ++filtered;
      const bool joins = side == measure_side::undecided ? !(measure.value(record, t, mapped) > thr)  // NaN joins
                                                         : side == measure_side::joins;
      if (joins) {
        cavity.push_back(f);
        ++size;
        prefetch_cavity_member(tables, f);
      } else {
        prefetch_outside_triangle(tables, f);
      }
    }
  }
  insertion_statistics& statistics = thread_insertion_statistics();
  statistics.incircle_tests += tests;
  statistics.filtered_tests += filtered;
}

}  // namespace

insertion_statistics& thread_insertion_statistics() noexcept {
  thread_local insertion_statistics totals;
  return totals;
}

}  // namespace brindor
