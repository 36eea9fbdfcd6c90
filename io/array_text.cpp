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

int fail(read_failure* why, const text_cursor& in, const char* what, int code = SECTION_MALFORMED) noexcept {
  if (why) *why = read_failure{what, in.position()};
  return code;
}

// True when the token just read ends here: at white space, a bracket or the end of the
// text. Anything else would be a second token glued to the first ("1.5.3", "12a").
bool token_ends(const text_cursor& in, char also = ' ') noexcept {
  const int c = in.peek();
  return c < 0 || is_space(static_cast<char>(c)) || c == '[' || c == ']' || c == also;
}

// A character that can start a value of a body.
constexpr bool starts_value(char c) noexcept { return is_digit(c) || c == '+' || c == '-' || c == '.'; }

// The count at the cursor: digits after optional white space, ending as a token does (or
// at the "x" that follows the column count).
bool read_count(text_cursor& in, std::uint64_t& v, char also) noexcept {
  char c = 0;
  if (!in.next_non_space(c) || !is_digit(c)) return false;
  in.unget();
  return in.read_u64(v) && token_ends(in, also);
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
int read_matrix(text_cursor& in, zorv::dense2D<T>& m, read_failure* why) {
  m.clear();
  std::uint64_t cols = 0, rows = 0;
  char c = 0;
  if (!read_count(in, cols, 'x')) return fail(why, in, "the column count is missing or malformed");
  if (!in.next_non_space(c) || c != 'x') return fail(why, in, "\"x\" must separate the two counts");
  if (!read_count(in, rows, ' ')) return fail(why, in, "the row count is missing or malformed");
  if (!in.next_non_space(c)) return fail(why, in, "the body ends after its counts");
  const bool opened = c == '[';
  if (!opened) in.unget();  // the opening bracket is optional

  // Bound the counts before sizing anything.
  std::uint64_t values = 0;
  if (cols > MAX_COUNT || rows > MAX_COUNT || !zorv::pexum::checked_product(cols, rows, values))
    return fail(why, in, "the counts are beyond 32 bits or their product overflows");
  if (values > max_values_in(in.remaining())) return fail(why, in, "the counts give more values than the file holds");
  if (!m.resize(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols)))
    return fail(why, in, "no memory for the matrix", SECTION_NO_MEMORY);

  for (std::size_t j = 0; j < m.cols() && m.rows() != 0; ++j) {
    T* column = m.col(j);
    for (std::size_t i = 0; i < m.rows(); ++i)
      if (!read_value(in, column[i]) || !token_ends(in))
        return fail(why, in, in.at_end() || in.peek() == ']' ? "fewer values than the counts give"
                                                             : "a value is malformed or out of range");
  }
  // Every value is in: a closing bracket is consumed when present, and the end of the file
  // may follow the body directly. Another value after them would be lost: it is a failure.
  if (!in.next_non_space(c) || c == ']') return SECTION_OK;
  in.unget();
  if (opened || starts_value(c)) return fail(why, in, "more values than the counts give, or no closing bracket");
  return SECTION_OK;
}

int read_vector(text_cursor& in, zorv::dense1D<std::uint32_t>& v, read_failure* why) {
  v.clear();
  char c = 0;
  if (!in.next_non_space(c)) return fail(why, in, "the body is missing");
  if (is_digit(c)) {
    in.unget();
    std::uint64_t count = 0;
    if (!in.read_u64(count) || !token_ends(in)) return fail(why, in, "the count is malformed");
    // The count is a hint for the reservation; the values between the brackets decide
    // the size. It is bounded like a matrix count, and the hint's own failure is ignored
    // because the appends below report memory exhaustion themselves.
    if (count > MAX_COUNT || count > max_values_in(in.remaining()))
      return fail(why, in, "the count is beyond 32 bits or beyond what the file holds");
    (void)v.reserve(static_cast<std::size_t>(count));
    if (!in.next_non_space(c)) return fail(why, in, "the opening bracket is missing");
  }
  if (c != '[') {  // the opening bracket is required
    in.unget();
    return fail(why, in, "the opening bracket is missing");
  }
  if (!in.next_non_space(c)) return fail(why, in, "the closing bracket is missing");
  while (c != ']') {
    in.unget();
    std::uint32_t x = 0;
    if (!in.read_u32(x) || !token_ends(in)) return fail(why, in, "a value is malformed or out of range");
    try {
      v.push_back(x);
    } catch (const std::bad_alloc&) {
      return fail(why, in, "no memory for the vector", SECTION_NO_MEMORY);
    }
    if (!in.next_non_space(c)) return fail(why, in, "the closing bracket is missing");
  }
  constexpr std::size_t max_result = static_cast<std::size_t>(std::numeric_limits<int>::max());
  return static_cast<int>(v.size() < max_result ? v.size() : max_result);
}

template void write_matrix<double>(std::ostream&, const zorv::dense2D<double>&);
template void write_matrix<std::uint32_t>(std::ostream&, const zorv::dense2D<std::uint32_t>&);
template int read_matrix<double>(text_cursor&, zorv::dense2D<double>&, read_failure*);
template int read_matrix<std::uint32_t>(text_cursor&, zorv::dense2D<std::uint32_t>&, read_failure*);

}  // namespace brindor::io
