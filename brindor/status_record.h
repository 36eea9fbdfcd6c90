// The rules by which a status is written into a record's four status fields. Every writer
// of the system goes through these functions (the task manager for the components, the
// run entry for its own codes), so the rules live here only:
//
// 1. An error is written only when no error is recorded: the code, the name and the
//    message are set; a warning recorded earlier keeps its code, its texts are replaced.
// 2. A warning is written only when neither an error nor a warning is recorded.
// 3. The interruption warning -10 is written when no error is recorded and the warning is
//    not already -10; it replaces any earlier warning and its texts (name "INTERRUPTION
//    RAISED", empty message).
// 4. When a structured grid replaces an unstructured mesh, the error and both texts are
//    cleared; the warning code stays.
//
// Names and messages are copied with a bound of 255 characters and a terminator. Nothing
// here allocates, so a status can be recorded when memory has run out.
#pragma once

#include <cstdint>

#include "brindor/status_codes.h"

namespace brindor {

// Pointers to a record's error_code, warning_code, error_name and error_msg (256
// characters each for the texts).
struct status_fields {
  std::int32_t* error_code = nullptr;
  std::int32_t* warning_code = nullptr;
  char* error_name = nullptr;
  char* error_msg = nullptr;

  // The status fields of any record that has the four members.
  template <class Record>
  static status_fields of(Record& record) noexcept {
    return {&record.error_code, &record.warning_code, record.error_name, record.error_msg};
  }
};

// Copies at most 255 characters of src and a terminator into dst (256 characters);
// src may be dst or overlap it.
void copy_status_text(char* dst, const char* src) noexcept;

// Rules 1 to 3, with the texts given; the code chooses the rule (is_error_code, -10).
// Return true when the status was written.
bool record_error(const status_fields& f, std::int32_t code, const char* name,
                  const char* msg) noexcept;
bool record_warning(const status_fields& f, std::int32_t code, const char* name,
                    const char* msg) noexcept;
bool record_interruption(const status_fields& f) noexcept;
bool record_code(const status_fields& f, std::int32_t code, const char* name,
                 const char* msg) noexcept;

// A status of the table raised at (unit, line), with its name and its message.
bool record_status(const status_fields& f, status_id id, source_unit unit, unsigned line) noexcept;

// Rule 4: error code 0 and both texts emptied; the warning code stays.
void clear_error_status(const status_fields& f) noexcept;

}  // namespace brindor
