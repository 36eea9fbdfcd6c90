// Text bodies of the data file's sections: matrix and id-vector writers and readers.
#include "io/array_text.h"

#include <limits>
#include <new>
#include <type_traits>

namespace brindor::io {

namespace {

constexpr std::uint64_t MAX_COUNT = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t VALUES_PER_LINE = 20;
constexpr const char* COLUMN_START = "\n     ";

template <class T>
void write_value(std::ostream& os, const T& v) {
  if constexpr (std::is_floating_point_v<T>)
    os << v;
  else
    os << static_cast<std::uint64_t>(v);
}

template <class T>
bool read_value(text_cursor& in, T& v) noexcept {
  if constexpr (std::is_floating_point_v<T>) {
    return in.read_real(v);
  } else {
    std::uint32_t x = 0;
    if (!in.read_u32(x)) return false;
    v = static_cast<T>(x);
    return true;
  }
}

// The first character that is not white space is dropped unless it is a digit, which
// starts the count that follows (this passes over the "x" between the two counts).
bool skip_to_count(text_cursor& in) noexcept {
  char c = 0;
  if (!in.next_non_space(c)) return false;
  if (is_digit(c)) in.unget();
  return true;
}

}  // namespace

template <class T>
void write_matrix(std::ostream& os, const zorv::dense2D<T>& m) {
  os << static_cast<std::uint64_t>(m.cols()) << " x " << static_cast<std::uint64_t>(m.rows()) << "[ ";
  for (std::size_t j = 0; j < m.cols(); ++j) {
    if (!os) break;
    os << COLUMN_START;
    for (std::size_t i = 0; i < m.rows(); ++i) {
      if (!os) break;
      write_value(os, m(i, j));
      os << ' ';
    }
  }
  os << "]\n";
}

void write_vector(std::ostream& os, const zorv::dense1D<std::uint32_t>& v) {
  os << static_cast<std::uint64_t>(v.size()) << '[';
  for (std::size_t k = 0; k < v.size(); ++k) {
    if (!os) break;
    write_value(os, v[k]);
    os << ' ';
    if ((k + 1) % VALUES_PER_LINE == 0) os << '\n';
  }
  os << "]\n";
}

template <class T>
int read_matrix(text_cursor& in, zorv::dense2D<T>& m) {
  m.clear();
  std::uint64_t cols = 0, rows = 0;
  if (!skip_to_count(in) || !in.read_u64(cols)) return SECTION_MALFORMED;
  if (!skip_to_count(in) || !in.read_u64(rows)) return SECTION_MALFORMED;
  char c = 0;
  if (!in.next_non_space(c)) return SECTION_MALFORMED;
  if (c != '[') in.unget();  // the opening bracket is optional

  // Bound the counts before sizing anything.
  std::uint64_t values = 0;
  if (cols > MAX_COUNT || rows > MAX_COUNT || !zorv::pexum::checked_product(cols, rows, values) ||
      values > max_values_in(in.remaining()))
    return SECTION_MALFORMED;
  if (!m.resize(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols))) return SECTION_NO_MEMORY;

  for (std::size_t j = 0; j < m.cols() && m.rows() != 0; ++j) {
    T* column = m.col(j);
    for (std::size_t i = 0; i < m.rows(); ++i)
      if (!read_value(in, column[i])) return SECTION_MALFORMED;
  }
  // Every value is in: a closing bracket is consumed when present, and the end of the file
  // may follow the body directly.
  if (in.next_non_space(c) && c != ']') in.unget();
  return SECTION_OK;
}

int read_vector(text_cursor& in, zorv::dense1D<std::uint32_t>& v) {
  v.clear();
  char c = 0;
  if (!in.next_non_space(c)) return SECTION_MALFORMED;
  if (is_digit(c)) {
    in.unget();
    std::uint64_t count = 0;
    if (!in.read_u64(count)) return SECTION_MALFORMED;
    // The count is a hint for the reservation; the values between the brackets decide
    // the size. It is bounded like a matrix count, and the hint's own failure is ignored
    // because the appends below report memory exhaustion themselves.
    if (count > MAX_COUNT || count > max_values_in(in.remaining())) return SECTION_MALFORMED;
    (void)v.reserve(static_cast<std::size_t>(count));
    if (!in.next_non_space(c)) return SECTION_MALFORMED;
  }
  if (c != '[') {  // the opening bracket is required
    in.unget();
    return SECTION_MALFORMED;
  }
  if (!in.next_non_space(c)) return SECTION_MALFORMED;
  while (c != ']') {
    in.unget();
    std::uint32_t x = 0;
    if (!in.read_u32(x)) return SECTION_MALFORMED;
    try {
      v.push_back(x);
    } catch (const std::bad_alloc&) {
      return SECTION_NO_MEMORY;
    }
    if (!in.next_non_space(c)) return SECTION_MALFORMED;
  }
  constexpr std::size_t max_result = static_cast<std::size_t>(std::numeric_limits<int>::max());
  return static_cast<int>(v.size() < max_result ? v.size() : max_result);
}

template void write_matrix<double>(std::ostream&, const zorv::dense2D<double>&);
template void write_matrix<std::uint32_t>(std::ostream&, const zorv::dense2D<std::uint32_t>&);
template int read_matrix<double>(text_cursor&, zorv::dense2D<double>&);
template int read_matrix<std::uint32_t>(text_cursor&, zorv::dense2D<std::uint32_t>&);

}  // namespace brindor::io
