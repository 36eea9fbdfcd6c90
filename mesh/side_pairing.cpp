// Strict pairing of element sides grouped by node (see side_pairing.h).
#include "mesh/side_pairing.h"

#include <cstddef>
#include <new>

#include "mesh/edge_hash_table.h"
#include "pexum/dense1d.h"

namespace brindor {

namespace {

constexpr std::uint32_t NO_NODE = 0xFFFFFFFFu;
// A consumed code; never a side code, which stays below rows x columns < 2^32 - 1.
constexpr std::uint32_t TAKEN = 0xFFFFFFFFu;
// Node ids up to this many per side (plus a margin) are grouped; sparser ids are not.
constexpr std::uint64_t IDS_PER_SIDE = 4;
constexpr std::uint64_t ID_MARGIN = 1024;

template <unsigned R>
unsigned side_count(const zorv::dense2D<unsigned>& m, std::size_t e) noexcept {
  return (R == 4 && m(3, e) != NO_NODE) ? 4u : 3u;
}

}  // namespace

template <unsigned R>
side_pairing_result pair_sides_by_node(const zorv::dense2D<unsigned>& m, const bit_vector* free_flags,
                                       zorv::dense2D<unsigned>& table) noexcept {
  const std::size_t E = m.cols();
  if (std::uint64_t(R) * E >= TAKEN) return side_pairing_result::not_applicable;
  // Calls f(code, a, b) for every side (a, b) of every live column.
  auto for_each_side = [&](auto&& f) {
    for (std::size_t e = 0; e < E; ++e) {
      if (free_flags && free_flags->test(e)) continue;
      for (unsigned k = 0, n = side_count<R>(m, e); k < n; ++k) {
        std::uint32_t a, b;
        half_edge_nodes(m, e, k, a, b);
        f(static_cast<std::uint32_t>(R * e + k), a, b);
      }
    }
  };
  std::uint64_t sides = 0;
  std::uint64_t top = 0;  // largest node id of a side, plus one
  for_each_side([&](std::uint32_t, std::uint32_t a, std::uint32_t b) {
    ++sides;
    const std::uint64_t hi = a > b ? a : b;
    if (hi + 1 > top) top = hi + 1;
  });
  if (top >= NO_NODE || top > IDS_PER_SIDE * sides + ID_MARGIN) return side_pairing_result::not_applicable;
  try {
    // first[v] .. first[v + 1]: the sides filed under node v.
    zorv::dense1D<std::uint32_t> first, codes;
    if (!first.resize(static_cast<std::size_t>(top) + 1, 0u) || !codes.resize(static_cast<std::size_t>(sides)))
      return side_pairing_result::out_of_memory;
    std::uint32_t* f = first.data();
    for_each_side([&](std::uint32_t, std::uint32_t a, std::uint32_t b) { ++f[(a < b ? a : b) + 1]; });
    for (std::size_t v = 1; v <= top; ++v) f[v] += f[v - 1];
    std::uint32_t* c = codes.data();
    // Filled through a cursor per node that ends at the next node's start.
    for_each_side([&](std::uint32_t code, std::uint32_t a, std::uint32_t b) { c[f[a < b ? a : b]++] = code; });
    // The cursors now hold each node's end; its start is the previous node's end.
    for (std::size_t v = 0; v < top; ++v) {
      const std::uint32_t begin = v == 0 ? 0u : f[v - 1];
      const std::uint32_t end = f[v];
      for (std::uint32_t i = begin; i < end; ++i) {
        const std::uint32_t h = c[i];
        if (h == TAKEN) continue;
        std::uint32_t a, b;
        half_edge_nodes(m, h / R, h % R, a, b);
        std::uint32_t partner = end;
        for (std::uint32_t j = i + 1; j < end; ++j) {
          const std::uint32_t g = c[j];
          if (g == TAKEN) continue;
          std::uint32_t p, q;
          half_edge_nodes(m, g / R, g % R, p, q);
          if (p == a && q == b) return side_pairing_result::non_conforming;  // the same orientation again
          if (p == b && q == a) {
            if (partner != end) return side_pairing_result::non_conforming;  // a third element on the side
            partner = j;
          }
        }
        if (partner == end) continue;
        const std::uint32_t g = c[partner];
        table(h % R, h / R) = g / R;
        table(g % R, g / R) = h / R;
        c[i] = TAKEN;
        c[partner] = TAKEN;
      }
    }
    return side_pairing_result::ok;
  } catch (const std::bad_alloc&) {
    return side_pairing_result::out_of_memory;
  }
}

template side_pairing_result pair_sides_by_node<3>(const zorv::dense2D<unsigned>&, const bit_vector*,
                                                   zorv::dense2D<unsigned>&) noexcept;
template side_pairing_result pair_sides_by_node<4>(const zorv::dense2D<unsigned>&, const bit_vector*,
                                                   zorv::dense2D<unsigned>&) noexcept;

}  // namespace brindor
