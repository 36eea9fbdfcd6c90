// The regularisation passes as the drivers call them: `regularize_Q4` on the quad engine's
// mixed mesh and `regularize_T3` on the triangle engine.
//
// `regularize_Q4` builds a quad optimiser, computes the node budget from the nodes limit
// (the limit minus the live nodes; unlimited for a limit of 4294967295), runs the optimiser
// at the level and, when the result is still poor (smallest quality not at least 0.01, or
// triangles left where only quadrangles are wanted) at level 3 or more, once more at the
// level minus 2 with what is left of the budget; the store is compacted after each run.
// `regularize_T3` does the same with a triangle optimiser, its level, switches, nodes limit
// and shape weight read from the triangle mesher's settings, without compaction.
#pragma once

#include <cstdint>

#include "brindor/task_mgr.h"
#include "calvast/delaunay_q4.h"
#include "felmora/delaunay_t3.h"
#include "measures/background_mesh.h"

namespace brindor {

// The node budget of an optimisation run: UNLIMITED for a limit of 4294967295, else the
// limit minus the live nodes (nodes held by an element), 0 when they reach it.
std::uint64_t optimisation_node_budget(const Delaunay_Q4& engine, std::uint32_t nodes_limit) noexcept;

// The level of the second run after a first run at `level` that left the smallest live
// quality qmin and `triangles` triangle slots: level - 2 when level >= 3 and (qmin is not
// at least 0.01, NaN included, or the all-quad switch is set and triangles remain); 0 for
// no second run.
std::uint32_t second_run_level(std::uint32_t level, double qmin, bool all_quad, std::uint64_t triangles) noexcept;

// Quad side: the engine; the level (0 does nothing); the all-quad switch (a second run when
// triangles remain, changes kept to all-quadrangle patterns); the strict-quad option (every
// quadrangle locked); whether a background mesh is in use; the shape and quad weights; the
// task of the step that reports the progress (may be empty).
void regularize_Q4(Delaunay_Q4& engine, std::uint32_t level, bool all_quad, bool strict_quad, bool background,
                   double shape_quality_weight, double quad_weight, zorv::Ptr<task_Q4> task);

// The smoothing-only run after the split of poor quadrangles: every quadrangle and its
// nodes locked, no node added, removed or reconnected; node smoothing (when the engine's
// `node_smoothing_flag` is set) and element moves at the engine's `optim_level`, with its
// shape and quad weights.
void smoothing_run_Q4(Delaunay_Q4& engine, bool background, zorv::Ptr<task_Q4> task);

// Triangle side: the engine (its triangle mesher settings give the level, the switches,
// the nodes limit and the shape weight), whether a background mesh is in use, and the
// engine's metric sources. With a background mesh, the background stops falling back to
// the engine's own mesh for the rest of the run, so that new and moved nodes take their
// metric from the background alone. Like the quad side, a second run at the level minus
// 2 follows a poor result at level 3 or more; the mesh is not compacted.
void regularize_T3(durmont::Delaunay_T3& engine, bool background, metric_sources_T3& sources);

}  // namespace brindor
