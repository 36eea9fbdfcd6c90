// The Refine step of the triangle mesher: the refinement loop that fills a triangulated,
// coloured domain with quad-forming nodes within the node budget.
//
// Each iteration is a refinement step (refine_step.h: pairs frozen, front collected, the
// metrics of the last iteration's nodes fixed), the candidate nodes beside the front
// (candidate_points.h), and their insertion by the Delaunay kernel: up to 32 nodes in
// list order, more by chunks of 32 consecutive nodes taken in an order shuffled with the
// engine's generator. The loop ends when a step finds no front (that iteration splits the
// long edges recorded behind the front instead), when a step fails, or when the run is
// interrupted; it checks for an interruption after every iteration and, through the
// kernel's insertion counter, before every 10,000th node inserted over the whole Refine
// step, so that one huge iteration can be interrupted too.
//
// Before the first iteration the core of the domain is seeded with helper nodes, which
// are deleted again as the front comes near them and all gone when the loop ends
// (core_helpers.h): they keep every insertion's cavity small.
//
// The kernel keeps no insertion hint: every insertion starts from the node nearest to the
// new node (the kernel's quadtree), so nothing is reset after the loop but the storage of
// the kernel's insertion work lists (its cavity record).
//
// The metric source is the engine's background source when one is given, otherwise the
// engine's own triangulation in direct mode (end-metric lengths); it is never null.
#pragma once

#include <cstdint>

#include "felmora/delaunay_t3.h"
#include "felmora/refinement/quad_refiner.h"
#include "measures/background_mesh.h"

namespace durmont {

// Source line of the node-limit warning.
inline constexpr unsigned NODES_LIMIT_LINE = 662;

// The Refine step of mesh_from_boundary: nothing after an interruption or an error, or
// without a task; otherwise the loop with the budget nodes_limit minus the nodes that have
// an element (unlimited for the all-ones limit), on step 3 of the run's progress bar (on
// the task's own bar when it has no such step). Records -11 "NODES LIMIT WARNING" when
// the budget is used up. `sources` are the engine's metric sources (null: the engine's
// own triangulation). A failure to grow a table escapes as std::bad_alloc.
void refine_with_nodes_limit(Delaunay_T3& engine, brindor::metric_sources_T3* sources = nullptr);

// The same with the refinement state given (its `sources` set, its options as the caller
// wants them); the budget is replaced by the engine's remaining budget.
void refine_with_nodes_limit(Delaunay_T3& engine, quad_refiner& refiner);

// The iteration loop on the given task (two child bars are added to its bar and removed
// at the end). Throws std::bad_alloc when a table cannot grow.
void refine_mesh_T3(Delaunay_T3& engine, quad_refiner& refiner, brindor::task_T3& task);

}  // namespace durmont
