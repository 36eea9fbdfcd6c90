// Index tools of the mesh tools (stand-in for zorv::gandrel): grouping by value, moving
// entries by a permutation, renumbering ids through a map and shifting a neighbour table.
//
// The all-ones id means "none" everywhere and is never renumbered: `change_indices` and
// `shift_indices` leave it as it is, and a permutation entry of all-ones drops the value.
// Functions that return an int give 0 on success, -1 for input they cannot use (the data is
// then unchanged) and -199 when memory runs out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "gandrel/element_type.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace zorv {
namespace gandrel {

// Stable counting sort: `order` lists the indices of `values` grouped by value in
// increasing value, index order kept inside a group; `offsets` has (largest value + 2)
// entries and the indices of value c are order[offsets[c]] to order[offsets[c + 1] - 1].
// An empty input gives an empty order and offsets {0}. Values of 0xFFFFFFFE and above are
// the engines' marks of free slots and of "no sub-domain", never groups: they give -1.
int get_sorted_order(const dense1D<std::uint32_t>& values, dense1D<std::uint32_t>& order,
                     dense1D<std::uint32_t>& offsets);

// Checks that p (one entry per value, old position to new position) moves the kept values
// onto the positions 0 to kept - 1 exactly once; entries of all-ones drop their value.
// Gives 0 and the kept count, or -1.
int check_permutation(const dense1D<std::uint32_t>& p, std::size_t size, std::size_t& kept);

// The value of entry i moves to position p[i]; values whose p[i] is all-ones are dropped,
// so the vector ends with as many entries as p has entries other than all-ones. The
// entries are rewritten in place (holders of the same storage see the new order).
template <class T>
int permutation(dense1D<T>& values, const dense1D<std::uint32_t>& p) {
  std::size_t kept = 0;
  const int status = check_permutation(p, values.size(), kept);
  if (status != OK) return status;
  try {
    dense1D<T> moved(kept);
    for (std::size_t i = 0; i < p.size(); ++i)
      if (p[i] != NONE) moved[p[i]] = values[i];
    values.resize(kept);  // never grows, cannot fail
    for (std::size_t i = 0; i < kept; ++i) values[i] = moved[i];
    return OK;
  } catch (const std::bad_alloc&) {
    return OUT_OF_MEMORY;
  }
}

// Every id k with k below the size of the map becomes map[k]; other ids, all-ones among
// them, stay as they are.
void change_indices(dense1D<std::uint32_t>& ids, const dense1D<std::uint32_t>& map);
void change_indices(dense2D<std::uint32_t>& ids, const dense1D<std::uint32_t>& map);

// Adds the offset to every entry of a neighbour table (of any kind) that is not all-ones.
// Gives -1, with the table unchanged, when a shifted entry would reach the all-ones id.
int shift_indices(dense2D<std::uint32_t>& connectivity, std::uint32_t offset, element_type kind);

}  // namespace gandrel
}  // namespace zorv
