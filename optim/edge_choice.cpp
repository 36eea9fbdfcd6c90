// Scoring rule and trial nodes of the quad optimiser's edge operations (see edge_choice.h
// and edge_work.h).
#include "optim/edge_choice.h"

#include <cmath>

#include "measures/background_mesh.h"
#include "measures/store_edge_qualities.h"
#include "measures/store_qualities.h"
#include "optim/edge_operation_steps.h"
#include "optim/edge_work.h"

namespace brindor {

namespace {

// The trial node of either store kind (see edge_work.h).
template <unsigned R>
bool add_trial_node(mesh_store<R>& store, const double p[2], const double m[3], trial_node& t) noexcept {
  // Both sizes are read before the node goes in, because the take-back compares the node's id with
  // them to tell an appended slot from a reused one.
  t.old_slots = store.node_slots();
  t.old_stamps = store.stamps.size();
  t.id = store_ids::NONE;
  // The position a reused slot holds, restored when the node is taken back.
  for (std::size_t i = store.pos.free_list.size(); i > 0; --i) {
    const std::uint32_t slot = store.pos.free_list[i - 1];
    if (slot < t.old_slots) {
      t.old_pos[0] = store.pos.matrix(0, slot);
      t.old_pos[1] = store.pos.matrix(1, slot);
      break;
    }
  }
  if constexpr (R == 3)
    t.id = add_node_T3(store, p, m);
  else
    t.id = add_node_Q4(store, p, m);
  return t.id != store_ids::NONE;
}

// Undoes the addition in one of three ways. With old_slots = 100, node 100 in a store of 101 slots
// is cut off the end; in a store of 102 slots it goes through remove_node, as cutting would lose
// node 101; node 40 sat in a reused slot and returns to the free list.
template <unsigned R>
void take_back_trial_node(mesh_store<R>& store, trial_node& t) {
  const std::uint32_t n = t.id;
  if (n == store_ids::NONE) return;
  // Cleared before the work starts, so a second call on the same trial node does nothing.
  t.id = store_ids::NONE;
  if (n >= t.old_slots && std::size_t(n) + 1 != store.node_slots()) {
    remove_node<R>(store, n);  // a later node is still in the store above it
    return;
  }
  if (n >= t.old_slots) {
    // Shrinking keeps the front entries and cannot fail.
    store.node_element.resize(t.old_slots);
    store.metrics.resize(3, t.old_slots);
    store.pos.matrix.resize(2, t.old_slots);
    // The stamps have a length of their own and are cut only if they grew since the node was
    // added.
    if (store.stamps.size() > t.old_stamps) store.stamps.marks().resize(t.old_stamps);
    return;
  }
  // The slot came off the top of the free list, whose storage still has room for it.
  store.pos.free_list.push_back_n(n, 1);
  // The flag and the list entry must agree, so both are set for the slot.
  store.pos.free_flags.set(n);
  store.node_element[n] = store_ids::NONE;
  store.pos.matrix(0, n) = t.old_pos[0];
  store.pos.matrix(1, n) = t.old_pos[1];
  for (unsigned r = 0; r < 3; ++r) store.metrics(r, n) = 0.0;
}

}  // namespace

bool add_trial_node_Q4(mesh_store_Q4& store, const double p[2], const double m[3], trial_node& t) noexcept {
  return add_trial_node(store, p, m, t);
}
bool add_trial_node_T3(mesh_store_T3& store, const double p[2], const double m[3], trial_node& t) noexcept {
  return add_trial_node(store, p, m, t);
}
void take_back_trial_node_Q4(mesh_store_Q4& store, trial_node& t) { take_back_trial_node(store, t); }
void take_back_trial_node_T3(mesh_store_T3& store, trial_node& t) { take_back_trial_node(store, t); }

double bonus_bound_Q4(optimizer_Q4& opt, std::uint64_t triangles, std::uint64_t quadrangles) {
  return bonus_bound_from(bonus_tq_value(opt.tq, triangles, quadrangles), opt.topo_bonus, opt.rate_bonus);
}

void score_patch_Q4(optimizer_Q4& opt, const zorv::dense2D<unsigned>& columns, std::uint32_t node, double floor,
                    zorv::dense1D<double>& qualities, double& score) {
  score = 0.0;
  if (columns.cols() == 0) return;
  // On failure the qualities may be only partly filled, and the score stays 0.
  if (!shape_qualities_above_Q4(opt.engine, columns, qualities, floor)) return;
  score_measured_patch_Q4(opt, columns, node, qualities, score);
}

void score_measured_patch_Q4(optimizer_Q4& opt, const zorv::dense2D<unsigned>& columns, std::uint32_t node,
                             const zorv::dense1D<double>& qualities, double& score) {
  score = 0.0;
  // The size check refuses a partly filled list and also makes reading qualities[0] valid.
  if (columns.cols() == 0 || qualities.size() != columns.cols()) return;
  double q = qualities[0];
  for (std::size_t i = 1; i < qualities.size(); ++i)
    if (qualities[i] < q) q = qualities[i];
  const double w = opt.measurer.w;
  if (w < 1.0) {
    // With w = 0.5, s = 0.8 and q = 0.2 the blend is 0.8 * sqrt(0.25) = 0.4, so good edge lengths
    // can lift a poor shape.
    const double s = columns.cols() >= 2 ? node_edge_size_quality_Q4(opt.measurer, columns, node) : 1.0;
    q = blend_quality(w, s, q);
  }
  const double s = q * bonus_prod3_of_mesh_Q4(opt.bonus, columns);
  // An infinite score would beat every other candidate, so a result that is not finite counts as
  // 0.
  score = std::isfinite(s) ? s : 0.0;
}

void new_node_metric_Q4(optimizer_Q4& opt, const double p[2], double m[3]) {
  // The caller must fill m beforehand, since it is left alone on this path and whenever the metric
  // found is refused.
  if (!opt.has_background) return;
  metric found;
  if (background_metric_at_point(opt.engine.background_source, p, found)) {
    const double c[3] = {found(0, 0), found(0, 1), found(1, 1)};
    // The metric must be finite and positive definite: (4, 1, 1) has determinant 3 and is taken,
    // while (1, 2, 1) has determinant -3 and leaves m as it was.
    if (std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]) && c[0] > 0.0 && c[2] > 0.0 &&
        c[0] * c[2] - c[1] * c[1] > 0.0)
      for (unsigned i = 0; i < 3; ++i) m[i] = c[i];
  }
}

}  // namespace brindor
