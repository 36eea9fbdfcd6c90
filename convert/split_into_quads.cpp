// Node look-up and creation of the split map, and the split of every element into
// quadrangles (see split_into_quads.h).
#include "convert/split_into_quads.h"

#include <new>

#include "measures/background_mesh.h"
#include "measures/element_geometry.h"
#include "measures/metric_interpolation.h"
#include "measures/metric_length.h"
#include "measures/shape_quality.h"
#include "mesh/hard_entity_marker.h"
#include "mesh/mesh_store.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = quad_split_map::NONE;
// A filling whose smallest quality is above this is taken at once.
constexpr double GOOD_SPLIT = 0.5;
// A filling must beat this to be chosen at all.
constexpr double LEAST_SPLIT = 1e-12;

// Adds a node; a node that cannot be added is a memory failure.
std::uint32_t add_split_node(quad_split_map& map, const double p[2], const metric& m) {
  const double M[3] = {m.m11, m.m12, m.m22};
  const std::uint32_t n = add_node_Q4(map.engine, p, M);
  if (n == NONE) throw std::bad_alloc();
  return n;
}

// The background's metric at p when it answers, else `fallback`.
metric metric_at_point(quad_split_map& map, const double p[2], const metric& fallback) {
  metric bg;
  if (background_metric_at_point(map.engine.background_source, p, bg)) return bg;
  return fallback;
}

void give_metric_if_none(quad_split_map& map, std::uint32_t m, std::uint32_t a, std::uint32_t b) {
  zorv::dense2D<double>& M = map.metrics();
  if (M(0, m) != 0.0 || M(1, m) != 0.0 || M(2, m) != 0.0) return;
  const double p[2] = {map.pos()(0, m), map.pos()(1, m)};
  metric bg;
  if (!background_metric_at_point(map.engine.background_source, p, bg) && !interpolate_metric_E2(M, 0.5, a, b, bg))
    return;
  store_metric(M, m, bg);
}

// The ids turned so that the smallest comes first.
template <unsigned N>
void turn_to_smallest(const std::uint32_t* in, std::uint32_t* out) noexcept {
  unsigned s = 0;
  for (unsigned i = 1; i < N; ++i)
    if (in[i] < in[s]) s = i;
  for (unsigned i = 0; i < N; ++i) out[i] = in[(s + i) % N];
}

// Mean of the side midpoints of the polygon r (N sides); the mid-edge nodes go to `mids`.
// False when one cannot be made.
template <unsigned N>
bool side_midpoint_mean(quad_split_map& map, const std::uint32_t* r, double p[2], std::uint32_t* mids) {
  constexpr double half_weight = 0.5 / N;  // a chain side: the straight midpoint
  constexpr double weight = 1.0 / N;
  p[0] = p[1] = 0.0;
  for (unsigned i = 0; i < N; ++i) {
    const std::uint32_t a = r[i], b = r[(i + 1) % N];
    bool on_chain = false;
    mids[i] = get_mid_edge_node(map, a, b, on_chain, true);
    if (mids[i] == NONE) return false;
    const zorv::dense2D<double>& pos = map.pos();
    for (int d = 0; d < 2; ++d) {
      if (on_chain) {
        p[d] += half_weight * pos(d, a);
        p[d] += half_weight * pos(d, b);
      } else {
        p[d] += weight * pos(d, mids[i]);
      }
    }
  }
  return true;
}

double quality(quad_split_map& map, const std::uint32_t q[4]) noexcept {
  return shape_quality_aniso_Q4(map.engine.shape_work, map.pos(), map.metrics(), q);
}

double smallest_quality(quad_split_map& map, const split_pieces& p) noexcept {
  double q0 = 1.0;
  for (unsigned i = 0; i < p.count; ++i) {
    const double q = quality(map, p.q[i]);
    if (!(q >= q0)) q0 = q == q ? q : 0.0;  // NaN counts as 0
  }
  return q0;
}

void set_piece(split_pieces& p, unsigned i, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  p.q[i][0] = a;
  p.q[i][1] = b;
  p.q[i][2] = c;
  p.q[i][3] = d;
}

// A trial filling replaces the family's best when strictly better.
struct best_filling {
  double score = LEAST_SPLIT;
  split_pieces pieces;
  // A filling good enough to be taken without looking further replaces the pieces.
  bool take_if_good(split_pieces& out) const noexcept {
    if (!(score > GOOD_SPLIT)) return false;
    out = pieces;
    return true;
  }
  void offer(quad_split_map& map, const split_pieces& trial) {
    const double s = smallest_quality(map, trial);
    if (s > score) {
      score = s;
      pieces = trial;
    }
  }
};

// The last step of both improvements: the better family (B only when strictly better)
// replaces the plain pieces when it beats them.
void choose_between(const best_filling& A, const best_filling& B, double q0, split_pieces& pieces) {
  const best_filling& best = B.score > A.score ? B : A;
  if (best.score > q0 && best.score > LEAST_SPLIT) pieces = best.pieces;
}

// Appends one column (four ids) with its colour to the context.
void append_piece(split_context& ctx, const std::uint32_t q[4], std::uint32_t color) {
  zorv::dense2D<unsigned>& C = ctx.connectivity;
  const std::size_t j = C.cols();
  if (j == C.col_capacity() && !C.reserve(4, 2 * j + 4, 1)) throw std::bad_alloc();
  if (!C.resize(4, j + 1)) throw std::bad_alloc();
  for (int r = 0; r < 4; ++r) C(r, j) = q[r];
  ctx.colors.push_back(color);
}

// Column e becomes the first piece, the others are appended with its colour.
void write_pieces(split_context& ctx, std::size_t e, const split_pieces& p) {
  const std::uint32_t color = ctx.colors[e];
  for (int r = 0; r < 4; ++r) ctx.connectivity(r, e) = p.q[0][r];
  for (unsigned i = 1; i < p.count; ++i) append_piece(ctx, p.q[i], color);
}

// Shared body of the two element splits: N sides, pieces (t_i, m_i, c, m_(i-1)).
template <unsigned N>
bool split_element(split_context& ctx, std::size_t e, quad_split_map& map) {
  std::uint32_t t[N], m[N];
  for (unsigned i = 0; i < N; ++i) t[i] = ctx.connectivity(i, e);
  bool on_chain = false;
  for (unsigned i = 0; i < N; ++i) {
    bool chain_side = false;
    m[i] = get_mid_edge_node(map, t[i], t[(i + 1) % N], chain_side, false);
    if (m[i] == NONE) return false;
    on_chain = on_chain || chain_side;
  }
  if (e >= map.centre_nodes.size() || map.centre_nodes[e] == NONE) return false;
  const std::uint32_t c = map.centre_nodes[e];
  split_pieces pieces;
  pieces.count = N;
  for (unsigned i = 0; i < N; ++i) set_piece(pieces, i, t[i], m[i], c, m[(i + N - 1) % N]);
  // A centre that is a hard node taken out by the ball merge must stay in the mesh: the
  // fillings without the centre are not tried for such an element.
  const bool hard_centre = c < map.engine.node_slots() && is_hard_node(map.engine.hard_marks, c);
  if (on_chain && !(N == 3 && hard_centre)) {
    std::uint32_t A[2 * N];
    for (unsigned i = 0; i < N; ++i) {
      A[2 * i] = t[i];
      A[2 * i + 1] = m[i];
    }
    if constexpr (N == 4)
      improve_split_quad(map, A, c, pieces, hard_centre);
    else
      improve_split_tria(map, A, pieces);
  }
  write_pieces(ctx, e, pieces);
  return true;
}

}  // namespace

std::uint32_t get_mid_edge_node(quad_split_map& map, std::uint32_t a, std::uint32_t b, bool& on_chain, bool create) {
  on_chain = false;
  if (a == NONE || b == NONE) return NONE;
  std::uint32_t m = map.chain_map.find(a, b);
  if (m == NONE) m = map.chain_map.find(b, a);
  if (m != NONE) {
    on_chain = true;
    give_metric_if_none(map, m, a, b);
    return m;
  }
  m = map.node_map.find(a, b);
  if (m != NONE || !create) return m;
  // With the room reserved, a failed discretisation is a metric that cannot be reduced.
  if (!map.scratch_points.reserve(2, 1) || !map.scratch_metrics.reserve(3, 1)) throw std::bad_alloc();
  if (!discretize_edge(map.metrics(), map.pos(), a, b, 1.0, false, 2, 2, map.scratch_points, map.scratch_metrics) ||
      map.scratch_points.cols() != 1)
    return NONE;
  const double p[2] = {map.scratch_points(0, 0), map.scratch_points(1, 0)};
  const metric along(map.scratch_metrics(0, 0), map.scratch_metrics(1, 0), map.scratch_metrics(2, 0));
  const std::uint32_t n = add_split_node(map, p, metric_at_point(map, p, along));
  map.node_map.set(a, b, n);
  return n;
}

std::uint32_t create_quad_centre_node(quad_split_map& map, const std::uint32_t r[4]) {
  double p[2];
  std::uint32_t mids[4];
  if (!side_midpoint_mean<4>(map, r, p, mids)) return NONE;
  metric m;
  if (!background_metric_at_point(map.engine.background_source, p, m) &&
      !interpolate_metric_Q4(map.metrics(), 0.0, 0.0, mids[0], mids[1], mids[2], mids[3], m))
    return NONE;
  return add_split_node(map, p, m);
}

std::uint32_t create_tria_centre_node(quad_split_map& map, const std::uint32_t r[3]) {
  double p[2];
  std::uint32_t mids[3];
  if (!side_midpoint_mean<3>(map, r, p, mids)) return NONE;
  constexpr double third = 1.0 / 3.0;
  metric m;
  if (!background_metric_at_point(map.engine.background_source, p, m) &&
      !interpolate_metric_T3(map.metrics(), third, third, mids[0], mids[1], mids[2], m))
    return NONE;
  return add_split_node(map, p, m);
}

bool assign_centre_nodes(quad_split_map& map, const zorv::dense1D<unsigned>& merged_elements,
                         const zorv::dense1D<unsigned>& removed_nodes) {
  const zorv::dense2D<unsigned>& C = map.connectivity();
  const std::size_t E = C.cols();
  if (!map.centre_nodes.resize(E, NONE)) throw std::bad_alloc();
  for (std::size_t e = 0; e < E; ++e) map.centre_nodes[e] = NONE;
  const std::size_t merged = merged_elements.size() < removed_nodes.size() ? merged_elements.size()
                                                                            : removed_nodes.size();
  for (std::size_t i = 0; i < merged; ++i) {
    const std::uint32_t e = merged_elements[i], n = removed_nodes[i];
    if (e >= E || n >= map.engine.node_slots()) return false;
    map.centre_nodes[e] = n;
  }
  for (std::size_t e = 0; e < E; ++e) {
    if (map.centre_nodes[e] != NONE || map.engine.colors[e] == store_ids::FREE_SLOT) continue;
    const unsigned* c = map.connectivity().col(e);
    std::uint32_t r[4];
    std::uint32_t centre;
    if (c[3] == NONE) {
      turn_to_smallest<3>(c, r);
      centre = create_tria_centre_node(map, r);
    } else {
      turn_to_smallest<4>(c, r);
      centre = create_quad_centre_node(map, r);
    }
    if (centre == NONE) return false;
    map.centre_nodes[e] = centre;
  }
  return true;
}

void improve_split_quad(quad_split_map& map, const std::uint32_t A[8], std::uint32_t c, split_pieces& pieces,
                        bool keep_centre) {
  const double q0 = smallest_quality(map, pieces);
  if (q0 > GOOD_SPLIT) return;
  auto a = [A](unsigned i) { return A[i % 8]; };

  // Family A: three quadrangles without the centre.
  best_filling bestA;
  split_pieces trial;
  trial.count = 3;
  for (unsigned j = 0; j <= 4 && !keep_centre; ++j) {
    const std::uint32_t H[6] = {a(j + 3), a(j + 4), a(j + 5), a(j + 6), a(j + 7), a(j)};
    for (unsigned t = 0; t <= 2; ++t) {
      set_piece(trial, 0, a(j), a(j + 1), a(j + 2), a(j + 3));
      set_piece(trial, 1, H[t], H[t + 1], H[t + 2], H[t + 3]);
      set_piece(trial, 2, H[t + 3], H[(t + 4) % 6], H[(t + 5) % 6], H[t]);
      bestA.offer(map, trial);
    }
  }
  if (bestA.take_if_good(pieces)) return;

  // Family B: six quadrangles, each half of the octagon round a new node.
  best_filling bestB;
  trial.count = 6;
  for (const unsigned s : {1u, 3u}) {
    bool made = true;
    for (unsigned half = 0; half < 2 && made; ++half) {
      const unsigned u = s + 4 * half;
      const std::uint32_t H[6] = {a(u + 7), a(u), a(u + 1), a(u + 2), a(u + 3), c};
      const std::uint32_t T[3] = {a(u), a(u + 2), c};
      std::uint32_t turned[3];
      turn_to_smallest<3>(T, turned);
      const std::uint32_t x = create_tria_centre_node(map, turned);
      if (x == NONE) {
        made = false;
        break;
      }
      set_piece(trial, 3 * half + 0, H[0], H[1], x, H[5]);
      set_piece(trial, 3 * half + 1, H[2], H[3], x, H[1]);
      set_piece(trial, 3 * half + 2, H[4], H[5], x, H[3]);
    }
    if (made) bestB.offer(map, trial);
  }
  if (bestB.take_if_good(pieces)) return;
  choose_between(bestA, bestB, q0, pieces);
}

void improve_split_tria(quad_split_map& map, const std::uint32_t A[6], split_pieces& pieces) {
  const double q0 = smallest_quality(map, pieces);
  if (q0 > GOOD_SPLIT) return;
  auto a = [A](unsigned i) { return A[i % 6]; };

  // Family A: two quadrangles without the centre.
  best_filling bestA;
  split_pieces trial;
  trial.count = 2;
  for (unsigned r = 0; r <= 2; ++r) {
    set_piece(trial, 0, a(r), a(r + 1), a(r + 2), a(r + 3));
    set_piece(trial, 1, a(r + 3), a(r + 4), a(r + 5), a(r));
    bestA.offer(map, trial);
  }
  if (bestA.take_if_good(pieces)) return;

  // Family B: four quadrangles round two new nodes inside the quadrangle R.
  best_filling bestB;
  trial.count = 4;
  for (unsigned i = 0; i <= 4; i += 2) {
    const std::uint32_t R[4] = {a(i), a(i + 2), a(i + 3), a(i + 5)};
    std::uint32_t x[2];
    bool made = true;
    for (int k = 0; k < 2 && made; ++k) {
      const double eta = k == 0 ? -1.0 / 3.0 : 1.0 / 3.0;
      double p[2];
      bilinear_point_Q4(map.pos(), R, 0.0, eta, p);
      metric m;
      if (!background_metric_at_point(map.engine.background_source, p, m) &&
          !interpolate_metric_Q4(map.metrics(), 0.0, eta, R[0], R[1], R[2], R[3], m)) {
        made = false;
        break;
      }
      x[k] = add_split_node(map, p, m);
    }
    if (!made) break;  // this pattern and the following ones are given up
    set_piece(trial, 0, a(i), a(i + 1), a(i + 2), x[0]);
    set_piece(trial, 1, a(i + 2), a(i + 3), x[1], x[0]);
    set_piece(trial, 2, a(i + 4), a(i + 5), x[1], a(i + 3));
    set_piece(trial, 3, a(i), x[0], x[1], a(i + 5));
    bestB.offer(map, trial);
  }
  if (bestB.take_if_good(pieces)) return;
  choose_between(bestA, bestB, q0, pieces);
}

bool split_quad_into_quads(split_context& ctx, std::size_t e, quad_split_map& map) {
  return split_element<4>(ctx, e, map);
}

bool split_tria_into_quads(split_context& ctx, std::size_t e, quad_split_map& map) {
  return split_element<3>(ctx, e, map);
}

bool split_all_into_quads(split_context& ctx, quad_split_map& map, std::uint64_t& quads) {
  zorv::dense2D<unsigned>& C = ctx.connectivity;
  const std::size_t E = C.cols();
  if (ctx.colors.size() < E) return false;
  const std::uint64_t q = quads < E ? quads : E;
  const std::size_t room = static_cast<std::size_t>(3 * (E - q) + 4 * q);
  if (!C.reserve(4, room, 1) || !ctx.colors.reserve(room, 1)) throw std::bad_alloc();
  quads = 0;
  for (std::size_t e = 0; e < E; ++e) {
    if (ctx.colors[e] == store_ids::FREE_SLOT) continue;
    const bool quad = C(0, e) != NONE && C(3, e) != NONE;
    if (!(quad ? split_quad_into_quads(ctx, e, map) : split_tria_into_quads(ctx, e, map))) return false;
  }

  const zorv::dense2D<unsigned>& G = map.gap_triangles;
  if (G.cols() > 0) {
    // One new colour after the largest sub-domain colour.
    std::uint32_t largest = 0;
    bool any = false;
    for (std::size_t e = 0; e < ctx.colors.size(); ++e)
      if (is_subdomain_color(ctx.colors[e]) && (!any || ctx.colors[e] > largest)) {
        largest = ctx.colors[e];
        any = true;
      }
    if (any && largest + 1 >= store_ids::FREE_SLOT) return false;
    const std::uint32_t color = any ? largest + 1 : 0;
    for (std::size_t g = 0; g < G.cols(); ++g) {
      const std::uint32_t t[4] = {G(0, g), G(1, g), G(2, g), NONE};
      append_piece(ctx, t, color);
    }
  }

  // Quadrangles first, each kind in its order.
  const std::size_t n = C.cols();
  zorv::dense2D<unsigned> sorted;
  zorv::dense1D<unsigned> sorted_colors;
  if (!sorted.resize(4, n) || !sorted_colors.resize(n)) throw std::bad_alloc();
  std::size_t j = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (std::size_t e = 0; e < n; ++e) {
      if (ctx.colors[e] == store_ids::FREE_SLOT) continue;
      const bool quad = C(3, e) != NONE;
      if (quad != (pass == 0)) continue;
      for (int r = 0; r < 4; ++r) sorted(r, j) = C(r, e);
      sorted_colors[j] = ctx.colors[e];
      if (quad) ++quads;
      ++j;
    }
  if (!sorted.resize(4, j) || !sorted_colors.resize(j)) throw std::bad_alloc();
  ctx.connectivity = sorted;
  ctx.colors = sorted_colors;
  return true;
}

}  // namespace brindor
