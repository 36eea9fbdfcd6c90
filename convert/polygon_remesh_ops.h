// Polygon re-meshing around a quadrangle, operations of the triangle-to-quad converter: a
// quadrangle and one or two elements across its sides form a closed polygon whose inside
// is replaced by its best template filling, or by a fan of quadrangles round a new centre.
//   remesh_pentagon (kind 3): quadrangle + triangle across side k, the five-node variants;
//   remesh_hexagon (kind 4): two quadrangles sharing a side, the two other splits of their
//     hexagon into two quadrangles;
//   remesh_hexagon_trias (kind 5): quadrangle + the triangles across two of its sides, the
//     six-node variants and the two centre-node fans; an applied fan counts as kind 6.
// Keys: key0 = 4 Q + k (kinds 3, 4) or Q (kind 5, key1 = 4 i + j for the sides i < j);
// key2 = the variant chosen by the evaluation. A template re-meshing of one kind is applied
// to a quadrangle at most once until an operation of another kind succeeds (applied set).
#pragma once

#include "convert/converter_types.h"
#include "convert/tria_to_quad_converter.h"

namespace brindor {

template <class Converter>
double evaluate_remesh_pentagon(Converter& cv, triad& t);
template <class Converter>
double evaluate_remesh_hexagon(Converter& cv, triad& t);
template <class Converter>
double evaluate_remesh_hexagon_trias(Converter& cv, triad& t);
template <class Converter>
bool apply_remesh_pentagon(Converter& cv, triad& t, typename Converter::id_list& removed,
                           typename Converter::id_list& created);
template <class Converter>
bool apply_remesh_hexagon(Converter& cv, triad& t, typename Converter::id_list& removed,
                          typename Converter::id_list& created);
template <class Converter>
bool apply_remesh_hexagon_trias(Converter& cv, triad& t, typename Converter::id_list& removed,
                                typename Converter::id_list& created);

}  // namespace brindor
