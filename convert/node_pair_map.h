// A map from a pair of node ids to a 32-bit value (a node id or a column index), with
// ordered keys ((a, b) differs from (b, a)) or unordered keys ({a, b} = {b, a}).
//
// Method: open addressing with linear probing in two parallel arrays of the container
// layer (keys as 64-bit words, values), capacity a power of two kept at most half full.
// The hash mixes the two ids with the FNV-1a constants: ordered keys as
// ((a XOR 2166136261) * 16777619 XOR b) * 16777619, unordered keys as
// ((a XOR 2166136261) + (b XOR 2166136261)) * 16777619. Nothing iterates over the map, so
// the hash changes no result. The pair (NONE, NONE) marks an empty slot and is never a key.
// Growth failures throw std::bad_alloc with the map unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pexum/dense1d.h"

namespace brindor {

class node_pair_map {
 public:
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;

  explicit node_pair_map(bool ordered) noexcept : ordered_(ordered) {}

  // The value stored under the pair, NONE when there is none.
  std::uint32_t find(std::uint32_t a, std::uint32_t b) const noexcept;
  bool contains(std::uint32_t a, std::uint32_t b) const noexcept;
  // Stores (or overwrites) the value under the pair. Throws std::bad_alloc.
  void set(std::uint32_t a, std::uint32_t b, std::uint32_t value);
  // Removes every entry.
  void clear() noexcept;
  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }

 private:
  static constexpr std::uint64_t EMPTY = ~std::uint64_t(0);
  std::uint64_t key_of(std::uint32_t a, std::uint32_t b) const noexcept;
  std::uint64_t hash_of(std::uint64_t key) const noexcept;
  std::size_t slot_of(std::uint64_t key) const noexcept;
  void grow();

  bool ordered_;
  std::size_t count_ = 0;
  zorv::dense1D<std::uint64_t> keys_;
  zorv::dense1D<std::uint32_t> values_;
};

}  // namespace brindor
