// Biased randomised insertion order with Hilbert-sorted rounds (see insertion_order.h).
#include "delaunay/insertion_order.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace brindor {

namespace {

// Rounds past this many are merged into the first: 2^-24 of the nodes at most go there.
constexpr unsigned MAX_LEVEL = 24;
constexpr unsigned ROUND_BITS = 5;  // holds MAX_LEVEL + 1

// The splitmix64 finaliser.
inline std::uint64_t mix(std::uint64_t z) noexcept {
  z ^= z >> 30;
  z *= 0xBF58476D1CE4E5B9ull;
  z ^= z >> 27;
  z *= 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The cell of x on a grid of `cells` + 1 cells from lo, `scale` cells per unit.
inline std::uint32_t grid_coordinate(double x, double lo, double scale, double cells) noexcept {
  const double g = (x - lo) * scale;
  if (!(g > 0.0)) return 0;
  if (g >= cells) return std::uint32_t(cells);
  return std::uint32_t(g);
}

}  // namespace

std::uint64_t hilbert_index_16(std::uint32_t x, std::uint32_t y) noexcept {
  std::uint64_t key = 0;
  for (std::uint32_t s = 1u << 15; s > 0; s >>= 1) {
    const std::uint32_t rx = (x & s) ? 1 : 0, ry = (y & s) ? 1 : 0;
    key += std::uint64_t(s) * s * ((3 * rx) ^ ry);
    if (ry == 0) {
      if (rx == 1) {
        x = s - 1 - x;
        y = s - 1 - y;
      }
      std::swap(x, y);
    }
  }
  return key;
}

unsigned insertion_level(const double p[2]) noexcept {
  // Bits of the coordinates (-0.0 read as 0.0), mixed by the splitmix64 finaliser.
  const double x = p[0] + 0.0, y = p[1] + 0.0;
  std::uint64_t bx, by;
  std::memcpy(&bx, &x, sizeof bx);
  std::memcpy(&by, &y, sizeof by);
  std::uint64_t z = mix(bx) ^ (by + 0x9E3779B97F4A7C15ull);
  z = mix(z);
  unsigned level = 0;  // trailing one bits: level k with probability 2^-(k+1)
  while (level < MAX_LEVEL && (z & 1u) != 0) {
    ++level;
    z >>= 1;
  }
  return level;
}

void order_for_insertion(const zorv::dense2D<double>& pos, zorv::dense1D<unsigned>& nodes) {
  const std::size_t n = nodes.size();
  if (n < 2 || pos.rows() < 2) return;
  auto usable = [&pos](unsigned v) {
    return v < pos.cols() && std::isfinite(pos(0, v)) && std::isfinite(pos(1, v));
  };
  // Bounding box of the usable nodes, and the width of the largest id.
  double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
  unsigned largest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned v = nodes[i];
    largest = std::max(largest, v);
    if (!usable(v)) continue;
    for (int r = 0; r < 2; ++r) {
      lo[r] = std::min(lo[r], pos(r, v));
      hi[r] = std::max(hi[r], pos(r, v));
    }
  }
  if (!(hi[0] >= lo[0])) return;  // no usable node
  unsigned id_bits = 1;
  while (id_bits < 32 && (largest >> id_bits) != 0) ++id_bits;
  // One 64-bit key per node: its round (the first rounds first; the unusable nodes after
  // the last one), its cell on the curve (forwards in the last round, the direction
  // alternating from round to round) and its id, which orders the nodes of one cell. The
  // curve's grid is as fine as the bits left by the id allow (2^13 cells a side at least).
  const unsigned curve_bits = std::min(16u, (64u - ROUND_BITS - id_bits) / 2);
  const double cells = double((std::uint64_t(1) << curve_bits) - 1);
  const double extent = std::max(hi[0] - lo[0], hi[1] - lo[1]);
  const double scale = extent > 0.0 && std::isfinite(cells / extent) ? cells / extent : 0.0;
  const unsigned id_shift = 0, cell_shift = id_bits, round_shift = id_bits + 2 * curve_bits;
  const std::uint64_t cell_mask = (std::uint64_t(1) << (2 * curve_bits)) - 1;
  std::vector<std::uint64_t> keys(n);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned v = nodes[i];
    std::uint64_t round = MAX_LEVEL + 1, cell = 0;
    if (usable(v)) {
      const double p[2] = {pos(0, v), pos(1, v)};
      const unsigned level = insertion_level(p);
      // The cell on the 2^16 grid, coarsened to the curve's grid: the Hilbert index of a
      // coarser grid is the finer one's shifted.
      const std::uint32_t x = grid_coordinate(pos(0, v), lo[0], scale, cells);
      const std::uint32_t y = grid_coordinate(pos(1, v), lo[1], scale, cells);
      cell = hilbert_index_16(x << (16 - curve_bits), y << (16 - curve_bits)) >> (2 * (16 - curve_bits));
      if ((level & 1u) != 0) cell = ~cell & cell_mask;
      round = MAX_LEVEL - level;
    }
    keys[i] = (round << round_shift) | (cell << cell_shift) | (std::uint64_t(v) << id_shift);
  }
  std::sort(keys.begin(), keys.end());
  const std::uint64_t id_mask = (std::uint64_t(1) << id_bits) - 1;
  for (std::size_t i = 0; i < n; ++i) nodes[i] = unsigned(keys[i] & id_mask);
}

}  // namespace brindor
