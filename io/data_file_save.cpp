// Writing a data record to its text file: the header (title, version, build date, the
// time of the run), the run summary, "DATA" and the eight sections.
//
// The stream uses the classic locale, so a host program's global locale cannot change
// the numbers; the date is formatted here in English, as the runtime's standard date form
// does, without its shared static buffer.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <ios>
#include <locale>

#include "brindor/mesher.h"
#include "brindor/version.h"
#include "io/array_text.h"
#include "io/data_file.h"

namespace brindor::io {

std::string_view run_date_text(std::int64_t t, char (&buffer)[64]) noexcept {
  static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (!localtime_r(&tt, &tm) || tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 || tm.tm_mon > 11) {
    tm = std::tm{};
    tm.tm_mday = 1;
    tm.tm_year = 70;
    tm.tm_wday = 4;  // the epoch, when the clock cannot be read
  }
  const int n = std::snprintf(buffer, sizeof buffer, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", DAYS[tm.tm_wday],
                              MONTHS[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                              tm.tm_year + 1900);
  if (n < 0) return {};
  return std::string_view(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
}

namespace {

void write_section(std::ostream& os, section_id id, const mesher::data_type& d) {
  os << '\n' << SECTION_NAMES[static_cast<std::size_t>(id)] << '\n';
  switch (id) {
    case section_id::pos: write_matrix(os, d.pos); break;
    case section_id::connectB: write_matrix(os, d.connectB); break;
    case section_id::isolated_nodes: write_vector(os, d.isolated_nodes); break;
    case section_id::repulsive_points: write_vector(os, d.repulsive_points); break;
    case section_id::background_mesh: write_matrix(os, d.background_mesh); break;
    case section_id::metrics: write_matrix(os, d.metrics); break;
    case section_id::connectM: write_matrix(os, d.connectM); break;
    case section_id::colors: write_vector(os, d.colors); break;
  }
}

}  // namespace

bool write_data_file(const mesher::data_type& d, const char* path, std::uint32_t precision,
                     mesher::display_handler hdl, void* pass_thru) {
  const auto failed = [&](const char* what) {
    if (hdl) {
      char text[512];
      std::snprintf(text, sizeof text, "%s: %s", what, errno ? std::strerror(errno) : "unknown reason");
      hdl(pass_thru, LOAD_NOTE_FAILURE, text);
    }
    return false;
  };
  if (!path) return false;
  errno = 0;
  std::ofstream os(path, std::ios::out | std::ios::trunc);
  if (!os.is_open()) return failed("cannot be opened");
  os.imbue(std::locale::classic());

  char date[64];
  os << FILE_TITLE << '\n';
  os << "VERSION : " << brindor::version() << '\n';
  os << "BUILD   : " << BUILD_DATE << '\n';
  os << "RUN     : " << run_date_text(static_cast<std::int64_t>(std::time(nullptr)), date) << '\n';
  write_summary(d, os);
  os << '\n' << DATA_LINE << '\n';

  // The summary keeps the default format; the bodies write reals in scientific notation.
  os.flags(std::ios::scientific);
  os.precision(static_cast<std::streamsize>(std::min(precision, MAX_SAVE_PRECISION)));
  for (std::size_t k = 0; k < SECTION_NAMES.size(); ++k) write_section(os, static_cast<section_id>(k), d);
  os.flush();
  if (os.fail()) return failed("cannot be written");
  os.close();
  if (os.fail()) return failed("cannot be written");
  return true;
}

}  // namespace brindor::io

namespace brindor {

void mesher::data_type::save(const char* path, std::uint32_t precision) const {
  (void)io::write_data_file(*this, path, precision);
}

bool mesher::data_type::save(const char* path, std::uint32_t precision, display_handler notes,
                             void* pass_thru) const {
  return io::write_data_file(*this, path, precision, notes, pass_thru);
}

}  // namespace brindor
