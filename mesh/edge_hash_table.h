// A flat chained hash of element sides and the strict pairing pass that turns matching
// sides into neighbour links.
//
// Method: every entry is two 64-bit words (value, next) in one array. The first
// 2 * bucket_count words are the bucket heads; further entries are appended behind them.
// `next` is the distance in words from an entry to the next entry of its chain (always
// positive); END (all ones) ends the chain. A value of END marks an empty head or an
// entry consumed by a pairing. Filling a table that `init` sized costs no allocation.
//
// Values are half-edge codes rows * element + k (k the local side) of a connectivity
// matrix with 3 or 4 rows. With 3 rows side k joins nodes k+1 and k+2 (mod 3), the side
// opposite node k; with 4 rows side k of a quadrangle joins nodes k and k+1 (mod 4), and a
// triangle (fourth node NONE) uses sides 0 to 2 as with 3 rows.
//
// The key of a side (a, b) is ((a XOR 2166136261) + (b XOR 2166136261)) * 16777619 on 64
// bits with wrap-around, AND the mask. It is symmetric, so both half-edges of one side
// fall into the same bucket. Buckets are visited in increasing order and chains from their
// head, so the order in which sides are met is a function of the insertions alone.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

class edge_hash_table {
 public:
  static constexpr std::uint64_t END = ~std::uint64_t(0);  // end of chain, empty or consumed
  static constexpr std::uint64_t MAX_HINT = std::uint64_t(1) << 31;  // largest bucket count

  edge_hash_table() = default;

  // The symmetric key of side (a, b), before the mask.
  static constexpr std::uint64_t side_key(std::uint32_t a, std::uint32_t b) noexcept {
    constexpr std::uint64_t basis = 2166136261u;
    constexpr std::uint64_t prime = 16777619u;
    return ((std::uint64_t(a) ^ basis) + (std::uint64_t(b) ^ basis)) * prime;
  }

  std::uint64_t bucket_count() const noexcept { return buckets_; }
  std::uint64_t mask() const noexcept { return mask_; }
  std::uint64_t entry_count() const noexcept { return entries_; }
  std::uint64_t bucket_of(std::uint32_t a, std::uint32_t b) const noexcept { return side_key(a, b) & mask_; }
  // The raw (value, next) words.
  const zorv::dense1D<std::uint64_t>& slots() const noexcept { return slots_; }
  zorv::dense1D<std::uint64_t>& slots() noexcept { return slots_; }

  // Sizes the table for n entries and at least `hint` buckets: the bucket count is the
  // smallest power of two not below the hint (a hint of 0 counts as 1). False when memory
  // runs out or the hint exceeds MAX_HINT; the table is then left without buckets.
  bool init(std::uint64_t n, std::uint64_t hint) noexcept;
  // Empties every bucket and drops the entries; the bucket count stays.
  void reset() noexcept;

  // Appends value to the chain of bucket (key AND mask); the caller computes the key. False
  // when the table has no buckets or cannot grow; the table is then as it was.
  bool insert(std::uint64_t key, std::uint64_t value) noexcept;

  // Calls f(value) for every live entry in visiting order (buckets ascending, chains from
  // the head).
  template <class F>
  void for_each_live(F&& f) const {
    const std::uint64_t* w = slots_.data();
    for (std::uint64_t h = 0; h < buckets_; ++h)
      for (std::uint64_t p = 2 * h;;) {
        if (w[p] != END) f(w[p]);
        if (w[p + 1] == END) break;
        p += w[p + 1];
      }
  }

 private:
  std::uint64_t buckets_ = 0;
  std::uint64_t mask_ = 0;
  std::uint64_t entries_ = 0;
  zorv::dense1D<std::uint64_t> slots_;
};

// A table together with the connectivity matrix its codes refer to and two scratch node
// ids. The matrix is not owned; it must outlive every pass over the table.
struct edge_hash_context {
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;

  edge_hash_table table;
  const zorv::dense2D<unsigned>* matrix = nullptr;
  std::uint32_t node_a = NONE;
  std::uint32_t node_b = NONE;

  edge_hash_context() = default;
  // Table initialised for n entries and `hint` buckets; throws std::bad_alloc when that
  // runs out of memory.
  edge_hash_context(std::uint64_t n, std::uint64_t hint);
};

// The two nodes (a, b) of side k of column e of a 3- or 4-row connectivity, in the
// element's orientation (see the file comment).
void half_edge_nodes(const zorv::dense2D<unsigned>& matrix, std::size_t e, std::size_t k, std::uint32_t& a,
                     std::uint32_t& b) noexcept;

// Inserts the half-edges 3e + k of columns e < n of the context's 3-row matrix, sides
// k = k0 .. 2, columns in order and sides in increasing k. False when the table runs out
// of room (the table must then be rebuilt before use).
[[nodiscard]] bool hash_half_edges_T3(edge_hash_context& context, std::size_t n, std::size_t k0) noexcept;
// The same for columns of a 4-row matrix (codes 4e + k): sides k0 .. 2 of every element
// and side 3 of quadrangles.
[[nodiscard]] bool hash_half_edges_mixed(edge_hash_context& context, std::size_t n, std::size_t k0) noexcept;

// Strict pairing of every chain: each live half-edge h is compared with the live entries
// after it in its chain. A later entry with the same side in the same orientation, or a
// second partner (the same side reversed), fails the pass. With exactly one partner g,
// neighbours(h mod r, h / r) = g / r and neighbours(g mod r, g / r) = h / r (r = rows of
// the context's matrix; the neighbour matrix has r rows too) and both are consumed; a
// half-edge without partner leaves its neighbour entry as the caller filled it. Stops at
// the first failure (false, part of the chains consumed); true when every bucket was
// visited.
bool match_half_edges(edge_hash_context& context, zorv::dense2D<unsigned>& neighbours) noexcept;
// The same pass; half-edges without partner are appended to `list` in visiting order.
// Throws std::bad_alloc when the list cannot grow (the table must then be rebuilt).
bool collect_unpaired_half_edges_T3(edge_hash_context& context, zorv::dense1D<std::uint64_t>& list);

}  // namespace brindor
