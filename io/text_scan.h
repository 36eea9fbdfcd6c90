// Character scanning of the text data file: a cursor over the file's bytes held in memory,
// with the white-space and digit classes of the C locale (7-bit ASCII only) and the number
// scanners the section readers use.
//
// The scanners accept what the runtime's stream extraction accepts for the same type,
// with two safe differences: an unsigned value with a minus sign is rejected (extraction
// would wrap "-1" to 4294967295), and every value out of range is a failure.
// Reading the whole file first lets a reader bound a count by the bytes that remain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brindor::io {

// C-locale character classes; bytes outside 7-bit ASCII belong to neither.
constexpr bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// A read position inside a text. Reads past the end fail and leave the cursor at the end.
class text_cursor {
 public:
  explicit text_cursor(std::string_view text) noexcept : text_(text) {}

  bool at_end() const noexcept { return pos_ >= text_.size(); }
  // Bytes not yet read.
  std::size_t remaining() const noexcept { return text_.size() - pos_; }
  std::size_t position() const noexcept { return pos_; }

  // Reads the next character that is not white space; false at the end of the text.
  bool next_non_space(char& c) noexcept;
  // The next character without reading it, or -1 at the end of the text.
  int peek() const noexcept { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  // Puts back the character just read.
  void unget() noexcept {
    if (pos_ > 0) --pos_;
  }
  // The line from here up to its line end, which is consumed but not returned.
  std::string_view read_line() noexcept;

  // Numbers, each after optional white space. On failure the cursor position is
  // unspecified and the value untouched; the callers treat a failure as the end of a
  // section.
  // Unsigned decimal with an optional '+', up to 2^64 - 1.
  bool read_u64(std::uint64_t& v) noexcept;
  // Unsigned decimal with an optional '+', up to 2^32 - 1.
  bool read_u32(std::uint32_t& v) noexcept;
  // Decimal real: sign, digits, point, digits, exponent, as stream extraction reads it
  // (no "inf" or "nan"); a value beyond the largest double fails, one below the smallest
  // subnormal reads as zero.
  bool read_real(double& v) noexcept;

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The line without its trailing carriage returns and blanks.
std::string_view trim_line_end(std::string_view line) noexcept;

}  // namespace brindor::io
