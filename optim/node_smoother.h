// Node smoothing: single interior nodes of a finished mesh are moved to positions that
// raise the worst blended quality of the elements around them. One class template over
// the element kind serves the mixed quadrangle/triangle store (`node_smoother_Q4`) and the
// triangle store (`node_smoother_T3`).
//
// Method: every element of the node's ball proposes a position for the node (the rules of
// smoothing_rules.h; the triangle smoother uses the triangle rule only); the proposals are
// averaged with weights 1/q^2 of the elements' stored qualities into a direction D,
// shortened to the RMS length of the node's edges; a line search along a step f D tries
// alpha = 1, 2, 2.5 or 3.5, ... and keeps the best position whose ball quality beats the
// current one, stopping at the first trial without gain. A poor ball (worst quality below
// 0.3) gets up to three more searches along the step turned by 90 degrees each time. Where
// the metric varies noticeably around the node, or a background mesh is used, the node's
// metric is taken at every trial from the background mesh or from its star. A move that
// ends within metric distance 0.707 of a repulsive point (the store's node quadtree) is
// undone.
//
// A ball that holds an inverted or degenerate element (worst quality at or below 0) is
// untangled: its trials are measured in full and the search climbs the worst quality,
// any rise counting as an improvement (ratio +infinity); otherwise a trial with an element
// at or below the floor is never taken.
//
// Trial positions and metrics are written into the store in place and restored before a
// search returns; after each node either its position, metric and its ball's stored
// qualities all show the move, or nothing changed.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "measures/background_mesh.h"
#include "measures/face_kinds.h"
#include "measures/metric_algebra.h"
#include "measures/metric_factor.h"
#include "measures/shape_quality.h"
#include "mesh/bit_vector.h"
#include "mesh/mesh_store.h"
#include "optim/smoothing_rules.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Parameters of the repulsion test: metric distance, box factor of the search, hit list.
struct repulsion_params {
  static constexpr double MIN_DISTANCE = 0.707;
  static constexpr double BOX_FACTOR = 2.0;
  double min_distance = MIN_DISTANCE;
  double box_factor = BOX_FACTOR;
  zorv::dense1D<unsigned> hits;

  repulsion_params() { (void)hits.reserve(512); }
};

// True when the store's quadtree (the repulsive points) is empty or holds no point within
// the metric distance of node n at its position and metric.
template <unsigned R>
bool is_far_from_repulsive_points(repulsion_params& params, const mesh_store<R>& store, std::uint32_t n);

// The trial position, metric and ball qualities of the best position found for one node.
struct smoothing_result {
  double pos[2] = {0.0, 0.0};
  metric m;
};

template <class Face>
class node_smoother {
 public:
  static constexpr unsigned ROWS = Face::max_corners;
  using store_type = mesh_store<ROWS>;
  using element = std::array<std::uint32_t, ROWS>;

  // Flags a, b, c: update_metrics = a, metrics_from_background = a and b,
  // triangle_balls_only = c. `background` is the store's background metric source, or
  // null; it must outlive the smoother.
  node_smoother(store_type& engine, background_mesh_mgr* background, bool a, bool b, bool c);
  node_smoother(const node_smoother&) = delete;
  node_smoother& operator=(const node_smoother&) = delete;

  store_type& engine;
  zorv::dense2D<double>& pos;
  zorv::dense2D<double>& metrics;
  background_mesh_mgr* background;
  repulsion_params repulsion;
  bool update_metrics;
  bool metrics_from_background;
  bool triangle_balls_only;
  shape_quality_measure_anisotropic<Face> shape;
  zorv::dense1D<unsigned> ball_ids;  // the ball of the current node, in walk order
  std::vector<element> ball;         // their connectivity
  node_star star;
  std::vector<double> trial_qualities;
  std::vector<double> best_qualities;
  zorv::dense2D<unsigned> node_edges;  // (n, j), j the node after n in each ball element
  std::vector<std::array<metric_factor_T3, ROWS>> ball_factors;  // metric factors of each ball element's corners
  std::vector<unsigned> ball_corner;                             // local index of the node in each

  // Smooths each node of [first, last) once, in order; the largest improvement ratio, 1.0
  // when nothing moved.
  double smooth_nodes(const std::uint32_t* first, const std::uint32_t* last, double t);
  // The best position of node n whose ball is loaded (ball_ids, ball): the ratio of the
  // best blended quality found to the current one (1.0: nothing better), the position,
  // metric and (in best_qualities) the ball's shape qualities there.
  double smooth_node(std::uint32_t n, double t, smoothing_result& out);

  // The ball of n walked and copied; false (nothing to smooth) when n has no element, the
  // walk does not close, or (triangle_balls_only) the ball holds a quadrangle.
  bool load_ball(std::uint32_t n);

 private:
  struct search {
    double p0[2];
    metric m0;
    double d[2];
    double t;
    bool use_star;
    std::uint64_t steps;
    double floor;
    bool tangled;
  };
  void line_search(std::uint32_t n, const search& s, double& best, smoothing_result& out);
  // The metric at trial point P (trial counter c); false ends the search.
  bool trial_metric(const search& s, const double P[2], std::uint64_t c, double alpha, std::uint32_t& hint,
                    metric& M);
  // Shape qualities of the ball at the current positions into trial_qualities and their
  // minimum q. False (the trial is not taken) at the first NaN, at the first one at or
  // below `cut` (the trial cannot gain) or, unless `tangled`, at or below floor.
  bool ball_quality(double floor, bool tangled, double cut, double& q);
  // Smallest folded metric length over node_edges.
  double min_edge_size() const noexcept;
};

using node_smoother_Q4 = node_smoother<durev::face_mix>;
using node_smoother_T3 = node_smoother<durev::faceT3>;

extern template class node_smoother<durev::face_mix>;
extern template class node_smoother<durev::faceT3>;

// The ids of the nodes of the listed elements, each once, in order of first appearance,
// without those set in `locked_nodes`; `nodes` is emptied first.
template <unsigned R>
void unlocked_element_nodes(mesh_store<R>& store, const zorv::dense1D<unsigned>& elements,
                            const bit_vector& locked_nodes, zorv::dense1D<unsigned>& nodes);

}  // namespace brindor
