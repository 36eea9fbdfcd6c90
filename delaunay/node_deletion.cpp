// Delaunay deletion of an interior node by the ear queue (see node_deletion.h).
#include "delaunay/node_deletion.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "delaunay/delaunay_mgr.h"
#include "delaunay/cavity.h"
#include "measures/metric_algebra.h"
#include "mesh/element_ops.h"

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

std::uint32_t rank_of(const zorv::dense1D<std::uint32_t>* rank, std::uint32_t a) noexcept {
  return rank != nullptr && a < rank->size() ? (*rank)[a] : 0u;
}

// 1 when the sorted list holds the edge (a, c) and not (b, d), -1 for the reverse, 0
// otherwise.
int kept_diagonal(const zorv::dense1D<std::uint64_t>& kept, std::uint32_t a, std::uint32_t c, std::uint32_t b,
                  std::uint32_t d) noexcept {
  const bool ac = std::binary_search(kept.begin(), kept.end(), kept_edge_key(a, c));
  const bool bd = std::binary_search(kept.begin(), kept.end(), kept_edge_key(b, d));
  return ac == bd ? 0 : ac ? 1 : -1;
}

// Whether node a was inserted after node b: the later rank, or the same rank and the
// larger id (ids alone without ranks).
bool later(const zorv::dense1D<std::uint32_t>* rank, std::uint32_t a, std::uint32_t b) noexcept {
  const std::uint32_t ra = rank_of(rank, a), rb = rank_of(rank, b);
  if (ra != rb) return ra > rb;
  return a > b;
}

// Flips the inner edges of the ring's triangulation until every one is Delaunay by the
// kernel's own measure with its ties decided as the insertion decides them: of the four
// nodes round an edge, the latest joins the circle of the other three when the measure
// allows it (the kernel's threshold), so that the edge holds it exactly when that
// insertion would have connected it. The ear queue has already made the triangulation
// Delaunay in the deleted node's metric; the flips change only co-circular choices (and,
// where the metric varies, the edges the two measures judge differently). Bounded, so
// that rounding cannot make it cycle.
// Where the four nodes all have rank 0 (no insertion order is known among them) and
// `kept` lists one of the two diagonals, that one is left, as the triangulation the
// nodes had before had it.
void settle_ties(delaunay_mgr& k, node_deletion_work& w, std::size_t t, const zorv::dense1D<std::uint32_t>* rank,
                 const zorv::dense1D<std::uint64_t>* kept) {
  const zorv::dense2D<double>& pos = k.pos.matrix;
  const std::size_t limit = 4 * t * t + 8;
  std::size_t flips = 0;
  bool changed = true;
  while (changed && flips < limit) {
    changed = false;
    for (std::size_t i = 0; i < t && flips < limit; ++i) {
      for (unsigned s = 0; s < 3 && flips < limit; ++s) {
        unsigned* ti = w.triangles.col(i);
        const std::uint32_t a = ti[s], c = ti[NEXT[s]], b = ti[NEXT[NEXT[s]]];
        // The triangle across (a, c): the one holding c -> a.
        std::size_t j = t;
        unsigned r = 0;
        for (std::size_t q = i + 1; q < t && j == t; ++q) {
          const unsigned* tq = w.triangles.col(q);
          for (unsigned u = 0; u < 3; ++u)
            if (tq[u] == c && tq[NEXT[u]] == a) {
              j = q;
              r = u;
              break;
            }
        }
        if (j == t) continue;
        unsigned* tj = w.triangles.col(j);
        const std::uint32_t d = tj[NEXT[NEXT[r]]];
        std::uint32_t latest = a;
        for (const std::uint32_t x : {b, c, d})
          if (later(rank, x, latest)) latest = x;
        // The other three counter-clockwise (the quad is a, d, c, b): the triangle itself
        // when the latest is opposite the edge, as the insertion would measure it.
        std::uint32_t other[3];
        if (latest == d || latest == b) {
          const unsigned* tri = latest == d ? ti : tj;
          other[0] = tri[0], other[1] = tri[1], other[2] = tri[2];
        } else if (latest == a) {
          other[0] = d, other[1] = c, other[2] = b;
        } else {
          other[0] = a, other[1] = d, other[2] = b;
        }
        bool flip;
        const int known = kept != nullptr && rank_of(rank, latest) == 0 ? kept_diagonal(*kept, a, c, b, d) : 0;
        if (known != 0) {
          flip = known < 0;
        } else {
          const double measure = cavity_delaunay_measure_T3(k.delaunay_work, pos, k.metrics, other, latest);
          const bool joins = !(measure > DELAUNAY_THRESHOLD);
          const bool on_edge = latest == a || latest == c;
          flip = joins != on_edge;
        }
        if (!flip) continue;
        // Flip (a, c) to (b, d) when the quad is convex: (a, d, b) and (d, c, b).
        if (!non_degenerate(pos.col(a), pos.col(d), pos.col(b)) || !non_degenerate(pos.col(d), pos.col(c), pos.col(b)))
          continue;
        ti[0] = a, ti[1] = d, ti[2] = b;
        tj[0] = d, tj[1] = c, tj[2] = b;
        ++flips;
        changed = true;
      }
    }
  }
}

// Position of node v in the ring, m when it is not there.
std::size_t ring_position(const node_deletion_work& w, std::uint32_t v) noexcept {
  const std::size_t m = w.ring.size();
  for (std::size_t i = 0; i < m; ++i)
    if (w.ring[i] == v) return i;
  return m;
}

// Replaces the ball of n (w.ball, w.ring) by the t triangles of w.triangles: they take
// the ball's first t slots in order, the last two slots are released, each side is paired
// either with the other new triangle across it or with the triangle outside the ring,
// and every corner names its last new triangle. The outcome is that of commit_patch_T3
// (the same slots, neighbours, node entries and released slots), which pairs the sides
// through a side hash. False, with the mesh unchanged, when the triangles do not tile
// the ball.
bool commit_ring(delaunay_mgr& k, std::uint32_t n, node_deletion_work& w, std::size_t t) {
  const std::size_t m = w.ring.size();
  zorv::dense2D<unsigned>& conn = k.connectivity.matrix;
  zorv::dense2D<unsigned>& neigh = k.neighbors.matrix;
  if (t + 2 != m || !w.outer.resize(m) || !w.outer_side.resize(m) || !w.owner.resize(m, NONE) ||
      !w.links.resize(3, t))
    throw std::bad_alloc();
  for (std::size_t i = 0; i < m; ++i) w.owner[i] = NONE;
  // The triangle outside each ring side, and its side that faces the ball.
  for (std::size_t i = 0; i < m; ++i) {
    const std::uint32_t e = w.ball[i];
    const unsigned r = row_of(conn.col(e), n);
    const std::uint32_t f = neigh(r, e);
    w.outer[i] = f;
    w.outer_side[i] = 3;
    if (f == NONE) continue;
    if (f >= k.element_slots() || k.is_free_element(f)) return false;
    for (unsigned j = 0; j < 3 && w.outer_side[i] == 3; ++j)
      if (neigh(j, f) == e) w.outer_side[i] = j;
    if (w.outer_side[i] == 3) return false;
  }
  // Every side of a new triangle: a ring side, met once, or an inner side shared with
  // exactly one other new triangle.
  for (std::size_t u = 0; u < t; ++u) {
    const unsigned* c = w.triangles.col(u);
    if (c[0] == c[1] || c[1] == c[2] || c[2] == c[0]) return false;
    for (unsigned s = 0; s < 3; ++s) {
      const std::uint32_t a = c[NEXT[s]], b = c[NEXT[NEXT[s]]];
      const std::size_t i = ring_position(w, a);
      if (i == m) return false;
      if (w.ring[i + 1 == m ? 0 : i + 1] == b) {
        if (w.owner[i] != NONE) return false;
        w.owner[i] = static_cast<unsigned>(u);
        w.links(s, u) = w.outer[i];
        continue;
      }
      std::size_t partner = t;
      for (std::size_t v = 0; v < t; ++v) {
        if (v == u) continue;
        const unsigned* d = w.triangles.col(v);
        for (unsigned q = 0; q < 3; ++q)
          if (d[NEXT[q]] == b && d[NEXT[NEXT[q]]] == a) {
            if (partner != t) return false;
            partner = v;
          }
      }
      if (partner == t) return false;
      w.links(s, u) = w.ball[partner];
    }
    const unsigned* l = w.links.col(u);
    for (unsigned s = 0; s < 3; ++s)
      for (unsigned q = 0; q < s; ++q)
        if (l[s] != NONE && l[s] == l[q]) return false;
  }
  for (std::size_t i = 0; i < m; ++i)
    if (w.owner[i] == NONE) return false;
  if (!store_detail::reserve_element_releases(k, 2)) return false;

  // ---- commit (nothing below fails) ----
  const std::size_t nodes = k.node_element.size();
  const auto detach = [&k, &conn, nodes](std::uint32_t e) {
    const unsigned* c = conn.col(e);
    for (unsigned q = 0; q < 3; ++q)
      if (c[q] < nodes) k.node_element[c[q]] = NONE;
  };
  for (std::size_t u = 0; u < t; ++u) {
    const std::uint32_t slot = w.ball[u];
    w.output.push_back(slot);
    detach(slot);
    unsigned* dst = conn.col(slot);
    const unsigned* src = w.triangles.col(u);
    for (unsigned q = 0; q < 3; ++q) dst[q] = src[q];
    k.qualities[slot] = w.qualities[u];
    k.element_tag[slot] = k.current_tag;
  }
  for (std::size_t u = t; u < m; ++u) {
    detach(w.ball[u]);
    remove_element_T3(k, w.ball[u]);
  }
  for (std::size_t u = 0; u < t; ++u)
    for (unsigned s = 0; s < 3; ++s) neigh(s, w.ball[u]) = w.links(s, u);
  for (std::size_t i = 0; i < m; ++i)
    if (w.outer[i] != NONE) neigh(w.outer_side[i], w.outer[i]) = w.ball[w.owner[i]];
  for (std::size_t u = 0; u < t; ++u) {
    const unsigned* c = conn.col(w.ball[u]);
    for (unsigned q = 0; q < 3; ++q) k.node_element[c[q]] = w.ball[u];
  }
  return true;
}

}  // namespace

bool delete_interior_node_T3(delaunay_mgr& k, std::uint32_t n, node_deletion_work& w,
                             const zorv::dense1D<std::uint32_t>* rank, const zorv::dense1D<std::uint64_t>* kept) {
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
  settle_ties(k, w, t, rank, kept);
  for (std::size_t i = 0; i < t; ++i) {
    const std::uint32_t ids[3] = {w.triangles(0, i), w.triangles(1, i), w.triangles(2, i)};
    w.qualities[i] = cavity_shape_quality_T3(k.shape_work, k.pos.matrix, k.metrics, ids);
  }
  return commit_ring(k, n, w, t);
}

}  // namespace brindor
