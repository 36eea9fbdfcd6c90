// Append and gather helpers over the container layer's vectors and matrices (see
// append_helpers.h).
#include "mesh/append_helpers.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace brindor {

namespace {

// Grows vectors and column matrices at their end and offers a few scans and in-place edits on
// them. The bulk appends go through two templates that work out a reservation, resize the
// destination and then move raw memory; single columns go through a third. Element counts are read
// before a resize, since source and destination may be the same object. The unique inserters pair
// an output list with marks or bits that must stay in step with it.
constexpr std::size_t SIZE_LIMIT = std::numeric_limits<std::size_t>::max();
constexpr std::size_t SINGLE_MIN_COLUMNS = 4;      // single-column appends reserve at least this
constexpr std::size_t SET_OR_APPEND_MIN_COLUMNS = 8;

// Items to reserve for d + n when they do not fit: max(n, d) + d. False on overflow.
bool append_reservation(std::size_t d, std::size_t n, std::size_t& want) noexcept {
  // Subtracting from the limit keeps the test itself from wrapping, which d + n could do.
  if (n > SIZE_LIMIT - d) return false;
  const std::size_t m = std::max(n, d);
  if (m > SIZE_LIMIT - d) return false;
  // With d = 10 and n = 3 this gives 20, a doubling; with d = 3 and n = 10 it gives 13, exactly
  // what is needed.
  want = m + d;
  return true;
}

template <class T>
bool append_entries(const zorv::dense1D<T>& src, zorv::dense1D<T>& dst) noexcept {
  // Taken before the resize: when src is dst, its size afterwards would be d + n and too much
  // would be copied.
  const std::size_t n = src.size();
  if (n == 0) return true;
  const std::size_t d = dst.size();
  std::size_t want = 0;
  if (!append_reservation(d, n, want)) return false;
  if (d + n > dst.capacity() && !dst.reserve(want, 1)) return false;
  if (!dst.resize(d + n)) return false;
  // src may be dst itself (its size has grown then, but its first n entries are the same).
  std::memmove(static_cast<void*>(dst.data() + d), src.data(), n * sizeof(T));
  return true;
}

// Appends n columns of src (columns ids[j], or j when ids is null) to dst. The result has
// `rows` rows (0: the larger of both counts); rows a source column lacks get `fill`.
// `check_reserve` makes a failed reservation a failure by itself.
template <class T>
bool append_matrix_columns(const zorv::dense2D<T>& src, const std::uint32_t* ids, std::size_t n,
                           zorv::dense2D<T>& dst, std::size_t rows, const T& fill, bool check_reserve) noexcept {
  if (n == 0) return true;
  const std::size_t src_rows = src.rows();
  const std::size_t src_cols = src.cols();
  if (ids) {
    // All ids are checked before dst is touched, so a bad one leaves it unchanged.
    for (std::size_t j = 0; j < n; ++j)
      if (ids[j] >= src_cols) return false;
  } else {
    assert(n == src_cols);
  }
  const std::size_t r = rows != 0 ? rows : std::max(src_rows, dst.rows());
  const std::size_t d = dst.cols();
  std::size_t want = 0;
  if (!append_reservation(d, n, want)) return false;
  // Capacity counts entries, so it is divided by the row count; zero rows need no storage and
  // would divide by zero.
  const std::size_t col_capacity = r == 0 ? SIZE_LIMIT : dst.capacity() / r;
  // Without check_reserve a failed reservation is not final, because the resize below asks for no
  // more than the exact size and may still succeed.
  if (d + n > col_capacity && !dst.reserve(r, want, 1) && check_reserve) return false;
  // New entries start as fill, which is what remains in rows the source lacks: a 3-row source
  // appended to a 4-row table leaves APPEND_NONE in the fourth row.
  if (!dst.resize(r, d + n, fill)) return false;
  if (r == 0) return true;
  // A fixed row count can be smaller than the source's, as with metrics at 3 rows; the surplus
  // source rows are then dropped.
  const std::size_t copied = std::min(src_rows, r);
  // One block move is valid only if columns lie back to back on both sides, that is, if each
  // leading dimension equals r. Otherwise the gaps between columns would be copied as data.
  if (!ids && src.ld() == r && src_rows == r && dst.ld() == r) {
    std::memmove(static_cast<void*>(dst.col(d)), src.col(0), n * r * sizeof(T));
    return true;
  }
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t c = ids ? ids[j] : j;
    if (copied) std::memmove(static_cast<void*>(dst.col(d + j)), src.col(c), copied * sizeof(T));
  }
  return true;
}

// The row count comes from the array length, so a caller cannot pass a column that disagrees with
// it. An empty matrix is accepted whatever its former row count.
template <class T, std::size_t N>
bool push_back_column(const T (&values)[N], zorv::dense2D<T>& m, std::size_t min_columns) noexcept {
  if (!m.empty() && m.rows() != N) return false;
  const std::size_t c = m.cols();
  // A full matrix of 4 columns reserves 8, an empty one min_columns. The result can be ignored
  // since the resize reports failure.
  if (c == m.col_capacity()) m.reserve(N, std::max(2 * c, min_columns), 1);  // the resize tells
  if (!m.resize(N, c + 1)) return false;
  T* col = m.col(c);
  for (std::size_t i = 0; i < N; ++i) col[i] = values[i];
  return true;
}

}  // namespace

bool append_u32(const zorv::dense1D<unsigned>& src, zorv::dense1D<unsigned>& dst) noexcept {
  return append_entries(src, dst);
}
bool append_f64(const zorv::dense1D<double>& src, zorv::dense1D<double>& dst) noexcept {
  return append_entries(src, dst);
}
bool append_size_t(const zorv::dense1D<std::uint64_t>& src, zorv::dense1D<std::uint64_t>& dst) noexcept {
  return append_entries(src, dst);
}

bool append_columns_u32(const zorv::dense2D<unsigned>& src, zorv::dense2D<unsigned>& dst) noexcept {
  return append_matrix_columns(src, nullptr, src.cols(), dst, 0, APPEND_NONE, true);
}
bool append_columns_f64(const zorv::dense2D<double>& src, zorv::dense2D<double>& dst) noexcept {
  return append_matrix_columns(src, nullptr, src.cols(), dst, 0, 0.0, true);
}
bool append_metrics(const zorv::dense2D<double>& src, zorv::dense2D<double>& dst) noexcept {
  return append_matrix_columns(src, nullptr, src.cols(), dst, 3, 0.0, true);
}

bool append_columns_by_ids(const zorv::dense2D<unsigned>& src, const zorv::dense1D<unsigned>& ids,
                           zorv::dense2D<unsigned>& dst) noexcept {
  return append_matrix_columns(src, ids.data(), ids.size(), dst, 0, APPEND_NONE, false);
}
bool append_columns_by_ids(const zorv::dense2D<unsigned>& src, std::span<const std::uint32_t> ids,
                           zorv::dense2D<unsigned>& dst) noexcept {
  return append_matrix_columns(src, ids.data(), ids.size(), dst, 0, APPEND_NONE, false);
}
bool append_columns_by_ids_f64(const zorv::dense2D<double>& src, const zorv::dense1D<unsigned>& ids,
                               zorv::dense2D<double>& dst) noexcept {
  return append_matrix_columns(src, ids.data(), ids.size(), dst, 0, 0.0, false);
}

bool push_back_E2(const std::uint32_t (&ids)[2], zorv::dense2D<unsigned>& m) noexcept {
  return push_back_column(ids, m, SINGLE_MIN_COLUMNS);
}
bool push_back_T3(const std::uint32_t (&ids)[3], zorv::dense2D<unsigned>& m) noexcept {
  return push_back_column(ids, m, SINGLE_MIN_COLUMNS);
}
bool push_back_Q4(const std::uint32_t (&ids)[4], zorv::dense2D<unsigned>& m) noexcept {
  return push_back_column(ids, m, SINGLE_MIN_COLUMNS);
}
bool push_back_point(const double (&p)[2], zorv::dense2D<double>& m) noexcept {
  return push_back_column(p, m, SINGLE_MIN_COLUMNS);
}

bool set_or_append_T3(zorv::dense2D<unsigned>& m, std::size_t i, const std::uint32_t (&ids)[3]) noexcept {
  const std::size_t c = m.cols();
  // Index c itself is allowed and appends; anything further would leave unset columns in between.
  if (i > c) return false;
  if (i == c) return push_back_column(ids, m, SET_OR_APPEND_MIN_COLUMNS);
  // Checked here for overwriting only; the append path makes its own row test.
  if (m.rows() != 3) return false;
  unsigned* col = m.col(i);
  for (std::size_t k = 0; k < 3; ++k) col[k] = ids[k];
  return true;
}

int append_edge_list(std::span<const durev::edge2> list, zorv::dense2D<unsigned>& dst) noexcept {
  const std::size_t n = list.size();
  if (!dst.empty() && dst.rows() != 2) return -1;
  // The count must fit the int return value. Reserving for the whole list first means a shortage
  // of memory shows before any pair is added.
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max()) || !dst.reserve(2, dst.cols() + n, 1))
    return -1;
  for (const durev::edge2& e : list) {
    const std::uint32_t ids[2] = {e.a, e.b};
    if (!push_back_E2(ids, dst)) return -1;
  }
  return static_cast<int>(n);
}

back_insert_unique_stamped& back_insert_unique_stamped::operator=(std::uint32_t v) {
  if (v >= marks_->size()) throw std::out_of_range("back_insert_unique_stamped: id beyond the marks");
  if (!marks_->is_marked(v)) {
    // Appended before marking: if the append throws, v stays unmarked and a later attempt can
    // still add it.
    out_->push_back(v);
    marks_->mark(v);
  }
  return *this;
}

back_insert_unique_flagged& back_insert_unique_flagged::operator=(std::uint32_t v) {
  // Widening v before adding 1 keeps the largest 32-bit id from wrapping to size 0 where size_t is
  // 64 bits.
  if (v >= flags_->size() && !flags_->resize(std::size_t(v) + 1)) throw std::bad_alloc();
  if (!flags_->test(v)) {
    out_->push_back(v);
    flags_->set(v);
  }
  return *this;
}

std::uint32_t max_valid_id(const zorv::dense1D<unsigned>& v) noexcept {
  if (v.empty()) return APPEND_NONE;
  // Starting from 0 means a vector holding only APPEND_NONE gives the same answer as one whose
  // largest id is 0.
  std::uint32_t best = 0;
  for (const unsigned x : v)
    if (x != APPEND_NONE && x > best) best = x;
  return best;
}

std::uint32_t max_valid_id_matrix(const zorv::dense2D<unsigned>& m) noexcept {
  if (m.empty()) return APPEND_NONE;
  std::uint32_t best = 0;
  for (std::size_t j = 0; j < m.cols(); ++j) {
    const unsigned* c = m.col(j);
    for (std::size_t i = 0; i < m.rows(); ++i)
      if (c[i] != APPEND_NONE && c[i] > best) best = c[i];
  }
  return best;
}

void id_range(const zorv::dense1D<unsigned>& v, std::uint32_t& lo, std::uint32_t& hi) noexcept {
  for (const unsigned x : v) {
    // No test for APPEND_NONE is needed here: it is the largest 32-bit value and so never less
    // than lo.
    if (x < lo) lo = x;
    if (x != APPEND_NONE && x > hi) hi = x;
  }
}

bool all_equal(const double* a, std::size_t n, double v) noexcept {
  // An empty array gives false, so true implies that at least one entry was compared.
  if (n == 0) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] < v || a[i] > v) return false;
  return true;
}

void scale_matrix(double f, zorv::dense2D<double>& m) noexcept {
  if (!(f < 1.0 || f > 1.0)) return;  // 1.0 or NaN
  for (std::size_t j = 0; j < m.cols(); ++j) {
    double* c = m.col(j);
    for (std::size_t i = 0; i < m.rows(); ++i) c[i] *= f;
  }
}

int permute_vector(zorv::dense1D<unsigned>& v, const zorv::dense1D<unsigned>& p) noexcept {
  try {
    // Values are read from v and written to the copy, so no move sees an already overwritten
    // entry. For v = {5, 6, 7} and p = {2, 0, 1} the result is {6, 7, 5}. Positions that receive
    // nothing keep their old value.
    zorv::dense1D<unsigned> w;
    if (!w.copy(v)) return APPEND_OUT_OF_MEMORY;
    const std::size_t size = v.size();
    const std::size_t n = std::min(size, p.size());
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t to = p[i];
      if (to < size && to != i) w[to] = v[i];
    }
    v = w;  // w dies here, so v is left alone with the permuted storage
    return 0;
  } catch (const std::bad_alloc&) {
    return APPEND_OUT_OF_MEMORY;
  }
}

bool copy_values_f64(const zorv::dense2D<double>& src, zorv::dense2D<double>& dst) noexcept {
  if (src.rows() != dst.rows() || src.cols() != dst.cols()) return false;
  const std::size_t r = src.rows();
  if (r == 0) return true;
  // Copied column by column because the two matrices may have different leading dimensions despite
  // equal shapes.
  for (std::size_t j = 0; j < src.cols(); ++j)
    std::memmove(static_cast<void*>(dst.col(j)), src.col(j), r * sizeof(double));
  return true;
}

}  // namespace brindor
