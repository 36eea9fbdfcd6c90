// The data record: construction, deep and shallow copies, the input check, clearing and
// extraction. (Its text file and printed summary are built apart.)
#include <algorithm>
#include <cfloat>
#include <cstring>
#include <new>

#include "brindor/coordinate_scale.h"
#include "brindor/mesher.h"
#include "brindor/status_record.h"
#include "gandrel/element_type.h"
#include "gandrel/index_tools.h"
#include "gandrel/mesh_topology.h"

namespace brindor {

using data_type = mesher::data_type;

namespace {

using zorv::dense1D;
using zorv::dense2D;

// Bin bounds of the shape-quality histogram (11 bins) and of the edge-length histogram
// (20 bins; the bounds above 1 are the listed decimals, not reciprocals).
constexpr double QS_BOUNDS[] = {0.0, 0.01, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};
// The 21 bounds make 20 bins; the closing DBL_MAX lets the last one take lengths beyond 10.
constexpr double QH_BOUNDS[] = {0.0, 0.1,  0.2, 0.3,  0.4,  0.5, 0.6, 0.7,  0.8, 0.9, 1.0,
                                1.11, 1.25, 1.43, 1.67, 2.0, 2.5, 3.33, 5.0, 10.0, DBL_MAX};

// N comes from the table itself, so no separate count has to be kept in step with it. N bounds
// make N - 1 bins: the 12 of QS_BOUNDS give 11.
template <std::size_t N>
zorv::brask::histogram histogram_over(const double (&bounds)[N]) {
  dense1D<double> b(N);
  for (std::size_t i = 0; i < N; ++i) b[i] = bounds[i];
  return zorv::brask::histogram(b);
}

// A deep copy of an array, or std::bad_alloc.
template <class A>
A deep_copy(const A& src) {
  A d;
  if (!d.copy(src)) throw std::bad_alloc();
  return d;
}

// Largest entry of a non-empty id list.
std::uint32_t largest(const dense1D<std::uint32_t>& ids) {
  // An empty list would also give 0, the same answer as a list holding only node 0, so check()
  // tests for emptiness before calling.
  std::uint32_t m = 0;
  for (const std::uint32_t v : ids) m = std::max(m, v);
  return m;
}

}  // namespace

data_type::data_type() { clear(); }

data_type::data_type(const dense2D<double>& pos_in, const dense2D<std::uint32_t>& connectB_in)
    : data_type() {
  pos.shallow_copy(pos_in);
  connectB.shallow_copy(connectB_in);
}

// Delegating first gives operator= a cleared record to assign into. If a deep copy throws, the
// destructor still runs, because the object counts as constructed once the delegation has
// finished.
data_type::data_type(const data_type& other) : data_type() { *this = other; }

data_type::~data_type() = default;

const data_type& data_type::operator=(const data_type& other) {
  if (this == &other) return *this;
  // Every deep copy is made before anything changes, so a copy that cannot get memory
  // leaves the target as it was.
  dense2D<std::uint32_t> connectB_c = deep_copy(other.connectB);
  dense1D<std::uint32_t> isolated_c = deep_copy(other.isolated_nodes);
  dense1D<std::uint32_t> repulsive_c = deep_copy(other.repulsive_points);
  dense2D<std::uint32_t> background_c = deep_copy(other.background_mesh);
  dense2D<double> pos_c = deep_copy(other.pos);
  dense2D<std::uint32_t> connectM_c = deep_copy(other.connectM);
  dense2D<double> metrics_c = deep_copy(other.metrics);
  dense1D<std::uint32_t> discarded_edges_c = deep_copy(other.discarded_edges);
  dense1D<std::uint32_t> discarded_nodes_c = deep_copy(other.discarded_nodes);
  dense1D<std::uint32_t> bad_edges_c = deep_copy(other.bad_edges);
  dense2D<std::uint32_t> neighbors_c = deep_copy(other.neighbors);
  dense1D<std::uint32_t> ancestors_c = deep_copy(other.ancestors);
  dense1D<std::uint32_t> colors_c = deep_copy(other.colors);
  dense1D<double> qualities_c = deep_copy(other.shape_qualities);
  zorv::brask::histogram qs = other.histo_Qs;
  zorv::brask::histogram qh = other.histo_Qh;

  // Brings over the counts, timings and status text, and for a moment the other record's arrays
  // too; the assignments below replace each array by its deep copy. An array added to the record
  // needs a line in shallow_copy and a deep copy here, or the two records would end up sharing it.
  shallow_copy(other);
  connectB = connectB_c;
  isolated_nodes = isolated_c;
  repulsive_points = repulsive_c;
  background_mesh = background_c;
  pos = pos_c;
  connectM = connectM_c;
  metrics = metrics_c;
  discarded_edges = discarded_edges_c;
  discarded_nodes = discarded_nodes_c;
  bad_edges = bad_edges_c;
  neighbors = neighbors_c;
  ancestors = ancestors_c;
  colors = colors_c;
  shape_qualities = qualities_c;
  histo_Qs = std::move(qs);
  histo_Qh = std::move(qh);
  return *this;
}

void data_type::shallow_copy(const data_type& other) {
  if (this == &other) return;
  pos = other.pos;
  connectB = other.connectB;
  isolated_nodes = other.isolated_nodes;
  repulsive_points = other.repulsive_points;
  background_mesh = other.background_mesh;
  metrics = other.metrics;
  connectM = other.connectM;
  discarded_edges = other.discarded_edges;
  discarded_nodes = other.discarded_nodes;
  bad_edges = other.bad_edges;
  colors = other.colors;
  neighbors = other.neighbors;
  ancestors = other.ancestors;
  shape_qualities = other.shape_qualities;
  histo_Qs = other.histo_Qs;
  histo_Qh = other.histo_Qh;
  nefs = other.nefs;
  nefs_Q4 = other.nefs_Q4;
  nefs_T3 = other.nefs_T3;
  nods = other.nods;
  nods_total = other.nods_total;
  hard_nodes_in = other.hard_nodes_in;
  hard_edges_in = other.hard_edges_in;
  hard_nodes_out = other.hard_nodes_out;
  hard_edges_out = other.hard_edges_out;
  area = other.area;
  area_Q4 = other.area_Q4;
  area_T3 = other.area_T3;
  Qmin_in = other.Qmin_in;
  Qmin = other.Qmin;
  box_min[0] = other.box_min[0];
  box_min[1] = other.box_min[1];
  box_max[0] = other.box_max[0];
  box_max[1] = other.box_max[1];
  subdomains = other.subdomains;
  orientation = other.orientation;
  mesh_time = other.mesh_time;
  optim_time = other.optim_time;
  total_time = other.total_time;
  speed = other.speed;
  error_code = other.error_code;
  warning_code = other.warning_code;
  copy_status_text(error_name, other.error_name);
  copy_status_text(error_msg, other.error_msg);
}

// The tests run in order and the first failure decides the code, so a record with several faults
// reports only the earliest. The metrics are not looked at.
std::int32_t data_type::check() const {
  using zorv::element_type;
  using zorv::gandrel::check_IDs;
  // A pos without rows holds no coordinates, so it offers no node to refer to whatever its
  // column count.
  const std::uint32_t n = pos.rows() == 0 ? 0u : static_cast<std::uint32_t>(pos.cols());

  if (pos.rows() * pos.cols() != 0 && pos.rows() != 2 && pos.rows() != 3) return -1;
  // A coordinate that is not a finite number can place no node.
  if (!detail::has_finite_coordinates(*this)) return -1;
  if (!check_IDs(connectB, element_type::E2, n)) return -2;
  // Ids must be below n: with 5 nodes, id 4 passes and 5 gives -3. Without the emptiness test a
  // record with no nodes and no list would fail too, since largest() returns 0 and 0 >= 0 holds.
  if (!isolated_nodes.empty() && largest(isolated_nodes) >= n) return -3;
  if (!repulsive_points.empty() && largest(repulsive_points) >= n) return -4;
  if (!check_IDs(background_mesh, element_type::T3, n)) return -5;
  if (!check_IDs(connectM, element_type::mixed, n)) return -7;
  // Elements are columns of four entries, triangles included, so a filled table with another row
  // count is refused with the same code as a bad id.
  if (connectM.rows() * connectM.cols() != 0 && connectM.rows() != 4) return -7;
  // Colours are optional, but when given there must be one per column of connectM.
  if (!colors.empty() && colors.size() != connectM.cols()) return -11;
  return 0;
}

// Repeats the whole check on each call and does not consult error_code, which holds a recorded
// status; a record can be invalid while error_raised() is still false.
bool data_type::valid() const { return check() == 0; }
bool data_type::error_raised() const { return error_code != 0; }
bool data_type::warning_raised() const { return warning_code != 0; }

void data_type::clear() {
  pos.clear_hard();
  connectB.clear_hard();
  isolated_nodes.clear_hard();
  repulsive_points.clear_hard();
  background_mesh.clear_hard();
  metrics.clear_hard();
  connectM.clear_hard();
  colors.clear_hard();
  clear_data_out();
}

// Resets results only. The fields pos, connectB, metrics, connectM and colors stay, which
// mesher::run relies on: it calls this on the caller's record before meshing and drops connectM
// and colors itself outside mode 1.
void data_type::clear_data_out() {
  error_code = 0;
  warning_code = 0;
  error_name[0] = '\0';
  error_msg[0] = '\0';
  hard_nodes_in = hard_edges_in = hard_nodes_out = hard_edges_out = 0;
  area = area_Q4 = area_T3 = 0.0;
  Qmin_in = Qmin = 0.0;
  box_min[0] = box_min[1] = box_max[0] = box_max[1] = 0.0;
  subdomains = 0;
  orientation = 0;
  nefs = nefs_Q4 = nefs_T3 = nods = nods_total = 0;
  mesh_time = optim_time = total_time = speed = 0.0;
  // Storage is released last: these are the steps that can run out of memory.
  discarded_edges.clear_hard();
  discarded_nodes.clear_hard();
  bad_edges.clear_hard();
  neighbors.clear_hard();
  ancestors.clear_hard();
  shape_qualities.clear_hard();
  // The histograms are rebuilt rather than emptied, so a cleared record already has its bins in
  // place.
  histo_Qs = histogram_over(QS_BOUNDS);
  histo_Qh = histogram_over(QH_BOUNDS);
}

void data_type::extract(dense2D<double>& pos_out, dense2D<std::uint32_t>& connectQ4,
                        dense2D<std::uint32_t>& connectT3) const {
  pos_out.shallow_copy(pos);
  const std::size_t rows = connectM.rows(), cols = connectM.cols();
  // The counts are the record's own fields; never let them reach past connectM.
  const std::size_t nq = rows >= 4 ? std::min<std::size_t>(nefs_Q4, cols) : 0;
  // nq never exceeds cols, so the subtraction cannot wrap around. With 10 columns, nefs_Q4 = 6 and
  // nefs_T3 = 4, quadrangles take columns 0 to 5 and triangles 6 to 9; with nefs_Q4 = 12,
  // quadrangles take all 10 and no triangle is left.
  const std::size_t nt = rows >= 3 ? std::min<std::size_t>(nefs_T3, cols - nq) : 0;
  connectQ4 = rows >= 4 ? connectM.sub_matrix(0, 0, 4, nq) : dense2D<std::uint32_t>();
  // The split relies on quadrangles standing before triangles in connectM. Triangles keep only the
  // first three rows, and in a table of just three rows nq is 0, so they start at column 0.
  connectT3 = rows >= 3 ? connectM.sub_matrix(0, nq, 3, nt) : dense2D<std::uint32_t>();
}

void data_type::extract(dense2D<double>& pos_out, dense2D<std::uint32_t>& connectM_out) const {
  pos_out.shallow_copy(pos);
  connectM_out.shallow_copy(connectM);
}

void data_type::IDs_sorted_by_color(dense1D<std::uint32_t>& IDs,
                                    dense1D<std::uint32_t>& offsets) const {
  (void)zorv::gandrel::get_sorted_order(colors, IDs, offsets);
}

}  // namespace brindor
