// Element geometry: doubled areas, centroid and bilinear point, corner angle, exit edge,
// distances and local indices.
#include "measures/element_geometry.h"

#include <cmath>
#include <utility>

#include "mesh/geometric_solvers.h"

namespace brindor {

namespace {

// Computes Euclidean measures of triangles, quadrangles and segments from point coordinates,
// mostly columns of a position matrix. Where both forms exist, the row count picks the planar or
// the spatial formula; planar areas and angles keep their orientation sign, spatial ones do not.
// The mesh total sums the triangle areas, and the exit search turns barycentric coordinates into
// three side distances that one shared helper compares. No state survives a call.
constexpr double SQRT_HALF = 0.7071067811865476;  // scales the third barycentric coordinate

inline double cross2(double ax, double ay, double bx, double by) noexcept { return ax * by - ay * bx; }

inline double norm2(double x, double y) noexcept { return std::sqrt(x * x + y * y); }

inline double cross3_norm(const double* u, const double* v) noexcept {
  const double cx = u[1] * v[2] - u[2] * v[1];
  const double cy = u[2] * v[0] - u[0] * v[2];
  const double cz = u[0] * v[1] - u[1] * v[0];
  return std::sqrt(cx * cx + cy * cy + cz * cz);
}

// Local edge to cross from three signed distances (barycentric or heights) to the sides.
inline std::int32_t exit_edge(double d0, double d1, double d2, double tolerance) noexcept {
  if (std::fmin(std::fmin(d0, d1), d2) < -tolerance) {
    // Picks the side with the smallest distance, so a point beyond two sides leaves through the
    // one it violates more. For (-0.2, 0.5, 0.7) the answer is edge 0. On ties edge 2 loses to the
    // others, and edge 0 wins over edge 1.
    if (std::fmin(d0, d1) > d2) return 2;
    return d0 > d1 ? 1 : 0;
  }
  return EXIT_INSIDE;
}

}  // namespace

double signed_area_T3(const zorv::dense2D<double>& pos, std::uint32_t n0, std::uint32_t n1,
                      std::uint32_t n2) noexcept {
  const std::size_t rows = pos.rows();
  const double* p0 = pos.col(n0);
  const double* p1 = pos.col(n1);
  const double* p2 = pos.col(n2);
  if (rows == 2) return robust_cross_2D(p0[0] - p2[0], p0[1] - p2[1], p1[0] - p2[0], p1[1] - p2[1]);
  if (rows < 2) return 0.0;
  return robust_cross_norm_3D(p0[0] - p2[0], p0[1] - p2[1], p0[2] - p2[2], p1[0] - p2[0], p1[1] - p2[1],
                              p1[2] - p2[2]);
}

double signed_area_Q4(const zorv::dense2D<double>& pos, const std::uint32_t ids[4]) noexcept {
  const std::size_t rows = pos.rows();
  const double* p0 = pos.col(ids[0]);
  const double* p1 = pos.col(ids[1]);
  const double* p2 = pos.col(ids[2]);
  const double* p3 = pos.col(ids[3]);
  // The diagonals' cross product is the signed sum of both triangle halves. A counter-clockwise
  // unit square gives (1, 1) x (-1, 1) = 2, twice its area.
  if (rows == 2) return cross2(p2[0] - p0[0], p2[1] - p0[1], p3[0] - p1[0], p3[1] - p1[1]);
  if (rows < 2) return 0.0;
  return area2_3D_Q4(p0, p1, p2, p3);
}

double area2_3D_Q4(const double* p0, const double* p1, const double* p2, const double* p3) noexcept {
  auto diff = [](const double* a, const double* b, double* out) {
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
  };
  double u[3], v[3], w[3];
  diff(p1, p0, u);
  diff(p2, p0, v);
  diff(p3, p0, w);
  // Splits along the diagonal p0-p2, which both cross products share; the second half of the
  // routine repeats this from p1 along p1-p3. The two sums can differ when the four points are not
  // in one plane.
  const double split02 = cross3_norm(u, v) + cross3_norm(w, v);
  diff(p2, p1, u);
  diff(p3, p1, v);
  diff(p0, p1, w);
  const double split13 = cross3_norm(u, v) + cross3_norm(w, v);
  return split02 > split13 ? split02 : split13;
}

double total_area_T3(const zorv::dense2D<double>& pos, const zorv::dense2D<std::uint32_t>& connectivity,
                     const zorv::dense1D<std::uint32_t>& colors) noexcept {
  double sum = 0.0;
  // The shorter array bounds the loop, so a column without a colour is left out of the sum.
  const std::size_t n = connectivity.cols() < colors.size() ? connectivity.cols() : colors.size();
  for (std::size_t e = 0; e < n; ++e) {
    if (!durev::is_live_color(colors[e])) continue;
    const std::uint32_t* c = connectivity.col(e);
    sum += signed_area_T3(pos, c[0], c[1], c[2]);
  }
  return sum;
}

void centroid_Q4(const zorv::dense2D<double>& pos, const std::uint32_t ids[4], double point[2]) noexcept {
  const double* p0 = pos.col(ids[0]);
  const double* p1 = pos.col(ids[1]);
  const double* p2 = pos.col(ids[2]);
  const double* p3 = pos.col(ids[3]);
  point[0] = 0.25 * (p0[0] + p1[0] + p2[0] + p3[0]);
  point[1] = 0.25 * (p0[1] + p1[1] + p2[1] + p3[1]);
}

void bilinear_point_Q4(const zorv::dense2D<double>& pos, const std::uint32_t ids[4], double xi, double eta,
                       double point[2]) noexcept {
  static constexpr double SIGN_XI[4] = {-1.0, 1.0, 1.0, -1.0};
  static constexpr double SIGN_ETA[4] = {-1.0, -1.0, 1.0, 1.0};
  point[0] = 0.0;
  point[1] = 0.0;
  const bool has_y = pos.rows() >= 2;
  for (int i = 0; i < 4; ++i) {
    const double w = (0.5 + 0.5 * (SIGN_XI[i] * xi)) * (0.5 + 0.5 * (SIGN_ETA[i] * eta));
    // Skipping is more than a shortcut: 0 times a non-finite coordinate would be NaN and spoil the
    // sum. At xi = 0.5, eta = -1 the weights are 0.25, 0.75, 0, 0, so corners 2 and 3 are not
    // read.
    if (w == 0.0) continue;
    const double* p = pos.col(ids[i]);
    point[0] += w * p[0];
    if (has_y) point[1] += w * p[1];
  }
}

double vertex_angle_T3(const zorv::dense2D<double>& pos, const std::uint32_t ids[3], unsigned k) noexcept {
  const double* p = pos.col(ids[k % 3]);
  const double* q = pos.col(ids[(k + 1) % 3]);
  const double* r = pos.col(ids[(k + 2) % 3]);
  const std::size_t rows = pos.rows();
  if (rows == 2) {
    const double ax = q[0] - p[0], ay = q[1] - p[1];
    const double bx = r[0] - p[0], by = r[1] - p[1];
    // The sine and cosine parts carry the same factor of both edge lengths, so no normalising is
    // needed. Edges (1, 0) and (0, 1) give atan2(1, 0) = pi/2, and swapping them gives -pi/2.
    return std::atan2(cross2(ax, ay, bx, by), ax * bx + ay * by);
  }
  if (rows < 2) return 0.0;
  return vertex_angle_3D(p, q, r);
}

std::int32_t find_exit_edge_bary_T3(const zorv::dense2D<double>& pos, const std::uint32_t ids[3],
                                    const double point[2], double bary[2], double tolerance,
                                    bool barycentric_mode) noexcept {
  double l0 = 0.0, l1 = 0.0;
  const double area = barycentric_T3(pos, ids, point, l0, l1);
  // Stored before the tests below, so the caller receives the coordinates even when the result is
  // EXIT_DEGENERATE.
  bary[0] = l0;
  bary[1] = l1;
  // Written as a negation so that a NaN area is refused along with zero and negative ones; a
  // clockwise triangle therefore ends here too.
  if (!(area > 0.0)) return EXIT_DEGENERATE;
  // A non-finite point has no side; without this test it would count as inside.
  if (!std::isfinite(l0) || !std::isfinite(l1)) return EXIT_DEGENERATE;
  const double l2 = 1.0 - l0 - l1;
  // The scaling makes edge 2 less likely to be chosen: (-0.15, 1.35, -0.2) compares -0.15 with
  // about -0.141 and returns 0. It also lets l2 fall to about -1.41 times the tolerance before the
  // point counts as outside.
  if (barycentric_mode) return exit_edge(l0, l1, l2 * SQRT_HALF, tolerance);
  const double* p0 = pos.col(ids[0]);
  const double* p1 = pos.col(ids[1]);
  const double* p2 = pos.col(ids[2]);
  const double len0 = norm2(p1[0] - p2[0], p1[1] - p2[1]);
  const double len1 = norm2(p2[0] - p0[0], p2[1] - p0[1]);
  const double len2 = norm2(p0[0] - p1[0], p0[1] - p1[1]);
  if (!(len0 > 0.0) || !(len1 > 0.0) || !(len2 > 0.0)) return EXIT_DEGENERATE;
  // A coordinate times the doubled area, over the opposite side's length, is the height above that
  // side: 0.5 * 12 / 5 = 1.2. The tolerance is thus a length here, not a fraction.
  return exit_edge(l0 * area / len0, l1 * area / len1, l2 * area / len2, tolerance);
}

double sqr_distance(const zorv::dense2D<double>& pos, std::uint32_t a, std::uint32_t b) noexcept {
  const std::size_t rows = pos.rows();
  if (rows != 2 && rows != 3) return 0.0;
  const double* p = pos.col(a);
  const double* q = pos.col(b);
  double sum = 0.0;
  for (std::size_t k = 0; k < rows; ++k) {
    const double d = q[k] - p[k];
    sum += d * d;
  }
  return sum;
}

double sqr_distance_to_segment(const double s[2], const double e[2], const double q[2], double& t) noexcept {
  const double dx = e[0] - s[0], dy = e[1] - s[1];
  const double qsx = q[0] - s[0], qsy = q[1] - s[1];
  const double qex = q[0] - e[0], qey = q[1] - e[1];
  const double qs = qsx * qsx + qsy * qsy;
  const double qe = qex * qex + qey * qey;
  // Working from the nearer end keeps the difference vector short, which limits cancellation in
  // the products below.
  const bool from_end = qs > qe;
  const double wx = from_end ? -qex : qsx;  // E - Q, or Q - S
  const double wy = from_end ? -qey : qsy;
  const double proj = wx * dx + wy * dy;
  const double dd = dx * dx + dy * dy;
  // A zero-length segment has dd = 0 and fails this test, so the division is not reached and the
  // result is an end distance with t = 0.
  if (proj > 0.0 && proj < dd) {
    t = proj / dd;
    // The projection was measured back from E. With S = (0, 0), E = (4, 0), Q = (3, 1) it is 4 of
    // 16, so t = 0.25 becomes 0.75, and the squared distance is 16 / 16 = 1.
    if (from_end) t = 1.0 - t;
    if (t < 0.0) t = 0.0;
    if (t > 1.0) t = 1.0;
    const double c = cross2(dx, dy, wx, wy);
    return c * c / dd;
  }
  if (from_end) {
    t = 1.0;
    return qe;
  }
  t = 0.0;
  return qs;
}

double triangle_lengths_area_3D(const double a[3], const double b[3], double lengths[3]) noexcept {
  const double c[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
  const double lc = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  // Since a x (b - a) equals a x b, either pair gives the same area, but the short edge avoids
  // subtracting large, nearly equal products. For a = (1000, 0, 0), b = (1000, 1, 0) the third
  // edge is shortest and a x c gives 1000.
  const double area = lc >= std::fmin(la, lb) ? cross3_norm(a, b) : cross3_norm(a, c);
  double l0 = la, l1 = lb, l2 = lc;
  // Three exchanges sort any order: 3, 4, 5 becomes 4, 3, 5, then 4, 5, 3, then 5, 4, 3.
  if (l0 < l1) std::swap(l0, l1);
  if (l1 < l2) std::swap(l1, l2);
  if (l0 < l1) std::swap(l0, l1);
  lengths[0] = l0;
  lengths[1] = l1;
  lengths[2] = l2;
  return area;
}

std::uint32_t local_index_Q4(std::uint32_t node, const std::uint32_t ids[4]) noexcept {
  for (std::uint32_t i = 0; i < 4; ++i)
    if (ids[i] == node) return i;
  return durev::NO_NODE;
}

}  // namespace brindor
