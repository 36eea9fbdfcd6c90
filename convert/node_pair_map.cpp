// The pair map: open addressing with linear probing (see node_pair_map.h).
#include "convert/node_pair_map.h"

#include <new>

namespace brindor {

namespace {
constexpr std::uint64_t FNV_BASIS = 2166136261u;
constexpr std::uint64_t FNV_PRIME = 16777619u;
// Must be a power of two: slot_of masks with the size minus one, and grow only doubles.
constexpr std::size_t INITIAL_CAPACITY = 16;
}  // namespace

std::uint64_t node_pair_map::key_of(std::uint32_t a, std::uint32_t b) const noexcept {
  // Unordered pairs are sorted so that both orders pack to one word: (7, 3) and (3, 7) both give 3
  // in the high half and 7 in the low.
  if (!ordered_ && b < a) {
    const std::uint32_t t = a;
    a = b;
    b = t;
  }
  return (std::uint64_t(a) << 32) | b;
}

std::uint64_t node_pair_map::hash_of(std::uint64_t key) const noexcept {
  const std::uint64_t a = key >> 32, b = key & 0xFFFFFFFFu;
  if (ordered_) return ((a ^ FNV_BASIS) * FNV_PRIME ^ b) * FNV_PRIME;
  return ((a ^ FNV_BASIS) + (b ^ FNV_BASIS)) * FNV_PRIME;
}

// The slot holding the key, or the empty slot where it would go.
std::size_t node_pair_map::slot_of(std::uint64_t key) const noexcept {
  // Needs allocated arrays, since a size of 0 would wrap the mask. The probe ends because set
  // leaves at least half of the slots empty.
  const std::size_t mask = keys_.size() - 1;
  // The hash's low bits vary little for nearby ids: fold the high half in.
  const std::uint64_t h = hash_of(key);
  std::size_t i = static_cast<std::size_t>(h ^ (h >> 29)) & mask;
  while (keys_[i] != EMPTY && keys_[i] != key) i = (i + 1) & mask;
  return i;
}

std::uint32_t node_pair_map::find(std::uint32_t a, std::uint32_t b) const noexcept {
  // Also keeps slot_of off the arrays before the first set. A stored value of NONE reads here as
  // absent; contains tells the two apart.
  if (count_ == 0) return NONE;
  const std::uint64_t key = key_of(a, b);
  if (key == EMPTY) return NONE;
  const std::size_t i = slot_of(key);
  return keys_[i] == key ? values_[i] : NONE;
}

bool node_pair_map::contains(std::uint32_t a, std::uint32_t b) const noexcept {
  if (count_ == 0) return false;
  const std::uint64_t key = key_of(a, b);
  // Without this test the reserved pair would match any empty slot and be reported as present.
  if (key == EMPTY) return false;
  return keys_[slot_of(key)] == key;
}

void node_pair_map::grow() {
  const std::size_t capacity = keys_.empty() ? INITIAL_CAPACITY : 2 * keys_.size();
  zorv::dense1D<std::uint64_t> old_keys = keys_;
  zorv::dense1D<std::uint32_t> old_values = values_;
  zorv::dense1D<std::uint64_t> keys;
  zorv::dense1D<std::uint32_t> values;
  // Both allocations come before the members change, so a throw leaves the map as it was.
  if (!keys.resize(capacity, EMPTY) || !values.resize(capacity, NONE)) throw std::bad_alloc();
  keys_ = keys;
  values_ = values;
  for (std::size_t j = 0; j < old_keys.size(); ++j) {
    if (old_keys[j] == EMPTY) continue;
    // The mask has changed with the capacity, so each key is probed afresh; count_ stays the same.
    const std::size_t i = slot_of(old_keys[j]);
    keys_[i] = old_keys[j];
    values_[i] = old_values[j];
  }
}

void node_pair_map::set(std::uint32_t a, std::uint32_t b, std::uint32_t value) {
  const std::uint64_t key = key_of(a, b);
  if (key == EMPTY) return;
  // Grows before the slot is sought, as an index holds for one capacity only. With 16 slots, a set
  // on 8 entries gives 18 > 16 and doubles to 32, even if it only overwrites.
  if (2 * (count_ + 1) > keys_.size()) grow();
  const std::size_t i = slot_of(key);
  if (keys_[i] != key) {
    keys_[i] = key;
    ++count_;
  }
  values_[i] = value;
}

void node_pair_map::clear() noexcept {
  keys_.clear();
  values_.clear();
  count_ = 0;
}

}  // namespace brindor
