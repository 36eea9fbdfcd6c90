// The route decision of `mesher::run` and its meshing step: a quad engine built for the
// call runs the job through the sub-domain route, reordered quadrangles first, or, without
// the route or when it fails, through the run core in one piece.
#include "brindor/run_core.h"

#include <atomic>
#include <new>
#include <stdexcept>

#include "brindor/subdomain_route.h"
#include "calvast/delaunay_q4.h"
#include "calvast/finalize_export.h"
#include "gandrel/element_type.h"
#include "gandrel/index_tools.h"
#include "gandrel/mesh_topology.h"

namespace brindor {
namespace detail {
namespace {

std::atomic<guarded_call_hook> hook{nullptr};

}  // namespace

bool subdomain_route_applies(const mesher::settings_type& settings, const mesher::data_type& data) {
  if (settings.mode != 0) return false;
  if (!settings.split_subdomains_flag || !settings.refine_flag || !settings.structured_flag)
    return false;
  if (!data.isolated_nodes.empty()) return false;
  if (data.connectB.rows() * data.connectB.cols() == 0) return false;
  zorv::dense2D<std::uint32_t> neighbors;
  if (zorv::gandrel::get_neighbors(data.connectB, zorv::element_type::E2, true, neighbors) !=
      zorv::gandrel::OK)
    return false;
  for (std::size_t j = 0; j < neighbors.cols(); ++j)
    for (std::size_t i = 0; i < neighbors.rows(); ++i)
      if (neighbors(i, j) == zorv::gandrel::NONE) return false;
  return true;
}

namespace {

// The assembled mesh of the sub-domain route, quadrangles first: connectM and neighbors by
// the reordering of the export, the colours, qualities and node-to-element entries moved
// along.
void order_quads_first(mesher::data_type& data) {
  zorv::dense1D<unsigned> counts, ends, permutation;
  sort_quads_first(data.connectM, data.neighbors, counts, ends, permutation);
  const int colors = zorv::gandrel::permutation(data.colors, permutation);
  const int qualities = zorv::gandrel::permutation(data.shape_qualities, permutation);
  if (colors == zorv::gandrel::OUT_OF_MEMORY || qualities == zorv::gandrel::OUT_OF_MEMORY) throw std::bad_alloc();
  if (colors != zorv::gandrel::OK || qualities != zorv::gandrel::OK)
    throw std::logic_error("assembled mesh: tables of different lengths");
  zorv::gandrel::change_indices(data.ancestors, permutation);
}

}  // namespace

void run_core(const mesher::settings_type& settings, mesher::data_type& data, bool subdomain_route) {
  Delaunay_Q4 engine;
  engine.settings = settings;
  if (subdomain_route) {
    // The caller's points and metrics, to start again from them when the route fails.
    const zorv::dense2D<double> pos = data.pos;
    const zorv::dense2D<double> metrics = data.metrics;
    if (run_by_subdomains(engine, zorv::element_type::mixed, data) == 0) {
      order_quads_first(data);
      return;
    }
    // The one-piece run starts from the record as the caller gave it: no point or element
    // of the failed route is left over as a point of no element.
    data.pos = pos;
    data.metrics = metrics;
    data.connectM.clear_hard();
    data.colors.clear_hard();
  }
  run_Q4(engine, data);
}

void set_guarded_call_hook(guarded_call_hook h) noexcept { hook.store(h); }
guarded_call_hook get_guarded_call_hook() noexcept { return hook.load(); }

}  // namespace detail
}  // namespace brindor
