// Local re-meshing of a cavity in a triangle mesh: when nodes leave the mesh (a node merged
// into a neighbour, an edge collapsed), the triangles around them must be replaced. The
// re-mesher proposes the replacement and scores it; it never writes the mesh, the caller
// compares the score with the quality it has to beat and commits the result itself.
//
// Two proposals exist, scored with a bonus policy (the optimiser's product bonus, its
// references set from the cavity beforehand) or, on the shape path used by the node removal
// of the triangle mesher, with none:
// - the cavity's boundary ring re-meshed by the best triangulation of the polygon
//   (convert/template_evaluation.h), when the ring has fewer than 7 nodes and the merge
//   keeps one of the merged nodes;
// - otherwise the cavity's own triangles with the merged nodes relabelled (every a and b
//   becomes c, triangles that degenerate are dropped), scored by their smallest shape
//   quality, blended with the smallest folded edge length at c when the blend exponent is
//   below 1, times the bonus of the new triangles.
// A proposal exists when its score exceeds 1e-12; every new triangle must exceed the floor.
//
// The work object refers to the engine's store, to its owner's quality measurer (shape
// record and blend exponent, read at every call, so the owner may change the exponent) and,
// when the engine has one, to its kernel point locator. It owns its scratch lists, reserved
// for 32 entries; results stay valid until the next call, since the outputs may be its own
// lists.
#pragma once

#include <cstdint>
#include <span>

#include "convert/template_evaluation.h"
#include "measures/edge_quality.h"
#include "measures/face_kinds.h"
#include "measures/quality_measurer.h"
#include "measures/shape_quality.h"
#include "mesh/mesh_locator.h"
#include "mesh/mesh_store.h"
#include "optim/neighbour_trials.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Room reserved in each scratch list of the re-mesher.
inline constexpr std::size_t REMESHER_RESERVE = 32;
// Rings from this size on are re-meshed by relabelling, never by a template.
inline constexpr std::size_t TRIA_TEMPLATE_RING_LIMIT = 7;
// A proposal needs a score above this.
inline constexpr double REMESH_MIN_SCORE = 1e-12;

struct local_remesher_T3 {
  mesh_store_T3& engine;
  shape_measure_T3& shape;  // the owner's shape measure record
  const double& weight;     // the owner's blend exponent t
  mesh_locator* locator;    // the engine's kernel locator, null for a bare store

  zorv::dense1D<remesh_candidate> candidates;  // (score, node) of the collapse targets
  zorv::dense1D<unsigned> ring;                // ring of the node being removed
  zorv::dense2D<unsigned> old_elements;        // the cavity's triangles
  zorv::dense2D<unsigned> new_elements;        // the accepted replacement
  zorv::dense2D<unsigned> trial_elements;      // the replacement of the current trial
  zorv::dense1D<double> new_qualities;
  zorv::dense1D<double> trial_qualities;

  // Over the owner's measurer of a triangle engine (the engine is a triangle mesh store;
  // its `locator`, when it has one, is the kernel locator whose quadtree the node removal
  // updates). The lists are reserved; a failed reservation only means later growth.
  template <class Engine>
  explicit local_remesher_T3(quality_measurer_global<Engine, durev::faceT3>& measurer)
      : engine(measurer.engine), shape(measurer.shape), weight(measurer.w), locator(locator_of(measurer.engine)) {
    reserve_lists();
  }
  local_remesher_T3(const local_remesher_T3&) = delete;
  local_remesher_T3& operator=(const local_remesher_T3&) = delete;
  ~local_remesher_T3() = default;

  // The measure view of the current call.
  triangle_measure_T3 measure() const noexcept { return {engine.pos.matrix, engine.metrics, shape, weight}; }

 private:
  template <class Engine>
  static mesh_locator* locator_of(Engine& e) noexcept {
    if constexpr (requires { static_cast<mesh_locator*>(&e.locator); })
      return &e.locator;
    else
      return nullptr;
  }
  void reserve_lists() noexcept;
};

// The triangles of `elements` (3 rows) after the merge of a and b into c, in place: a
// triangle holding two of a, b and c is dropped, in the others a (or else b) becomes c; the
// kept triangles are packed in their order.
void merge_nodes_in_elements_T3(std::uint32_t a, std::uint32_t b, std::uint32_t c, zorv::dense2D<unsigned>& elements);

// The proposal for the cavity `old` (its triangles in the order in which they surround the
// merged nodes) when a and b leave and merge into c; `ring` is the cyclic list of the
// cavity's boundary nodes in the mesh's orientation. Every new triangle must exceed
// `floor`. `bonus` is the policy whose factor multiplies the scores (no_template_bonus: 1).
// Outputs: `out` (3 rows) and `qualities` (emptied first) receive the proposal, `score`
// its score (0 when there is none). The answer is whether a proposal exists: the best
// template was chosen (ring below TRIA_TEMPLATE_RING_LIMIT nodes and c is a or b; there is
// no other proposal then), or the relabelled cavity scores above REMESH_MIN_SCORE. False
// when the copy of `old` fails. Throws std::bad_alloc when a list cannot grow.
template <class Bonus>
bool remesh_cavity_T3(local_remesher_T3& remesher, Bonus& bonus, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                      std::span<const std::uint32_t> ring, double floor, const zorv::dense2D<unsigned>& old,
                      zorv::dense2D<unsigned>& out, zorv::dense1D<double>& qualities, double& score) {
  out.clear();
  qualities.clear();
  score = 0.0;
  const triangle_measure_T3 measure = remesher.measure();

  if (ring.size() < TRIA_TEMPLATE_RING_LIMIT && (c == a || c == b)) {
    score = floor;
    std::uint64_t best = NO_VARIANT;
    best_tria_template_T3(ring, measure, bonus, 0, best, out, qualities, score);
    return best != NO_VARIANT;
  }

  if (!out.copy(old)) return false;
  merge_nodes_in_elements_T3(a, b, c, out);
  if (out.cols() == 0) return false;
  if (!shape_qualities_above_T3(measure.shape, measure.pos, measure.metrics, out, qualities, floor)) return false;
  double q = qualities[0];
  for (std::size_t i = 1; i < qualities.size(); ++i)
    if (qualities[i] < q) q = qualities[i];
  if (measure.w < 1.0) {
    const double s = out.cols() >= 2 ? node_edge_size_quality(out, c, measure.pos, measure.metrics) : 1.0;
    score = blend_quality(measure.w, s, q);
  } else {
    score = q;
  }
  score *= template_bonus<durev::faceT3>(bonus, out, out.cols(), 0);
  if (!(score == score)) score = 0.0;
  return score > REMESH_MIN_SCORE;
}

// remesh_cavity_T3 without a bonus: shape and size only.
bool remesh_cavity_shape_T3(local_remesher_T3& remesher, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                            std::span<const std::uint32_t> ring, double floor, const zorv::dense2D<unsigned>& old,
                            zorv::dense2D<unsigned>& out, zorv::dense1D<double>& qualities, double& score);

}  // namespace brindor
