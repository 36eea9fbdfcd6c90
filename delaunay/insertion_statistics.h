// Counts of the Delaunay kernel's point insertions on the calling thread: walks and their
// steps, in-circle tests, triangles removed and created. A diagnostic for the benchmarks
// (cavity size and walk length per insertion); no result of the library depends on it.
#pragma once

#include <cstdint>

namespace brindor {

struct insertion_statistics {
  std::uint64_t insertions = 0;          // stars committed
  std::uint64_t removed_triangles = 0;   // cavity triangles replaced by the stars
  std::uint64_t created_triangles = 0;   // star triangles
  std::uint64_t incircle_tests = 0;      // triangles measured by the cavity growth
  std::uint64_t filtered_tests = 0;      // of those, decided by the in-circle filter alone
  std::uint64_t walks = 0;               // point-location walks of the seed search
  std::uint64_t walk_steps = 0;          // triangles tested by those walks
};

// The totals of the calling thread since it started (or since the caller reset them).
insertion_statistics& thread_insertion_statistics() noexcept;

}  // namespace brindor
