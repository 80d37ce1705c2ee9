/*
 * Packs the standard entries into one container, then has four threads open and read them through
 * a single shared TOrvUnpack, comparing each result with the packed bytes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "show/cvOrvUnpack.h"
#include "tests/show/ContainerFixture.h"

namespace cv {
namespace {

using testing::ReadRest;

class ContainerThreadsTest : public testing::ContainerTest {};

// Every entry stream reads through its own handle, so readers on several
// threads never disturb one another's positions.
TEST_F(ContainerThreadsTest, EntriesReadFromSeveralThreadsAtOnceGiveTheirBytes) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  auto entries = testing::StandardEntries();
  orvpack::TPackOptions options;
  TRef<TOrvUnpack> unpack = TRef<TOrvUnpack>::Adopt(
      New<TOrvUnpack>(Write("show.bin", orvpack::PackContainer(testing::HostBytes(), entries, options))));
  ASSERT_TRUE(unpack->IsOpen());
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Thread t starts at entry t and moves on by one each round, wrapping at the end, so
        // different threads keep returning to the same entries.
        const auto& entry = entries[static_cast<size_t>(t + round) % entries.size()];
        TRef<TStream> stream = TRef<TStream>::Adopt(unpack->OpenEntry(entry.name));
        // A failed open counts as wrong too. The counter is atomic because the threads share it.
        if (!stream || ReadRest(stream.Get()) != entry.data) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace cv
