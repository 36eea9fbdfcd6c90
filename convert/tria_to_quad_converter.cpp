// The two instances of the triangle-to-quad converter: with the count bonus (conversion
// drivers) and with the product bonus (quad optimiser).
#include "convert/tria_to_quad_converter.h"

#include "convert/candidate_generation_impl.h"
#include "convert/converter_passes_impl.h"
#include "convert/merge_trias_impl.h"

namespace brindor {

template class tria_to_quad_converter<Delaunay_Q4, measurer_Q4, bonus_tq>;
template class tria_to_quad_converter<Delaunay_Q4, measurer_Q4, bonus_prod3_Q4>;

}  // namespace brindor
