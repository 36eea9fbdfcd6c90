// The triangle optimiser: the per-call work object of the regularisation of the triangle
// engine's mesh, through which every pass and local operation works. It holds the
// engine, the task of the step, the global quality measurer with its blend exponent, the
// topological angle records and the bonuses (neutral until a run sets them), the
// locked-element and locked-node bit vectors, the node smoother, the local re-mesher of
// the edge collapses, the scratch of the candidate lists, the background metric source
// (when one is in use) and the run flags.
// The members refer to each other, so the object is neither copied nor moved. It lives on
// the stack of the function that runs the phase and refers to the engine without owning it.
//
// The run (`optimize_T3`) has the passes of the quad optimiser (optimizer_passes.h); in
// place of the converter and the element moves it inserts nodes into bad triangles (on
// their longest free edge, or inside them), with a second insertion step for bad
// triangles whose three nodes are hard, and, with the forced-split switch, a final stage
// that splits edges between hard nodes while the budget lasts.
#pragma once

#include <cstdint>

#include "convert/bonus_policies.h"
#include "convert/topo_qualities.h"
#include "felmora/delaunay_t3.h"
#include "measures/background_mesh.h"
#include "measures/quality_measurer.h"
#include "mesh/bit_vector.h"
#include "optim/edge_sweep_loop.h"
#include "optim/edge_work.h"
#include "optim/local_remesher_T3.h"
#include "optim/node_smoother.h"
#include "optim/optimizer_passes.h"
#include "optim/worst_elements.h"
#include "pexum/dense1d.h"

namespace brindor {

using measurer_T3 = quality_measurer_global<durmont::Delaunay_T3, durev::faceT3>;
using bonus_topo_T3 = bonus_topo<durev::faceT3>;
using bonus_constraint_rate_T3 = bonus_constraint_rate<durmont::Delaunay_T3>;
using bonus_prod3_T3 = bonus_prod3<durev::faceT3, durmont::Delaunay_T3>;

// No edge chosen (insert inside the element) in an insertion candidate.
inline constexpr std::uint32_t INSIDE_ELEMENT = 0xFFFFFFFFu;

class optimizer_T3 {
 public:
  // metric_flag: moved nodes take the metric found at their new position (node smoothing);
  // background: the background metric source in use, or null (new and moved nodes then take
  // their metric from the mesh); topo_bonus_on: the bonuses are set up for each run.
  optimizer_T3(durmont::Delaunay_T3& engine, const task_T3_ref& task, bool metric_flag, background_mesh_mgr* background,
               bool topo_bonus_on);
  optimizer_T3(const optimizer_T3&) = delete;
  optimizer_T3& operator=(const optimizer_T3&) = delete;

  // True when the task reports an interruption (never without a task).
  bool interrupted() { return task && task->interrupted(); }

  durmont::Delaunay_T3& engine;
  task_T3_ref task;
  measurer_T3 measurer;
  topo_qualities_T3 topo;
  bonus_tq tq;
  bonus_topo_T3 topo_bonus;
  bonus_constraint_rate_T3 rate_bonus;
  bonus_prod3_T3 bonus;
  bit_vector locked_elements;  // one bit per element slot: the element may not change
  bit_vector locked_nodes;     // one bit per node slot
  node_smoother_T3 smoother;
  local_remesher_T3 remesher;  // cavity re-meshing of the collapses
  edge_candidate_work candidates;
  edge_operation_work edge_work;  // scratch of the per-edge operations
  background_mesh_mgr* const background;
  const bool has_background;
  const bool topo_bonus_on;
  // Scratch of the node insertion.
  zorv::dense1D<unsigned> cavity;
  zorv::dense1D<unsigned> seeds;
};

// locked_elements, then locked_nodes: the three nodes of every locked live element and
// every hard node.
void setup_locks_T3(optimizer_T3& opt);
// The bit vector sized to the element slots: 0 for a removed element, 1 for an element of
// no sub-domain or beyond the colour table, else 0.
void lock_elements_T3(optimizer_T3& opt, bit_vector& bits);
// Removes from the list, in place and keeping the order of the others, every triangle with
// a node that is not a hard node.
void keep_hard_triangles_T3(const mesh_store_T3& store, zorv::dense1D<unsigned>& elements) noexcept;
// The rule "longest free edge" of triangle e: the local edge (0, 1, 2: opposite that node)
// longest above `threshold` that is not a hard edge, visited in the order 0, 1, 2, measured
// by metric length when w < 1, else by squared Euclidean length; INSIDE_ELEMENT for none.
std::uint32_t longest_free_edge_T3(mesh_store_T3& store, std::uint32_t e, double w, double threshold) noexcept;
// The longest edge of triangle e measured as longest_free_edge_T3 does (hard edges too).
double longest_edge_T3(mesh_store_T3& store, std::uint32_t e, double w) noexcept;

// The unlocked nodes of the count worst unlocked live triangles smoothed once (see
// passes::smoothing_pass).
double smoothing_pass_T3(optimizer_T3& opt, std::uint64_t count, double t, zorv::dense1D<unsigned>& elements,
                         zorv::dense1D<unsigned>& nodes);

// The per-edge operation choice on local edge k of triangle e: true when a change was
// committed, `gain` receiving its gain (the threshold when nothing better was found). New
// nodes are appended to new_nodes and counted against the budget.
bool edge_operation_T3(optimizer_T3& opt, std::uint32_t e, unsigned k, const edge_op_params& p, std::uint64_t* budget,
                       zorv::dense1D<unsigned>& new_nodes, double& gain);
// Sweeps a list of stride-3 codes; the largest gain, at least 1.0 (see edge_sweep_loop.h).
double sweep_edges_T3(optimizer_T3& opt, zorv::dense1D<std::uint64_t>& codes, edge_op_params p, std::uint64_t* budget,
                      std::uint64_t& applied, zorv::dense1D<unsigned>& new_nodes);
// Fills `elements` with the n worst unlocked triangles of quality at most qmax, lists their
// edges and sweeps them; the replaced triangles are dropped from `elements`.
double sweep_worst_elements_T3(optimizer_T3& opt, double qmax, std::uint64_t n, edge_op_params p,
                               zorv::dense1D<unsigned>& elements, zorv::dense1D<std::uint64_t>& codes,
                               std::uint64_t* budget, std::uint64_t& applied, zorv::dense1D<unsigned>& new_nodes);

// One optimisation run (see the header comment). `budget` is the node budget, shared with
// the caller (UNLIMITED_NODES: no limit); it is set to 0 when node insertion is not in
// effect. The switches are node smoothing, insertion, removal, swapping and the forced
// split of edges between hard nodes.
void optimize_T3(optimizer_T3& opt, std::uint32_t level, std::uint64_t* budget, bool smoothing, bool inserting,
                 bool removing, bool swapping, bool forced_split, std::uint32_t first_pass);

}  // namespace brindor
