// Shared checks of mesh invariants used by the end-to-end tests.
#include "support/mesh_checker.h"

namespace brindor_test {

std::string check_report::text() const {
  std::string out;
  for (const std::string& f : failures) {
    out += f;
    out += '\n';
  }
  return out;
}

}  // namespace brindor_test
