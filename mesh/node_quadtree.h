// Node quadtree: the spatial index of mesh nodes for nearest-node and box queries.
//
// The tree indexes node ids whose coordinates live in an outside position matrix (one
// column per node, rows 0 and 1 = x and y). A square slightly larger than the accepted box
// is mapped onto 32-bit integer keys per axis; the root (level 32) covers every key, a
// cell of level L covers 2^L keys per axis and its children (level L - 1) are chosen by bit
// L - 1 of the two keys: quadrant = 2 * (y bit) + (x bit). Descents are bit tests.
//
// Cells are 4-word columns of a pooled table (freed cells are reused, last freed first).
// A leaf holds its id count (0 to 3) in word 0 and its ids in ascending order in words 1
// to 3; an inner cell holds the ids of its four children in quadrant order. Cell 0 is the
// root and cells 1 to 3 are never used, so every child id is at least 4 and word 0 >= 4
// marks an inner cell. At most three nodes can share one key: a fourth is refused.
//
// An insertion starts its descent from the deepest cell that the previous insertion's path
// shares with the new key (the finger), which ends in the same leaf as a descent from the
// root: a cell keeps its id and its place until a removal merges it away, and removals
// and clears drop the finger. Nodes inserted in an order that follows their places (a
// front, a cloud in the caller's order) then skip most of the descent.
//
// Queries scan leaves in id order (a tie keeps the lower id) and visit children in
// quadrant order 0 to 3, with a fixed stack of at most three pending cells per level plus
// one, and allocate nothing. The search box of a nearest-node query is the key box of the
// disc of the best distance so far, so the search stays local.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mesh/pooled_dense2d.h"
#include "mesh/stamp_marks.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Every node is acceptable.
struct accept_all_nodes {
  bool operator()(std::uint32_t) const noexcept { return true; }
};

// Node i is acceptable when it has an entry in the list and the entry is not all ones
// (the list is a mesh's node_element, so only nodes of an element qualify).
struct attached_node_filter {
  static constexpr unsigned NONE = 0xFFFFFFFFu;
  const unsigned* entries = nullptr;
  std::size_t size = 0;

  attached_node_filter() = default;
  explicit attached_node_filter(const zorv::dense1D<unsigned>& list) noexcept
      : entries(list.data()), size(list.size()) {}
  bool operator()(std::uint32_t i) const noexcept { return i < size && entries[i] != NONE; }
};

// attached_node_filter and a rank condition against a reference node r: rank(i) > rank(r),
// or rank(i) = rank(r) and i > r. Nodes without a rank (and every node, when r has none)
// are not acceptable.
struct ranked_node_filter {
  attached_node_filter attached;
  const unsigned* ranks = nullptr;
  std::size_t rank_count = 0;
  std::uint32_t reference = 0;

  ranked_node_filter(const zorv::dense1D<unsigned>& list, const zorv::dense1D<unsigned>& rank,
                     std::uint32_t r) noexcept
      : attached(list), ranks(rank.data()), rank_count(rank.size()), reference(r) {}
  bool operator()(std::uint32_t i) const noexcept {
    if (!attached(i) || i >= rank_count || reference >= rank_count) return false;
    const unsigned ri = ranks[i];
    const unsigned rr = ranks[reference];
    return ri > rr || (ri == rr && i > reference);
  }
};

class node_quadtree {
 public:
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;
  static constexpr std::uint32_t MAX_KEY = 0xFFFFFFFFu;
  static constexpr std::uint32_t ROOT = 0;
  static constexpr std::uint32_t FIRST_CHILD_CELL = 4;  // cells 1 to 3 are never used
  static constexpr std::uint32_t ROOT_LEVEL = 32;
  static constexpr std::uint32_t LEAF_CAPACITY = 3;
  // The square's side is the larger box extent times SIDE_MARGIN, or MIN_SIDE for a box
  // of no extent.
  static constexpr double SIDE_MARGIN = 1.000000000001;
  static constexpr double MIN_SIDE = 1e-12;
  // Pending cells of a search: three siblings per level plus one.
  static constexpr std::size_t SEARCH_STACK_SIZE = 3 * ROOT_LEVEL + 1;

  using cell_table = pooled_dense2D<unsigned, 4>;

  // Where a close-node search ended (node_quadtree::find_close).
  struct close_search {
    std::uint32_t key[2] = {0, 0};        // key of the point
    std::uint32_t lo[2] = {0, 0};         // search box in keys
    std::uint32_t hi[2] = {MAX_KEY, MAX_KEY};
    std::uint32_t cell = ROOT;            // cell searched last
    std::uint32_t level = ROOT_LEVEL;
    std::uint32_t quadrant = 0;
    bool final = false;                   // the best node is known to be the nearest
  };

  // A cleared tree over the given positions, with the box (0, 0)-(1, 1). The tree keeps a
  // pointer to the matrix (not owned): it must outlive the tree, or be replaced through
  // set_positions. Throws std::bad_alloc when the first cells cannot be allocated.
  explicit node_quadtree(const zorv::dense2D<double>& positions);
  // Copies would share the cell storage: a tree is moved, never copied.
  node_quadtree(const node_quadtree&) = delete;
  node_quadtree& operator=(const node_quadtree&) = delete;
  node_quadtree(node_quadtree&&) = default;
  node_quadtree& operator=(node_quadtree&&) = default;
  ~node_quadtree() = default;

  // Points the tree at another position matrix (the ids stay as they are).
  void set_positions(const zorv::dense2D<double>& positions) noexcept { pos_ = &positions; }
  const zorv::dense2D<double>& positions() const noexcept { return *pos_; }

  // Empties the tree (the cell storage is kept), count 0, and allocates cells 0 to 3 as
  // empty leaves. The box and the mapping stay. Throws std::bad_alloc when those cells
  // cannot be allocated (only possible before any storage was reserved).
  void clear();
  // clear, then the box [min, max] and its mapping onto the keys.
  void reinit(const double min[2], const double max[2]);
  void init(const double min[2], const double max[2]) { reinit(min, max); }
  // Room for `cells` cell columns in all, the four fixed ones included (the table and its
  // free flags); false when memory runs out.
  bool reserve_cells(std::size_t cells) noexcept;

  // Inserts node n: false when n has no column in the positions, pos(n) lies outside the
  // box (bounds included; a NaN coordinate is outside), n is in the tree already at that
  // position, four nodes would share one key, or a cell cannot be allocated. A refused
  // insertion leaves every id inserted before in place.
  bool insert(std::uint32_t n);
  // Stores id below `cell` (of the given level) along the key; true when it was stored.
  bool insert_from(std::uint32_t cell, std::uint32_t level, std::uint32_t id, const std::uint32_t key[2]);
  // Removes id from the leaf of the key below `cell` (the root, level 32), merging emptied
  // cells upwards; false when the id is not in that leaf. The count is left to the caller.
  bool remove_from(std::uint32_t cell, std::uint32_t level, std::uint32_t id, const std::uint32_t key[2]);
  // Removes node n found by its current position: when the tree is not empty and pos(n)
  // lies in the box, remove_from the root; count - 1 on success.
  bool remove(std::uint32_t n);

  // Nodes inserted minus nodes removed.
  std::uint64_t count() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  void set_count(std::uint64_t c) noexcept { count_ = c; }

  // Box test with bounds included (false for a NaN coordinate).
  bool contains(const double p[2]) const noexcept {
    return box_[0] <= p[0] && p[0] <= box_[2] && box_[1] <= p[1] && p[1] <= box_[3];
  }
  // Key of a point: (p - origin) * scale per axis, 0 below 0 (or NaN), MAX_KEY above it,
  // else truncated.
  void key_of(const double p[2], std::uint32_t key[2]) const noexcept {
    key[0] = axis_key(p[0], origin_[0]);
    key[1] = axis_key(p[1], origin_[1]);
  }
  // Keys of the box [p - r, p + r].
  void disc_cell_box(const double p[2], double r, std::uint32_t lo[2], std::uint32_t hi[2]) const noexcept;

  // A close acceptable node strictly closer than sqrt(best) (best in: the bound, out: the
  // squared distance found): the nearest one of the point's own leaf when it has one, else
  // the nearest of the parent's subtree, else the nearest of the tree. best_id and the
  // returned value are that node, or NONE.
  std::uint32_t find_close(const double p[2], double& best, std::uint32_t& best_id, close_search& search,
                           const zorv::dense1D<unsigned>& filter) const;
  std::uint32_t find_close(const double p[2], double& best, std::uint32_t& best_id, close_search& search) const;
  std::uint32_t find_close_ranked(const double p[2], double& best, std::uint32_t& best_id, close_search& search,
                                  const zorv::dense1D<unsigned>& filter, const zorv::dense1D<unsigned>& ranks,
                                  std::uint32_t reference) const;

  // The nearest acceptable node strictly closer than sqrt(best), or NONE (also when the
  // tree is empty or p lies outside the box). best becomes its squared distance.
  std::uint32_t find_closest(const double p[2], double& best, const zorv::dense1D<unsigned>& filter) const;
  std::uint32_t find_closest(const double p[2], double& best) const;
  std::uint32_t find_closest_ranked(const double p[2], double& best, const zorv::dense1D<unsigned>& filter,
                                    const zorv::dense1D<unsigned>& ranks, std::uint32_t reference) const;

  // Appends to `out` the ids in the box [min, max] (bounds included). Leaves whose key span
  // lies inside the box's keys are taken whole, so ids up to one key unit outside the box
  // can be returned; the other leaves are tested by coordinates. Throws std::bad_alloc when
  // `out` cannot grow.
  void nodes_in_box(const double min[2], const double max[2], zorv::dense1D<unsigned>& out) const;
  // The same, appending only acceptable ids.
  void nodes_in_box_attached(const double min[2], const double max[2], zorv::dense1D<unsigned>& out,
                             const zorv::dense1D<unsigned>& filter) const;

  // A test of one id found by find_in_box: true stops the search.
  using box_test = bool (*)(const void* context, std::uint32_t id);
  // Offers test the ids that nodes_in_box (filter null) or nodes_in_box_attached would
  // append, in the same order, until it answers true; returns whether it did. Allocates
  // nothing.
  bool find_in_box(const double min[2], const double max[2], const zorv::dense1D<unsigned>* filter, box_test test,
                   const void* context) const;

  // ---- operations of the point locator and of the mesh store ----

  // Start node of a point location: NONE when the tree is empty or p lies outside the box;
  // else find_close with an unbounded start and the filter.
  std::uint32_t find_close_node(const double p[2], const zorv::dense1D<unsigned>& filter) const;
  // Rebuilds the tree over [min, max] from the distinct node ids of rows 0 to 2 of a
  // connectivity, inserted in first-seen order (column by column); returns how many went
  // in. Ids without a position column are not inserted. Throws std::bad_alloc when the id
  // list cannot be built.
  std::uint32_t build_from_connectivity(const zorv::dense2D<unsigned>& connectivity, const double min[2],
                                        const double max[2]);
  // Rebuilds the tree from a node list: a listed node is taken once, when (its node_element
  // entry differs from all ones) equals element_flag and, with metric_flag, its metric
  // column is valid; the box becomes the bounding box of the nodes taken. Returns the count.
  // `stamps` must cover every listed id.
  std::uint64_t rebuild_from_nodes(const zorv::dense1D<unsigned>& nodes, const zorv::dense1D<unsigned>& node_element,
                                   const zorv::dense2D<double>& metrics, stamp_marks& stamps, bool element_flag,
                                   bool metric_flag);

  // ---- inspection ----
  const double* box() const noexcept { return box_; }        // xmin, ymin, xmax, ymax
  const double* origin() const noexcept { return origin_; }  // x0, y0
  double scale() const noexcept { return scale_; }
  const cell_table& cells() const noexcept { return cells_; }
  // Cells in use (allocated and not free), the four fixed ones included.
  std::size_t live_cells() const noexcept { return cells_.cols() - cells_.free_count(); }
  // Deepest leaf level below the root: 32 minus the smallest leaf level.
  std::uint32_t depth() const noexcept;

 private:
  struct cell_ref {
    std::uint32_t cell;
    std::uint32_t level;
    std::uint32_t x;  // integer origin of the cell
    std::uint32_t y;
  };

  std::uint32_t axis_key(double v, double o) const noexcept {
    const double t = (v - o) * scale_;
    if (!(t >= 0.0)) return 0;
    if (t > double(MAX_KEY)) return MAX_KEY;
    return static_cast<std::uint32_t>(t);
  }

  bool split_leaf(std::uint32_t cell, std::uint32_t level, std::uint32_t id);
  cell_ref smallest_cell_holding(const std::uint32_t lo[2], const std::uint32_t hi[2]) const noexcept;

  template <class Accept>
  bool scan_leaf(const unsigned* leaf, const double p[2], double& best, std::uint32_t& best_id,
                 const Accept& accept) const noexcept;
  template <class Accept>
  void search_cells(const double p[2], double& best, std::uint32_t& best_id, std::uint32_t lo[2],
                    std::uint32_t hi[2], cell_ref start, std::uint32_t pass_over, const Accept& accept) const noexcept;
  template <class Accept>
  std::uint32_t find_close_impl(const double p[2], double& best, std::uint32_t& best_id, close_search& search,
                                const Accept& accept) const noexcept;
  template <class Accept>
  std::uint32_t find_closest_impl(const double p[2], double& best, const Accept& accept) const noexcept;
  template <class Accept, class Visit>
  bool visit_box_impl(const double min[2], const double max[2], const Accept& accept, const Visit& visit) const;
  template <class Accept>
  void nodes_in_box_impl(const double min[2], const double max[2], zorv::dense1D<unsigned>& out,
                         const Accept& accept) const;

  const zorv::dense2D<double>* pos_;
  double box_[4] = {0.0, 0.0, 1.0, 1.0};
  double origin_[2] = {0.0, 0.0};
  double scale_ = 1.0;
  cell_table cells_;
  std::uint64_t count_ = 0;
  // The path of the last insertion: finger_cells_[L] is its cell of level L for L from
  // finger_bottom_ (its leaf level) to the root; finger_bottom_ > ROOT_LEVEL: no finger.
  std::uint32_t finger_key_[2] = {0, 0};
  std::uint32_t finger_cells_[ROOT_LEVEL + 1] = {};
  std::uint32_t finger_bottom_ = ROOT_LEVEL + 1;
};

template <unsigned R>
struct mesh_store;

// Rebuild of a mesh store's quadtree from a node list (node_quadtree::rebuild_from_nodes with
// the store's node_element, metrics and stamps): the listed nodes that have an element
// (element_flag set) or have none (clear), and with metric_flag a valid metric. The stamps
// are grown to cover the store's node slots first. Returns the tree's count.
std::uint64_t build_node_quadtree_T3(mesh_store<3>& store, const zorv::dense1D<unsigned>& nodes, bool element_flag,
                                     bool metric_flag);
std::uint64_t build_node_quadtree_Q4(mesh_store<4>& store, const zorv::dense1D<unsigned>& nodes, bool element_flag,
                                     bool metric_flag);

}  // namespace brindor
