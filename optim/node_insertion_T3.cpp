// Node insertion in a triangle mesh (see node_insertion_T3.h).
#include "optim/node_insertion_T3.h"

#include <new>

#include "convert/topo_qualities.h"
#include "delaunay/cavity.h"
#include "measures/metric_interpolation.h"
#include "measures/metric_length.h"
#include "mesh/patch_commit.h"
#include "mesh/topology.h"

namespace brindor {

namespace {

// Turns candidates into new nodes one at a time: a point, its metric and its seed triangles are
// found, the node is added to the store, a cavity is grown from the seeds and corrected, and the
// star of the node replaces it. The engine's element tags tell triangles replaced during the call
// from older ones. Node locator, budget, result list and topology record are updated after a
// successful commit.
constexpr double THIRD = 0.3333333333333333;
constexpr double METRIC_MIDPOINT = 0.5;

// Sets the engine's hard-edge mode of the cavity growth for a scope.
class hard_edge_mode {
 public:
  // The old flag is saved and put back by the destructor, so the mode is also restored when a list
  // fails to grow and std::bad_alloc leaves the insertion loop.
  explicit hard_edge_mode(delaunay_mgr& k) : kernel_(k), saved_(k.hard_check_flag) { k.hard_check_flag = 1; }
  hard_edge_mode(const hard_edge_mode&) = delete;
  hard_edge_mode& operator=(const hard_edge_mode&) = delete;
  ~hard_edge_mode() { kernel_.hard_check_flag = saved_; }

 private:
  delaunay_mgr& kernel_;
  std::uint32_t saved_;
};

// The point, metric and seed triangles of one candidate; false to skip it.
bool candidate_point(optimizer_T3& opt, const insertion_candidate_T3& c, double P[2], metric& M) {
  durmont::Delaunay_T3& s = opt.engine;
  const unsigned* n = s.connectivity.matrix.col(c.element);
  const zorv::dense2D<double>& pos = s.pos.matrix;
  zorv::dense1D<unsigned>& seeds = opt.seeds;
  seeds.clear();
  if (c.edge == INSIDE_ELEMENT) {
    P[0] = (pos(0, n[0]) + pos(0, n[1]) + pos(0, n[2])) * THIRD;
    P[1] = (pos(1, n[0]) + pos(1, n[1]) + pos(1, n[2])) * THIRD;
    if (!interpolate_metric_T3(s.metrics, THIRD, THIRD, n[0], n[1], n[2], M)) return false;
    seeds.push_back(c.element);
  } else {
    // Edge i lies opposite node i: edge 0 joins n[1] and n[2], edge 2 joins n[0] and n[1].
    const std::uint32_t a = n[(c.edge + 1) % 3], b = n[(c.edge + 2) % 3];
    if (opt.measurer.w < 1.0) {
      // This call sets the point and its metric together, so P need not be the Euclidean middle
      // that the other branch computes.
      if (!metric_point_on_edge(s.metrics, pos, a, b, METRIC_MIDPOINT, P, M)) return false;
    } else {
      P[0] = (pos(0, a) + pos(0, b)) / 2;
      P[1] = (pos(1, a) + pos(1, b)) / 2;
      if (!interpolate_metric_E2(s.metrics, METRIC_MIDPOINT, a, b, M)) return false;
    }
    std::uint8_t interior = 0;
    get_edge_elements_T3(s, a, b, seeds, interior, c.element);
    if (seeds.empty()) return false;
  }
  // One locked seed rejects the candidate; an id beyond the end of the bit vector counts as
  // unlocked.
  for (std::size_t i = 0; i < seeds.size(); ++i)
    if (seeds[i] < opt.locked_elements.size() && opt.locked_elements.test(seeds[i])) return false;
  if (opt.background != nullptr) {
    // The interpolated metric stays in M when the background lookup fails.
    std::uint32_t hint = store_ids::NONE;
    metric B;
    if (background_metric_T3(*opt.background, P, hint, B)) M = B;
  }
  return true;
}

// The connectivity of the listed triangles into `out` (3 rows).
void copy_triangles(const mesh_store_T3& s, const zorv::dense1D<unsigned>& ids, zorv::dense2D<unsigned>& out) {
  if (!out.resize(3, ids.size())) throw std::bad_alloc();
  for (std::size_t i = 0; i < ids.size(); ++i)
    for (unsigned r = 0; r < 3; ++r) out(r, i) = s.connectivity.matrix(r, ids[i]);
}

}  // namespace

std::uint64_t insert_nodes_T3(optimizer_T3& opt, const zorv::dense1D<insertion_candidate_T3>& candidates,
                              std::uint64_t* budget, zorv::dense1D<unsigned>& new_nodes) {
  if (candidates.empty() || opt.interrupted()) return 0;
  durmont::Delaunay_T3& s = opt.engine;
  hard_edge_mode mode(s);
  // Raising the tag makes every triangle tagged before this call compare below it, which the test
  // in the loop relies on.
  ++s.current_tag;
  std::uint64_t inserted = 0;
  zorv::dense2D<unsigned> old_triangles, new_triangles;
  for (std::size_t i = 0; i < candidates.size() && *budget > 0; ++i) {
    const insertion_candidate_T3& c = candidates[i];
    // Candidates were chosen on the mesh as it stood before the call, so an id may now name a
    // different triangle; the range check comes first to keep the tag lookup valid.
    if (c.element >= s.element_tag.size() || !(s.element_tag[c.element] < s.current_tag)) continue;
    if (c.edge != INSIDE_ELEMENT && c.edge > 2) continue;
    double P[2];
    metric M;
    if (!candidate_point(opt, c, P, M)) continue;
    const double m[3] = {M.m11, M.m12, M.m22};
    // The node must exist before the cavity grows, since growth and correction take its id.
    const std::uint32_t v = add_node_T3(s, P, m);
    if (v == store_ids::NONE) break;
    zorv::dense1D<unsigned>& cavity = opt.cavity;
    if (!cavity.copy(opt.seeds)) throw std::bad_alloc();
    grow_cavity_T3(s, v, cavity, DELAUNAY_THRESHOLD);
    cavity_record& record = s.cavity;
    correct_cavity_T3(s, v, cavity, STAR_TOLERANCE, record);
    bool committed = false;
    if (!record.elements.empty()) {
      // The old connectivity is copied before the commit overwrites it; the topology update below
      // needs both versions.
      copy_triangles(s, record.elements, old_triangles);
      committed = commit_star_T3(s, record.elements, record.boundary, v, record.qualities);
    }
    if (!committed) {
      // A refused node is freed before it reaches the quadtree, the budget or new_nodes, so none
      // of them needs undoing.
      remove_node_T3(s, v);
      continue;
    }
    (void)s.locator.quadtree.insert(v);
    if (*budget != UNLIMITED_NODES) --*budget;
    new_nodes.push_back(v);
    ++inserted;
    reset_topo_node(opt.topo, v);
    if (!opt.topo.empty()) {
      copy_triangles(s, record.elements, new_triangles);
      replace_topo_elements(opt.topo, old_triangles, new_triangles);
    }
  }
  return inserted;
}

}  // namespace brindor
