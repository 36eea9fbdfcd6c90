// Shape quality kernels, the anisotropic measure over face kinds and the mesh-wide figures.
#include "measures/shape_quality.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "measures/element_geometry.h"
#include "measures/shape_kernels.h"

namespace brindor {

namespace {

using shape_kernels::clamp_quality;
using shape_kernels::TWO_SQRT3;

// For the unit square the smallest corner cross product is 1, the diagonal sqrt(2) and the
// perimeter 4, so q = 4 sqrt(2) * 1 / (sqrt(2) * 4) = 1.
constexpr double FOUR_SQRT2 = 5.656854249492381;  // makes the square 1

inline double triangle_kernel(double ax, double ay, double bx, double by) noexcept {
  return shape_kernels::triangle_quality(ax, ay, bx, by);
}

inline double quad_kernel(const double* pts, const std::uint32_t* idx) noexcept {
  const double* p[4] = {pts + 2 * std::size_t(idx[0]), pts + 2 * std::size_t(idx[1]),
                        pts + 2 * std::size_t(idx[2]), pts + 2 * std::size_t(idx[3])};
  double ex[4], ey[4], len[4];
  for (int i = 0; i < 4; ++i) {
    const double* a = p[i];
    // The mask wraps the index, so edge 3 runs from corner 3 back to corner 0.
    const double* b = p[(i + 1) & 3];
    ex[i] = b[0] - a[0];
    ey[i] = b[1] - a[1];
    len[i] = std::sqrt(ex[i] * ex[i] + ey[i] * ey[i]);
  }
  // Corner i lies between the incoming edge i - 1 and the outgoing edge i, so corner 0 pairs edges
  // 3 and 0 and has to be taken outside the loop. Taking the minimum lets one reflex corner turn
  // the whole value negative, however good the other three are.
  double cmin = ex[3] * ey[0] - ey[3] * ex[0];
  for (int i = 1; i < 4; ++i) cmin = std::min(cmin, ex[i - 1] * ey[i] - ey[i - 1] * ex[i]);
  // The longest edge is needed beside the diagonals because it can exceed both: corners (0,0),
  // (10,0), (5.1,1), (4.9,1) have an edge of 10 and diagonals of about 5.2.
  const double emax = std::max(std::max(len[0], len[1]), std::max(len[2], len[3]));
  const double d0x = p[2][0] - p[0][0], d0y = p[2][1] - p[0][1];
  const double d1x = p[3][0] - p[1][0], d1y = p[3][1] - p[1][1];
  const double dmax = std::max(std::sqrt(d0x * d0x + d0y * d0y), std::sqrt(d1x * d1x + d1y * d1y));
  // std::min and std::max may drop a NaN operand, but this sum keeps it. d is then NaN, the test d
  // > 0.0 below fails and the quality becomes 0. Four coinciding points give d = 0 and end in the
  // same branch.
  const double perimeter = (len[0] + len[1]) + (len[2] + len[3]);
  const double d = std::max(dmax, emax) * perimeter;
  const double q = d > 0.0 ? FOUR_SQRT2 * cmin / d : 0.0;
  return clamp_quality(q);
}

// Upper factor of (m11, m12, m22) into f; true when it exists with r11 > 0 and r22 > 0
// and finite entries.
inline bool usable_factor(double m11, double m12, double m22, double* f) noexcept {
  const double m[3] = {m11, m12, m22};
  return upper_metric_factor(m, f);
}

// Factors every corner's metric.
struct factor_every_corner {
  bool operator()(unsigned, const double* m, double* f) const noexcept { return usable_factor(m[0], m[1], m[2], f); }
};

// Takes the first corner's factor from a record, factors the others.
struct factor_given_first {
  // Held by reference, so the record has to outlive the evaluation that uses this functor.
  const metric_factor_T3& first;
  bool operator()(unsigned i, const double* m, double* f) const noexcept {
    if (i != 0) return usable_factor(m[0], m[1], m[2], f);
    // The entries are copied whether or not the record is usable; the returned flag decides if
    // aniso_quality applies them.
    for (int j = 0; j < 3; ++j) f[j] = first.r[j];
    return first.usable;
  }
};

// True when the metrics (m11, m12, m22) at a and b have the same bits.
inline bool same_bits(const double* a, const double* b) noexcept { return std::memcmp(a, b, 3 * sizeof(double)) == 0; }

// Isotropic value of the element at its transformed corners.
template <unsigned S>
inline double corner_quality(const double (&tr)[S][2], const std::uint32_t (&order)[S], unsigned n) noexcept {
  if (n == 3) {
    // order[2] is the last corner, and the differences are the two edges leaving it towards
    // corners 0 and 1. Their cross product is positive for a counter-clockwise triangle, which
    // fixes the sign of the result.
    const double* c2 = tr[order[2]];
    return triangle_kernel(tr[order[0]][0] - c2[0], tr[order[0]][1] - c2[1], tr[order[1]][0] - c2[0],
                           tr[order[1]][1] - c2[1]);
  }
  // The rows of tr are contiguous (x, y) pairs, so they serve as packed points with order as their
  // indices.
  return quad_kernel(&tr[0][0], order);
}

// Takes every corner's factor from records.
struct factor_given_all {
  const metric_factor_T3* corners;
  bool operator()(unsigned i, const double*, double* f) const noexcept {
    for (int j = 0; j < 3; ++j) f[j] = corners[i].r[j];
    return corners[i].usable;
  }
};

// The anisotropic evaluation shared by every variant. S is the record's corner slot count,
// n the corners of this element; point(i) gives corner i's (x, y), metric(i) its
// (m11, m12, m22).
template <unsigned S, class PointAt, class MetricAt, class FactorAt = factor_every_corner>
double aniso_quality(std::uint32_t (&order)[S], double (&factor)[3], double (&vec)[S][2],
                     double (&tr)[S][2], unsigned n, PointAt point, MetricAt metric_of,
                     FactorAt factor_at = FactorAt{}, bool* cube_kept = nullptr) noexcept {
  for (unsigned i = 0; i < S; ++i) order[i] = i < n ? i : durev::NO_NODE;
  // Quality depends on coordinate differences alone, so the corners are taken relative to the last
  // one. This needs n >= 1, and point and metric_of are not called for slots past n - 1, where an
  // id may be NO_NODE.
  const double* last = point(n - 1);
  for (unsigned i = 0; i < S; ++i) {
    if (i + 1 < n) {
      const double* pi = point(i);
      vec[i][0] = pi[0] - last[0];
      vec[i][1] = pi[1] - last[1];
    } else {
      vec[i][0] = 0.0;
      vec[i][1] = 0.0;
    }
  }

  // hi and lo start at the opposite ends of the clamped range [-1, 1], so the first corner value
  // replaces both. k counts the corners that entered the product, which can be fewer than n.
  double product = 1.0, hi = -1.0, lo = 1.0;
  unsigned k = 0;
  // A corner whose metric has the same bits as the last factored corner's maps the element
  // by the same factor: its value is that corner's, taken without measuring again.
  const double* last_metric = nullptr;
  double last_q = 0.0;
  for (unsigned i = 0; i < n; ++i) {
    if (product == 0.0) return 0.0;
    const double* m = metric_of(i);
    double q;
    // last_metric is set only after a successful factorization, so a corner that cannot be
    // factored in between leaves the pair last_metric and last_q valid. With one uniform metric
    // the element is measured once and the value enters the product n times.
    if (last_metric != nullptr && same_bits(m, last_metric)) {
      q = last_q;
    } else if (factor_at(i, m, factor)) {
      // Applies the upper factor: x' = r11 x + r12 y and y' = r22 y. The metric (4, 0, 1) has the
      // factor (2, 0, 1), so the edge (1, 0) becomes (2, 0), its metric length. As r11 and r22 are
      // positive the map keeps the orientation, and so the sign of the quality.
      const double r11 = factor[0], r12 = factor[1], r22 = factor[2];
      for (unsigned j = 0; j < S; ++j) {
        if (j + 1 < n) {
          tr[j][0] = r11 * vec[j][0] + r12 * vec[j][1];
          tr[j][1] = r22 * vec[j][1];
        } else {
          tr[j][0] = 0.0;
          tr[j][1] = 0.0;
        }
      }
      q = corner_quality(tr, order, n);
      last_metric = m;
      last_q = q;
    } else {
      // Without a usable factor the untransformed vectors are put in place, so that corner_quality
      // measures the plain Euclidean shape.
      for (unsigned j = 0; j < S; ++j) {
        tr[j][0] = vec[j][0];
        tr[j][1] = vec[j][1];
      }
      // k is 0 here only at corner 0, since that corner is measured in either branch. If no corner
      // has a usable metric, corner 0 gives the isotropic value, the others are skipped, and that
      // value is returned as it is through k <= 1.
      if (k > 0) continue;  // only a first corner stands in with an isotropic evaluation
      q = corner_quality(tr, order, n);
    }
    product = product * q;
    hi = std::max(q, hi);
    ++k;
    lo = std::min(q, lo);
    // hi and lo must both include q before this test. The product of the extremes is positive only
    // if the values so far share one sign and none is zero; otherwise the product is set to 0,
    // which ends the loop at its next turn or returns 0 after it.
    if (!(hi * lo > 0.0)) product = 0.0;
  }
  if (product == 0.0) return 0.0;
  // An even number of negative corner values multiplies to a positive product, so the sign is put
  // back here. Four corners of -0.5 give 0.0625, which becomes -0.0625.
  if (hi < 0.0 && product > 0.0) product = -product;
  if (k <= 1) return product;
  const bool negative = lo < 0.0;
  // The root is taken of the magnitude and the sign restored on return: -0.0625 becomes 0.0625,
  // its fourth root is 0.5 and the result is -0.5.
  if (negative) product = -product;
  // A caller that takes the cube root itself, later, gets the cube of a positive quality.
  if (k == 3 && !negative && cube_kept != nullptr) {
    *cube_kept = true;
    // A triangle with a skipped corner has k = 2 and does not come here: its square root is taken
    // below and the flag stays as the caller set it.
    return product;
  }
  // The degree is k, the number of corners measured, not n; dividing by n would pull the mean of
  // an element with skipped corners towards 1. For k = 4 the two square roots take 0.0625 to 0.25
  // and then to 0.5.
  double root;
  if (k == 2)
    root = std::sqrt(product);
  else if (k == 4)
    root = std::sqrt(std::sqrt(product));
  else
    root = std::pow(product, 1.0 / static_cast<double>(k));
  return negative ? -root : root;
}

// Reads columns through base pointer and leading dimension without a bounds check, so the first n
// ids must be valid columns of both matrices. The coordinates must be in the first two rows of
// pos, and m11, m12, m22 in the first three rows of metrics.
template <class Record>
inline double aniso_by_ids(Record& r, const zorv::dense2D<double>& pos, const zorv::dense2D<double>& metrics,
                           const std::uint32_t* ids, unsigned n) noexcept {
  const double* pbase = pos.data();
  const std::size_t pld = pos.ld();
  const double* mbase = metrics.data();
  const std::size_t mld = metrics.ld();
  return aniso_quality(
      r.order, r.factor, r.vectors, r.transformed, n,
      [&](unsigned i) { return pbase + pld * ids[i]; },
      [&](unsigned i) { return mbase + mld * ids[i]; });
}

// Shared loop of the two refresh functions; evaluate supplies the measure for one connectivity
// column. The returned minimum starts at 1.0, so a mesh whose slots are all skipped reports 1.0.
template <class Record, class Evaluate>
double refresh(Record& record, const zorv::dense2D<std::uint32_t>& connectivity,
               const zorv::dense1D<std::uint32_t>& colors, zorv::dense1D<double>& qualities,
               bool coloured_only, Evaluate evaluate) noexcept {
  assert(connectivity.cols() == 0 || connectivity.rows() >= Record::corner_slots);
  const std::size_t slots = connectivity.cols();
  // A failed resize is reported as quality 0.0, the same result as a non-finite value, so a caller
  // cannot tell the two apart from the return value.
  if (!qualities.resize(slots, 0.0)) return 0.0;
  if (slots == 0) return 1.0;
  const std::size_t ncolors = colors.size();
  double qmin = 1.0;
  bool non_finite = false;
  for (std::size_t e = 0; e < slots; ++e) {
    // Written before the skips below, so a slot that is passed over holds 0.0 and not a quality
    // from an earlier refresh.
    qualities[e] = 0.0;
    const bool colored = e < ncolors;
    // A slot past the colour array is given NO_SUBDOMAIN but is not treated as removed: it is
    // evaluated unless coloured_only is set.
    const std::uint32_t c = colored ? colors[e] : durev::NO_SUBDOMAIN;
    if (colored && c == durev::REMOVED_COLOR) continue;
    if (coloured_only && (!colored || c == durev::NO_SUBDOMAIN)) continue;
    const double q = evaluate(record, connectivity.col(e));
    if (!std::isfinite(q)) {
      // Storing it would let a broken element slip past every later minimum.
      non_finite = true;
      continue;
    }
    qualities[e] = q;
    if (q < qmin) qmin = q;
  }
  return non_finite ? 0.0 : qmin;
}

// The comparison q == q fails for NaN alone, so infinities pass through unchanged. It relies on
// IEEE comparisons; a build that assumes there are no NaNs could drop the test.
inline double counted(double q) noexcept { return q == q ? q : 0.0; }

// The value is stored before it is tested, so on failure the last entry of out is the one that
// stopped the loop. With threshold 0.3 and qualities 0.8, 0.3, 0.9, out ends as 0.8, 0.3 and the
// result is false: equality fails, and so does NaN.
template <class Record, class Evaluate>
bool qualities_above(Record& record, const zorv::dense2D<std::uint32_t>& elements, zorv::dense1D<double>& out,
                     double threshold, Evaluate evaluate) {
  assert(elements.cols() == 0 || elements.rows() >= Record::corner_slots);
  out.clear();
  const std::size_t n = elements.cols();
  for (std::size_t e = 0; e < n; ++e) {
    const double q = evaluate(record, elements.col(e));
    out.push_back(q);
    if (!(q > threshold)) return false;
  }
  return true;
}

}  // namespace

template <class Face>
double shape_quality_measure_anisotropic<Face>::operator()(const zorv::dense2D<double>& pos,
                                                          const zorv::dense2D<double>& metrics,
                                                          const std::uint32_t* ids) noexcept {
  // The object passes itself as the work record, so its arrays are overwritten by the call and one
  // object must not be used by two threads at once.
  return aniso_by_ids(*this, pos, metrics, ids, Face::corners(ids));
}

// The body of operator() is in this source file, so other sources can link only against the face
// kinds instantiated here. A new face kind needs its own line.
template struct shape_quality_measure_anisotropic<durev::face_mix>;
template struct shape_quality_measure_anisotropic<durev::faceT3>;

double shape_quality_T3(double ax, double ay, double bx, double by) noexcept {
  return triangle_kernel(ax, ay, bx, by);
}

double shape_quality_Q4(const double* points, const std::uint32_t idx[4]) noexcept {
  return quad_kernel(points, idx);
}

double shape_quality_nodes_T3(const zorv::dense2D<double>& pos, std::uint32_t n0, std::uint32_t n1,
                              std::uint32_t n2) noexcept {
  const std::size_t rows = pos.rows();
  const double* p0 = pos.col(n0);
  const double* p1 = pos.col(n1);
  const double* p2 = pos.col(n2);
  if (rows == 2) return triangle_kernel(p0[0] - p2[0], p0[1] - p2[1], p1[0] - p2[0], p1[1] - p2[1]);
  // Tested before the third row is read below.
  if (rows < 2) return 0.0;
  const double a[3] = {p0[0] - p2[0], p0[1] - p2[1], p0[2] - p2[2]};
  const double b[3] = {p1[0] - p2[0], p1[1] - p2[1], p1[2] - p2[2]};
  double l[3];
  // The next lines use l[0] as the longest edge and area as the length of the cross product, twice
  // the triangle's area. For an equilateral triangle of side 1 that is 3.4641 * 0.8660 / (1 * 3) =
  // 1. A length carries no sign, so orientation is lost in 3-D.
  const double area = triangle_lengths_area_3D(a, b, l);
  const double d = l[0] * (l[0] + l[1] + l[2]);
  const double q = d > 0.0 ? TWO_SQRT3 * area / d : 0.0;
  return clamp_quality(q);
}

double shape_quality_aniso_Q4(shape_measure_mix& record, const zorv::dense2D<double>& pos,
                              const zorv::dense2D<double>& metrics, const std::uint32_t ids[4]) noexcept {
  return aniso_by_ids(record, pos, metrics, ids, durev::face_mix::corners(ids));
}

double shape_quality_aniso_T3(shape_measure_T3& record, const zorv::dense2D<double>& pos,
                              const zorv::dense2D<double>& metrics, const std::uint32_t ids[3]) noexcept {
  return aniso_by_ids(record, pos, metrics, ids, 3);
}

// The metrics matrix is still read for corner 0, because the bit comparison with corner 1 uses its
// column. first must therefore match the current column of ids[0]; a stale record goes unnoticed
// and also affects the corners that reuse its value.
double shape_quality_aniso_T3(shape_measure_T3& record, const zorv::dense2D<double>& pos,
                              const zorv::dense2D<double>& metrics, const std::uint32_t ids[3],
                              const metric_factor_T3& first) noexcept {
  const double* pbase = pos.data();
  const std::size_t pld = pos.ld();
  const double* mbase = metrics.data();
  const std::size_t mld = metrics.ld();
  return aniso_quality(
      record.order, record.factor, record.vectors, record.transformed, 3,
      [&](unsigned i) { return pbase + pld * ids[i]; }, [&](unsigned i) { return mbase + mld * ids[i]; },
      factor_given_first{first});
}

double shape_quality_aniso_T3_cubed(shape_measure_T3& record, const zorv::dense2D<double>& pos,
                                    const zorv::dense2D<double>& metrics, const std::uint32_t ids[3],
                                    const metric_factor_T3& first, bool& cube) noexcept {
  const double* pbase = pos.data();
  const std::size_t pld = pos.ld();
  const double* mbase = metrics.data();
  const std::size_t mld = metrics.ld();
  // aniso_quality sets the flag but does not clear it, so it must be reset here. Three corner
  // values of 0.8 return 0.512 with cube true.
  cube = false;
  return aniso_quality(
      record.order, record.factor, record.vectors, record.transformed, 3,
      [&](unsigned i) { return pbase + pld * ids[i]; }, [&](unsigned i) { return mbase + mld * ids[i]; },
      factor_given_first{first}, &cube);
}

namespace {

// As in the single-factor variant, the metric columns are still compared bit by bit, so corners
// and metrics must describe the same state.
template <class Record>
double aniso_factored(Record& r, const zorv::dense2D<double>& pos, const zorv::dense2D<double>& metrics,
                      const std::uint32_t* ids, unsigned n, const metric_factor_T3* corners) noexcept {
  const double* pbase = pos.data();
  const std::size_t pld = pos.ld();
  const double* mbase = metrics.data();
  const std::size_t mld = metrics.ld();
  return aniso_quality(
      r.order, r.factor, r.vectors, r.transformed, n, [&](unsigned i) { return pbase + pld * ids[i]; },
      [&](unsigned i) { return mbase + mld * ids[i]; }, factor_given_all{corners});
}

}  // namespace

// corners is indexed by local corner, not by node id. For a triangle the fourth entry is not read.
double shape_quality_aniso_factored_Q4(shape_measure_mix& record, const zorv::dense2D<double>& pos,
                                       const zorv::dense2D<double>& metrics, const std::uint32_t ids[4],
                                       const metric_factor_T3 corners[4]) noexcept {
  return aniso_factored(record, pos, metrics, ids, durev::face_mix::corners(ids), corners);
}

double shape_quality_aniso_factored_T3(shape_measure_T3& record, const zorv::dense2D<double>& pos,
                                       const zorv::dense2D<double>& metrics, const std::uint32_t ids[3],
                                       const metric_factor_T3 corners[3]) noexcept {
  return aniso_factored(record, pos, metrics, ids, 3, corners);
}

// The evaluation reads three doubles from the address of m11, so the struct metric must keep m11,
// m12 and m22 adjacent and in that order.
double shape_quality_aniso_packed(shape_measure_mix& record, const double* points, const metric* metrics,
                                  const std::uint32_t idx[4]) noexcept {
  return aniso_quality(
      record.order, record.factor, record.vectors, record.transformed, durev::face_mix::corners(idx),
      [&](unsigned i) { return points + 2 * std::size_t(idx[i]); },
      [&](unsigned i) { return &metrics[idx[i]].m11; });
}

double update_element_qualities_T3(shape_measure_T3& record, const zorv::dense2D<double>& pos,
                                   const zorv::dense2D<double>& metrics,
                                   const zorv::dense2D<std::uint32_t>& connectivity,
                                   const zorv::dense1D<std::uint32_t>& colors,
                                   zorv::dense1D<double>& qualities, bool coloured_only) noexcept {
  return refresh(record, connectivity, colors, qualities, coloured_only,
                 [&](shape_measure_T3& r, const std::uint32_t* ids) {
                   return aniso_by_ids(r, pos, metrics, ids, 3);
                 });
}

// The corner count is taken per column, so triangles and quadrangles can be mixed in one
// connectivity.
double update_element_qualities_Q4(shape_measure_mix& record, const zorv::dense2D<double>& pos,
                                   const zorv::dense2D<double>& metrics,
                                   const zorv::dense2D<std::uint32_t>& connectivity,
                                   const zorv::dense1D<std::uint32_t>& colors,
                                   zorv::dense1D<double>& qualities, bool coloured_only) noexcept {
  return refresh(record, connectivity, colors, qualities, coloured_only,
                 [&](shape_measure_mix& r, const std::uint32_t* ids) {
                   return aniso_by_ids(r, pos, metrics, ids, durev::face_mix::corners(ids));
                 });
}

double qmin_live_elements(const zorv::dense1D<double>& qualities,
                          const zorv::dense1D<std::uint32_t>& colors) noexcept {
  // The two arrays may differ in length; slots that lack either a colour or a stored quality are
  // left out.
  const std::size_t n = std::min(qualities.size(), colors.size());
  double qmin = LARGEST_DOUBLE;
  for (std::size_t e = 0; e < n; ++e) {
    if (!durev::is_live_color(colors[e])) continue;
    const double q = counted(qualities[e]);
    if (q < qmin) qmin = q;
  }
  // The start value doubles as the mark for no live slot, which gives 0.0 here, whereas the
  // refresh returns 1.0 when it evaluates nothing.
  return qmin == LARGEST_DOUBLE ? 0.0 : qmin;
}

double mean_element_quality(const zorv::dense1D<double>& qualities,
                            const zorv::dense1D<std::uint32_t>& colors) noexcept {
  const std::size_t n = std::min(qualities.size(), colors.size());
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t e = 0; e < n; ++e) {
    if (!durev::is_live_color(colors[e])) continue;
    // A NaN adds nothing to the sum but its slot is still counted, so live qualities 0.8 and NaN
    // have the mean 0.4.
    sum += counted(qualities[e]);
    ++count;
  }
  return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

double min_element_quality(const zorv::dense1D<double>& qualities, const std::uint32_t* first,
                           const std::uint32_t* last) noexcept {
  double qmin = 1.0;
  for (const std::uint32_t* it = first; it != last; ++it) {
    // The range check exists only in builds with assertions on; the caller must pass ids below
    // qualities.size().
    assert(*it < qualities.size());
    const double q = counted(qualities[*it]);
    if (q < qmin) qmin = q;
  }
  return qmin;
}

double min_shape_quality_Q4(shape_measure_mix& record, const zorv::dense2D<double>& pos,
                            const zorv::dense2D<double>& metrics,
                            const zorv::dense2D<std::uint32_t>& elements, double threshold) noexcept {
  double qmin = 1.0;
  const std::size_t n = elements.cols();
  for (std::size_t e = 0; e < n; ++e) {
    // After an early stop the result is the first value below the threshold, not necessarily the
    // true minimum: with threshold 0.5, qualities 0.9, 0.4, 0.1 return 0.4. A threshold above 1.0
    // stops before the first element and returns 1.0.
    if (qmin < threshold) break;
    const std::uint32_t* ids = elements.col(e);
    const double q = counted(aniso_by_ids(record, pos, metrics, ids, durev::face_mix::corners(ids)));
    if (q < qmin) qmin = q;
  }
  return qmin;
}

bool shape_qualities_above_T3(shape_measure_T3& record, const zorv::dense2D<double>& pos,
                              const zorv::dense2D<double>& metrics,
                              const zorv::dense2D<std::uint32_t>& elements, zorv::dense1D<double>& out,
                              double threshold) {
  return qualities_above(record, elements, out, threshold, [&](shape_measure_T3& r, const std::uint32_t* ids) {
    return aniso_by_ids(r, pos, metrics, ids, 3);
  });
}

bool shape_qualities_above_Q4(shape_measure_mix& record, const zorv::dense2D<double>& pos,
                              const zorv::dense2D<double>& metrics,
                              const zorv::dense2D<std::uint32_t>& elements, zorv::dense1D<double>& out,
                              double threshold) {
  return qualities_above(record, elements, out, threshold, [&](shape_measure_mix& r, const std::uint32_t* ids) {
    return aniso_by_ids(r, pos, metrics, ids, durev::face_mix::corners(ids));
  });
}

double blend_quality(double w, double s, double q) noexcept {
  if (w >= 1.0) return q;
  // Written as a negated comparison so that NaN is caught as well; a negative q keeps its value
  // and so still marks an inverted element.
  if (!(q > 0.0)) return q == q ? q : 0.0;
  if (!(s > 0.0)) return 0.0;
  const double ratio = q / s;
  // With s = 0.25, q = 1 and w = 0.5 the ratio is 4 and the result 0.25 * 2 = 0.5. With s = 1e-310
  // and q = 0.5 the ratio is infinite, the test fails and the product form below is used.
  if (ratio < LARGEST_DOUBLE) return s * std::pow(ratio, w);
  // q / s overflowed (s tiny): the product form stays finite.
  return std::pow(s, 1.0 - w) * std::pow(q, w);
}

}  // namespace brindor
