// The run summary in its two forms and print_info. The handler form sends every literal
// piece and every number as a call of its own (counts "%u", percentages, times and speed
// "%.2f" of their single-precision value, area and Qmin "%E", codes "%d"); the stream
// form writes the same pieces with the stream's number format. After the summary,
// print_info sends the two quality histograms when no error is recorded.
#include <cstdint>
#include <ostream>
#include <string_view>

#include "brindor/mesher.h"
#include "io/data_file.h"
#include "io/display_sink.h"
#include "io/summary_layout.h"

namespace brindor::io {

namespace {

class handler_target {
 public:
  explicit handler_target(display_sink& sink) noexcept : sink_(sink) {}
  void text(std::string_view s) { sink_.send(s); }
  void count(std::uint32_t v) { sink_.send_format("%u", static_cast<unsigned>(v)); }
  void ratio(float v) { sink_.send_format("%.2f", static_cast<double>(v)); }
  void real(double v) { sink_.send_format("%E", v); }
  void code(std::int32_t v) { sink_.send_format("%d", static_cast<int>(v)); }

 private:
  display_sink& sink_;
};

class stream_target {
 public:
  explicit stream_target(std::ostream& os) noexcept : os_(os) {}
  void text(std::string_view s) { os_ << s; }
  void count(std::uint32_t v) { os_ << v; }
  void ratio(float v) { os_ << v; }
  void real(double v) { os_ << v; }
  void code(std::int32_t v) { os_ << v; }

 private:
  std::ostream& os_;
};

constexpr std::string_view HISTOGRAM_QS_TITLE = "\n************ HISTOGRAM QS ************\n";
constexpr std::string_view HISTOGRAM_QH_TITLE = "\n************ HISTOGRAM QH ************\n";

}  // namespace

void write_summary(const mesher::data_type& d, std::ostream& os) {
  stream_target target(os);
  compose_summary(d, target);
}

void print_summary_cb(const mesher::data_type& d, display_sink& sink) {
  handler_target target(sink);
  compose_summary(d, target);
}

}  // namespace brindor::io

namespace brindor {

void mesher::data_type::print_info(io::display_handler hdl) const {
  if (!hdl) return;
  io::display_sink sink;
  sink.hdl = hdl;
  sink.level = 0;
  io::print_summary_cb(*this, sink);
  if (error_code != 0) return;
  if (histo_Qs.total_hits() != 0) {
    sink.send(io::HISTOGRAM_QS_TITLE);
    io::print_histogram_cb(histo_Qs, sink);
  }
  if (histo_Qh.total_hits() != 0) {
    sink.send(io::HISTOGRAM_QH_TITLE);
    io::print_histogram_cb(histo_Qh, sink);
  }
}

}  // namespace brindor
