// Reading a data record back from its text file. The file is read whole into memory first,
// so every count in it can be bounded by the bytes that follow before anything is sized;
// then each line that is exactly a section name (trailing carriage returns and blanks
// removed) is followed by its body, and every other line is skipped.
#include <fstream>
#include <ios>
#include <new>
#include <string>

#include "brindor/mesher.h"
#include "io/array_text.h"
#include "io/data_file.h"
#include "io/text_scan.h"

namespace brindor::io {

namespace {

constexpr std::streamsize READ_CHUNK = 1 << 16;

// The whole file as text; LOAD_MALFORMED when it cannot be opened or read, LOAD_NO_MEMORY
// when it cannot be held.
int read_whole_file(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::in);
  if (!in.is_open() || !in.good()) return LOAD_MALFORMED;
  try {
    while (in) {
      const std::size_t have = text.size();
      text.resize(have + static_cast<std::size_t>(READ_CHUNK));
      in.read(text.data() + have, READ_CHUNK);
      text.resize(have + static_cast<std::size_t>(in.gcount()));
    }
  } catch (const std::bad_alloc&) {
    return LOAD_NO_MEMORY;
  }
  if (in.bad()) return LOAD_MALFORMED;
  return 0;
}

// The section a trimmed line names, or SECTION_NAMES.size().
std::size_t section_of(std::string_view line) noexcept {
  for (std::size_t k = 0; k < SECTION_NAMES.size(); ++k)
    if (line == SECTION_NAMES[k]) return k;
  return SECTION_NAMES.size();
}

int read_section(text_cursor& in, section_id id, mesher::data_type& d) {
  switch (id) {
    case section_id::pos: return read_matrix(in, d.pos);
    case section_id::connectB: return read_matrix(in, d.connectB);
    case section_id::isolated_nodes: return read_vector(in, d.isolated_nodes);
    case section_id::repulsive_points: return read_vector(in, d.repulsive_points);
    case section_id::background_mesh: return read_matrix(in, d.background_mesh);
    case section_id::metrics: return read_matrix(in, d.metrics);
    case section_id::connectM: return read_matrix(in, d.connectM);
    case section_id::colors: return read_vector(in, d.colors);
  }
  return SECTION_MALFORMED;
}

}  // namespace

int read_data_file(mesher::data_type& d, const char* path) {
  d.clear();
  if (!path) return LOAD_MALFORMED;
  std::string text;
  if (const int r = read_whole_file(path, text); r < 0) return r;

  text_cursor in(text);
  int result = 0;
  bool pos_read = false;
  while (!in.at_end()) {
    const std::size_t k = section_of(trim_line_end(in.read_line()));
    if (k == SECTION_NAMES.size()) continue;
    const section_id id = static_cast<section_id>(k);
    result = read_section(in, id, d);
    if (id == section_id::pos) pos_read = result >= 0;
    if (result < 0) return pos_read ? result : LOAD_NO_POS;
  }
  return pos_read ? result : LOAD_NO_POS;
}

}  // namespace brindor::io

namespace brindor {

std::int32_t mesher::data_type::load(const char* path) { return io::read_data_file(*this, path); }

}  // namespace brindor
