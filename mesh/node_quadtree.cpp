// Node quadtree on 32-bit integer cell coordinates (see node_quadtree.h for the layout).
//
// Spans: a cell of level L with integer origin o covers [o, o + 2^L] on each axis for the
// range tests (closed, the upper bound clamped to MAX_KEY), so a box touching a cell's
// upper edge still visits it. Cell origins travel with the cells on the search stacks.
//
// A split reserves room for its four cells before it changes anything, so a split that
// runs out of memory leaves the leaf as it was. A removal walks down once, keeping the path,
// and merges upwards while all four children of the parent are empty leaves.
#include "mesh/node_quadtree.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <limits>
#include <new>

#include "measures/metric_algebra.h"
#include "mesh/append_helpers.h"
#include "mesh/bit_vector.h"
#include "mesh/mesh_store.h"

namespace brindor {

namespace {

constexpr unsigned EMPTY_CELL[4] = {0, 0, 0, 0};
constexpr std::uint64_t KEY_SPAN = std::uint64_t(1) << 32;  // number of keys per axis

inline bool is_inner(const unsigned* c) noexcept { return c[0] >= node_quadtree::FIRST_CHILD_CELL; }

// Quadrant of a key pair among the children of a cell of level `level` (children at level - 1).
inline std::uint32_t quadrant_of(const std::uint32_t key[2], std::uint32_t level) noexcept {
  const std::uint32_t b = level - 1;
  return (((key[1] >> b) & 1u) << 1) | ((key[0] >> b) & 1u);
}

// Upper end of the closed span of a cell of `level` whose origin is o.
inline std::uint32_t span_end(std::uint32_t o, std::uint32_t level) noexcept {
  const std::uint64_t e = std::uint64_t(o) + (std::uint64_t(1) << level);
  return e >= KEY_SPAN ? node_quadtree::MAX_KEY : static_cast<std::uint32_t>(e);
}

inline bool span_meets(std::uint32_t x, std::uint32_t y, std::uint32_t level, const std::uint32_t lo[2],
                       const std::uint32_t hi[2]) noexcept {
  return x <= hi[0] && span_end(x, level) >= lo[0] && y <= hi[1] && span_end(y, level) >= lo[1];
}

inline bool span_inside(std::uint32_t x, std::uint32_t y, std::uint32_t level, const std::uint32_t lo[2],
                        const std::uint32_t hi[2]) noexcept {
  return x >= lo[0] && span_end(x, level) <= hi[0] && y >= lo[1] && span_end(y, level) <= hi[1];
}

// Stores id in a leaf with room, keeping the ids ascending.
inline void add_to_leaf(unsigned* leaf, std::uint32_t id) noexcept {
  std::uint32_t n = leaf[0];
  assert(n < node_quadtree::LEAF_CAPACITY);
  while (n > 0 && leaf[n] > id) {
    leaf[n + 1] = leaf[n];
    --n;
  }
  leaf[n + 1] = id;
  ++leaf[0];
}

inline bool leaf_holds(const unsigned* leaf, std::uint32_t id) noexcept {
  for (std::uint32_t k = 1; k <= leaf[0]; ++k)
    if (leaf[k] == id) return true;
  return false;
}

}  // namespace

node_quadtree::node_quadtree(const zorv::dense2D<double>& positions) : pos_(&positions) {
  const double min[2] = {0.0, 0.0};
  const double max[2] = {1.0, 1.0};
  reinit(min, max);
}

void node_quadtree::clear() {
  finger_bottom_ = ROOT_LEVEL + 1;
  cells_.matrix.clear();
  cells_.clear_free();
  count_ = 0;
  for (std::uint32_t k = 0; k < FIRST_CHILD_CELL; ++k)
    if (cells_.pop_free_column_u32(EMPTY_CELL) == NONE) throw std::bad_alloc();
}

void node_quadtree::reinit(const double min[2], const double max[2]) {
  clear();
  box_[0] = min[0];
  box_[1] = min[1];
  box_[2] = max[0];
  box_[3] = max[1];
  const double extent = std::max(max[0] - min[0], max[1] - min[1]);
  const double side = extent > 0.0 ? extent * SIDE_MARGIN : MIN_SIDE;
  origin_[0] = (min[0] + max[0]) / 2 - side / 2;
  origin_[1] = (min[1] + max[1]) / 2 - side / 2;
  scale_ = double(MAX_KEY) / side;
}

bool node_quadtree::reserve_cells(std::size_t cells) noexcept {
  if (cells > std::numeric_limits<std::size_t>::max() / 4) return false;
  if (!cells_.free_flags.reserve(cells)) return false;
  return cells_.matrix.reserve(4, cells, 1);
}

void node_quadtree::disc_cell_box(const double p[2], double r, std::uint32_t lo[2],
                                  std::uint32_t hi[2]) const noexcept {
  const double a[2] = {p[0] - r, p[1] - r};
  const double b[2] = {p[0] + r, p[1] + r};
  key_of(a, lo);
  key_of(b, hi);
}

// ---- insertion and removal ----

bool node_quadtree::insert(std::uint32_t n) {
  if (pos_ == nullptr || n >= pos_->cols() || pos_->rows() < 2 || cells_.cols() < FIRST_CHILD_CELL) return false;
  const double* c = pos_->col(n);
  const double p[2] = {c[0], c[1]};
  if (!contains(p)) return false;
  std::uint32_t key[2];
  key_of(p, key);
  // The deepest cell of the finger that holds the key too: cells of level L hold the keys
  // that agree from bit L up.
  std::uint32_t level = ROOT_LEVEL;
  std::uint32_t cell = ROOT;
  if (finger_bottom_ <= ROOT_LEVEL) {
    const std::uint32_t diff = (key[0] ^ finger_key_[0]) | (key[1] ^ finger_key_[1]);
    level = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::bit_width(diff)), finger_bottom_);
    cell = finger_cells_[level];
  }
  // The descent to the key's leaf, recorded as the new finger.
  const unsigned* words = cells_.matrix.data();
  finger_cells_[level] = cell;
  while (is_inner(words + 4 * std::size_t(cell))) {
    const std::uint32_t q = quadrant_of(key, level);
    --level;
    cell = words[4 * std::size_t(cell) + q];
    finger_cells_[level] = cell;
  }
  finger_key_[0] = key[0];
  finger_key_[1] = key[1];
  finger_bottom_ = level;
  if (!insert_from(cell, level, n, key)) return false;
  ++count_;
  return true;
}

bool node_quadtree::insert_from(std::uint32_t cell, std::uint32_t level, std::uint32_t id,
                                const std::uint32_t key[2]) {
  unsigned* words = cells_.matrix.data();
  while (is_inner(words + 4 * std::size_t(cell))) {
    const std::uint32_t q = quadrant_of(key, level);
    --level;
    cell = words[4 * std::size_t(cell) + q];
  }
  unsigned* leaf = words + 4 * std::size_t(cell);
  // The same id at the same position would be stored twice and could never be removed.
  if (leaf_holds(leaf, id)) return false;
  if (leaf[0] < LEAF_CAPACITY) {
    add_to_leaf(leaf, id);
    return true;
  }
  return split_leaf(cell, level, id);
}

bool node_quadtree::split_leaf(std::uint32_t cell, std::uint32_t level, std::uint32_t id) {
  // Each round turns a full leaf into an inner cell with four leaves, moves its three ids
  // down (they always fit) and tries the new id; when its leaf is full again (all four
  // share that quadrant) the round repeats one level lower.
  while (true) {
    if (level == 0) return false;  // a single key position holds at most three nodes
    // Room for four cells first, so that the allocations below cannot fail.
    const std::size_t cols = cells_.cols();
    if (cells_.col_capacity() < cols + 4) {
      const std::size_t want = std::max<std::size_t>(2 * cols, std::max<std::size_t>(cols + 4, 8));
      if (!cells_.matrix.reserve(4, want, 1)) return false;
    }
    std::uint32_t child[4];
    for (std::uint32_t q = 0; q < 4; ++q) {
      child[q] = cells_.pop_free_column_u32(EMPTY_CELL);
      assert(child[q] != NONE);
    }
    unsigned* words = cells_.matrix.data();
    unsigned* c = words + 4 * std::size_t(cell);
    const std::uint32_t old[LEAF_CAPACITY] = {c[1], c[2], c[3]};
    for (std::uint32_t q = 0; q < 4; ++q) c[q] = child[q];

    const double* pos = pos_->data();
    const std::size_t ld = pos_->ld();
    for (std::uint32_t k = 0; k < LEAF_CAPACITY; ++k) {
      const double* pk = pos + ld * old[k];
      const double p[2] = {pk[0], pk[1]};
      std::uint32_t key[2];
      key_of(p, key);
      add_to_leaf(words + 4 * std::size_t(child[quadrant_of(key, level)]), old[k]);
    }
    const double* pn = pos + ld * id;
    const double p[2] = {pn[0], pn[1]};
    std::uint32_t key[2];
    key_of(p, key);
    const std::uint32_t target = child[quadrant_of(key, level)];
    unsigned* leaf = words + 4 * std::size_t(target);
    if (leaf[0] < LEAF_CAPACITY) {
      add_to_leaf(leaf, id);
      return true;
    }
    cell = target;
    --level;
  }
}

bool node_quadtree::remove_from(std::uint32_t cell, std::uint32_t level, std::uint32_t id,
                                const std::uint32_t key[2]) {
  finger_bottom_ = ROOT_LEVEL + 1;  // merged cells may leave the finger's path
  if (cells_.cols() < FIRST_CHILD_CELL) return false;
  unsigned* words = cells_.matrix.data();
  std::uint32_t path[ROOT_LEVEL + 2];
  std::uint32_t depth = 0;
  path[depth++] = cell;
  while (is_inner(words + 4 * std::size_t(cell))) {
    const std::uint32_t q = quadrant_of(key, level);
    --level;
    cell = words[4 * std::size_t(cell) + q];
    path[depth++] = cell;
  }
  unsigned* leaf = words + 4 * std::size_t(cell);
  std::uint32_t kept = 0;
  std::uint32_t removed = 0;
  for (std::uint32_t k = 1; k <= leaf[0]; ++k) {
    if (leaf[k] == id)
      ++removed;
    else
      leaf[++kept] = leaf[k];
  }
  for (std::uint32_t k = kept + 1; k <= leaf[0]; ++k) leaf[k] = 0;
  leaf[0] = kept;
  if (removed != 1) return false;
  if (kept > 0) return true;

  // Merge upwards while the parent's four children are all empty leaves. Merging is
  // optional for the tree's validity, so it stops (the id stays removed) when the pool
  // cannot take the released cells.
  while (depth >= 2) {
    unsigned* parent = words + 4 * std::size_t(path[depth - 2]);
    bool all_empty = true;
    for (std::uint32_t q = 0; q < 4 && all_empty; ++q) {
      const unsigned* ch = words + 4 * std::size_t(parent[q]);
      all_empty = ch[0] == 0;
    }
    if (!all_empty || !cells_.reserve_releases(4)) break;
    for (std::uint32_t q = 0; q < 4; ++q) cells_.release_slot(parent[q]);
    words = cells_.matrix.data();
    parent = words + 4 * std::size_t(path[depth - 2]);
    for (std::uint32_t q = 0; q < 4; ++q) parent[q] = 0;
    --depth;
  }
  return true;
}

bool node_quadtree::remove(std::uint32_t n) {
  if (empty() || pos_ == nullptr || n >= pos_->cols() || pos_->rows() < 2) return false;
  const double* c = pos_->col(n);
  const double p[2] = {c[0], c[1]};
  if (!contains(p)) return false;
  std::uint32_t key[2];
  key_of(p, key);
  if (!remove_from(ROOT, ROOT_LEVEL, n, key)) return false;
  --count_;
  return true;
}

// ---- searches ----

template <class Accept>
bool node_quadtree::scan_leaf(const unsigned* leaf, const double p[2], double& best, std::uint32_t& best_id,
                              const Accept& accept) const noexcept {
  const double* pos = pos_->data();
  const std::size_t ld = pos_->ld();
  bool improved = false;
  for (std::uint32_t k = 1; k <= leaf[0]; ++k) {
    const std::uint32_t id = leaf[k];
    if (id == best_id || !accept(id)) continue;
    const double* q = pos + ld * id;
    const double dx = q[0] - p[0];
    const double dy = q[1] - p[1];
    const double d = dx * dx + dy * dy;
    if (d < best) {
      best = d;
      best_id = id;
      improved = true;
    }
  }
  return improved;
}

template <class Accept>
void node_quadtree::search_cells(const double p[2], double& best, std::uint32_t& best_id, std::uint32_t lo[2],
                                 std::uint32_t hi[2], cell_ref start, std::uint32_t pass_over,
                                 const Accept& accept) const noexcept {
  const unsigned* words = cells_.matrix.data();
  cell_ref stack[SEARCH_STACK_SIZE];
  std::size_t top = 0;
  stack[top++] = start;
  while (top > 0) {
    if (best == 0.0) return;
    const cell_ref e = stack[--top];
    const unsigned* c = words + 4 * std::size_t(e.cell);
    if (e.cell == pass_over || c[0] == 0) continue;
    if (!span_meets(e.x, e.y, e.level, lo, hi)) continue;
    if (!is_inner(c)) {
      if (scan_leaf(c, p, best, best_id, accept)) disc_cell_box(p, std::sqrt(best), lo, hi);
      continue;
    }
    const std::uint32_t half = std::uint32_t(1) << (e.level - 1);
    for (std::uint32_t q = 4; q-- > 0;) {
      assert(top < SEARCH_STACK_SIZE);
      stack[top++] = cell_ref{c[q], e.level - 1, e.x + ((q & 1u) ? half : 0u), e.y + ((q & 2u) ? half : 0u)};
    }
  }
}

template <class Accept>
std::uint32_t node_quadtree::find_close_impl(const double p[2], double& best, std::uint32_t& best_id,
                                             close_search& s, const Accept& accept) const noexcept {
  best_id = NONE;
  s = close_search{};
  if (cells_.cols() < FIRST_CHILD_CELL) return NONE;
  key_of(p, s.key);
  const unsigned* words = cells_.matrix.data();

  // The point's own leaf, remembering its parent.
  cell_ref leaf{ROOT, ROOT_LEVEL, 0, 0};
  cell_ref parent = leaf;
  std::uint32_t quadrant = 0;
  std::uint32_t parent_quadrant = 0;
  while (is_inner(words + 4 * std::size_t(leaf.cell))) {
    parent = leaf;
    parent_quadrant = quadrant;
    quadrant = quadrant_of(s.key, leaf.level);
    const std::uint32_t half = std::uint32_t(1) << (leaf.level - 1);
    leaf = cell_ref{words[4 * std::size_t(leaf.cell) + quadrant], leaf.level - 1,
                    leaf.x + ((quadrant & 1u) ? half : 0u), leaf.y + ((quadrant & 2u) ? half : 0u)};
  }
  s.cell = leaf.cell;
  s.level = leaf.level;
  s.quadrant = quadrant;
  const unsigned* c = words + 4 * std::size_t(leaf.cell);
  if (c[0] > 0) {
    scan_leaf(c, p, best, best_id, accept);
    s.final = best == 0.0;
    if (best_id != NONE) return best_id;
  }

  // The parent's subtree (the root when the leaf is the root), without the leaf.
  search_cells(p, best, best_id, s.lo, s.hi, parent, leaf.cell, accept);
  s.final = best == 0.0;
  s.cell = parent.cell;
  s.level = parent.level;
  s.quadrant = parent_quadrant;
  if (best_id != NONE) return best_id;

  // The whole tree, without the parent's subtree.
  search_cells(p, best, best_id, s.lo, s.hi, cell_ref{ROOT, ROOT_LEVEL, 0, 0}, parent.cell, accept);
  s.final = best_id != NONE;
  s.cell = ROOT;
  s.level = ROOT_LEVEL;
  s.quadrant = 0;
  return best_id;
}

node_quadtree::cell_ref node_quadtree::smallest_cell_holding(const std::uint32_t lo[2],
                                                             const std::uint32_t hi[2]) const noexcept {
  // b = the highest bit where lo and hi differ (-1 when they are equal): the smallest cell
  // holding both has level b + 1.
  const std::uint32_t diff = (lo[0] ^ hi[0]) | (lo[1] ^ hi[1]);
  const std::uint32_t stop_level = diff == 0 ? 0 : static_cast<std::uint32_t>(std::bit_width(diff));
  const unsigned* words = cells_.matrix.data();
  cell_ref r{ROOT, ROOT_LEVEL, 0, 0};
  while (r.level > stop_level && is_inner(words + 4 * std::size_t(r.cell))) {
    const std::uint32_t q = quadrant_of(lo, r.level);
    const std::uint32_t half = std::uint32_t(1) << (r.level - 1);
    r = cell_ref{words[4 * std::size_t(r.cell) + q], r.level - 1, r.x + ((q & 1u) ? half : 0u),
                 r.y + ((q & 2u) ? half : 0u)};
  }
  return r;
}

template <class Accept>
std::uint32_t node_quadtree::find_closest_impl(const double p[2], double& best,
                                               const Accept& accept) const noexcept {
  if (empty() || !contains(p)) return NONE;
  close_search s;
  std::uint32_t best_id = NONE;
  find_close_impl(p, best, best_id, s, accept);
  if (best_id == NONE || s.final) return best_id;
  if (s.lo[0] == 0 && s.lo[1] == 0) disc_cell_box(p, std::sqrt(best), s.lo, s.hi);
  const cell_ref start = smallest_cell_holding(s.lo, s.hi);
  search_cells(p, best, best_id, s.lo, s.hi, start, s.cell, accept);
  return best_id;
}

std::uint32_t node_quadtree::find_close(const double p[2], double& best, std::uint32_t& best_id,
                                        close_search& search, const zorv::dense1D<unsigned>& filter) const {
  return find_close_impl(p, best, best_id, search, attached_node_filter(filter));
}

std::uint32_t node_quadtree::find_close(const double p[2], double& best, std::uint32_t& best_id,
                                        close_search& search) const {
  return find_close_impl(p, best, best_id, search, accept_all_nodes{});
}

std::uint32_t node_quadtree::find_close_ranked(const double p[2], double& best, std::uint32_t& best_id,
                                               close_search& search, const zorv::dense1D<unsigned>& filter,
                                               const zorv::dense1D<unsigned>& ranks, std::uint32_t reference) const {
  return find_close_impl(p, best, best_id, search, ranked_node_filter(filter, ranks, reference));
}

std::uint32_t node_quadtree::find_closest(const double p[2], double& best,
                                          const zorv::dense1D<unsigned>& filter) const {
  return find_closest_impl(p, best, attached_node_filter(filter));
}

std::uint32_t node_quadtree::find_closest(const double p[2], double& best) const {
  return find_closest_impl(p, best, accept_all_nodes{});
}

std::uint32_t node_quadtree::find_closest_ranked(const double p[2], double& best,
                                                 const zorv::dense1D<unsigned>& filter,
                                                 const zorv::dense1D<unsigned>& ranks,
                                                 std::uint32_t reference) const {
  return find_closest_impl(p, best, ranked_node_filter(filter, ranks, reference));
}

// ---- box queries ----

template <class Accept, class Visit>
bool node_quadtree::visit_box_impl(const double min[2], const double max[2], const Accept& accept,
                                   const Visit& visit) const {
  if (cells_.cols() < FIRST_CHILD_CELL) return false;
  if (!(min[0] <= max[0] && min[1] <= max[1])) return false;  // an empty (or NaN) box holds nothing
  std::uint32_t lo[2];
  std::uint32_t hi[2];
  key_of(min, lo);
  key_of(max, hi);
  const double* pos = pos_->data();
  const std::size_t ld = pos_->ld();
  // The visitor may grow a list of its own, never the cells.
  const unsigned* words = cells_.matrix.data();
  cell_ref stack[SEARCH_STACK_SIZE];
  std::size_t top = 0;
  stack[top++] = smallest_cell_holding(lo, hi);
  while (top > 0) {
    const cell_ref e = stack[--top];
    const unsigned* c = words + 4 * std::size_t(e.cell);
    if (c[0] == 0) continue;
    if (is_inner(c)) {
      // Every stacked cell meets the key box (the first one holds both its corners), so a
      // child meets it when the box reaches the child's side of the two middle lines: the
      // left and lower children share the parent's lower bounds, the right and upper ones
      // its upper bounds.
      const std::uint32_t half = std::uint32_t(1) << (e.level - 1);
      const std::uint32_t mx = e.x + half;
      const std::uint32_t my = e.y + half;
      const bool meets_x[2] = {lo[0] <= mx, hi[0] >= mx};
      const bool meets_y[2] = {lo[1] <= my, hi[1] >= my};
      for (std::uint32_t q = 4; q-- > 0;) {
        const std::uint32_t cx = (q & 1u) ? mx : e.x;
        const std::uint32_t cy = (q & 2u) ? my : e.y;
        const bool meets = meets_x[q & 1u] && meets_y[q >> 1];
        assert(meets == span_meets(cx, cy, e.level - 1, lo, hi));
        if (!meets) continue;
        // An empty leaf holds nothing to visit: it is not stacked.
        if (words[4 * std::size_t(c[q])] == 0) continue;
        assert(top < SEARCH_STACK_SIZE);
        stack[top++] = cell_ref{c[q], e.level - 1, cx, cy};
      }
      continue;
    }
    const bool covered = span_inside(e.x, e.y, e.level, lo, hi);
    for (std::uint32_t k = 1; k <= c[0]; ++k) {
      const std::uint32_t id = c[k];
      if (!covered) {
        const double* q = pos + ld * id;
        if (!(min[0] <= q[0] && q[0] <= max[0] && min[1] <= q[1] && q[1] <= max[1])) continue;
      }
      if (accept(id) && visit(id)) return true;
    }
  }
  return false;
}

template <class Accept>
void node_quadtree::nodes_in_box_impl(const double min[2], const double max[2], zorv::dense1D<unsigned>& out,
                                      const Accept& accept) const {
  (void)visit_box_impl(min, max, accept, [&out](std::uint32_t id) {
    out.push_back(id);
    return false;
  });
}

bool node_quadtree::find_in_box(const double min[2], const double max[2], const zorv::dense1D<unsigned>* filter,
                                box_test test, const void* context) const {
  const auto visit = [test, context](std::uint32_t id) { return test(context, id); };
  if (filter == nullptr) return visit_box_impl(min, max, accept_all_nodes{}, visit);
  return visit_box_impl(min, max, attached_node_filter(*filter), visit);
}

void node_quadtree::nodes_in_box(const double min[2], const double max[2], zorv::dense1D<unsigned>& out) const {
  nodes_in_box_impl(min, max, out, accept_all_nodes{});
}

void node_quadtree::nodes_in_box_attached(const double min[2], const double max[2], zorv::dense1D<unsigned>& out,
                                          const zorv::dense1D<unsigned>& filter) const {
  nodes_in_box_impl(min, max, out, attached_node_filter(filter));
}

// ---- locator and store operations ----

std::uint32_t node_quadtree::find_close_node(const double p[2], const zorv::dense1D<unsigned>& filter) const {
  if (empty() || !contains(p)) return NONE;
  double best = std::numeric_limits<double>::max();
  std::uint32_t best_id = NONE;
  close_search s;
  return find_close_impl(p, best, best_id, s, attached_node_filter(filter));
}

std::uint32_t node_quadtree::build_from_connectivity(const zorv::dense2D<unsigned>& connectivity,
                                                     const double min[2], const double max[2]) {
  const std::size_t rows = std::min<std::size_t>(connectivity.rows(), 3);
  const std::size_t cols = connectivity.cols();
  const std::size_t nodes = pos_ == nullptr ? 0 : pos_->cols();
  zorv::dense1D<unsigned> ids;
  bit_vector seen;
  if (cols > 0) {
    // Ids without a position column cannot be inserted: they need no flag either.
    const std::uint32_t largest = max_valid_id_matrix(connectivity);
    const std::size_t flags = std::min<std::size_t>(std::size_t(largest) + 1, nodes);
    if (!ids.reserve(cols / 2) || !seen.resize(flags)) throw std::bad_alloc();
    for (std::size_t e = 0; e < cols; ++e) {
      const unsigned* c = connectivity.col(e);
      for (std::size_t k = 0; k < rows; ++k) {
        const unsigned n = c[k];
        if (n >= flags || seen.test(n)) continue;
        seen.set(n);
        ids.push_back(n);
      }
    }
  }
  reinit(min, max);
  std::uint32_t inserted = 0;
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (insert(ids[i])) ++inserted;
  return inserted;
}

std::uint64_t node_quadtree::rebuild_from_nodes(const zorv::dense1D<unsigned>& nodes,
                                                const zorv::dense1D<unsigned>& node_element,
                                                const zorv::dense2D<double>& metrics, stamp_marks& stamps,
                                                bool element_flag, bool metric_flag) {
  clear();
  if (nodes.empty()) return 0;
  const std::size_t n_pos = pos_ == nullptr || pos_->rows() < 2 ? 0 : pos_->cols();
  stamps.next_stamp(1);
  double lo[2] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  double hi[2] = {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  bool any = false;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::uint32_t n = nodes[i];
    if (n >= n_pos || n >= node_element.size() || n >= stamps.size() || stamps.is_marked(n)) continue;
    if ((node_element[n] != NONE) != element_flag) continue;
    if (metric_flag && !(n < metrics.cols() && metrics.rows() >= 3 && metric_is_valid(metric_at(metrics, n))))
      continue;
    stamps.mark(n);
    const double* c = pos_->col(n);
    lo[0] = std::min(lo[0], c[0]);
    lo[1] = std::min(lo[1], c[1]);
    hi[0] = std::max(hi[0], c[0]);
    hi[1] = std::max(hi[1], c[1]);
    any = true;
  }
  if (!any) return count_;
  reinit(lo, hi);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::uint32_t n = nodes[i];
    if (n >= n_pos || n >= stamps.size() || !stamps.is_marked(n)) continue;
    stamps.unmark(n);
    insert(n);
  }
  return count_;
}

namespace {

template <unsigned R>
std::uint64_t build_store_quadtree(mesh_store<R>& store, const zorv::dense1D<unsigned>& nodes, bool element_flag,
                                   bool metric_flag) {
  if (!store.stamps.cover(store.node_slots())) throw std::bad_alloc();
  return store.quadtree.rebuild_from_nodes(nodes, store.node_element, store.metrics, store.stamps, element_flag,
                                           metric_flag);
}

}  // namespace

std::uint64_t build_node_quadtree_T3(mesh_store<3>& store, const zorv::dense1D<unsigned>& nodes, bool element_flag,
                                     bool metric_flag) {
  return build_store_quadtree(store, nodes, element_flag, metric_flag);
}

std::uint64_t build_node_quadtree_Q4(mesh_store<4>& store, const zorv::dense1D<unsigned>& nodes, bool element_flag,
                                     bool metric_flag) {
  return build_store_quadtree(store, nodes, element_flag, metric_flag);
}

std::uint32_t node_quadtree::depth() const noexcept {
  if (cells_.cols() < FIRST_CHILD_CELL) return 0;
  const unsigned* words = cells_.matrix.data();
  struct entry {
    std::uint32_t cell;
    std::uint32_t level;
  };
  entry stack[SEARCH_STACK_SIZE];
  std::size_t top = 0;
  stack[top++] = entry{ROOT, ROOT_LEVEL};
  std::uint32_t deepest = 0;
  while (top > 0) {
    const entry e = stack[--top];
    const unsigned* c = words + 4 * std::size_t(e.cell);
    if (!is_inner(c)) {
      deepest = std::max(deepest, ROOT_LEVEL - e.level);
      continue;
    }
    for (std::uint32_t q = 0; q < 4; ++q) stack[top++] = entry{c[q], e.level - 1};
  }
  return deepest;
}

}  // namespace brindor
