// The output-invariant checker of a data record after `mesher::run`: the figures and tables
// a run returns agree with each other and with the mesh they describe. Element counts
// against connectM (quadrangles first), the neighbour table against the one rebuilt from
// connectM, node-to-element entries (ancestors) naming elements that hold their node, the
// node counts, qualities and their histogram, colours and sub-domains, the areas against
// the element areas, the speed against the time, and no element after a failed run
// outside mode 1. The geometry of the mesh itself is the mesh checker's (mesh_checker.h).
#pragma once

#include <cstdint>

#include "brindor/mesher.h"
#include "support/mesh_checker.h"

namespace brindor_test {

struct record_check_options {
  std::uint32_t mode = 0;  // the mode of the run: 0, 1 or 2
  double area_tolerance = 1e-9;
};

check_report check_record_figures(const brindor::mesher::data_type& d, const record_check_options& options = {});

}  // namespace brindor_test
