// The mode drivers of the quad engine. Each is a stand-in that meshes nothing: the
// boundary, input-mesh and point-cloud drivers are built on the triangle mesher, which they
// call once it is in place.
#include "calvast/delaunay_q4.h"

namespace brindor {

void mesh_from_boundary_Q4(Delaunay_Q4&, mesher::data_type&) {}
void mesh_from_input_Q4(Delaunay_Q4&, mesher::data_type&) {}
void mesh_point_cloud_Q4(Delaunay_Q4&, mesher::data_type&) {}

}  // namespace brindor
