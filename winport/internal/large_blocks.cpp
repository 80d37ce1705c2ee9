#include "winport/internal/large_blocks.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace winport {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kPage = size_t(4) << 10;
// What the pool keeps of released blocks: a few pictures of a show's size,
// no more memory than the player would hold for them anyway.
constexpr size_t kPoolBytes = size_t(512) << 20;
constexpr size_t kPoolBlocks = 8;
// A kept block serves a request of at least this part of its size, so a
// small picture does not hold on to the memory of a big one.
constexpr size_t kFitDivisor = 2;

size_t RoundUp(size_t value, size_t step) { return (value + step - 1) / step * step; }

struct Region {
  void* mapping = nullptr;
  size_t mappingBytes = 0;
  size_t capacity = 0;
};

class Blocks {
 public:
  void* Allocate(size_t bytes, BlockStart start) {
    if (bytes == 0 || bytes > SIZE_MAX / 2) return nullptr;
    size_t wanted = RoundUp(bytes, kPage);
    // A block of huge pages is aligned to them, so that the kernel can
    // back it with them.
    bool huge = wanted >= kHugePage;
    size_t capacity = huge ? RoundUp(wanted, kHugePage) : wanted;
    size_t mappingBytes = huge ? capacity + kHugePage : capacity;
    void* reused = nullptr;
    std::vector<Region> dropped;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // The smallest kept block that fits and is not far too big.
      auto best = free_.end();
      for (auto it = free_.begin(); it != free_.end(); ++it) {
        size_t kept = it->second.capacity;
        if (kept >= wanted && kept / kFitDivisor <= wanted && (best == free_.end() || kept < best->second.capacity))
          best = it;
      }
      if (best != free_.end()) {
        reused = best->first;
        kept_ -= best->second.capacity;
        usedBytes_ += best->second.capacity;
        used_.emplace(reused, best->second);
        free_.erase(best);
      } else {
        // Kept blocks are memory the process held at its peak; a new block
        // beside them must not make it hold more.
        const size_t used = usedBytes_ + capacity;
        const size_t peak = std::max(peakBytes_, used);
        while (!free_.empty() && used + kept_ > peak) dropped.push_back(TakeLargestKept());
        // Counted before the mapping exists, so that others see the room
        // taken; given back below if the kernel refuses.
        usedBytes_ = used;
        peakBytes_ = peak;
      }
    }
    if (reused) {
      // Committed memory reads as zero, as a fresh region does.
      if (start == BlockStart::kZeroed) std::memset(reused, 0, wanted);
      return reused;
    }
    for (const Region& r : dropped) munmap(r.mapping, r.mappingBytes);
    void* mapping = mmap(nullptr, mappingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
      std::lock_guard<std::mutex> guard(lock_);
      usedBytes_ -= capacity;
      return nullptr;
    }
    void* block = mapping;
    if (huge) {
      block = reinterpret_cast<void*>(RoundUp(reinterpret_cast<uintptr_t>(mapping), kHugePage));
      madvise(block, capacity, MADV_HUGEPAGE);
    }
    std::lock_guard<std::mutex> guard(lock_);
    used_.emplace(block, Region{mapping, mappingBytes, capacity});
    // A picture is written whole soon after, from its last row in memory
    // to its first: the kernel fills in its pages from the first on, on a
    // thread of the pool's own, in about half the time that faults for
    // them take; the picture's writer faults in what is not there yet.
    if (huge && populates_) {
      fills_.push_back({block, static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + wanted});
      if (!fillerStarted_) {
        fillerStarted_ = true;
        std::thread([this] { FillPages(); }).detach();
      }
      fillerWakes_.notify_one();
    }
    return block;
  }

  bool Free(void* block) {
    std::vector<Region> dropped;
    {
      std::unique_lock<std::mutex> lock(lock_);
      if (!used_.contains(block)) return false;
      // The filler must not reach into memory that goes back or to another
      // owner.
      std::erase_if(fills_, [block](const Fill& f) { return f.block == block; });
      chunkDone_.wait(lock, [&] { return filling_ != block; });
      auto it = used_.find(block);
      if (it == used_.end()) return false;
      Region region = it->second;
      used_.erase(it);
      usedBytes_ -= region.capacity;
      if (region.capacity < kLargeBlockBytes) {
        dropped.push_back(region);
      } else {
        // The largest kept blocks go first when the pool is full.
        while (!free_.empty() && (free_.size() >= kPoolBlocks || kept_ + region.capacity > kPoolBytes) &&
               LargestKept()->second.capacity >= region.capacity)
          dropped.push_back(TakeLargestKept());
        if (free_.size() < kPoolBlocks && kept_ + region.capacity <= kPoolBytes) {
          kept_ += region.capacity;
          free_.emplace(block, region);
        } else {
          dropped.push_back(region);
        }
      }
    }
    for (const Region& r : dropped) munmap(r.mapping, r.mappingBytes);
    return true;
  }

  // The filler thread: fills in the pages of fresh blocks, a huge page at a
  // time, so that a block's release waits for one at most.
  void FillPages() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
      fillerWakes_.wait(lock, [&] { return !fills_.empty(); });
      Fill& job = fills_.front();
      uint8_t* from = job.next;
      const size_t n = std::min(kHugePage, static_cast<size_t>(job.end - from));
      job.next += n;
      filling_ = job.block;
      if (job.next == job.end) fills_.pop_front();
      lock.unlock();
      const bool filled = madvise(from, n, MADV_POPULATE_WRITE) == 0 || errno != EINVAL;
      lock.lock();
      filling_ = nullptr;
      // A kernel without the call leaves all pages to the faults.
      if (!filled) {
        populates_ = false;
        fills_.clear();
      }
      chunkDone_.notify_all();
    }
  }

  LargeBlockBytes Count() {
    std::lock_guard<std::mutex> guard(lock_);
    return {usedBytes_, kept_, peakBytes_, free_.size()};
  }

 private:
  std::map<void*, Region>::iterator LargestKept() {
    auto largest = free_.begin();
    for (auto f = free_.begin(); f != free_.end(); ++f)
      if (f->second.capacity > largest->second.capacity) largest = f;
    return largest;
  }

  Region TakeLargestKept() {
    auto largest = LargestKept();
    Region region = largest->second;
    kept_ -= region.capacity;
    free_.erase(largest);
    return region;
  }

  std::mutex lock_;
  std::map<void*, Region> used_;
  std::map<void*, Region> free_;
  size_t kept_ = 0;
  size_t usedBytes_ = 0;
  // The most that blocks in use ever took at once.
  size_t peakBytes_ = 0;

  // Pages of a fresh block that the filler has yet to fill in.
  struct Fill {
    void* block;
    uint8_t* next;
    uint8_t* end;
  };
  std::deque<Fill> fills_;
  // The block of the pages being filled in now, or nil.
  void* filling_ = nullptr;
  bool populates_ = true;
  bool fillerStarted_ = false;
  std::condition_variable fillerWakes_;
  std::condition_variable chunkDone_;
};

Blocks& TheBlocks() {
  // Never destroyed: bitmaps of static objects may be freed after it.
  static Blocks* blocks = new Blocks;
  return *blocks;
}

}  // namespace

void* AllocateLargeBlock(size_t bytes, BlockStart start) { return TheBlocks().Allocate(bytes, start); }

bool FreeLargeBlock(void* block) { return TheBlocks().Free(block); }

LargeBlockBytes CountLargeBlocks() { return TheBlocks().Count(); }

}  // namespace winport
