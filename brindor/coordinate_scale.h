// Scaling of a run's coordinates into the range the meshing works in.
//
// The meshing steps compare areas, squared lengths and metric products with fixed
// thresholds, which hold for domains of ordinary size but underflow or overflow for one
// whose extent is far from 1 (a square of side 1e-125 or 1e300). A run on such a domain
// works on coordinates multiplied by a power of two that brings the extent to [1, 2), with
// the metrics divided by its square, and its results are brought back afterwards. Powers
// of two scale without rounding, so the run sees the same shape and metric field; domains
// of ordinary size are not touched at all.
//
// Metrics so fine that they ask for sizes below 1e-50 of the domain's extent (beyond what
// any node count reaches, and beyond what their products can hold) are brought down to
// that bound, so that the run meets its node limit instead of failing on overflows.
#pragma once

#include <limits>

#include "brindor/mesher.h"
#include "pexum/dense2d.h"

namespace brindor {
namespace detail {

// True when every entry of the record's pos is a finite number.
bool has_finite_coordinates(const mesher::data_type& data) noexcept;

class coordinate_scale {
 public:
  // Chooses the scale from the extent of the record's coordinates (all of them finite).
  explicit coordinate_scale(const mesher::data_type& data) noexcept;

  // The power of two the coordinates are multiplied by; 0 leaves the run unscaled.
  int exponent() const noexcept { return exponent_; }

  // Scales the record's positions and metrics and the settings' uniform metric, and brings
  // metrics beyond the bound down to it. The caller's arrays are not written: the record
  // gets scaled copies. Throws std::bad_alloc when the copies cannot be made (the record
  // unchanged then).
  void apply(mesher::settings_type& settings, mesher::data_type& data);

  // Brings the positions, metrics, areas and box of the record back to the caller's
  // coordinates. The caller's own nodes and metrics that the run left as they were get
  // their given values back exactly, and the given arrays themselves when nothing of them
  // changed.
  void undo(mesher::data_type& data) noexcept;

 private:
  int exponent_ = 0;
  // Largest metric magnitude the run is handed, in its coordinates.
  double metric_bound_ = std::numeric_limits<double>::infinity();
  bool applied_ = false;
  zorv::dense2D<double> caller_pos_;
  zorv::dense2D<double> caller_metrics_;
  // What the run was handed, to tell the entries it left alone.
  zorv::dense2D<double> handed_pos_;
  zorv::dense2D<double> handed_metrics_;
};

}  // namespace detail
}  // namespace brindor
