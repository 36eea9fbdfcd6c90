// Reading a data record back from its text file. The file is read whole into memory first,
// so every count in it can be bounded by the bytes that follow before anything is sized;
// then each line that is exactly a section name (trailing carriage returns and blanks
// removed) is followed by its body, and every other line is skipped.
//
// What is read is bounded: a file larger than MAX_FILE_BYTES, or one holding a NUL byte
// (not a text file, as /dev/zero), is refused while it is read, so a device or a pipe
// that never ends cannot make the reader grow without end. A caller that passes a notes
// handler learns why a load failed (the operating system's reason, or the section and
// line that are malformed) and which lines were skipped although they look like data: a
// section name apart from case or blanks, or any text among the sections.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "brindor/mesher.h"
#include "io/array_text.h"
#include "io/data_file.h"
#include "io/text_scan.h"

namespace brindor::io {

namespace {

constexpr std::size_t READ_CHUNK = 1 << 16;
// Skipped lines reported one by one; the rest are counted in one last note.
constexpr std::uint32_t MAX_SKIP_NOTES = 10;

// Where the notes of one load go.
struct load_notes {
  mesher::display_handler hdl = nullptr;
  void* pass_thru = nullptr;
  std::uint32_t skipped = 0;

  void send(std::uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    if (!hdl) return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    hdl(pass_thru, level, text);
  }
};

// Closes a descriptor when it goes out of scope.
struct file_descriptor {
  int fd = -1;
  ~file_descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The whole file as text; LOAD_MALFORMED when it cannot be opened or read, is too large or
// is no text file, LOAD_NO_MEMORY when it cannot be held.
int read_whole_file(const char* path, std::string& text, load_notes& notes) {
  file_descriptor f{::open(path, O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) {
    notes.send(LOAD_NOTE_FAILURE, "%s", std::strerror(errno));
    return LOAD_MALFORMED;
  }
  struct stat st {};
  if (::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > MAX_FILE_BYTES) {
    notes.send(LOAD_NOTE_FAILURE, "the file is larger than the reader's bound of %llu bytes",
               static_cast<unsigned long long>(MAX_FILE_BYTES));
    return LOAD_MALFORMED;
  }
  try {
    if (S_ISREG(st.st_mode)) text.reserve(static_cast<std::size_t>(st.st_size));
    for (;;) {
      const std::size_t have = text.size();
      if (have >= MAX_FILE_BYTES) {
        notes.send(LOAD_NOTE_FAILURE, "the input is larger than the reader's bound of %llu bytes",
                   static_cast<unsigned long long>(MAX_FILE_BYTES));
        return LOAD_MALFORMED;
      }
      const std::size_t want = std::min<std::size_t>(READ_CHUNK, MAX_FILE_BYTES - have);
      text.resize(have + want);
      const ssize_t got = ::read(f.fd, text.data() + have, want);
      if (got < 0 && errno == EINTR) {
        text.resize(have);
        continue;
      }
      if (got < 0) {
        notes.send(LOAD_NOTE_FAILURE, "%s", std::strerror(errno));
        return LOAD_MALFORMED;
      }
      text.resize(have + static_cast<std::size_t>(got));
      if (std::memchr(text.data() + have, '\0', static_cast<std::size_t>(got))) {
        notes.send(LOAD_NOTE_FAILURE, "not a text file (a NUL byte at offset %zu)",
                   static_cast<std::size_t>(static_cast<const char*>(std::memchr(text.data() + have, '\0',
                                                                                 static_cast<std::size_t>(got))) -
                                            text.data()));
        return LOAD_MALFORMED;
      }
      if (got == 0) break;
    }
  } catch (const std::bad_alloc&) {
    notes.send(LOAD_NOTE_FAILURE, "no memory to hold the file");
    return LOAD_NO_MEMORY;
  }
  return 0;
}

// The section a trimmed line names, or SECTION_NAMES.size().
std::size_t section_of(std::string_view line) noexcept {
  for (std::size_t k = 0; k < SECTION_NAMES.size(); ++k)
    if (line == SECTION_NAMES[k]) return k;
  return SECTION_NAMES.size();
}

// The section a line names apart from case and surrounding white space, or
// SECTION_NAMES.size().
std::size_t section_like(std::string_view line) noexcept {
  while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t k = 0; k < SECTION_NAMES.size(); ++k)
    if (std::equal(line.begin(), line.end(), SECTION_NAMES[k].begin(), SECTION_NAMES[k].end(),
                   [&](char a, char b) { return lower(a) == lower(b); }))
      return k;
  return SECTION_NAMES.size();
}

bool blank(std::string_view line) noexcept {
  return std::all_of(line.begin(), line.end(), [](char c) { return is_space(c); });
}

// Line numbers (from 1) of increasing positions of a text, counted once.
class line_counter {
 public:
  explicit line_counter(std::string_view text) noexcept : text_(text) {}
  std::size_t at(std::size_t pos) noexcept {
    pos = std::min(pos, text_.size());
    if (pos > counted_)
      line_ += static_cast<std::size_t>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(counted_),
                                                   text_.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
    counted_ = std::max(counted_, pos);
    return line_;
  }

 private:
  std::string_view text_;
  std::size_t counted_ = 0;
  std::size_t line_ = 1;
};

// A note for a skipped line that looks like data: a section name apart from case or
// blanks anywhere, and any text once the sections have begun.
void note_skipped(load_notes& notes, std::string_view line, std::size_t number, bool among_sections) {
  const std::size_t like = section_like(line);
  if (like == SECTION_NAMES.size() && (!among_sections || blank(line))) return;
  if (++notes.skipped > MAX_SKIP_NOTES) return;
  const int shown = static_cast<int>(std::min<std::size_t>(line.size(), 60));
  if (like != SECTION_NAMES.size())
    notes.send(LOAD_NOTE_SKIPPED, "line %zu: \"%.*s\" is not a section name (did you mean \"%.*s\"?); skipped",
               number, shown, line.data(), static_cast<int>(SECTION_NAMES[like].size()), SECTION_NAMES[like].data());
  else
    notes.send(LOAD_NOTE_SKIPPED, "line %zu: \"%.*s%s\" is in no section; skipped", number, shown, line.data(),
               line.size() > 60 ? "..." : "");
}

int read_section(text_cursor& in, section_id id, mesher::data_type& d, read_failure* why) {
  switch (id) {
    case section_id::pos: return read_matrix(in, d.pos, why);
    case section_id::connectB: return read_matrix(in, d.connectB, why);
    case section_id::isolated_nodes: return read_vector(in, d.isolated_nodes, why);
    case section_id::repulsive_points: return read_vector(in, d.repulsive_points, why);
    case section_id::background_mesh: return read_matrix(in, d.background_mesh, why);
    case section_id::metrics: return read_matrix(in, d.metrics, why);
    case section_id::connectM: return read_matrix(in, d.connectM, why);
    case section_id::colors: return read_vector(in, d.colors, why);
  }
  return SECTION_MALFORMED;
}

}  // namespace

int read_data_file(mesher::data_type& d, const char* path, mesher::display_handler hdl, void* pass_thru) {
  d.clear();
  load_notes notes{hdl, pass_thru};
  if (!path) return LOAD_MALFORMED;
  std::string text;
  if (const int r = read_whole_file(path, text, notes); r < 0) return r;

  text_cursor in(text);
  line_counter lines(text);
  int result = 0;
  bool pos_read = false;
  bool among_sections = false;  // a section or the "DATA" line was met
  while (!in.at_end()) {
    const std::size_t start = in.position();
    const std::string_view line = trim_line_end(in.read_line());
    const std::size_t k = section_of(line);
    if (k == SECTION_NAMES.size()) {
      if (hdl) note_skipped(notes, line, lines.at(start), among_sections);
      among_sections = among_sections || line == DATA_LINE;
      continue;
    }
    among_sections = true;
    const section_id id = static_cast<section_id>(k);
    read_failure why;
    result = read_section(in, id, d, &why);
    if (id == section_id::pos) pos_read = result >= 0;
    if (result < 0) {
      notes.send(LOAD_NOTE_FAILURE, "section \"%s\" at line %zu: %s", SECTION_NAMES[k].data(),
                 lines.at(why.at), why.what ? why.what : "malformed");
      return pos_read ? result : LOAD_NO_POS;
    }
    // The rest of the body's last line is skipped; text there is noted as any other.
    const std::size_t rest_start = in.position();
    if (rest_start == 0 || text[rest_start - 1] == '\n') continue;
    const std::string_view rest = trim_line_end(in.read_line());
    if (hdl && !blank(rest)) note_skipped(notes, rest, lines.at(rest_start), true);
  }
  if (notes.skipped > MAX_SKIP_NOTES)
    notes.send(LOAD_NOTE_SKIPPED, "%u more lines skipped", notes.skipped - MAX_SKIP_NOTES);
  if (!pos_read) notes.send(LOAD_NOTE_FAILURE, "no valid \"pos\" section");
  return pos_read ? result : LOAD_NO_POS;
}

}  // namespace brindor::io

namespace brindor {

std::int32_t mesher::data_type::load(const char* path) { return io::read_data_file(*this, path, nullptr, nullptr); }

std::int32_t mesher::data_type::load(const char* path, display_handler notes, void* pass_thru) {
  return io::read_data_file(*this, path, notes, pass_thru);
}

}  // namespace brindor
