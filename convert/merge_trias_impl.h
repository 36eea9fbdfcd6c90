// Kind 0 of the converter, the merge of two triangles into one quadrangle, and the
// dispatch of evaluations and applications over the 21 kinds (included by the file that
// instantiates the converter).
//
// The common gain rule, which every kind follows with its own patch and size measure:
//   q_old = min(1, stored qualities of the old patch), which must reach 1e-12;
//   b_old = blend(s_old, q_old), s_old the smallest folded metric length the kind measures;
//   floor = max(q_old * old_quality_factor, min_new_quality), reached by every new element;
//   b_new = blend(s_new, q_new), q_new the smallest new shape quality;
//   gain  = B * b_new / b_old, B the bonus of the change.
// fold(L) = L below 1, else 1/L; a quadrangle diagonal counts after the factor 1/sqrt 2, so
// the diagonal of a unit square in the metric scores 1.
//
// The merge of triangle e (side i) with its neighbour N (side j) builds (A, B, C, D) with
// A = e[i], B = e[i+1], C = N[j], D = N[j+1], which keeps the triangles' orientation; B-D
// is the removed side. s_old = fold(L_BD); s_new = the smaller fold of the two diagonals.
// The application writes the store directly: the quadrangle takes slot e, N is removed.
#pragma once

#include <algorithm>
#include <cmath>
#include <new>

#include "convert/edge_collapse_ops.h"
#include "convert/node_insertion_ops.h"
#include "convert/node_removal_ops.h"
#include "convert/octagon_ops.h"
#include "convert/polygon_remesh_ops.h"
#include "convert/quad_strip_split.h"
#include "convert/tria_to_quad_converter.h"
#include "measures/metric_length.h"
#include "measures/shape_quality.h"
#include "measures/store_qualities.h"
#include "mesh/append_helpers.h"
#include "mesh/element_ops.h"
#include "mesh/topology.h"

namespace brindor {

namespace converter_detail {
inline double fold_length(double L) noexcept { return L < 1.0 ? L : 1.0 / L; }
inline void append_column(const std::uint32_t (&ids)[4], zorv::dense2D<unsigned>& m) {
  if (!push_back_Q4(ids, m)) throw std::bad_alloc();
}
// The matrix becomes the two columns of element slots e and n (storage kept).
inline void set_pair_columns(const zorv::dense2D<unsigned>& connectivity, std::uint32_t e, std::uint32_t n,
                             zorv::dense2D<unsigned>& m) {
  if (!m.resize(4, 2)) throw std::bad_alloc();
  const unsigned* a = connectivity.col(e);
  const unsigned* b = connectivity.col(n);
  unsigned* out = m.col(0);
  for (unsigned k = 0; k < 4; ++k) out[k] = a[k];
  out = m.col(1);
  for (unsigned k = 0; k < 4; ++k) out[k] = b[k];
}
}  // namespace converter_detail

template <class Eng, class Meas, class Bon>
double tria_to_quad_converter<Eng, Meas, Bon>::bonus_of_change() {
  if constexpr (COUNT_BONUS)
    return bonus_tq_of_change(bonus, old_elements, new_elements);
  else
    return bonus_prod3_of_change(bonus, old_elements, new_elements);
}

template <class Eng, class Meas, class Bon>
double tria_to_quad_converter<Eng, Meas, Bon>::evaluate_merge_trias(triad& t) {
  using namespace converter_detail;
  const std::uint32_t e = static_cast<std::uint32_t>(t.keys[0] / 4);
  const unsigned i = static_cast<unsigned>(t.keys[0] % 4);
  old_elements.clear();
  new_elements.clear();
  if (i > 2 || !is_live_tria(e)) return 0.0;
  const std::uint32_t N = mesh_neighbors().col(e)[i];
  if (N == NONE || !is_live_tria(N)) return 0.0;
  const unsigned j = neighbor_local_index(mesh, N, e);
  if (j > 2) return 0.0;
  if (is_locked(e) || is_locked(N)) return 0.0;
  // A pair across a sub-domain interface would change a sub-domain's extent.
  if (mesh.colors[e] != mesh.colors[N]) return 0.0;

  const unsigned* ce = mesh_connect().col(e);
  const unsigned* cn = mesh_connect().col(N);
  const std::uint32_t quad[4] = {ce[i], ce[(i + 1) % 3], cn[j], cn[(j + 1) % 3]};
  set_pair_columns(mesh_connect(), e, N, old_elements);

  const double q_old = std::min({1.0, mesh.qualities[e], mesh.qualities[N]});
  if (!(q_old >= converter_defaults::MIN_OLD_QUALITY)) return 0.0;
  const zorv::dense2D<double>& pos = mesh_pos();
  const zorv::dense2D<double>& metrics = mesh.metrics;
  const double L_BD = metric_edge_length(metrics, pos, quad[1], quad[3], false);
  const double b_old = blended_quality_Q4(measurer, fold_length(L_BD), q_old);

  append_column(quad, new_elements);
  const double q_new = shape_quality_aniso_Q4(measurer.shape, pos, metrics, quad);
  const double floor = std::max(q_old * old_quality_factor, min_new_quality);
  if (!(q_new >= floor)) return 0.0;
  const double L_AC = metric_edge_length(metrics, pos, quad[0], quad[2], false);
  const double s_new = std::min(fold_length(L_BD * converter_defaults::DIAGONAL_FACTOR),
                                fold_length(L_AC * converter_defaults::DIAGONAL_FACTOR));
  const double b_new = blended_quality_Q4(measurer, s_new, q_new);
  return bonus_of_change() * b_new / b_old;
}

template <class Eng, class Meas, class Bon>
bool tria_to_quad_converter<Eng, Meas, Bon>::apply_merge_trias(triad& t, id_list& removed, id_list& created) {
  using namespace converter_detail;
  const std::uint32_t e = static_cast<std::uint32_t>(t.keys[0] / 4);
  const unsigned i = static_cast<unsigned>(t.keys[0] % 4);
  const std::uint32_t s = t.stamp;
  removed.clear();
  created.clear();
  old_elements.clear();
  new_elements.clear();
  if (i > 2 || !is_live_tria(e) || stamp_after(e, s)) return false;
  const std::uint32_t N = mesh_neighbors().col(e)[i];
  removed.push_back(e);
  removed.push_back(N);
  if (pairs_only) {
    if (N == NONE || stamp_after(N, s)) return false;
  } else if (patch_is_stale({removed.data(), removed.size()}, s)) {
    return false;
  }
  // The pair must still be two live triangles across that side.
  if (N == NONE || !is_live_tria(N)) return false;
  const unsigned j = neighbor_local_index(mesh, N, e);
  if (j > 2) return false;

  set_pair_columns(mesh_connect(), e, N, old_elements);
  unsigned* ce = mesh_connect().col(e);
  const unsigned* cn = mesh_connect().col(N);
  const std::uint32_t quad[4] = {ce[i], ce[(i + 1) % 3], cn[j], cn[(j + 1) % 3]};
  const unsigned* ne = mesh_neighbors().col(e);
  const unsigned* nn = mesh_neighbors().col(N);
  const std::uint32_t around[4] = {ne[(i + 2) % 3], nn[(j + 1) % 3], nn[(j + 2) % 3], ne[(i + 1) % 3]};
  append_column(quad, new_elements);
  created.push_back(e);

  // Removing N first: it is the only step that can fail (a free list that cannot grow),
  // and it leaves everything else as it was.
  remove_element_Q4(mesh, N);
  for (unsigned k = 0; k < 4; ++k) ce[k] = quad[k];
  update_element_quality_Q4(mesh, e);
  mesh.element_tag[e] = mesh.current_tag;
  unsigned* links = mesh_neighbors().col(e);
  for (unsigned k = 0; k < 4; ++k) links[k] = around[k];
  for (unsigned k = 0; k < 4; ++k) {
    if (around[k] == NONE) continue;
    unsigned* back = mesh_neighbors().col(around[k]);
    for (unsigned m = 0; m < 4; ++m)
      if (back[m] == N) back[m] = e;
  }
  for (unsigned k = 0; k < 4; ++k) mesh.node_element[quad[k]] = e;
  return true;
}

template <class Eng, class Meas, class Bon>
double tria_to_quad_converter<Eng, Meas, Bon>::evaluate_kind(triad& t) {
  switch (static_cast<op_tag>(t.kind)) {
    case op_tag::merge_trias:
      return evaluate_merge_trias(t);
    case op_tag::remove_node3:
      return evaluate_remove_node3(*this, t);
    case op_tag::remove_node4:
      return evaluate_remove_node4(*this, t);
    case op_tag::remove_node_pentagon:
      return evaluate_remove_node_pentagon(*this, t);
    case op_tag::remesh_pentagon:
      return evaluate_remesh_pentagon(*this, t);
    case op_tag::remesh_hexagon:
      return evaluate_remesh_hexagon(*this, t);
    case op_tag::remesh_hexagon_trias:
    case op_tag::centre_hexagon:
      return evaluate_remesh_hexagon_trias(*this, t);
    case op_tag::remove_edge_hexagon:
    case op_tag::collapse_edge_hexagon:
    case op_tag::remove_edge_octagon:
    case op_tag::collapse_edge_octagon:
      return evaluate_edge_shell(*this, t);
    case op_tag::remesh_octagon_trias:
    case op_tag::centre_octagon:
    case op_tag::remove_diagonal_nodes:
    case op_tag::collapse_quad_diagonal:
    case op_tag::remesh_quad_pair_octagon:
    case op_tag::split_edge_octagon:
      return evaluate_octagon(*this, t);
    case op_tag::split_quad_strip:
      return evaluate_split_quad_strip(*this, t);
    case op_tag::patch3_to_4quads:
      return evaluate_patch3_to_4quads(*this, t);
    case op_tag::patch6_to_7quads:
      return evaluate_patch6_to_7quads(*this, t);
    default:
      return 0.0;
  }
}

template <class Eng, class Meas, class Bon>
bool tria_to_quad_converter<Eng, Meas, Bon>::apply_kind(triad& t, id_list& removed, id_list& created) {
  switch (static_cast<op_tag>(t.kind)) {
    case op_tag::merge_trias:
      return apply_merge_trias(t, removed, created);
    case op_tag::remove_node3:
      return apply_remove_node3(*this, t, removed, created);
    case op_tag::remove_node4:
      return apply_remove_node4(*this, t, removed, created);
    case op_tag::remove_node_pentagon:
      return apply_remove_node_pentagon(*this, t, removed, created);
    case op_tag::remesh_pentagon:
      return apply_remesh_pentagon(*this, t, removed, created);
    case op_tag::remesh_hexagon:
      return apply_remesh_hexagon(*this, t, removed, created);
    case op_tag::remesh_hexagon_trias:
    case op_tag::centre_hexagon:
      return apply_remesh_hexagon_trias(*this, t, removed, created);
    case op_tag::remove_edge_hexagon:
    case op_tag::collapse_edge_hexagon:
    case op_tag::remove_edge_octagon:
    case op_tag::collapse_edge_octagon:
      return apply_edge_shell(*this, t, removed, created);
    case op_tag::remesh_octagon_trias:
    case op_tag::centre_octagon:
    case op_tag::remove_diagonal_nodes:
    case op_tag::collapse_quad_diagonal:
    case op_tag::remesh_quad_pair_octagon:
    case op_tag::split_edge_octagon:
      return apply_octagon(*this, t, removed, created);
    case op_tag::split_quad_strip:
      return apply_split_quad_strip(*this, t, removed, created);
    case op_tag::patch3_to_4quads:
      return apply_patch3_to_4quads(*this, t, removed, created);
    case op_tag::patch6_to_7quads:
      return apply_patch6_to_7quads(*this, t, removed, created);
    default:
      return false;
  }
}

}  // namespace brindor
