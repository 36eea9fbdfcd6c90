// Merge of the triangle balls of hard nodes before the all-quad split.
//
// Around a hard node whose closed ball is three or four triangles, with no hard edge at the
// node, the ball is replaced by one triangle or one quadrangle on its outline and the node
// leaves the mesh (it keeps its position and belongs to no element). The split then gives
// that element the node back as its centre, so the hard node survives and the triangles
// around it disappear. A ball is merged once: a ball holding an element that an earlier
// merge made is left alone, so no removed hard node can be lost by a second merge.
#pragma once

#include <cstdint>

#include "calvast/delaunay_q4.h"
#include "pexum/dense1d.h"

namespace brindor {

// `triangles`: on entry the triangle count of the engine's mesh (nothing is done below 3),
// on return the triangle count after the merges. merged_elements and removed_nodes are
// emptied, then receive, at the same positions, each new element (its id after the element
// compaction that follows the merges) and the hard node it replaced. Throws std::bad_alloc.
void merge_hard_node_balls(Delaunay_Q4& engine, std::uint64_t& triangles, zorv::dense1D<unsigned>& merged_elements,
                           zorv::dense1D<unsigned>& removed_nodes);

}  // namespace brindor
