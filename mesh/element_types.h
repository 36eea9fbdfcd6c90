// The library's own element types for the container layer's vectors and matrices: value
// pairs, the node-pair record `durev::edge2`, the per-node angle record `topo_quality` and
// the converter candidate `triad`, with the value that new tail entries take when a
// vector of them grows (`zorv::vector_num_tail`).
//
// All of them are plain values (trivially copyable), as the container bodies require.
// New tail entries are zero, except for `durev::edge2`, whose new entries name no node
// (both ids all ones). The 64-bit words and `triad` records are zeroed too, so nothing
// read before it is written depends on what the allocator returned.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "pexum/vector_num.h"

namespace brindor {

// An ordered pair of plain values, the element of the (value, id) and (id, id) lists.
template <class A, class B>
struct value_pair {
  A first;
  B second;
  friend constexpr bool operator==(const value_pair&, const value_pair&) = default;
};

using pair_u32_u32 = value_pair<std::uint32_t, std::uint32_t>;
using pair_f32_u32 = value_pair<float, std::uint32_t>;
using pair_u64_u64 = value_pair<std::uint64_t, std::uint64_t>;
using pair_f32_u64 = value_pair<float, std::uint64_t>;
using pair_f64_u32 = value_pair<double, std::uint32_t>;

// Per node: the angle available at the node (the sum of the actual corner angles of its
// elements), the sum of the ideal corner angles in the current mesh, and the same sum for
// a trial mesh in which a patch is being replaced.
struct topo_quality {
  float available;
  float current;
  float trial;
  friend constexpr bool operator==(const topo_quality&, const topo_quality&) = default;
};

// One candidate of the triangle-to-quad converter: the operation kind, the converter
// stamp at which it was generated, and three keys naming its patch (UNUSED_KEY when the
// kind does not use a key). Every converter instance uses this one record.
struct triad {
  static constexpr std::uint64_t UNUSED_KEY = 0xFFFFFFFFu;
  std::uint32_t kind;
  std::uint32_t stamp;
  std::array<std::uint64_t, 3> keys;
  friend constexpr bool operator==(const triad&, const triad&) = default;
};

static_assert(sizeof(pair_u32_u32) == 8 && sizeof(pair_f32_u32) == 8);
static_assert(sizeof(pair_u64_u64) == 16 && sizeof(pair_f32_u64) == 16 && sizeof(pair_f64_u32) == 16);
static_assert(sizeof(topo_quality) == 12 && sizeof(triad) == 32);

}  // namespace brindor

namespace durev {

// An edge as two node ids. A default edge, and every entry a vector of edges adds by
// growth or resizing, names no node (NONE in both ids).
struct edge2 {
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;
  std::uint32_t a = NONE;
  std::uint32_t b = NONE;
  friend constexpr bool operator==(const edge2&, const edge2&) = default;
};

static_assert(sizeof(edge2) == 8 && std::is_trivially_copyable_v<edge2>);

}  // namespace durev

namespace zorv {

// New entries of an edge vector name no node.
template <>
struct vector_num_tail<durev::edge2> {
  static constexpr durev::edge2 value() noexcept { return {durev::edge2::NONE, durev::edge2::NONE}; }
};

}  // namespace zorv
