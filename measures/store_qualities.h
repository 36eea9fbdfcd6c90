// Shape-quality figures of a mesh store: the refresh of the stored per-element qualities,
// the smallest and the mean stored quality over the live elements, the smallest over a list
// of elements, and the threshold tests over lists of new elements, each evaluated with the
// store's own work record, positions, metrics, connectivity (3 rows in the triangle store,
// 4 in the quad store, a fourth id of NONE marking a triangle), colours and qualities.
//
// These bind the element-level measures of shape_quality.h to a store; the engines, which
// are mesh stores, pass themselves. Slots of colour FREE_SLOT are removed elements and are
// never measured nor counted; a colour below FREE_SLOT marks a live element; NO_SUBDOMAIN
// marks an element of no sub-domain, measured by the refresh unless `coloured_only` is set
// and never counted by the live figures. A NaN quality counts as 0 wherever a minimum is
// taken or a threshold is tested. Nothing here allocates, apart from the refresh's resize
// (a no-op on a consistent store) and the list tests' appends.
#pragma once

#include <cstdint>

#include "mesh/mesh_store.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Recomputes the stored quality of every element slot (`shape_quality_aniso_T3` on three
// ids, `shape_quality_aniso_Q4` on four) into the store's qualities, 0.0 for the slots not
// measured: free slots, and with coloured_only also elements of no sub-domain and slots
// beyond the colour list. Returns the smallest value computed (1.0 if none), or 0.0 when
// the quality list cannot be sized or a value is not finite (that value is stored as 0.0).
double update_element_qualities_T3(mesh_store_T3& store, bool coloured_only) noexcept;
double update_element_qualities_Q4(mesh_store_Q4& store, bool coloured_only) noexcept;

// Recomputes the stored quality of the one element slot e (shape_quality_aniso_Q4 over its
// four ids, a triangle when the fourth is NONE) and returns it; a value that is not finite
// is stored and returned as 0.0. The slot must hold a live element.
double update_element_quality_Q4(mesh_store_Q4& store, std::uint32_t e) noexcept;

// Smallest stored quality of the live elements (colour below FREE_SLOT, slot within the
// colour list); 0.0 when none is live.
double qmin_live_elements(const mesh_store_T3& store) noexcept;
double qmin_live_elements(const mesh_store_Q4& store) noexcept;

// Mean stored quality of the same elements; 0.0 when none is live.
double mean_element_quality(const mesh_store_T3& store) noexcept;
double mean_element_quality(const mesh_store_Q4& store) noexcept;

// Smallest stored quality of the listed element ids [first, last), from 1.0 (values above
// 1.0 never count); 1.0 for an empty range. The ids must be element slots of the store.
double min_element_quality(const mesh_store_T3& store, const std::uint32_t* first,
                           const std::uint32_t* last) noexcept;
double min_element_quality(const mesh_store_Q4& store, const std::uint32_t* first,
                           const std::uint32_t* last) noexcept;
// The same over every entry of an id list.
double min_element_quality(const mesh_store_T3& store, const zorv::dense1D<unsigned>& ids) noexcept;
double min_element_quality(const mesh_store_Q4& store, const zorv::dense1D<unsigned>& ids) noexcept;

// Smallest anisotropic quality over the columns of a 4-row element matrix (elements not
// yet in the store, over its nodes), from 1.0, stopping as soon as the minimum is below
// the threshold; 1.0 for no column.
double min_shape_quality_Q4(mesh_store_Q4& store, const zorv::dense2D<unsigned>& elements, double threshold) noexcept;

// Qualities of the columns of a 3-row (T3) or 4-row (Q4) element matrix over the store's
// nodes, appended in order to `out` (emptied first), stopping after the first one that is
// not above the threshold. True when every column was evaluated without stopping (also for
// no column). Throws std::bad_alloc when `out` cannot grow.
bool shape_qualities_above_T3(mesh_store_T3& store, const zorv::dense2D<unsigned>& elements,
                              zorv::dense1D<double>& out, double threshold);
bool shape_qualities_above_Q4(mesh_store_Q4& store, const zorv::dense2D<unsigned>& elements,
                              zorv::dense1D<double>& out, double threshold);

}  // namespace brindor
