// Quad strip split, an operation of the triangle-to-quad converter (kind 18): quadrangles
// A, Q, B in a row (A and B across opposite sides c and c+2 of Q), a triangle T1 across side
// p of A and a triangle T2 across side s of B. A node is inserted on each of the sides Q-A
// and Q-B, Q is cut in two between them, and A with T1 and B with T2 become two quadrangles
// each: three quadrangles and two triangles become six quadrangles.
// key0 = 4 Q + c (c = 0 or 1), key1 = 4 A + p, key2 = 4 B + s.
#pragma once

#include "convert/converter_types.h"
#include "convert/tria_to_quad_converter.h"

namespace brindor {

template <class Converter>
double evaluate_split_quad_strip(Converter& cv, triad& t);
template <class Converter>
bool apply_split_quad_strip(Converter& cv, triad& t, typename Converter::id_list& removed,
                            typename Converter::id_list& created);

}  // namespace brindor
