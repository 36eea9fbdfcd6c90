// Boundary analysis of the quad driver: do the hard edges form one closed loop, is that
// loop a four-sided domain whose opposite sides carry the same number of edges of similar
// lengths (so a structured grid can be tried), and how do the boundary edges pair into
// coarse edges with a middle node each (the boundary of the all-quad pass).
//
// Method. Every directed hard edge a -> b becomes an entry of an ordered multimap (entries
// of one key keep their insertion order). The loop is chained by walking the successors;
// the corners are the four loop nodes with the smallest turning angles, and the loop is
// rotated to start at the first of them. Pairing walks the edges two by two from the
// irregular nodes (ends of open chains, branch points) and then from the remaining loops.
//
// The successors stay filled from build_boundary_successors until pair_boundary_edges has
// used them: emptying them earlier would make the pairing of a boundary of several loops
// succeed with no coarse edge at all. analyse_boundary runs the driver's sequence in that
// order.
//
// Angles are 32-bit floats and the corner tests use the fixed bounds below, compared as the
// comments say, so the corner choice is reproducible bit for bit. Growth failures throw
// std::bad_alloc.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "mesh/element_types.h"
#include "mesh/hard_entity_marker.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// One entry a -> b per directed hard edge; equal keys keep their insertion order.
using successor_map = std::multimap<std::uint32_t, std::uint32_t>;
// (angle, position in the loop) per loop node.
using angle_list = zorv::dense1D<pair_f32_u64>;
// Nodes where the boundary is not a plain chain.
using irregular_set = std::set<std::uint32_t>;

// Constants of the four-sided test.
struct four_sided_bounds {
  static constexpr double PI = 3.141592653589793;
  static constexpr double TWO_PI = 6.283185307179586;
  // Convex test, in float: the smallest angle at least pi/4, the fourth smallest at most 3 pi/4.
  static constexpr float CONVEX_MIN = 0.7853982f;
  static constexpr float CONVEX_MAX = 2.3561945f;
  // A largest angle above 185 degrees (float) sends the loop to the mirrored test.
  static constexpr float REFLEX_LIMIT = 3.2288592f;
  // Mirrored test of a clockwise loop, in double: largest at most 7 pi/4, fourth largest at
  // least 5 pi/4, smallest at least 175 degrees.
  static constexpr double MIRRORED_MAX = 5.497787143782138;
  static constexpr double MIRRORED_CORNER_MIN = 3.9269908169872414;
  static constexpr double MIRRORED_STRAIGHT_MIN = 3.0543261909900767;
  // Paired squared edge-length ratios may vary by this factor times the square of the edge
  // count of the other direction.
  static constexpr double RATIO_FACTOR = 4.0;
};

// The state of one analysis.
struct boundary_analysis {
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;

  const zorv::dense2D<double>& pos_ref;    // node coordinates (2 rows)
  const hard_entity_marker& marks_ref;     // its edge set and reverse set are the hard edges
  successor_map successors;
  zorv::dense1D<unsigned> loop;  // the single closed loop, first node repeated at the end
  bool pairing_ok = false;       // the number of hard edges is even / the pairing succeeded
  bool single_loop = false;      // the hard edges form one closed loop
  bool four_sided = false;       // `loop` passed the four-sided test
  std::uint64_t side1 = 0;       // edges from corner 0 to corner 1
  std::uint64_t side2 = 0;       // edges from corner 1 to corner 2

  boundary_analysis(const zorv::dense2D<double>& pos, const hard_entity_marker& marks) noexcept
      : pos_ref(pos), marks_ref(marks) {}
};

// Clears the map, then inserts a -> b for every hard edge (a, b) with a != b: those of the
// edge set, then those of the reverse set, each set in its listing order.
void build_boundary_successors(const hard_entity_marker& marks, successor_map& successors);

// True when the edges form one closed loop, written to `loop` (first node repeated at the
// end). Works on a copy; the map is unchanged.
bool chain_boundary_loop(const successor_map& successors, zorv::dense1D<unsigned>& loop);

// One angle per distinct node of a closed loop: pi minus the turn from the entering to the
// leaving edge, that is the interior angle of a counter-clockwise loop, in [0, 2 pi).
// Every loop id must be a column of `pos`.
void loop_corner_angles(const zorv::dense2D<double>& pos, const zorv::dense1D<unsigned>& loop, angle_list& angles);

// The four-sided test of a closed loop. Sets the three outputs and, whatever the verdict
// once the corners are known, rotates `loop` to start at corner 0. A loop with a node that
// is not a column of `pos`, a coordinate that is not finite or a zero-length edge on a
// paired side is not four-sided.
void detect_four_sided_domain(const zorv::dense2D<double>& pos, zorv::dense1D<unsigned>& loop, bool& four_sided,
                              std::uint64_t& side1, std::uint64_t& side2);

// Degrees of the nodes over the edges the map still holds: `degree` (sized to the node
// count by the caller) receives incoming plus outgoing edges, `irregular` the nodes that
// are neither plain chain nodes nor inside a two-sided chain.
void boundary_degrees(const hard_entity_marker& marks, const successor_map& successors, irregular_set& irregular,
                      zorv::dense1D<unsigned>& degree);

// From node c, arrived at from p (read from p_then_n), the next two edges c -> n -> m with
// the smallest onward values; n is written to p_then_n. True, and both entries removed,
// when both were found; n and m are NONE where nothing was found.
bool next_boundary_edge(std::uint32_t c, std::uint32_t& p_then_n, std::uint32_t& m, successor_map& successors);

// Pairs every hard edge with the next one into coarse edges (2 rows) and their middle
// nodes. True when every hard edge was paired; the result is written into `pairing_ok`
// (except for the early answers: false when pairing_ok was false, true for a single loop).
// The successors are emptied at the end of the multi-loop walk; found empty at its start,
// they are first rebuilt from the hard edges.
bool pair_boundary_edges(boundary_analysis& analysis, zorv::dense2D<unsigned>& coarse_edges,
                         zorv::dense1D<unsigned>& middle_nodes);

// Appends the coarse edges (L[k], L[k + 2]) and middle nodes L[k + 1], k = 0, 2, ..., of a
// chain: a chain of 2j + 1 nodes gives j coarse edges. Throws std::bad_alloc, adding
// nothing, when the room cannot be reserved.
void chain_to_edges(const zorv::dense1D<unsigned>& chain, zorv::dense2D<unsigned>& coarse_edges,
                    zorv::dense1D<unsigned>& middle_nodes);

// The loop part of the analysis (also the triangle mesher's): when there is a hard edge,
// builds the successors, sets pairing_ok to whether their number is even, chains the loop
// and, for a single loop, runs the four-sided test. The successors are kept.
void analyse_boundary_loop(boundary_analysis& analysis);

// The quad driver's whole analysis: analyse_boundary_loop, a deep copy of the (rotated)
// loop into `grid_loop`, pair_boundary_edges when pairing_ok holds, and finally the
// successors emptied.
void analyse_boundary(boundary_analysis& analysis, zorv::dense1D<unsigned>& grid_loop,
                      zorv::dense2D<unsigned>& coarse_edges, zorv::dense1D<unsigned>& middle_nodes);

}  // namespace brindor
