// The quad optimiser object, its locks and its smoothing pass (see optimizer_Q4.h).
#include "optim/optimizer_Q4.h"

#include <new>

#include "mesh/hard_entity_marker.h"

namespace brindor {

// Members are built in their declaration order, whatever the order written here: topo must stay
// declared before topo_bonus, the three bonuses before bonus, and measurer and bonus before
// converter.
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
  passes::lock_outside_elements(opt.engine, lock_quads, bits);
}

void setup_locks_Q4(optimizer_Q4& opt) {
  lock_elements_Q4(opt, opt.lock_quads, opt.locked_elements);
  // Reads the element bits filled by the call above, so the order matters: with lock_quads a
  // sub-domain triangle beside a quadrangle stays unlocked, yet the nodes they share are locked
  // and the smoothing pass leaves them out.
  passes::lock_nodes_of_locked_elements(opt.engine, opt.locked_elements, opt.locked_nodes);
}

double smoothing_pass_Q4(optimizer_Q4& opt, std::uint64_t count, double t, zorv::dense1D<unsigned>& elements,
                         zorv::dense1D<unsigned>& nodes) {
  return passes::smoothing_pass(opt, count, t, elements, nodes);
}

}  // namespace brindor
