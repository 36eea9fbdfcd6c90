// The three drivers of the internal triangle mesher, run by `run_T3` on an engine, a data
// record and the engine's metric sources:
// - mesh_from_boundary_T3 (mode 0): the front mesh of the domain bounded by `connectB`
//   with its hard nodes and edges, sub-domain colouring, refinement and regularisation;
// - mesh_from_input_T3 (mode 1): a caller's triangle mesh, oriented counter-clockwise for
//   the run, checked, given metrics and regularised, returned in its own orientation;
// - mesh_point_cloud_T3 (mode 2): the Delaunay triangulation of a point cloud in the
//   Euclidean metric, optionally bounded by its convex hull, improved by edge swaps.
// Each ends with the finalisation of its mode and the export into the record.
#pragma once

#include "felmora/delaunay_t3.h"
#include "felmora/triangle_mesher_records.h"
#include "measures/background_mesh.h"

namespace durmont {

// Box factors of the kernel initialisation.
inline constexpr double FRONT_BOX_FACTOR = 3.0;
inline constexpr double POINT_CLOUD_BOX_FACTOR = 10.0;
// Share of the hard nodes added as ring points by the front mesh.
inline constexpr double FRONT_RING_SHARE = 0.01;
// Improvement factors of the swap passes.
inline constexpr double FRONT_SWAP_FACTOR = 1.000001;
inline constexpr double REFINE_SWAP_FACTOR = 1.2;
inline constexpr double CLOUD_SWAP_FACTOR_HIGH_LEVELS = 1.000001;
// Levels from this one on use CLOUD_SWAP_FACTOR_HIGH_LEVELS; below it 1 + 1 / L^2.
inline constexpr std::uint32_t CLOUD_SWAP_LEVEL_LIMIT = 10;

// The improvement factor of the point-cloud swap pass at optimisation level L > 0.
double point_cloud_swap_factor(std::uint32_t L) noexcept;

void mesh_from_boundary_T3(Delaunay_T3& engine, mesher::data_type& data, brindor::metric_sources_T3& sources);
void mesh_from_input_T3(Delaunay_T3& engine, mesher::data_type& data, brindor::metric_sources_T3& sources);

// Mode 2. The cloud is the list of isolated nodes together with the ends of the hard edges
// when isolated nodes are given (the metric repair triangulates a subset of an engine's
// nodes this way), every column of `pos` otherwise. With `strict_constraints_flag` the
// convex hull of the cloud is appended to `connectB` (in storage of its own, so no other
// holder of the caller's matrix sees it). The hard edges and isolated nodes, the hull
// included, are recovered in one recovery, so a caller's hard edge inside the cloud is made
// an edge of the triangulation instead of being dropped; conflicts the kernel found among
// the cloud's nodes (repeated points) stay marked. Hard-entity errors never fail the run.
void mesh_point_cloud_T3(Delaunay_T3& engine, mesher::data_type& data, brindor::metric_sources_T3& sources);

}  // namespace durmont
