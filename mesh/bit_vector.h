// A growable vector of bits kept in 32-bit words of a container-layer vector: the free
// flags of the pooled tables, the hard-node flags and the visit and lock flags of the
// meshing passes.
//
// Bits at or beyond the size read as clear. The bits of the last word beyond the size are
// kept clear, so growing only has to add zero words. Growth reports running out of memory
// by returning false and leaves the vector as it was. Copies are deep (and throw
// std::bad_alloc when memory runs out); `copy` is the non-throwing deep copy.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

#include "pexum/dense1d.h"

namespace brindor {

class bit_vector {
 public:
  using word_type = std::uint32_t;
  static constexpr std::size_t WORD_BITS = 32;

  bit_vector() = default;
  bit_vector(const bit_vector& other) {
    if (!copy(other)) throw std::bad_alloc();
  }
  bit_vector& operator=(const bit_vector& other) {
    if (this != &other && !copy(other)) throw std::bad_alloc();
    return *this;
  }
  // Moving leaves the source empty (it keeps storage of its own, never shared).
  bit_vector(bit_vector&& other) : bit_vector() { take(other); }
  bit_vector& operator=(bit_vector&& other) noexcept {
    if (this != &other) take(other);
    return *this;
  }
  ~bit_vector() = default;

  std::size_t size() const noexcept { return bits_; }
  bool empty() const noexcept { return bits_ == 0; }
  // Bits that fit without growth.
  std::size_t capacity() const noexcept { return words_.capacity() * WORD_BITS; }
  std::size_t word_count() const noexcept { return words_.size(); }
  const word_type* words() const noexcept { return words_.data(); }

  // False for bits at or beyond the size.
  bool test(std::size_t i) const noexcept {
    if (i >= bits_) return false;
    return (words_[i / WORD_BITS] >> (i % WORD_BITS)) & 1u;
  }
  bool operator[](std::size_t i) const noexcept { return test(i); }
  void set(std::size_t i) noexcept {
    assert(i < bits_);
    words_[i / WORD_BITS] |= word_type(1) << (i % WORD_BITS);
  }
  void reset(std::size_t i) noexcept {
    assert(i < bits_);
    words_[i / WORD_BITS] &= ~(word_type(1) << (i % WORD_BITS));
  }
  // Clears bit i when it lies inside the vector; bits beyond the size are clear anyway.
  void reset_if_inside(std::size_t i) noexcept {
    if (i < bits_) reset(i);
  }

  // n bits; new bits are clear. The word storage grows by doubling, so growing bit by bit
  // costs amortised constant time. False (vector unchanged) when memory runs out.
  bool resize(std::size_t n) noexcept {
    const std::size_t w = words_for(n);
    if (n > bits_) {
      if (w > words_.size()) {
        if (!words_.reserve(w, 2)) return false;
        if (!words_.resize(w, 0u)) return false;
      }
    } else {
      words_.resize(w);  // shrinking never allocates
      clear_tail(n);
    }
    bits_ = n;
    return true;
  }
  // Room for n bits without growth; true when capacity() >= n afterwards.
  bool reserve(std::size_t n) noexcept { return words_.reserve(words_for(n), 1); }

  // Clears every bit; the size stays.
  void reset_all() noexcept { words_ = word_type(0); }
  // Size 0, storage kept.
  void clear() noexcept {
    words_.clear();
    bits_ = 0;
  }
  // Size 0, storage released.
  void clear_hard() {
    words_.clear_hard();
    bits_ = 0;
  }

  // Deep copy of the bits into storage of this vector's own; false (unchanged) when
  // memory runs out.
  bool copy(const bit_vector& src) noexcept {
    if (this == &src) return true;
    if (!words_.copy(src.words_)) return false;
    bits_ = src.bits_;
    return true;
  }
  void swap(bit_vector& other) noexcept {
    zorv::dense1D<word_type> w = words_;
    words_ = other.words_;
    other.words_ = w;
    std::swap(bits_, other.bits_);
  }
  // Takes over other's bits; other becomes empty (it keeps this vector's old storage).
  void take(bit_vector& other) noexcept {
    swap(other);
    other.clear();
  }

  // Number of set bits.
  std::size_t count() const noexcept {
    std::size_t c = 0;
    const word_type* w = words_.data();
    for (std::size_t k = 0; k < words_.size(); ++k) c += static_cast<std::size_t>(std::popcount(w[k]));
    return c;
  }
  // The first set bit at or after `from`, or size() when there is none.
  std::size_t find_next(std::size_t from) const noexcept {
    if (from >= bits_) return bits_;
    const word_type* w = words_.data();
    std::size_t k = from / WORD_BITS;
    word_type word = w[k] & (~word_type(0) << (from % WORD_BITS));
    const std::size_t nw = words_.size();
    while (true) {
      if (word != 0) {
        const std::size_t i = k * WORD_BITS + static_cast<std::size_t>(std::countr_zero(word));
        return i < bits_ ? i : bits_;
      }
      if (++k >= nw) return bits_;
      word = w[k];
    }
  }

 private:
  static std::size_t words_for(std::size_t n) noexcept {
    return n / WORD_BITS + (n % WORD_BITS != 0 ? 1 : 0);
  }
  // Clears the bits of the last word at and beyond n.
  void clear_tail(std::size_t n) noexcept {
    if (n % WORD_BITS != 0) words_[n / WORD_BITS] &= (word_type(1) << (n % WORD_BITS)) - 1;
  }

  zorv::dense1D<word_type> words_;
  std::size_t bits_ = 0;
};

}  // namespace brindor
