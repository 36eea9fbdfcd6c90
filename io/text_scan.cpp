// Character scanning of the text data file: cursor movement and the number scanners.
// Reals are converted with std::from_chars, which does not depend on the locale; a value
// that from_chars reports out of range is handed to a classic-locale string stream, whose
// extraction rounds an underflow to zero (or a subnormal) and fails an overflow.
#include "io/text_scan.h"

#include <charconv>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <system_error>

namespace brindor::io {

bool text_cursor::next_non_space(char& c) noexcept {
  while (pos_ < text_.size()) {
    const char x = text_[pos_++];
    if (!is_space(x)) {
      c = x;
      return true;
    }
  }
  return false;
}

std::string_view text_cursor::read_line() noexcept {
  const std::size_t start = pos_;
  const std::size_t nl = text_.find('\n', start);
  if (nl == std::string_view::npos) {
    pos_ = text_.size();
    return text_.substr(start);
  }
  pos_ = nl + 1;
  return text_.substr(start, nl - start);
}

namespace {

// Skips white space; false when nothing but white space is left.
bool skip_space(std::string_view text, std::size_t& pos) noexcept {
  while (pos < text.size() && is_space(text[pos])) ++pos;
  return pos < text.size();
}

// Reads the digits of an unsigned decimal at pos, with an optional '+', up to `limit`.
bool scan_unsigned(std::string_view text, std::size_t& pos, std::uint64_t limit,
                   std::uint64_t& v) noexcept {
  if (!skip_space(text, pos)) return false;
  std::size_t p = pos;
  if (text[p] == '+') ++p;
  if (p >= text.size() || !is_digit(text[p])) return false;
  std::uint64_t x = 0;
  while (p < text.size() && is_digit(text[p])) {
    const std::uint64_t d = static_cast<std::uint64_t>(text[p] - '0');
    if (x > (limit - d) / 10) return false;
    x = x * 10 + d;
    ++p;
  }
  v = x;
  pos = p;
  return true;
}

// Extraction by a classic-locale stream, for the rare tokens from_chars reports out of range.
bool stream_real(std::string_view token, double& v) noexcept {
  try {
    std::istringstream is{std::string(token)};
    is.imbue(std::locale::classic());
    double x = 0;
    is >> x;
    if (is.fail()) return false;
    v = x;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

bool text_cursor::read_u64(std::uint64_t& v) noexcept {
  return scan_unsigned(text_, pos_, std::numeric_limits<std::uint64_t>::max(), v);
}

bool text_cursor::read_u32(std::uint32_t& v) noexcept {
  std::uint64_t x = 0;
  if (!scan_unsigned(text_, pos_, std::numeric_limits<std::uint32_t>::max(), x)) return false;
  v = static_cast<std::uint32_t>(x);
  return true;
}

bool text_cursor::read_real(double& v) noexcept {
  if (!skip_space(text_, pos_)) return false;
  // The token: [sign] digits [. digits] [(e|E) [sign] digits], at least one mantissa digit.
  const std::size_t n = text_.size();
  std::size_t p = pos_;
  const bool plus = text_[p] == '+';
  if (text_[p] == '+' || text_[p] == '-') ++p;
  std::size_t mantissa_digits = 0;
  while (p < n && is_digit(text_[p])) ++p, ++mantissa_digits;
  if (p < n && text_[p] == '.') {
    ++p;
    while (p < n && is_digit(text_[p])) ++p, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return false;
  if (p < n && (text_[p] == 'e' || text_[p] == 'E')) {
    ++p;
    if (p < n && (text_[p] == '+' || text_[p] == '-')) ++p;
    std::size_t exponent_digits = 0;
    while (p < n && is_digit(text_[p])) ++p, ++exponent_digits;
    if (exponent_digits == 0) return false;  // "1.5e" is malformed, as for the stream
  }
  const std::size_t first = pos_ + (plus ? 1 : 0);
  const char* b = text_.data() + first;
  const char* e = text_.data() + p;
  double x = 0;
  const std::from_chars_result r = std::from_chars(b, e, x);
  if (r.ec == std::errc::result_out_of_range) {
    if (!stream_real(text_.substr(pos_, p - pos_), x)) return false;
  } else if (r.ec != std::errc() || r.ptr != e) {
    return false;
  }
  v = x;
  pos_ = p;
  return true;
}

std::string_view trim_line_end(std::string_view line) noexcept {
  std::size_t n = line.size();
  while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == ' ')) --n;
  return line.substr(0, n);
}

}  // namespace brindor::io
