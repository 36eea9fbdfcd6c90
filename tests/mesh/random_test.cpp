// Tests of the random generator: MT19937 against the standard library's reference engine,
// copies that carry the sequence position, and the 2-bit draws of `edge_draw`.
#include "mesh/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using brindor::edge_draw;
using brindor::fold_draw_to_edge;
using brindor::mt19937_engine;

// Trivially copyable types copy as plain bytes, so no copy step has to run for the position to
// travel with the state.
static_assert(std::is_trivially_copyable_v<mt19937_engine>);
static_assert(std::is_trivially_copyable_v<edge_draw>);
// Meeting this concept lets the engine be passed to the standard distributions and to
// std::shuffle.
static_assert(std::uniform_random_bit_generator<mt19937_engine>);

TEST(Mt19937Engine, EqualsTheStandardEngineSeededWithOne) {
  mt19937_engine engine;
  std::mt19937 reference(1);
  // Sixteen blocks of 624 words make 9984 outputs, so 10000 reach into the seventeenth block and
  // cover repeated reloads.
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(brindor::mt19937_next(engine), reference()) << "output " << i;
  }
}

TEST(Mt19937Engine, EqualsTheStandardEngineForOtherSeeds) {
  // Both ends of the 32-bit range, a seed with just the top bit set, and 5489, the standard
  // engine's default seed.
  for (const std::uint32_t seed : {0u, 2u, 5489u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(seed);
    mt19937_engine engine(seed);
    std::mt19937 reference(seed);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(engine(), reference()) << "output " << i;
  }
}

TEST(Mt19937Engine, KnownOutputs) {
  mt19937_engine engine;
  EXPECT_EQ(engine(), 1791095845u);  // first output for seed 1
  // The 10000th output of the default-seeded reference generator.
  mt19937_engine standard_default(5489);
  std::uint32_t v = 0;
  for (int i = 0; i < 10000; ++i) v = standard_default();
  EXPECT_EQ(v, 4123659995u);
}

TEST(Mt19937Engine, SeedRestartsAndReloadPositions) {
  mt19937_engine engine;
  EXPECT_EQ(engine.words_left(), 624u);
  for (int i = 0; i < 700; ++i) engine();
  // The first 624 draws empty one block and the other 76 come from the next, leaving 1248 - 700 =
  // 548 words.
  EXPECT_EQ(engine.words_left(), 2u * 624 - 700);
  engine.seed(1);
  EXPECT_EQ(engine, mt19937_engine());
  EXPECT_EQ(engine(), 1791095845u);

  // The primitive steps: seeding leaves the position alone, the reload restarts it.
  mt19937_engine stepwise;
  // One draw moves the position to 623 words left; without it, the check after seeding could not
  // tell a kept position from a restarted one.
  stepwise();
  brindor::mt19937_seed(stepwise, 1);
  EXPECT_EQ(stepwise.words_left(), 623u);
  brindor::mt19937_reload(stepwise);
  EXPECT_EQ(stepwise, mt19937_engine());
}

// The seed-1 state is made once per process: engines built on several threads at once,
// the first ones among them, all start the reference sequence.
TEST(Mt19937Engine, EnginesBuiltOnSeveralThreadsAtOnceStartTheSameSequence) {
  constexpr int THREADS = 8;
  // Sized before the threads start, so each thread writes its own element without a lock and
  // nothing reallocates.
  std::vector<std::uint32_t> first(THREADS, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&first, t] {
      mt19937_engine engine;
      first[t] = engine();
    });
  // The results may be read only after every join, which orders the threads' writes before the
  // reads.
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(first[t], 1791095845u) << "thread " << t;
}

TEST(Mt19937Engine, CopyCarriesTheSequencePosition) {
  mt19937_engine engine;
  // After 1000 draws 248 words of the second block remain, so the copy is taken mid-block and both
  // engines must then reload on their own.
  for (int i = 0; i < 1000; ++i) engine();
  mt19937_engine copy = engine;
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(copy(), engine());
  EXPECT_EQ(copy, engine);
}

TEST(EdgeDraw, FirstDrawsForSeedOne) {
  edge_draw draws;
  // The first output, 1791095845, ends in the 16 bits 0xF425; read in pairs from the lowest bit up
  // they give 1, 1, 2, 0, 0, 1, 3, 3.
  const std::uint32_t expected[] = {1, 1, 2, 0, 0, 1, 3, 3};
  for (const std::uint32_t e : expected) EXPECT_EQ(draws.draw(), e);
}

TEST(EdgeDraw, FoldedEdgesCountThreeAsZero) {
  edge_draw draws;
  // The same draws as above with each 3 turned into 0: a 3 is folded, not redrawn, so every edge
  // uses exactly one draw.
  const std::uint32_t expected[] = {1, 1, 2, 0, 0, 1, 0, 0};
  for (const std::uint32_t e : expected) EXPECT_EQ(draws.draw_edge(), e);
}

TEST(EdgeDraw, FoldRule) {
  // The expected edge is r modulo 3, checked also for values above 3, which a 2-bit draw cannot
  // produce: 11 gives 2.
  const struct {
    std::uint32_t r, edge;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {4, 1}, {5, 2}, {6, 0}, {7, 1}, {11, 2}};
  for (const auto& k : cases) EXPECT_EQ(fold_draw_to_edge(k.r), k.edge) << "r = " << k.r;
}

// Sixteen draws per output, low bits first: the draws rebuild the generator's outputs.
TEST(EdgeDraw, SixteenTwoBitDrawsPerOutputFromTheLowBitsUp) {
  edge_draw draws;
  std::mt19937 reference(1);
  for (int i = 0; i < 10000; ++i) {
    std::uint32_t rebuilt = 0;
    for (std::uint32_t k = 0; k < edge_draw::DRAWS_PER_OUTPUT; ++k) {
      const std::uint32_t r = draws.draw();
      ASSERT_LE(r, edge_draw::MASK);
      // Draw k returns to bits 2k and 2k + 1, so draw 0 fills the lowest pair and draw 15 the
      // highest.
      rebuilt |= r << (edge_draw::SHIFT * k);
      // The first draw of an output leaves 15 and the last leaves 0, which makes the next draw
      // fetch a new output.
      ASSERT_EQ(draws.draws_left(), edge_draw::DRAWS_PER_OUTPUT - 1 - k);
    }
    ASSERT_EQ(rebuilt, reference()) << "output " << i;
  }
}

TEST(EdgeDraw, BuiltFromAnEngineContinuesItsSequenceWithoutAdvancingIt) {
  mt19937_engine engine;
  for (int i = 0; i < 3; ++i) engine();
  const mt19937_engine before = engine;
  edge_draw draws(engine);
  // No draws are pending at the start, so the first one fetches the engine's next output, here the
  // fourth of the sequence.
  EXPECT_EQ(draws.draws_left(), 0u);
  std::uint32_t rebuilt = 0;
  for (std::uint32_t k = 0; k < edge_draw::DRAWS_PER_OUTPUT; ++k) {
    rebuilt |= draws.draw() << (edge_draw::SHIFT * k);
  }
  EXPECT_EQ(engine, before);
  std::mt19937 reference(1);
  reference.discard(3);
  EXPECT_EQ(rebuilt, reference());
}

TEST(EdgeDraw, CopyContinuesMidOutput) {
  edge_draw draws;
  // 21 draws use up one output and 5 draws of the second, so the copy must also carry the 11 draws
  // still pending.
  for (int i = 0; i < 21; ++i) draws.draw();
  edge_draw copy = draws;
  for (int i = 0; i < 100; ++i) ASSERT_EQ(copy.draw(), draws.draw());
  EXPECT_EQ(copy, draws);
}

TEST(EdgeDraw, EdgeWeightsAreHalfQuarterQuarter) {
  edge_draw draws;
  unsigned counts[3] = {0, 0, 0};
  const unsigned n = 400000;
  for (unsigned i = 0; i < n; ++i) ++counts[draws.draw_edge()];
  // Of four equally likely draws, 0 and 3 both give edge 0, hence one half. The tolerance is over
  // six standard deviations at this n, and the fixed seed makes each run count the same.
  EXPECT_NEAR(counts[0] / double(n), 0.5, 0.005);
  EXPECT_NEAR(counts[1] / double(n), 0.25, 0.005);
  EXPECT_NEAR(counts[2] / double(n), 0.25, 0.005);
}

}  // namespace
