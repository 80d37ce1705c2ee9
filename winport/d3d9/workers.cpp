#include "winport/d3d9/workers.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "winport/d3d9/d3d9_testing.h"

namespace winport::d3d9 {

namespace {

std::atomic<unsigned> gThreadSetting{0};

// Draws of a frame follow each other within microseconds: a thread that
// ran out of work watches for the next job this many times before it
// sleeps, which saves the wake-up, the dearest part of a short job.
constexpr int kSpins = 4000;

inline void Pause() {
#if defined(__SSE2__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

class Pool {
 public:
  ~Pool() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_.store(true);
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }

  void Run(int count, const std::function<void(int)>& item, unsigned helpers) {
    std::unique_lock<std::mutex> use(use_, std::try_to_lock);
    if (!use.owns_lock() || helpers == 0 || count < 2) {
      for (int i = 0; i < count; ++i) item(i);
      return;
    }
    Grow(helpers);
    {
      std::lock_guard<std::mutex> guard(lock_);
      item_ = &item;
      count_ = count;
      next_.store(0);
      active_.store(helpers);
      wanted_ = helpers;
      generation_.fetch_add(1);
    }
    wake_.notify_all();
    Work(item, count);
    for (int spin = 0; spin < kSpins && active_.load() != 0; ++spin) Pause();
    std::unique_lock<std::mutex> guard(lock_);
    done_.wait(guard, [&] { return active_.load() == 0; });
    item_ = nullptr;
  }

 private:
  void Grow(unsigned helpers) {
    while (threads_.size() < helpers) {
      unsigned id = unsigned(threads_.size());
      threads_.emplace_back([this, id] { Loop(id); });
    }
  }

  void Work(const std::function<void(int)>& item, int count) {
    for (int i = next_.fetch_add(1); i < count; i = next_.fetch_add(1)) item(i);
  }

  void Loop(unsigned id) {
    uint64_t seen = 0;
    while (true) {
      for (int spin = 0; spin < kSpins && generation_.load() == seen && !stopping_.load(); ++spin) Pause();
      std::unique_lock<std::mutex> guard(lock_);
      wake_.wait(guard, [&] { return stopping_.load() || generation_.load() != seen; });
      if (stopping_.load()) return;
      seen = generation_.load();
      if (id >= wanted_) continue;
      const auto* item = item_;
      int count = count_;
      guard.unlock();
      Work(*item, count);
      guard.lock();
      if (active_.fetch_sub(1) == 1) done_.notify_one();
    }
  }

  std::mutex use_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<std::thread> threads_;
  const std::function<void(int)>* item_ = nullptr;
  int count_ = 0;
  std::atomic<int> next_{0};
  // Written under lock_; read without it only to watch for a change.
  std::atomic<unsigned> active_{0};
  unsigned wanted_ = 0;
  std::atomic<uint64_t> generation_{0};
  std::atomic<bool> stopping_{false};
};

Pool& ThePool() {
  static Pool pool;
  return pool;
}

}  // namespace

void SetRasterThreadCount(unsigned count) { gThreadSetting.store(count); }

unsigned RasterThreadCount() {
  unsigned setting = gThreadSetting.load();
  if (setting != 0) return setting;
  unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

void ParallelFor(int count, const std::function<void(int)>& item) {
  ThePool().Run(count, item, RasterThreadCount() - 1);
}

}  // namespace winport::d3d9
