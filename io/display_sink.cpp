// The display sink and the histogram table sent through it.
//
// Counts are printed with the widths of the table ("%12d", "%5d", "%14d") but as 64-bit
// values, so a count above 2^31 - 1 is not shown negative.
#include "io/display_sink.h"

#include <cfloat>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace brindor::io {

// Puts text into the sink's single buffer and passes it to the handler. Later pieces overwrite
// that buffer, so a handler that keeps the text must copy it before returning. A piece longer than
// 1023 bytes is cut to leave room for the terminator, and without a handler nothing happens. The
// histogram table goes out through these calls: totals first, then the values, then the rows.
void display_sink::send(std::string_view piece) {
  if (!hdl) return;
  const std::size_t n = piece.size() < BUFFER_SIZE - 1 ? piece.size() : BUFFER_SIZE - 1;
  if (n) std::memcpy(buffer, piece.data(), n);
  buffer[n] = '\0';
  hdl(nullptr, level, buffer);
}

void display_sink::send_format(const char* format, ...) {
  if (!hdl) return;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, BUFFER_SIZE, format, args);
  va_end(args);
  // A formatting error still reaches the handler, as an empty piece instead of undefined buffer
  // contents.
  if (n < 0) buffer[0] = '\0';
  hdl(nullptr, level, buffer);
}

namespace {

// Both texts are 16 characters wide, like the % 16.2f columns they replace, so open rows stay
// aligned.
constexpr const char* MINUS_INF_TEXT = "            -INF";
constexpr const char* PLUS_INF_TEXT = "            +INF";

long long as_count(std::uint64_t v) noexcept { return static_cast<long long>(v); }

}  // namespace

void print_histogram_cb(const zorv::brask::histogram& h, display_sink& sink) {
  const std::uint64_t bins = h.bin_count();
  const std::uint32_t total = h.total_hits();
  sink.send_format("Total number of bins     : %12lld \n", as_count(bins));
  sink.send_format("Total number of counts   : %12lld \n", as_count(total));
  sink.send_format("Number of larger values  : %12lld \n", as_count(h.above_count()));
  sink.send_format("Number of smaller values : %12lld \n", as_count(h.below_count()));
  if (total != 0) {
    sink.send_format("V max                    : %E\n", h.max_value());
    sink.send_format("V mean                   : %E\n", h.mean_value());
    sink.send_format("V min                    : %E\n", h.min_value());
  }
  sink.send("\nBin number       -- Bin boundaries --          Hits\n\n");
  // Testing k before the decrement lets the unsigned index reach 0 without wrapping: 3 bins give
  // rows 2, 1, 0, and no bins give no row.
  for (std::uint64_t k = bins; k-- > 0;) {
    const double lo = h.lower_bin_bound(k);
    const double hi = h.lower_bin_bound(k + 1);
    const long long hits = as_count(h.hits(k));
    // Negating the comparison makes a NaN bound count as open too.
    const bool lo_open = !(lo > -DBL_MAX);
    const bool hi_open = !(hi < DBL_MAX);
    if (!lo_open && !hi_open)
      sink.send_format("%5lld% 16.2f% 16.2f%14lld\n", as_count(k), lo, hi, hits);
    else if (lo_open && !hi_open)
      sink.send_format("%5lld%s% 16.2f%14lld\n", as_count(k), MINUS_INF_TEXT, hi, hits);
    else if (!lo_open && hi_open)
      sink.send_format("%5lld% 16.2f%s%14lld\n", as_count(k), lo, PLUS_INF_TEXT, hits);
    else
      sink.send_format("%5lld%s%s%14lld\n", as_count(k), MINUS_INF_TEXT, PLUS_INF_TEXT, hits);
  }
}

}  // namespace brindor::io
