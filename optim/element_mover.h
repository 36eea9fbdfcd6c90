// Element moves: all movable corners of one poor element of the mixed store are shifted
// together, each along its own smoothing direction (the weighted mean of the positions
// that the elements of its ball propose, as in node smoothing), all by the same multiple of
// a common step; the multiple is found by a line search on the worst blended quality of
// the union of the corners' balls.
//
// A corner that is locked, on the boundary (its ball walk does not close) or without an
// element stays at rest. Trials write every corner's position and metric into the store
// and restore them; after a move either all corners, their metrics and the stored
// qualities of the union of balls show it, or nothing changed. A move that brings any
// corner within metric distance 0.707 of a repulsive point is undone completely. As in node
// smoothing, a union of balls with an inverted or degenerate element climbs its worst
// quality from below 0.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "mesh/mesh_store.h"
#include "measures/background_mesh.h"
#include "measures/metric_algebra.h"
#include "measures/shape_quality.h"
#include "mesh/bit_vector.h"
#include "optim/node_smoother.h"
#include "optim/smoothing_rules.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

class element_mover {
 public:
  static constexpr unsigned CORNERS = 4;
  using element = std::array<std::uint32_t, 4>;

  // `background`: the store's background metric source or null; it must outlive the mover.
  element_mover(mesh_store_Q4& engine, background_mesh_mgr* background, bool metrics_from_background);
  element_mover(const element_mover&) = delete;
  element_mover& operator=(const element_mover&) = delete;

  // Moves the movable corners of element e when that raises the worst blended quality
  // (exponent t) of their balls; the improvement ratio, 1.0 when nothing moved.
  double move_element(std::uint32_t e, double t, const bit_vector& locked_nodes);

  mesh_store_Q4& engine;
  zorv::dense2D<double>& pos;
  zorv::dense2D<double>& metrics;
  background_mesh_mgr* background;
  repulsion_params repulsion;
  bool metrics_from_background;
  shape_measure_mix shape;
  std::vector<std::uint32_t> union_ball;  // sorted by id, each once
  std::vector<element> ball;              // connectivity of union_ball
  std::vector<double> trial_qualities;
  std::vector<double> best_qualities;
  zorv::dense2D<unsigned> edges;  // corner to the node before it in each ball element
  zorv::dense1D<unsigned> corner_balls[CORNERS];
  std::vector<element> corner_ball_conns[CORNERS];
  node_star stars[CORNERS];
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edge_pairs;

 private:
  struct corners_state {
    unsigned count = 0;
    std::uint32_t ids[CORNERS];
    double saved_pos[CORNERS][2];
    metric saved_metrics[CORNERS];
    double d[CORNERS][2];  // displacements, then steps
    double new_pos[CORNERS][2];
    metric new_metrics[CORNERS];
  };
  void prepare(std::uint32_t e, const bit_vector& locked_nodes, double t, corners_state& c);
  double gain(corners_state& c, double t);
  void line_search(corners_state& c, double t, bool use_star, bool tangled, std::uint64_t steps, double& best);
  // Shape qualities of the union of balls into trial_qualities and their minimum q; false
  // (the trial is not taken) at the first NaN, at the first one at or below `cut` (the
  // trial cannot gain) or, unless `tangled`, at or below 1e-12.
  bool union_quality(bool tangled, double cut, double& q);
  void restore(const corners_state& c) noexcept;
};

// Writes each quality into the store's stored quality of the element at the same position.
void store_element_qualities(mesh_store_Q4& store, const std::vector<std::uint32_t>& ids,
                             const std::vector<double>& qualities) noexcept;

}  // namespace brindor
