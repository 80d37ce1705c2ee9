#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "imaging/SysImage.h"
#include "imaging/SysPixelFormat.h"

namespace cv {
namespace {

// The formats come from the registry, which this program would otherwise
// not link.
TPixelFormat* Rgb() { return FindPixelFormat(u"R8G8B8"); }

// Counts how often the decoder is asked for level 0.
class TCountingStore : public TSysBitmapStore {
 public:
  TCountingStore() : TSysBitmapStore(u"shared", {64, 48}, Rgb(), nullptr) {}
  void LoadLevel(TMipLevel& out, int32_t level) override {
    if (level != 0) return;
    ++loads;
    out = {CreateSysBitmap(64, 48, Rgb()), true, 0};
  }
  std::atomic<int> loads{0};
};

TEST(cvImageThreads, EachLevelIsMadeOnce) {
  auto* store = New<TCountingStore>();
  std::vector<TBitmap*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      TPixelFormat* format = i % 2 ? FindPixelFormat(u"A8R8G8B8") : nullptr;
      seen[i] = store->GetBitmap(3, format, format ? &TSysBitmap::ClassInfo : nullptr);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(store->loads.load(), 1);
  for (size_t i = 2; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[i % 2]);
  EXPECT_EQ(seen[0]->Width, 8);
  EXPECT_EQ(store->Levels[3].Count, 2);
  store->Free();
}

}  // namespace
}  // namespace cv
