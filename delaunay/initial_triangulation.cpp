// Kernel initialisation: the Delaunay triangulation of a node set inside an enclosing
// square, built incrementally.
//
// Method: the bounding box of the nodes is checked (finite, not flat), a square `factor`
// times its larger extent is covered by two triangles, a few random points on a square
// ring between the nodes and the square are inserted first (they spread the early
// triangles), and the nodes then go in one by one by cavity insertion, by chunks of 32
// consecutive list entries taken in a shuffled order (or in one pass in list order when the
// caller has put the list in its insertion order already). Failed nodes are retried with the
// relaxed tolerances and the widened fallback while the rounds make progress; those that
// still fail are marked in kernel_marks. Every random choice draws from the kernel's
// generator in a fixed order (ring points, chunk order, then the insertion fallbacks).
//
// The interruption check runs before every 10,000th node taken, counted over the whole
// call (ring points, chunks and retries together), so that a large node set can be
// interrupted whatever its chunking; once an interruption or an error is recorded, no
// further chunk or retry round starts.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <utility>

#include "delaunay/cavity.h"
#include "delaunay/delaunay_mgr.h"
#include "measures/shape_quality.h"
#include "mesh/element_ops.h"
#include "mesh/hard_entity_marker.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = store_ids::NONE;
// Unit and lines of the kernel's messages.
constexpr unsigned LINE_ILLEGAL_COORDINATES = 481;
constexpr unsigned LINE_ALIGNED_NODES = 486;
constexpr unsigned LINE_DEGENERATE_SQUARE = 501;
// Smallest quality of the square's two triangles.
constexpr double SQUARE_QUALITY_FLOOR = 1e-12;
// Lists shorter than this go in one pass, in list order.
constexpr std::size_t SMALL_LIST = 8;
// Nodes reserved beyond the list and the ring points (the four corners and one spare).
constexpr std::size_t EXTRA_NODES = 5;
constexpr double ZERO_METRIC[3] = {0.0, 0.0, 0.0};

// An error or the interruption is recorded: no further loop starts.
inline bool run_stopped(const task_T3& task) noexcept {
  return task.error_code() != 0 || task.warning_code() == INTERRUPTION_CODE;
}

void close_sub_task(task_T3_ref& sub) {
  if (sub && sub->current_bar()) sub->current_bar()->finish();
  sub = task_T3_ref();
}

// The triangle of node n's star (its triangles listed in `star`) whose corner at n opens
// towards node q, else the star's first triangle; NONE for an empty star. Only a start for
// a walk: the side tests are plain floating-point ones.
std::uint32_t star_triangle_towards(const delaunay_mgr& kernel, const zorv::dense1D<unsigned>& star, std::uint32_t n,
                                    std::uint32_t q) noexcept {
  if (star.empty()) return store_ids::NONE;
  const zorv::dense2D<double>& pos = kernel.pos.matrix;
  if (n >= pos.cols() || q >= pos.cols()) return star[0];
  const double* pn = pos.col(n);
  const double qx = pos(0, q) - pn[0], qy = pos(1, q) - pn[1];
  for (std::size_t i = 0; i < star.size(); ++i) {
    const unsigned* t = kernel.connectivity.matrix.col(star[i]);
    const unsigned j = t[0] == n ? 0 : t[1] == n ? 1 : 2;
    const double* a = pos.col(t[(j + 1) % 3]);
    const double* b = pos.col(t[(j + 2) % 3]);
    const double ax = a[0] - pn[0], ay = a[1] - pn[1];
    const double bx = b[0] - pn[0], by = b[1] - pn[1];
    if (ax * qy - ay * qx >= 0.0 && qx * by - qy * bx >= 0.0) return star[i];
  }
  return star[0];
}

// The insertion passes defer the stars' cube roots (nothing reads an element quality
// before they end) and finish them whichever way the passes end; within a deferral begun
// by the caller, they leave it to the caller.
class deferred_star_roots {
 public:
  explicit deferred_star_roots(delaunay_mgr& kernel) noexcept : kernel_(kernel), began_(!kernel.defer_star_qualities) {
    if (began_) begin_deferred_star_qualities_T3(kernel_);
  }
  ~deferred_star_roots() {
    if (began_) finish_deferred_star_qualities_T3(kernel_);
  }
  deferred_star_roots(const deferred_star_roots&) = delete;
  deferred_star_roots& operator=(const deferred_star_roots&) = delete;

 private:
  delaunay_mgr& kernel_;
  bool began_;
};

// The insertion loop shared by insert_nodes_counting and insert_nodes_with_interrupt.
std::uint64_t insert_range(delaunay_mgr& kernel, const std::uint32_t* first, const std::uint32_t* last, bool retry,
                           bool quadtree_flag, zorv::dense1D<unsigned>& failed, zorv::dense1D<unsigned>& cavity,
                           task_T3& task, insertion_counter& counter) {
  std::uint64_t star_sizes = 0;
  zorv::progress_bar* bar = task.current_bar().get();
  // With list hints, each node's location walks from the star of the node inserted just
  // before it, when that one went in: consecutive list entries are usually close.
  bool hinted = false;
  std::uint32_t previous = store_ids::NONE;
  for (const std::uint32_t* p = first; p != last; ++p) {
    if (counter.check_due() && task.interrupted()) break;
    ++counter.taken;
    kernel.location_hint = hinted ? star_triangle_towards(kernel, cavity, previous, *p) : store_ids::NONE;
    previous = *p;
    const bool inserted = insert_node_T3(kernel, *p, retry, quadtree_flag, cavity);
    hinted = inserted && kernel.list_hints;
    if (inserted)
      star_sizes += cavity.size();
    else
      failed.push_back(*p);
    counter.work += cavity.size() + 1;
    if (bar) ++bar->done;
  }
  kernel.location_hint = store_ids::NONE;
  return star_sizes;
}

}  // namespace

void bounding_box_of_nodes(const zorv::dense2D<double>& pos, const std::uint32_t* first, const std::uint32_t* last,
                           double* lower, double* upper) noexcept {
  const std::size_t rows = pos.rows();
  for (const std::uint32_t* p = first; p != last; ++p) {
    const double* c = pos.col(*p);
    for (std::size_t r = 0; r < rows; ++r) {
      const double x = c[r];
      // A value that is not a number replaces the lower bound and then stays, so that the
      // box shows it whatever the order of the nodes.
      if (!(x >= lower[r]) && !std::isnan(lower[r])) lower[r] = x;
      if (x > upper[r]) upper[r] = x;
    }
  }
}

std::uint64_t insert_nodes_counting(delaunay_mgr& kernel, const std::uint32_t* first, const std::uint32_t* last,
                                    bool retry, bool quadtree_flag, zorv::dense1D<unsigned>& failed,
                                    zorv::dense1D<unsigned>& cavity, task_T3& task, insertion_counter& counter) {
  return insert_range(kernel, first, last, retry, quadtree_flag, failed, cavity, task, counter);
}

void insert_nodes_with_interrupt(delaunay_mgr& kernel, const std::uint32_t* first, const std::uint32_t* last,
                                 bool retry, bool quadtree_flag, zorv::dense1D<unsigned>& failed,
                                 zorv::dense1D<unsigned>& cavity, task_T3& task, insertion_counter& counter) {
  (void)insert_range(kernel, first, last, retry, quadtree_flag, failed, cavity, task, counter);
}

void insert_nodes_in_chunks(delaunay_mgr& kernel, const zorv::dense1D<unsigned>& nodes, std::size_t chunk,
                            bool retry, zorv::dense1D<unsigned>& failed, zorv::dense1D<unsigned>& cavity,
                            task_T3& task, insertion_counter& counter) {
  const std::size_t n = nodes.size();
  if (n == 0) return;
  const std::uint32_t* ids = nodes.data();
  if (chunk >= n || n < SMALL_LIST) {
    (void)insert_nodes_counting(kernel, ids, ids + n, retry, true, failed, cavity, task, counter);
    return;
  }
  const std::size_t m = (n + chunk - 1) / chunk;
  zorv::dense1D<unsigned> order(m);
  for (std::size_t k = 0; k < m; ++k) order[k] = unsigned(k);
  for (std::size_t i = 1; i < m; ++i) {
    const std::size_t j = mt19937_next(kernel.generator) % (i + 1);
    if (j != i) std::swap(order[i], order[j]);
  }
  for (std::size_t k = 0; k < m && !run_stopped(task); ++k) {
    const std::size_t begin = std::size_t(order[k]) * chunk;
    const std::size_t end = std::min(begin + chunk, n);
    (void)insert_nodes_counting(kernel, ids + begin, ids + end, retry, true, failed, cavity, task, counter);
  }
}

double make_box_triangulation_T3(delaunay_mgr& kernel, const double lower[2], const double upper[2]) {
  kernel.box_corner_nodes.clear();
  const double corners[4][2] = {{lower[0], lower[1]}, {upper[0], lower[1]}, {upper[0], upper[1]}, {lower[0], upper[1]}};
  std::uint32_t c[4];
  for (int i = 0; i < 4; ++i) {
    c[i] = add_node_T3(kernel, corners[i], ZERO_METRIC);
    if (c[i] == NONE) throw std::bad_alloc();
    kernel.box_corner_nodes.push_back(c[i]);
  }
  const std::uint32_t n0[3] = {c[0], c[1], c[2]};
  const std::uint32_t n1[3] = {c[0], c[2], c[3]};
  const std::uint32_t t0 = new_element_T3(kernel, n0, store_ids::NO_SUBDOMAIN, 0.0);
  if (t0 == NONE) throw std::bad_alloc();
  const std::uint32_t t1 = new_element_T3(kernel, n1, store_ids::NO_SUBDOMAIN, 0.0);
  if (t1 == NONE) throw std::bad_alloc();
  // t0's side 1 (c2, c0) is t1's side 2 (c0, c2).
  unsigned* nb0 = kernel.neighbors.matrix.col(t0);
  unsigned* nb1 = kernel.neighbors.matrix.col(t1);
  nb0[0] = NONE;
  nb0[1] = t1;
  nb0[2] = NONE;
  nb1[0] = NONE;
  nb1[1] = NONE;
  nb1[2] = t0;
  kernel.node_element[c[0]] = t0;
  kernel.node_element[c[1]] = t0;
  kernel.node_element[c[2]] = t1;
  kernel.node_element[c[3]] = t1;
  return update_element_qualities_T3(kernel.shape_work, kernel.pos.matrix, kernel.metrics,
                                     kernel.connectivity.matrix, kernel.colors, kernel.qualities, false);
}

void add_random_square_points_T3(delaunay_mgr& kernel, const double centre[2], const double half[2],
                                 std::uint64_t n, zorv::dense1D<unsigned>& out) {
  if (n == 0) return;
  std::uint64_t m = std::uint64_t(std::floor(double(n) * 0.25 + 0.5));
  if (m < 1) m = 1;
  const std::uint64_t K = 2 * m;
  const std::uint64_t positions = 2 * K + 1;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint32_t draw_x = mt19937_next(kernel.generator);
    const std::uint32_t draw_y = mt19937_next(kernel.generator);
    const std::uint32_t draw_side = mt19937_next(kernel.generator);
    double offset[2];
    offset[0] = double(std::int64_t(draw_x % positions) - std::int64_t(K)) / double(2 * m) * half[0];
    offset[1] = double(std::int64_t(draw_y % positions) - std::int64_t(K)) / double(2 * m) * half[1];
    const unsigned b = draw_side & 1u;
    offset[b] = offset[b] < 0.0 ? -half[b] : half[b];
    const double p[2] = {centre[0] + offset[0], centre[1] + offset[1]};
    const std::uint32_t id = add_node_T3(kernel, p, ZERO_METRIC);
    if (id == NONE) throw std::bad_alloc();
    out.push_back(id);
  }
}

void init_delaunay_T3(delaunay_mgr& kernel, const zorv::dense1D<unsigned>& nodes, const double lower[2],
                      const double upper[2], double factor, std::uint64_t random_points, task_T3_ref task) {
  const std::uint32_t saved_flag = kernel.hard_check_flag;
  kernel.box_bounds[0] = lower[0];
  kernel.box_bounds[1] = lower[1];
  kernel.box_bounds[2] = upper[0];
  kernel.box_bounds[3] = upper[1];
  if (nodes.empty() || !task) return;

  const double dx = upper[0] - lower[0];
  const double dy = upper[1] - lower[1];
  const double dmax = std::max(dx, dy);
  const double dmin = std::min(dx, dy);
  const double half = dmax * 0.5 * factor;
  const double centre[2] = {0.5 * (lower[0] + upper[0]), 0.5 * (lower[1] + upper[1])};
  const double square_lo[2] = {centre[0] - half, centre[1] - half};
  const double square_hi[2] = {centre[0] + half, centre[1] + half};
  // A non-finite extent, or a square whose corners overflow, has no usable coordinates.
  const bool finite_square = std::isfinite(square_lo[0]) && std::isfinite(square_lo[1]) &&
                             std::isfinite(square_hi[0]) && std::isfinite(square_hi[1]);
  if (!std::isfinite(dx) || !std::isfinite(dy) || dmax == DBL_MAX || !finite_square) {
    task->record(status_id::illegal_coordinates, source_unit::delaunay_mgr, LINE_ILLEGAL_COORDINATES);
    return;
  }
  if (dmin == 0.0) {
    task->record(status_id::aligned_nodes, source_unit::delaunay_mgr, LINE_ALIGNED_NODES);
    return;
  }
  if (!(make_box_triangulation_T3(kernel, square_lo, square_hi) >= SQUARE_QUALITY_FLOOR)) {
    task->record(status_id::aligned_nodes, source_unit::delaunay_mgr, LINE_DEGENERATE_SQUARE);
    return;
  }

  const std::size_t N = nodes.size();
  task_T3_ref sub = task->add_sub_task(1.0, N);
  (void)kernel.locator.build_quadtree(square_lo, square_hi);
  const std::size_t room = std::size_t(random_points) + EXTRA_NODES + N;
  // A reservation that fails shows later as failed insertions, which are marked.
  (void)reserve_nodes_T3(kernel, room);
  (void)reserve_elements_T3(kernel, 2 * room);

  zorv::dense1D<unsigned> cavity_list;
  zorv::dense1D<unsigned> failed;
  insertion_counter counter;
  const deferred_star_roots deferred(kernel);

  // Random points on the ring, without hard-edge checks, retries or the quadtree; those
  // that fail leave the store.
  if (random_points > 0) {
    const double r = dmax * 0.25 * (factor + 1.0);
    const double radius[2] = {r, r};
    zorv::dense1D<unsigned> ring;
    add_random_square_points_T3(kernel, centre, radius, random_points, ring);
    kernel.hard_check_flag = 0;
    insert_nodes_with_interrupt(kernel, ring.data(), ring.data() + ring.size(), false, false, failed, cavity_list,
                                *sub, counter);
    if (!failed.empty()) remove_nodes_T3(kernel, failed.data(), failed.data() + failed.size());
    failed.clear();
  }

  // Main pass, respecting hard edges, every node going into the quadtree.
  kernel.hard_check_flag = 1;
  // A list already in its insertion order goes in one pass, unless the run has stopped
  // already, as no chunk would start then.
  if (!kernel.list_in_insertion_order)
    insert_nodes_in_chunks(kernel, nodes, INSERTION_CHUNK, false, failed, cavity_list, *sub, counter);
  else if (!run_stopped(*sub))
    (void)insert_nodes_counting(kernel, nodes.data(), nodes.data() + nodes.size(), false, true, failed, cavity_list,
                                *sub, counter);

  // Retry rounds with relaxed tolerances while they make progress.
  if (!failed.empty() && !sub->interrupted()) {
    kernel.hard_check_flag = 0;
    zorv::dense1D<unsigned> trying;
    while (!failed.empty() && !run_stopped(*sub)) {
      std::swap(trying, failed);
      failed.clear();
      insert_nodes_with_interrupt(kernel, trying.data(), trying.data() + trying.size(), true, true, failed,
                                  cavity_list, *sub, counter);
      if (failed.size() >= trying.size()) break;
    }
  }
  if (!failed.empty()) (void)mark_nodes(kernel.kernel_marks, failed);

  kernel.hard_check_flag = saved_flag;
  close_sub_task(sub);
}

}  // namespace brindor
