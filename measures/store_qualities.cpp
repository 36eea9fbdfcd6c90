// Shape-quality figures of a mesh store (see store_qualities.h): each binds the
// element-level measure of shape_quality.h to the store's arrays and work record.
#include "measures/store_qualities.h"

#include <cmath>

#include "measures/shape_quality.h"

namespace brindor {

// Passes a store's arrays to overloads of the same names that take plain arrays; the argument
// types select the overload, so these calls do not recurse. One group measures shapes from
// positions and metrics, using store.shape_work, which is why it needs a non-const store. The
// other group sees just store.qualities, partly with the colours, so its figures are as old as the
// last refresh. After nodes, metrics or connectivity change, refresh the stored qualities before
// asking for a minimum or a mean.
double update_element_qualities_T3(mesh_store_T3& store, bool coloured_only) noexcept {
  return update_element_qualities_T3(store.shape_work, store.pos.matrix, store.metrics, store.connectivity.matrix,
                                     store.colors, store.qualities, coloured_only);
}

double update_element_qualities_Q4(mesh_store_Q4& store, bool coloured_only) noexcept {
  return update_element_qualities_Q4(store.shape_work, store.pos.matrix, store.metrics, store.connectivity.matrix,
                                     store.colors, store.qualities, coloured_only);
}

double update_element_quality_Q4(mesh_store_Q4& store, std::uint32_t e) noexcept {
  double q = shape_quality_aniso_Q4(store.shape_work, store.pos.matrix, store.metrics, store.element_nodes(e));
  // Infinities are replaced as well as NaN. A stored NaN would make every later comparison with it
  // false, while 0.0 takes part in minima as an ordinary low value.
  if (!std::isfinite(q)) q = 0.0;
  // The slot is written without a bounds check, so e must already lie within the quality list.
  store.qualities[e] = q;
  return q;
}

double qmin_live_elements(const mesh_store_T3& store) noexcept {
  return qmin_live_elements(store.qualities, store.colors);
}

double qmin_live_elements(const mesh_store_Q4& store) noexcept {
  return qmin_live_elements(store.qualities, store.colors);
}

double mean_element_quality(const mesh_store_T3& store) noexcept {
  return mean_element_quality(store.qualities, store.colors);
}

double mean_element_quality(const mesh_store_Q4& store) noexcept {
  return mean_element_quality(store.qualities, store.colors);
}

double min_element_quality(const mesh_store_T3& store, const std::uint32_t* first,
                           const std::uint32_t* last) noexcept {
  // Colours are not passed on, so a removed slot in the list would count with whatever quality is
  // stored for it.
  return min_element_quality(store.qualities, first, last);
}

double min_element_quality(const mesh_store_Q4& store, const std::uint32_t* first,
                           const std::uint32_t* last) noexcept {
  return min_element_quality(store.qualities, first, last);
}

double min_element_quality(const mesh_store_T3& store, const zorv::dense1D<unsigned>& ids) noexcept {
  return min_element_quality(store.qualities, ids.begin(), ids.end());
}

double min_element_quality(const mesh_store_Q4& store, const zorv::dense1D<unsigned>& ids) noexcept {
  return min_element_quality(store.qualities, ids.begin(), ids.end());
}

double min_shape_quality_Q4(mesh_store_Q4& store, const zorv::dense2D<unsigned>& elements, double threshold) noexcept {
  // The columns hold node ids, not element slots, so candidates can be measured before they are
  // inserted; store.qualities is left alone.
  return min_shape_quality_Q4(store.shape_work, store.pos.matrix, store.metrics, elements, threshold);
}

bool shape_qualities_above_T3(mesh_store_T3& store, const zorv::dense2D<unsigned>& elements,
                              zorv::dense1D<double>& out, double threshold) {
  // Not noexcept, unlike its neighbours, because appending to out can throw.
  return shape_qualities_above_T3(store.shape_work, store.pos.matrix, store.metrics, elements, out, threshold);
}

bool shape_qualities_above_Q4(mesh_store_Q4& store, const zorv::dense2D<unsigned>& elements,
                              zorv::dense1D<double>& out, double threshold) {
  return shape_qualities_above_Q4(store.shape_work, store.pos.matrix, store.metrics, elements, out, threshold);
}

}  // namespace brindor
