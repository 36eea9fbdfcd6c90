// The one table of status codes that can reach a data record, with their names and message
// texts, and the location suffix that ends most messages.
//
// A message is the entry's text followed, for most entries, by the location suffix
//   "\nFile = H:\zorv\sources\<directory>\<unit>, line = <line>.\n"
// naming the source unit and line that raised it (single backslashes, no file extension).
// The line numbers are the constants the callers name; they are part of the message, not
// positions in this source tree.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brindor {

// Source units named by location suffixes.
enum class source_unit : std::uint8_t {
  mesher_q4_aniso,  // the run entry (directory brindor)
  delaunay_q4,      // the quad drivers (directory calvast)
  delaunay_t3,      // the triangle mesher's drivers (directory felmora)
  delaunay_mgr,     // the triangle kernel (directory delaunay)
};

// Every status a component may record. Several ids share a code; they differ in name or
// text. Ids ending in _T3 are the triangle mesher's own codes in its own record, which the
// bridge maps into the quad mesher's codes.
enum class status_id : std::uint8_t {
  settings_error,                 // -101 SETTINGS ERROR
  data_error,                     // -102 DATA ERROR
  illegal_coordinates,            // -102 DATA ERROR "Illegal coordinates."
  non_conformal_input_mesh,       // -102 NON-CONFORMAL INPUT MESH
  insufficient_nodes_limit,       // -103
  node_error,                     // -104
  edge_error,                     // -105
  aligned_nodes,                  // -106 BOUNDARY ERROR
  boundary_parity_error,          // -107
  irregular_contours,             // -108, no location suffix
  irregular_boundaries,           // -108, the converter's all-quad driver
  degenerated_element,            // -109
  background_mesh_not_valid,      // -110
  system_memory_error,            // -199 "Insufficient memory."
  system_memory_error_grid,       // -199, suffix only
  memory_error,                   // -199 MEMORY ERROR (an escaped allocation failure)
  internal_error,                 // -200
  interruption_raised,            // -10
  nodes_limit_warning,            // -11
  node_in_hard_entity_warning,    // -12
  node_outside_warning,           // -12
  edge_intersection_warning,      // -13
  edge_outside_warning,           // -13
  boundary_not_watertight,        // -14
  boundary_poorly_oriented,       // -14
  shape_quality_warning,          // -15
  degenerated_element_T3,         // -107 in the triangle mesher's record
  background_mesh_not_valid_T3,   // -108 in the triangle mesher's record
  shape_quality_warning_T3,       // -15 in the triangle mesher's record
};

inline constexpr std::size_t STATUS_COUNT = 29;

struct status_entry {
  status_id id;
  std::int32_t code;
  const char* name;
  const char* text;  // message text before the suffix ("" for a suffix-only message)
  bool suffix;       // whether the location suffix follows the text
};

// The entry of a status.
const status_entry& status_info(status_id id) noexcept;
// The whole table, in status_id order.
const status_entry* status_table() noexcept;

// Codes of the triangle mesher and the quad mesher alike: errors are -100 and below,
// warnings -10 to -15, and -10 is the interruption.
inline constexpr std::int32_t INTERRUPTION_CODE = -10;
constexpr bool is_error_code(std::int32_t code) noexcept { return code <= -100; }

// Longest text a status field holds (the fields have one byte more, for the terminator).
inline constexpr std::size_t STATUS_TEXT_MAX = 255;

// Writes the location suffix of (unit, line) into buf (NUL-terminated, cut to fit) and
// returns its length before any cut.
std::size_t write_location_suffix(char* buf, std::size_t capacity, source_unit unit,
                                  unsigned line) noexcept;

// Writes the full message of a status raised at (unit, line) into buf, NUL-terminated and
// cut to fit; returns its length before any cut. Allocates nothing, so a status can be
// recorded when memory has run out.
std::size_t write_status_message(char* buf, std::size_t capacity, status_id id, source_unit unit,
                                 unsigned line) noexcept;

}  // namespace brindor
