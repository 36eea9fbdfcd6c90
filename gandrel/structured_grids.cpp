// Structured grids of four-sided domains by transfinite (Coons) interpolation, their
// metrics, and the split of poor quadrangles into triangles.
#include "gandrel/structured_grids.h"

#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

#include "gandrel/element_type.h"
#include "measures/shape_quality.h"

namespace zorv {
namespace gandrel2d {

using gandrel::NONE;

namespace {

// The sides of a validated loop and the grid numbering.
struct grid_shape {
  std::size_t a = 0;  // edges of sides 1 and 3
  std::size_t b = 0;  // edges of sides 2 and 4
  std::size_t m = 0;  // edges of the loop
  std::size_t first_interior = 0;  // column of interior node (1, 1)

  std::size_t interior_count() const { return (a - 1) * (b - 1); }
  std::size_t cells() const { return a * b; }
  bool on_boundary(std::size_t i, std::size_t j) const { return i == 0 || j == 0 || i == a || j == b; }
  // Loop position of boundary node (i, j).
  std::size_t loop_position(std::size_t i, std::size_t j) const {
    if (j == 0) return i;
    if (i == a) return a + j;
    if (j == b) return 2 * a + b - i;
    return m - j;
  }
  std::uint32_t node(const dense1D<std::uint32_t>& loop, std::size_t i, std::size_t j) const {
    if (on_boundary(i, j)) return loop[loop_position(i, j)];
    return static_cast<std::uint32_t>(first_interior + (j - 1) * (a - 1) + (i - 1));
  }
};

// Checks the loop and the side count and fills the shape; false when they describe no grid
// or an id is not below `columns`.
bool read_shape(const dense1D<std::uint32_t>& loop, std::uint32_t n, std::size_t columns, grid_shape& shape) {
  if (loop.size() < 5 || loop[0] != loop[loop.size() - 1]) return false;
  const std::size_t m = loop.size() - 1;
  if (m % 2 != 0 || n == 0 || n >= m / 2) return false;
  for (std::size_t k = 0; k < loop.size(); ++k)
    if (loop[k] >= columns) return false;
  shape.m = m;
  shape.b = n;
  shape.a = m / 2 - n;
  shape.first_interior = columns;
  return true;
}

// Normalised arc-length parameters of the nodes side(0) .. side(count) of one side;
// uniform when the side has no (finite, positive) length.
template <class Side>
void side_parameters(const dense2D<double>& pos, std::size_t count, Side&& side, std::vector<double>& t) {
  t.assign(count + 1, 0.0);
  double total = 0.0;
  for (std::size_t k = 0; k < count; ++k) {
    const double* p = pos.col(side(k));
    const double* q = pos.col(side(k + 1));
    total += std::hypot(q[0] - p[0], q[1] - p[1]);
    t[k + 1] = total;
  }
  if (total > 0.0 && std::isfinite(total)) {
    for (std::size_t k = 1; k < count; ++k) t[k] /= total;
  } else {
    for (std::size_t k = 1; k < count; ++k) t[k] = static_cast<double>(k) / static_cast<double>(count);
  }
  t[count] = 1.0;
}

// Appends the interior nodes of the grid to pos (the shape's first_interior is pos.cols()).
int append_grid_nodes(dense2D<double>& pos, const dense1D<std::uint32_t>& loop, const grid_shape& g) {
  const std::size_t a = g.a;
  const std::size_t b = g.b;
  std::vector<double> ub, ut, vl, vr;
  side_parameters(pos, a, [&](std::size_t i) { return g.node(loop, i, 0); }, ub);
  side_parameters(pos, a, [&](std::size_t i) { return g.node(loop, i, b); }, ut);
  side_parameters(pos, b, [&](std::size_t j) { return g.node(loop, 0, j); }, vl);
  side_parameters(pos, b, [&](std::size_t j) { return g.node(loop, a, j); }, vr);
  const std::size_t c0 = pos.cols();
  if (g.interior_count() == 0) return gandrel::OK;
  if (!pos.resize(pos.rows(), c0 + g.interior_count())) return gandrel::OUT_OF_MEMORY;
  const double* p00 = pos.col(g.node(loop, 0, 0));
  const double* p10 = pos.col(g.node(loop, a, 0));
  const double* p11 = pos.col(g.node(loop, a, b));
  const double* p01 = pos.col(g.node(loop, 0, b));
  for (std::size_t j = 1; j < b; ++j) {
    const double* left = pos.col(g.node(loop, 0, j));
    const double* right = pos.col(g.node(loop, a, j));
    for (std::size_t i = 1; i < a; ++i) {
      const double* bottom = pos.col(g.node(loop, i, 0));
      const double* top = pos.col(g.node(loop, i, b));
      // Crossing of the two grid lines in parameter space; both slopes are below 1 in size.
      const double du = ut[i] - ub[i];
      const double dv = vr[j] - vl[j];
      const double d = 1.0 - du * dv;
      const double u = (ub[i] + vl[j] * du) / d;
      const double v = (vl[j] + ub[i] * dv) / d;
      double* p = pos.col(g.node(loop, i, j));
      for (unsigned k = 0; k < 2; ++k) {
        const double sides = (1.0 - v) * bottom[k] + v * top[k] + (1.0 - u) * left[k] + u * right[k];
        const double corners = (1.0 - u) * (1.0 - v) * p00[k] + u * (1.0 - v) * p10[k] + u * v * p11[k] +
                               (1.0 - u) * v * p01[k];
        p[k] = sides - corners;
      }
    }
  }
  return gandrel::OK;
}

// Corners c0..c3 of cell (i, j).
void cell_corners(const dense1D<std::uint32_t>& loop, const grid_shape& g, std::size_t i, std::size_t j,
                  std::uint32_t c[4]) {
  c[0] = g.node(loop, i, j);
  c[1] = g.node(loop, i + 1, j);
  c[2] = g.node(loop, i + 1, j + 1);
  c[3] = g.node(loop, i, j + 1);
}

// Signed isotropic quality of the triangle (n0, n1, n2), positive when counter-clockwise;
// 0 when it is not a number.
double triangle_quality(const dense2D<double>& pos, std::uint32_t n0, std::uint32_t n1, std::uint32_t n2) {
  const double* p0 = pos.col(n0);
  const double* p1 = pos.col(n1);
  const double* p2 = pos.col(n2);
  const double q = brindor::shape_quality_T3(p0[0] - p2[0], p0[1] - p2[1], p1[0] - p2[0], p1[1] - p2[1]);
  return q == q ? q : 0.0;
}

// Smaller triangle quality of the cut of quadrangle c along (c0, c2) (diagonal 0) or
// (c1, c3) (diagonal 1), multiplied by the orientation sign s.
double cut_quality(const dense2D<double>& pos, const std::uint32_t c[4], int diagonal, double s) {
  double q1, q2;
  if (diagonal == 0) {
    q1 = s * triangle_quality(pos, c[0], c[1], c[2]);
    q2 = s * triangle_quality(pos, c[0], c[2], c[3]);
  } else {
    q1 = s * triangle_quality(pos, c[0], c[1], c[3]);
    q2 = s * triangle_quality(pos, c[1], c[2], c[3]);
  }
  return q1 < q2 ? q1 : q2;
}

// The two triangles of the cut of c along the diagonal, written to t[0..5].
void cut_triangles(const std::uint32_t c[4], int diagonal, std::uint32_t t[6]) {
  if (diagonal == 0) {
    const std::uint32_t v[6] = {c[0], c[1], c[2], c[0], c[2], c[3]};
    for (unsigned k = 0; k < 6; ++k) t[k] = v[k];
  } else {
    const std::uint32_t v[6] = {c[0], c[1], c[3], c[1], c[2], c[3]};
    for (unsigned k = 0; k < 6; ++k) t[k] = v[k];
  }
}

// +1 when the loop turns counter-clockwise (shoelace sum not negative), else -1.
double loop_orientation(const dense2D<double>& pos, const dense1D<std::uint32_t>& loop) {
  double twice_area = 0.0;
  for (std::size_t k = 0; k + 1 < loop.size(); ++k) {
    const double* p = pos.col(loop[k]);
    const double* q = pos.col(loop[k + 1]);
    twice_area += p[0] * q[1] - p[1] * q[0];
  }
  return twice_area < 0.0 ? -1.0 : 1.0;
}

// Diagonal of cell (i, j) for the pattern.
int pattern_diagonal(const dense2D<double>& pos, const std::uint32_t c[4], int pattern, std::size_t i,
                     std::size_t j, double s) {
  switch (pattern) {
    case PATTERN_DIAGONAL_02:
      return 0;
    case PATTERN_DIAGONAL_13:
      return 1;
    case PATTERN_ALTERNATING:
      return (i + j) % 2 == 0 ? 0 : 1;
    default:
      return cut_quality(pos, c, 1, s) > cut_quality(pos, c, 0, s) ? 1 : 0;
  }
}

// The grid nodes and the cell layout shared by both element kinds; `write` fills the
// element table from the finished positions; the table is reserved before any node is
// appended, so nothing is left half done.
template <class Write>
int build_grid(dense2D<double>& pos, const dense1D<std::uint32_t>& loop, std::uint32_t n, std::size_t rows,
               std::size_t per_cell, dense2D<std::uint32_t>& connectivity, Write&& write) {
  try {
    if (pos.rows() < 2) return gandrel::INVALID_INPUT;
    grid_shape g;
    if (!read_shape(loop, n, pos.cols(), g)) return gandrel::INVALID_INPUT;
    dense2D<std::uint32_t> cells;
    if (!cells.resize(rows, per_cell * g.cells())) return gandrel::OUT_OF_MEMORY;
    const int status = append_grid_nodes(pos, loop, g);
    if (status != gandrel::OK) return status;
    write(g, cells);
    connectivity = cells;
    return gandrel::OK;
  } catch (const std::bad_alloc&) {
    return gandrel::OUT_OF_MEMORY;
  }
}

}  // namespace

int mesh_struct_Q4(dense2D<double>& pos, const dense1D<std::uint32_t>& loop, std::uint32_t n,
                   dense2D<std::uint32_t>& connectivity) {
  return build_grid(pos, loop, n, 4, 1, connectivity, [&](const grid_shape& g, dense2D<std::uint32_t>& cells) {
    for (std::size_t j = 0; j < g.b; ++j)
      for (std::size_t i = 0; i < g.a; ++i) cell_corners(loop, g, i, j, cells.col(j * g.a + i));
  });
}

int mesh_struct_T3(dense2D<double>& pos, const dense1D<std::uint32_t>& loop, std::uint32_t n, int pattern,
                   dense2D<std::uint32_t>& connectivity) {
  return build_grid(pos, loop, n, 3, 2, connectivity, [&](const grid_shape& g, dense2D<std::uint32_t>& cells) {
    const double s = loop_orientation(pos, loop);
    for (std::size_t j = 0; j < g.b; ++j)
      for (std::size_t i = 0; i < g.a; ++i) {
        std::uint32_t c[4];
        cell_corners(loop, g, i, j, c);
        std::uint32_t t[6];
        cut_triangles(c, pattern_diagonal(pos, c, pattern, i, j, s), t);
        std::uint32_t* first = cells.col(2 * (j * g.a + i));
        std::uint32_t* second = cells.col(2 * (j * g.a + i) + 1);
        for (unsigned k = 0; k < 3; ++k) {
          first[k] = t[k];
          second[k] = t[3 + k];
        }
      }
  });
}

int metrics_struct(const dense1D<std::uint32_t>& loop, std::uint32_t n, dense2D<double>& metrics) {
  if (metrics.rows() != 3) return gandrel::INVALID_INPUT;
  grid_shape g;
  if (!read_shape(loop, n, metrics.cols(), g)) return gandrel::INVALID_INPUT;
  if (g.interior_count() == 0) return gandrel::OK;
  if (!metrics.resize(3, g.first_interior + g.interior_count())) return gandrel::OUT_OF_MEMORY;
  const double a = static_cast<double>(g.a);
  const double b = static_cast<double>(g.b);
  for (std::size_t j = 1; j < g.b; ++j) {
    const double* left = metrics.col(g.node(loop, 0, j));
    const double* right = metrics.col(g.node(loop, g.a, j));
    const double y = static_cast<double>(j) / b;
    for (std::size_t i = 1; i < g.a; ++i) {
      const double* bottom = metrics.col(g.node(loop, i, 0));
      const double* top = metrics.col(g.node(loop, i, g.b));
      const double x = static_cast<double>(i) / a;
      double* m = metrics.col(g.node(loop, i, j));
      for (unsigned k = 0; k < 3; ++k) {
        const double across = (1.0 - x) * left[k] + x * right[k];
        const double along = (1.0 - y) * bottom[k] + y * top[k];
        m[k] = 0.5 * (across + along);
      }
    }
  }
  return gandrel::OK;
}

int split_Q4_into_T3(const dense2D<double>& pos, const dense2D<std::uint32_t>& connectivity, double tolerance,
                     double quality_bound, int option, dense1D<std::uint32_t>& kept,
                     dense1D<std::uint32_t>& split, dense2D<std::uint32_t>& out) {
  if (connectivity.rows() != 4 || pos.rows() < 2) return gandrel::INVALID_INPUT;
  const std::size_t n = pos.cols();
  const std::size_t columns = connectivity.cols();
  for (std::size_t e = 0; e < columns; ++e) {
    const std::uint32_t* c = connectivity.col(e);
    if (c[0] == NONE || c[1] == NONE || c[2] == NONE) continue;
    for (unsigned k = 0; k < (c[3] == NONE ? 3u : 4u); ++k)
      if (c[k] >= n) return gandrel::INVALID_INPUT;
  }
  try {
    dense1D<std::uint32_t> keep_list;
    dense1D<std::uint32_t> split_list;
    std::vector<signed char> cut;  // diagonal of each split quadrangle, in list order
    for (std::size_t e = 0; e < columns; ++e) {
      const std::uint32_t* c = connectivity.col(e);
      if (c[0] == NONE || c[1] == NONE || c[2] == NONE) continue;
      const std::uint32_t id = static_cast<std::uint32_t>(e);
      if (c[3] != NONE) {
        double points[8];
        for (unsigned k = 0; k < 4; ++k) {
          points[2 * k] = pos(0, c[k]);
          points[2 * k + 1] = pos(1, c[k]);
        }
        const std::uint32_t idx[4] = {0, 1, 2, 3};
        double q = brindor::shape_quality_Q4(points, idx);
        if (q != q) q = 0.0;
        if (q < quality_bound) {
          int diagonal = 0;
          if (option == SPLIT_BEST_DIAGONAL && cut_quality(pos, c, 1, 1.0) > cut_quality(pos, c, 0, 1.0))
            diagonal = 1;
          if (cut_quality(pos, c, diagonal, 1.0) > tolerance) {
            split_list.push_back(id);
            cut.push_back(static_cast<signed char>(diagonal));
            continue;
          }
        }
      }
      keep_list.push_back(id);
    }
    dense2D<std::uint32_t> table;
    if (!table.resize(4, keep_list.size() + 2 * split_list.size(), NONE)) return gandrel::OUT_OF_MEMORY;
    for (std::size_t k = 0; k < keep_list.size(); ++k) {
      const std::uint32_t* c = connectivity.col(keep_list[k]);
      std::uint32_t* d = table.col(k);
      for (unsigned r = 0; r < 4; ++r) d[r] = c[r];
    }
    for (std::size_t k = 0; k < split_list.size(); ++k) {
      std::uint32_t t[6];
      cut_triangles(connectivity.col(split_list[k]), cut[k], t);
      std::uint32_t* first = table.col(keep_list.size() + 2 * k);
      std::uint32_t* second = table.col(keep_list.size() + 2 * k + 1);
      for (unsigned r = 0; r < 3; ++r) {
        first[r] = t[r];
        second[r] = t[3 + r];
      }
    }
    kept = keep_list;
    split = split_list;
    out = table;
    return static_cast<int>(split_list.size());
  } catch (const std::bad_alloc&) {
    return gandrel::OUT_OF_MEMORY;
  }
}

}  // namespace gandrel2d
}  // namespace zorv
