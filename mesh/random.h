// The library's only source of randomness: the 32-bit Mersenne twister MT19937 of Matsumoto
// and Nishimura (reference initialisation by a single seed, standard twist and tempering),
// and `edge_draw`, which splits each generator output into sixteen 2-bit draws taken from
// the low bits up. Every generator is seeded with 1 where it is built, so a run depends only
// on its input and on the order of the calls that take draws.
//
// Both are small value types: their whole state lives inside the object, so copying one
// copies the sequence position too (an `edge_draw` built from an engine continues that
// engine's sequence without advancing it).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace brindor {

class mt19937_engine;

// Reference seeding: state[0] = s, state[i] = 1812433253 (state[i-1] ^ (state[i-1] >> 30)) + i
// (mod 2^32). The read position is not touched; call mt19937_reload right after.
void mt19937_seed(mt19937_engine& engine, std::uint32_t s);
// Twists all 624 state words and restarts the read position at word 0.
void mt19937_reload(mt19937_engine& engine);
// The next tempered 32-bit output (twisting first when every word has been used).
inline std::uint32_t mt19937_next(mt19937_engine& engine);

class mt19937_engine {
 public:
  static constexpr std::size_t STATE_WORDS = 624;
  static constexpr std::uint32_t DEFAULT_SEED = 1;
  using result_type = std::uint32_t;

  // Seeded with 1 and ready to draw.
  mt19937_engine() { seed(DEFAULT_SEED); }
  explicit mt19937_engine(std::uint32_t s) { seed(s); }

  // Restarts the sequence from seed s (mt19937_seed then mt19937_reload). The default
  // seed's state is computed once per process and copied: every run builds many engines.
  void seed(std::uint32_t s) {
    if (s == DEFAULT_SEED) {
      *this = seeded_with_default();
      return;
    }
    mt19937_seed(*this, s);
    mt19937_reload(*this);
  }

  // The next output; makes the engine a standard uniform random bit generator.
  result_type operator()() { return mt19937_next(*this); }
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return 0xFFFFFFFFu; }

  // Outputs left before the next twist.
  std::uint32_t words_left() const { return left_; }

  bool operator==(const mt19937_engine&) const = default;

 private:
  friend void mt19937_seed(mt19937_engine&, std::uint32_t);
  friend void mt19937_reload(mt19937_engine&);
  friend std::uint32_t mt19937_next(mt19937_engine&);

  // An engine of zero state, for the one seeded with the default seed.
  struct unseeded {};
  explicit mt19937_engine(unseeded) {}
  // The engine seeded with DEFAULT_SEED, ready to draw.
  static const mt19937_engine& seeded_with_default();

  std::array<std::uint32_t, STATE_WORDS> state_{};
  std::uint32_t next_ = 0;  // index of the next state word to temper
  std::uint32_t left_ = 0;  // words left before the next twist
};

inline std::uint32_t mt19937_next(mt19937_engine& engine) {
  if (engine.left_ == 0) mt19937_reload(engine);
  --engine.left_;
  std::uint32_t y = engine.state_[engine.next_++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

// A draw r in 0..3 used to pick one of a triangle's three edges: 3 counts as 0, so the first
// edge tried is chosen with the weights 1/2, 1/4, 1/4 (the point-location and tracing walks
// rely on these exact weights).
constexpr std::uint32_t fold_draw_to_edge(std::uint32_t r) {
  constexpr std::uint32_t EDGES = 3;
  if (r >= EDGES) r -= EDGES;
  if (r >= EDGES) r %= EDGES;
  return r;
}

// Small random values cut from generator outputs: each output gives DRAWS_PER_OUTPUT draws of
// the bits under MASK, from the low bits up, SHIFT bits apart. For seed 1 the first draws are
// 1, 1, 2, 0, 0, 1, 3, 3. Every draw record of the library uses these same three values, so
// they are constants rather than per-record fields.
class edge_draw {
 public:
  static constexpr std::uint32_t MASK = 3;
  static constexpr std::uint32_t SHIFT = 2;
  static constexpr std::uint32_t DRAWS_PER_OUTPUT = 16;

  // With its own generator seeded with 1 and no draw left.
  edge_draw() = default;
  // With a copy of the given generator, its state and position included; the source is not
  // advanced by the draws. No draw left.
  explicit edge_draw(const mt19937_engine& source) : engine_(source) {}

  // The next draw, in 0 .. MASK.
  std::uint32_t draw() {
    if (draws_left_ == 0) {
      draws_left_ = DRAWS_PER_OUTPUT;
      current_ = mt19937_next(engine_);
    }
    --draws_left_;
    const std::uint32_t r = current_ & MASK;
    current_ >>= SHIFT;
    return r;
  }

  // The next draw folded onto a triangle edge 0 .. 2 (one draw consumed).
  std::uint32_t draw_edge() { return fold_draw_to_edge(draw()); }

  std::uint32_t draws_left() const { return draws_left_; }
  const mt19937_engine& engine() const { return engine_; }

  bool operator==(const edge_draw&) const = default;

 private:
  std::uint32_t draws_left_ = 0;
  std::uint32_t current_ = 0;
  mt19937_engine engine_;
};

}  // namespace brindor
