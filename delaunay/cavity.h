// Point insertion by cavities (Bowyer-Watson in a metric field) and the cavity correction.
//
// A node already in the store is located (nearest quadtree node, then a walk), the seeds
// are the triangles that contain it within the tolerance, and the cavity grows breadth
// first over the triangles whose circumscribed ellipse in the metric contains it (the
// anisotropic Delaunay measure at most the threshold; a measure that is not a number
// joins). A filter decides most of those tests from the in-circle determinant with an
// error bound (delaunay/incircle_filter.h) and leaves the measure to the cases near the
// threshold, so every decision is the measure's own. The correction then drops triangles until the cavity is a disc, star-shaped from
// the node, with no old node inside and, in hard-edge mode, no hard edge inside; the star
// commit replaces it by the triangles joining the node to the cavity's boundary sides.
// The predicates are inexact, so every star goes through the correction: it is what makes
// an accepted cavity sound, together with the all-or-nothing commit. While the kernel's
// zero_metrics is set (every node carries the zero metric), the growth's measure and the
// star qualities take Euclidean forms that give the same bits without reading the metrics.
//
// Every operation starts a new visit of the store's stamps; the record's lists and the
// caller's cavity list keep their storage from one insertion to the next, so the steady
// state allocates nothing.
#pragma once

#include <cstdint>

#include "measures/delaunay_measure.h"
#include "measures/shape_quality.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

class delaunay_mgr;
struct hard_entity_marker;
class stamp_marks;

// The work record of insertion and correction, read by the star commit.
struct cavity_record {
  static constexpr std::uint32_t NO_NODE = 0xFFFFFFFFu;

  std::uint32_t node = NO_NODE;             // the node inserted; NO_NODE after a rejection
  zorv::dense1D<unsigned> elements;         // the cavity triangles; empty when rejected
  zorv::dense1D<std::uint64_t> boundary;    // half-edges 3e + k whose neighbour k is outside
  zorv::dense1D<double> qualities;          // quality of (node, e[k+1], e[k+2]) per half-edge
                                            // (with deferred roots, the value the star keeps)

  // Empty, node NO_NODE; the storage stays.
  void clear() noexcept {
    node = NO_NODE;
    elements.clear();
    boundary.clear();
    qualities.clear();
  }
};

// Tolerances and thresholds of the insertion.
inline constexpr double LOCATION_TOLERANCE = 1e-12;
inline constexpr double RELAXED_TOLERANCE_LIMIT = 1e-8;  // last tolerance of the retries
inline constexpr double TOLERANCE_STEP = 100.0;
inline constexpr double DELAUNAY_THRESHOLD = 1.000000000001;
inline constexpr double FALLBACK_THRESHOLD = 1.0000000001;
inline constexpr double STAR_TOLERANCE = 1e-12;  // smallest quality of a new triangle

// Inserts node n: first with the normal tolerance and threshold; with `retry`, after a
// failed location with the tolerances 1e-10 and 1e-8, and after a refused cavity with the
// widened fallback (the balls of the seeds' nodes, shuffled). With `quadtree_flag` the
// inserted node also goes into the locator's quadtree. On success `cavity` holds the new
// node's star; on failure the mesh is unchanged.
bool insert_node_T3(delaunay_mgr& kernel, std::uint32_t n, bool retry, bool quadtree_flag,
                    zorv::dense1D<unsigned>& cavity);

// Locate, grow with threshold `thr`, correct and commit. False with the mesh unchanged.
bool insert_node_by_cavity_T3(delaunay_mgr& kernel, std::uint32_t n, double tol, double thr,
                              zorv::dense1D<unsigned>& cavity);

// The triangle holding n's position (found from the nearest attached quadtree node by a
// walk) and every triangle connected to it through triangles that also hold the position
// within `tol`. Empty when the location failed.
void locate_insertion_seeds_T3(delaunay_mgr& kernel, std::uint32_t n, double tol, zorv::dense1D<unsigned>& seeds);

// Grows the seeds breadth first: a neighbour joins unless its Delaunay measure with n is
// above `thr`; with hard_check_flag set, never across a hard edge. Each triangle is
// examined once.
void grow_cavity_T3(delaunay_mgr& kernel, std::uint32_t n, zorv::dense1D<unsigned>& cavity, double thr);

// Fills the record from the cavity list and corrects it into a star-shaped disc around n,
// or rejects it (empty elements). Also used by the optimisers for their own insertions.
void correct_cavity_T3(delaunay_mgr& kernel, std::uint32_t n, const zorv::dense1D<unsigned>& cavity, double tol,
                       cavity_record& record);

// The Delaunay measure of `point` against the triangle `tri`, bitwise equal to the record's
// own evaluation; when the four nodes carry the same metric its four ratios are one value,
// which is then computed once.
double cavity_delaunay_measure_T3(Delaunay_measure_T3& record, const zorv::dense2D<double>& pos,
                                  const zorv::dense2D<double>& metrics, const std::uint32_t tri[3],
                                  std::uint32_t point) noexcept;

// The cavity growth's in-circle filter on the same arguments, for the threshold thr: -1 when
// it finds the measure surely at most thr (the triangle joins), 1 when surely above, 0 when
// it leaves the decision to the measure.
int cavity_filter_side_T3(const Delaunay_measure_T3& record, const zorv::dense2D<double>& pos,
                          const zorv::dense2D<double>& metrics, const std::uint32_t tri[3], std::uint32_t point,
                          double thr) noexcept;

// The anisotropic shape quality of the triangle ids[0..2], bitwise equal to
// shape_quality_aniso_T3; when the three corners carry the same metric its three corner
// values are one value, which is then computed once.
double cavity_shape_quality_T3(shape_measure_T3& record, const zorv::dense2D<double>& pos,
                               const zorv::dense2D<double>& metrics, const std::uint32_t ids[3]) noexcept;

// Deferred star qualities. While a run only writes element qualities (the front
// refinement reads none), the star correction need not take the cube root of a one-metric
// triangle's quality: it decides "above the tolerance" from the cube, and the commit keeps
// the cube negated (a kept quality is never negative). Most of these triangles are
// replaced by later insertions before anything reads them.
// Begin: from now on, correct_cavity_T3 (with a tolerance in (1e-100, 1)) defers; within a
// deferral already begun, nothing changes (its first tag stays).
void begin_deferred_star_qualities_T3(delaunay_mgr& kernel) noexcept;
// Finish: every element of a tag from the beginning on whose quality is negative gets the
// cube root of its negation, the value the correction would have kept; deferral stops.
void finish_deferred_star_qualities_T3(delaunay_mgr& kernel) noexcept;
// The quality of element e as it is once the deferral is finished.
double stored_quality_T3(const delaunay_mgr& kernel, std::uint32_t e) noexcept;

// ---- the steps of the correction ----

// Of two cavity triangles that share a hard edge, keeps only the one on the node's side.
// Returns the number of hard edges met inside the cavity.
std::uint32_t cut_cavity_at_hard_edges_T3(delaunay_mgr& kernel, cavity_record& record, double tol);
// Drops the triangles of boundary half-edges whose new triangle has a quality at most
// `tol` (or not a number) until none is left.
void make_cavity_star_shaped_T3(delaunay_mgr& kernel, cavity_record& record, double tol);
// Results of the topology test besides a node id.
inline constexpr std::int32_t CAVITY_ACCEPTED = -1;
inline constexpr std::int32_t CAVITY_NOT_A_DISC = -2;
// CAVITY_ACCEPTED, CAVITY_NOT_A_DISC, or a node the cavity would swallow.
std::int32_t check_cavity_topology_T3(delaunay_mgr& kernel, cavity_record& record);
// Takes the unstamped triangles out of the record and adds the boundary half-edges that
// they uncover on their stamped neighbours.
void remove_unmarked_from_cavity_T3(delaunay_mgr& kernel, cavity_record& record);

}  // namespace brindor
