// Node removal in a triangle mesh: a node n is taken out by merging it into one of its
// neighbours, its ball of triangles being replaced by the re-meshed cavity
// (local_remesher_T3.h: the best triangulation of the ball's ring when the ring is small,
// else the ball with n relabelled as the neighbour). The neighbours are tried in order of
// increasing distance (metric length when the blend exponent is below 1, else squared
// Euclidean distance; ties by node id), and the first merge whose score beats the bar is
// taken.
//
// `try_remove_node_T3` is the removal the triangle mesher's recovery and front filter call:
// it also commits the result. It only ever replaces a complete ball: the ball handed in
// must be the closed ring of triangles met by turning counter-clockwise round n (from each
// triangle to its neighbour across the side that follows n), in that order and each once;
// a ball that is open (n on the mesh boundary) or not in that order is refused, with the
// mesh unchanged, since the ring built from it would not be the cavity's outline. A removed
// node keeps its position and metric slot; it belongs to no element afterwards.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <span>

#include "convert/bonus_policies.h"
#include "measures/edge_quality.h"
#include "measures/element_geometry.h"
#include "mesh/append_helpers.h"
#include "optim/local_remesher_T3.h"
#include "optim/neighbour_trials.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// `tries` value that sets no limit on the neighbours tried.
inline constexpr std::uint32_t UNLIMITED_TRIES = 0xFFFFFFFFu;
// The bar a removal's score must beat.
inline constexpr double REMOVAL_BAR = 1e-12;

// Collapse-target trial: n is merged into the nodes of `ring` (its neighbours, one per ball
// triangle) in order of increasing distance, at most `tries` of them; `old` holds n's ball.
// A policy with patch references (the product bonus) has them set from `old` first. A
// merge is accepted when the cavity re-meshing (remesh_cavity_T3 with a = n,
// b = c = the neighbour, every triangle above `floor`) gives a proposal scoring above
// `best`: best is raised to its score, `out` and `qualities` receive it and the loop ends.
// `target` receives the last neighbour tried (none when none was). True when `out` is not
// empty, and also when `old` is empty; false at once when tries is 0. Throws
// std::bad_alloc when a list cannot grow.
template <class Bonus>
bool collapse_to_neighbor_T3(local_remesher_T3& remesher, Bonus& bonus, std::uint32_t n,
                             std::span<const std::uint32_t> ring, std::uint32_t tries, double floor,
                             const zorv::dense2D<unsigned>& old, zorv::dense2D<unsigned>& out,
                             zorv::dense1D<double>& qualities, double& best, std::uint32_t& target) {
  out.clear();
  qualities.clear();
  target = mesh_store_T3::NONE;
  if (old.cols() == 0) return true;
  if (tries == 0) return false;
  if constexpr (requires { set_bonus_reference_T3(bonus, old); }) set_bonus_reference_T3(bonus, old);

  const mesh_store_T3& s = remesher.engine;
  const zorv::dense2D<double>& pos = s.pos.matrix;
  const bool metric_order = remesher.weight < 1.0;
  merge_into_nearest(
      ring, tries, remesher.candidates, remesher.trial_elements, remesher.trial_qualities,
      [&](std::uint32_t m) { return metric_order ? edge_size_quality(pos, s.metrics, n, m, false) : sqr_distance(pos, n, m); },
      [&](std::uint32_t m, zorv::dense2D<unsigned>& trial, zorv::dense1D<double>& trial_q, double& score) {
        return remesh_cavity_T3(remesher, bonus, n, m, m, ring, floor, old, trial, trial_q, score);
      },
      out, qualities, best, target);
  return out.cols() > 0;
}

// collapse_to_neighbor_T3 on the shape path: no bonus.
bool collapse_to_neighbor_shape_T3(local_remesher_T3& remesher, std::uint32_t n, std::span<const std::uint32_t> ring,
                                   std::uint32_t tries, double floor, const zorv::dense2D<unsigned>& old,
                                   zorv::dense2D<unsigned>& out, zorv::dense1D<double>& qualities, double& best,
                                   std::uint32_t& target);

// Takes node n out of the triangle mesh: `ball` lists n's triangles (see the header
// comment), `tries` bounds the neighbours tried (UNLIMITED_TRIES: all), `floor` is the
// shape quality every new triangle must exceed, and `new_ids` (emptied first) receives the
// ids of the committed triangles.
// - Empty ball: n leaves the kernel locator's quadtree (when the engine has a locator), its
//   node_element becomes none, and the answer is true; refused (false) when n is still
//   held by the live triangle its node_element names.
// - tries = 0, n not a live node, or a ball that is not closed and ordered: false.
// - Otherwise the best merge (collapse_to_neighbor_shape_T3 with the bar REMOVAL_BAR) is
//   committed in place of the ball (commit_patch_T3), which leaves n without element; the
//   answer is whether a triangle was committed. n stays in the quadtree.
// A false answer leaves the mesh unchanged. Throws std::bad_alloc when a list cannot grow
// (the mesh is then unchanged too).
bool try_remove_node_T3(local_remesher_T3& remesher, std::uint32_t n, const zorv::dense1D<unsigned>& ball,
                        std::uint32_t tries, double floor, zorv::dense1D<unsigned>& new_ids);

// True when `ball` is the closed, counter-clockwise ordered ball of live triangles round n
// (at least three, each once), as turning round n from ball[0] gives it.
bool is_closed_ordered_ball_T3(const mesh_store_T3& store, std::uint32_t n, std::span<const std::uint32_t> ball) noexcept;

}  // namespace brindor
