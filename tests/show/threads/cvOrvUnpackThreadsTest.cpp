#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/cxFileStream.h"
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
  orvpack::TPackLayout layout;
  std::u16string name =
      Write("show.bin", orvpack::PackContainer(testing::HostBytes(), entries, orvpack::TPackOptions{}, &layout));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        size_t k = static_cast<size_t>(t + round) % entries.size();
        TFileStream* file = New<TFileStream>(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        TRef<TStream> stream = TRef<TStream>::Adopt(OpenPackedEntryStream(
            file, layout.entryPositions[k], layout.entrySizes[k], entries[k].mode, true, PackedScrambleKey()));
        if (!stream || ReadRest(stream.Get()) != entries[k].data) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace cv
