// The triangle engine's regularisation. The triangle optimiser is not part of the library
// yet, so the pass leaves the mesh as it is (no node moved, added or removed, no element
// changed, no code recorded); the triangle drivers still send their "Regularize mesh.\n"
// text and close their step around the call.
#include "optim/regularize.h"

namespace brindor {

void regularize_T3(durmont::Delaunay_T3&, bool) {}

}  // namespace brindor
