// Rules shared by node smoothing and element moves (see smoothing_rules.h).
#include "optim/smoothing_rules.h"

#include <cmath>
#include <limits>

#include "measures/metric_length.h"
#include "mesh/geometric_solvers.h"
#include "mesh/point_location.h"

namespace brindor {

namespace {

constexpr double STAR_TOLERANCE = 1e-10;
constexpr double END_TOLERANCE = 1e-12;
constexpr double HALF_SQRT3 = 0.8660254037844386;
// Share of the mean size that the search reach, scaled by the metric variation, must exceed before
// `search_steps_for` asks for the star.
constexpr double STAR_SWITCH = 0.05;

double quadratic(const metric& m, double x, double y) noexcept { return m.m11 * x * x + 2.0 * m.m12 * x * y + m.m22 * y * y; }

// Unit direction from p to q (left as it is when its squared length is exactly 0 or 1),
// its length, and its left normal.
double direction(const double* p, const double* q, double u[2], double nu[2]) noexcept {
  u[0] = q[0] - p[0];
  u[1] = q[1] - p[1];
  const double l2 = u[0] * u[0] + u[1] * u[1];
  const double l = std::sqrt(l2);
  // Two coincident points leave u and nu at zero. The metric ratios of the callers then become
  // 0/0, and their NaN tests on the height fall back to a point on the side.
  if (l2 != 0.0 && l2 != 1.0) {
    u[0] /= l;
    u[1] /= l;
  }
  nu[0] = -u[1];
  nu[1] = u[0];
  return l;
}

// 1 / metric length of the unit normal from metric ma to m0; 0 when that length is not positive.
double unit_metric_size(const double nu[2], const metric& ma, const metric& m0) noexcept {
  const double l = metric_length(nu, ma, m0, false);
  return l > 0.0 ? 1.0 / l : 0.0;
}

// The tip of the left normal of the side from f to g, raised at p (f or g) with p's metric
// (the quadrangle rule).
void side_tip(const zorv::dense2D<double>& pos, const zorv::dense2D<double>& metrics, std::uint32_t f,
              std::uint32_t g, std::uint32_t p, double t, const metric& m0, double tip[2]) noexcept {
  const double* pp = pos.col(p);
  double u[2], nu[2];
  const double l = direction(pos.col(f), pos.col(g), u, nu);
  const metric mp = metric_at(metrics, p);
  // This height gives the normal the same length in p's metric as the side has. For a metric with
  // m11 = 1, m12 = 0, m22 = 4 and a side of length 2 along x, h = 2 * sqrt(1/4) = 1, and both
  // measure 2.
  double h = l * std::sqrt(quadratic(mp, u[0], u[1]) / quadratic(mp, nu[0], nu[1]));
  // Below t = 1 the height is blended with the size the metric asks for along the normal, so t = 1
  // follows shape alone and t = 0 size alone.
  if (t < 1.0) h = t * h + (1.0 - t) * unit_metric_size(nu, mp, m0);
  if (h != 0.0 && !std::isnan(h)) {
    tip[0] = pp[0] + h * nu[0];
    tip[1] = pp[1] + h * nu[1];
  } else {
    tip[0] = pp[0];
    tip[1] = pp[1];
  }
}

double side_ratio(const metric& m, const double u[2], const double nu[2]) noexcept {
  return std::sqrt(quadratic(m, u[0], u[1]) / quadratic(m, nu[0], nu[1]));
}

}  // namespace

// Must come before the triangles are added and looked up: `star_lookup` reduces `centre_metric`
// against the exit metric, and `star_metric` refuses to answer until `valid` is set.
void node_star::reset(std::uint32_t n, const metric& m) noexcept {
  triangles.clear();
  centre = n;
  centre_metric = m;
  reduction = metric_reduction{};
  s = 0.0;
  valid = false;
}

void add_star_triangle(node_star& star, std::uint32_t n, const std::uint32_t* v, unsigned cnt) {
  const unsigned i = local_index(v, cnt, n);
  // The triangle starts at n and keeps the element's orientation. A quadrangle (5, 8, 2, 9) with n
  // = 8 gives {8, 2, 5}, its corner at n without the opposite node 9; n must be among the nodes of
  // v.
  star.triangles.push_back({n, v[(i + 1) % cnt], v[(i + cnt - 1) % cnt]});
}

// Finds the first star triangle holding P and prepares the metric along the ray from the centre
// through P to the opposite edge. The result only says whether a triangle was found; whether a
// metric can be had is told by `star.valid`, which stays false if the interpolation or the
// reduction fails.
bool star_lookup(node_star& star, const zorv::dense2D<double>& pos, const zorv::dense2D<double>& metrics,
                 const double P[2]) noexcept {
  for (const auto& tri : star.triangles) {
    if (find_exit_edge_T3(pos, P, tri.data(), STAR_TOLERANCE, 0) != EXIT_EDGE_INSIDE) continue;
    double ln = 0.0, la = 0.0;
    (void)barycentric_T3(pos, tri.data(), P, ln, la);
    // s is the fraction of the way from the centre to the opposite edge at which P lies, and r the
    // weight of tri[1] at the ray's exit point. With ln = 0.6 and la = 0.1, s = 0.4 and r = 0.25,
    // so the exit metric lies a quarter of the way from mb to ma.
    const double s = 1.0 - ln;
    double r = s > 0.0 ? la / s : 0.0;
    // The containment test has a tolerance, so r may fall slightly outside [0, 1]; the negated
    // form also turns NaN into 0.
    if (!(r >= 0.0)) r = 0.0;
    if (r > 1.0) r = 1.0;
    const metric ma = metric_at(metrics, tri[1]);
    const metric mb = metric_at(metrics, tri[2]);
    metric exit;
    bool ok = true;
    if (std::fabs(r) < END_TOLERANCE)
      exit = mb;
    else if (std::fabs(1.0 - r) < END_TOLERANCE)
      exit = ma;
    else
      ok = interpolate_metric_pair(mb, ma, r, exit);
    star.s = s;
    star.valid = ok && simultaneous_reduction(star.reduction, star.centre_metric, exit);
    return true;
  }
  return false;
}

bool star_metric(const node_star& star, double alpha, metric& out) noexcept {
  if (!star.valid) return false;
  // alpha is measured in steps to P and x in steps to the star's edge. With s = 0.4, alpha = 2
  // gives 0.8 and is accepted, while alpha = 3 gives 1.2, beyond the star, and is refused.
  const double x = alpha * star.s;
  if (x > 1.0) return false;
  return interpolate_reduced_metric(star.reduction, x, out);
}

// Averages two proposals, one raised at each neighbour of node i from the side joining it to the
// opposite node. The left normals point inwards only for counterclockwise nodes. On a unit square
// with identity metrics and t = 1, both tips fall on the corner itself.
void ideal_node_position_Q4(const zorv::dense2D<double>& pos, const std::uint32_t* v,
                            const zorv::dense2D<double>& metrics, double t, unsigned i, const metric& m0,
                            double out[2]) noexcept {
  const std::uint32_t a = v[(i + 1) % 4], o = v[(i + 2) % 4], b = v[(i + 3) % 4];
  double p1[2], p2[2];
  side_tip(pos, metrics, a, o, a, t, m0, p1);
  side_tip(pos, metrics, o, b, b, t, m0, p2);
  out[0] = 0.5 * (p1[0] + p2[0]);
  out[1] = 0.5 * (p1[1] + p2[1]);
}

void ideal_node_position_T3(const zorv::dense2D<double>& pos, const std::uint32_t* v,
                            const zorv::dense2D<double>& metrics, double t, unsigned i, const metric& m0,
                            double out[2]) noexcept {
  const std::uint32_t a = v[(i + 1) % 3], b = v[(i + 2) % 3];
  const double* pa = pos.col(a);
  const double* pb = pos.col(b);
  double u[2], nu[2];
  const double l = direction(pa, pb, u, nu);
  const metric ma = metric_at(metrics, a), mb = metric_at(metrics, b);
  // The side's length is scaled by the mean metric ratio of the moving node and both ends, giving
  // an equivalent side length. The factor HALF_SQRT3 is applied after the blend and turns it into
  // an equilateral height: a side of length 2 with identity metrics and t = 1 gives 1.732.
  double h = l * (side_ratio(m0, u, nu) + side_ratio(ma, u, nu) + side_ratio(mb, u, nu)) / 3.0;
  if (t < 1.0) {
    const double g = 0.5 * (unit_metric_size(nu, ma, m0) + unit_metric_size(nu, mb, m0));
    h = t * h + (1.0 - t) * g;
  }
  h *= HALF_SQRT3;
  out[0] = 0.5 * (pa[0] + pb[0]);
  out[1] = 0.5 * (pa[1] + pb[1]);
  if (h != 0.0 && !std::isnan(h)) {
    out[0] += h * nu[0];
    out[1] += h * nu[1];
  }
}

// Compares entries 0 and 2 of the two metrics and ignores entry 1. Metric entries go with the
// inverse square of a size, hence the root: 1 against 4 gives 2. Pairs with a non-positive or
// non-finite entry are skipped, so the result is at least 1.
double metric_variation(const zorv::dense2D<double>& metrics, std::uint32_t i, std::uint32_t j) noexcept {
  const double* mi = metrics.col(i);
  const double* mj = metrics.col(j);
  double r = 1.0;
  for (unsigned k : {0u, 2u}) {
    const double lo = mi[k] < mj[k] ? mi[k] : mj[k];
    const double hi = mi[k] < mj[k] ? mj[k] : mi[k];
    if (lo > 0.0 && std::isfinite(hi)) {
      const double q = hi / lo;
      if (q > r) r = q;
    }
  }
  return std::sqrt(r);
}

search_steps search_steps_for(const step_rule& rule, double h_min, double h_mean, double d, double qmin,
                              double rho) noexcept {
  search_steps out;
  double f = rule.cap * h_min / d;
  if (qmin < f) f = qmin;
  f /= rho;
  // The negated test also replaces a NaN fraction, as from h_min and d both 0, by the minimum.
  if (!(f >= rule.min_fraction)) f = rule.min_fraction;
  out.fraction = f;
  // Enough steps to reach about twice d, unless max_trials cuts them: f = 0.2 gives 10 trials.
  // With rho = 1 the product below is 0, so a uniform metric does not ask for the star.
  const double trials = std::rint(2.0 / f);
  out.trials = static_cast<std::uint64_t>(trials < rule.max_trials ? trials : rule.max_trials);
  out.use_star = double(out.trials) * f * d * (rho - 1.0) > STAR_SWITCH * h_mean;
  return out;
}

double gain_cut(double best, double t) noexcept {
  if (t >= 1.0 || !(best > 0.0)) return best;
  // q to the power t reaches best only when q reaches best to the power 1/t: best 0.5 with t = 0.5
  // gives a cut of 0.25. The last factor lowers it slightly so that rounding does not reject a
  // borderline value.
  return std::pow(best, 1.0 / t) * (1.0 - 1e-12);
}

double improvement_ratio(double best, double reference) noexcept {
  // No gain, or a NaN on either side, gives 1; a gain over a reference of 0 or less gives infinity
  // instead of a meaningless quotient. From 0.4 to 0.6 the ratio is 1.5.
  if (!(best > reference)) return 1.0;
  if (!(reference > 0.0)) return std::numeric_limits<double>::infinity();
  return best / reference;
}

}  // namespace brindor
