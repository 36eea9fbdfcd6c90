// The meshing step of `mesher::run` and the route decision that precedes it.
//
// `run` checks the settings and the record, decides between the sub-domain route and the
// one-piece run, and then calls `run_core` inside its exception guard, which builds the quad
// engine and hands it to the run core (its progress tree and the dispatch on `mode`).
#pragma once

#include "brindor/mesher.h"

namespace brindor {
namespace detail {

// True when the run takes the sub-domain route: mode 0; split_subdomains_flag,
// refine_flag and structured_flag set; no isolated nodes; a non-empty connectB whose edge
// neighbour table has no all-ones entry (every boundary edge continues at both ends, so the
// boundary is made of closed loops). A neighbour table that cannot be built means no route.
bool subdomain_route_applies(const mesher::settings_type& settings, const mesher::data_type& data);

// Meshes the record with the mesher's settings, through the sub-domain route or in one
// piece. Exceptions pass through to `run`.
void run_core(const mesher::settings_type& settings, mesher::data_type& data, bool subdomain_route);

// Test hook: when set, `run` calls it inside its guard just before `run_core`, with the
// same arguments, and skips `run_core` when it answers true. Tests use it to see the route
// decision, to stand in for a meshing and to make the guarded call throw; it is null in
// every normal run. Not synchronised: set it only while no run is under way.
using guarded_call_hook = bool (*)(const mesher::settings_type& settings, mesher::data_type& data,
                                   bool subdomain_route);
void set_guarded_call_hook(guarded_call_hook hook) noexcept;
guarded_call_hook get_guarded_call_hook() noexcept;

}  // namespace detail
}  // namespace brindor
