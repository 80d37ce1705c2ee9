// The postman: carries messages (a code and a data object) from any thread
// to post boxes whose handlers run on the main thread, through the posted
// events of the application's event list.
#pragma once

#include <cstdint>

#include "core/cvEventList.h"
#include "core/cvEventUtils.h"
#include "core/cvLists.h"
#include "core/cvMethod.h"
#include "core/cvMonitors.h"

namespace cv {

using TPostHandler = TMethod<void(int32_t code, TRefObject* data)>;

class TAppPostman;
class TAppPostBox;

// The thread event list's message shares the name: this one lives in the unit's namespace.
namespace cvAppPostman {

// A message in flight; it keeps its box alive until delivery.
class TMessageItem : public TRefObject {
 public:
  TMessageItem(int32_t code, TRefObject* data, TAppPostBox* box);
  bool Delivered() const { return delivered_; }

 protected:
  // Releases the data object, then the box.
  void Dispose() override;

 private:
  friend class cv::TAppPostman;
  friend class cv::TAppPostBox;
  bool delivered_;
  int32_t code_;
  TRefObject* data_;
  TAppPostBox* box_;
};

}  // namespace cvAppPostman

class TAppPostBox : public TPostBox {
 public:
  TAppPostBox(TAppPostman* postman, const TPostHandler& handler);

  // False when the box is closed or the postman refused the message; the
  // data then stays with the caller (PostObject frees it).
  bool Post(int32_t code, TRefObject* data) override;
  // True when the handler ran on the main thread; the data is freed either way.
  bool Send(int32_t code, TRefObject* data) override;
  // Later posts are refused and queued messages are dropped at delivery.
  void CloseHandler() override;

 protected:
  void Dispose() override;

 private:
  friend class TAppPostman;
  TPostHandler Handler();
  TAppPostman* postman_;
  TPostHandler handler_;
};

class TAppPostman : public cvMonitors::TMonitor {
 public:
  TAppPostman();

  // The caller owns the box.
  TAppPostBox* CreateBox(const TPostHandler& handler);
  // The messages posted and not yet delivered.
  int32_t InFlightCount();
  uint32_t EventId();

 protected:
  // Asserts that nothing is in flight.
  void Dispose() override;

 private:
  friend class TAppPostBox;
  friend class TPostmanEventNotifier;
  // False when there is no application or it stopped taking work.
  bool PostItem(cvAppPostman::TMessageItem* item);
  bool SendItem(cvAppPostman::TMessageItem* item);
  // Called with the monitor entered.
  bool RegisterDelivery(TPostEventListEx*& application);
  void Deliver(TRefObject* sender, uint32_t id, TRefObject* data);

  TNotifyItem* notifiers_;
  TList* inFlight_;
  uint32_t eventId_;
};

// Told with kind 1 before and kind 2 after each delivery, on the main thread.
class TPostmanEventNotifier : public TCallbackNotifyItem {
 public:
  TPostmanEventNotifier(TAppPostman* postman, TCallback callback);

 protected:
  void Dispose() override;

 private:
  TAppPostman* owner_;
};

// A worker thread whose results arrive on the main thread in HandleMessage.
// The creator starts it with StartThread once the object is complete: a
// thread started from this constructor could run Execute before the
// derived class exists.
class TAppPostMonitor : public TActiveMonitor {
 public:
  TAppPostMonitor();
  TAppPostBox* Box() const { return box_; }

  virtual void HandleMessage(int32_t code, TRefObject* data) = 0;
  virtual bool StartThread();
  // Closes the box first, so that queued messages are no longer delivered.
  void Terminate() override;

 protected:
  virtual void Execute() = 0;
  void Dispose() override;

 private:
  void Receive(int32_t code, TRefObject* data) { HandleMessage(code, data); }
  TAppPostBox* box_;
};

// The one postman of the process.
TAppPostman* GetAppPostman();

}  // namespace cv
