// The per-edge operation choice of the quad optimiser: the edge of a sweep is measured with
// the elements round it, then the reconnection of those elements and the split of the edge
// are tried in that order, each candidate having to beat the best so far (starting from the
// edge's blended quality times the gain threshold); the best is committed through the
// checked patch commit when its gain exceeds the threshold. Trial nodes that no element
// uses afterwards are taken back, and the node budget follows the nodes really created and
// really freed.
#include <algorithm>
#include <cmath>

#include "measures/element_geometry.h"
#include "measures/metric_length.h"
#include "mesh/append_helpers.h"
#include "mesh/patch_commit.h"
#include "mesh/topology.h"
#include "optim/edge_reconnect_collapse.h"
#include "optim/edge_operation_steps.h"
#include "optim/edge_split.h"
#include "optim/edge_sweeps.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = store_ids::NONE;
constexpr double DIAGONAL_LENGTH_FACTOR = 0.7071067811865476;

bool is_quad(const Delaunay_Q4& s, std::uint32_t e) noexcept { return s.connectivity.matrix(3, e) != NONE; }

unsigned corners_of(const unsigned* c) noexcept { return c[3] == NONE ? 3u : 4u; }

// Appends the nodes of element e from `from` on, up to the node before `to`.
void append_arc(const unsigned* c, std::uint32_t from, std::uint32_t to, zorv::dense1D<unsigned>& out) {
  const unsigned k = corners_of(c);
  unsigned i = 0;
  while (i < k && c[i] != from) ++i;
  for (unsigned h = 0; h < k && c[(i + h) % k] != to; ++h) out.push_back(c[(i + h) % k]);
}

// The counter-clockwise outline of the elements of the edge (a, b): from the second node of
// the edge in the first element round that element, then round the second.
void edge_polygon(const Delaunay_Q4& s, const zorv::dense1D<unsigned>& elements, std::uint32_t a, std::uint32_t b,
                  zorv::dense1D<unsigned>& polygon) {
  polygon.clear();
  const unsigned* c0 = s.element_nodes(elements[0]);
  if (elements.size() == 1) {
    for (unsigned r = 0; r < 4; ++r) polygon.push_back(c0[r]);
    return;
  }
  const unsigned k = corners_of(c0);
  unsigned i = 0;
  while (i < k && c0[i] != a) ++i;
  const bool forward = c0[(i + 1) % k] == b;  // the first element runs a -> b
  const std::uint32_t u = forward ? a : b, v = forward ? b : a;
  append_arc(c0, v, u, polygon);
  append_arc(s.element_nodes(elements[1]), u, v, polygon);
}

}  // namespace

bool edge_operation_Q4(optimizer_Q4& opt, std::uint32_t e, unsigned k, const edge_op_params& p,
                       std::uint64_t* budget, zorv::dense1D<unsigned>& new_nodes, double& gain) {
  const double g = p.gain_threshold;
  gain = g;
  Delaunay_Q4& s = opt.engine;
  edge_operation_work& w = opt.edge_work;
  if (e >= s.element_slots() || s.is_free_element(e)) return false;
  std::uint32_t ab[2];
  if (local_edge_nodes_diag_mixed(k, s.element_nodes(e), ab) == ab) return false;
  const std::uint32_t a = ab[0], b = ab[1];
  double split_bound = *budget != 0 ? p.lmax : LARGEST_DOUBLE;

  // The elements of the edge: e, then the element across it; a diagonal has e alone.
  zorv::dense1D<unsigned>& elements = w.elements;
  elements.clear();
  const bool diagonal = k >= 4;
  if (diagonal) {
    elements.push_back(e);
  } else {
    std::uint8_t interior = 0;
    get_edge_elements_Q4(s, a, b, elements, interior, e);
    if (elements.size() != 2 || interior == 0 || elements[0] != e) return false;
  }
  for (const std::uint32_t x : elements)
    if (x < opt.locked_elements.size() && opt.locked_elements.test(x)) return false;
  unsigned nq = 0;
  for (const std::uint32_t x : elements) nq += is_quad(s, x) ? 1u : 0u;
  if (nq == 1 && !is_quad(s, elements[0])) std::swap(elements[0], elements[1]);

  // The edge's measures.
  const double wexp = opt.measurer.w;
  edge_measures m;
  if (!measure_edge(s, elements, a, b, wexp, diagonal ? DIAGONAL_LENGTH_FACTOR : 1.0, p, m)) return false;
  const double L = m.L, bq = m.b, f = m.floor;
  double t = m.t;

  bool swap = p.swap;
  if (diagonal && p.keep_quads) {
    split_bound = LARGEST_DOUBLE;
    swap = false;
  }
  if (nq == 2 && !(bq < 0.5)) swap = false;

  edge_polygon(s, elements, a, b, w.polygon);
  w.old_columns.clear();
  if (!append_columns_by_ids(s.connectivity.matrix, elements, w.old_columns)) throw std::bad_alloc();
  set_bonus_reference_Q4(opt.bonus, w.old_columns);
  const bool kq = p.keep_quads && nq == elements.size();

  w.new_columns.clear();
  w.new_qualities.clear();
  bool kept = false;
  if (swap) kept |= reconnect_edge_Q4(opt, w.polygon, nq, f, kq, w.new_columns, w.new_qualities, t);

  trial_node split_node;
  const double split_length = wexp < 1.0 ? L : LARGEST_DOUBLE;
  if (p.split && split_length > split_bound) {
    const unsigned n = static_cast<unsigned>(std::min(std::trunc(0.5 / bq), 2.0));
    const std::size_t P = w.polygon.size();
    if (t < bonus_bound_Q4(opt, P % 2, P / 2))
      kept |= split_edge_Q4(opt, a, b, f, n, kq, w.old_columns, w.new_columns, w.new_qualities, t, split_node);
  }
  if (kept) gain = t / bq;

  // Collapse: the end nodes merged, or one removed onto a neighbour, when that beats the
  // gain so far.
  trial_node merge_node;
  try_collapse(w, wexp < 1.0 ? L : 0.0, p.lmin, bq, gain,
               [&](std::uint32_t tries, double& collapse_gain, std::uint32_t& target) {
                 return collapse_edge_Q4(opt, e, k, m.size, p.quality_factor, tries, p.split, p.keep_quads,
                                         w.collapse_elements, w.collapse_old, w.collapse_new, w.collapse_qualities,
                                         collapse_gain, target, merge_node);
               });

  bool committed = false;
  if (g < gain && w.new_columns.cols() > 0) {
    committed = commit_patch_mixed(s, elements, w.new_columns, w.new_qualities, w.committed);
    if (committed) replace_topo_elements_Q4(opt.bonus, w.old_columns, w.new_columns);
  }
  settle_edge_nodes(
      opt, merge_node, split_node, a, b, committed, budget, new_nodes,
      [&](trial_node& t) { take_back_trial_node_Q4(s, t); }, [](std::uint32_t) {}, [](std::uint32_t) {});
  if (!committed) gain = g;
  return committed;
}

}  // namespace brindor
