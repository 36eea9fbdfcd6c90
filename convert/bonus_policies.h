// The bonus policies that multiply every gain of the converter and of the optimisers' local
// operations: what the mesh should become besides well shaped.
//
// - `bonus_tq` weights the change of the triangle and quadrangle counts through two tables
//   of powers (a lookup at the change d of the count, clamped to the table's width);
// - `bonus_topo` weights the change of the node ratios of the topological angle records
//   (topo_qualities.h): (mean_new / mean_old)^e_mean (min_new / min_old)^e_min;
// - `bonus_constraint_rate` weights the change of the largest share of hard nodes in an
//   element: base^(rate_new - rate_old);
// - `bonus_prod3` multiplies the three.
//
// Each policy answers the bonus of a change (an old patch replaced by a new one, both as
// element connectivities) and the bonus of a patch against references taken beforehand from
// another patch (`set_bonus_reference_*`). Counting: with 3 rows every column is a
// triangle; with 4 rows a column whose fourth id is NONE is a triangle and the others are
// quadrangles; another row count has no triangle.
//
// A weight switches its factor off when it is exactly neutral (a rate base of 1.0, both
// exponents 0, an empty angle manager); the tests are "neither smaller nor larger", so a
// NaN weight also counts as off.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>

#include "convert/topo_qualities.h"
#include "measures/face_kinds.h"
#include "mesh/hard_entity_marker.h"
#include "mesh/topology.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// A table of powers over the count changes d = -8 .. 8.
struct power_table {
  static constexpr std::int64_t MAX_WIDTH = 8;
  static constexpr std::size_t ENTRIES = 2 * MAX_WIDTH + 1;

  std::uint64_t width = 0;      // the largest |d| the table distinguishes (0: neutral)
  std::uint64_t reference = 0;  // the count a patch is compared with by bonus_tq_value
  double entries[ENTRIES] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};

  // The entry at d clamped to [-width, width] (the width itself taken at most MAX_WIDTH,
  // so a wider table never reads past its entries).
  double at(std::int64_t d) const noexcept {
    const std::int64_t w = width < std::uint64_t(MAX_WIDTH) ? static_cast<std::int64_t>(width) : MAX_WIDTH;
    if (d > w) d = w;
    if (d < -w) d = -w;
    return entries[static_cast<std::size_t>(d + MAX_WIDTH)];
  }
};

// Fills the table for base b and width n: the entry at d is r^min(d, n) with r = b^(1/n),
// formed by repeated products, the entry at -d its inverse, the entry at 0 one; reference 0.
// n = 0 gives the neutral table. A width above 8 keeps r = b^(1/n) but is stored as 8, the
// largest change the entries hold.
void init_power_table(power_table& table, double base, std::uint64_t n) noexcept;

// Triangles and quadrangles of a connectivity.
struct element_counts_tq {
  std::uint64_t triangles = 0;
  std::uint64_t quadrangles = 0;
};
inline element_counts_tq count_triangles_quadrangles(const zorv::dense2D<unsigned>& elements) noexcept {
  element_counts_tq c;
  const std::size_t n = elements.cols();
  if (elements.rows() == 3) {
    c.triangles = n;
  } else if (elements.rows() == 4) {
    for (std::size_t j = 0; j < n; ++j)
      if (elements.col(j)[3] == durev::NO_NODE) ++c.triangles;
  }
  c.quadrangles = n - c.triangles;
  return c;
}

// The count bonus: T1 weighs the triangle count, T2 the quadrangle count.
struct bonus_tq {
  power_table T1;
  power_table T2;

  explicit bonus_tq(double base1 = 1.0, double base2 = 1.0, std::uint64_t width1 = 0, std::uint64_t width2 = 0) noexcept {
    init_power_table(T1, base1, width1);
    init_power_table(T2, base2, width2);
  }
};

// T1 at t - reference1 times T2 at q - reference2 (each clamped to its width).
inline double bonus_tq_value(const bonus_tq& b, std::uint64_t t, std::uint64_t q) noexcept {
  return b.T1.at(static_cast<std::int64_t>(t - b.T1.reference)) *
         b.T2.at(static_cast<std::int64_t>(q - b.T2.reference));
}
inline double bonus_tq_of_mesh(const bonus_tq& b, const zorv::dense2D<unsigned>& elements) noexcept {
  const element_counts_tq c = count_triangles_quadrangles(elements);
  return bonus_tq_value(b, c.triangles, c.quadrangles);
}
// T1 at t_new - t_old times T2 at q_new - q_old; the references are not used.
inline double bonus_tq_of_change(const bonus_tq& b, const zorv::dense2D<unsigned>& old_elements,
                                 const zorv::dense2D<unsigned>& new_elements) noexcept {
  const element_counts_tq o = count_triangles_quadrangles(old_elements);
  const element_counts_tq n = count_triangles_quadrangles(new_elements);
  return b.T1.at(static_cast<std::int64_t>(n.triangles - o.triangles)) *
         b.T2.at(static_cast<std::int64_t>(n.quadrangles - o.quadrangles));
}
inline void set_bonus_tq_reference(bonus_tq& b, const zorv::dense2D<unsigned>& patch) noexcept {
  const element_counts_tq c = count_triangles_quadrangles(patch);
  b.T1.reference = c.triangles;
  b.T2.reference = c.quadrangles;
}

// True when a weight is exactly the neutral value (a NaN counts as neutral).
inline bool is_neutral_weight(double value, double neutral) noexcept { return !(value < neutral || value > neutral); }

// The topological bonus over an angle manager.
template <class Face>
struct bonus_topo {
  static constexpr unsigned ROWS = Face::max_corners;

  topo_qualities_mgr<Face>& mgr;
  double e_min = 0.0;            // exponent on the minimum ratio
  double e_mean = 0.0;           // exponent on the mean ratio
  double reference_min = 1.0;
  double reference_mean = 1.0;
  zorv::dense2D<unsigned> reference_patch;  // a deep copy
  zorv::dense1D<unsigned> nodes;            // scratch

  explicit bonus_topo(topo_qualities_mgr<Face>& m) noexcept : mgr(m) {}

  bool off() const noexcept { return mgr.empty() || (is_neutral_weight(e_min, 0.0) && is_neutral_weight(e_mean, 0.0)); }
};

namespace bonus_detail {
// The sorted unique node ids of a connectivity of Face's row count.
template <class Face>
void unique_nodes(const zorv::dense2D<unsigned>& elements, zorv::dense1D<unsigned>& nodes) {
  if constexpr (Face::max_corners == 4)
    unique_nodes_mixed(elements, nodes);
  else
    unique_nodes_T3(elements, nodes);
}
inline double topo_factor(double mean, double mean_ref, double min, double min_ref, double e_mean, double e_min) noexcept {
  return std::pow(mean / mean_ref, e_mean) * std::pow(min / min_ref, e_min);
}
}  // namespace bonus_detail

// The topological factor of replacing old by new: node ratios (folded) over the old
// patch's nodes in the current mesh against those over the new patch's nodes (the old
// patch's when new is empty) in the trial mesh. 1.0 when the bonus is off.
template <class Face>
double bonus_topo_of_change(bonus_topo<Face>& b, const zorv::dense2D<unsigned>& old_elements,
                            const zorv::dense2D<unsigned>& new_elements) {
  if (b.off()) return 1.0;
  bonus_detail::unique_nodes<Face>(old_elements, b.nodes);
  double min_old = 1.0, mean_old = 1.0;
  topo_qualities_min_mean(b.mgr, b.nodes, min_old, mean_old, true);
  if (new_elements.cols() > 0) bonus_detail::unique_nodes<Face>(new_elements, b.nodes);
  double min_new = 1.0, mean_new = 1.0;
  topo_quality_of_change(b.mgr, old_elements, new_elements, b.nodes, min_new, mean_new, true);
  return bonus_detail::topo_factor(mean_new, mean_old, min_new, min_old, b.e_mean, b.e_min);
}

// Largest share of hard nodes in one element: count / 4.0 for a quadrangle, / 3.0 for a
// triangle (4-row form); count * 0.3333333333333333 (3-row form). 0.0 for no column. An id
// beyond the marker counts as not hard.
double constraint_rate_Q4(const hard_entity_marker& hard, const zorv::dense2D<unsigned>& elements) noexcept;
double constraint_rate_T3(const hard_entity_marker& hard, const zorv::dense2D<unsigned>& elements) noexcept;

// The constraint-rate bonus over an engine's hard nodes.
template <class Engine>
struct bonus_constraint_rate {
  const Engine& engine;
  double base = 1.0;  // 1.0: off
  double reference_rate = 0.0;

  explicit bonus_constraint_rate(const Engine& e) noexcept : engine(e) {}
  bool off() const noexcept { return is_neutral_weight(base, 1.0); }
};

// The product of the three.
template <class Face, class Engine>
struct bonus_prod3 {
  using face_type = Face;
  bonus_tq& tq;
  bonus_topo<Face>& topo;
  bonus_constraint_rate<Engine>& rate;

  bonus_prod3(bonus_tq& t, bonus_topo<Face>& p, bonus_constraint_rate<Engine>& r) noexcept : tq(t), topo(p), rate(r) {}
};

// An upper bound of the product bonus from the bound `count_bound` of its count term: times
// (1 / reference)^exponent for both topological terms (best ratios 1), times the rate base
// to the power (1 for a base of at least 1, else 0) minus the reference rate.
template <class Topo, class Rate>
double bonus_bound_from(double count_bound, const Topo& topo, const Rate& rate) {
  double bound = count_bound;
  if (!topo.off())
    bound *= std::pow(1.0 / topo.reference_min, topo.e_min) * std::pow(1.0 / topo.reference_mean, topo.e_mean);
  if (!rate.off()) bound *= std::pow(rate.base, (rate.base >= 1.0 ? 1.0 : 0.0) - rate.reference_rate);
  return bound;
}

// The same bound without its count term: the bonus of a 4-row patch relative to the
// references is at most bonus_tq_of_mesh(b.tq, patch) times this.
template <class Face, class Engine>
double bonus_bound_factor(const bonus_prod3<Face, Engine>& b) {
  return bonus_bound_from(1.0, b.topo, b.rate);
}

// f_topo * f_tq of the change, times base^(rate(new) - rate(old)) when the base is not 1.
template <class Face, class Engine>
double bonus_prod3_of_change(bonus_prod3<Face, Engine>& b, const zorv::dense2D<unsigned>& old_elements,
                             const zorv::dense2D<unsigned>& new_elements) {
  const double f_topo = bonus_topo_of_change(b.topo, old_elements, new_elements);
  const double f_tq = bonus_tq_of_change(b.tq, old_elements, new_elements);
  if (b.rate.off()) return f_topo * f_tq;
  const hard_entity_marker& hard = b.rate.engine.hard_marks;
  return f_topo * f_tq * std::pow(b.rate.base, constraint_rate_Q4(hard, new_elements) - constraint_rate_Q4(hard, old_elements));
}

namespace bonus_detail {
// The topological factor of a patch against the reference patch.
template <class Face>
double topo_of_mesh(bonus_topo<Face>& t, const zorv::dense2D<unsigned>& patch) {
  if (t.off()) return 1.0;
  if (patch.cols() > 0) unique_nodes<Face>(patch, t.nodes);
  double min = 1.0, mean = 1.0;
  topo_quality_of_change(t.mgr, t.reference_patch, patch, t.nodes, min, mean, true);
  return topo_factor(mean, t.reference_mean, min, t.reference_min, t.e_mean, t.e_min);
}
// The topological references of a patch.
template <class Face>
void set_topo_reference(bonus_topo<Face>& t, const zorv::dense2D<unsigned>& patch) {
  if (t.off()) return;
  // The reference is the policy's own deep copy; its storage is kept from call to call.
  zorv::dense2D<unsigned>& r = t.reference_patch;
  if (&r != &patch) {
    if (!r.resize(patch.rows(), patch.cols())) throw std::bad_alloc();
    for (std::size_t j = 0; j < patch.cols(); ++j) std::copy_n(patch.col(j), patch.rows(), r.col(j));
  }
  unique_nodes<Face>(patch, t.nodes);
  topo_qualities_min_mean(t.mgr, t.nodes, t.reference_min, t.reference_mean, true);
}
}  // namespace bonus_detail

// The bonus of a 4-row patch relative to the references.
template <class Engine>
double bonus_prod3_of_mesh_Q4(bonus_prod3<durev::face_mix, Engine>& b, const zorv::dense2D<unsigned>& patch) {
  const double f_topo = bonus_detail::topo_of_mesh(b.topo, patch);
  const double f = bonus_tq_of_mesh(b.tq, patch) * f_topo;
  if (b.rate.off()) return f;
  return f * std::pow(b.rate.base, constraint_rate_Q4(b.rate.engine.hard_marks, patch) - b.rate.reference_rate);
}

// The bonus of a 3-row patch relative to the references (the triangle table alone).
template <class Engine>
double bonus_prod3_of_mesh_T3(bonus_prod3<durev::faceT3, Engine>& b, const zorv::dense2D<unsigned>& patch) {
  const double f_tq = b.tq.T1.at(static_cast<std::int64_t>(patch.cols() - b.tq.T1.reference));
  const double f = f_tq * bonus_detail::topo_of_mesh(b.topo, patch);
  if (b.rate.off()) return f;
  return f * std::pow(b.rate.base, constraint_rate_T3(b.rate.engine.hard_marks, patch) - b.rate.reference_rate);
}

// The references of the three factors from a patch. Throws std::bad_alloc when the
// reference copy cannot be made.
template <class Engine>
void set_bonus_reference_Q4(bonus_prod3<durev::face_mix, Engine>& b, const zorv::dense2D<unsigned>& patch) {
  set_bonus_tq_reference(b.tq, patch);
  bonus_detail::set_topo_reference(b.topo, patch);
  if (!b.rate.off()) b.rate.reference_rate = constraint_rate_Q4(b.rate.engine.hard_marks, patch);
}
// The triangle side: reference1 = the column count, the quadrangle reference unchanged.
template <class Engine>
void set_bonus_reference_T3(bonus_prod3<durev::faceT3, Engine>& b, const zorv::dense2D<unsigned>& patch) {
  b.tq.T1.reference = patch.cols();
  bonus_detail::set_topo_reference(b.topo, patch);
  if (!b.rate.off()) b.rate.reference_rate = constraint_rate_T3(b.rate.engine.hard_marks, patch);
}

// Gives node v a fresh angle record in the manager behind the bonus.
template <class Face, class Engine>
void reset_topo_node(bonus_prod3<Face, Engine>& b, std::uint32_t v) noexcept {
  reset_topo_node(b.topo.mgr, v);
}
// Moves the current angle sums from the old elements to the new ones.
template <class Engine>
void replace_topo_elements_Q4(bonus_prod3<durev::face_mix, Engine>& b, const zorv::dense2D<unsigned>& old_elements,
                              const zorv::dense2D<unsigned>& new_elements) noexcept {
  replace_topo_elements(b.topo.mgr, old_elements, new_elements);
}
template <class Engine>
void replace_topo_elements_T3(bonus_prod3<durev::faceT3, Engine>& b, const zorv::dense2D<unsigned>& old_elements,
                              const zorv::dense2D<unsigned>& new_elements) noexcept {
  replace_topo_elements(b.topo.mgr, old_elements, new_elements);
}

}  // namespace brindor
