// The all-quad conversion driver: turns the coarse triangle mesh of the all-quad pass into
// a mesh of quadrangles only.
//
// Before the call the mode-0 driver has coarsened the boundary (each pair of the caller's
// boundary edges became one chain edge with the node between them as its middle node) and
// meshed the domain again at twice the element size. The driver converts that mesh into a
// quad-dominant one with the chain edges as its only hard edges, regularises it, merges the
// triangle balls of hard nodes, brings the metrics back to the requested size, builds the
// split map and splits every element into quadrangles, so that each chain edge is split at
// its own middle node and the result keeps the caller's boundary discretisation.
//
// Metric scale. Everything before the split works at the coarse scale: the node metrics of
// the coarse mesh are the requested ones times 0.25, and so, for the length of those
// steps, are the background mesh's answers (its snapshot is scaled by 0.25 and back by 4,
// both exact), so nodes made by the coarse regularisation get coarse metrics like their
// neighbours. From the split map on, the node metrics and the background are at the
// requested scale again: mid-edge nodes and centres are placed by the requested metric.
#pragma once

#include <cstdint>

#include "brindor/task_mgr.h"
#include "calvast/delaunay_q4.h"
#include "convert/quad_split_map.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Source line of the driver's messages (unit delaunay_q4).
inline constexpr unsigned ALL_QUAD_SPLIT_LINE = 1075;
// Factor between the requested metrics and those of the coarse pass.
inline constexpr double COARSE_METRIC_FACTOR = 4.0;

// chain_edges: 2 x n coarse boundary edges oriented as the caller's chains; middle_nodes:
// the middle node of each; split_map: cleared and filled here, read afterwards by the
// relocation; orientation: the record's boundary orientation; has_background: a background
// mesh is in use; quads: the quadrangles at the end; task: the driver's conversion step.
// Records -108 "IRREGULAR BOUNDARY ERROR" when the split map cannot be built (the engine
// then keeps the coarse mesh, its metrics at the requested scale) and -200 when the split
// mesh is not conforming. Throws std::bad_alloc when memory runs out.
void convert_all_quad(Delaunay_Q4& engine, const zorv::dense2D<unsigned>& chain_edges,
                      const zorv::dense1D<unsigned>& middle_nodes, quad_split_map& split_map, std::int32_t orientation,
                      bool has_background, std::uint64_t& quads, zorv::Ptr<task_Q4> task);

}  // namespace brindor
