// The mesh-store invariant checker of the tests and store snapshots (see store_checker.h).
#include "support/store_checker.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <utility>

namespace brindor_test {

namespace {

using brindor::store_ids;

// Builds one message from all parts and appends it, without stopping the caller, so a single run
// can list many violations.
template <class... Args>
void fail(check_report& r, Args&&... args) {
  std::ostringstream s;
  (s << ... << args);
  r.failures.push_back(s.str());
}

// Valid free-list entries (below the column count), bottom to top.
template <class Pool>
std::vector<std::uint64_t> valid_free(const Pool& pool) {
  std::vector<std::uint64_t> out;
  // Entries at or above the column count are skipped, as they name no existing column and would
  // index past the flags.
  for (std::size_t i = 0; i < pool.free_list.size(); ++i)
    if (pool.free_list[i] < pool.cols()) out.push_back(pool.free_list[i]);
  return out;
}

// Copies one flag per existing column, so comparing two results with == also compares the column
// counts of the pools.
template <class Pool>
std::vector<bool> flags_below_cols(const Pool& pool) {
  std::vector<bool> out(pool.cols());
  for (std::size_t i = 0; i < pool.cols(); ++i) out[i] = pool.is_free(i);
  return out;
}

// Flags and free list of a pool agree: every listed slot is flagged, listed once, and
// every flagged slot is listed.
template <class Pool>
void check_pool(check_report& r, const Pool& pool, const char* name) {
  const std::vector<std::uint64_t> listed = valid_free(pool);
  // The set serves both directions: a failed insert reveals a slot listed twice, and the loop over
  // the columns looks up whether each flagged slot was listed at all.
  std::set<std::uint64_t> seen;
  for (std::uint64_t s : listed) {
    if (!seen.insert(s).second) fail(r, name, ": slot ", s, " listed twice on the free list");
    if (!pool.is_free(s)) fail(r, name, ": listed slot ", s, " is not flagged free");
  }
  for (std::size_t i = 0; i < pool.cols(); ++i)
    if (pool.is_free(i) && !seen.count(i)) fail(r, name, ": flagged slot ", i, " is not on the free list");
  // The row count is checked only once the pool has columns; an empty pool passes with any.
  if (pool.cols() > 0 && pool.matrix.rows() != Pool::ROWS)
    fail(r, name, ": ", pool.matrix.rows(), " rows instead of ", Pool::ROWS);
}

// A fourth entry of NONE makes a triangle in a 4-row store. With R = 3 the first test fails, so
// c[3], which lies past the column, is not read.
template <unsigned R>
unsigned corners(const unsigned* c) {
  return (R == 4 && c[3] == store_ids::NONE) ? 3u : R;
}

// Side k of an element as the store numbers it.
template <unsigned R>
std::pair<std::uint32_t, std::uint32_t> side(const unsigned* c, unsigned k) {
  // A triangle's side k lies opposite node k: for (5, 6, 7) side 0 is (6, 7) and side 1 is (7, 5).
  // A quadrangle's side k starts at node k, and side 3 wraps back to node 0. The pair keeps the
  // element's direction, so two elements of the same orientation give their shared side in
  // opposite order.
  if (corners<R>(c) == 3) return {c[(k + 1) % 3], c[(k + 2) % 3]};
  return {c[k], c[(k + 1) % 4]};
}

// The range is tested first, so an id past the end does not reach the free flag.
template <unsigned R>
bool live(const brindor::mesh_store<R>& s, std::size_t e) {
  return e < s.element_slots() && !s.is_free_element(e);
}

}  // namespace

// Works from the outside in: array sizes, pool bookkeeping, free and live slots, then the links
// between nodes and elements and between neighbours. Only a size failure stops it, so the later
// parts guard their own indexing against bad ids that were already reported.
template <unsigned R>
check_report check_store(const brindor::mesh_store<R>& s, const store_check_options& options) {
  check_report r;
  const std::size_t n = s.node_slots();
  const std::size_t e_count = s.element_slots();
  constexpr std::uint32_t NONE = store_ids::NONE;

  // Sizes.
  if (n > 0 && s.pos.matrix.rows() != 2) fail(r, "pos has ", s.pos.matrix.rows(), " rows");
  if (s.node_element.size() != n) fail(r, "node_element has ", s.node_element.size(), " entries for ", n, " nodes");
  // Metrics hold three values per node; the row count does not matter while there are no nodes.
  if (!(s.metrics.cols() == n && (n == 0 || s.metrics.rows() == 3)))
    fail(r, "metrics is ", s.metrics.rows(), " x ", s.metrics.cols(), " for ", n, " nodes");
  if (s.neighbors.cols() != e_count) fail(r, "neighbors has ", s.neighbors.cols(), " columns for ", e_count, " elements");
  if (s.colors.size() != e_count) fail(r, "colors has ", s.colors.size(), " entries for ", e_count, " elements");
  if (s.qualities.size() != e_count) fail(r, "qualities has ", s.qualities.size(), " entries");
  if (s.element_tag.size() != e_count) fail(r, "element_tag has ", s.element_tag.size(), " entries");
  // Stamps are indexed by node ids and by element ids alike, so the larger count decides: 10 nodes
  // and 16 elements need at least 16.
  if (s.stamps.size() < std::max(n, e_count)) fail(r, "stamps cover ", s.stamps.size(), " ids only");
  if (!r.ok()) return r;  // the checks below index the arrays

  // Pools.
  check_pool(r, s.pos, "pos");
  check_pool(r, s.connectivity, "connectivity");
  // The neighbour pool follows the connectivity pool's list with flags only.
  if (!s.neighbors.free_list.empty()) fail(r, "neighbors keeps a free list of its own");
  // The flags have to match slot by slot, since a column of neighbors belongs to the element in
  // the same column of connectivity.
  if (flags_below_cols(s.connectivity) != flags_below_cols(s.neighbors))
    fail(r, "connectivity and neighbors free flags differ");

  // Node slots.
  for (std::size_t v = 0; v < n; ++v) {
    if (!s.is_free_node(v)) continue;
    if (s.node_element[v] != NONE) fail(r, "free node ", v, " has node_element ", s.node_element[v]);
    if (s.metrics(0, v) != 0.0 || s.metrics(1, v) != 0.0 || s.metrics(2, v) != 0.0)
      fail(r, "free node ", v, " has a non-zero metric");
  }

  // Element slots.
  for (std::size_t e = 0; e < e_count; ++e) {
    // A free slot must carry all three markers: colour, zero quality and tag. Its connectivity is
    // not examined, hence the continue.
    if (s.is_free_element(e)) {
      if (s.colors[e] != store_ids::FREE_SLOT) fail(r, "free element ", e, " has colour ", s.colors[e]);
      if (s.qualities[e] != 0.0) fail(r, "free element ", e, " has quality ", s.qualities[e]);
      if (s.element_tag[e] != store_ids::REMOVED_TAG) fail(r, "free element ", e, " has tag ", s.element_tag[e]);
      continue;
    }
    if (s.colors[e] == store_ids::FREE_SLOT) fail(r, "live element ", e, " has the free-slot colour");
    // A live element's tag may equal the current tag but not exceed it.
    if (s.element_tag[e] == store_ids::REMOVED_TAG || s.element_tag[e] > s.current_tag)
      fail(r, "live element ", e, " has tag ", s.element_tag[e], " (current ", s.current_tag, ")");
    const unsigned* c = s.element_nodes(e);
    const unsigned k_count = corners<R>(c);
    // Cleared when a corner is out of range or free, which keeps the area computation below from
    // reading a position that does not exist or is no longer in use.
    bool nodes_ok = true;
    for (unsigned k = 0; k < k_count; ++k) {
      if (c[k] >= n || s.is_free_node(c[k])) {
        fail(r, "element ", e, " names node ", c[k], " which is not live");
        nodes_ok = false;
      }
      // Compares each corner with the earlier ones only, so every pair is looked at once.
      for (unsigned j = 0; j < k; ++j)
        if (c[j] == c[k]) fail(r, "element ", e, " repeats node ", c[k]);
    }
    if (options.counter_clockwise && nodes_ok) {
      double twice_area = 0.0;
      for (unsigned k = 0; k < k_count; ++k) {
        const unsigned a = c[k], b = c[(k + 1) % k_count];
        twice_area += s.pos.matrix(0, a) * s.pos.matrix(1, b) - s.pos.matrix(0, b) * s.pos.matrix(1, a);
      }
      // Negated so that a zero area and a NaN are reported along with a negative one.
      if (!(twice_area > 0.0)) fail(r, "element ", e, " is folded: signed area ", twice_area / 2);
    }
  }

  // node_element.
  for (std::size_t v = 0; v < n && options.node_elements_current; ++v) {
    const std::uint32_t ne = s.node_element[v];
    // NONE is accepted here even for a node that an element holds; only the exact comparison below
    // detects that case.
    if (ne == NONE) continue;
    if (!live(s, ne)) {
      fail(r, "node ", v, " refers to element ", ne, " which is not live");
      continue;
    }
    const unsigned* c = s.element_nodes(ne);
    // The search ends at the real corner count, so a triangle's NONE entry does not take part.
    if (std::find(c, c + corners<R>(c), v) == c + corners<R>(c))
      fail(r, "node ", v, " refers to element ", ne, " which does not hold it");
  }
  if (options.exact_node_elements) {
    std::vector<std::uint32_t> expected(n, NONE);
    // Later writes win, so the order of the passes sets the priority. Pass 0 takes every element
    // not coloured FREE_SLOT, and pass 1 writes again for those with a colour below it. If a node
    // is in element 2 with such a colour and in element 5 with a colour above FREE_SLOT, pass 0
    // leaves 5 and pass 1 replaces it with 2. Within a pass the highest element id wins.
    for (int pass = 0; pass < 2; ++pass)
      for (std::size_t e = 0; e < e_count; ++e) {
        const std::uint32_t col = s.colors[e];
        if (pass == 0 ? col == store_ids::FREE_SLOT : col >= store_ids::FREE_SLOT) continue;
        const unsigned* c = s.element_nodes(e);
        for (unsigned k = 0; k < corners<R>(c); ++k)
          if (c[k] < n) expected[c[k]] = static_cast<std::uint32_t>(e);
      }
    for (std::size_t v = 0; v < n; ++v)
      if (s.node_element[v] != expected[v])
        fail(r, "node ", v, " has node_element ", s.node_element[v], ", expected ", expected[v]);
  }

  // Neighbours.
  if (options.neighbors_built) {
    for (std::size_t e = 0; e < e_count; ++e) {
      if (s.is_free_element(e)) continue;
      const unsigned* c = s.element_nodes(e);
      const unsigned* nb = s.neighbors.matrix.col(e);
      const unsigned k_count = corners<R>(c);
      // Runs only for a triangle in a 4-row store, whose fourth side does not exist.
      for (unsigned k = k_count; k < R; ++k)
        if (nb[k] != NONE) fail(r, "triangle ", e, " has neighbour entry ", k, " = ", nb[k]);
      for (unsigned k = 0; k < k_count; ++k) {
        const std::uint32_t f = nb[k];
        // A missing link is not noticed here, since NONE is also right on a border;
        // check_neighbors_against_rebuild tells the two apart.
        if (f == NONE) continue;
        if (!live(s, f) || f == e) {
          fail(r, "element ", e, " side ", k, " names ", f, " which is not a live other element");
          continue;
        }
        const auto [a, b] = side<R>(c, k);
        const unsigned* cf = s.element_nodes(f);
        // The neighbour must name e on the very side they share, seen in reverse. For e = (0, 1,
        // 2), side 0 is (1, 2); with f = (2, 1, 3) the match is side 2, which is (2, 1), so entry
        // 2 of f must be e.
        bool back = false;
        for (unsigned j = 0; j < corners<R>(cf); ++j)
          if (s.neighbors.matrix(j, f) == e && side<R>(cf, j) == std::make_pair(b, a)) back = true;
        if (!back) fail(r, "element ", e, " side ", k, " names ", f, " which does not name it back across the side");
      }
    }
  }
  return r;
}

// Derives the expected table from the live elements alone and compares it entry by entry. It
// indexes neighbors by element slot, so the array sizes that check_store verifies must already
// hold.
template <unsigned R>
check_report check_neighbors_against_rebuild(const brindor::mesh_store<R>& s) {
  check_report r;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::pair<std::uint32_t, unsigned>>> uses;
  for (std::size_t e = 0; e < s.element_slots(); ++e) {
    if (s.is_free_element(e)) continue;
    const unsigned* c = s.element_nodes(e);
    for (unsigned k = 0; k < corners<R>(c); ++k) {
      auto [a, b] = side<R>(c, k);
      // The smaller node goes first in the key, so both users of a side meet in one list whatever
      // their orientation.
      uses[{std::min(a, b), std::max(a, b)}].push_back({static_cast<std::uint32_t>(e), k});
    }
  }
  std::vector<std::uint32_t> expected(R * s.element_slots(), store_ids::NONE);
  for (const auto& [edge, list] : uses) {
    if (list.size() > 2) fail(r, "side (", edge.first, ", ", edge.second, ") is used ", list.size(), " times");
    // A side used once is a border, and one used more than twice has no single partner; both keep
    // NONE in the expected table.
    if (list.size() != 2) continue;
    // Entries are stored column by column: with R = 4, side 1 of element 3 is at index 13. Each of
    // the two users receives the other's id.
    expected[R * list[0].first + list[0].second] = list[1].first;
    expected[R * list[1].first + list[1].second] = list[0].first;
  }
  for (std::size_t e = 0; e < s.element_slots(); ++e) {
    if (s.is_free_element(e)) continue;
    // Goes over all R entries, so a triangle's unused fourth one is compared too and must be NONE.
    for (unsigned k = 0; k < R; ++k)
      if (s.neighbors.matrix(k, e) != expected[R * e + k])
        fail(r, "neighbour ", k, " of element ", e, " is ", s.neighbors.matrix(k, e), ", rebuilt ",
             expected[R * e + k]);
  }
  return r;
}

// Copies free columns as well as live ones, so a change inside a free slot also makes two
// snapshots differ.
template <unsigned R>
store_snapshot snapshot(const brindor::mesh_store<R>& s) {
  store_snapshot out;
  for (std::size_t j = 0; j < s.pos.cols(); ++j)
    for (std::size_t i = 0; i < 2; ++i) out.pos.push_back(s.pos.matrix(i, j));
  out.pos_free = valid_free(s.pos);
  out.pos_flags = flags_below_cols(s.pos);
  for (std::size_t j = 0; j < s.connectivity.cols(); ++j)
    for (std::size_t i = 0; i < R; ++i) out.connectivity.push_back(s.connectivity.matrix(i, j));
  out.connectivity_free = valid_free(s.connectivity);
  out.connectivity_flags = flags_below_cols(s.connectivity);
  for (std::size_t j = 0; j < s.neighbors.cols(); ++j)
    for (std::size_t i = 0; i < R; ++i) out.neighbors.push_back(s.neighbors.matrix(i, j));
  out.neighbors_free = valid_free(s.neighbors);
  out.neighbors_flags = flags_below_cols(s.neighbors);
  out.node_element.assign(s.node_element.begin(), s.node_element.end());
  out.colors.assign(s.colors.begin(), s.colors.end());
  // Without columns the row count is recorded as 0, so two empty metric tables compare equal
  // whatever their row counts.
  out.metric_rows = s.metrics.cols() ? s.metrics.rows() : 0;
  for (std::size_t j = 0; j < s.metrics.cols(); ++j)
    for (std::size_t i = 0; i < s.metrics.rows(); ++i) out.metrics.push_back(s.metrics(i, j));
  out.qualities.assign(s.qualities.begin(), s.qualities.end());
  out.element_tag.assign(s.element_tag.begin(), s.element_tag.end());
  out.current_tag = s.current_tag;
  // Only the number of stamps is kept; a change in their values does not make snapshots differ.
  out.stamps = s.stamps.size();
  for (std::size_t i = 0; i < s.hard_marks.node_flags.size(); ++i) out.hard_nodes.push_back(s.hard_marks.node_flags.test(i));
  // Edges appear in the order the sets visit them, and snapshots compare that sequence, not just
  // the membership. Pairs from reverse_set are swapped, so (a, b) there is recorded as (b, a).
  s.hard_marks.edge_set.for_each([&](const brindor::edge_pair& p) { out.hard_edges.emplace_back(p.a, p.b); });
  s.hard_marks.reverse_set.for_each([&](const brindor::edge_pair& p) { out.hard_edges.emplace_back(p.b, p.a); });
  return out;
}

// The header only declares these templates, so each store width used by a test needs its
// instantiation here; another width would fail to link.
template check_report check_store(const brindor::mesh_store<3>&, const store_check_options&);
template check_report check_store(const brindor::mesh_store<4>&, const store_check_options&);
template check_report check_neighbors_against_rebuild(const brindor::mesh_store<3>&);
template check_report check_neighbors_against_rebuild(const brindor::mesh_store<4>&);
template store_snapshot snapshot(const brindor::mesh_store<3>&);
template store_snapshot snapshot(const brindor::mesh_store<4>&);

}  // namespace brindor_test
