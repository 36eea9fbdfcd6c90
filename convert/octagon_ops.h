// Octagon re-meshing operations of the triangle-to-quad converter: a small patch whose outer
// boundary is an octagon is replaced by quadrangles only, one of the nine octagon templates
// (three quadrangles) or one of the two fans of four quadrangles round a new centre node.
//   remesh_octagon_trias (kind 8) / centre_octagon (9): a quadrangle with a triangle across
//     each side; key0 = Q;
//   remove_diagonal_nodes (10) / collapse_quad_diagonal (11): a quadrangle whose corners e
//     and e+2 each lie in exactly three quadrangles; those corners leave the mesh;
//     key0 = 4 Q + e, e = 0 or 1;
//   remesh_quad_pair_octagon (14) / split_edge_octagon (15): quadrangles Q and N sharing
//     side e of Q, with a triangle across side i of Q and one across side j of N;
//     key0 = 4 Q + e, key1 = 4 i + j.
// key2 keeps the chosen variant; an applied fan records the odd kind.
#pragma once

#include "convert/converter_types.h"
#include "convert/tria_to_quad_converter.h"

namespace brindor {

// Every pair above, by the kind of the triad.
template <class Converter>
double evaluate_octagon(Converter& cv, triad& t);
template <class Converter>
bool apply_octagon(Converter& cv, triad& t, typename Converter::id_list& removed,
                   typename Converter::id_list& created);

}  // namespace brindor
