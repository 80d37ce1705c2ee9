#include "winport/d3d9/workers.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "winport/d3d9/d3d9_testing.h"

namespace winport::d3d9 {

namespace {

std::atomic<unsigned> gThreadSetting{0};

class Pool {
 public:
  ~Pool() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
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
      active_ = helpers;
      wanted_ = helpers;
      ++generation_;
    }
    wake_.notify_all();
    Work(item, count);
    std::unique_lock<std::mutex> guard(lock_);
    done_.wait(guard, [&] { return active_ == 0; });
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
    std::unique_lock<std::mutex> guard(lock_);
    while (true) {
      wake_.wait(guard, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      if (id >= wanted_) continue;
      const auto* item = item_;
      int count = count_;
      guard.unlock();
      Work(*item, count);
      guard.lock();
      if (--active_ == 0) done_.notify_one();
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
  unsigned active_ = 0;
  unsigned wanted_ = 0;
  uint64_t generation_ = 0;
  bool stopping_ = false;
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
