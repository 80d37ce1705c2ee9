// The one worker that takes playback instances which have faded out or
// ended, waits until the last sample each has written has been heard, and
// then hands each back to its channel, which frees it.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/SysLock.h"
#include "core/cvLists.h"
#include "core/cvThreadEventList.h"
#include "core/cxThreads2.h"

namespace cv {

class TMusicChannel;

// The killer's queue: the dispatch stops after the message that sets
// StopDispatch.
class TMusicEventList : public TThreadEventList {
 public:
  void SetStopDispatch(bool stop) { stopDispatch_ = stop; }
  // Runs queued messages one at a time until one set StopDispatch.
  void DispatchUntilStop();

 private:
  bool stopDispatch_;
};

class TAddChannelData : public TRefObject {
 public:
  explicit TAddChannelData(TMusicChannel* instance) : instance_(instance) {}
  TMusicChannel* Instance() const { return instance_; }

 private:
  TMusicChannel* instance_;
};

class TChannelKiller : public TThread {
 public:
  static constexpr uint32_t kQuitMessage = 1025;
  static constexpr uint32_t kAddMessage = 1026;
  static constexpr uint32_t kIdleWaitMs = 100;
  static constexpr uint32_t kCheckPeriodMs = 10;
  static constexpr uint32_t kQuitWaitMs = 1000;

  // Starts the thread and returns once its loop is ready.
  TChannelKiller();

  // From any thread: the instance is checked from now on.
  void AddInstance(TMusicChannel* instance);
  // Asks the thread to end, waits up to kQuitWaitMs and leaves it running
  // (logged) when it has not ended.
  void Shutdown();

 protected:
  void Execute() override;
  void Dispose() override;

 private:
  void HandleMessage(TRefObject* sender, uint32_t id, TRefObject* data, bool& handled);
  void FinishExpired(bool all);

  std::atomic<bool> started_;
  TMusicEventList* messageList_;
  bool quit_;
  TList* instances_;
  TEvent* wakeEvent_;
  bool leftRunning_;
};

// The process's killer, made on first use.
TChannelKiller* GetChannelKiller();

}  // namespace cv
