// The shared mesh-invariant checker of the end-to-end tests.
//
// It looks at a finished mesh as plain arrays (node positions, element connectivity of 3
// or 4 rows with the all-ones value for a triangle's fourth node, optional neighbour
// table (side k of a triangle opposite node k, side k of a quadrangle from node k to k+1),
// optional boundary and hard edges) and reports every violation it finds: table sizes
// (the check stops there when they do not match), node ids in range, counter-clockwise
// elements of positive area, conformity (each interior edge in exactly two elements with
// opposite orientations), neighbour entries equal to the ones rebuilt from the elements,
// kept boundary and hard edges, T-junctions (a node inside an edge that only one element
// uses), seams (two used nodes at the same place), overlapping elements (area covered
// twice, found geometrically, so no domain area is needed), nodes that no element uses
// where none may be left, and the area sum when it is known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace brindor_test {

inline constexpr std::uint32_t NONE = 0xFFFFFFFFu;

// Collected violations of an invariant; empty when the mesh passes.
struct check_report {
  std::vector<std::string> failures;
  bool ok() const { return failures.empty(); }
  std::string text() const;
};

// A mesh as column-major arrays, one column per node or element.
struct mesh_arrays {
  std::span<const double> pos;               // 2 x nodes
  std::span<const std::uint32_t> elements;   // rows x elements
  std::size_t rows = 4;                      // 3 (triangles) or 4 (mixed)
  std::span<const std::uint32_t> neighbors;  // rows x elements, or empty
  std::span<const std::uint32_t> boundary;   // 2 x edges that must be mesh edges
  std::span<const std::uint32_t> hard;       // 2 x edges that must be mesh edges (inside)
};

struct check_options {
  // Expected total area (negative: not checked) and its relative tolerance.
  double expected_area = -1.0;
  double area_tolerance = 1e-9;
  // The mesh edges used by one element must be exactly the boundary edges.
  bool boundary_is_exact = true;
  // Quadrangles must be strictly convex (every corner turns left).
  bool convex_quads = true;
  // Every node with an id at or above this one must be a corner of an element (the
  // default checks none).
  std::size_t nodes_used_from = std::numeric_limits<std::size_t>::max();
};

check_report check_mesh(const mesh_arrays& mesh, const check_options& options = {});

// The neighbour table of a connectivity table as its side convention gives it, rebuilt
// from the elements alone (whatever their orientation): entry (k, e) is the other element
// using side k of e, NONE on a side used once (and on a triangle's fourth entry). A side
// used by more than two elements gets NONE in every element using it.
std::vector<std::uint32_t> rebuild_neighbors(std::span<const std::uint32_t> elements, std::size_t rows);

// Compares a neighbour table with the one rebuilt from the elements; reports every entry
// that differs, or the size mismatch.
check_report check_neighbors(std::span<const std::uint32_t> elements, std::size_t rows,
                             std::span<const std::uint32_t> neighbors);

// True when two arrays are bitwise identical (NaN payloads and signed zeros included).
bool bitwise_equal(std::span<const double> a, std::span<const double> b);
bool bitwise_equal(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);

}  // namespace brindor_test
