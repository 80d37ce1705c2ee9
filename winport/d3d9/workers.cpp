#include "winport/d3d9/workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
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

// Counters written by different threads live on lines of their own, so
// that one thread's writes do not evict what another is watching.
constexpr size_t kCacheLine = 64;

inline void Pause() {
#if defined(__SSE2__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// One thread's doorbell: the job number it was last given, and a sleeper
// flag under the lock. A ring sets the number, then wakes the thread only
// when it sleeps; only the threads a job wants are rung, so the others
// stay asleep instead of watching jobs they take no part in.
struct alignas(kCacheLine) Bell {
  std::atomic<uint32_t> job{0};
  std::mutex lock;
  std::condition_variable wake;
  bool sleeping = false;

  void Ring() {
    job.fetch_add(1, std::memory_order_release);
    std::lock_guard<std::mutex> guard(lock);
    if (sleeping) wake.notify_one();
  }

  // Answers the job number once it differs from seen.
  uint32_t Await(uint32_t seen) {
    for (int spin = 0; spin < kSpins; ++spin) {
      uint32_t now = job.load(std::memory_order_acquire);
      if (now != seen) return now;
      Pause();
    }
    std::unique_lock<std::mutex> guard(lock);
    sleeping = true;
    wake.wait(guard, [&] { return job.load(std::memory_order_acquire) != seen; });
    sleeping = false;
    return job.load(std::memory_order_acquire);
  }
};

class Pool {
 public:
  ~Pool() {
    stopping_.store(true);
    for (auto& bell : bells_) bell->Ring();
    for (auto& t : threads_) t.join();
  }

  void Run(int count, const std::function<void(int)>& item, unsigned helpers) {
    std::unique_lock<std::mutex> use(use_, std::try_to_lock);
    if (!use.owns_lock() || helpers == 0 || count < 2) {
      for (int i = 0; i < count; ++i) item(i);
      return;
    }
    // More helpers than items would only wake to find nothing left.
    helpers = std::min(helpers, unsigned(count - 1));
    Grow(helpers);
    item_ = &item;
    count_ = count;
    next_.value.store(0, std::memory_order_relaxed);
    active_.value.store(int(helpers), std::memory_order_relaxed);
    for (unsigned h = 0; h < helpers; ++h) bells_[h]->Ring();
    Work(item, count);
    for (int spin = 0; spin < kSpins && active_.value.load(std::memory_order_acquire) != 0; ++spin) Pause();
    if (active_.value.load(std::memory_order_acquire) != 0) {
      std::unique_lock<std::mutex> guard(doneLock_);
      waiting_ = true;
      done_.wait(guard, [&] { return active_.value.load(std::memory_order_acquire) == 0; });
      waiting_ = false;
    }
    item_ = nullptr;
  }

 private:
  template <class T>
  struct alignas(kCacheLine) Padded {
    std::atomic<T> value{0};
  };

  void Grow(unsigned helpers) {
    while (threads_.size() < helpers) {
      bells_.push_back(std::make_unique<Bell>());
      Bell* bell = bells_.back().get();
      threads_.emplace_back([this, bell] { Loop(*bell); });
    }
  }

  void Work(const std::function<void(int)>& item, int count) {
    for (int i = next_.value.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next_.value.fetch_add(1, std::memory_order_relaxed))
      item(i);
  }

  void Loop(Bell& bell) {
    uint32_t seen = 0;
    while (true) {
      seen = bell.Await(seen);
      if (stopping_.load()) return;
      Work(*item_, count_);
      if (active_.value.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> guard(doneLock_);
        if (waiting_) done_.notify_one();
      }
    }
  }

  std::mutex use_;
  // Grown only by the thread that holds use_; a helper keeps its own bell.
  std::vector<std::thread> threads_;
  std::vector<std::unique_ptr<Bell>> bells_;
  // Set before the bells ring and read by the helpers after theirs, which
  // orders them.
  const std::function<void(int)>* item_ = nullptr;
  int count_ = 0;
  Padded<int> next_;
  Padded<int> active_;
  std::mutex doneLock_;
  std::condition_variable done_;
  bool waiting_ = false;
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
