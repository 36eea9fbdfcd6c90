// Edge split of the quad optimiser (see edge_split.h).
#include "optim/edge_split.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "convert/polygon_filling.h"
#include "convert/template_evaluation.h"
#include "measures/metric_length.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = store_ids::NONE;
// A cut side turns a triangle into two fan triangles and a quadrangle into three, so two
// quadrangles give the largest fan, 3 + 3 = 6.
constexpr unsigned MAX_FAN = 6;
// Fans of 4, 5 and 6 triangles become one quadrangle and two triangles, two and one, or three
// quadrangles: three elements each time.
constexpr unsigned TILING_SIZE = 3;

void append_triangle(zorv::dense2D<unsigned>& out, std::uint32_t c, std::uint32_t x, std::uint32_t y) {
  const std::size_t j = out.cols();
  if (!out.resize(4, j + 1)) throw std::bad_alloc();
  out(0, j) = c;
  out(1, j) = x;
  out(2, j) = y;
  out(3, j) = NONE;
}

// Returns `corners` when the node is absent, which callers test as not found.
unsigned position_of(const std::uint32_t* e, unsigned corners, std::uint32_t n) noexcept {
  for (unsigned i = 0; i < corners; ++i)
    if (e[i] == n) return i;
  return corners;
}

// One three-element tiling of a fan: element indices into the candidate list (fan
// triangle j is j, tiling quadrangle j is p + j) and the spokes it keeps.
struct tiling {
  unsigned elements[TILING_SIZE];
  unsigned spokes[TILING_SIZE];
};

// The tilings of a fan of p triangles; their number.
unsigned fan_tilings(unsigned p, tiling out[5]) noexcept {
  // Ring nodes 0 and 2 are the ends of the cut edge, with c between them. Only the spokes to these
  // ends are dropped: a quadrangle dropping spoke 1 or 3 would have both ends beside c and be flat
  // there.
  if (p == 4) {
    out[0] = tiling{{p + 1, 3, 0}, {1, 3, 0}};
    out[1] = tiling{{p + 3, 1, 2}, {1, 2, 3}};
    return 2;
  }
  if (p == 5) {
    // For j = 3 the quadrangles span ring nodes 3, 4, 0 and 0, 1, 2, and fan triangle 2 closes the
    // gap between 2 and 3.
    for (unsigned j = 0; j < 5; ++j)
      out[j] = tiling{{p + j, p + (j + 2) % 5, (j + 4) % 5}, {j, (j + 2) % 5, (j + 4) % 5}};
    return 5;
  }
  if (p == 6) {
    for (unsigned j = 0; j < 2; ++j) out[j] = tiling{{p + j, p + j + 2, p + j + 4}, {j, j + 2, j + 4}};
    return 2;
  }
  return 0;
}

// Zero never wins, because candidates are compared with a strict greater-than.
double finite_or_zero(double s) noexcept { return std::isfinite(s) ? s : 0.0; }

}  // namespace

void split_element_at_node(const std::uint32_t element[4], std::uint32_t a, std::uint32_t b, std::uint32_t c,
                           zorv::dense2D<unsigned>& out) {
  const bool triangle = element[3] == NONE;
  const unsigned corners = triangle ? 3 : 4;
  const unsigned i = position_of(element, corners, a), j = position_of(element, corners, b);
  // Nothing is appended for an element without both nodes. When a side is cut, the other element
  // alone gives at most three triangles, which best_split_tiling_Q4 refuses as too few.
  if (i == corners || j == corners || i == j) return;
  if (triangle) {
    // Positions 0, 1 and 2 sum to 3, so ends at 0 and 1 leave 2. The triangles follow the
    // element's own order whichever end comes first.
    const unsigned k = 3 - i - j;  // the corner opposite the side
    append_triangle(out, c, element[(k + 2) % 3], element[k]);
    append_triangle(out, c, element[k], element[(k + 1) % 3]);
    return;
  }
  const auto q = [element](unsigned r) { return element[r % 4]; };
  if (j == (i + 1) % 4 || i == (j + 1) % 4) {
    // s is where the side starts in the element's order: a at 3 and b at 0 give s = 3, and the
    // triangles cover the sides 0-1, 1-2 and 2-3, leaving out the one that holds c.
    const unsigned s = j == (i + 1) % 4 ? i : j;
    append_triangle(out, c, q(s + 1), q(s + 2));
    append_triangle(out, c, q(s + 2), q(s + 3));
    append_triangle(out, c, q(s + 3), q(s));
    return;
  }
  // Starting at the parity of a makes the first ring node an end of the diagonal, as the
  // four-triangle tilings require.
  const unsigned d = i % 2;  // a diagonal
  for (unsigned h = 0; h < 4; ++h) append_triangle(out, c, q(d + h), q(d + h + 1));
}

// The fan must list its triangles in cyclic order round c, each ending where the next begins,
// since tilings are found by index alone. `fan` and `qualities` are overwritten only on success.
bool best_split_tiling_Q4(optimizer_Q4& opt, std::uint32_t c, double floor, bool kq, zorv::dense2D<unsigned>& fan,
                          zorv::dense1D<double>& qualities, double& score) {
  score = 0.0;
  const unsigned p = static_cast<unsigned>(fan.cols());
  if (p < 4 || p > MAX_FAN || qualities.size() < p) return false;
  edge_operation_work& w = opt.edge_work;
  const mixed_measure_Q4 measure = measure_view(opt.measurer);
  const bool size_term = measure.w < 1.0;
  double qfan = qualities[0];
  for (unsigned j = 1; j < p; ++j) qfan = std::min(qfan, qualities[j]);
  std::uint32_t ring[MAX_FAN];
  for (unsigned j = 0; j < p; ++j) ring[j] = fan(1, j);
  // A spoke quality of 1 is neutral in the minima below, so the size term drops out when w is 1.
  double spokes[MAX_FAN] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  double sall = 1.0;
  if (size_term)
    for (unsigned j = 0; j < p; ++j) {
      spokes[j] = folded_edge_quality(measure, c, ring[j]);
      sall = std::min(sall, spokes[j]);
    }

  w.best.clear();
  w.best_qualities.clear();
  // The plain fan is the first candidate, so a tiling has to score strictly higher to replace it.
  if (!kq && qfan > floor) {
    const double q = size_term ? blend_quality(measure.w, sall, qfan) : qfan;
    score = finite_or_zero(q * bonus_prod3_of_mesh_Q4(opt.bonus, fan));
    if (!w.best.copy(fan) || !w.best_qualities.copy(qualities)) throw std::bad_alloc();
  }

  // The candidate list: the fan's triangles, then the p tiling quadrangles.
  zorv::dense2D<unsigned>& all = w.split_columns;
  zorv::dense1D<double>& all_q = w.split_qualities;
  if (!all.copy(fan) || !all_q.copy(qualities) || !all.resize(4, 2 * p) || !all_q.resize(2 * p)) throw std::bad_alloc();
  // Quadrangle j merges fan triangles j and j + 1 and drops the spoke between them; with p = 5, j
  // = 4 it has ring nodes 4, 0 and 1 and sits in column 9.
  for (unsigned j = 0; j < p; ++j) {
    unsigned* col = all.col(p + j);
    col[0] = c;
    col[1] = ring[j];
    col[2] = ring[(j + 1) % p];
    col[3] = ring[(j + 2) % p];
    all_q[p + j] = shape_quality_aniso_Q4(measure.shape, measure.pos, measure.metrics, col);
  }
  tiling tilings[5];
  const unsigned count = fan_tilings(p, tilings);
  for (unsigned t = 0; t < count; ++t) {
    const tiling& tl = tilings[t];
    double q = 1.0, smin = 1.0;
    for (unsigned u = 0; u < TILING_SIZE; ++u) {
      const double qu = all_q[tl.elements[u]];
      // std::min could let a NaN pass unnoticed, so it is counted as 0.
      q = std::min(q, qu == qu ? qu : 0.0);
      smin = std::min(smin, spokes[tl.spokes[u]]);
    }
    // The floor applies to the worst shape quality alone, before the spokes and the bonus are
    // blended in.
    if (q < floor) continue;
    if (size_term) q = blend_quality(measure.w, smin, q);
    if (!w.tiling.resize(4, TILING_SIZE)) throw std::bad_alloc();
    for (unsigned u = 0; u < TILING_SIZE; ++u)
      for (unsigned r = 0; r < 4; ++r) w.tiling(r, u) = all(r, tl.elements[u]);
    const double s = finite_or_zero(q * bonus_prod3_of_mesh_Q4(opt.bonus, w.tiling));
    if (s > score) {
      score = s;
      if (!w.best.copy(w.tiling) || !w.best_qualities.resize(TILING_SIZE)) throw std::bad_alloc();
      for (unsigned u = 0; u < TILING_SIZE; ++u) w.best_qualities[u] = all_q[tl.elements[u]];
    }
  }
  if (!(score > 0.0)) {
    score = 0.0;
    return false;
  }
  if (!fan.copy(w.best) || !qualities.copy(w.best_qualities)) throw std::bad_alloc();
  return true;
}

// Tries one position of c, whose coordinates and metric must already be in the store because the
// qualities are read from there. A refusal leaves `out` and `qualities` empty.
bool trial_split_Q4(optimizer_Q4& opt, std::uint32_t a, std::uint32_t b, std::uint32_t c, double floor, bool kq,
                    const zorv::dense2D<unsigned>& old_columns, zorv::dense2D<unsigned>& out,
                    zorv::dense1D<double>& qualities, double& score) {
  out.clear();
  qualities.clear();
  score = 0.0;
  Delaunay_Q4& s = opt.engine;
  for (std::size_t e = 0; e < old_columns.cols(); ++e) {
    const std::size_t first = out.cols();
    split_element_at_node(old_columns.col(e), a, b, c, out);
    for (std::size_t j = first; j < out.cols(); ++j) {
      const double q = shape_quality_aniso_Q4(s.shape_work, s.pos.matrix, s.metrics, out.col(j));
      // One bad or NaN triangle rejects the whole position, even if a tiling would have merged it
      // away.
      if (!(q > EDGE_OP_MIN_QUALITY)) {
        out.clear();
        qualities.clear();
        return false;
      }
      qualities.push_back(q);
    }
  }
  if (!best_split_tiling_Q4(opt, c, floor, kq, out, qualities, score)) {
    out.clear();
    qualities.clear();
    return false;
  }
  return true;
}

// A single trial node is moved through 2n + 1 positions along the edge, and the first whose score
// beats t is accepted without trying the rest. On success the node stays in the store for the
// caller to keep or take back.
bool split_edge_Q4(optimizer_Q4& opt, std::uint32_t a, std::uint32_t b, double floor, unsigned n, bool kq,
                   const zorv::dense2D<unsigned>& old_columns, zorv::dense2D<unsigned>& out,
                   zorv::dense1D<double>& qualities, double& t, trial_node& node) {
  // Set before any early return, so that settle_edge_nodes skips a node that was never made.
  node.id = NONE;
  Delaunay_Q4& s = opt.engine;
  edge_operation_work& w = opt.edge_work;
  const unsigned m = 2 * n + 1;
  // m interior points cut the edge into m + 1 parts; n = 0 leaves one point and two parts.
  if (!discretize_edge(s.metrics, s.pos.matrix, a, b, double(m + 1), false, m + 1, m + 1, w.points, w.point_metrics) ||
      w.points.cols() != m)
    return false;
  // Placeholders only: each pass writes the real position and metric before anything is measured.
  const double zero[3] = {0.0, 0.0, 0.0};
  if (!add_trial_node_Q4(s, zero, zero, node)) return false;
  const std::uint32_t c = node.id;
  topo_qualities_Q4& topo = opt.topo;
  // For n = 2 the points are visited in the order 2, 1, 3, 0, 4.
  for (unsigned i = 0; i < m; ++i) {
    // Middle first, then alternately before and after it.
    const unsigned at = i % 2 == 1 ? n - (i + 1) / 2 : n + i / 2;
    const double p[2] = {w.points(0, at), w.points(1, at)};
    double metric[3] = {w.point_metrics(0, at), w.point_metrics(1, at), w.point_metrics(2, at)};
    new_node_metric_Q4(opt, p, metric);
    s.pos.matrix(0, c) = p[0];
    s.pos.matrix(1, c) = p[1];
    for (unsigned r = 0; r < 3; ++r) s.metrics(r, c) = metric[r];
    reset_fan_centre(opt.bonus, c);  // a record that cannot grow is a memory failure
    double score = 0.0;
    if (trial_split_Q4(opt, a, b, c, floor, kq, old_columns, w.fan, w.fan_qualities, score) && score > t) {
      t = score;
      if (!out.copy(w.fan) || !qualities.copy(w.fan_qualities)) throw std::bad_alloc();
      return true;
    }
    // The refused position must leave no topological record behind for this id, whether another
    // pass follows or the node is taken back.
    if (c < topo.size()) topo.records[c] = topo_quality{0.0f, 0.0f, 0.0f};
  }
  take_back_trial_node_Q4(s, node);
  return false;
}

}  // namespace brindor
