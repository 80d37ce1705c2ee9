#include "core/cvLog.h"

#include <atomic>

namespace cv {

namespace {

// The holder is set on the main thread during start-up, before other
// threads write; they read it each time they log.
struct CurrentLogHolder {
  std::atomic<TLog*> log{nullptr};

  CurrentLogHolder() { log.store(New<TDumpLog>()); }
  ~CurrentLogHolder() { cv::Free(log.exchange(nullptr)); }
};

__attribute__((init_priority(104))) CurrentLogHolder holder;

}  // namespace

TLog* GetCurrentLog() { return holder.log.load(std::memory_order_acquire); }

void SetCurrentLog(TLog* log) {
  if (log && log == GetCurrentLog()) return;
  TLog* next = log ? log : New<TDumpLog>();
  cv::Free(holder.log.exchange(next, std::memory_order_acq_rel));
}

}  // namespace cv
