// Dense vector of the container layer: a view (size, offset) onto a shared,
// reference-counted storage body.
//
// Copy construction and copy assignment share the body (shallow), and so does moving;
// `copy` makes a deep copy.
// Views made by `sub_vector` share the body too. Every access goes through the body,
// because growth replaces the buffer inside it and all holders see the new one.
// Operations that can run out of memory return false and leave the vector as it was;
// constructors and `push_back`, which cannot return a status, throw std::bad_alloc.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

#include "pexum/vector_num.h"

namespace zorv {

template <class T>
class dense2D;

template <class T>
class dense1D {
 public:
  using value_type = T;
  using body_type = vector_num<T>;

  dense1D() : body_(pexum::make_body<T>()) {}
  explicit dense1D(std::size_t n) : dense1D() {
    if (!resize(n)) throw std::bad_alloc();
  }
  dense1D(std::size_t n, const T& v) : dense1D() {
    if (!resize(n, v)) throw std::bad_alloc();
  }
  dense1D(const dense1D&) noexcept = default;
  dense1D& operator=(const dense1D&) noexcept = default;
  ~dense1D() = default;

  // Sets every entry to v.
  dense1D& operator=(const T& v) noexcept {
    T* d = data();
    for (std::size_t i = 0; i < size_; ++i) d[i] = v;
    return *this;
  }

  // Largest entry count a vector can hold (its bytes must fit in a signed size).
  static constexpr std::size_t max_size() noexcept {
    return static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(T);
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t offset() const noexcept { return offset_; }
  // Entries this holder can reach without growth.
  std::size_t capacity() const noexcept {
    const std::uint64_t c = body_->capacity();
    return c > offset_ ? static_cast<std::size_t>(c - offset_) : 0;
  }

  T* data() noexcept { return body_->data() ? body_->data() + offset_ : nullptr; }
  const T* data() const noexcept { return body_->data() ? body_->data() + offset_ : nullptr; }
  T* begin() noexcept { return data(); }
  T* end() noexcept { return data() + size_; }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + size_; }

  T& operator[](std::size_t i) noexcept {
    assert(i < size_);
    return body_->data()[offset_ + i];
  }
  const T& operator[](std::size_t i) const noexcept {
    assert(i < size_);
    return body_->data()[offset_ + i];
  }
  T& operator()(std::size_t i) noexcept { return (*this)[i]; }
  const T& operator()(std::size_t i) const noexcept { return (*this)[i]; }
  T& back() noexcept { return (*this)[size_ - 1]; }

  // Room for n entries behind the offset; true when capacity() >= n afterwards.
  bool reserve(std::size_t n, std::size_t factor = 1) noexcept {
    if (capacity() >= n) return true;
    if (n > std::numeric_limits<std::uint64_t>::max() - offset_) return false;
    body_->__grow(offset_ + n, offset_ + size_, factor);
    return capacity() >= n;
  }

  // New entries are value-initialised (or v). False when memory runs out; the vector is
  // then unchanged.
  bool resize(std::size_t n) noexcept { return resize(n, T{}); }
  bool resize(std::size_t n, const T& v) noexcept {
    if (n > max_size()) return false;
    if (n > size_) {
      const T value = v;  // v may live in this vector's buffer
      if (!reserve(n, 1)) return false;
      T* d = data();
      for (std::size_t i = size_; i < n; ++i) d[i] = value;
    }
    size_ = n;
    return true;
  }

  // Appends v, doubling the capacity when full; throws std::bad_alloc when memory runs out.
  void push_back(const T& v) {
    const T value = v;
    const std::size_t p = offset_ + size_;
    if (body_->capacity() <= p && !body_->__grow(std::uint64_t(p) + 1, p, 2)) throw std::bad_alloc();
    body_->data()[p] = value;
    ++size_;
  }

  // Appends n copies of v; false (vector unchanged) when memory runs out.
  bool push_back_n(const T& v, std::size_t n) noexcept {
    if (n > max_size() || size_ + n > max_size()) return false;
    const T value = v;
    if (capacity() < size_ + n) {
      body_->__grow(std::uint64_t(offset_) + size_ + n, offset_ + size_, 2);
      if (capacity() < size_ + n) return false;
    }
    T* d = data();
    for (std::size_t i = 0; i < n; ++i) d[size_ + i] = value;
    size_ += n;
    return true;
  }

  // Deep copy of src into storage of its own; false (vector unchanged) when memory runs out.
  bool copy(const dense1D& src) noexcept {
    Ptr<body_type> fresh;
    try {
      fresh = pexum::make_body<T>();
    } catch (...) {
      return false;
    }
    if (!fresh->__grow(src.size_, 0, 1)) return false;
    if (src.size_) std::memcpy(static_cast<void*>(fresh->data()), src.data(), src.size_ * sizeof(T));
    size_ = src.size_;
    offset_ = 0;
    body_ = std::move(fresh);
    return true;
  }

  void shallow_copy(const dense1D& src) noexcept { *this = src; }

  // View of entries [i0, i0 + n) sharing the body; throws std::out_of_range when the
  // range does not lie inside this vector.
  dense1D sub_vector(std::size_t i0, std::size_t n) const {
    if (i0 > size_ || n > size_ - i0) throw std::out_of_range("sub_vector out of range");
    return dense1D(body_, n, offset_ + i0);
  }

  // Size 0 with the storage kept.
  void clear() noexcept { size_ = 0; }
  // A new empty body replaces the old one, which is released.
  void clear_hard() {
    body_ = pexum::make_body<T>();
    size_ = 0;
    offset_ = 0;
  }

  // True when both holders share storage.
  bool reserved_overlaps(const dense1D& other) const noexcept { return body_ == other.body_; }

  long use_count() const noexcept { return static_cast<long>(body_->use_count()); }
  const Ptr<body_type>& body() const noexcept { return body_; }

 private:
  friend class dense2D<T>;
  dense1D(Ptr<body_type> body, std::size_t size, std::size_t offset) noexcept
      : body_(std::move(body)), size_(size), offset_(offset) {}

  Ptr<body_type> body_;
  std::size_t size_ = 0;
  std::size_t offset_ = 0;
};

}  // namespace zorv
