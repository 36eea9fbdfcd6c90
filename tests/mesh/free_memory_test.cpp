// Giving freed heap pages back: blocks that are still held keep their contents, and the
// heap serves new blocks afterwards.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mesh/free_memory.h"

namespace {

TEST(FreeMemory, LiveBlocksKeepTheirContents) {
  // Blocks of a few sizes, every other one freed, so that the heap has free runs between
  // live blocks.
  std::vector<std::unique_ptr<std::uint64_t[]>> blocks;
  const std::size_t sizes[] = {16, 4096, 65536, 1 << 20};
  for (int round = 0; round < 8; ++round)
    for (const std::size_t n : sizes) {
      blocks.emplace_back(new std::uint64_t[n]);
      for (std::size_t i = 0; i < n; ++i) blocks.back()[i] = n * 31 + i + std::uint64_t(round);
    }
  for (std::size_t b = 0; b < blocks.size(); b += 2) blocks[b].reset();
  brindor::return_free_memory();
  std::size_t b = 0;
  for (int round = 0; round < 8; ++round)
    for (const std::size_t n : sizes) {
      if (blocks[b]) {
        bool same = true;
        for (std::size_t i = 0; i < n; ++i) same = same && blocks[b][i] == n * 31 + i + std::uint64_t(round);
        EXPECT_TRUE(same) << "block " << b;
      }
      ++b;
    }
  std::vector<std::uint64_t> fresh(1 << 18, 7u);
  EXPECT_EQ(fresh.back(), 7u);
}

}  // namespace
