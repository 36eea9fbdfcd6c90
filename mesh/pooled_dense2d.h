// A column table whose freed columns are reused, last freed first: the node positions,
// element connectivity and neighbours of the mesh store and the cells of the quadtree.
//
// Fields, in order: the matrix (one column per slot, R rows), the free flags (bit set =
// slot free) and the free list (freed slot numbers, last freed on top). A slot is live
// unless its flag is set, and a free slot is listed at most once. The table can shrink
// behind the list's back (compaction, rollback), so list entries at or above the column
// count are stale: they are dropped when met.
//
// A follower pool keeps no list of its own: it takes and frees the slots another pool of
// the same column count hands out (the neighbour table follows the connectivity table),
// through take_slot and flag_free, and keeps only the flags.
//
// R is the table's fixed row count. Appends always use R, never the matrix's current row
// count: a table that compaction emptied to 0 x 0 still appends R-row columns.
#pragma once

#include <algorithm>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "mesh/bit_vector.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

template <class T, std::size_t R>
class pooled_dense2D {
  static_assert(R > 0, "a pooled table has at least one row");

 public:
  using value_type = T;
  static constexpr std::size_t ROWS = R;
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;  // no slot (growth failed)
  static constexpr std::size_t MIN_APPEND_COLUMNS = 8;  // smallest column capacity after growth

  // Slot ids are 32-bit (NONE is the failure value), and so are the list's entries.
  using slot_list = zorv::dense1D<std::uint32_t>;

  zorv::dense2D<T> matrix;                // one column per slot
  bit_vector free_flags;                  // bit set = slot free
  slot_list free_list;                    // freed slots, last freed on top

  pooled_dense2D() = default;
  // The matrix shares m; free flags empty with room for one bit per column m can hold; an
  // empty free list. Throws std::bad_alloc when memory runs out.
  explicit pooled_dense2D(const zorv::dense2D<T>& m) : matrix(m) {
    assert(m.empty() || m.rows() == R);
    if (!free_flags.reserve(col_capacity())) throw std::bad_alloc();
  }
  pooled_dense2D(const pooled_dense2D&) = delete;
  pooled_dense2D& operator=(const pooled_dense2D&) = delete;
  // Takes over tmp's table, flags and list; tmp is left empty and shares nothing with
  // this pool (it keeps this pool's old storage).
  pooled_dense2D(pooled_dense2D&& tmp) : pooled_dense2D() { shallow_assign(std::move(tmp)); }
  pooled_dense2D& operator=(pooled_dense2D&& tmp) noexcept {
    if (this != &tmp) shallow_assign(std::move(tmp));
    return *this;
  }
  ~pooled_dense2D() = default;

  // Assignment from a temporary: the matrix and the free list take tmp's storage with its
  // sizes and offsets, the free flags are taken over; tmp is left empty.
  void shallow_assign(pooled_dense2D&& tmp) noexcept {
    zorv::dense2D<T> m = matrix;
    matrix = tmp.matrix;
    tmp.matrix = m;
    tmp.matrix.clear();
    slot_list list = free_list;
    free_list = tmp.free_list;
    tmp.free_list = list;
    tmp.free_list.clear();
    free_flags.take(tmp.free_flags);
  }

  // Copy assignment: the matrix shares src's; the free list and the free flags become
  // copies of src's, in storage of this pool's own. False when memory runs out (the
  // matrix is then shared already; the flags and the list are as they were).
  bool assign(const pooled_dense2D& src) noexcept;
  bool assign_f64(const pooled_dense2D& src) noexcept
    requires std::same_as<T, double>
  {
    return assign(src);
  }

  std::size_t rows() const noexcept { return R; }
  std::size_t cols() const noexcept { return matrix.cols(); }
  // Columns the matrix holds without growth: (capacity - offset) / R.
  std::size_t col_capacity() const noexcept { return matrix.capacity() / R; }

  bool is_free(std::size_t s) const noexcept { return free_flags.test(s); }
  // Free-list entries below the column count (the free slots that still exist).
  std::size_t free_count() const noexcept;

  // Takes a slot, writes the R values into its column and returns it: the most recently
  // freed slot below the column count (stale entries above it are dropped on the way),
  // else a new column (capacity doubled, at least MIN_APPEND_COLUMNS columns). NONE when
  // the table cannot grow; the pool is then as it was, except that stale entries met are
  // gone.
  std::uint32_t pop_free_column(const T* values) noexcept;
  std::uint32_t pop_free_column_u32(const std::uint32_t* values) noexcept
    requires std::same_as<T, unsigned>
  {
    return pop_free_column(values);
  }
  std::uint32_t pop_free_column_f64(const double* values) noexcept
    requires std::same_as<T, double>
  {
    return pop_free_column(values);
  }

  // Follower-pool taking: writes the R values into slot s, which is either a flagged slot
  // below the column count (its flag is cleared) or the next new column (capacity grown as
  // pop_free_column grows it). False, the pool unchanged, for another slot or when the
  // table cannot grow.
  bool take_slot(std::uint32_t s, const T* values) noexcept;
  // Follower-pool freeing: flags slot s free without listing it. False when s lies beyond
  // the table or is flagged already. Throws std::bad_alloc when the flags cannot grow; the
  // pool is then unchanged. reserve_flags makes room beforehand.
  bool flag_free(std::uint32_t s);
  // Flags for every column, so that flag_free cannot fail. False when memory runs out.
  bool reserve_flags() noexcept { return free_flags.reserve(cols()); }

  // Frees slot s: when s is below the column count and not flagged yet, pushes it on the
  // free list and sets its flag (the flags grow with clear bits when needed). True when s
  // was freed now, false when it was free already or lies beyond the table. Throws
  // std::bad_alloc when the list or the flags cannot grow; the pool is then unchanged.
  // reserve_releases makes room beforehand for steps that must not fail.
  bool release_slot(std::uint32_t s);
  // Room for n more releases and flags for every column, so that the next n releases
  // cannot fail. False when memory runs out.
  bool reserve_releases(std::size_t n) noexcept;

  // Empties the free list and the free flags (their storage stays).
  void clear_free() noexcept {
    free_list.clear();
    free_flags.clear();
  }
  // Empties the table (0 x 0), the flags and the list; their storage stays.
  void clear() noexcept {
    matrix.clear();
    clear_free();
  }
  // Empties the table, the flags and the list, releasing their storage.
  void clear_hard() {
    matrix.clear_hard();
    free_flags.clear_hard();
    free_list.clear_hard();
  }
};

template <class T, std::size_t R>
bool pooled_dense2D<T, R>::assign(const pooled_dense2D& src) noexcept {
  matrix = src.matrix;
  if (this == &src) return true;
  try {
    bit_vector flags;
    slot_list list;
    if (!flags.copy(src.free_flags) || !list.copy(src.free_list)) return false;
    free_list = list;
    free_flags.take(flags);
    return true;
  } catch (...) {
    return false;
  }
}

template <class T, std::size_t R>
std::size_t pooled_dense2D<T, R>::free_count() const noexcept {
  const std::size_t n = cols();
  std::size_t k = 0;
  for (std::size_t i = 0; i < free_list.size(); ++i)
    if (free_list[i] < n) ++k;
  return k;
}

template <class T, std::size_t R>
std::uint32_t pooled_dense2D<T, R>::pop_free_column(const T* values) noexcept {
  const std::size_t n = cols();
  assert(matrix.empty() || matrix.rows() == R);
  std::size_t slot = n;
  while (!free_list.empty() && slot >= n) {
    slot = static_cast<std::size_t>(free_list.back());
    free_list.resize(free_list.size() - 1);  // shrinking never allocates
  }
  if (slot >= n) {
    // Append a new column.
    if (n >= NONE) return NONE;
    if (n >= col_capacity()) {
      matrix.reserve(R, std::max(2 * n, MIN_APPEND_COLUMNS), 1);  // a failure shows in the resize below
    }
    if (!matrix.resize(R, n + 1)) return NONE;
    slot = n;
  }
  free_flags.reset_if_inside(slot);
  T* c = matrix.col(slot);
  for (std::size_t i = 0; i < R; ++i) c[i] = values[i];
  return static_cast<std::uint32_t>(slot);
}

template <class T, std::size_t R>
bool pooled_dense2D<T, R>::take_slot(std::uint32_t s, const T* values) noexcept {
  const std::size_t n = cols();
  if (s > n || (s < n && !free_flags.test(s))) return false;
  if (s == n) {
    if (n >= col_capacity()) matrix.reserve(R, std::max(2 * n, MIN_APPEND_COLUMNS), 1);
    if (!matrix.resize(R, n + 1)) return false;
  }
  free_flags.reset_if_inside(s);
  T* c = matrix.col(s);
  for (std::size_t i = 0; i < R; ++i) c[i] = values[i];
  return true;
}

template <class T, std::size_t R>
bool pooled_dense2D<T, R>::flag_free(std::uint32_t s) {
  if (s >= cols() || free_flags.test(s)) return false;
  if (s >= free_flags.size() && !free_flags.resize(std::size_t(s) + 1)) throw std::bad_alloc();
  free_flags.set(s);
  return true;
}

template <class T, std::size_t R>
bool pooled_dense2D<T, R>::release_slot(std::uint32_t s) {
  if (s >= cols() || free_flags.test(s)) return false;
  if (s >= free_flags.size() && !free_flags.resize(std::size_t(s) + 1)) throw std::bad_alloc();
  free_list.push_back(s);  // throws std::bad_alloc, flags merely grown
  free_flags.set(s);
  return true;
}

template <class T, std::size_t R>
bool pooled_dense2D<T, R>::reserve_releases(std::size_t n) noexcept {
  if (!free_flags.reserve(cols())) return false;
  if (n > SIZE_MAX - free_list.size()) return false;
  // Doubling growth: a release after release must not copy the whole list each time.
  return free_list.reserve(free_list.size() + n, 2);
}

}  // namespace brindor
