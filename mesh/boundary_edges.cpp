// Boundary and colour-interface edge tables (see boundary_edges.h).
#include "mesh/boundary_edges.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

namespace brindor {

namespace {

// Each public entry point picks the three-row or four-row walk at compile time. The walk goes
// through the columns in order, decides from the neighbour entry (and, for interfaces, the
// colours) whether a side belongs in the result, derives its two end nodes and hands them to
// append_edge. Nothing is kept between calls and the output table is not cleared, so successive
// calls accumulate their pairs in it.
constexpr std::uint32_t NONE = 0xFFFFFFFFu;
constexpr std::uint32_t FREE_SLOT = 0xFFFFFFFEu;
constexpr std::size_t EDGE_ROWS = 2;
constexpr std::size_t MIN_EDGE_COLUMNS = 4;

// Appends the column (a, b); false when the table has the wrong shape or cannot grow.
bool append_edge(zorv::dense2D<unsigned>& edges, std::uint32_t a, std::uint32_t b) noexcept {
  if (edges.empty()) {
    // A table without columns may already have two rows; any other row count is first reshaped to
    // 2 x 0, so that the column count read below starts at zero.
    if (edges.rows() != EDGE_ROWS && !edges.resize(EDGE_ROWS, 0)) return false;
  } else if (edges.rows() != EDGE_ROWS) {
    return false;
  }
  const std::size_t cols = edges.cols();
  // Room is doubled before the one-column resize, so appending edge by edge does not reallocate
  // each time: a full table of 4 columns asks for 8, one with no room at all asks for 4.
  if (cols >= edges.col_capacity() && !edges.reserve(EDGE_ROWS, std::max(2 * cols, MIN_EDGE_COLUMNS), 1))
    return false;
  if (!edges.resize(EDGE_ROWS, cols + 1)) return false;
  edges(0, cols) = a;
  edges(1, cols) = b;
  return true;
}

// Number of sides of column c of an R-row table, and the nodes of side k.
template <unsigned R>
unsigned side_count(const unsigned* c) noexcept {
  // The test on R comes first, so a three-row table never reads c[3], which lies outside its
  // column.
  return (R == 4 && c[3] != NONE) ? 4u : 3u;
}
template <unsigned R>
void side_nodes(const unsigned* c, unsigned k, std::uint32_t& a, std::uint32_t& b) noexcept {
  // Triangle (5, 7, 9): side 0 is (7, 9), the side opposite node 5. Quadrangle (5, 7, 9, 4): side
  // 0 is (5, 7) and side 3 wraps round to (4, 5).
  if (R == 4 && c[3] != NONE) {
    a = c[k];
    b = c[(k + 1) % 4];
  } else {
    a = c[(k + 1) % 3];
    b = c[(k + 2) % 3];
  }
}

template <unsigned R>
int boundary_edges(const zorv::dense2D<unsigned>& conn, const zorv::dense2D<unsigned>& neigh,
                   zorv::dense2D<unsigned>& edges) noexcept {
  const std::size_t e_count = conn.cols();
  assert(e_count == 0 || (conn.rows() == R && neigh.rows() == R && neigh.cols() >= e_count));
  for (std::size_t e = 0; e < e_count; ++e) {
    const unsigned* c = conn.col(e);
    const unsigned* nb = neigh.col(e);
    const unsigned sides = side_count<R>(c);
    for (unsigned k = 0; k < sides; ++k) {
      if (nb[k] != NONE) continue;
      std::uint32_t a, b;
      side_nodes<R>(c, k, a, b);
      if (!append_edge(edges, a, b)) return EDGE_TABLE_OUT_OF_MEMORY;
    }
  }
  return EDGE_TABLE_OK;
}

template <unsigned R>
int color_interfaces(const zorv::dense2D<unsigned>& conn, const zorv::dense2D<unsigned>& neigh,
                     const zorv::dense1D<unsigned>& colors, bool both_sides, zorv::dense2D<unsigned>& edges) noexcept {
  // Taking the smaller count keeps colors[e] in range for every column visited.
  const std::size_t e_count = std::min(conn.cols(), colors.size());
  assert(e_count == 0 || (conn.rows() == R && neigh.rows() == R && neigh.cols() >= e_count));
  for (std::size_t e = 0; e < e_count; ++e) {
    const std::uint32_t color = colors[e];
    if (color == FREE_SLOT) continue;  // a free slot holds no element
    const unsigned* c = conn.col(e);
    const unsigned* nb = neigh.col(e);
    const unsigned sides = side_count<R>(c);
    for (unsigned k = 0; k < sides; ++k) {
      const std::uint32_t f = nb[k];
      if (f != NONE) {
        // A neighbour beyond the colour list counts as another colour. Its number is then above e,
        // so the next test never drops such a side.
        if (f < colors.size() && colors[f] == color) continue;  // inside one sub-domain
        // With elements 2 and 5 of different colours, the side is appended at e = 2 (f = 5) and
        // skipped at e = 5 (f = 2). This relies on the two neighbour entries naming each other.
        if (!both_sides && f <= e) continue;                    // taken from the lower-numbered element
      }
      std::uint32_t a, b;
      side_nodes<R>(c, k, a, b);
      if (!append_edge(edges, a, b)) return EDGE_TABLE_OUT_OF_MEMORY;
    }
  }
  return EDGE_TABLE_OK;
}

}  // namespace

int get_boundary_edges_T3(const zorv::dense2D<unsigned>& connectivity, const zorv::dense2D<unsigned>& neighbors,
                          zorv::dense2D<unsigned>& edges) noexcept {
  return boundary_edges<3>(connectivity, neighbors, edges);
}

int get_boundary_edges_mixed(const zorv::dense2D<unsigned>& connectivity, const zorv::dense2D<unsigned>& neighbors,
                             zorv::dense2D<unsigned>& edges) noexcept {
  return boundary_edges<4>(connectivity, neighbors, edges);
}

int get_color_interfaces_T3(const zorv::dense2D<unsigned>& connectivity, const zorv::dense2D<unsigned>& neighbors,
                            const zorv::dense1D<unsigned>& colors, bool both_sides,
                            zorv::dense2D<unsigned>& edges) noexcept {
  return color_interfaces<3>(connectivity, neighbors, colors, both_sides, edges);
}

int get_color_interfaces_mixed(const zorv::dense2D<unsigned>& connectivity, const zorv::dense2D<unsigned>& neighbors,
                               const zorv::dense1D<unsigned>& colors, bool both_sides,
                               zorv::dense2D<unsigned>& edges) noexcept {
  return color_interfaces<4>(connectivity, neighbors, colors, both_sides, edges);
}

}  // namespace brindor
