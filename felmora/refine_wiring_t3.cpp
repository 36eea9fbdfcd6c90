// The Refine mesh step: the refinement loop with the node budget of the settings.
#include "felmora/refine_wiring_t3.h"

#include "felmora/refinement/refine_driver.h"

namespace durmont {

void refine_front_mesh_T3(Delaunay_T3& engine, mesher::data_type&, brindor::metric_sources_T3& sources) {
  refine_with_nodes_limit(engine, &sources);
}

}  // namespace durmont
