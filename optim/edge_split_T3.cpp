// Edge split of the triangle optimiser (see edge_split_T3.h).
#include "optim/edge_split_T3.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "convert/bonus_policies.h"
#include "measures/background_mesh.h"
#include "measures/metric_length.h"
#include "measures/shape_quality.h"
#include "optim/edge_split.h"

namespace brindor {

namespace {

// Splits one edge of the triangle mesh by trial. split_edge_T3 puts a node in the store, using the
// point and metric from edge_midpoint_node_T3, then has trial_split_T3 cut the triangles at it and
// score the fan. The node must be stored before it is scored, because qualities and lengths are
// read by node id. The fan lives in the optimiser's scratch lists and reaches the caller's outputs
// only when its score, times the bonus, beats t; otherwise the node is taken back.
constexpr std::uint32_t NONE = store_ids::NONE;

void clear_topo_record(optimizer_T3& opt, std::uint32_t n) noexcept {
  if (n < opt.topo.size()) opt.topo.records[n] = topo_quality{0.0f, 0.0f, 0.0f};
}

// Tests m = (m11, m12, m22) by its leading minors: (2, 1, 1) passes with determinant 1, (1, 2, 1)
// fails with -3. Infinite and NaN entries are refused first.
bool positive_definite(const double m[3]) noexcept {
  return std::isfinite(m[0]) && std::isfinite(m[1]) && std::isfinite(m[2]) && m[0] > 0.0 &&
         m[0] * m[2] - m[1] * m[1] > 0.0;
}

}  // namespace

bool trial_split_T3(optimizer_T3& opt, std::uint32_t a, std::uint32_t b, std::uint32_t c, double floor,
                    const zorv::dense2D<unsigned>& old_columns, zorv::dense2D<unsigned>& out,
                    zorv::dense1D<double>& qualities, double& score) {
  out.clear();
  qualities.clear();
  score = 0.0;
  durmont::Delaunay_T3& s = opt.engine;
  const auto fail = [&]() {
    out.clear();
    qualities.clear();
    score = 0.0;
    return false;
  };
  // The shared cut writes 4-row columns (fourth id NONE); the triangle patch has 3 rows.
  zorv::dense2D<unsigned>& cut = opt.edge_work.split_columns;
  // The cut appends, so columns left by an earlier trial must go first.
  cut.clear();
  std::uint32_t element[4] = {NONE, NONE, NONE, NONE};
  for (std::size_t e = 0; e < old_columns.cols(); ++e) {
    for (unsigned r = 0; r < 3; ++r) element[r] = old_columns(r, e);
    split_element_at_node(element, a, b, c, cut);
  }
  // Each triangle holding both a and b gives two columns and any other gives none, so two old
  // triangles must yield exactly four.
  if (cut.cols() != 2 * old_columns.cols() || !out.resize(3, cut.cols())) return fail();
  double q = 1.0;
  for (std::size_t j = 0; j < cut.cols(); ++j) {
    for (unsigned r = 0; r < 3; ++r) out(r, j) = cut(r, j);
    const double qj = shape_quality_aniso_T3(s.shape_work, s.pos.matrix, s.metrics, out.col(j));
    // Written as a negation so that a NaN quality is refused as well; a quality equal to the floor
    // also fails.
    if (!(qj > floor)) return fail();
    qualities.push_back(qj);
    q = std::min(q, qj);
  }
  const double w = opt.measurer.w;
  if (w < 1.0) {
    // The ring round c: every end of a new edge at c, each folded length counted.
    double smin = 1.0;
    // A ring node shared by two fan triangles is measured twice, which cannot change a minimum.
    // Folding makes lengths 2 and 0.5 both count as 0.5.
    for (std::size_t j = 0; j < out.cols(); ++j)
      for (unsigned r = 0; r < 3; ++r) {
        const std::uint32_t n = out(r, j);
        if (n == c) continue;
        const double L = metric_edge_length(s.metrics, s.pos.matrix, c, n, false);
        if (std::isfinite(L) && L > 0.0) smin = std::min(smin, std::min(L, 1.0 / L));
      }
    q = blend_quality(w, smin, q);
  }
  if (!(q > 0.0) || !std::isfinite(q)) return fail();
  score = q;
  return true;
}

bool edge_midpoint_node_T3(optimizer_T3& opt, std::uint32_t a, std::uint32_t b, double p[2], double m[3]) {
  durmont::Delaunay_T3& s = opt.engine;
  metric M;
  // The metric is always interpolated along the edge, so that the new node never gets a
  // zero metric; its position is the Euclidean midpoint when the shape weight is 1 or more.
  if (!metric_point_on_edge(s.metrics, s.pos.matrix, a, b, 0.5, p, M)) return false;
  // Only the position is replaced; M stays the metric interpolated at the metric midpoint.
  if (!(opt.measurer.w < 1.0)) {
    p[0] = 0.5 * (s.pos.matrix(0, a) + s.pos.matrix(0, b));
    p[1] = 0.5 * (s.pos.matrix(1, a) + s.pos.matrix(1, b));
  }
  // Asked after p is final, so the answer belongs to the point really used. An answer that is not
  // positive definite is dropped and the interpolated metric stays.
  if (opt.background != nullptr) {  // the background metric there, when it answers
    std::uint32_t hint = NONE;
    metric B;
    if (background_metric_T3(*opt.background, p, hint, B)) {
      const double c[3] = {B.m11, B.m12, B.m22};
      if (positive_definite(c)) M = B;
    }
  }
  m[0] = M.m11;
  m[1] = M.m12;
  m[2] = M.m22;
  return positive_definite(m);
}

bool split_edge_T3(optimizer_T3& opt, std::uint32_t a, std::uint32_t b, double floor,
                   const zorv::dense2D<unsigned>& old_columns, zorv::dense2D<unsigned>& out,
                   zorv::dense1D<double>& qualities, double& t, trial_node& node) {
  node.id = NONE;
  durmont::Delaunay_T3& s = opt.engine;
  double p[2], m[3];
  if (!edge_midpoint_node_T3(opt, a, b, p, m)) return false;
  if (!add_trial_node_T3(s, p, m, node)) return false;
  const std::uint32_t c = node.id;
  edge_operation_work& w = opt.edge_work;
  double score = 0.0;
  if (trial_split_T3(opt, a, b, c, floor, old_columns, w.fan, w.fan_qualities, score)) {
    // The node may sit in a reused slot, so its record is reset before the bonus of the fan is
    // computed.
    reset_topo_node(opt.bonus, c);
    if (!opt.topo.empty() && c >= opt.topo.size()) throw std::bad_alloc();  // no record for c
    score *= bonus_prod3_of_mesh_T3(opt.bonus, w.fan);
    if (std::isfinite(score) && score > t) {
      t = score;
      if (!out.copy(w.fan) || !qualities.copy(w.fan_qualities)) throw std::bad_alloc();
      return true;
    }
  }
  clear_topo_record(opt, c);
  take_back_trial_node_T3(s, node);
  return false;
}

}  // namespace brindor
