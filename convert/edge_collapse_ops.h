// Edge removal and collapse operations of the triangle-to-quad converter: both end nodes a
// and b of one mesh edge leave the mesh and the union of their balls (the edge shell) is
// filled again.
//   remove_edge_hexagon (kind 12) / collapse_edge_hexagon (kind 13): a shell bounded by
//     six nodes, filled by a six-node template or, recorded as kind 13, by three
//     quadrangles round a new node at the midpoint of a-b;
//   remove_edge_octagon (kind 16) / collapse_edge_octagon (kind 17): a shell bounded by
//     eight nodes, an eight-node template or four quadrangles round the midpoint (kind 17).
// key0 = 4 E + k names side k of element E; key2 keeps the chosen variant. Hard, locked
// and boundary nodes are never removed.
#pragma once

#include "convert/converter_types.h"
#include "convert/tria_to_quad_converter.h"

namespace brindor {

// Kinds 12 and 13 (polygon of 6 nodes) and 16 and 17 (8 nodes), by the kind of the triad.
template <class Converter>
double evaluate_edge_shell(Converter& cv, triad& t);
template <class Converter>
bool apply_edge_shell(Converter& cv, triad& t, typename Converter::id_list& removed,
                      typename Converter::id_list& created);

}  // namespace brindor
