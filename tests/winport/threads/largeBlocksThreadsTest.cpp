#include "winport/internal/large_blocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Pictures are made and freed on several threads at once: a kept block
// goes to one owner at a time, so what an owner wrote stays until it frees
// the block, and a zero-filled block reads as zero whoever freed it before.
TEST(LargeBlocksThreads, KeptBlocksGoToOneOwnerAtATime) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 40;
  const size_t sizes[] = {size_t(1) << 20, size_t(3) << 20, (size_t(3) << 20) - 4096 * 7, size_t(5) << 20};
  std::atomic<int> overwritten{0}, dirty{0}, refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const auto mark = static_cast<uint8_t>(t + 1);
      for (int round = 0; round < kRounds; ++round) {
        const size_t bytes = sizes[size_t(round + t) % std::size(sizes)];
        const auto start = round % 2 ? winport::BlockStart::kToFill : winport::BlockStart::kZeroed;
        auto* block = static_cast<uint8_t*>(winport::AllocateLargeBlock(bytes, start));
        if (!block) {
          ++refused;
          continue;
        }
        if (start == winport::BlockStart::kZeroed)
          for (size_t i = 0; i < bytes; i += 997) dirty += block[i] != 0;
        std::memset(block, mark, bytes);
        std::this_thread::yield();
        for (size_t i = 0; i < bytes; i += 997) overwritten += block[i] != mark;
        overwritten += block[bytes - 1] != mark;
        EXPECT_TRUE(winport::FreeLargeBlock(block));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(overwritten.load(), 0);
  EXPECT_EQ(dirty.load(), 0);
  const winport::LargeBlockBytes n = winport::CountLargeBlocks();
  EXPECT_LE(n.used + n.kept, n.peak);
}

}  // namespace
