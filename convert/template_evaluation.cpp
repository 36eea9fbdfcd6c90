// The triangle-engine template evaluation without a bonus term (see template_evaluation.h).
#include "convert/template_evaluation.h"

#include <algorithm>
#include <cassert>

namespace brindor {

namespace {

// Index of the run of `width` local ids at `ids` among the distinct runs met so far
// (appended when new).
unsigned distinct_index(std::uint32_t (*seen)[4], unsigned& count, const std::uint32_t* ids, unsigned width) {
  // Ids are compared in order, so (0, 1, 2) and (1, 2, 0) count as two parts; only identical
  // sequences may share a measured value.
  for (unsigned d = 0; d < count; ++d)
    if (std::equal(ids, ids + width, seen[d])) return d;
  // best_template marks measured parts as bits of one 64-bit word, so an index must stay below 64.
  assert(count < template_sharing::MAX_DISTINCT);
  std::copy(ids, ids + width, seen[count]);
  return count++;
}

// Elements and inner edges are numbered separately, in order of first appearance over the
// variants; the id lists themselves are dropped on return.
template_sharing build_sharing(template_table table, std::size_t n) {
  const bool quads = table == template_table::quads;
  template_sharing out;
  const unsigned variants = quads ? quad_template_count(n) : tria_template_count(n);
  if (variants == 0) return out;
  // A polygon of n nodes triangulates into n - 2 triangles with n - 3 inner edges: for a hexagon
  // the strides are 4 and 3, and element 1 of variant 2 is entry 2 * 4 + 1 = 9.
  out.slots = quads ? quad_template_slots(n) : unsigned(n - 2);
  out.edge_slots = quads ? quad_template_edge_slots(n) : unsigned(n - 3);
  const unsigned stride = quads ? 4u : 3u;
  std::uint32_t elements[template_sharing::MAX_DISTINCT][4], edges[template_sharing::MAX_DISTINCT][4];
  unsigned element_count = 0, edge_count = 0;
  for (unsigned k = 0; k < variants; ++k) {
    template_variant v;
    // The entries of a skipped variant stay 0; best_template skips the same variants, so it does
    // not read them.
    if (!(quads ? quad_templates(n, k, v) : tria_templates(n, k, v))) continue;
    for (unsigned u = 0; u < v.quads + v.triangles; ++u)
      out.element_of[k * out.slots + u] =
          std::uint8_t(distinct_index(elements, element_count, v.elements + stride * u, stride));
    for (unsigned i = 0; i < v.edges; ++i)
      out.edge_of[k * out.edge_slots + i] = std::uint8_t(distinct_index(edges, edge_count, v.inner_edges + 2 * i, 2));
  }
  return out;
}

// The sharing of every size of one table, indexed by n.
template <std::size_t MaxNodes>
struct table_sharing {
  template_sharing by_size[MaxNodes + 1];
  explicit table_sharing(template_table table) {
    for (std::size_t n = 0; n <= MaxNodes; ++n) by_size[n] = build_sharing(table, n);
  }
};

}  // namespace

// The first call builds both tables, whichever one is asked for; later calls only look up, and the
// returned reference stays valid because the tables are static.
const template_sharing& shared_template_parts(template_table table, std::size_t n) noexcept {
  static const template_sharing none{};
  static const table_sharing<MAX_QUAD_TEMPLATE_NODES> quads(template_table::quads);
  static const table_sharing<MAX_TRIA_TEMPLATE_NODES> triangles(template_table::triangles);
  if (table == template_table::quads) return n <= MAX_QUAD_TEMPLATE_NODES ? quads.by_size[n] : none;
  return n <= MAX_TRIA_TEMPLATE_NODES ? triangles.by_size[n] : none;
}

bool best_tria_template_shape_T3(std::span<const std::uint32_t> polygon, const triangle_measure_T3& measure,
                                 std::uint32_t mask, std::uint64_t& best, zorv::dense2D<unsigned>& elements,
                                 zorv::dense1D<double>& qualities, double& score,
                                 zorv::dense2D<unsigned>* inner_edges) {
  // A named object, because best_template takes the policy by non-const reference.
  no_template_bonus none;
  return best_template<template_table::triangles>(polygon, measure, none, mask, best,
                                                  {elements, qualities, inner_edges}, score);
}

}  // namespace brindor
