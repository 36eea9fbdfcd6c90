// Closest node among a listed set (stand-in for the family's zorv::gandrel::node_detector).
//
// Method chosen for the stand-in: a uniform grid of about one listed node per cell over the
// bounding box of the listed nodes, each cell holding its nodes' list positions in list
// order. A query scans rings of cells around the query's cell until no unscanned cell can
// hold a closer node. Ties in distance go to the node that comes first in the list, so the
// answer depends only on the positions and the list order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gandrel/element_type.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace zorv {
namespace gandrel {

class node_detector {
 public:
  node_detector() = default;
  node_detector(const node_detector&) = delete;
  node_detector& operator=(const node_detector&) = delete;
  ~node_detector() = default;

  // Indexes the listed nodes of the position matrix (2 rows or more; x and y are read). The
  // detector shares the matrix (it must not change while the detector is used). Returns 0, -1
  // (detector emptied) when `pos` has fewer than 2 rows or an id is not a column of it, -199
  // when memory runs out (detector emptied).
  int reinit(const dense2D<double>& pos, const dense1D<std::uint32_t>& ids);

  // The listed node closest to node `node` of the position matrix (itself when listed), or
  // NONE when nothing is listed or `node` is not a column.
  std::uint32_t find_closest(std::uint32_t node) const;
  // The listed node closest to the point p.
  std::uint32_t find_closest(const double p[2]) const;

  std::size_t size() const noexcept { return ids_.size(); }

 private:
  std::size_t cell_of(double v, double origin, std::size_t cells) const noexcept;

  dense2D<double> pos_;
  dense1D<std::uint32_t> ids_;           // the listed nodes, in list order
  dense1D<std::uint32_t> cell_offsets_;  // per cell, first entry in cell_entries_
  dense1D<std::uint32_t> cell_entries_;  // list positions, cell after cell, list order within
  double origin_[2] = {0.0, 0.0};
  double cell_size_ = 1.0;
  std::size_t cells_x_ = 0;
  std::size_t cells_y_ = 0;
};

}  // namespace gandrel
}  // namespace zorv
