// Fixed-size symmetric matrix of the container layer: a 2x2 metric tensor is one
// symmetric_fixed<double, 2>, stored as its three distinct entries m11, m12, m22.
#pragma once

#include <cstddef>

namespace zorv {

template <class T, int N>
struct symmetric_fixed;

template <class T>
struct symmetric_fixed<T, 2> {
  T m11 = T();
  T m12 = T();
  T m22 = T();

  constexpr symmetric_fixed() = default;
  constexpr symmetric_fixed(T a11, T a12, T a22) : m11(a11), m12(a12), m22(a22) {}

  // Entry (i, j), i and j in {0, 1}; (0, 1) and (1, 0) are the same entry.
  constexpr T& operator()(int i, int j) { return i + j == 0 ? m11 : (i + j == 1 ? m12 : m22); }
  constexpr const T& operator()(int i, int j) const {
    return i + j == 0 ? m11 : (i + j == 1 ? m12 : m22);
  }

  friend constexpr bool operator==(const symmetric_fixed&, const symmetric_fixed&) = default;
};

static_assert(sizeof(symmetric_fixed<double, 2>) == 3 * sizeof(double));

}  // namespace zorv
