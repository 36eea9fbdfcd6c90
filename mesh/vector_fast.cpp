// The insertion-ordered set of unsigned values and its chained hash index (see
// vector_fast.h).
#include "mesh/vector_fast.h"

#include <limits>

namespace brindor {

// Keeps values in insertion order in one array and finds them through bucket chains that link
// positions in that array. An insertion looks the value up, makes room, rebuilds the chains if the
// load would pass the limit, then appends and links. The bucket count starts at 8 and only
// doubles, staying the power of two that the bucket mask needs.
vector_fast::vector_fast() {
  if (!heads_.resize(INITIAL_BUCKETS, NONE)) throw std::bad_alloc();
}

std::uint32_t vector_fast::find(std::uint32_t v) const noexcept {
  for (std::uint32_t i = heads_[bucket_of(v)]; i != NONE; i = next_[i]) {
    const std::uint32_t x = values_[i];
    if (x == v) return i;
    if (x > v) break;  // chains are in ascending order
  }
  return NONE;
}

void vector_fast::link(std::uint32_t i) noexcept {
  const std::uint32_t v = values_[i];
  // Points at the head or at a next_ entry, so inserting at the front needs no special case.
  unsigned* link = &heads_[bucket_of(v)];
  while (*link != NONE && values_[*link] < v) link = &next_[*link];
  next_[i] = *link;
  *link = i;
}

bool vector_fast::rehash(std::size_t buckets) noexcept {
  try {
    zorv::dense1D<unsigned> fresh;
    if (!fresh.resize(buckets, NONE)) return false;
    heads_ = fresh;
  } catch (...) {
    return false;
  }
  // Relinking overwrites every next_ entry, so the old chains need no clearing.
  for (std::size_t i = 0; i < values_.size(); ++i) link(static_cast<std::uint32_t>(i));
  return true;
}

bool vector_fast::reserve(std::size_t n) noexcept {
  if (n >= NONE) return false;
  if (!values_.reserve(n, 1) || !next_.reserve(n, 1)) return false;
  std::size_t buckets = heads_.size();
  while (n > MAX_LOAD * buckets) buckets *= 2;
  // For n = 100 and 8 buckets the count doubles to 32, which holds up to 128.
  return buckets == heads_.size() || rehash(buckets);
}

std::uint32_t vector_fast::back_insert_unique_hashed(std::uint32_t v) {
  const std::uint32_t found = find(v);
  if (found != NONE) return found;
  const std::size_t n = values_.size();
  if (n + 1 >= NONE) throw std::bad_alloc();
  // Make every room first, so a failure leaves the set as it was.
  if (!values_.reserve(n + 1, 2) || !next_.reserve(n + 1, 2)) throw std::bad_alloc();
  // With 8 buckets the 33rd value triggers doubling to 16.
  if (n + 1 > MAX_LOAD * heads_.size() && !rehash(2 * heads_.size())) throw std::bad_alloc();
  values_.push_back(v);
  next_.push_back(NONE);
  link(static_cast<std::uint32_t>(n));
  return static_cast<std::uint32_t>(n);
}

void vector_fast::clear() noexcept {
  values_.clear();
  next_.clear();
  heads_ = NONE;
}

}  // namespace brindor
