// The application object: the program's one posting event list bound to the
// user-interface thread, with its message loop, the end-of-run event, the
// drain of posted work at shutdown and the title. Platform-neutral half.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/cvEventList.h"
#include "core/cvMethod.h"

namespace cv {

class TApplication;
using TTerminateMethod = TMethod<void(TApplication* application)>;

// A call carried to the main thread as a posted event's data: the method
// runs there while its poster still holds a reference.
class TCallHandle : public TRefObject {
 public:
  using TCallMethod = TMethod<void(TRefObject* first, TRefObject* second)>;
  TCallHandle(const TCallMethod& method, TRefObject* first, TRefObject* second, TRefObject* owned);

 protected:
  void Dispose() override;

 private:
  friend class TApplication;
  TCallMethod method_;
  TRefObject* first_;
  TRefObject* second_;
  TRefObject* owned_;
};

class TApplication : public TPostEventListEx {
 public:
  static constexpr int32_t kBucketCount = 1024;
  static constexpr uint32_t kFirstEventId = 1;
  // Called once when Run leaves its loop; never handed out.
  static constexpr uint32_t kEndOfRunEventId = 0;

  TApplication();

  virtual void Finalize() = 0;
  virtual std::u16string GetTitle() = 0;
  virtual void SetTitle(const std::u16string& title) = 0;
  virtual void Initialize() = 0;
  virtual void Run() = 0;
  virtual void ProcessMessages() = 0;
  // Ends the loop; callable from any thread. The first call runs the
  // terminate handler.
  virtual void Terminate();
  virtual void AddPendingTask(TRefObject* task) = 0;
  virtual void RemovePendingTask(TRefObject* task) = 0;

  bool Terminating() const { return terminating_.load(); }
  uint32_t DeferredCallId() const { return deferredCallId_; }
  void SetTerminateHandler(const TTerminateMethod& handler) { terminateHandler_ = handler; }

 protected:
  void Dispose() override;

 private:
  void HandleDeferredCall(TRefObject* sender, uint32_t id, TRefObject* data);

  std::atomic<bool> terminating_;
  uint32_t deferredCallId_;
  TTerminateMethod terminateHandler_;
};

// The global application; nil before the factory ran and after it is gone.
TApplication* GetApplication();

}  // namespace cv
