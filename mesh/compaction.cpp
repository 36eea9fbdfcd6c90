// Compaction of the mesh store's pooled tables with old-to-new maps, and the renumbering
// of every table, marker and index that names the moved slots. The maps (and the
// renumbered markers) are built before anything moves, so running out of memory there
// leaves the store as it was.
#include "mesh/compaction.h"

#include <algorithm>
#include <new>
#include <utility>

#include "mesh/element_ops.h"
#include "mesh/hard_entity_marker.h"

namespace brindor {

namespace {
constexpr std::uint32_t NONE = store_ids::NONE;
constexpr std::size_t METRIC_ROWS = 3;
}  // namespace

template <class T, std::size_t R>
std::size_t compaction_map(const pooled_dense2D<T, R>& pool, zorv::dense1D<unsigned>& map) {
  const std::size_t n = pool.cols();
  if (!map.resize(n)) throw std::bad_alloc();
  std::size_t j = 0;
  for (std::size_t i = 0; i < n; ++i) map[i] = pool.is_free(i) ? NONE : static_cast<unsigned>(j++);
  return j;
}

template <class T, std::size_t R>
void apply_compaction(pooled_dense2D<T, R>& pool, const zorv::dense1D<unsigned>& map, std::size_t new_count) noexcept {
  const std::size_t n = pool.cols();
  if (new_count >= n) return;  // nothing free: untouched
  if (new_count == 0) {
    pool.matrix.clear();
    pool.clear_free();
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned to = map[i];
    if (to == NONE || to == i) continue;
    const T* src = pool.matrix.col(i);
    T* dst = pool.matrix.col(to);
    for (std::size_t r = 0; r < R; ++r) dst[r] = src[r];
  }
  pool.matrix.resize(R, new_count);  // shrinking never allocates
  pool.clear_free();
}

template std::size_t compaction_map(const pooled_dense2D<unsigned, 3>&, zorv::dense1D<unsigned>&);
template std::size_t compaction_map(const pooled_dense2D<unsigned, 4>&, zorv::dense1D<unsigned>&);
template std::size_t compaction_map(const pooled_dense2D<double, 2>&, zorv::dense1D<unsigned>&);
template void apply_compaction(pooled_dense2D<unsigned, 3>&, const zorv::dense1D<unsigned>&, std::size_t) noexcept;
template void apply_compaction(pooled_dense2D<unsigned, 4>&, const zorv::dense1D<unsigned>&, std::size_t) noexcept;
template void apply_compaction(pooled_dense2D<double, 2>&, const zorv::dense1D<unsigned>&, std::size_t) noexcept;

namespace {
template <class T, std::size_t R>
std::size_t compact_pool(pooled_dense2D<T, R>& pool, zorv::dense1D<unsigned>& map) {
  const std::size_t j = compaction_map(pool, map);
  apply_compaction(pool, map, j);
  return j;
}
}  // namespace

std::size_t compact_pool_T3(pooled_dense2D<unsigned, 3>& pool, zorv::dense1D<unsigned>& map) {
  return compact_pool(pool, map);
}
std::size_t compact_pool_mixed(pooled_dense2D<unsigned, 4>& pool, zorv::dense1D<unsigned>& map) {
  return compact_pool(pool, map);
}
std::size_t compact_pool_pos(pooled_dense2D<double, 2>& pool, zorv::dense1D<unsigned>& map) {
  return compact_pool(pool, map);
}

void renumber_entries(zorv::dense2D<unsigned>& table, const zorv::dense1D<unsigned>& map) noexcept {
  const std::size_t m = map.size();
  for (std::size_t j = 0; j < table.cols(); ++j) {
    unsigned* c = table.col(j);
    for (std::size_t i = 0; i < table.rows(); ++i)
      if (c[i] < m) c[i] = map[c[i]];
  }
}

void compact_metrics(zorv::dense2D<double>& metrics, const zorv::dense1D<unsigned>& map, std::size_t n) {
  for (std::size_t i = 0; i < map.size() && i < metrics.cols(); ++i) {
    const unsigned to = map[i];
    if (to == NONE || to == i) continue;
    const double* src = metrics.col(i);
    double* dst = metrics.col(to);
    for (std::size_t r = 0; r < METRIC_ROWS; ++r) dst[r] = src[r];
  }
  if (!metrics.resize(METRIC_ROWS, n, 0.0)) throw std::bad_alloc();
}

namespace {

// Applies an element map (computed by compaction_map of the connectivity) to every element
// table of the store. Allocates nothing.
template <unsigned R>
void apply_element_map(mesh_store<R>& s, const zorv::dense1D<unsigned>& map, std::size_t new_count) noexcept {
  const std::size_t old = s.element_slots();
  if (new_count >= old) return;
  apply_compaction(s.connectivity, map, new_count);
  // The neighbour pool frees and takes the same slots, so the same map applies.
  apply_compaction(s.neighbors, map, new_count);
  renumber_entries(s.neighbors.matrix, map);
  for (std::size_t i = 0; i < s.node_element.size(); ++i)
    if (s.node_element[i] < map.size()) s.node_element[i] = map[s.node_element[i]];
  for (std::size_t i = 0; i < old; ++i) {
    const unsigned to = map[i];
    if (to == NONE) continue;
    s.colors[to] = s.colors[i];
    s.element_tag[to] = s.element_tag[i];
    s.qualities[to] = s.qualities[i];
  }
  s.colors.resize(new_count);
  s.element_tag.resize(new_count);
  s.qualities.resize(new_count);
}

template <unsigned R>
void compact_elements(mesh_store<R>& s, zorv::dense1D<unsigned>& map) {
  const std::size_t n = compaction_map(s.connectivity, map);
  apply_element_map(s, map, n);
}

// Whether a compaction map keeps every live slot where it is (the free slots all come
// after the new_count live ones).
bool kept_in_place(const zorv::dense1D<unsigned>& map, std::size_t new_count) noexcept {
  for (std::size_t i = 0; i < new_count; ++i)
    if (map[i] != i) return false;
  return true;
}

// renumber_entries under a map that keeps slots 0 .. first - 1 in place and frees the
// slots from `first` to `slots`: those entries become NONE, the others stay, without
// reading the map.
void drop_entries_from(zorv::dense2D<unsigned>& table, unsigned first, std::size_t slots) noexcept {
  for (std::size_t j = 0; j < table.cols(); ++j) {
    unsigned* c = table.col(j);
    for (std::size_t i = 0; i < table.rows(); ++i)
      if (c[i] >= first && c[i] < slots) c[i] = NONE;
  }
}

// Everything a node compaction needs, built before anything moves.
struct node_renumbering {
  zorv::dense1D<unsigned> map;
  std::size_t new_count = 0;
  bool moves = false;
  bool hard_moves = false;
  bool kernel_moves = false;
  hard_entity_marker hard_marks;
  hard_entity_marker kernel_marks;
  zorv::dense1D<unsigned> tree_nodes;  // ids held by the store's quadtree
  bool tree_moves = false;
};

template <unsigned R>
void prepare_node_renumbering(const mesh_store<R>& s, node_renumbering& r) {
  const std::size_t old = s.node_slots();
  r.new_count = compaction_map(s.pos, r.map);
  r.moves = r.new_count < old;
  if (!r.moves) return;
  r.hard_moves = marker_moves_under(s.hard_marks, r.map);
  if (r.hard_moves) r.hard_marks = renumbered_marker(s.hard_marks, r.map, r.new_count);
  r.kernel_moves = marker_moves_under(s.kernel_marks, r.map);
  if (r.kernel_moves) r.kernel_marks = renumbered_marker(s.kernel_marks, r.map, r.new_count);
  if (!s.quadtree.empty()) {
    // Every id of the tree lies in its box; they are listed while the positions are still
    // in their old columns.
    const double* box = s.quadtree.box();
    const double lo[2] = {box[0], box[1]};
    const double hi[2] = {box[2], box[3]};
    s.quadtree.nodes_in_box(lo, hi, r.tree_nodes);
    for (std::size_t i = 0; i < r.tree_nodes.size(); ++i) {
      const unsigned v = r.tree_nodes[i];
      if (v >= r.map.size() || r.map[v] != v) r.tree_moves = true;
    }
    std::sort(r.tree_nodes.begin(), r.tree_nodes.end());
  }
}

template <unsigned R>
void apply_node_renumbering(mesh_store<R>& s, node_renumbering& r) {
  if (!r.moves) return;
  const zorv::dense1D<unsigned>& map = r.map;
  const std::size_t old = s.node_slots();
  apply_compaction(s.pos, map, r.new_count);
  if (kept_in_place(map, r.new_count))
    drop_entries_from(s.connectivity.matrix, static_cast<unsigned>(r.new_count), map.size());
  else
    renumber_entries(s.connectivity.matrix, map);
  for (std::size_t i = 0; i < old; ++i) {
    const unsigned to = map[i];
    if (to != NONE) s.node_element[to] = s.node_element[i];
  }
  s.node_element.resize(r.new_count);
  if (!s.metrics.empty()) compact_metrics(s.metrics, map, r.new_count);  // shrinks: no allocation
  if (r.hard_moves) s.hard_marks.swap(r.hard_marks);
  if (r.kernel_moves) s.kernel_marks.swap(r.kernel_marks);
  if (r.tree_moves) {
    // Same positions under new ids: the tree is refilled in increasing id order.
    s.quadtree.clear();
    for (std::size_t i = 0; i < r.tree_nodes.size(); ++i) {
      const unsigned v = r.tree_nodes[i];
      if (v < map.size() && map[v] != NONE && !s.quadtree.insert(map[v])) throw std::bad_alloc();
    }
  }
}

}  // namespace

void compact_elements_T3(mesh_store_T3& store, zorv::dense1D<unsigned>& map) { compact_elements(store, map); }
void compact_elements_Q4(mesh_store_Q4& store, zorv::dense1D<unsigned>& map) { compact_elements(store, map); }

void compact_mesh_Q4(mesh_store_Q4& store) {
  zorv::dense1D<unsigned> element_map;
  const std::size_t elements = compaction_map(store.connectivity, element_map);
  node_renumbering nodes;
  prepare_node_renumbering(store, nodes);
  apply_element_map(store, element_map, elements);
  apply_node_renumbering(store, nodes);
}

void compact_mesh_T3(mesh_store_T3& store, std::uint32_t first, bool compact_elements_flag, bool compact_nodes_flag) {
  remove_uncolored_elements_T3(store);
  // Node slots from `first` on that no element holds are freed. (The triangle engine
  // takes them out of its locator's quadtree and empties its list of box corner nodes
  // around this call; both belong to the engine, not to the store.)
  remove_orphan_nodes(store, first);
  zorv::dense1D<unsigned> element_map;
  std::size_t elements = store.element_slots();
  if (compact_elements_flag) elements = compaction_map(store.connectivity, element_map);
  node_renumbering nodes;
  if (compact_nodes_flag) prepare_node_renumbering(store, nodes);
  if (compact_elements_flag) apply_element_map(store, element_map, elements);
  if (compact_nodes_flag) apply_node_renumbering(store, nodes);
}

}  // namespace brindor
