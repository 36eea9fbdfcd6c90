// Raw allocation functions of the container layer and the test hook that makes the k-th
// allocation fail.
#include "pexum/vector_num.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace zorv {
namespace pexum {
namespace {
std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_fail_at{0};    // first allocation number that fails; 0 = none
std::atomic<std::uint64_t> g_fail_count{0};  // allocations failing from there on

// Counts the allocation and tells whether the test hook makes it fail.
bool allocation_fails() noexcept {
  const std::uint64_t n = g_allocations.fetch_add(1, std::memory_order_relaxed) + 1;
  const std::uint64_t fail = g_fail_at.load(std::memory_order_relaxed);
  if (fail != 0 && n >= fail) {
    if (n - fail + 1 >= g_fail_count.load(std::memory_order_relaxed)) g_fail_at.store(0, std::memory_order_relaxed);
    return true;
  }
  return false;
}

// An aligned block from the C allocator (so that one free serves both functions).
void* aligned_block(std::size_t bytes, std::size_t alignment) noexcept {
  if (alignment <= alignof(std::max_align_t)) return std::malloc(bytes);
  const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
  return rounded < bytes ? nullptr : std::aligned_alloc(alignment, rounded);
}

}  // namespace

void* allocate_buffer(std::size_t bytes, std::size_t alignment) noexcept {
  if (allocation_fails()) return nullptr;
  return aligned_block(bytes == 0 ? 1 : bytes, alignment);
}

void* allocate_zeroed_buffer(std::size_t bytes, std::size_t alignment) noexcept {
  if (allocation_fails()) return nullptr;
  if (bytes == 0) bytes = 1;
  // calloc hands out fresh system pages without writing them.
  if (alignment <= alignof(std::max_align_t)) return std::calloc(1, bytes);
  void* p = aligned_block(bytes, alignment);
  if (p) std::memset(p, 0, bytes);
  return p;
}

void free_buffer(void* p, std::size_t) noexcept { std::free(p); }

void fail_allocation_at(std::uint64_t k, std::uint64_t count) noexcept {
  g_fail_count.store(count == 0 ? 1 : count, std::memory_order_relaxed);
  g_fail_at.store(k == 0 ? 0 : g_allocations.load(std::memory_order_relaxed) + k,
                  std::memory_order_relaxed);
}

void clear_allocation_failure() noexcept { g_fail_at.store(0, std::memory_order_relaxed); }

std::uint64_t allocation_count() noexcept { return g_allocations.load(std::memory_order_relaxed); }

}  // namespace pexum
}  // namespace zorv
