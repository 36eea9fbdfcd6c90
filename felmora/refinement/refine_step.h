// One refinement step: brings the refinement state up to date with the mesh the previous
// insertions left, freezes the pairs of adjacent triangles that already make a good
// quadrangle in the metric, gives up the front triangles the previous iteration left
// unchanged, records over-long edges behind the front, collects and orders the front
// half-edges, and fixes the metrics of the nodes inserted in the previous iteration.
//
// A half-edge is the number 3 e + i: the side of triangle e opposite its corner i, from
// corner (i + 1) mod 3 to corner (i + 2) mod 3. A front half-edge is a side of an
// unfrozen live triangle whose neighbour is frozen (a missing neighbour counts as
// frozen); at the start everything inside the domain is unfrozen and everything else
// frozen, so the first front is the domain boundary and it moves inwards as pairs and
// given-up triangles are frozen.
//
// The local updates of quad_refiner.h replace the sweeps over every live element; the
// sweeps run when the refiner's `incremental` flag is off, and give bitwise the same
// state, front and metrics.
#pragma once

#include <cstdint>

#include "felmora/delaunay_t3.h"
#include "felmora/refinement/quad_refiner.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace durmont {

// Result of the step when a table cannot grow.
inline constexpr std::int32_t REFINE_OUT_OF_MEMORY = -199;
// Smallest quality of a pair of triangles that may be frozen (exclusive).
inline constexpr double PAIR_QUALITY_FLOOR = 0.35;

// The step (see the header comment). `new_nodes` are the nodes inserted in the previous
// iteration; `front` receives the ordered front. Returns 0, the positive count of the
// metric update, or a negative code (REFINE_OUT_OF_MEMORY).
std::int32_t refine_step_T3(quad_refiner& refiner, Delaunay_T3& engine, const zorv::dense1D<unsigned>& new_nodes,
                            zorv::dense1D<std::uint64_t>& front);

// The front half-edges of the unfrozen elements of `list`, in list order, into `out`;
// sets hard_edge_fronts to whether a hard side between two unfrozen triangles was taken.
void collect_front_edges_T3(quad_refiner& refiner, const Delaunay_T3& engine, const zorv::dense1D<unsigned>& list,
                            zorv::dense1D<std::uint64_t>& out);

// Records the edge (a, b) in long_edges when it is not hard, not recorded yet and longer
// than `threshold` in the metric.
void record_long_edge_T3(quad_refiner& refiner, Delaunay_T3& engine, std::uint32_t a, std::uint32_t b,
                         double threshold);

// Orders the half-edges by (smaller node id of the side, half-edge). Returns 0, or
// REFINE_OUT_OF_MEMORY when the keys cannot grow.
std::int32_t sort_front_edges_T3(quad_refiner& refiner, const Delaunay_T3& engine,
                                 zorv::dense1D<std::uint64_t>& half_edges);

// The metrics of the new nodes (set_new_node_metrics over the node graph of the live
// elements) and, when some node received the uniform metric, the refresh of the stored
// qualities. Returns the count of set_new_node_metrics or a negative code.
std::int32_t update_new_node_metrics_T3(quad_refiner& refiner, Delaunay_T3& engine,
                                        const zorv::dense1D<unsigned>& new_nodes);

// Appends the triangles round node v reached from triangle s (which holds v) across the
// sides at v: the fan is turned one way from s until it closes or meets the boundary, then
// the other way. Each step checks that the triangle entered holds v and has the one it
// came from across one of its sides at v, so on a table that passes the checks the fan is
// a path or a cycle and the list holds the triangles of the search ball
// (brindor::get_node_ball_T3), in turning order. False at the first failed check, with
// what was appended left in place.
bool turn_node_fan_T3(std::uint32_t v, std::uint32_t s, const zorv::dense2D<unsigned>& conn,
                      const zorv::dense2D<unsigned>& neigh, zorv::dense1D<unsigned>& out);

// Notes an element written by an insertion (a star triangle), so that the next step
// knows it changed. Throws std::bad_alloc when the list cannot grow.
void note_new_touched_element(quad_refiner& refiner, std::uint32_t e);
inline void note_touched_element(quad_refiner& refiner, std::uint32_t e) {
  if (!refiner.incremental || (e < refiner.touched_mark.size() && refiner.touched_mark.test(e))) return;
  note_new_touched_element(refiner, e);
}

// Debug check of the bookkeeping: live_elements holds every live element of the domain
// once, in increasing sequence numbers; with local updates on, `active` is the unfrozen
// part of it in the same order.
bool refiner_lists_consistent(const quad_refiner& refiner, const Delaunay_T3& engine);

}  // namespace durmont
