// Diagonal swaps in a triangle mesh: the elementary swap `swap_edge_T3` (the shared edge of
// two neighbouring triangles replaced by the other diagonal of the quadrilateral they form,
// with every neighbour link and node_element entry kept right), the evaluation of one swap
// `evaluate_swap_T3`, and the greedy pass `swap_edges_T3` over a whole mesh.
//
// Method of the pass: best first. Every interior edge between two triangles of the same
// colour is scored by the smaller shape quality of the pair after the swap divided by the
// smaller stored quality before (the gain); the swaps whose gain exceeds the improvement
// factor are queued in a max-heap; the best is applied, and the at most four edges around
// the two new triangles are scored again. Queued records are invalidated in constant time
// by versions: the swap count is stamped on the two triangles a swap changes, and a popped
// record is dropped when either triangle of its edge carries a version above its own.
// Every accepted swap raises the smaller quality of its pair, so the pass never lowers the
// mesh's minimum quality and ends; hard edges are never swapped and the element count and
// colours stay.
//
// The pass works on the triangle engine's mesh store; the interruption test is taken from
// the engine's run task (or any object with `bool interrupted()`), tested once before the
// pass.
#pragma once

#include <cstdint>
#include <vector>

#include "measures/shape_quality.h"
#include "mesh/mesh_store.h"
#include "pexum/dense2d.h"

namespace durmont {
class Delaunay_T3;
}

namespace brindor {

// Improvement factors below this make no swap at all.
inline constexpr double MIN_IMPROVEMENT_FACTOR = 1.000000000001;
// Shape quality both triangles of a swap must exceed.
inline constexpr double SWAP_QUALITY_FLOOR = 1e-12;
// Rotation of swap_edge_T3 that flips the shared edge the way the recovery and the pass use.
inline constexpr unsigned SWAP_ROTATION = 1;

// One queued swap: the edge opposite node `edge` of triangle `element`.
struct swap_record_T3 {
  double gain;
  std::uint32_t version;
  std::uint32_t element;
  std::uint32_t edge;
};

// Work object of one swap pass over a triangle store: the measurer's shape record and blend
// exponent (w = 1: scores are shape qualities alone), the per-slot versions, the heap and
// the scratch list of evaluated triangles. Nothing of it survives the pass.
struct diagonal_swap_work_T3 {
  mesh_store_T3& engine;
  shape_measure_T3 shape;
  double w = 1.0;
  // Set by the pass when no node has a usable metric: the shape qualities are then taken
  // in their Euclidean form, which gives the same values without the metric loads.
  bool euclidean = false;
  std::vector<std::uint32_t> versions;
  // The seeding order of the pass's scan and its counting-sort buckets.
  std::vector<std::uint32_t> order;
  std::vector<std::uint32_t> bucket_start;
  std::vector<swap_record_T3> heap;
  zorv::dense2D<unsigned> new_triangles;

  explicit diagonal_swap_work_T3(mesh_store_T3& store) : engine(store) {}
  diagonal_swap_work_T3(const diagonal_swap_work_T3&) = delete;
  diagonal_swap_work_T3& operator=(const diagonal_swap_work_T3&) = delete;
};

// Scores the swap of the edge shared by triangles e0 and e1: k0 is the position of e1 among
// e0's neighbours (so e0's node k0, a, is opposite the shared edge (b, c)) and k1 the
// position of e0 among e1's neighbours (e1's node k1, d, opposite it). The new triangles
// are (b, d, a) and (c, a, d). False when the hard-edge test is on and (c, b) is a hard
// edge, when a new triangle's shape quality q1 or q2 is not above SWAP_QUALITY_FLOOR, when
// m = min(q1, q2) is below `floor` (equal passes), or when the two triangles do not share
// that edge. Otherwise the score is m (w >= 1) or s (m / s)^w with s the folded metric
// length of the new diagonal (a, d); the two triangles are appended to `new_triangles`
// (emptied first, 3 rows) and the answer is true. Throws std::bad_alloc when the list
// cannot grow.
bool evaluate_swap_T3(mesh_store_T3& store, shape_measure_T3& shape, double w, std::uint32_t e0, std::uint32_t k0,
                      std::uint32_t e1, std::uint32_t k1, double floor, bool hard_edge_test,
                      zorv::dense2D<unsigned>& new_triangles, double& q1, double& q2, double& score);

// The elementary swap of the edge shared by triangles e = (A0, A1, A2) and f = (B0, B1, B2),
// k being the position of f among e's neighbours and kp that of e among f's, with rotation
// d (0 or 1; indices modulo 3). e becomes e with A(k+1+d) replaced by B(kp), f becomes f with
// B(kp+1+d) replaced by A(k); with d = 1, e = (a, b, c), f = (d', c, b) and k = kp = 0 this
// gives e = (a, b, d') and f = (d', c, a). When both new shape qualities are above
// SWAP_QUALITY_FLOOR the triangles are written with their qualities and the store's current
// tag; e takes f's old neighbour NB(kp-d+2) at position k and f takes e's old neighbour
// NA(k-d+2) at position kp (their back links moved); then k = (k-d+2) mod 3 and
// kp = (kp-d+2) mod 3 are the positions of the new shared edge, where e and f are linked to
// each other; node_element of A(new k) becomes e and that of the replaced node A(k+1+d)
// becomes f. The answer is true. Otherwise nothing changes and the answer is false (also
// when the arguments do not describe two live neighbouring triangles).
bool swap_edge_T3(mesh_store_T3& store, std::uint32_t e, std::uint32_t& k, std::uint32_t f, std::uint32_t& kp,
                  unsigned d);

// The stored quality of element e becomes its anisotropic shape quality.
void update_quality_T3(mesh_store_T3& store, std::uint32_t e) noexcept;

// The best-first pass over the work object's store (see the header comment); with
// `coloured_only`, triangles of no sub-domain are not seeded. The number of swaps made; 0
// at once when the factor is below MIN_IMPROVEMENT_FACTOR. Throws std::bad_alloc when the
// versions or the heap cannot grow (the mesh is then valid, with the swaps made so far).
std::uint32_t diagonal_swap_pass_T3(diagonal_swap_work_T3& work, double factor, bool coloured_only);

// A task that never reports an interruption.
struct no_interruption_test {
  bool interrupted() const noexcept { return false; }
};

// The swap pass of the triangle mesher: pairs of live triangles of the same sub-domain are
// swapped while the gain exceeds `factor`. Returns the number of swaps; 0, with nothing
// changed, when the factor is below MIN_IMPROVEMENT_FACTOR or the task reports an
// interruption. `task` may be null (no interruption test).
template <class Task>
std::uint32_t swap_edges_T3(mesh_store_T3& engine, double factor, Task* task) {
  diagonal_swap_work_T3 work(engine);
  if (task != nullptr && task->interrupted()) return 0;
  work.w = 1.0;
  return diagonal_swap_pass_T3(work, factor, true);
}

// The same without an interruption test.
std::uint32_t swap_edges_T3(mesh_store_T3& engine, double factor);

// The swap pass of the triangle engine, with the interruption test of the engine's run
// task (none when the engine has no task).
std::uint32_t swap_edges_T3(durmont::Delaunay_T3& engine, double factor);

}  // namespace brindor
