// The settings record: reset and the admissibility check of its real-valued fields.
#include "brindor/mesher.h"

namespace brindor {

void mesher::settings_type::reset() { *this = settings_type(); }

// The comparisons are written so that a NaN fails exactly the tests that must reject it:
// the two weights must be within [0, 1] (NaN and infinities fail), the length factor must
// be above 0 (a NaN fails: the refinement compares lengths with it and would never end),
// while the gradation and quad-quality tests fail only what compares below 0, which a NaN
// never does (a NaN bound there is simply never reached). -0.0 compares equal to 0.
std::int32_t mesher::settings_type::check() const {
  if (max_gradation < 0.0) return -15;
  if (!(shape_quality_weight >= 0.0 && shape_quality_weight <= 1.0)) return -16;
  if (!(quad_weight >= 0.0 && quad_weight <= 1.0)) return -17;
  if (min_Q4_quality < 0.0) return -18;
  if (!(length_factor > 0.0)) return -19;
  return 0;
}

bool mesher::settings_type::valid() const { return check() == 0; }

}  // namespace brindor
