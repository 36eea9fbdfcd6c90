// Distinct sides of a mesh grouped by their lower node, the compact form behind the metric
// edge lengths and the side graph.
//
// Method: compressed rows by the lower end. One pass over the sides counts each row, a
// prefix sum gives the starts, a second pass writes the higher ends (the starts serve as
// cursors and are shifted back afterwards), and each row is sorted and made unique in
// place. The only list is one 32-bit id per side, against a node pair per side (or per
// side and direction) when all sides are sorted at once; reading the rows in order gives
// the sides in increasing order of their node pair.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

#include "pexum/dense1d.h"

namespace zorv {
namespace gandrel {

// Node a's distinct sides {a, b}, a <= b: the higher ends upper[offsets[a]] ..
// upper[offsets[a + 1] - 1], increasing; `offsets` has one entry per node and one more.
struct lower_node_sides {
  dense1D<std::uint32_t> offsets;
  dense1D<std::uint32_t> upper;
};

// Builds the rows over nodes 0 .. n-1 from `each_side(f)`, which calls f(a, b) for every
// side, with a and b below n (a side with equal ends is a row entry of its own). With
// `fit` the list is cut to the distinct sides (one copy of that size), for rows that stay
// next to other large tables. Throws std::bad_alloc.
template <class EachSide>
void build_lower_node_sides(std::size_t n, EachSide&& each_side, bool fit, lower_node_sides& out) {
  dense1D<std::uint32_t> offsets(n + 1, 0u);
  each_side([&](std::uint32_t a, std::uint32_t b) { ++offsets[(a < b ? a : b) + 1]; });
  for (std::size_t i = 0; i < n; ++i) offsets[i + 1] += offsets[i];
  dense1D<std::uint32_t> upper(offsets[n]);
  // offsets[a] walks through row a: afterwards it holds the start of row a + 1.
  each_side([&](std::uint32_t a, std::uint32_t b) {
    if (a < b)
      upper[offsets[a]++] = b;
    else
      upper[offsets[b]++] = a;
  });
  for (std::size_t i = n; i > 0; --i) offsets[i] = offsets[i - 1];
  offsets[0] = 0;
  // Each row sorted and made unique, the rows moved down over the duplicates.
  std::uint32_t* u = upper.data();
  std::size_t w = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t end = offsets[i + 1];
    std::sort(u + start, u + end);
    const std::uint32_t* last = std::unique(u + start, u + end);
    offsets[i] = static_cast<std::uint32_t>(w);
    for (const std::uint32_t* p = u + start; p != last; ++p) u[w++] = *p;
    start = end;
  }
  offsets[n] = static_cast<std::uint32_t>(w);
  if (!upper.resize(w)) throw std::bad_alloc();  // a cut: never allocates
  if (fit) {
    dense1D<std::uint32_t> fitted;
    if (!fitted.copy(upper)) throw std::bad_alloc();
    upper = fitted;
  }
  out.offsets = offsets;
  out.upper = upper;
}

}  // namespace gandrel
}  // namespace zorv
