// The raster threads: every item of a job runs once, the job is over when
// ParallelFor returns, whatever the thread count was for the jobs before,
// and a second caller meanwhile still gets its items done.
#include "winport/d3d9/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "winport/d3d9/d3d9_testing.h"

namespace {

using winport::d3d9::ParallelFor;
using winport::d3d9::SetRasterThreadCount;

class ThreadCount {
 public:
  explicit ThreadCount(unsigned count) { SetRasterThreadCount(count); }
  ~ThreadCount() { SetRasterThreadCount(0); }
};

// Runs a job of count items and checks that each ran exactly once and had
// finished by the return.
void ExpectEachItemOnce(int count) {
  auto runs = std::make_unique<std::atomic<int>[]>(size_t(count));
  ParallelFor(count, [&](int i) { runs[size_t(i)].fetch_add(1, std::memory_order_relaxed); });
  int wrong = 0;
  for (int i = 0; i < count; ++i)
    if (runs[size_t(i)].load() != 1 && wrong++ < 3) ADD_FAILURE() << "item " << i << " ran " << runs[size_t(i)].load();
}

TEST(RasterThreads, EveryItemRunsOnceWhateverTheCountBefore) {
  // Few threads after many leave the threads a job does not want asleep;
  // many after few wake them again.
  struct Case {
    unsigned threads;
    int items;
  };
  const Case cases[] = {{0, 200}, {2, 200}, {1, 50}, {8, 3}, {2, 1}, {3, 2}, {0, 1000}, {2, 68}, {16, 40}, {2, 2}};
  for (int round = 0; round < 50; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.items << " items, round " << round);
      ThreadCount threads(c.threads);
      ExpectEachItemOnce(c.items);
    }
  }
}

TEST(RasterThreads, TheJobIsOverWhenTheCallReturns) {
  ThreadCount threads(4);
  // Each item writes its own slot late; the caller reads them all at once
  // after the return.
  std::vector<int> slots(64);
  for (int job = 1; job <= 200; ++job) {
    ParallelFor(int(slots.size()), [&](int i) {
      volatile int spin = 0;
      for (int k = 0; k < (i % 7) * 100; ++k) spin = spin + 1;
      slots[size_t(i)] = job;
    });
    for (size_t i = 0; i < slots.size(); ++i) ASSERT_EQ(slots[i], job) << "slot " << i;
  }
}

TEST(RasterThreads, ASecondCallerMeanwhileRunsItsOwnItems) {
  ThreadCount threads(3);
  std::atomic<bool> stop{false};
  std::atomic<int> jobs{0};
  std::thread other([&] {
    while (!stop.load()) {
      ExpectEachItemOnce(97);
      jobs.fetch_add(1);
    }
  });
  for (int job = 0; job < 300; ++job) ExpectEachItemOnce(131);
  while (jobs.load() == 0) std::this_thread::yield();
  stop.store(true);
  other.join();
}

}  // namespace
