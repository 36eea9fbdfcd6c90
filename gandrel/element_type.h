// Kinds of connectivity handed to the mesh tools (stand-in for the family's zorv::gandrel),
// and the sentinel id they share.
//
// Every connectivity is a column-major matrix of 32-bit node ids, one column per edge or
// element:
//   E2     (3): edge list, 2 rows (node pairs), such as a boundary;
//   mixed  (5): quadrangles and triangles, 4 rows; a triangle has the all-ones id in row 3;
//   T3     (6): triangles, 3 rows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorv {

enum class element_type : std::uint32_t {
  E2 = 3,
  mixed = 5,
  T3 = 6,
};

namespace gandrel {

// "No node" / "no element": the all-ones 32-bit id.
inline constexpr std::uint32_t NONE = 0xFFFFFFFFu;

// Rows of a connectivity of the given kind (0 for an unknown kind).
constexpr std::size_t rows_of(element_type kind) noexcept {
  switch (kind) {
    case element_type::E2:
      return 2;
    case element_type::mixed:
      return 4;
    case element_type::T3:
      return 3;
  }
  return 0;
}

// Status values of the mesh tools: 0 success, negative failure.
inline constexpr int OK = 0;
inline constexpr int INVALID_INPUT = -1;
inline constexpr int OUT_OF_MEMORY = -199;

}  // namespace gandrel
}  // namespace zorv
