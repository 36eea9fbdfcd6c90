// Builders shared by the record and run tests: small dense arrays given column by column.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace records_test {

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

inline zorv::dense2D<std::uint32_t> ids(
    std::size_t rows, std::initializer_list<std::initializer_list<std::uint32_t>> c) {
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

// The location suffix of the run entry at a line.
inline std::string run_suffix(unsigned line) {
  return "\nFile = H:\\zorv\\sources\\brindor\\mesher_q4_aniso, line = " + std::to_string(line) +
         ".\n";
}

}  // namespace records_test
