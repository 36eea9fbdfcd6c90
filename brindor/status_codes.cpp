// The status table and the location suffix of messages.
#include "brindor/status_codes.h"

#include <cstdio>

namespace brindor {
namespace {

// Rows follow the enumerator order of status_id because lookups index by id rather than search by
// code. A code cannot serve as the key: -108 stands in three rows with different names or texts. A
// new status needs its enumerator, its row at the same position and a higher STATUS_COUNT
// together.
constexpr status_entry TABLE[STATUS_COUNT] = {
    {status_id::settings_error, -101, "SETTINGS ERROR", "", true},
    {status_id::data_error, -102, "DATA ERROR", "", true},
    {status_id::illegal_coordinates, -102, "DATA ERROR", "Illegal coordinates.", true},
    {status_id::non_conformal_input_mesh, -102, "NON-CONFORMAL INPUT MESH", "Check input mesh.",
     true},
    {status_id::insufficient_nodes_limit, -103, "INSUFFICIENT NODES LIMIT", "", true},
    {status_id::node_error, -104, "NODE ERROR", "Hard node(s) in hard entity (node or edge).",
     true},
    {status_id::edge_error, -105, "EDGE ERROR", "Hard edge(s) intersecting another hard edge.",
     true},
    {status_id::aligned_nodes, -106, "BOUNDARY ERROR", "Aligned nodes.", true},
    {status_id::boundary_parity_error, -107, "BOUNDARY PARITY ERROR",
     "Enforce parity on all boundaries to get an all-quad mesh or set "
     "settings.all_quad_flag = false.",
     true},
    {status_id::irregular_contours, -108, "IRREGULAR BOUNDARY ERROR",
     "Discretise more the contours.", false},
    {status_id::irregular_boundaries, -108, "IRREGULAR BOUNDARY ERROR",
     "Discretise more irregular boundaries", true},
    {status_id::degenerated_element, -109, "DEGENERATED ELEMENT", "", true},
    {status_id::background_mesh_not_valid, -110, "BACKGROUND MESH IS NOT VALID", "", true},
    {status_id::system_memory_error, -199, "SYSTEM MEMORY ERROR", "Insufficient memory.", true},
    {status_id::system_memory_error_grid, -199, "SYSTEM MEMORY ERROR", "", true},
    {status_id::memory_error, -199, "MEMORY ERROR", "", true},
    {status_id::internal_error, -200, "INTERNAL ERROR", "", true},
    {status_id::interruption_raised, -10, "INTERRUPTION RAISED", "", false},
    {status_id::nodes_limit_warning, -11, "NODES LIMIT WARNING", "Nodes limit reached.", true},
    {status_id::node_in_hard_entity_warning, -12, "NODE WARNING",
     "Hard node(s) in hard entity (node or edge).", true},
    {status_id::node_outside_warning, -12, "NODE WARNING",
     "Hard node(s) located outside the domain => node(s) discarded.", true},
    {status_id::edge_intersection_warning, -13, "EDGE WARNING",
     "Hard edge(s) intersecting another hard edge.", true},
    {status_id::edge_outside_warning, -13, "EDGE WARNING",
     "Hard edge(s) located outside the domain => edge(s) discarded.", true},
    {status_id::boundary_not_watertight, -14, "BOUNDARY MESH IS NOT WATERTIGHT", "", true},
    {status_id::boundary_poorly_oriented, -14, "BOUNDARY MESH IS POORLY ORIENTED", "", true},
    {status_id::shape_quality_warning, -15, "SHAPE QUALITY WARNING", "", true},
    {status_id::degenerated_element_T3, -107, "DEGENERATED ELEMENT", "", true},
    {status_id::background_mesh_not_valid_T3, -108, "BACKGROUND MESH IS NOT VALID", "", true},
    {status_id::shape_quality_warning_T3, -15, "SHAPE QUALITY WARNING", "", true},
};

// Compares each row's id with its position during compilation. With one row too few, the last
// entry would be zero-initialised, so its id would read 0 at index 28 and the build would stop.
constexpr bool table_in_id_order() {
  for (std::size_t i = 0; i < STATUS_COUNT; ++i)
    if (static_cast<std::size_t>(TABLE[i].id) != i) return false;
  return true;
}
static_assert(table_in_id_order(), "the status table is indexed by status_id");

// The doubled backslashes are escapes, so the message shows single ones. The strings are literals,
// and the pointer stays valid for the whole run.
const char* unit_path(source_unit unit) noexcept {
  switch (unit) {
    case source_unit::mesher_q4_aniso:
      return "H:\\zorv\\sources\\brindor\\mesher_q4_aniso";
    case source_unit::delaunay_q4:
      return "H:\\zorv\\sources\\calvast\\delaunay_q4";
    case source_unit::delaunay_t3:
      return "H:\\zorv\\sources\\felmora\\delaunay_t3";
    case source_unit::delaunay_mgr:
      return "H:\\zorv\\sources\\delaunay\\delaunay_mgr";
  }
  // Reached only by a value outside the four enumerators; the suffix then has an empty path
  // instead of a null pointer given to %s.
  return "";
}

// snprintf reports failure with a negative value. Converted directly to std::size_t, -1 would
// become a huge length and upset the offsets computed from it, so a failure counts as 0
// characters.
std::size_t length_of(int written) noexcept { return written < 0 ? 0 : std::size_t(written); }

}  // namespace

// The id is not range-checked: it must be a real enumerator, or the index leaves the table.
const status_entry& status_info(status_id id) noexcept {
  return TABLE[static_cast<std::size_t>(id)];
}

const status_entry* status_table() noexcept { return TABLE; }

std::size_t write_location_suffix(char* buf, std::size_t capacity, source_unit unit,
                                  unsigned line) noexcept {
  return length_of(
      std::snprintf(buf, capacity, "\nFile = %s, line = %u.\n", unit_path(unit), line));
}

std::size_t write_status_message(char* buf, std::size_t capacity, status_id id, source_unit unit,
                                 unsigned line) noexcept {
  const status_entry& e = status_info(id);
  // The text passes through "%s" so that a percent sign in a table entry could never act as a
  // format directive.
  const std::size_t text = length_of(std::snprintf(buf, capacity, "%s", e.text));
  if (!e.suffix) return text;
  // The suffix goes behind the text, or nowhere when the text filled the buffer.
  const std::size_t at = text < capacity ? text : capacity;
  // One-byte target for the suffix when buf has no room left. The call still runs, because its
  // return value is needed for the full length. With capacity 16 and the 20 characters of "Illegal
  // coordinates.", buf keeps 15 and a terminator, and the suffix goes here.
  char none[1];
  // When there is room, the suffix starts on the text's terminator and overwrites it: at capacity
  // 256 the same text gives buf + 20 with 236 bytes left.
  char* tail = at < capacity ? buf + at : none;
  const std::size_t room = at < capacity ? capacity - at : sizeof none;
  return text + write_location_suffix(tail, room, unit, line);
}

}  // namespace brindor
