// The small records of the triangle-to-quad converter: the operation kinds, the per-kind
// counts of a pass, the scored candidate, the converter's own priority queue and the set
// of (kind, element) pairs of the re-meshings already applied.
//
// The queue is a binary max-heap on the single-precision gain with the classic push and
// pop moves, written out here so that equal gains are ordered by these moves alone,
// whatever the standard library does: a pushed entry moves up while its parent's gain is
// strictly smaller; a pop takes the root, lets the hole sink to the child with the larger
// gain (the right child unless the left one is strictly larger) down to the bottom, puts
// the former last entry there and moves it up while its parent's gain is strictly smaller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "mesh/element_types.h"

namespace brindor {

// The 21 operation kinds. The odd kinds 6, 9, 11, 13, 15 and 17 are recorded by an
// application that chose the variant with a new node; they are never generated.
enum class op_tag : std::int32_t {
  merge_trias = 0,
  remove_node3 = 1,
  remove_node4 = 2,
  remesh_pentagon = 3,
  remesh_hexagon = 4,
  remesh_hexagon_trias = 5,
  centre_hexagon = 6,
  remove_node_pentagon = 7,
  remesh_octagon_trias = 8,
  centre_octagon = 9,
  remove_diagonal_nodes = 10,
  collapse_quad_diagonal = 11,
  remove_edge_hexagon = 12,
  collapse_edge_hexagon = 13,
  remesh_quad_pair_octagon = 14,
  split_edge_octagon = 15,
  remove_edge_octagon = 16,
  collapse_edge_octagon = 17,
  split_quad_strip = 18,
  patch3_to_4quads = 19,
  patch6_to_7quads = 20,
};

inline constexpr std::uint32_t OP_KIND_COUNT = 21;

constexpr std::uint32_t kind_of(op_tag k) noexcept { return static_cast<std::uint32_t>(k); }

// Operations applied per kind in one pass.
using op_counts = std::array<std::uint32_t, OP_KIND_COUNT>;

// A queued candidate: the evaluator's gain rounded to single precision, then the triad.
struct scored_candidate {
  float gain;
  triad candidate;
};

class candidate_queue {
 public:
  bool empty() const noexcept { return heap_.empty(); }
  std::size_t size() const noexcept { return heap_.size(); }
  void clear() noexcept { heap_.clear(); }
  // The entries in heap order (root first), for inspection.
  const std::vector<scored_candidate>& entries() const noexcept { return heap_; }

  // Throws std::bad_alloc when the queue cannot grow.
  void push(float gain, const triad& t) {
    const scored_candidate value{gain, t};
    heap_.push_back(value);
    sift_up(heap_.size() - 1, value);
  }

  // Takes the entry of the largest gain off the queue (the queue must not be empty).
  scored_candidate pop() noexcept {
    const scored_candidate top = heap_.front();
    const scored_candidate last = heap_.back();
    heap_.pop_back();
    const std::size_t n = heap_.size();
    if (n == 0) return top;
    std::size_t hole = 0;
    while (2 * hole + 2 < n) {
      std::size_t child = 2 * hole + 2;
      if (heap_[child].gain < heap_[child - 1].gain) --child;
      heap_[hole] = heap_[child];
      hole = child;
    }
    if (2 * hole + 2 == n) {
      heap_[hole] = heap_[2 * hole + 1];
      hole = 2 * hole + 1;
    }
    sift_up(hole, last);
    return top;
  }

 private:
  void sift_up(std::size_t hole, const scored_candidate& value) noexcept {
    while (hole > 0) {
      const std::size_t parent = (hole - 1) / 2;
      if (!(heap_[parent].gain < value.gain)) break;
      heap_[hole] = heap_[parent];
      hole = parent;
    }
    heap_[hole] = value;
  }

  std::vector<scored_candidate> heap_;
};

// A set of (kind, element) pairs; only membership matters (an ordered set, so nothing
// depends on hashing).
class kind_element_set {
 public:
  // True when the pair was not held yet. Throws std::bad_alloc when the set cannot grow.
  bool insert(std::uint32_t kind, std::uint32_t element) { return set_.insert(key(kind, element)).second; }
  bool contains(std::uint32_t kind, std::uint32_t element) const { return set_.count(key(kind, element)) != 0; }
  bool erase(std::uint32_t kind, std::uint32_t element) { return set_.erase(key(kind, element)) != 0; }
  void clear() noexcept { set_.clear(); }
  std::size_t size() const noexcept { return set_.size(); }
  bool empty() const noexcept { return set_.empty(); }

 private:
  static std::uint64_t key(std::uint32_t kind, std::uint32_t element) noexcept {
    return (std::uint64_t(kind) << 32) | element;
  }
  std::set<std::uint64_t> set_;
};

}  // namespace brindor
