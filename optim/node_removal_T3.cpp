// Node removal in a triangle mesh, shape path (see node_removal_T3.h).
#include "optim/node_removal_T3.h"

#include <algorithm>
#include <limits>
#include <new>

#include "measures/edge_quality.h"
#include "measures/element_geometry.h"
#include "mesh/append_helpers.h"
#include "mesh/patch_commit.h"

namespace brindor {

namespace {

constexpr std::uint32_t NONE = store_ids::NONE;
constexpr unsigned ABSENT = 3;  // position of a node that an element does not hold

inline unsigned position_in_triangle(const unsigned* t, std::uint32_t n) noexcept {
  for (unsigned i = 0; i < 3; ++i)
    if (t[i] == n) return i;
  return ABSENT;
}

inline bool live_element(const mesh_store_T3& s, std::uint32_t e) noexcept {
  return e < s.element_slots() && !s.is_free_element(e);
}

std::span<const std::uint32_t> as_span(const zorv::dense1D<unsigned>& v) noexcept {
  return {v.data(), v.size()};
}

}  // namespace

bool is_closed_ordered_ball_T3(const mesh_store_T3& store, std::uint32_t n,
                               std::span<const std::uint32_t> ball) noexcept {
  const std::size_t count = ball.size();
  if (count < 3) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t e = ball[i];
    if (!live_element(store, e)) return false;
    // The walk from ball[0] must not come back before the end, so no triangle repeats.
    if (i > 0 && e == ball[0]) return false;
    const unsigned p = position_in_triangle(store.element_nodes(e), n);
    if (p == ABSENT) return false;
    const std::uint32_t next = store.neighbors.matrix((p + 1) % 3, e);
    if (next != ball[(i + 1) % count]) return false;
  }
  return true;
}

bool collapse_to_neighbor_shape_T3(local_remesher_T3& remesher, std::uint32_t n, std::span<const std::uint32_t> ring,
                                   std::uint32_t tries, double floor, const zorv::dense2D<unsigned>& old,
                                   zorv::dense2D<unsigned>& out, zorv::dense1D<double>& qualities, double& best,
                                   std::uint32_t& target) {
  no_template_bonus none;
  return collapse_to_neighbor_T3(remesher, none, n, ring, tries, floor, old, out, qualities, best, target);
}

bool try_remove_node_T3(local_remesher_T3& remesher, std::uint32_t n, const zorv::dense1D<unsigned>& ball,
                        std::uint32_t tries, double floor, zorv::dense1D<unsigned>& new_ids) {
  double best = REMOVAL_BAR;
  new_ids.clear();
  mesh_store_T3& s = remesher.engine;
  if (n >= s.node_slots() || s.is_free_node(n)) return false;

  if (ball.empty()) {
    // A node still held by a live triangle is not without elements: refuse rather than
    // leave that triangle with a node that claims to have none.
    const std::uint32_t e = s.node_element[n];
    if (e != NONE && live_element(s, e) && position_in_triangle(s.element_nodes(e), n) != ABSENT) return false;
    if (remesher.locator != nullptr) remesher.locator->remove_node(n);
    s.node_element[n] = NONE;
    return true;
  }
  if (tries == 0) return false;
  const std::span<const std::uint32_t> ball_ids = as_span(ball);
  if (!is_closed_ordered_ball_T3(s, n, ball_ids)) return false;

  // The cavity's triangles and its ring: the node that follows n in each ball triangle.
  remesher.old_elements.clear();
  if (!append_columns_by_ids(s.connectivity.matrix, ball, remesher.old_elements)) throw std::bad_alloc();
  remesher.ring.clear();
  for (const std::uint32_t e : ball_ids) {
    const unsigned* t = s.element_nodes(e);
    remesher.ring.push_back(t[(position_in_triangle(t, n) + 1) % 3]);
  }

  std::uint32_t target = NONE;
  if (collapse_to_neighbor_shape_T3(remesher, n, as_span(remesher.ring), tries, floor, remesher.old_elements,
                                    remesher.new_elements, remesher.new_qualities, best, target) &&
      remesher.new_elements.cols() > 0) {
    if (!commit_patch_T3(s, ball, remesher.new_elements, remesher.new_qualities, new_ids)) new_ids.clear();
  }
  return !new_ids.empty();
}

}  // namespace brindor
