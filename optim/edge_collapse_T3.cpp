// Edge collapse of the triangle optimiser (see edge_collapse_T3.h).
#include "optim/edge_collapse_T3.h"

#include <new>
#include <span>

#include "optim/edge_collapse.h"
#include "optim/edge_split_T3.h"
#include "optim/local_remesher_T3.h"
#include "optim/node_removal_T3.h"

namespace brindor {

namespace {

// The triangle store's part of the shared collapse.
struct collapse_side_T3 {
  // With three rows the shared corners_of answers 3 without reading c[3], an entry that a triangle
  // column does not have.
  static constexpr unsigned ROWS = 3;
  optimizer_T3& opt;

  const durmont::Delaunay_T3& store() const noexcept { return opt.engine; }
  bool edge_nodes(std::uint32_t e, unsigned k, std::uint32_t ab[2]) const noexcept {
    if (k > 2) return false;
    const unsigned* c = opt.engine.element_nodes(e);
    // Local edge k lies opposite corner k: k = 1 gives the nodes c[2] and c[0].
    ab[0] = c[(k + 1) % 3];
    ab[1] = c[(k + 2) % 3];
    return true;
  }
  int ball_walk(std::uint32_t n, std::uint32_t e, zorv::dense1D<unsigned>& ball, std::uint8_t& closed) const {
    const durmont::Delaunay_T3& s = opt.engine;
    return get_node_ball_walk_T3(n, e, s.connectivity.matrix, s.neighbors.matrix, ball, closed);
  }
  // The merge node in the middle of the edge, as the split places its node.
  bool add_merge_node(std::uint32_t a, std::uint32_t b, trial_node& merged) {
    double p[2], m[3];
    // The midpoint call fills p and m, so it must come first; if it fails, no node has been added
    // and merged keeps the empty id set by collapse_edge.
    if (!edge_midpoint_node_T3(opt, a, b, p, m) || !add_trial_node_T3(opt.engine, p, m, merged)) return false;
    reset_topo_node(opt.bonus, merged.id);
    // When topological records are in use the new node needs one too. The node is taken back
    // before the throw, so the store does not keep a node that nobody owns.
    if (!opt.topo.empty() && merged.id >= opt.topo.size()) {  // no record for the node
      take_back_trial_node_T3(opt.engine, merged);
      throw std::bad_alloc();
    }
    return true;
  }
  void take_back_merge_node(trial_node& merged) {
    // The record is zeroed first because the take-back clears merged.id, after which the slot
    // could no longer be found.
    if (merged.id < opt.topo.size()) opt.topo.records[merged.id] = topo_quality{0.0f, 0.0f, 0.0f};
    take_back_trial_node_T3(opt.engine, merged);
  }
  bool remesh_merged(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::span<const std::uint32_t> ring, bool,
                     double floor, const zorv::dense2D<unsigned>& old, zorv::dense2D<unsigned>& out,
                     zorv::dense1D<double>& qualities, double& score) {
    // The reference comes from the triangles of both balls together and must be set before the
    // re-meshing, which scores the new patch against it. The unnamed flag is keep-quads, which has
    // no meaning here.
    set_bonus_reference_T3(opt.bonus, old);
    return remesh_cavity_T3(opt.remesher, opt.bonus, a, b, c, ring, floor, old, out, qualities, score);
  }
  bool remove_onto_neighbour(std::uint32_t n, std::span<const std::uint32_t> ring, std::uint32_t tries, bool,
                             double floor, const zorv::dense2D<unsigned>& old, zorv::dense2D<unsigned>& out,
                             zorv::dense1D<double>& qualities, double& best, std::uint32_t& target) {
    // On entry best is the score to beat, and collapse_edge turns its raised value into the gain:
    // an old quality of 0.4 with gain 1.05 starts it at 0.42, and a result of 0.5 gives a gain of
    // 1.25.
    return collapse_to_neighbor_T3(opt.remesher, opt.bonus, n, ring, tries, floor, old, out, qualities, best, target);
  }
};

}  // namespace

bool collapse_edge_T3(optimizer_T3& opt, std::uint32_t e, unsigned k, double s, double r, std::uint32_t tries,
                      bool merge, zorv::dense1D<unsigned>& old_elements, zorv::dense2D<unsigned>& old_columns,
                      zorv::dense2D<unsigned>& out, zorv::dense1D<double>& qualities, double& gain,
                      std::uint32_t& target, trial_node& merged) {
  // The side only refers to opt and lives for this one call.
  collapse_side_T3 side{opt};
  return collapse_edge(side, e, k, s, r, tries, merge, false, old_elements, old_columns, out, qualities, gain, target,
                       merged);
}

}  // namespace brindor
