#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "show/cvOrvFileAccessor2.h"
#include "tests/show/AccessorTestTools.h"

namespace cv {
namespace {

using namespace accessortest;

class AccessorThreadsTest : public TFolderTest {};

// Every thread keeps its picture until all have one, so the entry cannot go
// in between: the one decode is shared whatever the order of arrival.
TEST_F(AccessorThreadsTest, EightThreadsOpeningOneNameDecodeItOnce) {
  constexpr int kThreads = 8;
  const std::u16string name = WriteFile("shared.cnt", CountedPicture(9, 4));
  auto accessor = Own(CreateDiskFileAccessor());
  const int before = DecodeCount().load();
  const int liveBefore = ImageCacheLiveCount();
  std::vector<TImage*> pictures(kThreads, nullptr);
  std::latch start(kThreads), opened(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      pictures[size_t(t)] = accessor->OpenImage(name);
      opened.arrive_and_wait();
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(DecodeCount().load(), before + 1);
  EXPECT_EQ(ImageCacheLiveCount(), liveBefore + 1);
  for (TImage* picture : pictures) {
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->Store, pictures[0]->Store);
  }
  // The entry lives exactly as long as the pictures made from it, released
  // from as many threads.
  threads.clear();
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { pictures[size_t(t)]->Free(); });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(ImageCacheLiveCount(), liveBefore);
  auto again = Own(accessor->OpenImage(name));
  EXPECT_EQ(DecodeCount().load(), before + 2);
}

// Names of their own on every thread, opened and dropped over and over,
// with clones made and released on other threads.
TEST_F(AccessorThreadsTest, ManyNamesFromManyThreadsLeaveNoEntryBehind) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 40;
  std::vector<std::u16string> names;
  for (int i = 0; i < 4; ++i) names.push_back(WriteFile("n" + std::to_string(i) + ".cnt", CountedPicture(2, 2)));
  auto accessor = Own(CreateDiskFileAccessor());
  const int liveBefore = ImageCacheLiveCount();
  std::vector<std::thread> threads;
  std::atomic<int> missing{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        auto picture = Own(accessor->OpenImage(names[size_t(t + round) % names.size()]));
        if (!picture) {
          ++missing;
          continue;
        }
        auto clone = Own(picture->Clone());
        std::thread([held = clone.Detach()] { held->Free(); }).join();
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(ImageCacheLiveCount(), liveBefore);
}

}  // namespace
}  // namespace cv
