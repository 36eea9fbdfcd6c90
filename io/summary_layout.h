// The run summary's fixed layout, shared by its two forms: the pieces of the sixteen
// lines in reading order, handed to a target that formats numbers its own way (printf
// formats for the display handler, the stream's default format for the data file).
//
// A target provides text(std::string_view) for literal pieces and record texts,
// count(std::uint32_t) for the counts, ratio(float) for percentages, times and the speed
// (computed in double, rounded to single precision), real(double) for the area and the
// minimum quality, and code(std::int32_t) for a status code. Every call is one piece: the
// handler form sends each as a call of its own.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "brindor/version.h"

namespace brindor::io {

inline constexpr std::string_view SUMMARY_RULE = "*******************************************************";
inline constexpr std::string_view SUMMARY_TITLE = "ZORV Brindor(R)";
// Blanks on each side of the centred title.
inline constexpr std::size_t SUMMARY_TITLE_MARGIN = 14;
// The speed from which it is printed as INF: the largest finite single-precision value.
inline constexpr double SPEED_INF_BOUND = 3.4028234663852886e38;

// The text of a fixed-size record field, up to its terminator or the end of the field.
template <std::size_t N>
std::string_view field_text(const char (&s)[N]) noexcept {
  const void* end = std::memchr(s, 0, N);
  return std::string_view(s, end ? static_cast<std::size_t>(static_cast<const char*>(end) - s) : N);
}

// Line 2: an asterisk, the title and the version between parentheses centred between
// equal runs of blanks, and an asterisk.
template <class Target>
void summary_title_line(Target& out) {
  char line[SUMMARY_RULE.size() + 64] = {};
  std::size_t n = 0;
  auto put = [&](std::string_view s) {
    for (char c : s)
      if (n + 1 < sizeof line) line[n++] = c;
  };
  const std::string_view margin = "                                ";
  put("*");
  put(margin.substr(0, SUMMARY_TITLE_MARGIN));
  put(SUMMARY_TITLE);
  put(" (");
  put(brindor::version());
  put(")");
  put(margin.substr(0, SUMMARY_TITLE_MARGIN));
  put("*");
  out.text(std::string_view(line, n));
}

// Sends the summary of `r` (a data record) to `out`, piece by piece.
template <class Record, class Target>
void compose_summary(const Record& r, Target& out) {
  const std::string_view nl = "\n";
  out.text(SUMMARY_RULE);
  out.text(nl);
  summary_title_line(out);
  out.text(nl);
  out.text(SUMMARY_RULE);
  out.text(nl);

  out.text("Hard nodes      : ");
  out.count(r.hard_nodes_out);
  out.text("/");
  out.count(r.hard_nodes_in);
  out.text(nl);
  out.text("Hard edges      : ");
  out.count(r.hard_edges_out);
  out.text("/");
  out.count(r.hard_edges_in);
  out.text(nl);
  out.text("Nodes           : ");
  out.count(r.nods);
  out.text(nl);
  out.text("Elements        : ");
  out.count(r.nefs);
  out.text(nl);

  auto kind_line = [&](std::string_view label, std::uint32_t n, double kind_area) {
    out.text(label);
    out.count(n);
    if (r.nefs != 0) {
      out.text(" (");
      out.ratio(static_cast<float>(n * 100.0 / r.nefs));
      out.text(" %, ");
      out.ratio(static_cast<float>(kind_area * 100.0 / r.area));
      out.text(" %)");
    }
    out.text(nl);
  };
  kind_line("  Quadrangles   : ", r.nefs_Q4, r.area_Q4);
  kind_line("  Triangles     : ", r.nefs_T3, r.area_T3);

  out.text("Subdomains      : ");
  out.count(r.subdomains);
  out.text(nl);
  out.text("Area            : ");
  out.real(r.area);
  out.text(nl);
  out.text("Qmin            : ");
  out.real(r.Qmin);
  out.text(nl);
  out.text("Mesh time       : ");
  out.ratio(static_cast<float>(r.mesh_time));
  out.text(" s.\n");
  out.text("Optim time      : ");
  out.ratio(static_cast<float>(r.optim_time));
  out.text(" s.\n");
  out.text("Total time      : ");
  out.ratio(static_cast<float>(r.total_time));
  if (r.speed >= SPEED_INF_BOUND) {
    out.text(" s. (INF e/s.)");
  } else {
    out.text(" s. (");
    out.ratio(static_cast<float>(r.speed));
    out.text(" e/s.)");
  }
  out.text(nl);

  auto status_lines = [&](std::string_view label, std::int32_t c) {
    out.text(label);
    out.code(c);
    out.text(" (");
    out.text(field_text(r.error_name));
    out.text(").\n");
    out.text(field_text(r.error_msg));
    out.text(nl);
  };
  if (r.error_code != 0)
    status_lines("Error: ", r.error_code);
  else if (r.warning_code != 0)
    status_lines("Warning: ", r.warning_code);
}

}  // namespace brindor::io
