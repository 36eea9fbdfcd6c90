// Scratch of the quad optimiser's edge operations (choice, reconnection, split, collapse)
// and the trial nodes they place: a node added for a candidate is either kept by the
// commit or taken back exactly, so that a refused operation leaves the store as it found
// it, bit for bit (slot count, free list, positions and metrics).
#pragma once

#include <cstdint>

#include "mesh/mesh_store.h"
#include "optim/neighbour_trials.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// A node added for a trial and what its slot held before, so that it can be taken back.
struct trial_node {
  std::uint32_t id = store_ids::NONE;
  std::size_t old_slots = 0;  // node slots before the addition
  std::size_t old_stamps = 0;  // stamp marks before the addition
  double old_pos[2] = {0.0, 0.0};
};

// Adds a node at p with metric m for a trial; false (t.id NONE) when memory runs out.
bool add_trial_node_Q4(mesh_store_Q4& store, const double p[2], const double m[3], trial_node& t) noexcept;
bool add_trial_node_T3(mesh_store_T3& store, const double p[2], const double m[3], trial_node& t) noexcept;
// Takes back a trial node that no element uses: an appended slot is cut off again, a
// reused slot goes back on top of the free list with its old position and a zero metric.
// A node appended before another one still in use is freed instead (remove_node), which
// only happens after a commit. t.id becomes NONE.
void take_back_trial_node_Q4(mesh_store_Q4& store, trial_node& t);
void take_back_trial_node_T3(mesh_store_T3& store, trial_node& t);

// The lists one edge operation works in; nothing in them survives a call.
struct edge_operation_work {
  zorv::dense1D<unsigned> elements;     // the elements of the edge
  zorv::dense2D<unsigned> old_columns;  // their columns
  zorv::dense2D<unsigned> new_columns;  // the kept candidate
  zorv::dense1D<double> new_qualities;
  zorv::dense1D<unsigned> polygon;  // outline of the elements of the edge
  zorv::dense1D<unsigned> committed;
  // Reconnection: the template evaluation's outputs.
  zorv::dense2D<unsigned> template_elements;
  zorv::dense1D<double> template_qualities;
  // Split: the points along the edge, the fan with its tiling quadrangles, the best tiling.
  zorv::dense2D<double> points;
  zorv::dense2D<double> point_metrics;
  zorv::dense2D<unsigned> fan;
  zorv::dense1D<double> fan_qualities;
  zorv::dense2D<unsigned> best;
  zorv::dense1D<double> best_qualities;
  zorv::dense2D<unsigned> tiling;
  zorv::dense2D<unsigned> split_columns;
  zorv::dense1D<double> split_qualities;
  // Cavity re-meshing and node removal.
  zorv::dense2D<unsigned> relabelled;
  zorv::dense1D<double> cavity_qualities;
  zorv::dense2D<unsigned> candidate;
  zorv::dense1D<double> candidate_qualities;
  zorv::dense2D<unsigned> trial_elements;
  zorv::dense1D<double> trial_qualities;
  zorv::dense1D<remesh_candidate> neighbours;  // the node removal's collapse targets
  zorv::dense1D<unsigned> ball;
  zorv::dense1D<unsigned> link;
  zorv::dense1D<unsigned> ball_b;
  zorv::dense1D<unsigned> link_b;
  zorv::dense1D<unsigned> merged_link;
  zorv::dense1D<unsigned> collapse_elements;
  zorv::dense2D<unsigned> collapse_columns;
  zorv::dense2D<unsigned> collapse_old;
  zorv::dense2D<unsigned> collapse_new;  // the collapse's candidate (the re-mesher uses `candidate`)
  zorv::dense1D<double> collapse_qualities;
};

}  // namespace brindor
