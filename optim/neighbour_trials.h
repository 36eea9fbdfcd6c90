// The collapse-target trial that the node removals of both optimisers share: a node n is
// merged into the nodes of its ring (its neighbours) in order of increasing distance, ties
// by node id, a distance that is not a number last; the first merge whose cavity re-meshing
// scores above the bar is taken. The store kind and the distance enter as callables.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <span>

#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// One collapse-target trial: the node and its distance score.
struct remesh_candidate {
  double score;
  std::uint32_t node;
};

// Tries at most `tries` ring nodes m, nearest first by distance(m): remesh(m, trial,
// trial_qualities, score) proposes the cavity with n merged into m. The first proposal
// scoring above `best` is accepted: best is raised to its score, `out` and `qualities`
// (emptied by the caller) receive it. `target` receives the last node tried. The
// candidate and trial lists are emptied afterwards. Throws std::bad_alloc when a list
// cannot grow.
template <class Distance, class Remesh>
void merge_into_nearest(std::span<const std::uint32_t> ring, std::uint32_t tries,
                        zorv::dense1D<remesh_candidate>& candidates, zorv::dense2D<unsigned>& trial,
                        zorv::dense1D<double>& trial_qualities, Distance&& distance, Remesh&& remesh,
                        zorv::dense2D<unsigned>& out, zorv::dense1D<double>& qualities, double& best,
                        std::uint32_t& target) {
  candidates.clear();
  for (const std::uint32_t m : ring) {
    double score = distance(m);
    if (!(score == score)) score = std::numeric_limits<double>::infinity();  // a NaN distance is tried last
    candidates.push_back(remesh_candidate{score, m});
  }
  std::sort(candidates.begin(), candidates.end(), [](const remesh_candidate& x, const remesh_candidate& y) {
    return x.score < y.score || (x.score == y.score && x.node < y.node);
  });
  const std::size_t limit = std::min<std::size_t>(tries, candidates.size());
  for (std::size_t i = 0; i < limit; ++i) {
    const std::uint32_t m = candidates[i].node;
    target = m;
    double score = 0.0;
    if (remesh(m, trial, trial_qualities, score) && score > best) {
      best = score;
      if (!out.copy(trial) || !qualities.copy(trial_qualities)) throw std::bad_alloc();
      break;
    }
  }
  candidates.clear();
  trial.clear();
  trial_qualities.clear();
}

}  // namespace brindor
