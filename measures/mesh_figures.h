// Quality figures of a finished mesh, as the drivers write them into a data record: the
// smallest element quality `Qmin` with its verdict (degenerated, poor or acceptable), the
// per-element `shape_qualities` with their histogram `histo_Qs`, and the edge-length
// histogram `histo_Qh`.
//
// The record is the quad mesher's or the triangle mesher's data record: both have the
// fields `Qmin`, `shape_qualities`, `histo_Qs` and `histo_Qh` used here. The store must be
// compacted and ordered before the export (every slot a live element), so that the shared
// quality list holds one entry per exported element. A quality that is not a number counts
// as 0: in Qmin, in the verdict and in the shape histogram, so a broken element never
// passes for a sound one.
#pragma once

#include <cstdint>

#include "brask/histogram.h"
#include "measures/store_qualities.h"
#include "mesh/mesh_store.h"
#include "pexum/dense1d.h"

namespace brindor {

// A Qmin below this marks a degenerated element (an error of the run).
inline constexpr double DEGENERATE_QUALITY_BOUND = 1e-12;
// A Qmin below this gives the shape quality warning.
inline constexpr double POOR_QUALITY_BOUND = 0.01;

enum class qmin_verdict : std::uint8_t {
  acceptable,  // at least POOR_QUALITY_BOUND
  poor,        // at least DEGENERATE_QUALITY_BOUND, below POOR_QUALITY_BOUND
  degenerate,  // below DEGENERATE_QUALITY_BOUND, or not a number
};

// Verdict on the smallest quality of a mesh.
qmin_verdict judge_qmin(double qmin) noexcept;

// Qmin of the store's live elements (0.0 when none is live) into the record's `Qmin`; the
// verdict on it. The stored qualities must be current.
template <class Data>
qmin_verdict set_final_qmin(const mesh_store_Q4& store, Data& data) noexcept {
  data.Qmin = qmin_live_elements(store);
  return judge_qmin(data.Qmin);
}
template <class Data>
qmin_verdict set_final_qmin(const mesh_store_T3& store, Data& data) noexcept {
  data.Qmin = qmin_live_elements(store);
  return judge_qmin(data.Qmin);
}

// Adds every entry of the list to the histogram (its hits are not cleared first).
void add_shape_qualities(zorv::brask::histogram& histogram, const zorv::dense1D<double>& qualities) noexcept;
// Clears the histogram's hits (its bounds stay), then adds every entry of the list.
void fill_shape_histogram(zorv::brask::histogram& histogram, const zorv::dense1D<double>& qualities) noexcept;

// The record's `shape_qualities` share the store's quality list, and `histo_Qs` is filled
// from them.
template <class Data>
void export_shape_qualities(const mesh_store_Q4& store, Data& data) noexcept {
  data.shape_qualities = store.qualities;
  fill_shape_histogram(data.histo_Qs, data.shape_qualities);
}
template <class Data>
void export_shape_qualities(const mesh_store_T3& store, Data& data) noexcept {
  data.shape_qualities = store.qualities;
  fill_shape_histogram(data.histo_Qs, data.shape_qualities);
}

// The edge-length figure at the end of a run: when `wanted` (the compute-Qh setting, with no
// interruption or error standing), the histogram of the store's edge lengths
// (edge_length_histogram_Q4 / _T3); otherwise only its hits are cleared. Throws
// std::bad_alloc as the edge-length histogram does.
void fill_edge_length_figure_Q4(const mesh_store_Q4& store, zorv::brask::histogram& histogram, bool wanted);
void fill_edge_length_figure_T3(const mesh_store_T3& store, zorv::brask::histogram& histogram, bool wanted);

}  // namespace brindor
