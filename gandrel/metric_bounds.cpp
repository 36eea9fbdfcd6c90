// Size-variation and metric-gradation bounds over the sides of a mesh.
#include "gandrel/metric_bounds.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "gandrel/side_lists.h"
#include "measures/metric_gradation.h"

namespace zorv {
namespace gandrel {

namespace {

constexpr int STATUS_INVALID = INVALID_INPUT;

// Node adjacency of the element sides over the nodes 0 .. n-1: the neighbours of each node
// in increasing order, each once. -1 when an id is n or more, else 0; throws std::bad_alloc.
// Built from the distinct sides by their lower node (side_lists.h), so that no list holds
// every side in both directions before the duplicates go.
int side_graph(const dense2D<std::uint32_t>& connectivity, element_type kind, std::size_t n,
               dense1D<std::uint32_t>& offsets, dense1D<std::uint32_t>& adjacency) {
  const std::size_t rows = rows_of(kind);
  if (rows == 0 || (connectivity.size() != 0 && connectivity.rows() != rows)) return STATUS_INVALID;
  // Calls f(a, b) for every side of every element.
  auto for_each_side = [&](auto&& f) {
    for (std::size_t e = 0; e < connectivity.cols(); ++e) {
      const std::uint32_t* c = connectivity.col(e);
      unsigned corners = 0;
      if (kind == element_type::E2) {
        if (c[0] == NONE || c[1] == NONE) continue;
        f(c[0], c[1]);
        continue;
      }
      if (c[0] == NONE || c[1] == NONE || c[2] == NONE) continue;
      corners = (kind == element_type::mixed && c[3] != NONE) ? 4 : 3;
      for (unsigned k = 0; k < corners; ++k) f(c[k], c[(k + 1) % corners]);
    }
  };
  bool bad = false;
  for_each_side([&](std::uint32_t a, std::uint32_t b) { bad = bad || a >= n || b >= n; });
  if (bad) return STATUS_INVALID;

  // The distinct sides by their lower node, then each node's neighbours: the lower ones
  // (written in increasing order while the rows are read in order), then the higher ones.
  lower_node_sides sides;
  build_lower_node_sides(
      n,
      [&](auto&& f) {
        for_each_side([&](std::uint32_t a, std::uint32_t b) {
          if (a != b) f(a, b);
        });
      },
      sides);
  const dense1D<std::uint32_t>& row_start = sides.offsets;
  const std::vector<std::uint32_t>& upper = sides.upper;
  dense1D<std::uint32_t> starts(n + 1, 0u);
  for (std::size_t a = 0; a < n; ++a) {
    starts[a + 1] += row_start[a + 1] - row_start[a];
    for (std::uint32_t k = row_start[a]; k < row_start[a + 1]; ++k) ++starts[upper[k] + 1];
  }
  for (std::size_t i = 0; i < n; ++i) starts[i + 1] += starts[i];
  dense1D<std::uint32_t> list(starts[n]);
  // starts[i] walks through node i's list: afterwards it holds the start of node i + 1.
  for (std::size_t a = 0; a < n; ++a)
    for (std::uint32_t k = row_start[a]; k < row_start[a + 1]; ++k) list[starts[upper[k]]++] = static_cast<std::uint32_t>(a);
  for (std::size_t a = 0; a < n; ++a)
    for (std::uint32_t k = row_start[a]; k < row_start[a + 1]; ++k) list[starts[a]++] = upper[k];
  for (std::size_t i = n; i > 0; --i) starts[i] = starts[i - 1];
  starts[0] = 0;
  offsets = starts;
  adjacency = list;
  return OK;
}

// Marks the listed ids in a flag vector of n entries; false when an id is n or more.
bool listed_flags(const dense1D<std::uint32_t>& ids, std::size_t n, dense1D<unsigned char>& flags) {
  flags = dense1D<unsigned char>(n, static_cast<unsigned char>(0));
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (ids[k] >= n) return false;
    flags[ids[k]] = 1;
  }
  return true;
}

// Binary min-heap of (size, node), ties by node id.
class size_heap {
 public:
  bool empty() const noexcept { return items_.empty(); }
  void push(double h, std::uint32_t node) {
    items_.push_back({h, node});
    std::size_t i = items_.size() - 1;
    while (i > 0) {
      const std::size_t p = (i - 1) / 2;
      if (!less(items_[i], items_[p])) break;
      std::swap(items_[i], items_[p]);
      i = p;
    }
  }
  std::pair<double, std::uint32_t> pop() noexcept {
    const item top = items_[0];
    const std::size_t n = items_.size() - 1;
    items_[0] = items_[n];
    items_.resize(n);
    std::size_t i = 0;
    for (;;) {
      const std::size_t l = 2 * i + 1;
      if (l >= n) break;
      std::size_t c = l;
      if (l + 1 < n && less(items_[l + 1], items_[l])) c = l + 1;
      if (!less(items_[c], items_[i])) break;
      std::swap(items_[i], items_[c]);
      i = c;
    }
    return {top.size, top.node};
  }

 private:
  struct item {
    double size;
    std::uint32_t node;
  };
  static bool less(const item& x, const item& y) noexcept {
    return x.size < y.size || (x.size == y.size && x.node < y.node);
  }
  dense1D<item> items_;
};

}  // namespace

int bound_metric_variations(const dense2D<double>& pos, const dense2D<std::uint32_t>& connectivity,
                            element_type kind, const dense1D<std::uint32_t>& ids, bool, int, double g,
                            dense1D<double>& sizes) {
  if (pos.rows() != 2 && pos.rows() != 3) return STATUS_INVALID;
  if (!(g >= 0.0)) return STATUS_INVALID;
  const std::size_t n = pos.cols();
  if (sizes.size() < n) return STATUS_INVALID;
  try {
    dense1D<std::uint32_t> offsets, adjacency;
    const int status = side_graph(connectivity, kind, n, offsets, adjacency);
    if (status != OK) return status;
    dense1D<unsigned char> changeable;
    if (!listed_flags(ids, n, changeable)) return STATUS_INVALID;
    const bool all_change = ids.size() == 0;
    const double rate = std::log(1.0 + g);
    const std::size_t rows = pos.rows();
    auto distance = [&](std::uint32_t a, std::uint32_t b) {
      const double* p = pos.col(a);
      const double* q = pos.col(b);
      double s = 0.0;
      for (std::size_t r = 0; r < rows; ++r) s += (q[r] - p[r]) * (q[r] - p[r]);
      return std::sqrt(s);
    };

    // Work on a copy so that a failure leaves the caller's sizes as they were.
    dense1D<double> h(n);
    for (std::size_t i = 0; i < n; ++i) h[i] = sizes[i];
    size_heap heap;
    for (std::uint32_t i = 0; i < n; ++i)
      if (h[i] > 0.0 && offsets[i + 1] > offsets[i]) heap.push(h[i], i);
    while (!heap.empty()) {
      const auto [hi, i] = heap.pop();
      if (hi != h[i]) continue;  // superseded by a smaller size
      for (std::uint32_t k = offsets[i]; k < offsets[i + 1]; ++k) {
        const std::uint32_t j = adjacency[k];
        if (!(h[j] > 0.0) || !(all_change || changeable[j])) continue;
        const double allowed = hi + rate * distance(i, j);
        if (allowed < h[j]) {
          h[j] = allowed;
          heap.push(allowed, j);
        }
      }
    }
    for (std::size_t i = 0; i < n; ++i) sizes[i] = h[i];
    return OK;
  } catch (const std::bad_alloc&) {
    return OUT_OF_MEMORY;
  }
}

int bound_metric_gradations(const dense2D<double>& pos, const dense2D<std::uint32_t>& connectivity,
                            element_type kind, const dense1D<std::uint32_t>& ids, bool, int, double g,
                            dense2D<double>& metrics) {
  if (pos.rows() < 2 || (metrics.size() != 0 && metrics.rows() != 3)) return STATUS_INVALID;
  const std::size_t n = std::min(pos.cols(), metrics.cols());
  try {
    dense1D<std::uint32_t> offsets, adjacency;
    const int status = side_graph(connectivity, kind, n, offsets, adjacency);
    if (status != OK) return status;
    if (ids.size() == 0 || n == 0) return 0;
    dense1D<std::uint32_t> marks(n, brindor::GRADATION_FIXED);
    for (std::size_t k = 0; k < ids.size(); ++k) {
      if (ids[k] >= n) return STATUS_INVALID;
      marks[ids[k]] = 0;
    }
    dense1D<std::uint32_t> identity(n);
    for (std::size_t i = 0; i < n; ++i) identity[i] = static_cast<std::uint32_t>(i);
    return brindor::bound_node_metric_gradations(pos, offsets, adjacency, identity, marks, 0, g, metrics);
  } catch (const std::bad_alloc&) {
    return OUT_OF_MEMORY;
  }
}

}  // namespace gandrel
}  // namespace zorv
