// The status recording rules.
#include "brindor/status_record.h"

#include <cstring>

namespace brindor {

// A null dst is ignored and a null src gives an empty text. The scan stops at 255 characters, so a
// longer src needs no terminator within that range.
void copy_status_text(char* dst, const char* src) noexcept {
  if (!dst) return;
  if (!src) {
    dst[0] = '\0';
    return;
  }
  std::size_t n = 0;
  while (n < STATUS_TEXT_MAX && src[n] != '\0') ++n;
  // memmove because the ranges may overlap; the terminator comes afterwards, since writing it
  // first could overwrite source characters not yet moved.
  std::memmove(dst, src, n);
  dst[n] = '\0';
}

namespace {

void write_texts(const status_fields& f, const char* name, const char* msg) noexcept {
  copy_status_text(f.error_name, name);
  copy_status_text(f.error_msg, msg);
}

}  // namespace

bool record_error(const status_fields& f, std::int32_t code, const char* name,
                  const char* msg) noexcept {
  // The first error wins; later ones leave code and texts untouched.
  if (*f.error_code != 0) return false;
  *f.error_code = code;
  write_texts(f, name, msg);
  return true;
}

bool record_warning(const status_fields& f, std::int32_t code, const char* name,
                    const char* msg) noexcept {
  if (*f.error_code != 0 || *f.warning_code != 0) return false;
  *f.warning_code = code;
  write_texts(f, name, msg);
  return true;
}

bool record_interruption(const status_fields& f) noexcept {
  // Only -10 itself blocks the write, so an earlier -13 is replaced.
  if (*f.error_code != 0 || *f.warning_code == INTERRUPTION_CODE) return false;
  const status_entry& e = status_info(status_id::interruption_raised);
  *f.warning_code = e.code;
  write_texts(f, e.name, e.text);
  return true;
}

bool record_code(const status_fields& f, std::int32_t code, const char* name,
                 const char* msg) noexcept {
  if (is_error_code(code)) return record_error(f, code, name, msg);
  // Must precede the general warning branch, which would refuse -10 once another warning stands.
  // The name and msg passed in are ignored here.
  if (code == INTERRUPTION_CODE) return record_interruption(f);
  // Zero means no status; going on would replace the texts without setting a code.
  if (code == 0) return false;
  return record_warning(f, code, name, msg);
}

bool record_status(const status_fields& f, status_id id, source_unit unit, unsigned line) noexcept {
  const status_entry& e = status_info(id);
  // A stack buffer of 256 bytes, so longer messages are cut.
  char msg[STATUS_TEXT_MAX + 1];
  write_status_message(msg, sizeof msg, id, unit, line);
  return record_code(f, e.code, e.name, msg);
}

// A remaining warning loses its texts too, and its nonzero code still blocks later ordinary
// warnings.
void clear_error_status(const status_fields& f) noexcept {
  *f.error_code = 0;
  copy_status_text(f.error_name, "");
  copy_status_text(f.error_msg, "");
}

}  // namespace brindor
