// The reference-counted storage body shared by dense vectors and matrices, its growth
// rule, and the raw allocation functions behind it (which tests can make fail on the
// k-th allocation).
//
// Growth rule: a body of capacity c grown by factor f to hold n elements gets capacity
// max(c * f, 2, n); the first `keep` elements are moved and every new element takes the
// element type's tail value (zero unless `vector_num_tail` says otherwise). Growth never
// throws: it reports running out of memory, or a size that cannot be represented, by
// returning false and leaves the body as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "pexum/ref_counted.h"

namespace zorv {
namespace pexum {

// Raw buffer of `bytes` bytes aligned to `alignment`, or null when memory runs out or the
// test hook says this allocation fails. Never throws.
void* allocate_buffer(std::size_t bytes, std::size_t alignment) noexcept;
// The same with every byte zero. Large buffers come straight from the system, whose pages
// are zero already, so that capacity never written stays out of the process's memory.
void* allocate_zeroed_buffer(std::size_t bytes, std::size_t alignment) noexcept;
// Frees a buffer of either allocation function (null is ignored).
void free_buffer(void* p, std::size_t alignment) noexcept;

// Test hooks: the k-th allocation from now fails (1 = the next one), and with it the
// `count` - 1 allocations that follow; k = 0 disarms.
void fail_allocation_at(std::uint64_t k, std::uint64_t count = 1) noexcept;
void clear_allocation_failure() noexcept;
// Number of buffer allocations attempted since the program started.
std::uint64_t allocation_count() noexcept;

}  // namespace pexum

inline void* __vector_num_alloc(std::size_t bytes) noexcept {
  return pexum::allocate_buffer(bytes, alignof(std::max_align_t));
}
inline void __vector_num_free(void* p) noexcept { pexum::free_buffer(p, alignof(std::max_align_t)); }

// Value taken by the entries a growth adds behind the kept ones. Element types whose new
// entries must not be zero specialise this.
template <class T>
struct vector_num_tail {
  static constexpr T value() noexcept { return T{}; }
};

// Alignment of a body's buffer for element type T.
template <class T>
inline constexpr std::size_t vector_num_alignment =
    alignof(T) > alignof(std::max_align_t) ? alignof(T) : alignof(std::max_align_t);

// Storage body: a buffer of `capacity` elements of T. Elements are plain values.
template <class T>
class vector_num : public pexum::ref_counted {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "container elements are plain values");

 public:
  vector_num() noexcept = default;
  vector_num(const vector_num&) = delete;
  vector_num& operator=(const vector_num&) = delete;
  ~vector_num() override { release_buffer(); }

  T* data() const noexcept { return data_; }
  std::uint64_t capacity() const noexcept { return capacity_; }

  // Grows to hold n elements, keeping the first `keep`; see the growth rule above.
  bool __grow(std::uint64_t n, std::uint64_t keep, std::uint64_t factor) noexcept {
    constexpr std::uint64_t max_count = std::numeric_limits<std::uint64_t>::max() / sizeof(T);
    if (factor != 0 && capacity_ > std::numeric_limits<std::uint64_t>::max() / factor) return false;
    std::uint64_t c = capacity_ * factor;
    if (c < 2) c = 2;
    if (c < n) c = n;
    if (c > max_count || c * sizeof(T) > std::numeric_limits<std::size_t>::max() / 2) return false;
    const T tail = vector_num_tail<T>::value();
    // A tail of zero bytes comes with a zeroed buffer, whose untouched pages cost no memory.
    const bool zero_tail = is_zero_bytes(tail);
    const std::size_t bytes = static_cast<std::size_t>(c * sizeof(T));
    T* p = static_cast<T*>(zero_tail ? pexum::allocate_zeroed_buffer(bytes, vector_num_alignment<T>)
                                     : pexum::allocate_buffer(bytes, vector_num_alignment<T>));
    if (!p) return false;
    if (keep > capacity_) keep = capacity_;
    if (keep > c) keep = c;
    if (keep) std::memcpy(static_cast<void*>(p), data_, static_cast<std::size_t>(keep * sizeof(T)));
    if (!zero_tail)
      for (std::uint64_t i = keep; i < c; ++i) ::new (static_cast<void*>(p + i)) T(tail);
    release_buffer();
    data_ = p;
    capacity_ = c;
    return true;
  }

 private:
  static bool is_zero_bytes(const T& v) noexcept {
    const unsigned char zero[sizeof(T)] = {};
    return std::memcmp(static_cast<const void*>(&v), zero, sizeof(T)) == 0;
  }
  void release_buffer() noexcept {
    if (data_) pexum::free_buffer(data_, vector_num_alignment<T>);
    data_ = nullptr;
    capacity_ = 0;
  }

  T* data_ = nullptr;
  std::uint64_t capacity_ = 0;
};

namespace pexum {
// A new empty body held by a Ptr.
template <class T>
Ptr<vector_num<T>> make_body() {
  return Ptr<vector_num<T>>(new vector_num<T>());
}

// a * b, or false when the product does not fit in 64 bits.
inline bool checked_product(std::uint64_t a, std::uint64_t b, std::uint64_t& out) noexcept {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return false;
  out = a * b;
  return true;
}
}  // namespace pexum

}  // namespace zorv
