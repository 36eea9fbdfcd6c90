// Buckets of the proximity filter's kept candidates (see candidate_grid.h).
#include "felmora/refinement/candidate_grid.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace durmont {

bool kept_candidate_grid::reset(const double lo[2], const double hi[2], double cell, std::size_t ids) {
  // Must run before the list is cleared: a head left set would lead the next call's queries into
  // old entries.
  for (std::size_t i = 0; i < used_cells_.size(); ++i) head_[used_cells_[i]] = NONE;
  used_cells_.clear();
  usable_ = false;
  const double width = hi[0] - lo[0];
  const double height = hi[1] - lo[1];
  if (!(std::isfinite(width) && std::isfinite(height) && width >= 0.0 && height >= 0.0 && cell > 0.0 &&
        std::isfinite(cell)))
    return false;
  const double limit = double(MAX_AXIS_CELLS);
  // A box 1024 wide with cell 1 gets side 2, which keeps the axis at 512 cells.
  const double side = std::max({cell, width / limit, height / limit});
  if (!(side > 0.0 && std::isfinite(1.0 / side))) return false;
  origin_[0] = lo[0];
  origin_[1] = lo[1];
  inverse_side_ = 1.0 / side;
  // The extra cell holds the far edge: width 10 at side 4 gives 2 + 1 = 3 cells.
  nx_ = std::min<std::uint32_t>(MAX_AXIS_CELLS, static_cast<std::uint32_t>(width * inverse_side_) + 1);
  ny_ = std::min<std::uint32_t>(MAX_AXIS_CELLS, static_cast<std::uint32_t>(height * inverse_side_) + 1);
  const std::size_t cells = std::size_t(nx_) * ny_;
  if (head_.size() < cells && (!head_.reserve(cells, 1) || !head_.resize(cells, NONE))) throw std::bad_alloc();
  if (entries_.size() < ids && (!entries_.reserve(ids, 2) || !entries_.resize(ids, entry{{0.0, 0.0}, NONE})))
    throw std::bad_alloc();
  // Each used cell is listed once, so this capacity lets the noexcept add append without
  // allocating.
  if (!used_cells_.reserve(std::min(cells, ids))) throw std::bad_alloc();
  usable_ = true;
  return true;
}

// Needs a successful reset, an id below its `ids`, and each id at most once per reset, since a
// repeat could link a list to itself.
void kept_candidate_grid::add(std::uint32_t id, const double p[2]) noexcept {
  const std::size_t c = std::size_t(axis_cell(p[1], 1)) * nx_ + axis_cell(p[0], 0);
  if (head_[c] == NONE) used_cells_.push_back(static_cast<unsigned>(c));
  entries_[id] = entry{{p[0], p[1]}, head_[c]};
  head_[c] = id;
}

}  // namespace durmont
