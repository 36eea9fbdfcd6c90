// The flat chained hash of element sides: sizing, insertion, the hashing passes over a
// connectivity matrix and the strict pairing pass (see edge_hash_table.h).
#include "mesh/edge_hash_table.h"

#include <limits>
#include <new>

namespace brindor {

namespace {

// Element sides are hashed into one flat array of 64-bit words, two per entry: a value and the
// distance to the next entry of its chain. The bucket heads come first and colliding entries are
// appended behind them. A context is sized, given its matrix and filled by a hashing pass with
// codes rows * e + k; the pairing pass then walks each chain and compares the end nodes read back
// from the matrix. Pairing erases the entries it matches, so the table must be reset and hashed
// again before another full pairing.
constexpr std::uint32_t NO_NODE = 0xFFFFFFFFu;

// Live entries of one chain are visited by word position; this finds the position of the
// entry after p, or END.
inline std::uint64_t next_position(const std::uint64_t* w, std::uint64_t p) noexcept {
  // Links are relative: an entry at word 6 with link 10 is followed by the one at word 16.
  return w[p + 1] == edge_hash_table::END ? edge_hash_table::END : p + w[p + 1];
}

// One strict pairing pass; `unpaired` receives each half-edge without partner.
template <class Unpaired>
bool strict_pairing(edge_hash_context& context, zorv::dense2D<unsigned>* neighbours, Unpaired&& unpaired) {
  edge_hash_table& table = context.table;
  if (table.bucket_count() == 0) return true;
  assert(context.matrix != nullptr);
  const zorv::dense2D<unsigned>& m = *context.matrix;
  const std::uint64_t r = m.rows();
  assert(r == 3 || r == 4);
  std::uint64_t* w = table.slots().data();
  const std::uint64_t buckets = table.bucket_count();
  for (std::uint64_t bucket = 0; bucket < buckets; ++bucket) {
    for (std::uint64_t p = 2 * bucket; p != edge_hash_table::END; p = next_position(w, p)) {
      const std::uint64_t h = w[p];
      // END as a value marks an empty head or an entry already paired; its link still leads on to
      // the rest of the chain.
      if (h == edge_hash_table::END) continue;
      std::uint32_t a, b;
      // The code splits back into element and side: with r = 3, h = 14 is side 2 of element 4.
      half_edge_nodes(m, static_cast<std::size_t>(h / r), static_cast<std::size_t>(h % r), a, b);
      std::uint64_t partner = edge_hash_table::END;  // word position of the partner
      // Looking forward is enough, since earlier entries were compared with this one on their own
      // turn. Both orientations of a side must have hashed to the same bucket to meet here.
      for (std::uint64_t q = next_position(w, p); q != edge_hash_table::END; q = next_position(w, q)) {
        const std::uint64_t g = w[q];
        if (g == edge_hash_table::END) continue;
        std::uint32_t c, d;
        half_edge_nodes(m, static_cast<std::size_t>(g / r), static_cast<std::size_t>(g % r), c, d);
        if (c == a && d == b) return false;  // the side again in the same orientation
        if (c == b && d == a) {
          // The scan goes on to the end of the chain after a partner is found; stopping early
          // would miss a third element. On a false return, links written for earlier pairs stay in
          // the neighbour table.
          if (partner != edge_hash_table::END) return false;  // a third element on the side
          partner = q;
        }
      }
      if (partner == edge_hash_table::END) {
        unpaired(h);
        continue;
      }
      const std::uint64_t g = w[partner];
      // Only matched sides are written, so a side without partner keeps the entry the caller put
      // there.
      if (neighbours) {
        (*neighbours)(static_cast<std::size_t>(h % r), static_cast<std::size_t>(h / r)) =
            static_cast<unsigned>(g / r);
        (*neighbours)(static_cast<std::size_t>(g % r), static_cast<std::size_t>(g / r)) =
            static_cast<unsigned>(h / r);
      }
      // Only the values are erased. The links must stay, or the entries behind these two would be
      // lost to the walk.
      w[p] = edge_hash_table::END;
      w[partner] = edge_hash_table::END;
    }
  }
  return true;
}

// Inserts side k of column e, code rows * e + k.
inline bool insert_side(edge_hash_context& context, const zorv::dense2D<unsigned>& m, std::size_t e, std::size_t k) {
  std::uint32_t a, b;
  half_edge_nodes(m, e, k, a, b);
  context.node_a = a;
  context.node_b = b;
  return context.table.insert(edge_hash_table::side_key(a, b), std::uint64_t(m.rows()) * e + k);
}

}  // namespace

bool edge_hash_table::init(std::uint64_t n, std::uint64_t hint) noexcept {
  // Zeroing first means a failed init leaves a table without buckets, which insert refuses.
  buckets_ = 0;
  mask_ = 0;
  entries_ = 0;
  slots_.clear();
  if (hint > MAX_HINT) return false;
  // The bucket count is the smallest power of two not below the hint, so that key & mask_ selects
  // a bucket: hint 5 gives 8 buckets and mask 7, hint 0 gives one bucket.
  std::uint64_t b = 1;
  while (b < hint) b <<= 1;
  const std::uint64_t limit = std::numeric_limits<std::size_t>::max() / 2 - b;
  if (n > limit) return false;
  // Room for all heads plus n further entries, enough for n insertions even if every one lands in
  // the same bucket.
  const std::size_t words = static_cast<std::size_t>(2 * (n + b));
  if (!slots_.reserve(words, 1)) return false;
  if (!slots_.resize(static_cast<std::size_t>(2 * b), END)) return false;
  buckets_ = b;
  mask_ = b - 1;
  return true;
}

void edge_hash_table::reset() noexcept {
  entries_ = 0;
  slots_.resize(static_cast<std::size_t>(2 * buckets_));  // never grows: the heads were there
  slots_ = END;
}

bool edge_hash_table::insert(std::uint64_t key, std::uint64_t value) noexcept {
  if (buckets_ == 0) return false;
  std::uint64_t p = 2 * (key & mask_);
  std::uint64_t* w = slots_.data();
  // A first entry lives in the head itself. Its link is left alone, so a head erased by pairing
  // can be reused without cutting off the chain behind it.
  if (w[p] == END) {
    w[p] = value;
    ++entries_;
    return true;
  }
  while (w[p + 1] != END) p += w[p + 1];
  const std::size_t end = slots_.size();
  // Reserving before the link is written keeps the chain intact on failure. The storage may move,
  // hence the fresh pointer afterwards.
  if (!slots_.reserve(end + 2, 2)) return false;
  w = slots_.data();
  w[p + 1] = end - p;
  slots_.resize(end + 2);  // within the reserved room
  w = slots_.data();
  w[end] = value;
  w[end + 1] = END;
  ++entries_;
  return true;
}

edge_hash_context::edge_hash_context(std::uint64_t n, std::uint64_t hint) {
  if (!table.init(n, hint)) throw std::bad_alloc();
}

void half_edge_nodes(const zorv::dense2D<unsigned>& matrix, std::size_t e, std::size_t k, std::uint32_t& a,
                     std::uint32_t& b) noexcept {
  const unsigned* c = matrix.col(e);
  if (matrix.rows() == 4 && c[3] != NO_NODE) {
    a = c[k];
    b = c[(k + 1) % 4];
  } else {
    assert(k < 3);
    a = c[(k + 1) % 3];
    b = c[(k + 2) % 3];
  }
}

// Inserts sides k0 to 2 of the first n columns. A false return leaves the sides inserted so far in
// the table.
bool hash_half_edges_T3(edge_hash_context& context, std::size_t n, std::size_t k0) noexcept {
  assert(context.matrix != nullptr && context.matrix->rows() == 3 && n <= context.matrix->cols());
  const zorv::dense2D<unsigned>& m = *context.matrix;
  for (std::size_t e = 0; e < n; ++e)
    for (std::size_t k = k0; k < 3; ++k)
      if (!insert_side(context, m, e, k)) return false;
  return true;
}

bool hash_half_edges_mixed(edge_hash_context& context, std::size_t n, std::size_t k0) noexcept {
  assert(context.matrix != nullptr && context.matrix->rows() == 4 && n <= context.matrix->cols());
  const zorv::dense2D<unsigned>& m = *context.matrix;
  for (std::size_t e = 0; e < n; ++e) {
    for (std::size_t k = k0; k < 3; ++k)
      if (!insert_side(context, m, e, k)) return false;
    // Side 3 exists only for a quadrangle, and a k0 above 3 leaves it out as well.
    if (k0 <= 3 && m(3, e) != NO_NODE && !insert_side(context, m, e, 3)) return false;
  }
  return true;
}

bool match_half_edges(edge_hash_context& context, zorv::dense2D<unsigned>& neighbours) noexcept {
  assert(context.matrix != nullptr && neighbours.rows() == context.matrix->rows());
  return strict_pairing(context, &neighbours, [](std::uint64_t) noexcept {});
}

bool collect_unpaired_half_edges_T3(edge_hash_context& context, zorv::dense1D<std::uint64_t>& list) {
  // Codes are appended in bucket order, not element order, and the list is not cleared first.
  return strict_pairing(context, nullptr, [&list](std::uint64_t h) { list.push_back(h); });
}

}  // namespace brindor
