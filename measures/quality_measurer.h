// The global quality measurer of an engine, held by the converter and the optimisers: the
// engine, a shape measure work record of the engine's face kind, the extent (edge size)
// measure with its trace switch, and the shape exponent w of the blend between size and
// shape quality (1.0, shape only, when built).
#pragma once

#include <cstdint>

#include "measures/face_kinds.h"
#include "measures/shape_quality.h"

namespace brindor {

// Edge size measure of an engine: edges are traced through the engine's background metric
// source when `trace` is set, else measured by their end metrics.
template <class Face, class Engine>
struct extent_quality_measure_anisotropic {
  Engine* engine = nullptr;
  std::uint8_t trace = 0;
};

template <class Engine, class Face>
struct quality_measurer_global {
  Engine& engine;
  shape_quality_measure_anisotropic<Face> shape;
  extent_quality_measure_anisotropic<Face, Engine> extent;
  double w = 1.0;  // shape exponent: w >= 1 measures the shape alone

  explicit quality_measurer_global(Engine& e) noexcept : engine(e), shape(), extent{&e, 0}, w(1.0) {}
};

// Blended quality through the quad engine's measurer: q when w >= 1, else s (q / s)^w.
template <class Engine>
double blended_quality_Q4(const quality_measurer_global<Engine, durev::face_mix>& measurer, double s,
                          double q) noexcept {
  return blend_quality(measurer.w, s, q);
}

// The same through the triangle engine's measurer.
template <class Engine>
double blended_quality_T3(const quality_measurer_global<Engine, durev::faceT3>& measurer, double s,
                          double q) noexcept {
  return blend_quality(measurer.w, s, q);
}

}  // namespace brindor
