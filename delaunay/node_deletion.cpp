// Delaunay deletion of an interior node by the ear queue (see node_deletion.h).
#include "delaunay/node_deletion.h"

#include <cmath>
#include <limits>
#include <new>

#include "delaunay/delaunay_mgr.h"
#include "delaunay/cavity.h"
#include "measures/metric_algebra.h"
#include "mesh/patch_commit.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = mesh_store_T3::NONE;
constexpr unsigned NEXT[3] = {1, 2, 0};
// Share of the squared sides below which twice a triangle's area counts as zero.
constexpr double DEGENERATE_SHARE = 1e-10;

unsigned row_of(const unsigned* c, std::uint32_t n) noexcept {
  return c[0] == n ? 0u : c[1] == n ? 1u : c[2] == n ? 2u : 3u;
}

// Twice the signed area of (a, b, c).
double orient(const double* a, const double* b, const double* c) noexcept {
  return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

}  // namespace

bool ordered_node_ring_T3(const delaunay_mgr& k, std::uint32_t n, node_deletion_work& w) {
  w.ball.clear();
  w.ring.clear();
  if (n >= k.node_element.size()) return false;
  const std::uint32_t start = k.node_element[n];
  if (start == NONE) return false;
  const zorv::dense2D<unsigned>& conn = k.connectivity.matrix;
  const zorv::dense2D<unsigned>& neigh = k.neighbors.matrix;
  std::uint32_t e = start;
  do {
    if (e == NONE || e >= conn.cols() || w.ball.size() >= DELETION_RING_LIMIT) return false;
    const unsigned* c = conn.col(e);
    const unsigned i = row_of(c, n);
    if (i == 3) return false;
    w.ball.push_back(e);
    w.ring.push_back(c[NEXT[i]]);
    e = neigh(NEXT[i], e);  // across the side (n, c[i + 2]): the next triangle counter-clockwise
  } while (e != start);
  return w.ball.size() >= 3;
}

namespace {

// Whether (a, b, c) turns left by more than rounding: twice its area above a tiny share
// of its squared sides.
bool non_degenerate(const double* a, const double* b, const double* c) noexcept {
  const double ab = (b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]);
  const double bc = (c[0] - b[0]) * (c[0] - b[0]) + (c[1] - b[1]) * (c[1] - b[1]);
  const double ca = (a[0] - c[0]) * (a[0] - c[0]) + (a[1] - c[1]) * (a[1] - c[1]);
  return orient(a, b, c) > DEGENERATE_SHARE * (ab + bc + ca);
}

// Power of the origin with respect to the circle through a, b, c (counter-clockwise).
double origin_power(const double* a, const double* b, const double* c) noexcept {
  const double la = a[0] * a[0] + a[1] * a[1];
  const double lb = b[0] * b[0] + b[1] * b[1];
  const double lc = c[0] * c[0] + c[1] * c[1];
  const double det = a[0] * (b[1] * lc - lb * c[1]) - a[1] * (b[0] * lc - lb * c[0]) + la * (b[0] * c[1] - b[1] * c[0]);
  return -det / orient(a, b, c);
}

// Whether no ring node still in the ring but u, v, x lies in the closed triangle (u, v, x).
bool empty_ear(const node_deletion_work& w, unsigned u, unsigned v, unsigned x) noexcept {
  const double* lu = &w.local[2 * u];
  const double* lv = &w.local[2 * v];
  const double* lx = &w.local[2 * x];
  for (unsigned q = w.next[x]; q != u; q = w.next[q]) {
    const double* lq = &w.local[2 * q];
    if (orient(lu, lv, lq) >= 0.0 && orient(lv, lx, lq) >= 0.0 && orient(lx, lu, lq) >= 0.0) return false;
  }
  return true;
}

void push_triangle(node_deletion_work& w, std::size_t t, std::uint32_t a, std::uint32_t b, std::uint32_t c) noexcept {
  unsigned* col = w.triangles.col(t);
  col[0] = a;
  col[1] = b;
  col[2] = c;
}

}  // namespace

bool delete_interior_node_T3(delaunay_mgr& k, std::uint32_t n, node_deletion_work& w) {
  w.output.clear();
  if (!ordered_node_ring_T3(k, n, w)) return false;
  const std::size_t m = w.ring.size();
  const double* pn = k.pos.matrix.col(n);
  const metric mn = metric_at(k.metrics, n);
  // Cholesky factor of the node's metric; the identity when it is not positive definite.
  double l11 = 1.0, l12 = 0.0, l22 = 1.0;
  if (mn.m11 > 0.0) {
    const double a = std::sqrt(mn.m11);
    const double b = mn.m12 / a;
    const double d = mn.m22 - b * b;
    if (d > 0.0) {
      l11 = a;
      l12 = b;
      l22 = std::sqrt(d);
    }
  }
  if (!w.local.resize(2 * m) || !w.mapped.resize(2 * m) || !w.next.resize(m) || !w.prev.resize(m) ||
      !w.triangles.resize(3, m - 2) || !w.qualities.resize(m - 2))
    throw std::bad_alloc();
  for (std::size_t i = 0; i < m; ++i) {
    const double* p = k.pos.matrix.col(w.ring[i]);
    const double x = p[0] - pn[0];
    const double y = p[1] - pn[1];
    w.local[2 * i] = x;
    w.local[2 * i + 1] = y;
    w.mapped[2 * i] = l11 * x + l12 * y;
    w.mapped[2 * i + 1] = l22 * y;
    w.next[i] = static_cast<unsigned>(i + 1 == m ? 0 : i + 1);
    w.prev[i] = static_cast<unsigned>(i == 0 ? m - 1 : i - 1);
  }
  const double origin[2] = {0.0, 0.0};
  std::size_t left = m;
  std::size_t t = 0;
  unsigned first = 0;  // a ring position still in the ring
  while (left > 3) {
    // Ears that keep the ring star-shaped round the node first; when collinear ring nodes
    // leave none, any ear of the ring polygon (left turn, no other ring node in the closed
    // triangle), which always exists in a simple polygon.
    unsigned chosen = NONE;
    for (int pass = 0; pass < 2 && chosen == NONE; ++pass) {
      double best = -std::numeric_limits<double>::infinity();
      unsigned v = first;
      for (std::size_t s = 0; s < left; ++s, v = w.next[v]) {
        const unsigned u = w.prev[v];
        const unsigned x = w.next[v];
        const double* lu = &w.local[2 * u];
        const double* lv = &w.local[2 * v];
        const double* lx = &w.local[2 * x];
        if (!non_degenerate(lu, lv, lx)) continue;
        if (pass == 0 && !(orient(lu, lx, origin) > 0.0)) continue;
        if (pass == 1 && !empty_ear(w, u, v, x)) continue;
        const double power = origin_power(&w.mapped[2 * u], &w.mapped[2 * v], &w.mapped[2 * x]);
        if (power > best || chosen == NONE) {
          best = power;
          chosen = v;
        }
      }
    }
    if (chosen == NONE) return false;
    const unsigned u = w.prev[chosen];
    const unsigned x = w.next[chosen];
    push_triangle(w, t++, w.ring[u], w.ring[chosen], w.ring[x]);
    w.next[u] = x;
    w.prev[x] = u;
    first = x;
    --left;
  }
  {
    const unsigned u = first;
    const unsigned v = w.next[u];
    const unsigned x = w.next[v];
    if (!non_degenerate(&w.local[2 * u], &w.local[2 * v], &w.local[2 * x])) return false;
    push_triangle(w, t++, w.ring[u], w.ring[v], w.ring[x]);
  }
  for (std::size_t i = 0; i < t; ++i) {
    const std::uint32_t ids[3] = {w.triangles(0, i), w.triangles(1, i), w.triangles(2, i)};
    w.qualities[i] = cavity_shape_quality_T3(k.shape_work, k.pos.matrix, k.metrics, ids);
  }
  return commit_patch_T3(k, w.ball, w.triangles, w.qualities, w.output);
}

}  // namespace brindor
