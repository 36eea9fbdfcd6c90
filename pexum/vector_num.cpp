// Raw allocation functions of the container layer and the test hook that makes the k-th
// allocation fail.
#include "pexum/vector_num.h"

#include <atomic>

namespace zorv {
namespace pexum {
namespace {
std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_fail_at{0};    // first allocation number that fails; 0 = none
std::atomic<std::uint64_t> g_fail_count{0};  // allocations failing from there on
}  // namespace

void* allocate_buffer(std::size_t bytes, std::size_t alignment) noexcept {
  const std::uint64_t n = g_allocations.fetch_add(1, std::memory_order_relaxed) + 1;
  const std::uint64_t fail = g_fail_at.load(std::memory_order_relaxed);
  if (fail != 0 && n >= fail) {
    if (n - fail + 1 >= g_fail_count.load(std::memory_order_relaxed)) g_fail_at.store(0, std::memory_order_relaxed);
    return nullptr;
  }
  if (bytes == 0) bytes = 1;
  return ::operator new(bytes, std::align_val_t(alignment), std::nothrow);
}

void free_buffer(void* p, std::size_t alignment) noexcept {
  ::operator delete(p, std::align_val_t(alignment));
}

void fail_allocation_at(std::uint64_t k, std::uint64_t count) noexcept {
  g_fail_count.store(count == 0 ? 1 : count, std::memory_order_relaxed);
  g_fail_at.store(k == 0 ? 0 : g_allocations.load(std::memory_order_relaxed) + k,
                  std::memory_order_relaxed);
}

void clear_allocation_failure() noexcept { g_fail_at.store(0, std::memory_order_relaxed); }

std::uint64_t allocation_count() noexcept { return g_allocations.load(std::memory_order_relaxed); }

}  // namespace pexum
}  // namespace zorv
