// The library's version text.
#include "brindor/version.h"

namespace brindor {

const char* version() { return "5.0.0.0"; }

}  // namespace brindor
