// Node operations of the mesh store: adding nodes (one, a batch, a batch through an id
// list), appending a metric column, removing nodes and orphans, and the node budget.
//
// An addition first makes room in every array it will grow (positions, node_element,
// metrics, stamps) and only then takes the slot, so a failure leaves the store as it was;
// a batch reserves room for all its nodes first and is all or nothing.
#include <algorithm>
#include <new>

#include "mesh/mesh_store.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = store_ids::NONE;
constexpr std::size_t METRIC_ROWS = 3;
constexpr std::size_t MIN_METRIC_COLUMNS = 4;

// Room for one more metric column, doubling a full capacity to at least 4 columns.
bool metric_append_room(zorv::dense2D<double>& m) noexcept {
  if (!m.empty() && m.rows() != METRIC_ROWS) return false;
  const std::size_t c = m.cols();
  if (METRIC_ROWS * (c + 1) <= m.capacity()) return true;
  m.reserve(METRIC_ROWS, std::max(2 * c, MIN_METRIC_COLUMNS), 1);
  return METRIC_ROWS * (c + 1) <= m.capacity();
}

void write_metric(zorv::dense2D<double>& m, std::size_t j, const double v[3]) noexcept {
  double* c = m.col(j);
  c[0] = v[0];
  c[1] = v[1];
  c[2] = v[2];
}

// Room for one appended node in every parallel array.
template <unsigned R>
bool node_append_room(mesh_store<R>& s) noexcept {
  const std::size_t n = s.node_element.size();
  if (n + 1 >= store_ids::FREE_SLOT) return false;  // ids from FREE_SLOT up are not node ids
  if (!store_detail::reserve_pool_append(s.pos)) return false;
  if (!s.node_element.reserve(n + 1, 2)) return false;
  if (!metric_append_room(s.metrics)) return false;
  if (s.stamps.size() < n + 1 && !s.stamps.marks().reserve(n + 1, 2)) return false;
  return true;
}

template <unsigned R>
std::uint32_t add_node(mesh_store<R>& s, const double p[2], const double m[3]) noexcept {
  const std::size_t n = s.node_element.size();
  // One metric column per node slot: without it the metric would land in another column.
  if (s.metrics.cols() != n || s.pos.cols() != n) return NONE;
  if (!store_detail::has_reusable_slot(s.pos) && !node_append_room(s)) return NONE;
  const double xy[2] = {p[0], p[1]};
  const std::uint32_t slot = s.pos.pop_free_column(xy);
  if (slot == NONE) return NONE;
  if (slot < n) {
    s.node_element[slot] = NONE;
    write_metric(s.metrics, slot, m);
    return slot;
  }
  // A new slot: the room was made above, so these appends do not fail; should one fail
  // anyway, every array is cut back to n entries.
  if (!s.node_element.push_back_n(NONE, 1) || !push_back_metric(s.metrics, m) || !s.stamps.cover(n + 1)) {
    s.node_element.resize(n);
    s.metrics.resize(METRIC_ROWS, n);
    s.pos.matrix.resize(2, n);
    return NONE;
  }
  return slot;
}

// Takes back nodes added by a failed batch, newest first: appended slots are cut off,
// reused slots go back on the free list in their old order.
template <unsigned R>
void undo_node_additions(mesh_store<R>& s, const zorv::dense1D<unsigned>& added, std::size_t old_slots) noexcept {
  for (std::size_t i = added.size(); i > 0; --i) {
    const std::uint32_t id = added[i - 1];
    if (id >= old_slots) continue;
    s.pos.free_list.push_back_n(id, 1);  // the list keeps the capacity it had before the pop
    s.pos.free_flags.set(id);
    s.node_element[id] = NONE;
    const double zero[3] = {0.0, 0.0, 0.0};
    write_metric(s.metrics, id, zero);
  }
  s.node_element.resize(old_slots);
  s.metrics.resize(METRIC_ROWS, old_slots);
  s.pos.matrix.resize(2, old_slots);
}

// The batch of add_node_batch when no freed slot can be reused, so that every node takes
// the next new slot: the arrays grow once and are filled in place, with the same contents
// as n calls of add_node (stale free-list entries dropped, free flags of the new slots
// cleared). False, with nothing changed, when the store is not in that state or an array
// cannot grow (the caller then takes the nodes one by one).
template <unsigned R, class Column>
bool append_node_batch(mesh_store<R>& s, const zorv::dense2D<double>& positions, const zorv::dense2D<double>& metrics,
                       bool with_metrics, std::size_t n, Column col) noexcept {
  const std::size_t old = s.node_element.size();
  if (s.metrics.cols() != old || s.pos.cols() != old || store_detail::has_reusable_slot(s.pos)) return false;
  if (!s.metrics.empty() && s.metrics.rows() != METRIC_ROWS) return false;
  const std::size_t need = old + n;
  if (!s.pos.matrix.resize(2, need)) return false;
  if (!s.node_element.resize(need, NONE) || !s.metrics.resize(METRIC_ROWS, need) || !s.stamps.cover(need)) {
    s.node_element.resize(old);
    s.metrics.resize(METRIC_ROWS, old);
    s.pos.matrix.resize(2, old);
    return false;
  }
  s.pos.free_list.resize(0);  // every entry is stale: none lies below the old slot count
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = col(i);
    double* p = s.pos.matrix.col(old + i);
    p[0] = positions(0, j);
    p[1] = positions(1, j);
    s.pos.free_flags.reset_if_inside(old + i);
    double* m = s.metrics.col(old + i);
    const bool given = with_metrics && j < metrics.cols();
    m[0] = given ? metrics(0, j) : 0.0;
    m[1] = given ? metrics(1, j) : 0.0;
    m[2] = given ? metrics(2, j) : 0.0;
  }
  return true;
}

// Adds n nodes; node i at column col(i) of the positions with metric column col(i) when the
// metrics have it.
template <unsigned R, class Column>
bool add_node_batch(mesh_store<R>& s, const zorv::dense2D<double>& positions, const zorv::dense2D<double>& metrics,
                    std::size_t n, Column col) {
  const std::size_t old = s.node_slots();
  const std::size_t need = old + n;
  if (need >= store_ids::FREE_SLOT) return false;
  const std::size_t cap = s.pos.col_capacity();
  if (need > cap && !store_detail::reserve_node_slots(s, std::max(need, 2 * cap))) return false;
  if (!store_detail::reserve_node_slots(s, need)) return false;
  const bool with_metrics = !metrics.empty() && metrics.rows() >= METRIC_ROWS;
  if (append_node_batch(s, positions, metrics, with_metrics, n, col)) return true;
  zorv::dense1D<unsigned> added;
  if (!added.reserve(n)) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = col(i);
    const double p[2] = {positions(0, j), positions(1, j)};
    double m[3] = {0.0, 0.0, 0.0};
    if (with_metrics && j < metrics.cols()) {
      m[0] = metrics(0, j);
      m[1] = metrics(1, j);
      m[2] = metrics(2, j);
    }
    const std::uint32_t id = add_node(s, p, m);
    if (id == NONE) {
      undo_node_additions(s, added, old);
      return false;
    }
    added.push_back_n(id, 1);
  }
  return true;
}

}  // namespace

bool push_back_metric(zorv::dense2D<double>& metrics, const double m[3]) noexcept {
  if (!metric_append_room(metrics)) return false;
  const double v[3] = {m[0], m[1], m[2]};  // m may live in the matrix
  const std::size_t c = metrics.cols();
  if (!metrics.resize(METRIC_ROWS, c + 1)) return false;
  write_metric(metrics, c, v);
  return true;
}

std::uint32_t add_node_T3(mesh_store_T3& store, const double p[2], const double m[3]) noexcept {
  return add_node(store, p, m);
}
std::uint32_t add_node_Q4(mesh_store_Q4& store, const double p[2], const double m[3]) noexcept {
  return add_node(store, p, m);
}

namespace {
template <unsigned R>
bool add_nodes(mesh_store<R>& s, const zorv::dense2D<double>& positions, const zorv::dense2D<double>& metrics) {
  if (positions.rows() * positions.cols() == 0) return true;
  if (positions.rows() < 2) return false;
  return add_node_batch(s, positions, metrics, positions.cols(), [](std::size_t i) { return i; });
}

template <unsigned R>
bool add_nodes_by_ids(mesh_store<R>& s, const zorv::dense2D<double>& positions, const zorv::dense2D<double>& metrics,
                      const zorv::dense1D<unsigned>& ids) {
  if (positions.rows() * positions.cols() == 0) return true;
  const std::size_t n = positions.cols();
  if (positions.rows() < 2 || ids.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (ids[i] >= n) return false;
  return add_node_batch(s, positions, metrics, n, [&ids](std::size_t i) { return std::size_t(ids[i]); });
}
}  // namespace

bool add_nodes_T3(mesh_store_T3& store, const zorv::dense2D<double>& positions, const zorv::dense2D<double>& metrics) {
  return add_nodes(store, positions, metrics);
}
bool add_nodes_Q4(mesh_store_Q4& store, const zorv::dense2D<double>& positions, const zorv::dense2D<double>& metrics) {
  return add_nodes(store, positions, metrics);
}
bool add_nodes_by_ids_T3(mesh_store_T3& store, const zorv::dense2D<double>& positions,
                         const zorv::dense2D<double>& metrics, const zorv::dense1D<unsigned>& ids) {
  return add_nodes_by_ids(store, positions, metrics, ids);
}
bool add_nodes_by_ids_Q4(mesh_store_Q4& store, const zorv::dense2D<double>& positions,
                         const zorv::dense2D<double>& metrics, const zorv::dense1D<unsigned>& ids) {
  return add_nodes_by_ids(store, positions, metrics, ids);
}

namespace {
template <unsigned R>
void clear_node_slot(mesh_store<R>& s, std::uint32_t n) noexcept {
  s.node_element[n] = NONE;
  if (n < s.metrics.cols()) {
    const double zero[3] = {0.0, 0.0, 0.0};
    write_metric(s.metrics, n, zero);
  }
}
}  // namespace

template <unsigned R>
int remove_node(mesh_store<R>& store, std::uint32_t n) {
  if (n >= store.node_slots()) return 0;
  store.pos.release_slot(n);  // throws before changing anything
  clear_node_slot(store, n);
  return 0;
}

template int remove_node(mesh_store<3>&, std::uint32_t);
template int remove_node(mesh_store<4>&, std::uint32_t);

void remove_node_T3(mesh_store_T3& store, std::uint32_t n) {
  // The triangle engine first removes n from the quadtree of its locator (the kernel's
  // tree, not the store's); that tree belongs to the engine, which calls this afterwards.
  remove_node(store, n);
}

void remove_nodes_T3(mesh_store_T3& store, const std::uint32_t* first, const std::uint32_t* last) {
  // As in remove_node_T3, the engine takes the nodes out of its locator's quadtree first.
  if (!store.pos.reserve_releases(static_cast<std::size_t>(last - first))) throw std::bad_alloc();
  for (const std::uint32_t* p = first; p != last; ++p) remove_node(store, *p);
}

template <unsigned R>
std::size_t remove_orphan_nodes(mesh_store<R>& store, std::uint32_t first) {
  const std::size_t n = store.node_slots();
  std::size_t candidates = 0;
  for (std::size_t i = first; i < n; ++i)
    if (store.node_element[i] == NONE && !store.pos.is_free(i)) ++candidates;
  if (candidates == 0) return 0;
  if (!store.pos.reserve_releases(candidates)) throw std::bad_alloc();
  std::size_t count = 0;
  for (std::size_t i = first; i < n; ++i) {
    if (store.node_element[i] != NONE || store.pos.is_free(i)) continue;
    store.pos.release_slot(static_cast<std::uint32_t>(i));
    clear_node_slot(store, static_cast<std::uint32_t>(i));
    ++count;
  }
  return count;
}

template std::size_t remove_orphan_nodes(mesh_store<3>&, std::uint32_t);
template std::size_t remove_orphan_nodes(mesh_store<4>&, std::uint32_t);

template <unsigned R>
std::uint32_t remaining_nodes_budget(const mesh_store<R>& store, std::uint32_t limit) noexcept {
  if (limit == NONE) return NONE;
  std::size_t live = 0;
  for (std::size_t i = 0; i < store.node_element.size(); ++i)
    if (store.node_element[i] != NONE) ++live;
  return live >= limit ? 0u : static_cast<std::uint32_t>(limit - live);
}

template std::uint32_t remaining_nodes_budget(const mesh_store<3>&, std::uint32_t) noexcept;
template std::uint32_t remaining_nodes_budget(const mesh_store<4>&, std::uint32_t) noexcept;

}  // namespace brindor
