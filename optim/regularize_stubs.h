// The regularisation passes of the optimisation subsystem as the drivers call them:
// `regularize_T3` on the triangle engine and `regularize_Q4` on the quad engine.
//
// The optimisers are not part of the library yet, so both passes leave the mesh exactly as
// it is: a run behaves as one with `optim_level` 0 at this point (no node is moved, added or
// removed, no element changes, no code is recorded). The drivers still send their
// "Regularize mesh.\n" text and close their regularisation step around the call, as they
// will once the optimisers replace these bodies.
#pragma once

#include <cstdint>

#include "brindor/task_mgr.h"
#include "calvast/delaunay_q4.h"
#include "felmora/delaunay_t3.h"

namespace brindor {

// Triangle side: the engine and whether a background mesh is in use. Changes nothing.
void regularize_T3(durmont::Delaunay_T3& engine, bool background);

// Quad side: the engine; the level; the all-quad switch; the strict-quad option; whether a
// background mesh is in use; the shape and quad weights; the task of the step that reports
// the progress. Changes nothing.
void regularize_Q4(Delaunay_Q4& engine, std::uint32_t level, bool all_quad, bool strict_quad, bool background,
                   double shape_quality_weight, double quad_weight, zorv::Ptr<task_Q4> task);

}  // namespace brindor
