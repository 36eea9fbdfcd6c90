// The quad optimiser object, its locks and its smoothing pass (see optimizer_Q4.h).
#include "optim/optimizer_Q4.h"

#include <new>

#include "mesh/hard_entity_marker.h"

namespace brindor {

optimizer_Q4::optimizer_Q4(Delaunay_Q4& e, const zorv::Ptr<task_Q4>& t, bool metric_flag, bool background,
                           bool topo_bonus_flag, bool quads_locked)
    : engine(e),
      task(t),
      measurer(e),
      tq(1.0, 1.0, 0, 0),
      topo_bonus(topo),
      rate_bonus(e),
      bonus(tq, topo_bonus, rate_bonus),
      smoother(e, e.background_source.manager(), metric_flag, background, quads_locked),
      mover(e, e.background_source.manager(), background),
      converter(e, measurer, bonus),
      has_background(background),
      topo_bonus_on(topo_bonus_flag),
      lock_quads(quads_locked) {}

void lock_elements_Q4(optimizer_Q4& opt, bool lock_quads, bit_vector& bits) {
  const Delaunay_Q4& s = opt.engine;
  const std::size_t slots = s.element_slots();
  bits.clear();
  if (!bits.resize(slots)) throw std::bad_alloc();
  for (std::size_t e = 0; e < slots; ++e) {
    const std::uint32_t c = e < s.colors.size() ? s.colors[e] : store_ids::NO_SUBDOMAIN;
    if (c == store_ids::FREE_SLOT) continue;
    if (c == store_ids::NO_SUBDOMAIN || (lock_quads && s.connectivity.matrix(3, e) != store_ids::NONE)) bits.set(e);
  }
}

void setup_locks_Q4(optimizer_Q4& opt) {
  lock_elements_Q4(opt, opt.lock_quads, opt.locked_elements);
  Delaunay_Q4& s = opt.engine;
  bit_vector& nodes = opt.locked_nodes;
  nodes.clear();
  const std::size_t slots = s.node_slots();
  if (!nodes.resize(slots)) throw std::bad_alloc();
  const bit_vector& locked = opt.locked_elements;
  for (std::size_t e = locked.find_next(0); e < locked.size(); e = locked.find_next(e + 1)) {
    if (e < s.colors.size() && s.colors[e] == store_ids::FREE_SLOT) continue;
    const unsigned* c = s.connectivity.matrix.col(e);
    for (unsigned r = 0; r < 4; ++r)
      if (c[r] < slots) nodes.set(c[r]);
  }
  for (std::size_t n = 0; n < slots; ++n)
    if (is_hard_node(s.hard_marks, static_cast<std::uint32_t>(n))) nodes.set(n);
}

double smoothing_pass_Q4(optimizer_Q4& opt, std::uint64_t count, double t, zorv::dense1D<unsigned>& elements,
                         zorv::dense1D<unsigned>& nodes) {
  elements.clear();
  nodes.clear();
  if (count == 0 || opt.interrupted()) return 1.0;
  worst_elements(opt.engine, 1.0, opt.locked_elements, count, elements);
  unlocked_element_nodes(opt.engine, elements, opt.locked_nodes, nodes);
  return opt.smoother.smooth_nodes(nodes.begin(), nodes.end(), t);
}

}  // namespace brindor
