// The metric repair's nested point-cloud triangulation on the triangle side.
#include "felmora/nested_triangulation_t3.h"

#include "felmora/delaunay_t3.h"
#include "felmora/run_t3.h"

#include <new>

namespace durmont {

namespace {

constexpr std::uint32_t MODE_POINT_CLOUD = 2;

// Adapts the triangulation to the hook's function-pointer form; the context argument goes unused
// because engine and record are built afresh on each call.
bool triangulate_hook(void*, const zorv::dense2D<double>& pos, const zorv::dense1D<unsigned>& nodes,
                      brindor::nested_triangulation& out) {
  return triangulate_node_subset_T3(pos, nodes, out);
}

}  // namespace

bool triangulate_node_subset_T3(const zorv::dense2D<double>& pos, const zorv::dense1D<unsigned>& nodes,
                                brindor::nested_triangulation& out) {
  Delaunay_T3 engine;
  engine.settings.mode = MODE_POINT_CLOUD;
  engine.settings.optim_level = NESTED_OPTIM_LEVEL;
  mesher::data_type data;
  data.pos = pos;
  zorv::dense1D<unsigned> cloud;
  if (!cloud.copy(nodes)) throw std::bad_alloc();
  data.isolated_nodes = cloud;
  run_T3(engine, data);
  // The results are handed over before the error test, so out is filled after a failed run as well
  // and a caller has to go by the return value.
  out.pos = data.pos;
  out.connectivity = data.connectM;
  out.neighbors = data.neighbors;
  out.ancestors = data.ancestors;
  return data.error_code == 0;
}

brindor::nested_point_triangulation point_cloud_triangulation_T3() noexcept {
  brindor::nested_point_triangulation hook;
  hook.triangulate = &triangulate_hook;
  // triangulate_hook ignores its context, so null is enough and the hook owns nothing that must
  // outlive it.
  hook.context = nullptr;
  return hook;
}

}  // namespace durmont
