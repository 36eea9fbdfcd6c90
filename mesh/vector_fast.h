// An insertion-ordered set of unsigned values (`vector_fast`): the values in the order
// they were first inserted, with a hash index that gives each value's position in
// constant expected time. Also the small helpers of 64-bit id vectors that go with it
// (set_or_append_size_t, resize_fill, push_back_zeros) and the family's reference-counted
// base.
//
// Index method: separate chaining in flat arrays; the bucket of a value is the value AND
// (bucket count - 1), 8 buckets at construction, entries kept in ascending value order
// within a bucket. Entry i of the index is the list's entry i, so the index only stores a
// chain link per entry and a head per bucket. When the mean load would pass 4.0 entries
// per bucket the bucket count doubles and the chains are rebuilt. The index decides
// nothing but lookups: the list order is the insertion order alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "pexum/dense1d.h"
#include "pexum/ref_counted.h"

namespace brindor {

// The reference-counted base of `vector_fast`, `progress_bar` and `task_mgr` is the
// container layer's own: its count is 0 after construction, the first zorv::Ptr that takes
// the object holds the first reference and the last release destroys it. Counts change
// atomically.
using ref_counted = zorv::pexum::ref_counted;

class vector_fast : public ref_counted {
 public:
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;  // not in the set; end of a chain
  static constexpr std::size_t INITIAL_BUCKETS = 8;
  static constexpr std::size_t MAX_LOAD = 4;  // mean entries per bucket before doubling

  // Empty list, index of 8 buckets. Throws std::bad_alloc when memory runs out.
  vector_fast();
  vector_fast(const vector_fast&) = delete;
  vector_fast& operator=(const vector_fast&) = delete;
  ~vector_fast() override = default;

  // Position of v in the list; when v is new it is appended first (growth factor 2).
  // Throws std::bad_alloc when the list or the index cannot grow; the set is then as it
  // was.
  std::uint32_t back_insert_unique_hashed(std::uint32_t v);
  // Position of v in the list, or NONE.
  std::uint32_t find(std::uint32_t v) const noexcept;
  bool contains(std::uint32_t v) const noexcept { return find(v) != NONE; }

  std::size_t size() const noexcept { return values_.size(); }
  bool empty() const noexcept { return values_.empty(); }
  std::uint32_t operator[](std::size_t i) const noexcept { return values_[i]; }
  // The values in insertion order. Append only through back_insert_unique_hashed.
  const zorv::dense1D<unsigned>& values() const noexcept { return values_; }
  std::size_t bucket_count() const noexcept { return heads_.size(); }

  // Room for n values without growth of the list or the index. False when memory runs out.
  bool reserve(std::size_t n) noexcept;
  // No values; the storage and the bucket count stay.
  void clear() noexcept;

 private:
  std::size_t bucket_of(std::uint32_t v) const noexcept { return v & (heads_.size() - 1); }
  // Links entry i into its bucket, keeping the chain in ascending value order.
  void link(std::uint32_t i) noexcept;
  bool rehash(std::size_t buckets) noexcept;

  zorv::dense1D<unsigned> values_;  // the list
  zorv::dense1D<unsigned> next_;    // per entry, the next entry of its chain
  zorv::dense1D<unsigned> heads_;   // per bucket, its first entry
};

// v[i] = x when i is below the size; appends x when i equals it (growth factor 2). Throws
// std::bad_alloc when the append runs out of memory and std::out_of_range when i lies
// beyond the size.
template <class T>
void set_or_append(zorv::dense1D<T>& v, std::size_t i, const T& x) {
  if (i < v.size()) {
    v[i] = x;
  } else if (i == v.size()) {
    v.push_back(x);
  } else {
    throw std::out_of_range("set_or_append beyond the end");
  }
}
inline void set_or_append_size_t(zorv::dense1D<std::uint64_t>& v, std::size_t i, std::uint64_t x) {
  set_or_append(v, i, x);
}

// Resizes v to n entries, the new ones x. False (v unchanged) when memory runs out.
template <class T>
bool resize_fill(zorv::dense1D<T>& v, std::size_t n, const T& x) noexcept {
  return v.resize(n, x);
}

// Appends n zero entries (growth factor 2). False (v unchanged) when memory runs out.
template <class T>
bool push_back_zeros(zorv::dense1D<T>& v, std::size_t n) noexcept {
  return v.push_back_n(T{}, n);
}

}  // namespace brindor
