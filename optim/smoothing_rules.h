// Rules shared by node smoothing and element moves: the position that one element
// proposes for one of its nodes, the star of a moving node (the fan of triangles (n, a, b)
// of its ball, a quadrangle's corner opposite n left out) through which the node's metric
// travels with it, and the metric ratio that shortens the steps where the metric varies.
//
// Method of the proposals: in a quadrangle (n, a, o, b) each of the two far sides a-o and
// o-b raises, at its near end, a normal of the length that has, in that end's metric, the
// metric length of the side; the proposal is the mean of the two normal tips (for a unit
// square in the identity metric it is the node itself). In a triangle (n, a, b) the
// proposal lies on the normal through the midpoint of a-b at the height of an equilateral
// triangle in the mean of the three metrics. With a blend exponent t < 1 the normal
// lengths are blended with the lengths of metric length 1.
//
// Method of the star: the first trial point of a search is located in a star triangle
// (n, a, b); the ray from n through it leaves the star at a point of a-b, whose metric is
// interpolated between those of b and a; the metric at fraction x of the way from n to
// that exit point is then read from the simultaneous reduction of n's metric and the exit
// metric.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "measures/metric_algebra.h"
#include "pexum/dense2d.h"

namespace brindor {

// The star of one moving node.
struct node_star {
  std::vector<std::array<std::uint32_t, 3>> triangles;  // (n, a, b) in ball order
  static constexpr std::uint32_t UNSET = 0xFFFFFFFFu;
  std::uint32_t centre = UNSET;
  metric centre_metric;
  metric_reduction reduction{};
  double s = 0.0;      // fraction of the way to the exit point at the first trial point
  bool valid = false;  // the reduction is usable

  node_star() { triangles.reserve(64); }
  // Back to the unset state for node n with metric m (triangles emptied).
  void reset(std::uint32_t n, const metric& m) noexcept;
};

// Appends the star triangle of node n in the element with node ids v (cnt corners: 3 or 4).
// n must be one of them.
void add_star_triangle(node_star& star, std::uint32_t n, const std::uint32_t* v, unsigned cnt);

// The lookup made at the first trial of a search: locates P (with n at its unmoved
// position) in the star triangles in order and sets s, the reduction and `valid`. False
// when no star triangle holds P (the search ends).
bool star_lookup(node_star& star, const zorv::dense2D<double>& pos, const zorv::dense2D<double>& metrics,
                 const double P[2]) noexcept;

// The metric at fraction alpha * s of the way to the exit point; false when the star is not
// valid, the point lies beyond the star or the interpolation fails.
bool star_metric(const node_star& star, double alpha, metric& out) noexcept;

// The position that the quadrangle v proposes for its node at local index i, whose metric is
// m0 (t: blend exponent).
void ideal_node_position_Q4(const zorv::dense2D<double>& pos, const std::uint32_t* v,
                            const zorv::dense2D<double>& metrics, double t, unsigned i, const metric& m0,
                            double out[2]) noexcept;
// The same for the triangle v.
void ideal_node_position_T3(const zorv::dense2D<double>& pos, const std::uint32_t* v,
                            const zorv::dense2D<double>& metrics, double t, unsigned i, const metric& m0,
                            double out[2]) noexcept;

// sqrt(max(1, r11, r22)) with r11 and r22 the ratios, larger over smaller, of the m11 and
// m22 entries of the metric columns i and j; a ratio without a positive finite value is 1.
double metric_variation(const zorv::dense2D<double>& metrics, std::uint32_t i, std::uint32_t j) noexcept;

// The local index of n among the cnt ids of v, or cnt when it is not there.
inline unsigned local_index(const std::uint32_t* v, unsigned cnt, std::uint32_t n) noexcept {
  unsigned i = 0;
  while (i < cnt && v[i] != n) ++i;
  return i;
}

// Weight of an element's proposal: 1/q^2 of its stored quality, 1e6 at or below 0.001 (and
// for NaN).
inline double proposal_weight(double q) noexcept { return q > 0.001 ? 1.0 / (q * q) : 1000000.0; }

// A NaN quality counts as 0 wherever a minimum is taken.
inline double nan_as_zero(double q) noexcept { return q != q ? 0.0 : q; }

// True when a displacement of length d is too short to move, against the RMS edge length.
inline bool is_still(double d, double h_mean) noexcept { return !(d >= 1e-12 * h_mean); }

// The step of a search: the displacement of length d (already capped to h_mean) is scaled by
// f = max(min(cap h_min / d, qmin) / rho, min_fraction); the search makes at most
// min(rint(2 / f), max_trials) trials and carries the metric through the star when the
// trials can travel far through a varying metric (N f d (rho - 1) > 0.05 h_mean).
struct step_rule {
  double cap;
  double min_fraction;
  double max_trials;
};
struct search_steps {
  double fraction;
  std::uint64_t trials;
  bool use_star;
};
search_steps search_steps_for(const step_rule& rule, double h_min, double h_mean, double d, double qmin,
                              double rho) noexcept;

// The growth of alpha after a trial that raised best from `best` to q: 1.5 when the gain ratio
// grew past the previous one, else 1.0 after the first trial and 0.5 after later ones.
inline double alpha_growth(double q, double best, double previous_ratio, bool first) noexcept {
  return q > best * previous_ratio ? 1.5 : (first ? 1.0 : 0.5);
}

// A shape quality at or below which an element makes a trial unable to beat `best`, the
// trial's value being the worst shape quality q of its elements, or for t < 1 its blend
// s^(1-t) q^t with a size quality s <= 1: best itself, or just below best^(1/t).
double gain_cut(double best, double t) noexcept;

// Ratio of a best value over a reference: 1.0 when best does not exceed it, +infinity for an
// improvement from a reference at or below 0 (an inverted or degenerate ball made valid).
double improvement_ratio(double best, double reference) noexcept;

}  // namespace brindor
