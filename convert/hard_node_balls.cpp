// Merge of the triangle balls of hard nodes (see hard_node_balls.h).
#include "convert/hard_node_balls.h"

#include <new>

#include "measures/shape_quality.h"
#include "measures/store_qualities.h"
#include "mesh/compaction.h"
#include "mesh/element_ops.h"
#include "mesh/hard_entity_marker.h"
#include "mesh/patch_commit.h"
#include "mesh/topology.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = store_ids::NONE;
// A new element must be better than this.
constexpr double MERGE_QUALITY_FLOOR = 1e-12;
// A quadrangle must be at least this fraction of the worst triangle it replaces.
constexpr double QUAD_QUALITY_FRACTION = 0.25;

bool is_triangle_slot(const Delaunay_Q4& engine, std::uint32_t e) noexcept {
  return e < engine.element_slots() && engine.element_nodes(e)[3] == NONE;
}

bool is_live_triangle(const Delaunay_Q4& engine, std::size_t e) noexcept {
  return e < engine.element_slots() && e < engine.colors.size() && engine.colors[e] < store_ids::FREE_SLOT &&
         engine.element_nodes(e)[3] == NONE;
}

unsigned local_index_3(const unsigned* c, std::uint32_t n) noexcept {
  for (unsigned i = 0; i < 3; ++i)
    if (c[i] == n) return i;
  return 3;
}

// The ring round n of a closed ball of 3 or 4 triangles, none of them made by an earlier
// merge and no hard edge at n; false when the ball does not qualify.
bool ball_ring(const Delaunay_Q4& engine, std::uint32_t n, const zorv::dense1D<unsigned>& ball,
               const zorv::dense1D<std::uint8_t>& made_by_merge, std::uint32_t ring[4]) {
  if (ball.size() != 3 && ball.size() != 4) return false;
  for (std::size_t j = 0; j < ball.size(); ++j) {
    const std::uint32_t t = ball[j];
    if (!is_triangle_slot(engine, t) || (t < made_by_merge.size() && made_by_merge[t] != 0)) return false;
    const unsigned* c = engine.element_nodes(t);
    const unsigned i = local_index_3(c, n);
    if (i == 3) return false;
    ring[j] = c[(i + 1) % 3];
    if (is_hard_edge(engine.hard_marks, n, ring[j])) return false;
  }
  return true;
}

}  // namespace

void merge_hard_node_balls(Delaunay_Q4& engine, std::uint64_t& triangles, zorv::dense1D<unsigned>& merged_elements,
                           zorv::dense1D<unsigned>& removed_nodes) {
  merged_elements.clear();
  removed_nodes.clear();
  if (triangles < 3) return;
  const std::size_t E = engine.element_slots();
  zorv::dense1D<std::uint8_t> made_by_merge;
  zorv::dense1D<unsigned> ball, out;
  zorv::dense2D<unsigned> element;
  zorv::dense1D<double> qualities;
  if (!made_by_merge.resize(E, 0) || !element.resize(4, 1)) throw std::bad_alloc();

  for (std::size_t e = 0; e < E; ++e) {
    if (!is_live_triangle(engine, e)) continue;
    for (unsigned k = 0; k < 3; ++k) {
      const std::uint32_t n = engine.element_nodes(e)[k];
      // Only a hard node's ball is merged; the other corners are tried in turn.
      if (!is_hard_node(engine.hard_marks, n)) continue;
      const unsigned* nb = engine.neighbors.matrix.col(e);
      const std::uint32_t n1 = nb[(k + 1) % 3], n2 = nb[(k + 2) % 3];
      if (n1 == NONE || n2 == NONE || n1 >= e || n2 >= e || !is_triangle_slot(engine, n1) ||
          !is_triangle_slot(engine, n2))
        continue;
      std::uint8_t closed = 0;
      if (get_node_ball_walk_mixed(n, static_cast<std::uint32_t>(e), engine.connectivity.matrix,
                                   engine.neighbors.matrix, ball, closed) != BALL_OK ||
          closed == 0)
        continue;
      std::uint32_t ring[4] = {NONE, NONE, NONE, NONE};
      if (!ball_ring(engine, n, ball, made_by_merge, ring)) continue;
      if (ball.size() == 4) {
        const double q = shape_quality_aniso_Q4(engine.shape_work, engine.pos.matrix, engine.metrics, ring);
        const double worst = min_element_quality(engine, ball);
        const double floor = QUAD_QUALITY_FRACTION * worst > MERGE_QUALITY_FLOOR ? QUAD_QUALITY_FRACTION * worst
                                                                                : MERGE_QUALITY_FLOOR;
        if (!(q >= floor)) continue;
      }

      // The first candidate: merged when its element is valid, else e is left as it is.
      for (int r = 0; r < 4; ++r) element(r, 0) = ring[r];
      if (shape_qualities_above_Q4(engine, element, qualities, MERGE_QUALITY_FLOOR) &&
          commit_patch_mixed(engine, ball, element, qualities, out) && out.size() == 1) {
        merged_elements.push_back(out[0]);
        removed_nodes.push_back(n);
        if (out[0] < made_by_merge.size()) made_by_merge[out[0]] = 1;
      }
      break;
    }
  }

  if (merged_elements.empty()) return;
  zorv::dense1D<unsigned> map;
  compact_elements_Q4(engine, map);
  for (std::size_t i = 0; i < merged_elements.size(); ++i)
    if (merged_elements[i] < map.size()) merged_elements[i] = map[merged_elements[i]];
  triangles = count_triangle_slots(engine);
}

}  // namespace brindor
