// Node insertion in quadrangle patches, operations of the triangle-to-quad converter; they
// change the valence of nodes of all-quadrangle patches and make no triangle.
//   patch3_to_4quads (kind 19): a quadrangle Q and its quadrangle neighbours across the two
//     sides at corner k (an octagon) become four quadrangles round one new node;
//   patch6_to_7quads (kind 20): the six quadrangles round the interior node Q[k] become
//     seven; that node is replaced by two new ones at the thirds (in metric length) of the
//     segment between two opposite ring nodes.
// key0 = 4 Q + k. The evaluations measure the new patch with trial nodes that they add and
// take back.
#pragma once

#include "convert/converter_types.h"
#include "convert/tria_to_quad_converter.h"

namespace brindor {

template <class Converter>
double evaluate_patch3_to_4quads(Converter& cv, triad& t);
template <class Converter>
double evaluate_patch6_to_7quads(Converter& cv, triad& t);
template <class Converter>
bool apply_patch3_to_4quads(Converter& cv, triad& t, typename Converter::id_list& removed,
                            typename Converter::id_list& created);
template <class Converter>
bool apply_patch6_to_7quads(Converter& cv, triad& t, typename Converter::id_list& removed,
                            typename Converter::id_list& created);

}  // namespace brindor
