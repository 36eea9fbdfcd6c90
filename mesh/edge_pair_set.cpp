// The deterministic hash set of unordered node pairs: insertion, lookup, removal, rehash
// and deep copies (chaining in flat arrays, see the header).
#include "mesh/edge_pair_set.h"

#include <new>
#include <utility>

namespace brindor {

edge_pair_set::edge_pair_set() : heads_(INITIAL_BUCKETS, END) {}

edge_pair_set::edge_pair_set(const edge_pair_set& other) {
  if (!heads_.copy(other.heads_) || !entries_.copy(other.entries_)) throw std::bad_alloc();
}

edge_pair_set& edge_pair_set::operator=(const edge_pair_set& other) {
  if (this != &other) {
    edge_pair_set tmp(other);
    swap(tmp);
  }
  return *this;
}

void edge_pair_set::swap(edge_pair_set& other) noexcept {
  // dense1D copies share the body, so these three-way exchanges only swap references.
  zorv::dense1D<std::uint32_t> h = heads_;
  heads_ = other.heads_;
  other.heads_ = h;
  zorv::dense1D<entry> e = entries_;
  entries_ = other.entries_;
  other.entries_ = e;
}

const edge_pair* edge_pair_set::find(std::uint32_t a, std::uint32_t b) const noexcept {
  for (std::uint32_t i = heads_[bucket_of(a, b)]; i != END; i = entries_[i].next)
    if (same(entries_[i].pair, a, b)) return &entries_[i].pair;
  return nullptr;
}

bool edge_pair_set::insert(std::uint32_t a, std::uint32_t b) {
  if (find(a, b)) return false;
  const std::size_t n = entries_.size();
  if (n >= std::size_t(END)) throw std::bad_alloc();  // entry indices are 32-bit
  // Every allocation happens before the set changes.
  if (!entries_.reserve(n + 1, 2)) throw std::bad_alloc();
  if (n + 1 > MAX_LOAD * heads_.size()) rehash(2 * heads_.size());
  entries_.push_back(entry{edge_pair{a, b}, END});  // cannot fail: reserved
  const std::size_t h = bucket_of(a, b);
  if (heads_[h] == END) {
    heads_[h] = static_cast<std::uint32_t>(n);
  } else {
    std::uint32_t i = heads_[h];
    while (entries_[i].next != END) i = entries_[i].next;
    entries_[i].next = static_cast<std::uint32_t>(n);
  }
  return true;
}

bool edge_pair_set::erase(std::uint32_t a, std::uint32_t b) noexcept {
  const std::size_t h = bucket_of(a, b);
  std::uint32_t prev = END;
  std::uint32_t i = heads_[h];
  while (i != END && !same(entries_[i].pair, a, b)) {
    prev = i;
    i = entries_[i].next;
  }
  if (i == END) return false;
  if (prev == END)
    heads_[h] = entries_[i].next;
  else
    entries_[prev].next = entries_[i].next;
  // Fill the hole with the last stored entry; only the link that names it changes, so the
  // listing order of the others stays.
  const std::uint32_t last = static_cast<std::uint32_t>(entries_.size() - 1);
  if (i != last) {
    const edge_pair moved = entries_[last].pair;
    const std::size_t hm = bucket_of(moved.a, moved.b);
    if (heads_[hm] == last) {
      heads_[hm] = i;
    } else {
      std::uint32_t j = heads_[hm];
      while (entries_[j].next != last) j = entries_[j].next;
      entries_[j].next = i;
    }
    entries_[i] = entries_[last];
  }
  entries_.resize(last);
  return true;
}

void edge_pair_set::clear() { reset(INITIAL_BUCKETS); }

void edge_pair_set::reset(std::size_t buckets) {
  if (buckets == 0 || (buckets & (buckets - 1)) != 0) buckets = INITIAL_BUCKETS;
  zorv::dense1D<std::uint32_t> fresh(buckets, END);
  heads_ = fresh;
  entries_.clear();
}

void edge_pair_set::rehash(std::size_t buckets) {
  zorv::dense1D<std::uint32_t> heads(buckets, END);
  zorv::dense1D<std::uint32_t> tails(buckets, END);
  // Nothing below allocates.
  const std::size_t old_buckets = heads_.size();
  for (std::size_t h = 0; h < old_buckets; ++h) {
    std::uint32_t i = heads_[h];
    while (i != END) {
      const std::uint32_t next = entries_[i].next;
      entries_[i].next = END;
      const std::size_t nh =
          static_cast<std::size_t>(pair_hash(entries_[i].pair.a, entries_[i].pair.b) & (buckets - 1));
      if (tails[nh] == END)
        heads[nh] = i;
      else
        entries_[tails[nh]].next = i;
      tails[nh] = i;
      i = next;
    }
  }
  heads_ = heads;
}

}  // namespace brindor
