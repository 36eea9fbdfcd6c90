// The Delaunay kernel of the internal triangle mesher: `delaunay_mgr`, the base of the
// triangle engine `Delaunay_T3`, which is a triangle mesh store together with everything
// the kernel needs to insert nodes (the Delaunay measure record, the hard-edge switch, the
// enclosing box, the kernel's point locator with its node quadtree, the cavity record, the
// generator and the walk draws, the background mesh arrays), and the kernel's operations
// on it: initial triangulation, point insertion by cavities and cavity correction
// (delaunay/cavity.h), sub-domain colouring and the convex hull of a point cloud.
//
// The kernel changes the mesh only through the store's element operations and the star
// commit, so every invariant of the store holds between two operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "brindor/task_mgr.h"
#include "delaunay/cavity.h"
#include "felmora/triangle_mesher_records.h"
#include "measures/delaunay_measure.h"
#include "mesh/mesh_locator.h"
#include "mesh/mesh_store.h"
#include "mesh/pooled_dense2d.h"
#include "mesh/random.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// The task manager of the triangle mesher's runs.
using task_T3 = zorv::task_mgr<durmont::mesher>;
using task_T3_ref = zorv::Ptr<task_T3>;

// A background mesh of the triangle engine: its nodes, triangles and metrics, and a point
// locator with its own node quadtree over them.
struct background_mesh_T3 {
  pooled_dense2D<double, 2> pos;             // 2 x nodes
  pooled_dense2D<unsigned, 3> connectivity;  // 3 x triangles
  pooled_dense2D<unsigned, 3> neighbors;     // 3 x triangles
  zorv::dense1D<unsigned> node_element;
  zorv::dense1D<unsigned> element_filter;
  zorv::dense2D<double> metrics;  // 3 x nodes
  mesh_locator locator;

  // Throws std::bad_alloc when memory runs out.
  background_mesh_T3() : locator(pos.matrix, connectivity.matrix, neighbors.matrix, node_element) {}
  background_mesh_T3(const background_mesh_T3&) = delete;
  background_mesh_T3& operator=(const background_mesh_T3&) = delete;

  // Every array and the locator's tree emptied (storage kept).
  void clear();
};

// A cavity_limit that limits nothing.
inline constexpr std::size_t NO_CAVITY_LIMIT = static_cast<std::size_t>(-1);

// The cavity limit of the refinement's insertions. Front insertions into an ordinary mesh
// remove tens of triangles; the largest cavity of the benchmark meshes (isotropic, graded
// and anisotropic fields, up to 10^6 elements) holds about 300. A cavity past this limit
// arises where the triangles are needles in the metric at the new node, so that their
// circumscribed ellipses span a large share of the mesh. Such a candidate is refused like
// any node that cannot be inserted: one insertion's work stays bounded, and a run on such
// a field is linear in the candidates it tries.
inline constexpr std::size_t REFINEMENT_CAVITY_LIMIT = 4096;

class delaunay_mgr : public mesh_store_T3 {
 public:
  // Box corners of an empty kernel.
  static constexpr std::size_t BOX_CORNERS = 4;

  Delaunay_measure_T3 delaunay_work{true};  // anisotropic in-circle test
  // Non-zero: cavity growth and correction respect the hard nodes and edges of hard_marks.
  std::uint32_t hard_check_flag = 0;
  // The most triangles a cavity may hold: a growth that passes it stops, and the insertion
  // fails with the mesh unchanged, as when the corrected cavity is empty. The refinement
  // sets REFINEMENT_CAVITY_LIMIT for its insertions; every other caller has no limit.
  std::size_t cavity_limit = NO_CAVITY_LIMIT;
  // The corners of the enclosing square: lower-left, lower-right, upper-right, upper-left.
  zorv::dense1D<unsigned> box_corner_nodes;
  // The box handed to the kernel initialisation: lower x, y, then upper x, y.
  double box_bounds[4] = {0.0, 0.0, 0.0, 0.0};
  // Point location over the store's own tables, with the kernel's node quadtree.
  mesh_locator locator;
  cavity_record cavity;
  // Kernel initialisation and the insertion fallback draw from it; seeded with 1.
  mt19937_engine generator;
  // The point-location walks draw from it, so they never advance `generator`.
  edge_draw walk_draw;
  // A live triangle near the next node to insert, or NONE: with `list_hints` set, the
  // node-list insertion sets it to the star of the node it has just inserted (the list's
  // next node is usually close), and the next location walks from it instead of from the
  // quadtree's close node. The point-cloud driver sets `list_hints` for its triangulation.
  std::uint32_t location_hint = 0xFFFFFFFFu;
  bool list_hints = false;
  // Set while every node carries the zero metric, bit for bit (the point-cloud driver's
  // triangulation, which checks it): the cavity growth and correction then take their
  // Euclidean forms, which give the generic forms' bits without reading the metrics.
  bool zero_metrics = false;
  // Set when the node list given to the initialisation is already in its insertion order
  // (the point-cloud driver's rounds, delaunay/insertion_order.h): it then goes in one pass
  // in list order instead of by chunks in a shuffled order.
  bool list_in_insertion_order = false;
  // Set by begin_deferred_star_qualities_T3 (delaunay/cavity.h): the stars committed keep a
  // one-metric triangle's quality as the negated cube it is the root of, elements of a tag
  // from `deferred_from_tag` on, until finish_deferred_star_qualities_T3 takes the roots.
  bool defer_star_qualities = false;
  store_ids::tag_type deferred_from_tag = 0;
  background_mesh_T3 background;
  // Scratch of the insertion fallback (the seeds whose balls widen the cavity).
  zorv::dense1D<unsigned> work_seeds;

  // Throws std::bad_alloc when memory runs out.
  delaunay_mgr();
  delaunay_mgr(const delaunay_mgr&) = delete;
  delaunay_mgr& operator=(const delaunay_mgr&) = delete;
  ~delaunay_mgr() = default;

  const zorv::dense2D<double>& positions() const noexcept { return pos.matrix; }
  const zorv::dense2D<unsigned>& triangles() const noexcept { return connectivity.matrix; }
  const zorv::dense2D<unsigned>& adjacency() const noexcept { return neighbors.matrix; }
};

// Clears everything past the mesh store so that a run starts fresh (the generator seeded
// with 1 again, the walk draws renewed from it, the locator's tree, the cavity record and
// the background arrays emptied); the store itself is left to clear_mesh_store_T3.
void clear_kernel_T3(delaunay_mgr& kernel);

// Room for n node slots in the store and for the cells the kernel's quadtree needs for n
// nodes; the result is that of the cell reservation (false when memory runs out).
bool reserve_nodes_T3(delaunay_mgr& kernel, std::size_t n) noexcept;

// The kernel's node removal: n leaves the locator's quadtree, then the store frees it.
void remove_node_T3(delaunay_mgr& kernel, std::uint32_t n);
// The same for every id of [first, last); the store part is all or nothing on memory
// failure (std::bad_alloc).
void remove_nodes_T3(delaunay_mgr& kernel, const std::uint32_t* first, const std::uint32_t* last);

// ---- initial triangulation (delaunay/initial_triangulation.cpp) ----

// Chunk size of the main insertion pass and the number of insertions between two
// interruption checks.
inline constexpr std::size_t INSERTION_CHUNK = 32;
inline constexpr std::uint64_t INTERRUPT_PERIOD = 10000;

// Triangles made or met by the insertions since the last interruption check after which
// the next node is checked whatever its number: with ordinary stars (tens of triangles)
// INTERRUPT_PERIOD nodes stay far below it, while insertions into needles in the metric,
// whose cavities reach tens of thousands of triangles and cost about a microsecond each
// with their correction, still answer an interruption well within a second.
inline constexpr std::uint64_t INTERRUPT_WORK = std::uint64_t(1) << 19;

// The number of nodes taken by the insertion loops of one kernel call: it runs across
// chunks and loops, so the interruption check fires once per INTERRUPT_PERIOD nodes
// whatever the chunking, or earlier once the insertions since the last check have done
// INTERRUPT_WORK work.
struct insertion_counter {
  std::uint64_t taken = 0;
  std::uint64_t work = 0;  // since the last check

  // Whether the node about to be taken is checked; a check restarts the work count.
  bool check_due() noexcept {
    if (taken % INTERRUPT_PERIOD != INTERRUPT_PERIOD - 1 && work < INTERRUPT_WORK) return false;
    work = 0;
    return true;
  }
};

// Triangulates the listed nodes (already in the store, without element) inside a square
// `factor` times the larger extent of the box [lower, upper], with `random_points` extra
// nodes scattered on a ring between the nodes and the square. Codes go through the task:
// -102 at 481 (a box extent not finite), -106 at 486 (zero extent) and 501 (a degenerate
// square). Nodes that cannot be inserted are marked in kernel_marks. An empty list (or a
// null task, through which nothing could be reported) makes nothing.
void init_delaunay_T3(delaunay_mgr& kernel, const zorv::dense1D<unsigned>& nodes, const double lower[2],
                      const double upper[2], double factor, std::uint64_t random_points, task_T3_ref task);

// The four corners (zero metric) and the two triangles of the square [lower, upper];
// returns the smaller shape quality of the two triangles (0 when not finite).
double make_box_triangulation_T3(delaunay_mgr& kernel, const double lower[2], const double upper[2]);

// Appends to `out` the ids of n new nodes (zero metric) on the boundary of the rectangle
// centre +- half, on a grid of 4m + 1 positions per side (m = max(1, round(n / 4))).
void add_random_square_points_T3(delaunay_mgr& kernel, const double centre[2], const double half[2],
                                 std::uint64_t n, zorv::dense1D<unsigned>& out);

// Inserts the list by chunks of `chunk` consecutive entries taken in a shuffled order (a
// single pass in list order when the list is shorter than 8 or than one chunk), each node
// going into the quadtree too. Failures are appended to `failed`.
void insert_nodes_in_chunks(delaunay_mgr& kernel, const zorv::dense1D<unsigned>& nodes, std::size_t chunk,
                            bool retry, zorv::dense1D<unsigned>& failed, zorv::dense1D<unsigned>& cavity,
                            task_T3& task, insertion_counter& counter);

// Inserts the nodes of [first, last) in order, with an interruption check before every
// INTERRUPT_PERIOD-th node counted by `counter`. Stops at an error or the interruption
// (the remaining nodes are neither inserted nor listed). Failures go to `failed`; every
// node taken advances the task's bar by one step. Returns the sum of the star sizes of
// the nodes inserted.
std::uint64_t insert_nodes_counting(delaunay_mgr& kernel, const std::uint32_t* first, const std::uint32_t* last,
                                    bool retry, bool quadtree_flag, zorv::dense1D<unsigned>& failed,
                                    zorv::dense1D<unsigned>& cavity, task_T3& task, insertion_counter& counter);
// The same, without the star-size sum.
void insert_nodes_with_interrupt(delaunay_mgr& kernel, const std::uint32_t* first, const std::uint32_t* last,
                                 bool retry, bool quadtree_flag, zorv::dense1D<unsigned>& failed,
                                 zorv::dense1D<unsigned>& cavity, task_T3& task, insertion_counter& counter);

// Widens lower/upper (one entry per row of `pos`) by the listed nodes; a coordinate that
// is not a number replaces the lower bound, which then stays not a number.
void bounding_box_of_nodes(const zorv::dense2D<double>& pos, const std::uint32_t* first, const std::uint32_t* last,
                           double* lower, double* upper) noexcept;

// ---- sub-domain colouring (delaunay/subdomain_coloring.cpp) ----

// Floods the triangulation from the triangle of box corner 0 into regions separated by
// hard edges: the seed region gets NO_SUBDOMAIN, the others 0, 1, ... in the order of their
// lowest triangle. Returns the number of regions other than the seed region.
std::uint32_t colour_subdomains_T3(delaunay_mgr& kernel);

// Decides for every region whether it is outside or a sub-domain, walking from the box
// region across hard edges with the given rule, and numbers the sub-domains. count: in the
// region count R, out the number of sub-domains. orientation: +1 counter-clockwise, -1
// clockwise, 0 inconsistent.
void number_subdomains_T3(delaunay_mgr& kernel, std::uint32_t& count, std::uint32_t rule,
                          std::int32_t& orientation);

// ---- point clouds (delaunay/convex_hull.cpp) ----

// The convex hull of the caller's nodes 0 .. N-1 (the box corners being N .. N+3) as a
// 2-row edge table, clockwise when no clean-up pass removed a node; no edge when the hull
// has three nodes or fewer. Throws std::bad_alloc when memory runs out.
void convex_hull_edges_T3(delaunay_mgr& kernel, std::uint32_t N, zorv::dense2D<unsigned>& edges);

// Colour 0 for every live triangle, then NO_SUBDOMAIN for the triangles of the box corners.
void mark_outside_box_T3(delaunay_mgr& kernel);

}  // namespace brindor
