// Append and gather helpers over the container layer's vectors and column matrices: bulk
// appends of entries, columns and selected columns, single-column appends, output
// inserters for the set-building walks, and one-pass scans (largest id, id range, all
// equal, scaling, permutation, value copy).
//
// Growth rule of the bulk appends: with d items held and n to append, a destination that
// cannot take d + n items reserves max(n, d) + d (factor 1), so a destination at least as
// long as the source doubles and a shorter one grows exactly. Single-column appends reserve
// max(2 * columns, 4) columns when full. Every helper reports running out of memory by
// returning false (or a negative code); the inserters, which cannot return a status, throw
// std::bad_alloc instead of losing a value.
//
// Matrix appends whose source and destination row counts differ take the larger count; the
// rows a column lacks are filled with NONE (unsigned) or 0.0 (double), and columns already
// in the destination keep their entries.
#pragma once

#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

#include "mesh/bit_vector.h"
#include "mesh/element_types.h"
#include "mesh/stamp_marks.h"
#include "mesh/vector_fast.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

inline constexpr std::uint32_t APPEND_NONE = 0xFFFFFFFFu;  // no id; fills missing rows
inline constexpr int APPEND_OUT_OF_MEMORY = -199;

// ---- bulk appends (source first, destination last) ----

// All entries of src behind those of dst. An empty source returns true at once.
bool append_u32(const zorv::dense1D<unsigned>& src, zorv::dense1D<unsigned>& dst) noexcept;
bool append_f64(const zorv::dense1D<double>& src, zorv::dense1D<double>& dst) noexcept;
bool append_size_t(const zorv::dense1D<std::uint64_t>& src, zorv::dense1D<std::uint64_t>& dst) noexcept;

// All columns of src behind those of dst; rows = the larger row count.
bool append_columns_u32(const zorv::dense2D<unsigned>& src, zorv::dense2D<unsigned>& dst) noexcept;
bool append_columns_f64(const zorv::dense2D<double>& src, zorv::dense2D<double>& dst) noexcept;
// All columns of a metric matrix; dst is made 3 rows, entries it lacks start at 0.0.
bool append_metrics(const zorv::dense2D<double>& src, zorv::dense2D<double>& dst) noexcept;

// The columns of src listed in ids, in list order (repeats allowed); false when an id is
// not a column of src (dst then unchanged) or memory runs out.
bool append_columns_by_ids(const zorv::dense2D<unsigned>& src, const zorv::dense1D<unsigned>& ids,
                           zorv::dense2D<unsigned>& dst) noexcept;
bool append_columns_by_ids_f64(const zorv::dense2D<double>& src, const zorv::dense1D<unsigned>& ids,
                               zorv::dense2D<double>& dst) noexcept;
// The same from a plain list of column ids.
bool append_columns_by_ids(const zorv::dense2D<unsigned>& src, std::span<const std::uint32_t> ids,
                           zorv::dense2D<unsigned>& dst) noexcept;

// Copies of the connectivity columns of the listed elements of a mesh store (any store
// whose `connectivity` is a pooled table).
template <class Store>
bool append_elements_2(const Store& store, const std::uint32_t (&ids)[2], zorv::dense2D<unsigned>& dst) noexcept {
  return append_columns_by_ids(store.connectivity.matrix, std::span<const std::uint32_t>(ids), dst);
}
template <class Store>
bool append_elements_3(const Store& store, const std::uint32_t (&ids)[3], zorv::dense2D<unsigned>& dst) noexcept {
  return append_columns_by_ids(store.connectivity.matrix, std::span<const std::uint32_t>(ids), dst);
}
template <class Store>
bool append_elements_4(const Store& store, const std::uint32_t (&ids)[4], zorv::dense2D<unsigned>& dst) noexcept {
  return append_columns_by_ids(store.connectivity.matrix, std::span<const std::uint32_t>(ids), dst);
}
template <class Store>
bool append_elements_5(const Store& store, const std::uint32_t (&ids)[5], zorv::dense2D<unsigned>& dst) noexcept {
  return append_columns_by_ids(store.connectivity.matrix, std::span<const std::uint32_t>(ids), dst);
}

// ---- single-column appends (values first, matrix last) ----

// One column of the required row count (2, 3, 4 and 2). False without touching the matrix
// when it holds entries and has another row count; an empty matrix takes the required
// rows. False when memory runs out.
bool push_back_E2(const std::uint32_t (&ids)[2], zorv::dense2D<unsigned>& m) noexcept;
bool push_back_T3(const std::uint32_t (&ids)[3], zorv::dense2D<unsigned>& m) noexcept;
bool push_back_Q4(const std::uint32_t (&ids)[4], zorv::dense2D<unsigned>& m) noexcept;
bool push_back_point(const double (&p)[2], zorv::dense2D<double>& m) noexcept;
// Writes the 3 ids into column i, appending when i equals the column count (reserving
// max(2 * columns, 8) columns when full). False when i lies beyond the column count, when
// the matrix holds entries and has other than 3 rows, or when memory runs out.
bool set_or_append_T3(zorv::dense2D<unsigned>& m, std::size_t i, const std::uint32_t (&ids)[3]) noexcept;

// A set of node pairs with members a and b that lists them through for_each.
template <class Set>
concept edge_listing = requires(const Set& s) {
  { s.size() } -> std::convertible_to<std::size_t>;
  s.for_each([](const auto&) {});
};

// Appends the node pairs of a list to a 2-row edge table: reserves room for all of them
// first (-1 when that fails or the table is neither empty nor 2-rowed), then appends each
// pair in list order; returns the list length.
int append_edge_list(std::span<const durev::edge2> list, zorv::dense2D<unsigned>& dst) noexcept;
// The same for a set of pairs with members a and b, listed by set.for_each(f) (for example
// the hard-edge sets).
template <class Set>
  requires edge_listing<Set>
int append_edge_list(const Set& set, zorv::dense2D<unsigned>& dst) noexcept {
  const std::size_t n = set.size();
  if (!dst.empty() && dst.rows() != 2) return -1;
  if (n > static_cast<std::size_t>(INT32_MAX) || !dst.reserve(2, dst.cols() + n, 1)) return -1;
  bool ok = true;
  set.for_each([&](const auto& e) {
    const std::uint32_t ids[2] = {e.a, e.b};
    if (ok) ok = push_back_E2(ids, dst);
  });
  return ok ? static_cast<int>(n) : -1;
}

// ---- output inserters ----

// Output iterator base: `*it` and `++it` return the inserter itself, whose assignment
// from a value does the append.
template <class Derived>
class append_iterator_base {
 public:
  using iterator_category = std::output_iterator_tag;
  using value_type = void;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = void;

  Derived& operator*() noexcept { return self(); }
  Derived& operator++() noexcept { return self(); }
  Derived& operator++(int) noexcept { return self(); }

 private:
  Derived& self() noexcept { return static_cast<Derived&>(*this); }
};

// Appends every value assigned (growth factor 2). Throws std::bad_alloc when memory runs
// out.
class back_insert_u32 : public append_iterator_base<back_insert_u32> {
 public:
  explicit back_insert_u32(zorv::dense1D<unsigned>& out) noexcept : out_(&out) {}
  back_insert_u32& operator=(std::uint32_t v) {
    out_->push_back(v);
    return *this;
  }

 private:
  zorv::dense1D<unsigned>* out_;
};

// Appends a value to the set's own list when it is new to the set. Throws std::bad_alloc
// when memory runs out.
class back_insert_unique_hashed : public append_iterator_base<back_insert_unique_hashed> {
 public:
  explicit back_insert_unique_hashed(vector_fast& set) noexcept : set_(&set) {}
  back_insert_unique_hashed& operator=(std::uint32_t v) {
    set_->back_insert_unique_hashed(v);
    return *this;
  }

 private:
  vector_fast* set_;
};

// Appends a value whose mark differs from the current stamp, and marks it. Ids must lie
// below the size of the marks (std::out_of_range otherwise, nothing appended). Throws
// std::bad_alloc when memory runs out.
class back_insert_unique_stamped : public append_iterator_base<back_insert_unique_stamped> {
 public:
  back_insert_unique_stamped(zorv::dense1D<unsigned>& out, stamp_marks& marks) noexcept
      : out_(&out), marks_(&marks) {}
  back_insert_unique_stamped& operator=(std::uint32_t v);

 private:
  zorv::dense1D<unsigned>* out_;
  stamp_marks* marks_;
};

// Appends a value whose bit is clear, and sets the bit (the bits grow with clear bits to
// cover it). Throws std::bad_alloc when memory runs out.
class back_insert_unique_flagged : public append_iterator_base<back_insert_unique_flagged> {
 public:
  back_insert_unique_flagged(zorv::dense1D<unsigned>& out, bit_vector& flags) noexcept
      : out_(&out), flags_(&flags) {}
  back_insert_unique_flagged& operator=(std::uint32_t v);

 private:
  zorv::dense1D<unsigned>* out_;
  bit_vector* flags_;
};

// Assigns every value of [begin, end) to the output in order; returns the output.
template <class It, class Out>
Out append_range(It begin, It end, Out out) {
  for (; begin != end; ++begin) *out++ = *begin;
  return out;
}

// Assigns the index of every set bit to the output, in increasing order; returns it.
template <class Out>
Out append_set_bits(const bit_vector& bits, Out out) {
  for (std::size_t i = bits.find_next(0); i < bits.size(); i = bits.find_next(i + 1))
    *out++ = static_cast<std::uint32_t>(i);
  return out;
}

// ---- scans and in-place edits ----

// NONE for an empty vector; else the largest entry below NONE, 0 when there is none.
std::uint32_t max_valid_id(const zorv::dense1D<unsigned>& v) noexcept;
// The same over every entry of a matrix.
std::uint32_t max_valid_id_matrix(const zorv::dense2D<unsigned>& m) noexcept;
// Lowers lo to any smaller entry and raises hi to any larger entry other than NONE; the
// caller initialises the pair.
void id_range(const zorv::dense1D<unsigned>& v, std::uint32_t& lo, std::uint32_t& hi) noexcept;
// True when n > 0 and no entry compares less or greater than v (NaN entries count as
// equal).
bool all_equal(const double* a, std::size_t n, double v) noexcept;
// Multiplies every entry by f; nothing happens when f is 1.0 or NaN.
void scale_matrix(double f, zorv::dense2D<double>& m) noexcept;
// w = a copy of v; for i below min(|v|, |p|), w[p[i]] = v[i] unless p[i] >= |v| or
// p[i] = i; v then holds w in storage of its own. 0, or -199 when memory runs out (v
// unchanged).
int permute_vector(zorv::dense1D<unsigned>& v, const zorv::dense1D<unsigned>& p) noexcept;
// Copies the entries of src into dst of the same shape; false (nothing copied) when the
// shapes differ.
bool copy_values_f64(const zorv::dense2D<double>& src, zorv::dense2D<double>& dst) noexcept;

}  // namespace brindor
