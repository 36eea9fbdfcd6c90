// Local re-mesh commits: a set of old elements of a mesh store is replaced by new elements
// covering the same region, old slots reused in order, and every neighbour link inside the
// patch and across its outline rebuilt. Each commit either changes the mesh completely and
// returns true, or returns false with the mesh as it was.
//
// Method: three phases. Preparation reserves every scratch table and all the room the
// store can need (element slots, releases), so nothing can fail afterwards. Checking works
// in the store's scratch members only (patch_elements, patch_neighbors, patch_hash,
// work_list1 and work_list2): the old patch's outline is found by strict side pairing in
// the edge hash table, each outline side is seen from the outside element across it, and
// the new sides are paired among themselves and with those outside views. The patch is
// refused unless its outline matches exactly: every outside element's side facing the old
// patch is met by a new side in the opposite direction, and the new sides left unpaired
// are exactly the old patch's sides on the mesh boundary. Refused too: old ids that are
// repeated or not live elements, new elements naming a node twice or a node that is not
// live, a quality list that is too short, a side met twice in one direction or three
// times, and an element that would meet one element across two sides. Only then the
// commit phase writes the mesh; it has no failure exit.
//
// Side numbering: side k of a triangle is opposite node k; side k of a quadrangle joins
// nodes k and k+1 (mod 4); half-edge codes are rows * element + k.
//
// Old slots keep their colour; new elements that need a fresh slot take the colour of the
// first old element. The node_element entries of the old elements' nodes are reset before
// the new elements' nodes are set (the last new element holding a node wins), so a node
// that only old elements held ends at NONE for the caller to remove. After false the
// output list (and, for the star, the boundary list) holds scratch values; the mesh,
// colours, qualities, tags and node_element are untouched (reserved capacity may grow).
#pragma once

#include <cstdint>

#include "mesh/mesh_store.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Shape quality a new element of the checked commit must exceed.
inline constexpr double COMMIT_QUALITY_FLOOR = 1e-12;

// Replaces the live triangles `old_ids` (at least one, distinct) by the columns of
// `new_elements` (3 rows, counter-clockwise like the mesh) with the qualities `qualities`
// (one per new element). New element u < min(n, m) takes slot old_ids[u]; surplus new
// elements get fresh slots, surplus old slots are removed. `output` receives the new ids
// in column order; it must not share storage with `old_ids` (refused otherwise).
bool commit_patch_T3(mesh_store_T3& store, const zorv::dense1D<unsigned>& old_ids,
                     const zorv::dense2D<unsigned>& new_elements, const zorv::dense1D<double>& qualities,
                     zorv::dense1D<unsigned>& output);

// The same in the quad store: 4-row new elements, the fourth id NONE for a triangle.
bool commit_patch_mixed(mesh_store_Q4& store, const zorv::dense1D<unsigned>& old_ids,
                        const zorv::dense2D<unsigned>& new_elements, const zorv::dense1D<double>& qualities,
                        zorv::dense1D<unsigned>& output);

// commit_patch_mixed with the anisotropic shape qualities of the new elements, computed in
// order into the store's spare_qualities; false before anything else changes when one is
// not above COMMIT_QUALITY_FLOOR (or memory runs out).
bool commit_patch_checked_mixed(mesh_store_Q4& store, const zorv::dense1D<unsigned>& old_ids,
                                const zorv::dense2D<unsigned>& new_elements, zorv::dense1D<unsigned>& output);

// Fills a cavity with the star of a node: `elements` holds the cavity's triangles (live,
// distinct) and `boundary` the half-edge codes 3e + k of the cavity's outline sides, each
// once (the sides whose neighbour is not a cavity triangle). New triangle u is
// (node, a, b) for the outline side (a, b) of code u, so its side 0 is the outline side and
// sides 1 and 2 meet at the node; it reuses cavity slot elements[u] when there is one and
// has quality qualities[u]. On success `elements` holds the new triangle ids in the order
// of the boundary codes; `boundary` is overwritten in any case. Refused (false, mesh
// unchanged) when the codes are not exactly the cavity's outline, the node is not live or
// lies on an outline side, or the outline does not close round the node. Starts a visit
// of the store's stamps, so marks taken before the call no longer hold after it.
bool commit_star_T3(mesh_store_T3& store, zorv::dense1D<unsigned>& elements, zorv::dense1D<std::uint64_t>& boundary,
                    std::uint32_t node, const zorv::dense1D<double>& qualities);

// How the star commit pairs the new sides at the node. Both ways accept and refuse the
// same stars and make the same changes: `automatic` scans small stars directly (a fan is
// paired by its outline nodes) and hashes the sides of larger ones; `hashed` always
// hashes (the reference the direct scans are checked against).
enum class star_pairing { automatic, hashed };

// commit_star_T3 with the pairing chosen.
bool commit_star_T3(mesh_store_T3& store, zorv::dense1D<unsigned>& elements, zorv::dense1D<std::uint64_t>& boundary,
                    std::uint32_t node, const zorv::dense1D<double>& qualities, star_pairing pairing);

}  // namespace brindor
