// Strict pairing of element sides grouped by node: the neighbour table of a whole
// connectivity matrix without a hash table.
//
// Method: every side (a, b) of a live column is filed under its smaller node by a counting
// sort (one count and one 32-bit code per side), then each node's few sides are paired
// among themselves. The pairing rules are those of the edge hash table's strict pairing: a
// side met once has no neighbour, twice in opposite orientations links the two columns,
// twice in the same orientation or three times or more makes the table non-conforming.
// A conforming table is unique, so both methods give the same neighbours. The node-grouped
// form needs about a fifth of the hash table's memory.
#pragma once

#include <cstdint>

#include "mesh/bit_vector.h"
#include "pexum/dense2d.h"

namespace brindor {

enum class side_pairing_result : std::int8_t {
  ok,
  non_conforming,
  out_of_memory,
  // The codes rows x columns or the node ids are too large for the 32-bit grouping, or the
  // ids too sparse: the caller pairs through the hash table instead.
  not_applicable,
};

// Fills `table` (R rows, one column per column of `m`, NONE where no side pairs) from the
// R-row connectivity `m`; columns flagged in `free_flags` (when given) take no part.
// `table` is sized by the caller and filled with NONE.
template <unsigned R>
side_pairing_result pair_sides_by_node(const zorv::dense2D<unsigned>& m, const bit_vector* free_flags,
                                       zorv::dense2D<unsigned>& table) noexcept;

}  // namespace brindor
