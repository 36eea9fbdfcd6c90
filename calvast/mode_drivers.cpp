// The mode drivers of the quad engine: the boundary driver (mode 0, boundary_driver.h), the
// input-mesh driver (mode 1, input_mesh_driver.h) and the point-cloud driver (mode 2,
// point_cloud_driver.h).
#include "calvast/boundary_driver.h"
#include "calvast/delaunay_q4.h"
#include "calvast/input_mesh_driver.h"
#include "calvast/point_cloud_driver.h"

namespace brindor {

void mesh_from_boundary_Q4(Delaunay_Q4& engine, mesher::data_type& data) { mesh_from_boundary_Q4_impl(engine, data); }
void mesh_from_input_Q4(Delaunay_Q4& engine, mesher::data_type& data) { input_mesh_driver_Q4(engine, data); }
void mesh_point_cloud_Q4(Delaunay_Q4& engine, mesher::data_type& data) { point_cloud_driver_Q4(engine, data); }

}  // namespace brindor
