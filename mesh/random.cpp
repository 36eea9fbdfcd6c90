// MT19937 seeding and twist (Matsumoto and Nishimura's reference generator, 32-bit version).
// Tempering and the 2-bit draws are inline in the header.
#include "mesh/random.h"

namespace brindor {

namespace {

constexpr std::size_t N = mt19937_engine::STATE_WORDS;
constexpr std::size_t M = 397;
constexpr std::uint32_t MATRIX_A = 0x9908B0DFu;
constexpr std::uint32_t UPPER_MASK = 0x80000000u;
constexpr std::uint32_t LOWER_MASK = 0x7FFFFFFFu;
constexpr std::uint32_t SEED_MULTIPLIER = 1812433253u;

}  // namespace

void mt19937_seed(mt19937_engine& engine, std::uint32_t s) {
  auto& mt = engine.state_;
  mt[0] = s;
  for (std::size_t i = 1; i < N; ++i) {
    mt[i] = SEED_MULTIPLIER * (mt[i - 1] ^ (mt[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
  }
}

const mt19937_engine& mt19937_engine::seeded_with_default() {
  static const mt19937_engine seeded = [] {
    mt19937_engine e{unseeded{}};
    mt19937_seed(e, DEFAULT_SEED);
    mt19937_reload(e);
    return e;
  }();
  return seeded;
}

void mt19937_reload(mt19937_engine& engine) {
  // The reference twist, with the wrap-around of the indices split out of the loops:
  // word i combines words i and i + 1 and mixes in word i + M (all modulo N, updated in place).
  auto& mt = engine.state_;
  auto twist = [](std::uint32_t upper, std::uint32_t lower, std::uint32_t far) {
    const std::uint32_t y = (upper & UPPER_MASK) | (lower & LOWER_MASK);
    return far ^ (y >> 1) ^ ((y & 1u) != 0 ? MATRIX_A : 0u);
  };
  std::size_t i = 0;
  for (; i < N - M; ++i) mt[i] = twist(mt[i], mt[i + 1], mt[i + M]);
  for (; i < N - 1; ++i) mt[i] = twist(mt[i], mt[i + 1], mt[i + M - N]);
  mt[N - 1] = twist(mt[N - 1], mt[0], mt[M - 1]);
  engine.left_ = static_cast<std::uint32_t>(N);
  engine.next_ = 0;
}

}  // namespace brindor
