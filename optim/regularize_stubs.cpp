// The regularisation passes as they stand before the optimisers exist: no change at all.
#include "optim/regularize_stubs.h"

namespace brindor {

void regularize_T3(durmont::Delaunay_T3&, bool) {}

void regularize_Q4(Delaunay_Q4&, std::uint32_t, bool, bool, bool, double, double, zorv::Ptr<task_Q4>) {}

}  // namespace brindor
