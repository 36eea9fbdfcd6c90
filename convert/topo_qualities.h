// Topological angle qualities: per node, the angle available there (the sum of the actual
// corner angles of the elements that held it when the records were built) and the sums of
// the ideal corner angles of the elements that hold it, in the current mesh and in a trial
// mesh in which a patch is being replaced. A node is regular when its elements fill the
// available angle with their ideal angles (four quadrangles or six triangles round an
// interior node); the ratio ideal / available, folded to at most 1, measures how regular
// it is.
//
// The ideal angles are pi/2 per quadrangle corner and pi/3 per triangle corner. The records
// are single precision: each change adds sign * angle, formed in double and rounded to
// float, to a float field. A fresh record has the available angle 2 pi (as a float).
//
// `topo_qualities_mgr` is a template over the element kind: durev::face_mix for the mixed
// quad store (four rows, a fourth id of NONE marking a triangle), durev::faceT3 for the
// triangle store. An empty manager means that the topological bonus is off.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "measures/face_kinds.h"
#include "mesh/element_types.h"
#include "mesh/topology.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Ideal corner angles, in double and as the float constants the initialisation adds.
inline constexpr double IDEAL_TRIANGLE_ANGLE = 1.0471975511965976;    // pi/3
inline constexpr double IDEAL_QUADRANGLE_ANGLE = 1.5707963267948966;  // pi/2
inline constexpr float IDEAL_TRIANGLE_ANGLE_F = 1.0471976f;
inline constexpr float IDEAL_QUADRANGLE_ANGLE_F = 1.5707964f;
// Available angle of a fresh record: 2 pi as a float (bits 0x40C90FDB).
inline constexpr float FRESH_AVAILABLE_ANGLE = 6.2831855f;

template <class Face>
struct topo_qualities_mgr {
  static constexpr unsigned ROWS = Face::max_corners;
  zorv::dense1D<topo_quality> records;  // one per node slot

  bool empty() const noexcept { return records.empty(); }
  std::size_t size() const noexcept { return records.size(); }
};

using topo_qualities_Q4 = topo_qualities_mgr<durev::face_mix>;
using topo_qualities_T3 = topo_qualities_mgr<durev::faceT3>;

namespace topo_detail {

constexpr std::uint32_t NONE = 0xFFFFFFFFu;

// Signed corner angle at p from a to b (2 rows), or the unsigned 3-D angle (3 rows).
double corner_angle(const zorv::dense2D<double>& pos, std::uint32_t v, std::uint32_t a, std::uint32_t b) noexcept;

// Adds sign * ideal angle of every corner of every column to the chosen field.
template <class Face, float topo_quality::*Field>
void add_angles(topo_qualities_mgr<Face>& mgr, double sign, const zorv::dense2D<unsigned>& elements) noexcept {
  if (elements.cols() == 0 || elements.rows() < Face::max_corners) return;
  const float tri = static_cast<float>(sign * IDEAL_TRIANGLE_ANGLE);
  const float quad = static_cast<float>(sign * IDEAL_QUADRANGLE_ANGLE);
  for (std::size_t j = 0; j < elements.cols(); ++j) {
    const unsigned* c = elements.col(j);
    const unsigned corners = Face::max_corners;
    const float a = (corners == 4 && c[3] != NONE) ? quad : tri;
    for (unsigned k = 0; k < corners; ++k)
      if (c[k] != NONE) mgr.records[c[k]].*Field += a;
  }
}

// Ratio of an ideal sum to the available angle, folded to at most 1 when asked.
inline double node_ratio(float ideal, float available, bool fold) noexcept {
  const double i = ideal, a = available;
  if (fold && i > a) return a / i;
  return i / a;
}

// Smallest (from 1.0) and mean ratio of the chosen ideal sum over a non-empty node list.
template <class Face, float topo_quality::*Field>
void ratios_min_mean(const topo_qualities_mgr<Face>& mgr, const zorv::dense1D<unsigned>& nodes, double& min,
                     double& mean, bool fold) noexcept {
  double sum = 0.0;
  for (const unsigned v : nodes) {
    const topo_quality& r = mgr.records[v];
    const double x = node_ratio(r.*Field, r.available, fold);
    if (x < min) min = x;
    sum += x;
  }
  mean = sum / static_cast<double>(nodes.size());
}

}  // namespace topo_detail

// Builds the records from the live elements (colour below FREE_SLOT, within the colour
// list): available = sum of the actual corner angles, current = sum of the ideal ones.
// 1 on success; 0 when the records cannot be sized (the manager is then partly filled).
// An empty connectivity leaves the manager empty.
int init_topo_qualities_Q4(topo_qualities_Q4& mgr, const zorv::dense2D<double>& pos,
                           const zorv::dense2D<unsigned>& connectivity, const zorv::dense1D<unsigned>& colors);
int init_topo_qualities_T3(topo_qualities_T3& mgr, const zorv::dense2D<double>& pos,
                           const zorv::dense2D<unsigned>& connectivity, const zorv::dense1D<unsigned>& colors);

// current[v] (or trial[v]) += sign * ideal angle for every corner v of every column.
inline void add_current_angles_Q4(topo_qualities_Q4& mgr, double sign, const zorv::dense2D<unsigned>& elements) noexcept {
  topo_detail::add_angles<durev::face_mix, &topo_quality::current>(mgr, sign, elements);
}
inline void add_current_angles_T3(topo_qualities_T3& mgr, double sign, const zorv::dense2D<unsigned>& elements) noexcept {
  topo_detail::add_angles<durev::faceT3, &topo_quality::current>(mgr, sign, elements);
}
inline void add_trial_angles_Q4(topo_qualities_Q4& mgr, double sign, const zorv::dense2D<unsigned>& elements) noexcept {
  topo_detail::add_angles<durev::face_mix, &topo_quality::trial>(mgr, sign, elements);
}
inline void add_trial_angles_T3(topo_qualities_T3& mgr, double sign, const zorv::dense2D<unsigned>& elements) noexcept {
  topo_detail::add_angles<durev::faceT3, &topo_quality::trial>(mgr, sign, elements);
}

// Smallest (from 1.0) and mean of the node ratios of the trial mesh in which `old_elements`
// are replaced by `new_elements`, over the listed nodes (trial = current there first; other
// nodes of the old elements receive trial changes that are not read). An empty list gives
// min 1 and mean 1. Every listed node must have a record.
template <class Face>
void topo_quality_of_change(topo_qualities_mgr<Face>& mgr, const zorv::dense2D<unsigned>& old_elements,
                            const zorv::dense2D<unsigned>& new_elements, const zorv::dense1D<unsigned>& nodes,
                            double& min, double& mean, bool fold) noexcept {
  min = 1.0;
  mean = 0.0;
  if (nodes.empty()) {
    mean = 1.0;
    return;
  }
  for (const unsigned v : nodes) mgr.records[v].trial = mgr.records[v].current;
  topo_detail::add_angles<Face, &topo_quality::trial>(mgr, +1.0, new_elements);
  topo_detail::add_angles<Face, &topo_quality::trial>(mgr, -1.0, old_elements);
  topo_detail::ratios_min_mean<Face, &topo_quality::trial>(mgr, nodes, min, mean, fold);
}
inline void topo_quality_of_change_Q4(topo_qualities_Q4& mgr, const zorv::dense2D<unsigned>& old_elements,
                                      const zorv::dense2D<unsigned>& new_elements,
                                      const zorv::dense1D<unsigned>& nodes, double& min, double& mean,
                                      bool fold) noexcept {
  topo_quality_of_change(mgr, old_elements, new_elements, nodes, min, mean, fold);
}
inline void topo_quality_of_change_T3(topo_qualities_T3& mgr, const zorv::dense2D<unsigned>& old_elements,
                                      const zorv::dense2D<unsigned>& new_elements,
                                      const zorv::dense1D<unsigned>& nodes, double& min, double& mean,
                                      bool fold) noexcept {
  topo_quality_of_change(mgr, old_elements, new_elements, nodes, min, mean, fold);
}

// Smallest (from 1.0) and mean node ratio of the current mesh over the listed nodes; an
// empty list gives min 1 and mean 1.
template <class Face>
void topo_qualities_min_mean(const topo_qualities_mgr<Face>& mgr, const zorv::dense1D<unsigned>& nodes, double& min,
                             double& mean, bool fold) noexcept {
  min = 1.0;
  mean = 0.0;
  if (nodes.empty()) {
    mean = 1.0;
    return;
  }
  topo_detail::ratios_min_mean<Face, &topo_quality::current>(mgr, nodes, min, mean, fold);
}

// Gives node v a fresh record (available 2 pi, sums 0), growing the records to v + 1 (room
// for the smallest power of two above v + 1) when needed. Nothing for an empty manager, nor
// when the growth fails (the record is then left unset).
template <class Face>
void reset_topo_node(topo_qualities_mgr<Face>& mgr, std::uint32_t v) noexcept {
  if (mgr.empty()) return;
  const std::size_t n = static_cast<std::size_t>(v) + 1;
  if (v >= mgr.records.size()) {
    std::size_t room = 1;
    while (room <= n) room <<= 1;  // 2^(floor(log2(v + 1)) + 1)
    if (!mgr.records.reserve(room, 1)) return;
    if (!mgr.records.resize(n, topo_quality{0.0f, 0.0f, 0.0f})) return;
  }
  mgr.records[v] = topo_quality{FRESH_AVAILABLE_ANGLE, 0.0f, 0.0f};
}

// Moves the current sums from the old elements to the new ones (nothing for an empty
// manager).
template <class Face>
void replace_topo_elements(topo_qualities_mgr<Face>& mgr, const zorv::dense2D<unsigned>& old_elements,
                           const zorv::dense2D<unsigned>& new_elements) noexcept {
  if (mgr.empty()) return;
  topo_detail::add_angles<Face, &topo_quality::current>(mgr, -1.0, old_elements);
  topo_detail::add_angles<Face, &topo_quality::current>(mgr, +1.0, new_elements);
}

}  // namespace brindor
