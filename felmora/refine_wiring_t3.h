// The Refine mesh step of the triangle mesher's boundary driver: the call of the
// quad-oriented refinement with the node budget of the settings, over the run's metric
// sources.
#pragma once

#include "felmora/delaunay_t3.h"
#include "felmora/triangle_mesher_records.h"
#include "measures/background_mesh.h"

namespace durmont {

// Refines the front mesh of the engine (the nodes and elements are reserved, the hard-edge
// check is on). Records its codes through the engine's task.
void refine_front_mesh_T3(Delaunay_T3& engine, mesher::data_type& data, brindor::metric_sources_T3& sources);

}  // namespace durmont
