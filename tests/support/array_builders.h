// Small builders of dense arrays for the tests: matrices are given column by column, as
// the meshes store them, and read back as plain vectors.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor_test {

inline constexpr std::uint32_t N = 0xFFFFFFFFu;  // the all-ones id

template <class T>
zorv::dense2D<T> columns(std::size_t rows, std::initializer_list<std::initializer_list<T>> cols) {
  zorv::dense2D<T> m(rows, cols.size());
  std::size_t j = 0;
  for (const auto& c : cols) {
    std::size_t i = 0;
    for (const T v : c) m(i++, j) = v;
    ++j;
  }
  return m;
}

inline zorv::dense2D<std::uint32_t> ids(std::size_t rows,
                                        std::initializer_list<std::initializer_list<std::uint32_t>> c) {
  return columns<std::uint32_t>(rows, c);
}

inline zorv::dense2D<double> points(std::initializer_list<std::initializer_list<double>> c) {
  return columns<double>(2, c);
}

template <class T>
zorv::dense1D<T> vec(std::initializer_list<T> v) {
  zorv::dense1D<T> d(v.size());
  std::size_t i = 0;
  for (const T x : v) d[i++] = x;
  return d;
}

template <class T>
std::vector<T> to_vector(const zorv::dense1D<T>& d) {
  return std::vector<T>(d.begin(), d.end());
}

// Column j of a matrix as a vector.
template <class T>
std::vector<T> column(const zorv::dense2D<T>& m, std::size_t j) {
  std::vector<T> c;
  for (std::size_t i = 0; i < m.rows(); ++i) c.push_back(m(i, j));
  return c;
}

}  // namespace brindor_test
