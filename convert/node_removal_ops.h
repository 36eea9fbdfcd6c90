// Node removal operations of the triangle-to-quad converter: an interior node of low
// valence whose ball is mostly triangles leaves the mesh, and its ball is filled with fewer
// elements.
//   remove_node3 (kind 1): a ball of three triangles becomes one triangle;
//   remove_node4 (kind 2): a ball of four triangles becomes one quadrangle;
//   remove_node_pentagon (kind 7): a ball of one quadrangle and three triangles becomes the
//     best filling of its five-node ring (one quadrangle and one triangle).
// key0 names the node; kind 7 keeps its chosen template variant in key2. A removed node
// keeps its position and metric and belongs to no element. Boundary, hard and locked
// nodes are never removed.
#pragma once

#include "convert/converter_types.h"
#include "convert/tria_to_quad_converter.h"

namespace brindor {

template <class Converter>
double evaluate_remove_node3(Converter& cv, triad& t);
template <class Converter>
double evaluate_remove_node4(Converter& cv, triad& t);
template <class Converter>
double evaluate_remove_node_pentagon(Converter& cv, triad& t);
template <class Converter>
bool apply_remove_node3(Converter& cv, triad& t, typename Converter::id_list& removed,
                        typename Converter::id_list& created);
template <class Converter>
bool apply_remove_node4(Converter& cv, triad& t, typename Converter::id_list& removed,
                        typename Converter::id_list& created);
template <class Converter>
bool apply_remove_node_pentagon(Converter& cv, triad& t, typename Converter::id_list& removed,
                                typename Converter::id_list& created);

}  // namespace brindor
