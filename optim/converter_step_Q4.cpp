// The converter's part in a quad optimiser run. The converter is not part of the library
// yet: its run changes nothing and gains nothing.
#include "optim/converter_step_Q4.h"

namespace brindor {

double converter_step_Q4(optimizer_Q4&, const converter_step_settings&) { return 1.0; }

void prepare_bonuses_Q4(optimizer_Q4&, double, double) {}

void release_bonuses_Q4(optimizer_Q4&) noexcept {}

}  // namespace brindor
