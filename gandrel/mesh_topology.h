// Connectivity checks and topology tables of the mesh tools (stand-in for zorv::gandrel):
// the id check, the neighbour tables of edge lists and of 2D meshes, the boundary edges of
// a set of elements and the node-to-element table.
//
// Side conventions of the 2D tables (those of the meshing engines): side k of a quadrangle
// joins its nodes k and k+1 (mod 4); side k of a triangle is opposite its node k, joining
// nodes k+1 and k+2 (mod 3). A column of a 4-row connectivity is a triangle when its row 3
// holds the all-ones id; a column whose first three ids are not all node ids (for instance
// a dropped column starting with all-ones) is no element and has no neighbours.
//
// Every output is built in storage of its own and then takes the place of the caller's
// matrix or vector, so an output never writes into storage shared with another holder.
// Functions that return an int give 0 on success, -1 for input they cannot read and -199
// when memory runs out; their outputs are then left as they were.
#pragma once

#include <cstdint>

#include "gandrel/element_type.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace zorv {
namespace gandrel {

// True when every id of the connectivity is below n, the row count fits the kind (2 rows
// for E2, 3 for T3, 4 for mixed) and, for the mixed kind, row 3 holds a node id or the
// all-ones id of a triangle (all-ones is accepted in that row only). An empty connectivity
// (rows x cols = 0) passes whatever its shape.
bool check_IDs(const dense2D<std::uint32_t>& connectivity, element_type kind, std::uint32_t n);

// Neighbour table of a connectivity, all-ones where there is no neighbour.
//
// E2 (an edge list, 2 x NE, the output 2 x NE): entry (0, e) is an edge that meets edge e
// at its first node and entry (1, e) one that meets it at its second node. The edge that
// continues the chain in e's orientation is preferred (one that ends where e starts, or
// starts where e ends), then any other edge at that node; among equals the lowest column.
// A closed loop, whatever the orientation of its edges, therefore has no all-ones entry,
// and an open chain has all-ones at both of its free ends.
//
// mixed and T3 (3 or 4 rows, the output the same shape): entry (k, e) is the element across
// side k of e. Sides are paired by their unordered node pair; when more than two elements
// share an edge the first two in column order are paired and the others see no neighbour.
//
// `boundary_only` is accepted for the callers' sake: this stand-in builds the same table
// whatever its value (the edge list's table is the chain table above in either case).
int get_neighbors(const dense2D<std::uint32_t>& connectivity, element_type kind, bool boundary_only,
                  dense2D<std::uint32_t>& neighbors);

// The 2-row table of the sides of the elements (mixed or T3) that have no neighbour in the
// given neighbour table, in element column order and side order, each side in the
// element's own orientation (counter-clockwise elements give a counter-clockwise outer
// loop). The neighbour table must have the shape of the connectivity.
int get_mesh_boundaries(const dense2D<std::uint32_t>& connectivity,
                        const dense2D<std::uint32_t>& neighbors, element_type kind,
                        dense2D<std::uint32_t>& edges);

// One element per node, all-ones for a node of no element; the first element in column
// order that holds the node wins. The connectivity carries no node count, so the table has
// max(its size on entry, largest id + 1) entries: a caller that needs one entry per node
// sizes the vector to the node count before the call.
int get_ancestors(const dense2D<std::uint32_t>& connectivity, dense1D<std::uint32_t>& ancestors);

}  // namespace gandrel
}  // namespace zorv
