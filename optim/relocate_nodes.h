// Stepwise relocation of the middle nodes of the all-quad pass, the "Regularize mesh."
// phase of the mode-0 quad driver.
//
// The split of the all-quad pass keeps each coarse boundary edge's middle node, which the
// caller placed, but the quadrangles round it were made for the straight coarse edge. A
// middle node is brought to its target (its position in the caller's boundary) in steps:
// the nodes are placed at the fraction alpha of the way from their edge's midpoint to
// their target, the largest fraction that leaves every element valid (finite shape quality
// of at least 1e-12) is found by bisection, the mesh is regularised at a low level so that
// the next cycle can go further, and the cycles repeat until every node is on its target
// or twenty cycles are spent. Then every node is put on its target whatever the result
// (the driver's final quality check reports a folded mesh), and the mesh is regularised at
// the optimisation level when the settings ask for it.
#pragma once

#include "brindor/task_mgr.h"
#include "calvast/delaunay_q4.h"
#include "convert/quad_split_map.h"

namespace brindor {

// Puts the middle node of every chain edge (a, b) of the map at
// (1 - alpha) (a + b) / 2 + alpha T, T its target.
void place_middle_nodes(quad_split_map& map, double alpha) noexcept;

// The relocation and the final regularisation. quad_lock is passed to every
// regularisation (the driver passes min_Q4_quality > 0.999999999999), background tells a
// background mesh is in use; task is the driver's regularisation step. With no chain edge
// in the map the stored qualities are refreshed once and the final regularisation follows.
void relocate_nodes_stepwise(Delaunay_Q4& engine, quad_split_map& map, bool quad_lock, bool background,
                             const zorv::Ptr<task_Q4>& task);

}  // namespace brindor
