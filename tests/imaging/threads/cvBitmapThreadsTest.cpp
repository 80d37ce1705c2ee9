#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "imaging/SysPixelFormat.h"
#include "imaging/cvBitmap.h"

namespace cv {
namespace {

// Bitmaps are made and freed on several threads at once: kept rows go to
// one bitmap at a time, so what a bitmap holds stays until it goes, and a
// new bitmap's rows are zero whoever had them before.
TEST(cvBitmapThreads, KeptRowsGoToOneBitmapAtATime) {
  // From the registry, which this program would otherwise not link.
  TPixelFormat* format = FindPixelFormat(u"A8R8G8B8");
  ASSERT_NE(format, nullptr);
  constexpr int kThreads = 6;
  constexpr int kRounds = 30;
  struct Size {
    int32_t w, h;
  };
  const Size sizes[] = {{640, 480}, {600, 480}, {1024, 300}, {320, 240}};
  std::atomic<int> dirty{0}, overwritten{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const auto mark = static_cast<uint8_t>(t + 1);
      for (int round = 0; round < kRounds; ++round) {
        const Size size = sizes[size_t(round + t) % std::size(sizes)];
        auto* bitmap = New<TDirectBitmap>(size.w, size.h, format);
        const size_t rowBytes = size_t(size.w) * 4;
        for (int32_t y = 0; y < size.h; y += 7) {
          const uint8_t* row = bitmap->RowAddress(y);
          for (size_t x = 0; x < rowBytes; x += 13) dirty += row[x] != 0;
        }
        for (int32_t y = 0; y < size.h; ++y) std::memset(bitmap->RowAddress(y), mark, rowBytes);
        std::this_thread::yield();
        for (int32_t y = 0; y < size.h; y += 5) overwritten += bitmap->RowAddress(y)[rowBytes - 1] != mark;
        bitmap->Free();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(dirty.load(), 0);
  EXPECT_EQ(overwritten.load(), 0);
  const TKeptRowsCount n = CountKeptRows(4);
  EXPECT_LE(n.Sets, kKeptRowSets);
  EXPECT_LE(n.Used + n.Kept, n.Peak);
}

}  // namespace
}  // namespace cv
