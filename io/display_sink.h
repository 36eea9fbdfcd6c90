// The display sink through which the run summary and the quality histograms reach the
// caller's display handler: one formatted piece at a time in a fixed buffer, each sent as
// handler(null, level, piece). A sink without a handler sends nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "brask/histogram.h"
#include "brindor/mesher.h"

namespace brindor::io {

// The type of the settings' display handler: (pass-through pointer, level, text).
using display_handler = mesher::display_handler;

struct display_sink {
  static constexpr std::size_t BUFFER_SIZE = 1024;

  display_handler hdl = nullptr;
  std::uint32_t level = 0;
  char buffer[BUFFER_SIZE] = {};

  // Sends one piece (cut to the buffer's size).
  void send(std::string_view piece);
  // Formats one piece into the buffer with printf rules and sends it.
  void send_format(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// Sends the table of one histogram, line by line: the bin, count, larger and smaller
// totals, the largest, mean and smallest values when there are hits, then one row per
// bin from the last down to the first, open bounds shown as -INF and +INF.
void print_histogram_cb(const zorv::brask::histogram& h, display_sink& sink);

}  // namespace brindor::io
