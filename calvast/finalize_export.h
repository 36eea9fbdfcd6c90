// Mesh finalisation and export: the reordering of elements by kind (quadrangles first, then
// triangles, empty columns dropped) with the tables that follow it, the export of a
// compacted store into a data record (the quad mesher's or the triangle mesher's), the
// optional split of poor quadrangles into triangles before the final smoothing, and the
// collection of the boundary edges that bound degenerated elements.
//
// The number of nodes of a connectivity column is the number of its entries before the
// first NONE: 4 for a quadrangle, 3 for a triangle, 0 for an empty column. A permutation has
// one entry per input column: its new position, or NONE for a dropped column. Group lists
// give, in output order, the node count of each group and the position one past its last
// element.
//
// The reordering sorts the pairs (rows - node count, column), so more nodes come first and
// each kind keeps its input order, and then moves the columns into place by swaps, keeping
// the permutation and its inverse (new-to-old) up to date; nothing but the pair list is
// allocated.
#pragma once

#include <cstdint>

#include "brindor/mesher.h"
#include "calvast/delaunay_q4.h"
#include "felmora/triangle_mesher_records.h"
#include "mesh/mesh_store.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Constants of the finalisation.
struct finalize_constants {
  static constexpr double SPLIT_TOLERANCE = 1e-12;    // smallest triangle quality of a split
  static constexpr double QUALITY_MARGIN = 1e-12;     // the split bound is min_Q4_quality - this
  static constexpr double MIN_SPLIT_QUALITY = 1e-12;  // min_Q4_quality below it splits nothing
  static constexpr double DEGENERATE_QUALITY = 1e-12; // an element at or below it is degenerated
  // Lines of the export's memory error (unit delaunay_q4): boundary driver, input-mesh driver.
  static constexpr unsigned EXPORT_MEMORY_LINE_BOUNDARY = 367;
  static constexpr unsigned EXPORT_MEMORY_LINE_INPUT = 504;
};

// Reorders the columns of `connectivity`, and of `neighbors` when it has entries (then with
// as many columns), by node count, more nodes first and input order within a kind, and cuts
// both to the non-empty columns. `permutation` (old to new, NONE for a dropped column),
// `new_to_old`, `node_counts` and `group_ends` are filled. The neighbour entries are not
// renumbered (see sort_quads_first). Throws std::bad_alloc when memory runs out and
// std::invalid_argument for a neighbour table of another shape.
void sort_elements_by_type(zorv::dense2D<unsigned>& connectivity, zorv::dense2D<unsigned>& neighbors,
                           zorv::dense1D<unsigned>& permutation, zorv::dense1D<unsigned>& new_to_old,
                           zorv::dense1D<unsigned>& node_counts, zorv::dense1D<unsigned>& group_ends);

// sort_elements_by_type, then every neighbour entry becomes its element's new position
// (NONE for a dropped element or an entry that names no column).
void sort_quads_first(zorv::dense2D<unsigned>& connectivity, zorv::dense2D<unsigned>& neighbors,
                      zorv::dense1D<unsigned>& node_counts, zorv::dense1D<unsigned>& group_ends,
                      zorv::dense1D<unsigned>& permutation);

// Orders the store's elements quadrangles first: connectivity and neighbours by
// sort_quads_first, colours, qualities and element tags moved along and cut to the element
// count, node_element renumbered. A store with free element slots is compacted first.
// nQ4 = the number of quadrangles. Throws std::bad_alloc when memory runs out.
void finalize_permute_Q4(mesh_store_Q4& store, std::uint32_t& nQ4);

// Exports a compacted, ordered store into a record: `pos` keeps the caller's first N points
// as given (N cut to the columns the record and the store have) followed by the store's
// positions from N on, built in storage of its own when the record's matrix is shared, so
// no other holder of it ever sees a change; `metrics`, `connectM`, `neighbors`,
// `shape_qualities`, `ancestors` and `colors` share the store's tables; the hard-entity
// counts, `nods_total`, `nods`, `nefs`, `subdomains` (largest sub-domain colour + 1, kept
// when no element has one) and `histo_Qs` are set.
// False when the new nodes cannot be stored: the record then holds no element (element
// tables empty, `nefs` and `nods` 0, `histo_Qs` without hits), its `pos` holds at most the
// caller's points and `metrics` no more columns than `pos`, so no id points past `pos`.
bool export_mesh_to_data(const mesh_store_Q4& store, mesher::data_type& record, std::uint64_t N);
bool export_mesh_to_data(const mesh_store_T3& store, durmont::mesher::data_type& record, std::uint64_t N);

// export_mesh_to_data from the quad engine; a failure records -199 "SYSTEM MEMORY ERROR"
// "Insufficient memory." (unit delaunay_q4, the given line) through the engine's task.
bool export_mesh_Q4(Delaunay_Q4& engine, mesher::data_type& record, std::uint64_t N, unsigned line);

// Splits the quadrangles whose quality is below `min_Q4_quality` into two triangles each
// (mesh tools, best diagonal) and installs the new elements with no free slot: kept elements
// first in their order, with their colours and tags, then two triangles per split
// quadrangle with its colour twice and the current tag; node_element, neighbours and
// qualities are rebuilt and nQ4 lowered. Returns the number of quadrangles split; 0 when the
// run is interrupted, nQ4 is 0, `all_quad_flag` is set or `min_Q4_quality` is below 1e-12;
// the mesh tools' answer when it is below 1; a negative install code when the new elements
// cannot be installed. Whenever the result is below 1 the store is as it was. Free element
// slots take no part.
int split_bad_quads(Delaunay_Q4& engine, std::uint32_t& nQ4);

// Appends to `bad_edges` every column of `connectB` that is a hard edge of a live element
// whose stored quality is at most 1e-12 (a NaN quality counts as 0); when the list grew it
// is sorted and freed of repeats. Throws std::bad_alloc when memory runs out.
void collect_bad_boundary_edges(const mesh_store_Q4& store, mesher::data_type& record);

}  // namespace brindor
