// Construction of the refinement state from the triangle mesher's settings.
#include "felmora/refinement/quad_refiner.h"

namespace durmont {

namespace {
// The spacing of the candidate points is half the length bound.
constexpr double HALF = 0.5;
}  // namespace

quad_refiner::quad_refiner(const mesher::settings_type& settings)
    : length_factor(settings.length_factor),
      half_length_factor(settings.length_factor * HALF),
      shape_quality_weight(settings.shape_quality_weight),
      uniform_metric(settings.uniform_metric),
      max_gradation(settings.max_gradation),
      nodes_budget(settings.nodes_limit),
      draw_pool(generator),
      filter_tree(candidates) {}

}  // namespace durmont
