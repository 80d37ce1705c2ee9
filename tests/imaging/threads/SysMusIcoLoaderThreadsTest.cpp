#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/cvStream.h"
#include "imaging/SysMusIcoLoader.h"

namespace cv {
namespace {

// Threads take and drop the one store of an extension over and over, so
// requests keep meeting a store whose last reference is just going away;
// such a store must never be handed out again (the sanitizers catch the
// use after free when it is).
TEST(SysMusIcoLoaderThreads, DyingStoreIsNeverRevived) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < kRounds; ++i) {
        TBitmapStore* store = LoadBitmapStore(New<TStringStream>(std::string()), u"race.mp3", true, nullptr);
        ASSERT_NE(store, nullptr);
        ASSERT_GE(store->RefCount(), 1);
        EXPECT_EQ(store->Params.Size.cx, 256);
        store->Free();
      }
    });
  for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace cv
