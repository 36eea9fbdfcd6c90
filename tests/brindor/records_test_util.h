// Builders shared by the record and run tests: the shared array builders of tests/support
// and the location suffix of the run entry.
#pragma once

#include <string>

#include "support/array_builders.h"

namespace records_test {

using namespace brindor_test;

// The location suffix of the run entry at a line.
inline std::string run_suffix(unsigned line) {
  return "\nFile = H:\\zorv\\sources\\brindor\\mesher_q4_aniso, line = " + std::to_string(line) + ".\n";
}

}  // namespace records_test
