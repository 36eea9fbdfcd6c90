// A deterministic hash set of unordered node pairs: the hard-edge sets of the hard-entity
// marker and every other set of edges that must list its entries in a fixed order.
//
// Method: separate chaining in flat arrays. The key of (a, b) is
// ((a XOR 2166136261) + (b XOR 2166136261)) * 16777619 on 64 bits with wrap-around, which
// is the same for (b, a); the bucket is the key modulo the bucket count, a power of two
// that starts at 8 and doubles before the mean load would pass 4 entries per bucket.
// New entries go to the end of their chain, and a rehash moves the entries in listing
// order, so the listing order (buckets in increasing order, each chain from its head) is a
// function of the sequence of insertions and removals alone. Each entry keeps the
// orientation in which its pair was first inserted.
//
// Copies are deep. Growth failures throw std::bad_alloc with the set unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pexum/dense1d.h"

namespace brindor {

// An ordered pair of node ids as stored in an edge set.
struct edge_pair {
  std::uint32_t a;
  std::uint32_t b;
};

class edge_pair_set {
 public:
  static constexpr std::size_t INITIAL_BUCKETS = 8;
  static constexpr std::size_t MAX_LOAD = 4;  // entries per bucket before the set grows
  static constexpr std::uint32_t END = 0xFFFFFFFFu;  // end of a chain, empty bucket

  edge_pair_set();
  edge_pair_set(const edge_pair_set& other);
  edge_pair_set& operator=(const edge_pair_set& other);
  ~edge_pair_set() = default;

  void swap(edge_pair_set& other) noexcept;

  // The symmetric pair key (before the modulo).
  static constexpr std::uint64_t pair_hash(std::uint32_t a, std::uint32_t b) noexcept {
    constexpr std::uint64_t basis = 2166136261u;
    constexpr std::uint64_t prime = 16777619u;
    return ((std::uint64_t(a) ^ basis) + (std::uint64_t(b) ^ basis)) * prime;
  }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  std::size_t bucket_count() const noexcept { return heads_.size(); }

  // Inserts the unordered pair (a, b); true when it was not held yet.
  bool insert(std::uint32_t a, std::uint32_t b);
  // The stored pair equal to (a, b) in either order, or null.
  const edge_pair* find(std::uint32_t a, std::uint32_t b) const noexcept;
  bool contains(std::uint32_t a, std::uint32_t b) const noexcept { return find(a, b) != nullptr; }
  // Removes the pair (either order); true when it was held.
  bool erase(std::uint32_t a, std::uint32_t b) noexcept;
  // Empties the set and brings it back to 8 buckets.
  void clear();
  // Empties the set and gives it `buckets` buckets (a power of two, at least 1).
  void reset(std::size_t buckets);

  // Calls f(const edge_pair&) for every entry in listing order.
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t h = 0; h < heads_.size(); ++h)
      for (std::uint32_t i = heads_[h]; i != END; i = entries_[i].next) f(entries_[i].pair);
  }

 private:
  struct entry {
    edge_pair pair;
    std::uint32_t next;
  };

  std::size_t bucket_of(std::uint32_t a, std::uint32_t b) const noexcept {
    return static_cast<std::size_t>(pair_hash(a, b) & (heads_.size() - 1));
  }
  static bool same(const edge_pair& p, std::uint32_t a, std::uint32_t b) noexcept {
    return (p.a == a && p.b == b) || (p.a == b && p.b == a);
  }
  // Relinks every entry into `buckets` chains, keeping the listing order.
  void rehash(std::size_t buckets);

  zorv::dense1D<std::uint32_t> heads_;  // first entry of every bucket, END when empty
  zorv::dense1D<entry> entries_;         // entries in storage order
};

}  // namespace brindor
