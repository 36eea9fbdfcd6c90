// The 2-d tree and the bucket grid of the candidates, and the cluster merge (see
// candidate_clusters.h).
#include "felmora/refinement/candidate_clusters.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "felmora/refinement/candidate_filter.h"
#include "measures/metric_length.h"
#include "measures/segment_tracing.h"
#include "mesh/point_location.h"

namespace durmont {

namespace {

using brindor::metric;

// Serves three purposes here: a missing child in the tree, an unknown background element, and an
// absorbed candidate in the marker array.
constexpr std::uint32_t NONE = brindor::store_ids::NONE;
constexpr double NO_CAP = brindor::LARGEST_DOUBLE;
// Rows of a tree node.
constexpr unsigned POINT = 0;
// The left subtree holds points strictly smaller on the node's axis, the right one those equal or
// larger. insert_points and box_query both depend on this split, with x at the root and the axis
// alternating at each level.
constexpr unsigned LEFT = 1;
constexpr unsigned RIGHT = 2;
// A cluster is valid while every term of its score is above this.
constexpr double TERM_FLOOR = 0.5;

// The background element holding p, walked to from the hint or, without one, from the
// element of the background node closest to p; NONE when the walk does not end inside.
std::uint32_t locate_from_hint(brindor::background_mesh_mgr& source, const double p[2], std::uint32_t hint) {
  if (source.locator == nullptr) return NONE;
  brindor::mesh_locator& loc = *source.locator;
  std::uint32_t e = hint;
  if (e == NONE) {
    const std::uint32_t near = loc.find_close_node(p);
    // The closest node may have no element recorded, in which case the entry read here can itself
    // be NONE; the test below covers that and the failed lookup together.
    e = near != NONE && near < loc.node_elements().size() ? loc.node_elements()[near] : NONE;
  }
  if (e == NONE) return NONE;
  return brindor::locate_point_T3(loc.positions(), loc.connectivity(), loc.neighbors(), p, e,
                                  brindor::EDGE_TOLERANCE, source.walk_draw) == brindor::locate_result::found
             ? e
             : NONE;
}

// The score term of a point at metric length L from the centre.
double score_term(double d2, double L) noexcept { return d2 / (L * L + d2); }

}  // namespace

// The tree keeps a pointer to the matrix and no coordinates of its own, so the matrix must stay
// alive and unchanged for as long as the tree is queried.
void reset_point_kd_tree(point_kd_tree& tree, const zorv::dense2D<double>& points) noexcept {
  tree.nodes.clear();
  tree.stack.clear();
  tree.points = &points;
}

// Each id descends from the root to the first empty child on its side. Ids outside the matrix are
// skipped, and the return value counts only the ids that were really added; running out of slots
// throws.
std::uint64_t insert_points(point_kd_tree& tree, const std::uint32_t* first, const std::uint32_t* last) {
  std::uint64_t inserted = 0;
  for (const std::uint32_t* it = first; it != last; ++it) {
    const std::uint32_t v = *it;
    if (tree.points == nullptr || v >= tree.points->cols()) continue;
    const unsigned values[3] = {v, NONE, NONE};
    const std::uint32_t slot = tree.nodes.pop_free_column(values);
    if (slot == NONE) throw std::bad_alloc();
    // The first node of an empty tree has no parent to be linked from.
    if (slot == point_kd_tree::ROOT) {
      ++inserted;
      continue;
    }
    const zorv::dense2D<double>& pts = *tree.points;
    zorv::dense2D<unsigned>& table = tree.nodes.matrix;
    std::uint32_t cur = point_kd_tree::ROOT;
    unsigned axis = 0;
    // Every node on the way holds a smaller slot than the new one.
    while (cur < slot) {
      unsigned* node = table.col(cur);
      // An id already in the tree has the same coordinates and so takes the same path down, which
      // means a repeat is certain to be met here; its new slot is then given back. Different ids
      // at equal coordinates both stay.
      const std::uint32_t id = node[POINT];
      if (id == v) {
        (void)tree.nodes.release_slot(slot);
        break;
      }
      // Ties go right. With A(0,0) as root, B(1,2) goes right of A because 0 <= 1 in x; C(2,1)
      // also goes right of A, then left of B, because 2 <= 1 fails in y.
      const unsigned side = pts(axis, id) <= pts(axis, v) ? RIGHT : LEFT;
      if (node[side] == NONE) {
        node[side] = slot;
        ++inserted;
        break;
      }
      cur = node[side];
      axis ^= 1u;
    }
  }
  return inserted;
}

// Appends to lengths and ids without clearing them. The traversal stack belongs to the tree, so
// one tree cannot serve two queries at the same time.
void box_query(point_kd_tree& tree, const double box[4], zorv::dense1D<double>& lengths, zorv::dense1D<unsigned>& ids) {
  if (tree.points == nullptr || tree.empty()) return;
  const zorv::dense2D<double>& pts = *tree.points;
  const zorv::dense2D<unsigned>& table = tree.nodes.matrix;
  zorv::dense1D<unsigned>& stack = tree.stack;
  stack.clear();
  stack.push_back(point_kd_tree::ROOT);
  stack.push_back(0);
  while (!stack.empty()) {
    // Entries are pushed as slot then axis, so the axis lies on top; each push below must keep
    // that order.
    const unsigned axis = stack[stack.size() - 1];
    const std::uint32_t slot = stack[stack.size() - 2];
    stack.resize(stack.size() - 2);
    const unsigned* node = table.col(slot);
    const std::uint32_t id = node[POINT];
    const double x = pts(axis, id);
    const double lo = box[axis];
    const double hi = box[axis + 2];
    const unsigned next = axis ^ 1u;
    // The right subtree is at least x on this axis and therefore beyond hi as well, so only the
    // left one can reach the box.
    if (x > hi) {
      if (node[LEFT] != NONE) {
        stack.push_back(node[LEFT]);
        stack.push_back(next);
      }
      continue;
    }
    if (lo <= x) {
      const double px = pts(0, id);
      const double py = pts(1, id);
      if (box[0] <= px && px <= box[2] && box[1] <= py && py <= box[3]) {
        // A placeholder that keeps lengths parallel to ids; neighbours_in_box overwrites it with
        // the metric length.
        lengths.push_back(0.0);
        ids.push_back(id);
      }
      // The left subtree is visited first: it is pushed last.
      if (node[RIGHT] != NONE) {
        stack.push_back(node[RIGHT]);
        stack.push_back(next);
      }
      if (node[LEFT] != NONE) {
        stack.push_back(node[LEFT]);
        stack.push_back(next);
      }
      continue;
    }
    // Here x lies below lo, and everything on the left is smaller still, so only the right subtree
    // is followed.
    if (node[RIGHT] != NONE) {
      stack.push_back(node[RIGHT]);
      stack.push_back(next);
    }
  }
}

namespace {

// The neighbours within metric length d among the points a box query returns.
template <class Query>
void neighbours_in_box(double d, double factor, const double p[2], const metric& M, const zorv::dense2D<double>& pts,
                       const zorv::dense2D<double>& metrics, Query query, zorv::dense1D<double>& lengths,
                       zorv::dense1D<unsigned>& ids) {
  // The box only preselects: a point outside it is never measured, so factor has to make the box
  // wide enough to cover metric length d. The exact test on L then drops the surplus.
  double lo[2], hi[2];
  metric_search_box(p, M, factor, lo, hi);
  const double box[4] = {lo[0], lo[1], hi[0], hi[1]};
  query(box);
  // Survivors are compacted in place. kept never passes i, so no entry is overwritten before it
  // has been read.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::uint32_t j = ids[i];
    const double* mj = metrics.col(j);
    if (is_zero_metric(mj)) continue;
    const double e[2] = {pts(0, j) - p[0], pts(1, j) - p[1]};
    const double L = brindor::metric_length(e, M, metric(mj[0], mj[1], mj[2]), false);
    if (!(L <= d)) continue;
    lengths[kept] = L;
    ids[kept] = j;
    ++kept;
  }
  lengths.resize(kept);
  ids.resize(kept);
}

// The cell of coordinate v on an axis of n cells from o: clamped to [0, n - 1].
std::size_t cell_of(double v, double o, double cell, std::size_t n) noexcept {
  // With o = 0, cell = 2 and n = 4, v = 5 gives t = 2.5 and cell 2, v = 9 is clamped to 3 and v =
  // -1 to 0. The negated test also sends NaN to 0, and both clamps come before the cast, which is
  // undefined for values out of range.
  const double t = (v - o) / cell;
  if (!(t > 0.0)) return 0;
  if (t >= static_cast<double>(n - 1)) return n - 1;
  return static_cast<std::size_t>(t);
}

// Grid cells are at most this many per point (and a few more for tiny sets).
constexpr std::size_t CELLS_PER_POINT = 2;
constexpr std::size_t SPARE_CELLS = 16;

}  // namespace

// The outputs are cleared first, so an empty tree yields no neighbours. The point p itself is
// returned when it is in the tree with a nonzero metric; callers that do not want it must filter
// it out.
void metric_neighbours(double d, double factor, const double p[2], const metric& M,
                       const zorv::dense2D<double>& metrics, point_kd_tree& tree, zorv::dense1D<double>& lengths,
                       zorv::dense1D<unsigned>& ids) {
  lengths.clear();
  ids.clear();
  if (tree.points == nullptr || tree.empty()) return;
  neighbours_in_box(d, factor, p, M, *tree.points, metrics, [&](const double box[4]) { box_query(tree, box, lengths, ids); },
                    lengths, ids);
}

// Same result set as the tree version, but possibly in another order.
void metric_neighbours(double d, double factor, const double p[2], const metric& M,
                       const zorv::dense2D<double>& metrics, const point_grid& grid, zorv::dense1D<double>& lengths,
                       zorv::dense1D<unsigned>& ids) {
  lengths.clear();
  ids.clear();
  if (grid.points == nullptr || grid.items.empty()) return;
  neighbours_in_box(d, factor, p, M, *grid.points, metrics,
                    [&](const double box[4]) { grid_box_query(grid, box, lengths, ids); }, lengths, ids);
}

// Returns false when a coordinate or the extent is not finite, leaving a grid that answers queries
// with nothing; the caller then has to use the tree. An empty point set counts as success.
bool build_point_grid(point_grid& grid, const zorv::dense2D<double>& points, const zorv::dense2D<double>& metrics,
                      double factor) {
  // Set again only at the very end, so a build that stops halfway never looks usable to a query.
  grid.points = nullptr;
  grid.nx = grid.ny = 0;
  grid.items.clear();
  grid.start.clear();
  const std::size_t n = points.cols();
  if (n == 0) return true;
  double xmin = points(0, 0), xmax = xmin, ymin = points(1, 0), ymax = ymin;
  grid.widths.clear();
  if (!grid.widths.reserve(n)) throw std::bad_alloc();
  for (std::size_t i = 0; i < n; ++i) {
    const double x = points(0, i), y = points(1, i);
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    xmin = std::min(xmin, x);
    xmax = std::max(xmax, x);
    ymin = std::min(ymin, y);
    ymax = std::max(ymax, y);
    const double* m = metrics.col(i);
    double lo[2], hi[2];
    metric_search_box(points.col(i), metric(m[0], m[1], m[2]), factor, lo, hi);
    const double w = std::max(hi[0] - lo[0], hi[1] - lo[1]);
    // A zero or non-finite width says nothing useful about the cell size and is left out of the
    // median; the point itself is still put in the grid.
    if (w > 0.0 && std::isfinite(w)) grid.widths.push_back(w);
  }
  const double extent = std::max(xmax - xmin, ymax - ymin);
  if (!std::isfinite(extent)) return false;
  double cell = 0.0;
  if (!grid.widths.empty()) {
    // The cell size is the median search-box width, the upper one for an even count: widths 1, 2,
    // 8, 9 give 8. A few huge or tiny boxes therefore hardly affect it.
    double* mid = grid.widths.data() + grid.widths.size() / 2;
    std::nth_element(grid.widths.data(), mid, grid.widths.data() + grid.widths.size());
    cell = *mid;
  }
  const std::size_t most = CELLS_PER_POINT * n + SPARE_CELLS;
  // Without a usable width, the extent is divided by the root of the count: 100 points over an
  // extent of 50 get cells of 5. Coincident points get 1.0, since a cell of zero would break the
  // divisions below.
  if (!(cell > 0.0)) cell = extent > 0.0 ? extent / std::sqrt(static_cast<double>(n)) : 1.0;
  for (;;) {
    // The product is compared in floating point, before any conversion to an integer that could
    // overflow. For 10 points the limit is 36 cells: a 100 by 100 extent with cell 1 needs 101 *
    // 101, and doubling stops at cell 32 with 4 * 4.
    const double cx = std::floor((xmax - xmin) / cell) + 1.0;
    const double cy = std::floor((ymax - ymin) / cell) + 1.0;
    if (cx * cy <= static_cast<double>(most)) {
      grid.nx = static_cast<std::size_t>(cx);
      grid.ny = static_cast<std::size_t>(cy);
      break;
    }
    cell *= 2.0;
  }
  grid.x0 = xmin;
  grid.y0 = ymin;
  grid.cell = cell;
  const std::size_t cells = grid.nx * grid.ny;
  if (!grid.start.resize(cells + 1, 0u) || !grid.items.resize(n)) throw std::bad_alloc();
  auto cell_index = [&](std::size_t i) {
    return cell_of(points(1, i), grid.y0, cell, grid.ny) * grid.nx + cell_of(points(0, i), grid.x0, cell, grid.nx);
  };
  // A counting sort by cell. Counts are stored one place ahead, so that the running sum turns
  // start[c] into the first item of cell c and start[cells] into n.
  for (std::size_t i = 0; i < n; ++i) ++grid.start[cell_index(i) + 1];
  for (std::size_t c = 0; c < cells; ++c) grid.start[c + 1] += grid.start[c];
  // The counts become insertion cursors one cell ahead, then the start offsets again.
  for (std::size_t i = 0; i < n; ++i) grid.items[grid.start[cell_index(i)]++] = static_cast<unsigned>(i);
  // Counts 2, 0, 1 give offsets 0, 2, 2, 3; placing the items turns them into 2, 2, 3, 3, and this
  // shift restores 0, 2, 2, 3. It must run downwards so that each entry is read before it is
  // replaced.
  for (std::size_t c = cells; c > 0; --c) grid.start[c] = grid.start[c - 1];
  grid.start[0] = 0;
  grid.points = &points;
  return true;
}

void grid_box_query(const point_grid& grid, const double box[4], zorv::dense1D<double>& lengths,
                    zorv::dense1D<unsigned>& ids) {
  if (grid.points == nullptr || grid.items.empty()) return;
  for (unsigned k = 0; k < 4; ++k)
    if (box[k] != box[k]) return;  // no point lies in a box with a NaN side
  const zorv::dense2D<double>& pts = *grid.points;
  // Points were assigned with the same clamped cell_of, so any point inside the box lies in this
  // range of cells. A box wholly outside the grid still visits border cells, where the coordinate
  // test rejects the points.
  const std::size_t ix0 = cell_of(box[0], grid.x0, grid.cell, grid.nx);
  const std::size_t ix1 = cell_of(box[2], grid.x0, grid.cell, grid.nx);
  const std::size_t iy0 = cell_of(box[1], grid.y0, grid.cell, grid.ny);
  const std::size_t iy1 = cell_of(box[3], grid.y0, grid.cell, grid.ny);
  for (std::size_t iy = iy0; iy <= iy1; ++iy)
    for (std::size_t c = iy * grid.nx + ix0; c <= iy * grid.nx + ix1; ++c)
      for (unsigned t = grid.start[c]; t < grid.start[c + 1]; ++t) {
        const std::uint32_t id = grid.items[t];
        const double px = pts(0, id);
        const double py = pts(1, id);
        if (box[0] <= px && px <= box[2] && box[1] <= py && py <= box[3]) {
          lengths.push_back(0.0);
          ids.push_back(id);
        }
      }
}

void cluster_score_T3(quad_refiner& r, const zorv::dense2D<double>& positions, const zorv::dense2D<double>& metrics,
                      double d2, const double p[2], const metric& M, const unsigned* members, std::uint32_t k,
                      double& score, double centre[2], metric& centre_metric, std::uint32_t& hint) {
  score = 0.0;
  double sx = p[0], sy = p[1];
  for (std::uint32_t i = 0; i < k; ++i) {
    sx += positions(0, members[i]);
    sy += positions(1, members[i]);
  }
  const double count = double(k) + 1.0;
  centre[0] = sx / count;
  centre[1] = sy / count;
  brindor::background_mesh_mgr& source = r.sources->background_metric_source();
  if (!brindor::background_metric_T3(source, centre, hint, centre_metric)) return;

  // The points' background elements serve the traced lengths only.
  const bool direct = source.direct_mode || source.locator == nullptr;
  // The hint belongs to the centre, which lies near p, so it serves as the start of the walk to
  // p's element too.
  const std::uint32_t ep = direct ? NONE : locate_from_hint(source, p, hint);
  double L0 = 0.0;
  if (!brindor::segment_metric_length_T3(source, centre, hint, centre_metric, p, ep, M, L0)) return;
  double sum = score_term(d2, L0);
  if (!(sum > TERM_FLOOR)) return;
  for (std::uint32_t i = 0; i < k; ++i) {
    const std::uint32_t j = members[i];
    const double q[2] = {positions(0, j), positions(1, j)};
    const double* mj = metrics.col(j);
    const metric Mq(mj[0], mj[1], mj[2]);
    double L = 0.0;
    if (direct) {
      const double e[2] = {q[0] - centre[0], q[1] - centre[1]};
      L = brindor::metric_length(e, centre_metric, Mq, false);
    } else {
      const std::uint32_t eq = locate_from_hint(source, q, hint);
      // Tracing starts from the centre's element. If the hint has none, a robust search is tried,
      // and if that also leaves NONE the segment is sampled instead of traced.
      std::uint32_t ec = hint;
      if (ec == NONE)
        (void)brindor::locate_point_robust_T3(*source.locator, centre, ec, brindor::EDGE_TOLERANCE, false,
                                              source.walk_draw);
      const bool traced = ec == NONE
                              ? brindor::sample_segment_T3(source, centre, q, NONE, centre_metric, Mq, NO_CAP)
                              : brindor::trace_segment_from_element_T3(source, centre, ec, centre_metric, q, eq, Mq,
                                                                       NO_CAP);
      if (!traced) return;
      L = brindor::traced_length(source);
    }
    const double s = score_term(d2, L);
    if (!(s > TERM_FLOOR)) return;
    sum += s;
  }
  score = sum;
}

// Greedy merge in index order: each candidate not yet absorbed looks for the best cluster among
// its nearest neighbours and writes one output column. On return positions and metrics hold the
// merged candidates, and their former contents are in the refiner's work matrices.
void merge_candidate_clusters_T3(quad_refiner& r, zorv::dense2D<double>& positions, zorv::dense2D<double>& metrics,
                                 double d) {
  const std::size_t n = positions.cols();
  if (n == 0) return;
  zorv::dense1D<unsigned>& marker = r.cluster_markers;
  if (!marker.resize(n)) throw std::bad_alloc();
  // marker first holds a shuffled insertion order for the tree. Afterwards it is indexed by
  // candidate, and only whether an entry is NONE still matters.
  for (std::size_t i = 0; i < n; ++i) marker[i] = static_cast<unsigned>(i);
  for (std::size_t i = 1; i < n; ++i) {
    // The draws are made even when the grid answers the queries, so the generator advances by n -
    // 1 draws on either path; skipping them would change the random numbers of whatever uses it
    // next.
    const std::size_t j = brindor::mt19937_next(r.generator) % (i + 1);
    if (j != i) std::swap(marker[i], marker[j]);
  }
  // The neighbour sets, not their order, decide the merge (members are sorted by length
  // and id): the bucket grid answers them, the 2-d tree where the grid cannot be built.
  const bool gridded = build_point_grid(r.cluster_grid, positions, metrics, CLUSTER_BOX_FACTOR);
  reset_point_kd_tree(r.kd_tree, positions);
  if (!gridded) (void)insert_points(r.kd_tree, marker.data(), marker.data() + n);
  // From here on an entry of NONE marks an absorbed candidate.
  zorv::dense2D<double>& out_points = r.merged_points;
  // Results go to separate matrices because later candidates still read the original positions and
  // metrics.
  zorv::dense2D<double>& out_metrics = r.merged_metrics;
  // One column per candidate not absorbed before its turn (at most n), cut to their count
  // at the end.
  if (!out_points.resize(2, 0) || !out_metrics.resize(3, 0) || !out_points.resize(2, n) ||
      !out_metrics.resize(3, n))
    throw std::bad_alloc();
  std::size_t c = 0;
  const double d2 = d * d;
  zorv::dense1D<double>& lengths = r.neighbour_lengths;
  zorv::dense1D<unsigned>& ids = r.neighbour_ids;
  zorv::dense1D<unsigned>& order = r.neighbour_order;
  zorv::dense1D<unsigned>& members = r.cluster_members;
  for (std::size_t i = 0; i < n; ++i) {
    if (marker[i] == NONE) continue;
    const double p[2] = {positions(0, i), positions(1, i)};
    const double* mi = metrics.col(i);
    const metric M(mi[0], mi[1], mi[2]);
    if (gridded)
      metric_neighbours(d, CLUSTER_BOX_FACTOR, p, M, metrics, r.cluster_grid, lengths, ids);
    else
      metric_neighbours(d, CLUSTER_BOX_FACTOR, p, M, metrics, r.kd_tree, lengths, ids);
    if (!order.resize(ids.size())) throw std::bad_alloc();
    for (std::size_t t = 0; t < ids.size(); ++t) order[t] = static_cast<unsigned>(t);
    // Sorting a permutation keeps lengths and ids paired, and the tie-break on the id makes the
    // order independent of which structure answered.
    std::sort(order.begin(), order.end(), [&](unsigned a, unsigned b) {
      return lengths[a] < lengths[b] || (lengths[a] == lengths[b] && ids[a] < ids[b]);
    });
    members.clear();
    // The candidate finds itself at length 0. It is excluded by id, not by length, so other
    // candidates at the same place remain members.
    for (std::size_t t = 0; t < order.size(); ++t)
      if (ids[order[t]] != i) members.push_back(ids[order[t]]);
    // Only the run of nearest members before the first absorbed one is usable; free members
    // farther out are not considered, since clusters are always prefixes of this list.
    std::uint32_t m = 0;
    while (m < members.size() && marker[members[m]] != NONE) ++m;

    double best_centre[2] = {p[0], p[1]};
    metric best_metric = M;
    std::uint32_t best_k = 0;
    // A candidate alone scores 1: it is its own centre, with L = 0. A cluster has to beat that.
    double best_score = 1.0;
    std::uint32_t hint = NONE;
    for (std::uint32_t k = 1; k <= m; ++k) {
      double score = 0.0;
      double centre[2];
      metric centre_metric;
      cluster_score_T3(r, positions, metrics, d2, p, M, members.data(), k, score, centre, centre_metric, hint);
      // The search ends at the first size that does not improve the score, even if a larger
      // cluster might. A failed evaluation scores 0 and ends it as well.
      if (!(score > best_score)) break;
      best_score = score;
      best_k = k;
      best_centre[0] = centre[0];
      best_centre[1] = centre[1];
      best_metric = centre_metric;
    }
    // The share is measured against k + 1, the score if every point lay at the centre. Below it
    // the candidate still moves to the best centre, but nobody is absorbed and the members keep
    // their own turns.
    if (best_k >= 1 && best_score > CLUSTER_ABSORB_SHARE * (double(best_k) + 1.0)) {
      marker[i] = NONE;
      for (std::uint32_t t = 0; t < best_k; ++t) marker[members[t]] = NONE;
    }
    out_points(0, c) = best_centre[0];
    out_points(1, c) = best_centre[1];
    out_metrics(0, c) = best_metric.m11;
    out_metrics(1, c) = best_metric.m12;
    out_metrics(2, c) = best_metric.m22;
    ++c;
  }
  if (!out_points.resize(2, c) || !out_metrics.resize(3, c)) throw std::bad_alloc();
  // Must come after the last query, because the grid and the tree point at positions itself; both
  // have to be rebuilt before they are used again.
  std::swap(positions, out_points);
  std::swap(metrics, out_metrics);
}

}  // namespace durmont
