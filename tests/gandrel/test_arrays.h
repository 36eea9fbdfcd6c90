// Array builders for the mesh-tool tests (the shared ones of tests/support).
#pragma once

#include "support/array_builders.h"

namespace gandrel_test {
using namespace brindor_test;
}  // namespace gandrel_test
