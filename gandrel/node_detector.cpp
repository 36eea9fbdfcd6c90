// Closest listed node by a uniform grid with ring search.
#include "gandrel/node_detector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace zorv {
namespace gandrel {

namespace {
// Answers nearest-node queries from a uniform grid. reinit must succeed first: it sizes the grid
// from the bounding box and node count, then sorts list positions into cells, and find_closest
// scans rings of cells outwards from the query's cell. Both place points through cell_of, so a
// node and a query at the same coordinates land in the same cell.
constexpr double INFINITE = std::numeric_limits<double>::infinity();
}  // namespace

std::size_t node_detector::cell_of(double v, double origin, std::size_t cells) const noexcept {
  const double t = (v - origin) / cell_size_;
  // The negated test sends NaN to cell 0 along with values below the origin. Both range checks
  // come before the cast, since converting an out-of-range double to an integer is undefined.
  if (!(t >= 0.0)) return 0;
  if (t >= static_cast<double>(cells)) return cells - 1;
  return std::min(static_cast<std::size_t>(t), cells - 1);
}

int node_detector::reinit(const dense2D<double>& pos, const dense1D<std::uint32_t>& ids) {
  // Emptying comes before the checks, so after any failure cells_x_ is 0 and queries return NONE.
  pos_ = dense2D<double>();
  ids_ = dense1D<std::uint32_t>();
  cell_offsets_ = dense1D<std::uint32_t>();
  cell_entries_ = dense1D<std::uint32_t>();
  cells_x_ = cells_y_ = 0;
  if (pos.rows() < 2) return INVALID_INPUT;
  for (std::size_t k = 0; k < ids.size(); ++k)
    if (ids[k] >= pos.cols()) return INVALID_INPUT;
  try {
    const std::size_t m = ids.size();
    dense1D<std::uint32_t> list(m);
    for (std::size_t k = 0; k < m; ++k) list[k] = ids[k];

    double lo[2] = {INFINITE, INFINITE};
    double hi[2] = {-INFINITE, -INFINITE};
    for (std::size_t k = 0; k < m; ++k) {
      const double* p = pos.col(list[k]);
      for (int a = 0; a < 2; ++a) {
        if (!std::isfinite(p[a])) continue;
        lo[a] = std::min(lo[a], p[a]);
        hi[a] = std::max(hi[a], p[a]);
      }
    }
    // An axis without a finite coordinate, as with an empty list, still has lo above hi and
    // collapses to 0.
    for (int a = 0; a < 2; ++a)
      if (!(lo[a] <= hi[a])) lo[a] = hi[a] = 0.0;
    const double wx = hi[0] - lo[0];
    const double wy = hi[1] - lo[1];
    const std::size_t k = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(std::sqrt(double(m)))));
    double h = std::max(wx, wy) / static_cast<double>(k);
    std::size_t nx = 1, ny = 1;
    if (h > 0.0 && std::isfinite(h)) {
      // The extra cell holds nodes on the upper border. With 10 nodes in an 8 by 3 box, k = 4 and
      // h = 2, giving 5 by 2 cells; x = 8 falls in column 4.
      nx = std::min(k, static_cast<std::size_t>(wx / h)) + 1;
      ny = std::min(k, static_cast<std::size_t>(wy / h)) + 1;
    } else {
      h = 1.0;
    }
    origin_[0] = lo[0];
    origin_[1] = lo[1];
    cell_size_ = h;

    // Counting sort of the list positions into the cells, list order kept within a cell.
    const std::size_t cells = nx * ny;
    dense1D<std::uint32_t> offsets(cells + 1, 0u);
    dense1D<std::uint32_t> cell_index(m);
    for (std::size_t q = 0; q < m; ++q) {
      const double* p = pos.col(list[q]);
      const std::size_t c = cell_of(p[1], lo[1], ny) * nx + cell_of(p[0], lo[0], nx);
      cell_index[q] = static_cast<std::uint32_t>(c);
      ++offsets[c + 1];
    }
    // Counts were stored one slot ahead, so the running sum yields starts: cell counts 2, 0, 3
    // become offsets 0, 2, 2, 5.
    for (std::size_t c = 0; c < cells; ++c) offsets[c + 1] += offsets[c];
    dense1D<std::uint32_t> cursor(cells);
    for (std::size_t c = 0; c < cells; ++c) cursor[c] = offsets[c];
    dense1D<std::uint32_t> entries(m);
    for (std::size_t q = 0; q < m; ++q) entries[cursor[cell_index[q]]++] = static_cast<std::uint32_t>(q);

    // Members are filled only once the local arrays are complete, so running out of memory while
    // building them leaves the detector empty.
    pos_ = pos;
    ids_ = list;
    cell_offsets_ = offsets;
    cell_entries_ = entries;
    cells_x_ = nx;
    cells_y_ = ny;
    return OK;
  } catch (const std::bad_alloc&) {
    return OUT_OF_MEMORY;
  }
}

std::uint32_t node_detector::find_closest(std::uint32_t node) const {
  if (node >= pos_.cols()) return NONE;
  return find_closest(pos_.col(node));
}

std::uint32_t node_detector::find_closest(const double p[2]) const {
  if (ids_.size() == 0 || cells_x_ == 0) return NONE;
  const std::size_t cx = cell_of(p[0], origin_[0], cells_x_);
  const std::size_t cy = cell_of(p[1], origin_[1], cells_y_);
  double best = INFINITE;
  std::uint32_t best_q = NONE;  // list position of the best node
  auto scan = [&](std::size_t ix, std::size_t iy) {
    const std::size_t c = iy * cells_x_ + ix;
    for (std::uint32_t e = cell_offsets_[c]; e < cell_offsets_[c + 1]; ++e) {
      const std::uint32_t q = cell_entries_[e];
      const double* r = pos_.col(ids_[q]);
      const double dx = r[0] - p[0];
      const double dy = r[1] - p[1];
      const double d2 = dx * dx + dy * dy;
      // Cells are not visited in list order, so equal distances are settled by list position. A
      // NaN distance fails both tests and is never chosen.
      if (d2 < best || (d2 == best && q < best_q)) {
        best = d2;
        best_q = q;
      }
    }
  };
  const std::size_t rings = std::max(cells_x_, cells_y_);
  for (std::size_t r = 0; r <= rings; ++r) {
    // Cells at Chebyshev index distance r from (cx, cy), inside the grid.
    const std::size_t x0 = cx >= r ? cx - r : 0;
    const std::size_t x1 = std::min(cx + r, cells_x_ - 1);
    const std::size_t y0 = cy >= r ? cy - r : 0;
    const std::size_t y1 = std::min(cy + r, cells_y_ - 1);
    for (std::size_t iy = y0; iy <= y1; ++iy) {
      // The top and bottom rows of the ring are scanned in full, the rows between only at their
      // two end cells. The cy >= r check keeps the unsigned subtraction from wrapping.
      const bool edge_row = (cy >= r && iy == cy - r) || iy == cy + r;
      if (edge_row) {
        for (std::size_t ix = x0; ix <= x1; ++ix) scan(ix, iy);
      } else {
        if (cx >= r) scan(cx - r, iy);
        if (r > 0 && cx + r < cells_x_) scan(cx + r, iy);
      }
    }
    // Cells further out lie at least r cell sides away from p.
    const double reach = static_cast<double>(r) * cell_size_;
    // The comparison is strict because a node at exactly the best distance may wait in the next
    // ring with an earlier list position. With cell side 2 and best = 4, ring 1 does not stop the
    // search but ring 2 does, as 16 > 4.
    if (best_q != NONE && reach * reach > best) break;
  }
  return best_q == NONE ? NONE : ids_[best_q];
}

}  // namespace gandrel
}  // namespace zorv
