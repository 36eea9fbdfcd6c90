// Buckets of the candidates that the proximity filter has kept so far in one call: a
// uniform grid of square cells over the filter's box, each cell a list of candidate ids
// (linked through a per-id entry that also keeps the id's position, newest first, so that a
// query reads one entry per id it meets). The filter sizes the cells to the
// typical search box of its candidates, so a box query reads a few cells instead of
// descending a tree; at most MAX_AXIS_CELLS cells per axis. The storage is kept from call
// to call and only the cells used are emptied.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace durmont {

class kept_candidate_grid {
 public:
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;
  static constexpr std::uint32_t MAX_AXIS_CELLS = 512;

  // Empties the grid and lays cells of side `cell` (widened so that no axis needs more than
  // MAX_AXIS_CELLS) over [lo, hi], for ids below `ids`. False, with the grid unusable, when
  // the box or the side is not finite or the side not positive. Throws std::bad_alloc when
  // the tables cannot grow.
  bool reset(const double lo[2], const double hi[2], double cell, std::size_t ids);
  bool usable() const noexcept { return usable_; }

  // Adds id at p (a point of the box).
  void add(std::uint32_t id, const double p[2]) noexcept;

  // Calls visit(id, p) for every id of the cells that meet [lo, hi], with p the position it
  // was added at, until it answers true; returns whether it did. Nothing for an empty or
  // NaN box.
  template <class Visit>
  bool visit_points(const double lo[2], const double hi[2], const Visit& visit) const {
    if (!(lo[0] <= hi[0] && lo[1] <= hi[1])) return false;
    const std::uint32_t x0 = axis_cell(lo[0], 0), x1 = axis_cell(hi[0], 0);
    const std::uint32_t y0 = axis_cell(lo[1], 1), y1 = axis_cell(hi[1], 1);
    const unsigned* head = head_.data();
    const entry* entries = entries_.data();
    for (std::uint32_t y = y0; y <= y1; ++y)
      for (std::uint32_t x = x0; x <= x1; ++x)
        for (std::uint32_t id = head[std::size_t(y) * nx_ + x]; id != NONE; id = entries[id].next)
          if (visit(id, entries[id].p)) return true;
    return false;
  }
  // The same, visit(id) without the position.
  template <class Visit>
  bool visit_cells(const double lo[2], const double hi[2], const Visit& visit) const {
    return visit_points(lo, hi, [&visit](std::uint32_t id, const double*) { return visit(id); });
  }

 private:
  // Cell of coordinate v on an axis, clamped to the grid (NaN and below to 0).
  std::uint32_t axis_cell(double v, unsigned axis) const noexcept {
    const double t = (v - origin_[axis]) * inverse_side_;
    const std::uint32_t last = (axis == 0 ? nx_ : ny_) - 1;
    if (!(t >= 0.0)) return 0;
    if (t >= double(last)) return last;
    return static_cast<std::uint32_t>(t);
  }

  bool usable_ = false;
  double origin_[2] = {0.0, 0.0};
  double inverse_side_ = 1.0;
  std::uint32_t nx_ = 1, ny_ = 1;
  // Per id: its position and the next id of its cell.
  struct entry {
    double p[2];
    std::uint32_t next;
  };
  zorv::dense1D<unsigned> head_;        // per cell: its newest id
  zorv::dense1D<entry> entries_;
  zorv::dense1D<unsigned> used_cells_;  // cells holding ids, emptied by the next reset
};

}  // namespace durmont
