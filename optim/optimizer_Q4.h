// The quad optimiser: the per-call work object of the regularisation of the quad engine's
// mixed quadrangle/triangle mesh, through which every pass and local operation works. It
// holds the engine, the task of the step, the global quality measurer with its blend
// exponent, the topological angle records and the bonuses of the converter (neutral until
// a run sets them), the locked-element and locked-node bit vectors, the node smoother, the
// element mover, the greedy converter, the scratch of the candidate lists and the run
// flags. The members refer to each other, so the object is neither copied nor moved. It lives on the stack of the
// function that runs the phase and refers to the engine without owning it.
//
// The run itself (`optimize_Q4`) makes passes k = 1 .. L over the N worst elements, N
// growing with k (4 % of the live elements in pass 1, doubling each pass, all of them from
// pass 6 on); each pass has up to three iterations of topological steps (converter runs
// and edge sweeps) and smoothing steps (node smoothing and element moves), ended by gain
// limits of the form 1 + c/k^2.
#pragma once

#include <cstdint>

#include "calvast/delaunay_q4.h"
#include "convert/bonus_policies.h"
#include "convert/topo_qualities.h"
#include "convert/tria_to_quad_converter.h"
#include "measures/quality_measurer.h"
#include "mesh/bit_vector.h"
#include "optim/edge_work.h"
#include "optim/element_mover.h"
#include "optim/node_smoother.h"
#include "optim/optimizer_passes.h"
#include "optim/worst_elements.h"
#include "pexum/dense1d.h"

namespace brindor {

class optimizer_Q4 {
 public:
  // metric_flag: moved nodes take the metric found at their new position (node smoothing);
  // has_background: a background mesh is in use; topo_bonus_on: the bonuses of the
  // converter are set up for each run; lock_quads: every quadrangle is locked.
  optimizer_Q4(Delaunay_Q4& engine, const zorv::Ptr<task_Q4>& task, bool metric_flag, bool has_background,
               bool topo_bonus_on, bool lock_quads);
  optimizer_Q4(const optimizer_Q4&) = delete;
  optimizer_Q4& operator=(const optimizer_Q4&) = delete;

  // True when the task reports an interruption (never without a task).
  bool interrupted() { return task && task->interrupted(); }

  Delaunay_Q4& engine;
  zorv::Ptr<task_Q4> task;
  measurer_Q4 measurer;
  topo_qualities_Q4 topo;
  bonus_tq tq;
  bonus_topo_Q4 topo_bonus;
  bonus_constraint_rate_Q4 rate_bonus;
  bonus_prod3_Q4 bonus;
  bit_vector locked_elements;  // one bit per element slot: the element may not change
  bit_vector locked_nodes;     // one bit per node slot
  node_smoother_Q4 smoother;
  element_mover mover;
  converter_prod3 converter;
  edge_candidate_work candidates;
  edge_operation_work edge_work;  // scratch of the per-edge operations
  const bool has_background;
  const bool topo_bonus_on;
  const bool lock_quads;
};

// locked_elements with lock_quads, then locked_nodes: the nodes of every locked live
// element and every hard node.
void setup_locks_Q4(optimizer_Q4& opt);
// The bit vector sized to the element slots: 0 for a removed element, 1 for an element of
// no sub-domain or beyond the colour table, 1 for a quadrangle with lock_quads, else 0.
void lock_elements_Q4(optimizer_Q4& opt, bool lock_quads, bit_vector& bits);

// The unlocked nodes of the count worst unlocked live elements (stored quality at most 1)
// smoothed once; `elements` and `nodes` receive those elements and nodes. 1.0 when count is
// 0 or the run is interrupted.
double smoothing_pass_Q4(optimizer_Q4& opt, std::uint64_t count, double t, zorv::dense1D<unsigned>& elements,
                         zorv::dense1D<unsigned>& nodes);

// One optimisation run (see the header comment). `budget` is the node budget, shared with
// the caller (UNLIMITED_NODES: no limit); it is set to 0 when node insertion is not in
// effect. The switches are node smoothing, insertion, removal and swapping; `triangle_flag`
// keeps the changes to all-quadrangle patterns.
void optimize_Q4(optimizer_Q4& opt, std::uint32_t level, double quad_weight, std::uint64_t* budget, bool smoothing,
                 bool inserting, bool removing, bool swapping, bool triangle_flag, std::uint32_t first_pass);

}  // namespace brindor
