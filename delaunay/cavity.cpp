// Point insertion by cavities: location of the seeds, growth of the Delaunay cavity in the
// metric, the retry chain with relaxed tolerances and the widened fallback, and the star
// commit (see cavity.h for the method).
#include "delaunay/cavity.h"

#include <cmath>
#include <cstring>
#include <new>

#include "delaunay/delaunay_mgr.h"
#include "mesh/hard_entity_marker.h"
#include "mesh/patch_commit.h"
#include "mesh/point_location.h"
#include "mesh/topology.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = store_ids::NONE;
constexpr unsigned NEXT[3] = {1, 2, 0};
constexpr unsigned PREV[3] = {2, 0, 1};

// The first walk edge given to the inside tests of the seed search: the answer "inside"
// does not depend on it.
constexpr unsigned SEED_TEST_FIRST_EDGE = 0;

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

// Grows, corrects and commits a cavity whose seeds are in the list.
bool grow_correct_commit(delaunay_mgr& kernel, std::uint32_t n, double thr, zorv::dense1D<unsigned>& cavity) {
  grow_cavity_T3(kernel, n, cavity, thr);
  cavity_record& record = kernel.cavity;
  correct_cavity_T3(kernel, n, cavity, STAR_TOLERANCE, record);
  if (record.elements.empty()) return false;
  if (!commit_star_T3(kernel, record.elements, record.boundary, n, record.qualities)) return false;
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
  return grow_correct_commit(kernel, n, FALLBACK_THRESHOLD, cavity);
}

}  // namespace

double cavity_delaunay_measure_T3(Delaunay_measure_T3& record, const zorv::dense2D<double>& pos,
                                  const zorv::dense2D<double>& metrics, const std::uint32_t tri[3],
                                  std::uint32_t point) noexcept {
  const double* mp = metrics.col(point);
  const double* m0 = metrics.col(tri[0]);
  const double* m1 = metrics.col(tri[1]);
  const double* m2 = metrics.col(tri[2]);
  constexpr std::size_t METRIC_BYTES = 3 * sizeof(double);
  if (!record.anisotropic || std::memcmp(mp, m0, METRIC_BYTES) != 0 || std::memcmp(mp, m1, METRIC_BYTES) != 0 ||
      std::memcmp(mp, m2, METRIC_BYTES) != 0)
    return record(pos, tri, point, metrics);
  // One metric for the four nodes: the four ratios of the measure are the same value r,
  // so it is computed once and combined as the measure combines the four.
  set_delaunay_vectors(record, pos, tri, point);
  (void)transform_by_metric_T3(record, mp);
  const double r = incircle_ratio(record.order, &record.transformed[0][0], 3);
  if (!(r < LARGEST_DOUBLE)) return LARGEST_DOUBLE;  // no radius, an overflow, not a number
  double q = r;
  for (int corner = 0; corner < 3; ++corner) {
    q = q * r;
    if (q > LARGEST_DOUBLE) q = LARGEST_DOUBLE;
    if (q >= LARGEST_DOUBLE) return q;
  }
  return std::sqrt(std::sqrt(q));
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
    // Located, but the cavity was refused: widen the seeds.
    if (!ok && !cavity.empty()) ok = insert_by_widened_seeds(kernel, n, t, cavity);
  }
  if (ok && quadtree_flag) (void)kernel.locator.quadtree.insert(n);
  return ok;
}

bool insert_node_by_cavity_T3(delaunay_mgr& kernel, std::uint32_t n, double tol, double thr,
                              zorv::dense1D<unsigned>& cavity) {
  locate_insertion_seeds_T3(kernel, n, tol, cavity);
  if (cavity.empty()) return false;
  return grow_correct_commit(kernel, n, thr, cavity);
}

void locate_insertion_seeds_T3(delaunay_mgr& kernel, std::uint32_t n, double tol, zorv::dense1D<unsigned>& seeds) {
  seeds.clear();
  const double* pn = kernel.pos.matrix.col(n);
  const double p[2] = {pn[0], pn[1]};
  const std::uint32_t start = kernel.locator.find_close_node(p);
  if (start == NONE || start >= kernel.node_element.size()) return;
  std::uint32_t e = kernel.node_element[start];
  if (e == NONE) return;
  const zorv::dense2D<double>& pos = kernel.pos.matrix;
  const zorv::dense2D<unsigned>& conn = kernel.connectivity.matrix;
  const zorv::dense2D<unsigned>& neigh = kernel.neighbors.matrix;
  if (locate_point_T3(pos, conn, neigh, p, e, tol, kernel.walk_draw) != locate_result::found) return;
  stamp_marks& stamps = kernel.stamps;
  stamps.next_stamp(1);
  stamps.mark(e);
  seeds.push_back(e);
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    const unsigned* nb = neigh.col(seeds[i]);
    for (unsigned k = 0; k < 3; ++k) {
      const std::uint32_t f = nb[k];
      if (f == NONE || !stamps.test_and_mark(f)) continue;
      if (find_exit_edge_T3(pos, p, conn.col(f), tol, SEED_TEST_FIRST_EDGE) == EXIT_EDGE_INSIDE) seeds.push_back(f);
    }
  }
}

void grow_cavity_T3(delaunay_mgr& kernel, std::uint32_t n, zorv::dense1D<unsigned>& cavity, double thr) {
  stamp_marks& stamps = kernel.stamps;
  stamps.next_stamp(1);
  for (std::size_t i = 0; i < cavity.size(); ++i) stamps.mark(cavity[i]);
  const zorv::dense2D<double>& pos = kernel.pos.matrix;
  const zorv::dense2D<double>& metrics = kernel.metrics;
  const zorv::dense2D<unsigned>& conn = kernel.connectivity.matrix;
  const zorv::dense2D<unsigned>& neigh = kernel.neighbors.matrix;
  const hard_entity_marker& hard = kernel.hard_marks;
  const bool hard_check = kernel.hard_check_flag != 0;
  for (std::size_t i = 0; i < cavity.size(); ++i) {
    const std::uint32_t e = cavity[i];
    const unsigned* c = conn.col(e);
    const unsigned* nb = neigh.col(e);
    unsigned h = 0;
    if (hard_check)
      for (unsigned k = 0; k < 3; ++k) h += is_hard_node(hard, c[k]) ? 1u : 0u;
    for (unsigned k = 0; k < 3; ++k) {
      const std::uint32_t f = nb[k];
      if (f == NONE || !stamps.test_and_mark(f)) continue;
      if (h >= 2 && is_hard_edge(hard, c[NEXT[k]], c[PREV[k]])) {
        // Two hard nodes make one edge: once it is found, no other side can be hard.
        if (h == 2) h = 0;
        continue;
      }
      const double d = cavity_delaunay_measure_T3(kernel.delaunay_work, pos, metrics, conn.col(f), n);
      if (!(d > thr)) cavity.push_back(f);  // a measure that is not a number joins
    }
  }
}

}  // namespace brindor
