// The text data file of a data record and the run summary that heads it: the section
// table, the writer and reader behind data_type::save and data_type::load, and the two
// forms of the summary behind data_type::print_info and the file header.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string_view>

#include "brindor/mesher.h"
#include "io/display_sink.h"

namespace brindor::io {

inline constexpr std::string_view FILE_TITLE = "ZORV Brindor(R)";
// The library's build date as the file header gives it.
inline constexpr std::string_view BUILD_DATE = "Aug 11 2020";
inline constexpr std::string_view DATA_LINE = "DATA";

// Digits after the point a saved real can carry: 17 significant digits already identify
// every double, and the bound keeps a huge precision from making enormous numbers.
inline constexpr std::uint32_t MAX_SAVE_PRECISION = 17;

// Results of the reader (0 or more is success).
inline constexpr int LOAD_MALFORMED = -1;  // cannot be opened, or a malformed section after "pos"
inline constexpr int LOAD_NO_POS = -2;     // no valid "pos" section before the end or the failure
inline constexpr int LOAD_NO_MEMORY = -199;

// The eight sections in the order they are written.
enum class section_id { pos, connectB, isolated_nodes, repulsive_points, background_mesh, metrics, connectM, colors };
inline constexpr std::array<std::string_view, 8> SECTION_NAMES = {
    "pos", "connectB", "isolated_nodes", "repulsive_points", "background_mesh", "metrics", "connectM", "colors"};

// Writes the file: title, version, build date, the current local time, the summary in the
// stream's default format, "DATA" and the eight sections, reals in scientific notation
// with `precision` digits after the point (at most MAX_SAVE_PRECISION). False when the
// file cannot be opened or a write fails; the operating system's reason then goes to the
// handler (when there is one) at level LOAD_NOTE_FAILURE.
bool write_data_file(const mesher::data_type& d, const char* path, std::uint32_t precision,
                     mesher::display_handler hdl = nullptr, void* pass_thru = nullptr);

// Largest file the reader takes in.
inline constexpr std::uint64_t MAX_FILE_BYTES = std::uint64_t{1} << 33;
// Levels of the reader's notes: why a load failed, and a line skipped that looks like data.
inline constexpr std::uint32_t LOAD_NOTE_FAILURE = 1;
inline constexpr std::uint32_t LOAD_NOTE_SKIPPED = 2;

// Clears the record and reads the sections of the file back into it. Returns the result of
// the last section read (0 after a matrix, the number of values after a vector) when a
// valid "pos" section was read, else one of the LOAD_ codes. Notes go to the handler when
// there is one.
int read_data_file(mesher::data_type& d, const char* path, mesher::display_handler hdl = nullptr,
                   void* pass_thru = nullptr);

// The date form of the RUN line for time t in local time: "Www Mmm dd hh:mm:ss yyyy" and a
// line end, the day of the month padded with a blank, English names.
std::string_view run_date_text(std::int64_t t, char (&buffer)[64]) noexcept;

// The summary into a text stream, numbers in the stream's current format.
void write_summary(const mesher::data_type& d, std::ostream& os);
// The summary through a display sink, piece by piece.
void print_summary_cb(const mesher::data_type& d, display_sink& sink);

}  // namespace brindor::io
