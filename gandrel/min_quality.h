// Smallest element quality of a mesh (stand-in for the family's zorv::gandrel::min_quality).
//
// Measure chosen for the stand-in: the signed isotropic shape quality of the library
// (2 sqrt(3) cross / (Lmax perimeter) for a triangle, 4 sqrt(2) min corner cross /
// (max(diagonal, edge) perimeter) for a quadrangle), so a clockwise or degenerate element
// gives a value <= 0 and an invalid background mesh is recognised.
#pragma once

#include <cstdint>

#include "gandrel/element_type.h"
#include "pexum/dense2d.h"

namespace zorv {
namespace gandrel {

// Smallest quality over the elements of a triangle (kind T3, 3 rows) or mixed (kind mixed,
// 4 rows, a triangle with NONE in row 3) connectivity, and the column where it is reached
// (the first one on ties). Columns with NONE among their first three ids are no element and
// are skipped. Returns OK, or INVALID_INPUT with qmin = 0 and element = NONE when the kind or
// row count does not fit, `pos` has fewer than 2 rows, an id is not a column of `pos`, there
// is no element, or a quality is not a number.
int min_quality(const dense2D<double>& pos, const dense2D<std::uint32_t>& connectivity, element_type kind,
                double& qmin, std::uint32_t& element);

}  // namespace gandrel
}  // namespace zorv
