// The triangle engine: clearing between runs and the kernel-only triangulation of a node
// set (no boundary recovery), the entry through which the kernel is run on its own.
#include "felmora/delaunay_t3.h"

#include <cfloat>
#include <new>

#include "brindor/progress_bar.h"
#include "mesh/element_ops.h"

namespace durmont {

namespace {

using brindor::source_unit;
using brindor::status_id;

// Line of the memory message of the point-cloud path.
constexpr unsigned LINE_NODES_MEMORY = 519;

// Copies the live triangles of colour 0 into connectM (3 rows) and their colours.
void export_inside_triangles(const Delaunay_T3& engine, mesher::data_type& data) {
  const std::size_t E = engine.element_slots();
  std::size_t inside = 0;
  for (std::size_t e = 0; e < E; ++e)
    if (engine.colors[e] == 0) ++inside;
  zorv::dense2D<std::uint32_t> tri(3, inside);
  zorv::dense1D<std::uint32_t> colors(inside, 0u);
  std::size_t j = 0;
  for (std::size_t e = 0; e < E; ++e) {
    if (engine.colors[e] != 0) continue;
    const unsigned* c = engine.connectivity.matrix.col(e);
    for (int k = 0; k < 3; ++k) tri(k, j) = c[k];
    ++j;
  }
  data.connectM = tri;
  data.colors = colors;
  data.nefs = data.nefs_T3 = static_cast<std::uint32_t>(inside);
}

}  // namespace

void clear_engine_T3(Delaunay_T3& engine) { brindor::clear_kernel_T3(engine); }

std::int32_t triangulate_nodes_T3(Delaunay_T3& engine, mesher::data_type& data, double box_factor,
                                  std::uint64_t random_points) {
  data.clear_data_out();
  clear_engine_T3(engine);
  brindor::clear_mesh_store_T3(engine);
  const mesher::settings_type& s = engine.settings;
  zorv::Ptr<zorv::progress_bar> root = zorv::progress_bar::make(1, s.progress_start, s.progress_range);
  engine.task = brindor::task_T3::make_root(s, root, data);
  try {
    if (data.pos.rows() < 2 || !brindor::add_nodes_T3(engine, data.pos, data.metrics)) {
      if (data.pos.cols() != 0 && data.pos.rows() >= 2)
        engine.task->record(status_id::system_memory_error, source_unit::delaunay_t3, LINE_NODES_MEMORY);
    } else {
      const std::size_t N = data.pos.cols();
      zorv::dense1D<unsigned> nodes(N);
      for (std::size_t i = 0; i < N; ++i) nodes[i] = static_cast<unsigned>(i);
      double lower[2] = {DBL_MAX, DBL_MAX};
      double upper[2] = {-DBL_MAX, -DBL_MAX};
      brindor::bounding_box_of_nodes(engine.pos.matrix, nodes.data(), nodes.data() + N, lower, upper);
      brindor::init_delaunay_T3(engine, nodes, lower, upper, box_factor, random_points, engine.task);
      brindor::mark_outside_box_T3(engine);
      export_inside_triangles(engine, data);
    }
  } catch (const std::bad_alloc&) {
    engine.task->record(status_id::system_memory_error, source_unit::delaunay_t3, LINE_NODES_MEMORY);
  }
  root->finish();
  engine.task->notify_progress();
  engine.release();
  return data.error_code;
}

}  // namespace durmont
