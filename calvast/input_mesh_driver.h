// The quad engine's input-mesh driver (mode 1): a mesh of quadrangles and triangles given by
// the caller in `connectM` (with optional sub-domain `colors`) is loaded into the engine,
// brought to counter-clockwise orientation for the run, checked for conformity, its
// boundary and colour interfaces made hard edges, given node metrics and handed to the
// quad regularisation; the final checks and the export follow, and the mesh goes back in
// the caller's orientation. A failed run returns its mesh as far as it got.
//
// Tables the engine cannot take are refused before anything is loaded, with -102 "DATA
// ERROR" (unit delaunay_q4, line 414): ids that name no node of `pos` (row 3 may hold the
// all-ones value of a triangle), a colour list of another length than the columns, and
// colours from 0xFFFFFFFE up, which inside the engine mean a removed element or one of no
// sub-domain.
#pragma once

#include <cstdint>

#include "brindor/mesher.h"
#include "calvast/delaunay_q4.h"

namespace brindor {

// Lines of the driver's messages (unit delaunay_q4).
struct input_mesh_lines {
  static constexpr unsigned INPUT_DATA = 414;         // -102 DATA ERROR
  static constexpr unsigned NON_CONFORMAL = 416;      // -102 NON-CONFORMAL INPUT MESH
  static constexpr unsigned DEGENERATED = 476;        // -109
  static constexpr unsigned POOR_QUALITY = 477;       // -15
  static constexpr unsigned EXPORT_MEMORY = 504;      // -199
  static constexpr unsigned RESERVE_ELEMENTS = 583;   // -199
};

// Reverses every element slot of the store (live or not): nodes 0 and 2 swap; a
// quadrangle's neighbour entries (p, q, r, s) become (q, p, s, r), a triangle's (p, q, r)
// become (r, q, p) with the fourth entry kept NONE.
void flip_orientation_Q4(Delaunay_Q4& engine) noexcept;

// True when the neighbour table has one column per element slot and, for every live
// element e and every neighbour f it names, f is a live slot that names e back and their
// common edge is read in opposite orientations by the two elements.
bool check_input_elements_Q4(const Delaunay_Q4& engine) noexcept;

// The mode-1 driver (the body of mesh_from_input_Q4).
void input_mesh_driver_Q4(Delaunay_Q4& engine, mesher::data_type& data);

}  // namespace brindor
