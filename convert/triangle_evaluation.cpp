// The triangle-engine template evaluation without a bonus term (see triangle_evaluation.h).
#include "convert/triangle_evaluation.h"

namespace brindor {

namespace {
struct neutral_bonus {
  double operator()(const zorv::dense2D<unsigned>&) const noexcept { return 1.0; }
};
}  // namespace

void best_tria_template_shape_T3(std::span<const std::uint32_t> polygon, const triangle_measure_T3& measure,
                                 std::uint32_t mask, std::uint64_t& best, zorv::dense2D<unsigned>& elements,
                                 zorv::dense1D<double>& qualities, double& score) {
  best_tria_template_with_bonus_T3(polygon, measure, mask, neutral_bonus{}, best, elements, qualities, score);
}

}  // namespace brindor
