// Worst-element lists and edge candidate lists of the optimisers.
//
// A worst-element list holds the ids of at most N eligible elements of a store (not
// locked, not removed, stored quality at most a bound, and on the mixed store of a kind
// in a range: 6 for a triangle, 7 for a quadrangle), the worst first, ties by smaller id.
// Records are (single-precision quality, id) pairs; when more are eligible than asked for
// (and at least 33), a partial selection keeps the N smallest before the sort. A NaN
// quality orders as the worst of all.
//
// An edge candidate list holds edge codes element x stride + local edge (stride 6 with the
// quadrangle diagonals 4 = (n0, n2) and 5 = (n1, n3), 4 for sides only, 3 on the triangle
// store), the edges of each listed element in the order that puts its most promising edge
// first: scored by metric length or squared Euclidean length (a diagonal's score divided
// by sqrt 2), optionally normalised to a distortion in (0, 1], sorted ascending (+1) or
// descending (-1, ties by smaller local edge). Hard edges are never listed, and an edge
// shared by two listed elements only under the first of them (a set of taken node pairs).
#pragma once

#include <cstdint>

#include "mesh/bit_vector.h"
#include "mesh/edge_pair_set.h"
#include "mesh/mesh_store.h"
#include "pexum/dense1d.h"

namespace brindor {

// Kind codes of the worst-element lists.
inline constexpr unsigned KIND_TRIANGLE = 6;
inline constexpr unsigned KIND_QUADRANGLE = 7;
// Strides of the edge codes.
inline constexpr unsigned STRIDE_DIAGONALS = 6;
inline constexpr unsigned STRIDE_SIDES = 4;
inline constexpr unsigned STRIDE_T3 = 3;
// No limit on the candidates per element.
inline constexpr std::uint32_t NO_EDGE_LIMIT = 0xFFFFFFFFu;

// The kind code of element e of the mixed store.
inline unsigned element_kind_Q4(const mesh_store_Q4& store, std::size_t e) noexcept {
  return store.connectivity.matrix(3, e) == store_ids::NONE ? KIND_TRIANGLE : KIND_QUADRANGLE;
}

// Gives back the storage the worst-element lists of this thread keep between calls (the
// optimiser runs call it when they end).
void release_worst_element_scratch() noexcept;

// The ids of at most n worst eligible elements of the mixed store, kinds in [lowest,
// highest], worst first; `out` is emptied first. Throws std::bad_alloc when a list cannot grow.
void worst_elements_by_kind(const mesh_store_Q4& store, double qmax, const bit_vector& locked, unsigned lowest,
                            unsigned highest, std::uint64_t n, zorv::dense1D<unsigned>& out);
// The same without the kind filter, on either store.
template <unsigned R>
void worst_elements(const mesh_store<R>& store, double qmax, const bit_vector& locked, std::uint64_t n,
                    zorv::dense1D<unsigned>& out);

// Scratch of the candidate lists: the taken node pairs.
struct edge_candidate_work {
  edge_pair_set taken;
};

// Options of a candidate list: metric lengths (else squared Euclidean), normalisation,
// order +1 (ascending) or -1 (descending), and the most edges taken per element.
struct edge_candidate_options {
  bool metric = false;
  bool normalise = false;
  int order = -1;
  std::uint32_t per_element = NO_EDGE_LIMIT;
};

// Candidate codes of the listed elements: stride 6 (sides and diagonals), stride 4 (sides)
// on the mixed store, stride 3 on the triangle store. `codes` is emptied first. Throws
// std::bad_alloc when a list cannot grow.
void edge_candidates_diag_Q4(mesh_store_Q4& store, const zorv::dense1D<unsigned>& elements,
                             const edge_candidate_options& options, edge_candidate_work& work,
                             zorv::dense1D<std::uint64_t>& codes);
void edge_candidates_Q4(mesh_store_Q4& store, const zorv::dense1D<unsigned>& elements,
                        const edge_candidate_options& options, edge_candidate_work& work,
                        zorv::dense1D<std::uint64_t>& codes);
void edge_candidates_T3(mesh_store_T3& store, const zorv::dense1D<unsigned>& elements,
                        const edge_candidate_options& options, edge_candidate_work& work,
                        zorv::dense1D<std::uint64_t>& codes);

// Removes, in place and keeping the order of the others, every listed element whose tag is
// not below the store's current tag (created or removed since that tag was taken).
template <unsigned R>
void drop_changed_elements(const mesh_store<R>& store, zorv::dense1D<unsigned>& elements) noexcept;

}  // namespace brindor
