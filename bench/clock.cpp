// The per-frame costs of the core's time and event paths: reading the
// 64-bit millisecond clock and notifying the subscribers of one event id.
#include <benchmark/benchmark.h>

#include "core/SysLock.h"
#include "core/cvEvents.h"

namespace {

void BM_GetClockMs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(cv::GetClockMs());
}
BENCHMARK(BM_GetClockMs);

class TCounter : public cv::TEventHandler {
 public:
  int64_t calls = 0;
  void HandleEvent(cv::TRefObject*, int32_t, void*) override { ++calls; }
};

void BM_NotifyEightSubscribers(benchmark::State& state) {
  auto* owner = cv::New<cv::TRefObject>();
  auto* events = cv::New<cv::TEvents>(owner, 16);
  TCounter* handlers[8];
  for (auto*& h : handlers) {
    h = cv::New<TCounter>();
    events->Subscribe(5, h);
    events->Subscribe(21, h);
  }
  for (auto _ : state) benchmark::DoNotOptimize(events->Notify(5, nullptr));
  for (auto* h : handlers) h->Free();
  events->Free();
  owner->Free();
}
BENCHMARK(BM_NotifyEightSubscribers);

}  // namespace
