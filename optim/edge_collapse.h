// The edge collapse of both optimisers, one body of code for the mixed and the triangle
// store: a short edge (a, b) disappears either by merging its two end nodes into a new
// node at the edge's metric midpoint, or by removing one end node onto the nearest nodes
// of its link (the outline of its ball). The merge is preferred to a removal, the removal
// of a to that of b; the first candidate that beats the old blended quality times the gain
// ends the search.
//
// An end node takes part when it is not locked, not hard and its ball closes (a boundary
// node never does). The merge needs the union of the two balls to be a disk round a and b
// alone: by Euler's formula, exactly when (outline nodes) + 2 = 2 (elements) - (triangles)
// and no node or element of the union repeats.
//
// The store kind enters through a side object (collapse_side_Q4 / collapse_side_T3) that
// supplies the edge's nodes, the ball walk, the merge node with its metric, the cavity
// re-meshing and the removal trial. Nothing is written to the mesh's elements: on success
// the caller commits the outputs, and the merge node (a trial node) is kept or taken back
// by the caller; on refusal the store is as it was, bit for bit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <span>

#include "measures/metric_length.h"
#include "measures/shape_quality.h"
#include "mesh/append_helpers.h"
#include "mesh/hard_entity_marker.h"
#include "mesh/topology.h"
#include "optim/edge_choice.h"
#include "optim/edge_work.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

namespace collapse_detail {

inline unsigned corners_of(const unsigned* c, unsigned rows) noexcept {
  return rows == 4 && c[3] != store_ids::NONE ? 4u : 3u;
}

// The closed ball of n seeded at e (the walk of the side) and its link: per ball element
// the node before n, a quadrangle giving the node opposite n first. False when the ball
// does not close.
template <class Side>
bool closed_ball_and_link(Side& side, std::uint32_t n, std::uint32_t e, zorv::dense1D<unsigned>& ball,
                          zorv::dense1D<unsigned>& link) {
  std::uint8_t closed = 0;
  if (side.ball_walk(n, e, ball, closed) != BALL_OK || closed == 0 || ball.size() < 2) return false;
  link.clear();
  for (const std::uint32_t x : ball) {
    const unsigned* c = side.store().element_nodes(x);
    const unsigned k = corners_of(c, Side::ROWS);
    unsigned i = 0;
    while (i < k && c[i] != n) ++i;
    if (i == k) return false;
    if (k == 4) link.push_back(c[(i + 2) % 4]);
    link.push_back(c[(i + k - 1) % k]);
  }
  return true;
}

// What the collapse needs of one end node.
struct end_node {
  std::uint32_t id = store_ids::NONE;
  bool free = false;  // may take part: not locked, not hard, closed ball
  double quality = 1.0;
  double reference = 1.0;
  bool all_quads = true;
};

// The end node n (the other end `other`) with its ball seeded at e: whether it may take
// part, the worst stored quality of its ball (at most 1), its size reference (the smallest
// of s and the folded lengths of its edges to the node before it in each ball element,
// leaving out the edge to the other end; with the size term only) and whether its ball
// holds quadrangles only.
template <class Side>
void measure_end(Side& side, std::uint32_t n, std::uint32_t other, std::uint32_t e, double s,
                 zorv::dense1D<unsigned>& ball, zorv::dense1D<unsigned>& link, end_node& out) {
  auto& opt = side.opt;
  const auto& st = side.store();
  out.id = n;
  out.free = !(n < opt.locked_nodes.size() && opt.locked_nodes.test(n)) && !is_hard_node(st.hard_marks, n) &&
             closed_ball_and_link(side, n, e, ball, link);
  if (!out.free) return;
  out.quality = 1.0;
  out.reference = s;
  out.all_quads = true;
  const bool size_term = opt.measurer.w < 1.0;
  for (const std::uint32_t x : ball) {
    const double q = st.qualities[x];
    out.quality = std::min(out.quality, q == q ? q : 0.0);
    const unsigned* c = st.element_nodes(x);
    const unsigned kk = corners_of(c, Side::ROWS);
    out.all_quads = out.all_quads && kk == 4;
    if (size_term) {
      unsigned i = 0;
      while (i < kk && c[i] != n) ++i;
      const std::uint32_t before = c[(i + kk - 1) % kk];
      if (before != other) {
        const double l = metric_edge_length(st.metrics, st.pos.matrix, n, before, true);
        out.reference = std::min(out.reference, l == l ? l : 0.0);
      }
    }
  }
  if (!(out.quality > EDGE_OP_MIN_QUALITY)) out.free = false;
}

inline bool contains(const zorv::dense1D<unsigned>& list, std::uint32_t n) noexcept {
  for (const std::uint32_t x : list)
    if (x == n) return true;
  return false;
}

// The merge of both end nodes into a new node at the edge's metric midpoint.
template <class Side>
bool merge_end_nodes(Side& side, const end_node& a, const end_node& b, double r, bool keep_quads,
                     zorv::dense1D<unsigned>& old_elements, zorv::dense2D<unsigned>& old_columns,
                     zorv::dense2D<unsigned>& out, zorv::dense1D<double>& qualities, double& gain,
                     trial_node& merged) {
  auto& opt = side.opt;
  const auto& st = side.store();
  edge_operation_work& w = opt.edge_work;
  // The union of the two balls, each element once: a's ball after the seed (dropping the
  // element across the edge, which b's ball holds second), then b's ball.
  old_elements.clear();
  for (std::size_t i = 1; i < w.ball.size(); ++i) old_elements.push_back(w.ball[i]);
  if (!old_elements.empty() && w.ball_b.size() > 1 && old_elements.back() == w.ball_b[1])
    old_elements.resize(old_elements.size() - 1);
  for (const std::uint32_t x : w.ball_b) old_elements.push_back(x);
  for (std::size_t i = 0; i < old_elements.size(); ++i)
    for (std::size_t j = i + 1; j < old_elements.size(); ++j)
      if (old_elements[i] == old_elements[j]) return false;  // the balls meet elsewhere
  // The merged link: a's without b, then b's entries that are neither in a's nor a.
  zorv::dense1D<unsigned>& ring = w.merged_link;
  ring.clear();
  for (const std::uint32_t x : w.link)
    if (x != b.id) ring.push_back(x);
  for (const std::uint32_t x : w.link_b)
    if (x != a.id && !contains(w.link, x)) ring.push_back(x);
  std::size_t triangles = 0;
  for (const std::uint32_t x : old_elements)
    triangles += corners_of(st.element_nodes(x), Side::ROWS) == 3 ? 1 : 0;
  // Euler: the union is a disk round a and b exactly when this holds.
  if (ring.size() + 2 != 2 * old_elements.size() - triangles) return false;
  for (std::size_t i = 0; i < ring.size(); ++i)
    for (std::size_t j = i + 1; j < ring.size(); ++j)
      if (ring[i] == ring[j]) return false;

  if (!side.add_merge_node(a.id, b.id, merged)) return false;

  old_columns.clear();
  if (!append_columns_by_ids(st.connectivity.matrix, old_elements, old_columns)) throw std::bad_alloc();
  double q = 1.0;
  for (const std::uint32_t x : old_elements) {
    const double v = st.qualities[x];
    q = std::min(q, v == v ? v : 0.0);
  }
  const double reference = std::min(a.reference, b.reference);
  const double v = opt.measurer.w >= 1.0 ? q : blend_quality(opt.measurer.w, reference, q);
  const double floor = std::max(r * std::min(a.quality, b.quality), EDGE_OP_MIN_QUALITY);
  double score = 0.0;
  const std::span<const std::uint32_t> outline(ring.data(), ring.size());
  if (v > 0.0 &&
      side.remesh_merged(a.id, b.id, merged.id, outline, keep_quads && a.all_quads && b.all_quads, floor,
                         old_columns, out, qualities, score) &&
      v * gain < score) {
    gain = score / v;
    return true;
  }
  side.take_back_merge_node(merged);
  out.clear();
  qualities.clear();
  old_elements.clear();
  old_columns.clear();
  return false;
}

}  // namespace collapse_detail

// The collapse of local edge k of e, whose size quality is s: first, when `merge` is set
// and both end nodes may take part, their merge; then each free end node, a first, removed
// onto the nearest `tries` nodes of its link. New elements must exceed r times the worst
// old quality of the balls concerned (at least 1e-12); keep_quads keeps all-quadrangle
// balls to quadrangles. A candidate is taken when its score beats the old blended quality
// times `gain`, which is raised to the ratio. Outputs on success: the old elements and
// their columns, the new elements and qualities, `target` (the merge node or the
// neighbour that received the end node) and, for a merge, the trial node `merged`.
template <class Side>
bool collapse_edge(Side& side, std::uint32_t e, unsigned k, double s, double r, std::uint32_t tries, bool merge,
                   bool keep_quads, zorv::dense1D<unsigned>& old_elements, zorv::dense2D<unsigned>& old_columns,
                   zorv::dense2D<unsigned>& out, zorv::dense1D<double>& qualities, double& gain,
                   std::uint32_t& target, trial_node& merged) {
  using namespace collapse_detail;
  old_elements.clear();
  old_columns.clear();
  out.clear();
  qualities.clear();
  target = store_ids::NONE;
  merged.id = store_ids::NONE;
  auto& opt = side.opt;
  const auto& st = side.store();
  std::uint32_t ab[2];
  if (!side.edge_nodes(e, k, ab)) return false;
  edge_operation_work& w = opt.edge_work;
  end_node ends[2];
  measure_end(side, ab[0], ab[1], e, s, w.ball, w.link, ends[0]);
  measure_end(side, ab[1], ab[0], e, s, w.ball_b, w.link_b, ends[1]);
  if (!ends[0].free && !ends[1].free) return false;

  if (merge && ends[0].free && ends[1].free &&
      merge_end_nodes(side, ends[0], ends[1], r, keep_quads, old_elements, old_columns, out, qualities, gain,
                      merged)) {
    target = merged.id;
    return true;
  }

  for (unsigned end = 0; end < 2; ++end) {
    const end_node& n = ends[end];
    if (!n.free) continue;
    const zorv::dense1D<unsigned>& ball = end == 0 ? w.ball : w.ball_b;
    const zorv::dense1D<unsigned>& link = end == 0 ? w.link : w.link_b;
    const double floor = std::max(n.quality * r, EDGE_OP_MIN_QUALITY);
    const double v = opt.measurer.w >= 1.0 ? n.quality : blend_quality(opt.measurer.w, n.reference, n.quality);
    if (!(v > 0.0)) continue;
    double best = v * gain;
    w.collapse_columns.clear();
    if (!append_columns_by_ids(st.connectivity.matrix, ball, w.collapse_columns)) throw std::bad_alloc();
    const std::span<const std::uint32_t> ring(link.data(), link.size());
    if (side.remove_onto_neighbour(n.id, ring, tries, keep_quads && n.all_quads, floor, w.collapse_columns, out,
                                   qualities, best, target) &&
        out.cols() > 0) {
      gain = best / v;
      if (!old_elements.copy(ball) || !old_columns.copy(w.collapse_columns)) throw std::bad_alloc();
      return true;
    }
  }
  out.clear();
  qualities.clear();
  target = store_ids::NONE;
  return false;
}

}  // namespace brindor
