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

// The curve is read four levels at a time. Below each level the coordinates are seen
// through the turns of the levels above: a swap of x and y and a flip of both, which
// commute, so two bits of state. One level: the pair (cx, cy) of the turned bits gives the
// digit (3 cx) ^ cy; cy = 0 swaps the lower levels, and cx = 1 with it also flips them.
// HILBERT_STEP[state][x nibble][y nibble] holds the four digits (8 bits) and the state after.
namespace {

struct hilbert_table {
  std::uint16_t step[4][16][16];
  constexpr hilbert_table() : step{} {
    for (unsigned state = 0; state < 4; ++state)
      for (unsigned xn = 0; xn < 16; ++xn)
        for (unsigned yn = 0; yn < 16; ++yn) {
          unsigned swapped = state & 1u, flipped = state >> 1, digits = 0;
          for (int bit = 3; bit >= 0; --bit) {
            unsigned cx = (xn >> bit) & 1u, cy = (yn >> bit) & 1u;
            if (swapped != 0) {
              const unsigned t = cx;
              cx = cy;
              cy = t;
            }
            cx ^= flipped;
            cy ^= flipped;
            digits = (digits << 2) | ((3 * cx) ^ cy);
            if (cy == 0) {
              if (cx == 1) flipped ^= 1u;
              swapped ^= 1u;
            }
          }
          step[state][xn][yn] = std::uint16_t(digits | ((swapped | (flipped << 1)) << 8));
        }
  }
};

constexpr hilbert_table HILBERT_STEP;

}  // namespace

std::uint64_t hilbert_index_16(std::uint32_t x, std::uint32_t y) noexcept {
  std::uint64_t key = 0;
  unsigned state = 0;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const std::uint16_t entry = HILBERT_STEP.step[state][(x >> shift) & 15u][(y >> shift) & 15u];
    key = (key << 8) | (entry & 0xFFu);
    state = entry >> 8;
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
  // The positions through a raw pointer: the container's accessors reload its fields.
  const double* data = pos.data();
  const std::size_t ld = pos.ld(), columns = pos.cols();
  auto at = [data, ld](unsigned v) { return data + ld * v; };
  auto usable = [&](unsigned v) { return v < columns && std::isfinite(at(v)[0]) && std::isfinite(at(v)[1]); };
  // Bounding box of the usable nodes, and the width of the largest id.
  double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
  unsigned largest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned v = nodes[i];
    largest = std::max(largest, v);
    if (!usable(v)) continue;
    const double* p = at(v);
    for (int r = 0; r < 2; ++r) {
      lo[r] = std::min(lo[r], p[r]);
      hi[r] = std::max(hi[r], p[r]);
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
      const double* p = at(v);
      const unsigned level = insertion_level(p);
      // The cell on the 2^16 grid, coarsened to the curve's grid: the Hilbert index of a
      // coarser grid is the finer one's shifted.
      const std::uint32_t x = grid_coordinate(p[0], lo[0], scale, cells);
      const std::uint32_t y = grid_coordinate(p[1], lo[1], scale, cells);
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
