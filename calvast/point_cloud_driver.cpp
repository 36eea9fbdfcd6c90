// The quad engine's point-cloud driver and the nested triangulation of its metric repair.
#include "calvast/point_cloud_driver.h"

#include <new>

#include "calvast/inner_mesher_bridge.h"
#include "felmora/delaunay_t3.h"
#include "felmora/run_t3.h"
#include "felmora/triangle_mesher_records.h"

namespace brindor {

namespace {

constexpr std::uint32_t MODE_POINT_CLOUD = 2;

// Storage that only `a` holds, packed from its start, with little room behind its entries:
// handing it over costs no more memory than a packed copy would.
inline bool tight(std::size_t capacity, std::size_t size) noexcept {
  return capacity >= size && capacity - size <= size / 16 + 64;
}
template <class T>
inline bool sole_tight_storage(const zorv::dense1D<T>& a) noexcept {
  return a.use_count() == 1 && a.offset() == 0 && tight(a.capacity(), a.size());
}
template <class T>
inline bool sole_tight_storage(const zorv::dense2D<T>& a) noexcept {
  return a.use_count() == 1 && a.offset() == 0 && a.ld() == a.rows() && tight(a.capacity(), a.size());
}

// dst takes src's entries in storage of its own and src is emptied: src's storage is
// handed over when nothing else holds it and it is tight, else a deep copy is made first,
// so that the two are held together for one array at a time. Throws std::bad_alloc when
// memory runs out.
template <class Array>
void copy_into(Array& dst, Array& src) {
  if (sole_tight_storage(src)) {
    dst = src;
    src = Array();
    return;
  }
  Array fresh;
  if (!fresh.copy(src)) throw std::bad_alloc();
  dst = fresh;
  src = Array();
}

// The part of the quad run's progress window still ahead: from the root's current value
// to the end of its window.
void remaining_window(Delaunay_Q4& engine, double& start, double& range) {
  if (!engine.task || !engine.task->root_bar()) return;
  const zorv::Ptr<zorv::progress_bar>& root = engine.task->root_bar();
  const double now = root->progress();
  const double end = root->start() + root->cap();
  start = now;
  range = end > now ? end - now : 0.0;
}

bool triangulate_hook(void*, const zorv::dense2D<double>& pos, const zorv::dense1D<unsigned>& nodes,
                      nested_triangulation& out) {
  return triangulate_node_subset_Q4(pos, nodes, out);
}

// Runs the triangle mesher in mode 2 on the inner record in an engine of its own,
// destroyed on return, so that its store is gone before the results are copied out.
void run_point_cloud_engine(Delaunay_Q4& engine, durmont::mesher::data_type& inner) {
  const mesher::settings_type& s = engine.settings;
  durmont::Delaunay_T3 triangles;
  durmont::mesher::settings_type& t = triangles.settings;
  t.mode = MODE_POINT_CLOUD;
  t.strict_constraints_flag = s.strict_constraints_flag;
  t.display_hdl = s.display_hdl;
  t.interrupt_hdl = s.interrupt_hdl;
  t.pass_thru = s.pass_thru;
  remaining_window(engine, t.progress_start, t.progress_range);
  durmont::run_T3(triangles, inner);
  triangles.release();
}

}  // namespace

void point_cloud_driver_Q4(Delaunay_Q4& engine, mesher::data_type& data) {
  durmont::mesher::data_type inner;
  inner.pos = data.pos;
  inner.connectB = data.connectB;
  inner.isolated_nodes = data.isolated_nodes;
  run_point_cloud_engine(engine, inner);
  merge_inner_status(inner, data);

  copy_into(data.connectM, inner.connectM);
  copy_into(data.neighbors, inner.neighbors);
  copy_into(data.connectB, inner.connectB);
  copy_into(data.ancestors, inner.ancestors);
  copy_into(data.shape_qualities, inner.shape_qualities);
  data.histo_Qs = inner.histo_Qs;

  data.nods = inner.nods;
  data.nods_total = inner.nods_total;
  data.hard_nodes_in = inner.hard_nodes_in;
  data.hard_edges_in = inner.hard_edges_in;
  data.hard_nodes_out = inner.hard_nodes_out;
  data.hard_edges_out = inner.hard_edges_out;
  data.Qmin = inner.Qmin;
  data.nefs = data.nefs_T3 = inner.nefs;
  data.area = data.area_T3 = inner.area_T3;
  data.mesh_time = inner.front_time;
}

bool triangulate_node_subset_Q4(const zorv::dense2D<double>& pos, const zorv::dense1D<unsigned>& nodes,
                                nested_triangulation& out) {
  Delaunay_Q4 engine;
  engine.settings.mode = MODE_POINT_CLOUD;
  engine.settings.optim_level = NESTED_OPTIM_LEVEL_Q4;
  mesher::data_type data;
  data.pos = pos;
  zorv::dense1D<unsigned> cloud;
  if (!cloud.copy(nodes)) throw std::bad_alloc();
  data.isolated_nodes = cloud;
  run_Q4(engine, data);
  out.pos = data.pos;
  out.connectivity = data.connectM;
  out.neighbors = data.neighbors;
  out.ancestors = data.ancestors;
  return data.error_code == 0;
}

nested_point_triangulation point_cloud_triangulation_Q4() noexcept {
  nested_point_triangulation hook;
  hook.triangulate = &triangulate_hook;
  hook.context = nullptr;
  return hook;
}

}  // namespace brindor
