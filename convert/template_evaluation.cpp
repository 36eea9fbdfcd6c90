// The triangle-engine template evaluation without a bonus term (see template_evaluation.h).
#include "convert/template_evaluation.h"

namespace brindor {

void best_tria_template_shape_T3(std::span<const std::uint32_t> polygon, const triangle_measure_T3& measure,
                                 std::uint32_t mask, std::uint64_t& best, zorv::dense2D<unsigned>& elements,
                                 zorv::dense1D<double>& qualities, double& score,
                                 zorv::dense2D<unsigned>* inner_edges) {
  no_template_bonus none;
  best_template<template_table::triangles>(polygon, measure, none, mask, best, {elements, qualities, inner_edges},
                                           score);
}

}  // namespace brindor
