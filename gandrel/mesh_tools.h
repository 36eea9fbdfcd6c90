// The mesh tools of the family (stand-ins for zorv::gandrel, zorv::gandrel1d and
// zorv::gandrel2d) that the public records and the run entry use, in one include.
#pragma once

#include "gandrel/element_type.h"
#include "gandrel/index_tools.h"
#include "gandrel/mesh_tools_1d.h"
#include "gandrel/mesh_tools_2d.h"
#include "gandrel/mesh_topology.h"
