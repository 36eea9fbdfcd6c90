// Shared checks of mesh invariants used by the end-to-end tests.
#pragma once

#include <string>
#include <vector>

namespace brindor_test {

// Collected violations of an invariant; empty when the mesh passes.
struct check_report {
  std::vector<std::string> failures;
  bool ok() const { return failures.empty(); }
  std::string text() const;
};

}  // namespace brindor_test
