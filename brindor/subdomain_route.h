// The sub-domain route of a mode-0 run: a coarse first pass (boundary nodes only, no
// refinement, conversion or optimisation) finds the sub-domains of the boundary; each
// sub-domain is then meshed by its own run of the run core with the caller's settings, on
// the boundary of its first-pass elements, and the results are appended into the caller's
// record. A four-sided sub-domain can so become a structured grid while the others are
// meshed freely.
//
// Every sub-domain run starts from the points of the caller and those of the runs before
// it, and a sub-domain boundary is made of the caller's boundary nodes, so the meshes meet
// node for node along the interfaces; the assembled neighbour table links the elements
// across them as a one-piece run would.
#pragma once

#include <cstdint>

#include "brindor/mesher.h"
#include "gandrel/element_type.h"

namespace brindor {

class Delaunay_Q4;

namespace detail {

// What run_by_subdomains answers when the route has nothing to do: the first pass found
// fewer than two sub-domains. The value is that of the boundary error, and either answer
// makes the caller mesh the domain in one piece.
inline constexpr std::int32_t ROUTE_POINTLESS = -106;

// Meshes the record sub-domain by sub-domain with the engine's settings (the caller's) and
// elements of the given kind. 0 when the route produced the mesh (an interrupted
// sub-domain run keeps the partial assembly and the warning -10; an interrupted first pass
// leaves no element and the warning -10); ROUTE_POINTLESS when the first pass found fewer
// than two sub-domains (nothing recorded); otherwise the first pass's error code (record
// untouched) or the error a sub-domain run left in the record. A warning of the first pass
// is merged into the record before the runs' statuses (see merge_subdomain_status). The
// elements come in sub-domain order, coloured 0, 1, ...; the caller sorts them quadrangles
// first. The engine's settings are the same afterwards. Throws std::bad_alloc when memory
// runs out.
std::int32_t run_by_subdomains(Delaunay_Q4& engine, zorv::element_type kind, mesher::data_type& data);

// The status of a finished sub-domain run merged into the assembled record: when the
// record holds no error and the sub-domain run ended with an error, with the interruption
// warning -10, or with a warning code not above the record's (signed comparison, so a
// record without warning takes any status, none included), the record takes the run's
// error and warning codes, name and message. True when the route must stop: the record
// then holds an error or the interruption warning.
bool merge_subdomain_status(mesher::data_type& data, const mesher::data_type& sub) noexcept;

}  // namespace detail
}  // namespace brindor
