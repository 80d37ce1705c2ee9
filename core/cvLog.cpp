#include "core/cvLog.h"

#include <atomic>

namespace cv {

namespace {

// The holder is set on the main thread during start-up, before other
// threads write; they read it each time they log. The discarding log is
// made on first use, so a program that never logs keeps no log object.
struct CurrentLogHolder {
  std::atomic<TLog*> log{nullptr};

  ~CurrentLogHolder() { cv::Free(log.exchange(nullptr)); }
};

__attribute__((init_priority(104))) CurrentLogHolder holder;

}  // namespace

TLog* GetCurrentLog() {
  TLog* log = holder.log.load(std::memory_order_acquire);
  if (log) return log;
  TLog* dump = New<TDumpLog>();
  if (holder.log.compare_exchange_strong(log, dump, std::memory_order_acq_rel)) return dump;
  cv::Free(dump);
  return log;
}

void SetCurrentLog(TLog* log) {
  if (log && log == holder.log.load(std::memory_order_acquire)) return;
  TLog* next = log ? log : New<TDumpLog>();
  cv::Free(holder.log.exchange(next, std::memory_order_acq_rel));
}

}  // namespace cv
