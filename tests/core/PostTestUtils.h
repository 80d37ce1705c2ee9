// Helpers of the event-list tests: a posting list owned by the test's main
// thread that queues its wake-ups for the test to run, data objects that
// count their releases, and a handler object that records its calls.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "core/cvEventList.h"

namespace posttest {

// Each SignalOwner queues the post number; Pump runs what is queued on the
// calling (owner) thread. refuse makes SignalOwner answer false.
class TQueuedPostList : public cv::TPostEventListEx {
 public:
  TQueuedPostList() : TPostEventListEx(1024, 1) {}
  bool SignalOwner(int32_t postNumber) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (refuse) return false;
    numbers_.push_back(postNumber);
    wake_.notify_all();
    return true;
  }
  // Runs every signalled entry; returns how many ran.
  int Pump() {
    int ran = 0;
    for (;;) {
      int32_t number;
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (numbers_.empty()) return ran;
        number = numbers_.front();
        numbers_.pop_front();
      }
      if (ProcessPosted(number)) ++ran;
    }
  }
  // Waits for a signal, then pumps.
  int WaitAndPump() {
    {
      std::unique_lock<std::mutex> guard(lock_);
      wake_.wait(guard, [this] { return !numbers_.empty(); });
    }
    return Pump();
  }
  std::vector<int32_t> Signalled() {
    std::lock_guard<std::mutex> guard(lock_);
    return {numbers_.begin(), numbers_.end()};
  }
  bool refuse = false;

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<int32_t> numbers_;
};

// A data object that tells how often it was torn down.
class TCounted : public cv::TRefObject {
 public:
  TCounted(int* disposed, int value = 0) : value(value), disposed_(disposed) {}
  int value;
  int result = 0;

 protected:
  void Dispose() override {
    if (disposed_) ++*disposed_;
    TRefObject::Dispose();
  }

 private:
  int* disposed_;
};

// Records (id, data) of every call.
class TRecorder : public cv::TRefObject {
 public:
  struct Call {
    uint32_t id;
    cv::TRefObject* data;
  };
  void Handle(cv::TRefObject*, uint32_t id, cv::TRefObject* data) { calls.push_back({id, data}); }
  cv::TEventMethod Method() { return cv::TEventMethod::Of<&TRecorder::Handle>(this); }
  std::vector<Call> calls;
};

}  // namespace posttest
