// The triangle optimiser object, its locks, the element lists of its insertion steps, its
// smoothing pass and its edge sweeps (see optimizer_T3.h).
#include "optim/optimizer_T3.h"

#include <new>

#include "measures/element_geometry.h"
#include "measures/metric_length.h"
#include "mesh/hard_entity_marker.h"

namespace brindor {

namespace {

// Three edges per triangle, each shared by two inside a mesh, come to 1.5 distinct edges per
// triangle: about 300 for 200 triangles.
constexpr double CODE_ROOM_FACTOR = 1.5;

// The unit changes with w, so a threshold must be in the same one: half of an edge of length 4 is
// 2 as a length but 4 as a squared distance, a quarter of 16.
double edge_measure(const mesh_store_T3& s, std::uint32_t a, std::uint32_t b, double w) noexcept {
  return w < 1.0 ? metric_edge_length(s.metrics, s.pos.matrix, a, b, false) : sqr_distance(s.pos.matrix, a, b);
}

}  // namespace

// A null bg also turns has_background off, here and in the smoother. The remesher takes the
// measurer, which must therefore stay declared before it.
optimizer_T3::optimizer_T3(durmont::Delaunay_T3& e, const task_T3_ref& t, bool metric_flag, background_mesh_mgr* bg,
                           bool topo_bonus_flag)
    : engine(e),
      task(t),
      measurer(e),
      tq(1.0, 1.0, 0, 0),
      topo_bonus(topo),
      rate_bonus(e),
      bonus(tq, topo_bonus, rate_bonus),
      smoother(e, bg, metric_flag, bg != nullptr, false),
      remesher(measurer),
      background(bg),
      has_background(bg != nullptr),
      topo_bonus_on(topo_bonus_flag) {}

void lock_elements_T3(optimizer_T3& opt, bit_vector& bits) { passes::lock_outside_elements(opt.engine, false, bits); }

void setup_locks_T3(optimizer_T3& opt) {
  // Must come first, since the node locks are derived from these element bits.
  lock_elements_T3(opt, opt.locked_elements);
  passes::lock_nodes_of_locked_elements(opt.engine, opt.locked_elements, opt.locked_nodes);
}

void keep_hard_triangles_T3(const mesh_store_T3& s, zorv::dense1D<unsigned>& elements) noexcept {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const unsigned* c = s.connectivity.matrix.col(elements[i]);
    bool hard = true;
    for (unsigned r = 0; r < 3 && hard; ++r) hard = is_hard_node(s.hard_marks, c[r]);
    // kept never exceeds i, so a write cannot overwrite an entry still to be read.
    if (hard) elements[kept++] = elements[i];
  }
  (void)elements.resize(kept);
}

double longest_edge_T3(mesh_store_T3& s, std::uint32_t e, double w) noexcept {
  const unsigned* c = s.connectivity.matrix.col(e);
  double best = 0.0;
  for (unsigned j = 0; j < 3; ++j) {
    // Local edge j joins the two nodes other than j: for j = 1 these are nodes 2 and 0.
    const double l = edge_measure(s, c[(j + 1) % 3], c[(j + 2) % 3], w);
    if (l > best) best = l;
  }
  return best;
}

std::uint32_t longest_free_edge_T3(mesh_store_T3& s, std::uint32_t e, double w, double threshold) noexcept {
  const unsigned* c = s.connectivity.matrix.col(e);
  double best = threshold;
  std::uint32_t chosen = INSIDE_ELEMENT;
  for (unsigned j = 0; j < 3; ++j) {
    const std::uint32_t a = c[(j + 1) % 3], b = c[(j + 2) % 3];
    const double l = edge_measure(s, a, b, w);
    // Only a free edge raises best, so a longer hard edge does not hide a shorter free one. The
    // comparison is strict: with lengths 3, 5, 5 and threshold 2.5, edge 1 wins the tie, or edge 2
    // if edge 1 is hard; a length equal to the threshold is not chosen.
    if (l > best && !is_hard_edge(s.hard_marks, a, b)) {
      best = l;
      chosen = j;
    }
  }
  return chosen;
}

double smoothing_pass_T3(optimizer_T3& opt, std::uint64_t count, double t, zorv::dense1D<unsigned>& elements,
                         zorv::dense1D<unsigned>& nodes) {
  return passes::smoothing_pass(opt, count, t, elements, nodes);
}

double sweep_edges_T3(optimizer_T3& opt, zorv::dense1D<std::uint64_t>& codes, edge_op_params p, std::uint64_t* budget,
                      std::uint64_t& applied, zorv::dense1D<unsigned>& new_nodes) {
  // The loop hands each edge its own parameters q, which the operation must use in place of p. New
  // nodes are appended without clearing new_nodes, so one list can gather those of several sweeps.
  return sweep_edge_codes(opt, codes, STRIDE_T3, p, budget, applied,
                          [&](std::uint32_t e, unsigned k, const edge_op_params& q, double& gain) {
                            return edge_operation_T3(opt, e, k, q, budget, new_nodes, gain);
                          });
}

double sweep_worst_elements_T3(optimizer_T3& opt, double qmax, std::uint64_t n, edge_op_params p,
                               zorv::dense1D<unsigned>& elements, zorv::dense1D<std::uint64_t>& codes,
                               std::uint64_t* budget, std::uint64_t& applied, zorv::dense1D<unsigned>& new_nodes) {
  // The shared loop gets its triangle-specific steps as callbacks: select the worst triangles,
  // list their edge codes, sweep them, drop the replaced triangles.
  return sweep_worst_listed(
      opt.measurer.w, CODE_ROOM_FACTOR, p, elements, codes, budget, applied,
      [&](zorv::dense1D<unsigned>& list) { worst_elements(opt.engine, qmax, opt.locked_elements, n, list); },
      [&](const zorv::dense1D<unsigned>& list, const edge_candidate_options& o, zorv::dense1D<std::uint64_t>& out) {
        edge_candidates_T3(opt.engine, list, o, opt.candidates, out);
      },
      [&](zorv::dense1D<std::uint64_t>& list, const edge_op_params& q) {
        return sweep_edges_T3(opt, list, q, budget, applied, new_nodes);
      },
      [&](zorv::dense1D<unsigned>& list) { drop_changed_elements(opt.engine, list); });
}

}  // namespace brindor
