// The route decision of `mesher::run` and its meshing step: a quad engine built for the
// call runs the job through the run core.
#include "brindor/run_core.h"

#include "calvast/delaunay_q4.h"

#include <atomic>

#include "gandrel/element_type.h"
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

// The sub-domain route meshes the whole domain in one piece when it finds a single
// sub-domain; until it splits domains, every run takes that one-piece path.
void run_core(const mesher::settings_type& settings, mesher::data_type& data, bool /*subdomain_route*/) {
  Delaunay_Q4 engine;
  engine.settings = settings;
  run_Q4(engine, data);
}

void set_guarded_call_hook(guarded_call_hook h) noexcept { hook.store(h); }
guarded_call_hook get_guarded_call_hook() noexcept { return hook.load(); }

}  // namespace detail
}  // namespace brindor
