// Distinct sides of a mesh grouped by their lower node, the compact form behind the metric
// edge lengths and the side graph.
//
// Method: compressed rows by the lower end. One pass over the sides counts each row, a
// prefix sum gives the starts, and passes over the sides write the higher ends of a range
// of rows each into a scratch list (the starts serve as cursors), whose rows are sorted,
// made unique and appended to the list of distinct sides. The list holds one 32-bit id per
// distinct side, against a node pair per side (or per side and direction) when all sides
// are sorted at once; reading the rows in order gives the sides in increasing order of
// their node pair.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "pexum/dense1d.h"

namespace zorv {
namespace gandrel {

// Node a's distinct sides {a, b}, a <= b: the higher ends upper[offsets[a]] ..
// upper[offsets[a + 1] - 1], increasing; `offsets` has one entry per node and one more.
struct lower_node_sides {
  dense1D<std::uint32_t> offsets;
  std::vector<std::uint32_t> upper;
};

// Entries of the side list a pass of build_lower_node_sides writes at most (a row longer
// than that is a pass of its own): a large mesh is read in a few passes of about a
// quarter of its sides each, so that the unsorted entries never stand beside the whole
// list of distinct ones.
inline constexpr std::size_t SIDE_PASS_SHARE = 4;
inline constexpr std::size_t SIDE_PASS_MIN_ENTRIES = std::size_t(1) << 18;

// Builds the rows over nodes 0 .. n-1 from `each_side(f)`, which calls f(a, b) for every
// side, with a and b below n (a side with equal ends is a row entry of its own; the same
// calls each time). The list is reserved at one entry per side, storage that is written
// only up to the distinct sides. `pass_floor` is the least size of a pass. Throws
// std::bad_alloc.
template <class EachSide>
void build_lower_node_sides(std::size_t n, EachSide&& each_side, lower_node_sides& out,
                            std::size_t pass_floor = SIDE_PASS_MIN_ENTRIES) {
  dense1D<std::uint32_t> offsets(n + 1, 0u);
  each_side([&](std::uint32_t a, std::uint32_t b) { ++offsets[(a < b ? a : b) + 1]; });
  std::size_t longest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    longest = std::max<std::size_t>(longest, offsets[i + 1]);
    offsets[i + 1] += offsets[i];
  }
  const std::size_t total = offsets[n];
  const std::size_t pass_entries = std::max({total / SIDE_PASS_SHARE + 1, pass_floor, longest});
  std::vector<std::uint32_t> upper;
  upper.reserve(total);
  dense1D<std::uint32_t> raw(std::min(total, pass_entries));
  std::size_t w = 0;  // distinct entries written
  // Each pass takes the rows [i0, i1) of at most pass_entries entries; offsets[i] walks
  // through row i while the pass writes it, then takes the row's start in `upper`.
  for (std::size_t i0 = 0; i0 < n;) {
    const std::size_t base = offsets[i0];
    std::size_t i1 = i0 + 1;
    while (i1 < n && offsets[i1 + 1] - base <= pass_entries) ++i1;
    std::uint32_t* r = raw.data();
    each_side([&](std::uint32_t a, std::uint32_t b) {
      const std::uint32_t lo = a < b ? a : b;
      if (lo >= i0 && lo < i1) r[offsets[lo]++ - base] = a < b ? b : a;
    });
    std::size_t start = base;
    for (std::size_t i = i0; i < i1; ++i) {
      const std::size_t end = offsets[i];
      std::sort(r + (start - base), r + (end - base));
      const std::uint32_t* last = std::unique(r + (start - base), r + (end - base));
      const std::size_t k = static_cast<std::size_t>(last - (r + (start - base)));
      offsets[i] = static_cast<std::uint32_t>(w);
      upper.insert(upper.end(), r + (start - base), r + (start - base) + k);  // within the reserve
      w += k;
      start = end;
    }
    i0 = i1;
  }
  offsets[n] = static_cast<std::uint32_t>(w);
  out.offsets = offsets;
  out.upper = std::move(upper);
}

}  // namespace gandrel
}  // namespace zorv
