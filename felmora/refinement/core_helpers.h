// Helper nodes that keep the core of the front refinement finely triangulated.
//
// The front refinement inserts each layer of nodes beside the front into a core that,
// without help, is triangulated only by the nodes already placed: long triangles that
// span the unrefined interior, so that every insertion near the front cuts across a
// number of them that grows with the square root of the domain's size in the metric.
// Before the first iteration the core is seeded with helper nodes on a quadtree of cells
// of about CORE_HELPER_SPACING metric units, each at least CORE_HELPER_CLEARANCE from
// every node of the mesh; the front's insertions then meet triangles of about that size.
// After every iteration the helpers within CORE_HELPER_CLEARANCE of a node inserted in it
// are deleted again (delaunay/node_deletion.h), so a helper never comes near the front:
// the triangles between the front and the new layer, the front itself, the pairs it
// freezes and the candidates it places are those of the mesh without helpers. A front
// side that may be given up (its two nodes older than the last iteration) still meets a
// helper where no new node came near it: before the step judges its front, the helpers
// of the triangle on such a side are deleted until the triangle the mesh would have
// without them is there, with its neighbours when it is old, so that the step freezes and
// gives up the triangles it would without helpers. A triangle a deletion makes takes the
// tag of its last corner's insertion (the step it would have been made without helpers)
// rather than the current tag, so that the step's tests of unchanged triangles read the
// same as without helpers. Where the front bends towards the core, the mesh without
// helpers has short triangles across the bend (three consecutive front nodes) whose
// circles reach far into the core; a helper next to the new nodes that lies in such a
// circle is deleted too (and, in turn, those the deletion brings next to the bend), so
// those triangles border the front as they would without helpers. Helpers are never
// frozen, never seen by the candidate filters (they stay out of the kernel's quadtree)
// nor by the metric update of the new nodes; a front triangle holding one that would be
// given up sends its helpers to deletion instead. The refinement ends by deleting every
// helper left, so none reaches the output (a deleted helper keeps its node slot without
// element, which the mesh compaction frees). A deletion cannot fail on a simple ring;
// should one fail, the helper stays as an ordinary node of the mesh rather than hold the
// front up.
//
// In a field of one metric the refinement places the nodes it places without helpers,
// and the mesh is the one it makes without them up to the element numbering and the
// choices between co-circular nodes. Where the metric source is the mesh itself, a
// candidate's metric is interpolated over the triangle holding it, which may have a
// helper corner: where the field varies (the boundary nodes' own metrics), the
// candidates may move a little.
#pragma once

#include <cstdint>

#include "delaunay/node_deletion.h"
#include "mesh/bit_vector.h"
#include "pexum/dense1d.h"

namespace durmont {

class Delaunay_T3;
struct quad_refiner;

// Side of a helper cell and the distance a helper keeps from the mesh's nodes, in metric
// units.
inline constexpr double CORE_HELPER_SPACING = 8.0;
inline constexpr double CORE_HELPER_CLEARANCE = 3.0;
// Deepest level of the cell quadtree.
inline constexpr unsigned CORE_HELPER_DEPTH = 20;
// Levels a cell is split without a metric at its centre or its ancestors' centres.
inline constexpr unsigned CORE_HELPER_BLIND_DEPTH = 6;

struct core_helper_set {
  // Seed helpers at the start of the refinement. Off by default for now: in a field of
  // one metric the refinement places the same nodes as without helpers, but the meshes
  // differ in their element numbering and in the diagonals of co-circular nodes, and the
  // quad conversion, which reads both for its ties, gives histograms that differ by a
  // few elements per thousand between bins.
  bool enabled = false;
  brindor::bit_vector marks;                // per node id: a helper
  zorv::dense1D<unsigned> nodes;            // the helpers, in seeding order
  zorv::dense1D<unsigned> reached;          // helpers to delete at the next release
  // Per node id: the order of its insertion by the refinement (helpers included), from 1;
  // 0 for the nodes the refinement started with. The deletions decide co-circular
  // choices by it as the insertions do.
  zorv::dense1D<std::uint32_t> rank;
  std::uint32_t last_rank = 0;
  // Per node id: the kernel's element tag when the refinement inserted it (0 for the nodes
  // it started with), and the tag the refinement gave the elements it started with. A
  // triangle a deletion makes takes the largest of its corners' tags: without helpers
  // the triangle would have been made when its last corner was inserted, and the
  // refinement's tests of unchanged triangles read that tag.
  zorv::dense1D<std::uint64_t> insert_tag;
  std::uint64_t initial_tag = 0;
  // The edges of the triangulation before the seeding (sorted keys, the smaller id in the
  // high half): among the nodes the refinement started with, whose insertion order is
  // not known, a deletion leaves the diagonal they had.
  zorv::dense1D<std::uint64_t> initial_edges;
  // Buckets of the helpers on a uniform grid over the seeding box (CSR).
  double origin[2] = {0.0, 0.0};
  double cell = 0.0;
  std::uint32_t columns = 0, rows = 0;
  zorv::dense1D<unsigned> bucket_start;
  zorv::dense1D<unsigned> bucket_nodes;
  // Counts for the statistics.
  std::uint64_t seeded = 0;
  std::uint64_t deleted = 0;
  std::uint64_t failed_deletions = 0;
  // Scratch.
  zorv::dense1D<double> cells;              // pending quadtree cells (x, y, side, depth)
  zorv::dense1D<unsigned> found;            // result of the quadtree box queries
  zorv::dense1D<unsigned> cavity;
  brindor::node_deletion_work deletion;
  brindor::node_deletion_work ring_work;    // rings read by the bend test
  zorv::dense1D<unsigned> ball;
  zorv::dense1D<unsigned> pending;         // helpers queued for the bend test
  brindor::bit_vector queued;               // per node id: in `pending`
  zorv::dense1D<unsigned> sides;            // node pairs of the front sides to clear
};

// Whether node v is a helper of the refinement: is_core_helper, in quad_refiner.h.
// Whether triangle e has a helper corner.
bool holds_core_helper(const quad_refiner& refiner, const Delaunay_T3& engine, std::uint32_t e) noexcept;
// Whether triangle e has two or three helper corners: none of its neighbours can be
// frozen (a frozen triangle holds no helper), so it never borders the front and the
// refinement's list of unfrozen elements leaves it out.
bool inside_core_helpers(const quad_refiner& refiner, const Delaunay_T3& engine, std::uint32_t e) noexcept;
// Notes the helper corners of triangle e for deletion at the next release.
void note_reached_helpers(quad_refiner& refiner, const Delaunay_T3& engine, std::uint32_t e);

// Notes that node v is being inserted now (its rank and the kernel's current tag), when
// the set is enabled. Throws std::bad_alloc.
void note_core_insertion(quad_refiner& refiner, const Delaunay_T3& engine, std::uint32_t v);

// Before the step judges its front (pairs to freeze, triangles to give up): every front
// side whose two nodes are older than the last iteration, which the step may give up,
// gets the triangle it would have without helpers, and so do the sides of that triangle
// when it is older than the last iteration (the neighbours a give-up freezes). Helpers
// are deleted from the triangle on such a side until none is left in it. True when a
// helper was deleted: the caller's lists and front are then out of date. Throws
// std::bad_alloc.
bool clear_front_helpers(quad_refiner& refiner, Delaunay_T3& engine, const zorv::dense1D<std::uint64_t>& front);

// Seeds the core (see the header comment) when the set is enabled; nothing when the
// domain leaves no room. Throws std::bad_alloc when memory runs out.
void seed_core_helpers(quad_refiner& refiner, Delaunay_T3& engine);

// Deletes the helpers within the clearance of the listed nodes and those noted as
// reached; the triangles made are noted as touched. Throws std::bad_alloc.
void release_core_helpers(quad_refiner& refiner, Delaunay_T3& engine, const zorv::dense1D<unsigned>& new_nodes);

// Deletes every helper left. Throws std::bad_alloc.
void delete_all_core_helpers(quad_refiner& refiner, Delaunay_T3& engine);

}  // namespace durmont
