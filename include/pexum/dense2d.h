// Dense column-major matrix of the container layer: a view (rows, cols, leading
// dimension, offset) onto a shared, reference-counted storage body. Entry (i, j) is
// data[offset + ld * j + i].
//
// Copy construction and copy assignment share the body (shallow); `copy` makes a deep,
// packed copy. `sub_matrix` and `as_vector` are views sharing the body. Operations that
// can run out of memory return false and leave the matrix as it was; constructors throw
// std::bad_alloc.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "pexum/dense1d.h"
#include "pexum/vector_num.h"

namespace zorv {

template <class T>
class dense2D {
 public:
  using value_type = T;
  using body_type = vector_num<T>;

  dense2D() : body_(pexum::make_body<T>()) {}
  dense2D(std::size_t rows, std::size_t cols) : dense2D() {
    if (!resize(rows, cols)) throw std::bad_alloc();
  }
  dense2D(std::size_t rows, std::size_t cols, const T& v) : dense2D() {
    if (!resize(rows, cols, v)) throw std::bad_alloc();
  }
  dense2D(const dense2D&) noexcept = default;
  dense2D& operator=(const dense2D&) noexcept = default;
  ~dense2D() = default;

  // Sets every entry to v.
  dense2D& operator=(const T& v) noexcept {
    for (std::size_t j = 0; j < cols_; ++j) {
      T* c = col(j);
      for (std::size_t i = 0; i < rows_; ++i) c[i] = v;
    }
    return *this;
  }

  std::size_t rows() const noexcept { return rows_; }
  std::size_t cols() const noexcept { return cols_; }
  std::size_t ld() const noexcept { return ld_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t offset() const noexcept { return offset_; }
  bool empty() const noexcept { return size_ == 0; }

  // Entries reachable behind the offset without growth.
  std::size_t capacity() const noexcept {
    const std::uint64_t c = body_->capacity();
    return c > offset_ ? static_cast<std::size_t>(c - offset_) : 0;
  }
  // Columns reachable without growth.
  std::size_t col_capacity() const noexcept { return ld_ == 0 ? capacity() : capacity() / ld_; }

  T* data() noexcept { return body_->data() ? body_->data() + offset_ : nullptr; }
  const T* data() const noexcept { return body_->data() ? body_->data() + offset_ : nullptr; }
  T* col(std::size_t j) noexcept {
    assert(j < cols_);
    return body_->data() + offset_ + ld_ * j;
  }
  const T* col(std::size_t j) const noexcept {
    assert(j < cols_);
    return body_->data() + offset_ + ld_ * j;
  }

  T& operator()(std::size_t i, std::size_t j) noexcept {
    assert(i < rows_ && j < cols_);
    return body_->data()[offset_ + ld_ * j + i];
  }
  const T& operator()(std::size_t i, std::size_t j) const noexcept {
    assert(i < rows_ && j < cols_);
    return body_->data()[offset_ + ld_ * j + i];
  }

  // Room for rows x cols entries behind the offset.
  bool reserve(std::size_t rows, std::size_t cols, std::size_t factor = 1) noexcept {
    std::uint64_t n = 0;
    if (!pexum::checked_product(rows, cols, n)) return false;
    return reserve_entries(n, factor);
  }

  // Resizes to rows x cols. With the row count unchanged the columns are kept (a view with
  // a leading dimension above its rows is first packed into storage of its own); with a
  // new row count the entries (i, j) that exist in both shapes are kept. New entries are
  // value-initialised (or v). Afterwards ld = rows. False (matrix unchanged) when memory
  // runs out or rows x cols does not fit in 64 bits.
  bool resize(std::size_t rows, std::size_t cols) noexcept { return resize(rows, cols, T{}); }
  bool resize(std::size_t rows, std::size_t cols, const T& v) noexcept {
    std::uint64_t n = 0;
    if (!pexum::checked_product(rows, cols, n)) return false;
    const T value = v;
    if (rows != rows_ && size_ != 0) return relayout(rows, cols, value);
    if (ld_ != rows_ && size_ != 0 && !pack()) return false;
    if (n > size_) {
      if (!reserve_entries(n, 1)) return false;
      T* d = body_->data() + offset_;
      for (std::uint64_t k = size_; k < n; ++k) d[k] = value;
    }
    rows_ = rows;
    cols_ = cols;
    ld_ = rows;
    size_ = static_cast<std::size_t>(n);
    return true;
  }

  // Deep, packed copy of src (ld = rows) into storage of its own; false (matrix unchanged)
  // when memory runs out.
  bool copy(const dense2D& src) noexcept {
    Ptr<body_type> fresh;
    try {
      fresh = pexum::make_body<T>();
    } catch (...) {
      return false;
    }
    if (!fresh->__grow(src.size_, 0, 1)) return false;
    for (std::size_t j = 0; j < src.cols_ && src.rows_; ++j)
      std::memcpy(static_cast<void*>(fresh->data() + src.rows_ * j), src.col(j), src.rows_ * sizeof(T));
    body_ = std::move(fresh);
    size_ = src.size_;
    offset_ = 0;
    rows_ = src.rows_;
    cols_ = src.cols_;
    ld_ = src.rows_;
    return true;
  }

  void shallow_copy(const dense2D& src) noexcept { *this = src; }

  // View of rows [i0, i0 + r) and columns [j0, j0 + c) sharing the body; throws
  // std::out_of_range when the block does not lie inside this matrix.
  dense2D sub_matrix(std::size_t i0, std::size_t j0, std::size_t r, std::size_t c) const {
    if (i0 > rows_ || r > rows_ - i0 || j0 > cols_ || c > cols_ - j0)
      throw std::out_of_range("sub_matrix out of range");
    dense2D v(body_);
    v.size_ = r * c;
    v.offset_ = offset_ + ld_ * j0 + i0;
    v.rows_ = r;
    v.cols_ = c;
    v.ld_ = ld_;
    return v;
  }

  // The entries as one vector sharing the body; throws std::logic_error when the columns
  // are not contiguous.
  dense1D<T> as_vector() const {
    if (ld_ != rows_ && cols_ > 1) throw std::logic_error("as_vector of a strided matrix");
    return dense1D<T>(body_, size_, offset_);
  }

  // 0 x 0 with the storage kept.
  void clear() noexcept {
    rows_ = cols_ = ld_ = size_ = 0;
  }
  // A new empty body replaces the old one, which is released.
  void clear_hard() {
    body_ = pexum::make_body<T>();
    rows_ = cols_ = ld_ = size_ = offset_ = 0;
  }

  // Detaches an emptied matrix from storage it shares with other holders, so filling it
  // cannot write into theirs.
  bool reallocate() noexcept {
    if (body_->use_count() <= 1) return true;
    try {
      body_ = pexum::make_body<T>();
    } catch (...) {
      return false;
    }
    offset_ = 0;
    size_ = 0;
    cols_ = 0;
    return true;
  }

  bool reserved_overlaps(const dense2D& other) const noexcept { return body_ == other.body_; }
  bool reserved_overlaps(const dense1D<T>& other) const noexcept { return body_ == other.body(); }

  long use_count() const noexcept { return static_cast<long>(body_->use_count()); }
  const Ptr<body_type>& body() const noexcept { return body_; }

 private:
  explicit dense2D(Ptr<body_type> body) noexcept : body_(std::move(body)) {}

  bool reserve_entries(std::uint64_t n, std::size_t factor) noexcept {
    if (capacity() >= n) return true;
    if (n > std::numeric_limits<std::uint64_t>::max() - offset_) return false;
    body_->__grow(offset_ + n, offset_ + size_, factor);
    return capacity() >= n;
  }

  // Copies the columns into packed storage of its own (ld = rows).
  bool pack() noexcept {
    try {
      dense2D packed;
      if (!packed.copy(*this)) return false;
      *this = packed;
      return true;
    } catch (...) {
      return false;
    }
  }

  // New shape with a different row count, keeping the common entries.
  bool relayout(std::size_t rows, std::size_t cols, const T& value) noexcept {
    try {
      dense2D fresh;
      if (!fresh.resize(rows, cols, value)) return false;
      const std::size_t rk = rows < rows_ ? rows : rows_;
      const std::size_t ck = cols < cols_ ? cols : cols_;
      for (std::size_t j = 0; j < ck; ++j)
        for (std::size_t i = 0; i < rk; ++i) fresh(i, j) = (*this)(i, j);
      *this = fresh;
      return true;
    } catch (...) {
      return false;
    }
  }

  Ptr<body_type> body_;
  std::size_t size_ = 0;
  std::size_t offset_ = 0;
  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
  std::size_t ld_ = 0;
};

}  // namespace zorv
