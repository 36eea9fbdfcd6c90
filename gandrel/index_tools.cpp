// Index tools of the mesh tools: counting sort by value, permutation check, id maps and
// neighbour-table shifts.
#include "gandrel/index_tools.h"

#include <vector>

namespace zorv {
namespace gandrel {

using u32 = std::uint32_t;

namespace {

// Largest value that may name a group: the two ids above are the engines' free-slot and
// no-sub-domain marks.
constexpr u32 LARGEST_GROUP = 0xFFFFFFFDu;

}  // namespace

// Counts each value one slot to the right of its own, so that the running sums turn the counts
// into group starts, then places the indices in input order, which keeps equal values stable. For
// values {2, 0, 2} the counts {0, 1, 0, 2} sum to offsets {0, 1, 1, 3} and the order is {1, 0, 2};
// value 1 has an empty range.
int get_sorted_order(const dense1D<u32>& values, dense1D<u32>& order, dense1D<u32>& offsets) {
  u32 largest = 0;
  for (const u32 v : values) {
    if (v > LARGEST_GROUP) return INVALID_INPUT;
    largest = v > largest ? v : largest;
  }
  try {
    // The tables grow with the largest value, not with the number of values: a single value of
    // 1000 needs 1002 offsets.
    const std::size_t groups = values.empty() ? 0 : std::size_t(largest) + 1;
    dense1D<u32> start;
    if (!start.resize(groups + 1, 0u)) return OUT_OF_MEMORY;
    for (const u32 v : values) ++start[std::size_t(v) + 1];
    for (std::size_t c = 0; c < groups; ++c) start[c + 1] += start[c];

    dense1D<u32> sorted;
    if (!sorted.resize(values.size())) return OUT_OF_MEMORY;
    // Placing an index advances its group's cursor, so this runs on a copy and start keeps the
    // group beginnings that are returned.
    dense1D<u32> next;
    if (!next.copy(start)) return OUT_OF_MEMORY;
    for (std::size_t i = 0; i < values.size(); ++i) sorted[next[values[i]]++] = static_cast<u32>(i);
    order = sorted;
    offsets = start;
    return OK;
  } catch (const std::bad_alloc&) {
    return OUT_OF_MEMORY;
  }
}

int check_permutation(const dense1D<u32>& p, std::size_t size, std::size_t& kept) {
  if (p.size() != size) return INVALID_INPUT;
  std::size_t count = 0;
  for (const u32 t : p) count += t != NONE;
  try {
    std::vector<bool> taken(count, false);
    for (const u32 t : p) {
      if (t == NONE) continue;
      // There are count kept entries, so being distinct and below count already makes them cover 0
      // to count - 1. {1, NONE, 0} passes with count 2, while {2, NONE, 0} fails because 2 leaves
      // a gap.
      if (t >= count || taken[t]) return INVALID_INPUT;
      taken[t] = true;
    }
  } catch (const std::bad_alloc&) {
    return OUT_OF_MEMORY;
  }
  kept = count;
  return OK;
}

void change_indices(dense1D<u32>& ids, const dense1D<u32>& map) {
  const std::size_t n = map.size();
  for (u32& id : ids)
    if (id < n) id = map[id];
}

void change_indices(dense2D<u32>& ids, const dense1D<u32>& map) {
  const std::size_t n = map.size();
  for (std::size_t j = 0; j < ids.cols(); ++j) {
    u32* c = ids.col(j);
    for (std::size_t i = 0; i < ids.rows(); ++i)
      if (c[i] < n) c[i] = map[c[i]];
  }
}

int shift_indices(dense2D<u32>& connectivity, u32 offset, element_type /*kind*/) {
  for (std::size_t j = 0; j < connectivity.cols(); ++j) {
    const u32* c = connectivity.col(j);
    // Subtracting from NONE avoids the wrap that c[i] + offset could have. The whole table is
    // tested before the first write, so a rejected shift leaves it untouched.
    for (std::size_t i = 0; i < connectivity.rows(); ++i)
      if (c[i] != NONE && c[i] >= NONE - offset) return INVALID_INPUT;
  }
  for (std::size_t j = 0; j < connectivity.cols(); ++j) {
    u32* c = connectivity.col(j);
    for (std::size_t i = 0; i < connectivity.rows(); ++i)
      if (c[i] != NONE) c[i] += offset;
  }
  return OK;
}

}  // namespace gandrel
}  // namespace zorv
