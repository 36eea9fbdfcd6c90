// The library's version text.
#pragma once

namespace brindor {

// Returns the static NUL-terminated version text "5.0.0.0".
const char* version();

}  // namespace brindor
